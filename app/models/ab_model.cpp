/*
 * Keeps the signed-in user's address books in memory, in step with the server, the core's cache
 * and the peers tab. loadCache fills the books early and gives way to a pull; pullAb lets
 * pullAbList fetch the list of books and then load the current one. The personal guid decides
 * between a single legacy book and a personal book plus shared ones. Edits run on a book first and
 * are then followed by a quiet pull, a tab reload or a cache save, as the edit needs. In the main
 * window a timer also feeds recent sessions into a writable current book. Most of this runs in
 * coroutines sharing books_, currentName and the pull flags, so a QPointer to the model is tested
 * after a wait before members are used again.
 */
#include "models/ab_model.h"

#include <QPointer>
#include <QUrlQuery>
#include <QCoroFuture>
#include <QSet>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

#include "common/colors.h"
#include "common/core_helpers.h"
#include "common/formatting.h"
#include "common/http_service.h"
#include "common/kivs/account_payloads.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/group_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "models/user_model.h"
#include "utils/json_limits.h"
#include "window_context.h"
#include "window_env.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// Its text may end up in listPullError, so it has to be short and fit for the screen.
struct AbListFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A JSON string gives its bare text, without quotes; any other value is dumped compactly, so 5
// becomes "5". The replace handler keeps the dump from throwing on invalid UTF-8.
QString abModelJsonText(const json &v) {
  return v.is_string() ? QString::fromStdString(v.get<std::string>())
                       : QString::fromStdString(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Returns the value only if it has the wanted kind and throws AbListFailure otherwise. A
// well-formed answer passes whatever its status, so that callers can prefer the server's own
// "error" text; they must test the status themselves afterwards.
json abDecodeAs(const QByteArray &bytes, int status, bool wantList) {
  const QString body = decodeHttpResponse(bytes);
  QString detail;
  try {
    json v = parseBoundedJson(body.toStdString());
    if (wantList ? v.is_array() : v.is_object()) return v;
    detail = wantList ? QStringLiteral("the answer is not a JSON list") : QStringLiteral("the answer is not a JSON object");
  } catch (const std::exception &e) {
    // The decoder's own message quotes the text it failed on: it goes to the log, not on screen.
    cv::log(QStringLiteral("address book answer: ") + cv::escapeControls(QString::fromUtf8(e.what()).left(200)));
    detail = QStringLiteral("the answer is not JSON");
  }
  // A short body says more than the generic text: status 502 with "Bad Gateway" becomes "HTTP 502,
  // Bad Gateway". A body of 128 characters or more, such as an HTML page, keeps the generic text.
  if (!body.isEmpty() && body.size() < 128) detail = body;
  if (status == 200) throw AbListFailure(detail.toStdString());
  const QString text = QStringLiteral("HTTP ") + QString::number(status) + QStringLiteral(", ") + detail;
  throw AbListFailure(text.toStdString());
}

QCoro::Task<QString> abModelApi(QPointer<cv::WindowContext> ctx) {
  QString api = (co_await PlatformFFI::of(*ctx).bind().mainGetApiServer()).trimmed();
  while (api.endsWith(QLatin1Char('/'))) api.chop(1);
  co_return api;
}

// POST without a body to an account path, with the account headers.
QCoro::Task<HttpResponse> abModelPost(QPointer<cv::WindowContext> ctx, QUrl url) {
  // The callers wait for the server address first, and the window may have ended during that wait.
  if (!ctx) throw AbListFailure("the window closed");
  auto headers = getHttpHeaders(*ctx, url);
  headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  co_return co_await HttpService::post(*ctx, url, QByteArray(), headers);
}

}  // namespace

// Only for the log; pullAb cuts the text at the dot and keeps what follows it.
QString toString(std::optional<ForcePullAb> force) {
  if (!force) return QStringLiteral("null");
  return *force == ForcePullAb::listAndCurrent ? QStringLiteral("ForcePullAb.listAndCurrent")
                                               : QStringLiteral("ForcePullAb.current");
}

// A missing or null field keeps its default, while a field of the wrong type rejects the whole
// profile with PayloadError. "info" is taken as it comes, so its readers have to check its shape.
AbProfile AbProfile::fromJson(const json &j) {
  if (!j.is_object()) throw PayloadError("a profile is not a JSON object");
  AbProfile p;
  auto text = [&](const char *key, QString &out) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return;
    if (!it->is_string()) throw PayloadError(std::string(key) + ": expected a text");
    out = QString::fromStdString(it->get<std::string>());
  };
  text("guid", p.guid);
  text("name", p.name);
  text("owner", p.owner);
  QString note;
  // Only the type of the note is checked here; the text is not carried into the profile.
  text("note", note);
  if (auto it = j.find("info"); it != j.end()) p.info = *it;
  if (auto it = j.find("rule"); it != j.end() && !it->is_null()) {
    if (!it->is_number_integer()) throw PayloadError("rule: expected an integer");
    // Clamped before the narrowing, so an outsized number such as 5000000000 becomes INT_MAX
    // instead of wrapping to some other rule.
    p.rule = int(std::clamp<int64_t>(it->get<int64_t>(), INT_MIN, INT_MAX));
  }
  return p;
}

// ---- construction and getters ----

AbModel::AbModel(cv::WindowContext &context, QObject *parent)
    : QObject(parent), context_(context), window_(&context), dummy_(std::make_shared<DummyAb>(&context, this)) {
  // The list asks for the current book each time it is read, so switching books needs no new
  // binding here.
  peersModel_ = new Peers(kAddressBookPeerList, [this] { return std::optional<QList<Peer>>(current()->peers.value()); }, this);
  // Reading the options may throw; the model is still built then, with the values it already has.
  try {
    sortTags.set(shouldSortTags(context));
    filterByIntersection.set(filterAbTagByIntersection(context));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("ab options: ") + errorText(e));
  }
  const auto type = WindowEnv::of(context).currentDesktopType;
  // Only the main window runs the sync timer, so several windows do not push the same recent
  // sessions.
  if (type && *type == DesktopType::main) {
    syncTimer_ = new QTimer(this);
    syncTimer_->setInterval(500);
    connect(syncTimer_, &QTimer::timeout, this, &AbModel::onSyncTick);
    syncTimer_->start();
    // A model held past its window's end (by a session still closing) stops its sync: the tick
    // looks the window's objects up.
    connect(&context, &QObject::destroyed, syncTimer_, &QTimer::stop);
  }
}

AbModel::~AbModel() = default;

// Null when no book has the name. Names are the key of books_: putBook and the merge in pullAbList
// keep one entry for each name.
std::shared_ptr<BaseAb> AbModel::book(const QString &name) const {
  for (const auto &[n, b] : books_)
    if (n == name) return b;
  return nullptr;
}

QStringList AbModel::addressBookNames() const {
  QStringList out;
  for (const auto &entry : books_) out << entry.first;
  return out;
}

// Never null: with no name set, or a name whose book is gone, the dummy book stands in. The other
// methods rely on this and use the result without a test.
std::shared_ptr<BaseAb> AbModel::current() const {
  if (auto b = book(currentName.value())) return b;
  return dummy_;
}

// An error of the list hides one of the current book.
QString AbModel::abPullError() const {
  return listPullError.value().isEmpty() ? current()->pullError.value() : listPullError.value();
}

bool AbModel::currentAbEmpty() const {
  const auto c = current();
  return c->peers.value().isEmpty() && c->tags.value().isEmpty();
}

// The personal book is writable by its flag, whatever its rule; pullAbList gives it rule 1, which
// would not pass here. Other books of type Ab need rule 2 or 3, and the dummy never takes writes.
bool AbModel::isWritable(const BaseAb &b) const {
  if (&b == dummy_.get()) return false;
  if (dynamic_cast<const LegacyAb *>(&b)) return true;
  if (const auto *ab = dynamic_cast<const Ab *>(&b)) return ab->personal || ab->sharedProfile.rule == 2 || ab->sharedProfile.rule == 3;
  return false;
}

// Replaces in place, so a book keeps its position in the list of names; a new name goes to the
// end.
void AbModel::putBook(const QString &name, std::shared_ptr<BaseAb> b) {
  for (auto &entry : books_)
    if (entry.first == name) {
      entry.second = std::move(b);
      return;
    }
  books_.emplace_back(name, std::move(b));
}

// Clearing the name makes current() fall back to the dummy, and clearing pulledOnce lets the next
// unforced pull through. "initialized" is left alone: reset() clears it on its own, later.
void AbModel::clearBooksInMemory() {
  books_.clear();
  currentName.set(QString());
  listPullError.set(QString());
  pulledOnce = false;
}

// ---- listeners and the tab ----

void AbModel::addPeerUpdateListener(const QString &tag, std::function<void()> listener) {
  // One listener per tag: adding again under the same tag replaces the earlier one, so a rebuilt
  // view is not called twice.
  for (auto &entry : peerUpdateListeners_)
    if (entry.first == tag) {
      entry.second = std::move(listener);
      return;
    }
  peerUpdateListeners_.emplace_back(tag, std::move(listener));
}

void AbModel::removePeerUpdateListener(const QString &tag) {
  std::erase_if(peerUpdateListeners_, [&](const auto &entry) { return entry.first == tag; });
}

void AbModel::callbackPeerUpdate() {
  const auto listeners = peerUpdateListeners_;  // a listener may change the list
  for (const auto &entry : listeners)
    if (entry.second) entry.second();
}

// Best effort: the event is sent and any standard exception is dropped, so callers need no
// handling of their own for a tab that cannot reload.
QCoro::Task<> AbModel::refreshTab() {
  QPointer<cv::WindowContext> ctx(&context_);
  try {
    json e = json::object();
    e["name"] = "load_address_book_peers";
    co_await PlatformFFI::of(*ctx).tryHandle(std::move(e));
  } catch (const std::exception &) {
  }
}

// ---- decoders ----

json AbModel::jsonDecodeRespMap(const QByteArray &body, int status) { return abDecodeAs(body, status, false); }

json AbModel::jsonDecodeRespList(const QByteArray &body, int status) { return abDecodeAs(body, status, true); }

// Returns an empty text for success and the message to show otherwise. A non-empty "error" field
// wins; failing that, the status and body are joined, so 403 with "denied" gives "HTTP 403,
// denied". With status 200, any body that is not empty counts as a message.
QString AbModel::jsonDecodeActionResp(int status, const QByteArray &bytes) {
  const QString body = decodeHttpResponse(bytes);
  if (status == 200 && body.isEmpty()) return {};
  const json v = parseBoundedJsonOrDiscarded(body.toStdString());
  if (!v.is_discarded() && v.is_object()) {
    if (auto e = v.find("error"); e != v.end() && !e->is_null()) {
      const QString text = abModelJsonText(*e);
      if (!text.isEmpty()) return text;
    }
  }
  QString out;
  if (status != 200) out = QStringLiteral("HTTP ") + QString::number(status);
  if (!body.isEmpty()) {
    if (!out.isEmpty()) out += QStringLiteral(", ");
    out += body;
  }
  return out;
}

// Parses on a worker thread and hands each item to "take" there too. "take" must therefore touch
// only data that nobody else uses until this task is done. Exceptions are carried back as text and
// thrown again on the awaiting side, so their original type is lost.
QCoro::Task<AbModel::ListAnswer> AbModel::decodeListAnswer(QByteArray body, int status, bool wantList,
                                                          qsizetype maxItems, std::function<void(const json &)> take) {
  struct Outcome {
    ListAnswer answer;
    std::optional<std::string> failure;
  };
  QFuture<Outcome> decoded = QtConcurrent::run([body = std::move(body), status, wantList, maxItems,
                                                take = std::move(take)]() -> Outcome {
    Outcome out;
    try {
      const json v = abDecodeAs(body, status, wantList);
      if (!wantList)
        if (auto e = v.find("error"); e != v.end()) throw AbListFailure(abModelJsonText(*e).toStdString());
      if (status != 200) throw AbListFailure("HTTP " + std::to_string(status));
      const json *list = wantList ? &v : nullptr;
      // In an object answer the items count only next to a "total". Without one, the answer ends
      // with no total and nothing received, which is not treated as a failure.
      if (!wantList)
        if (auto t = v.find("total"); t != v.end()) {
          if (!t->is_number_integer()) throw PayloadError("total: expected an integer");
          out.answer.total = t->get<int64_t>();
          if (auto d = v.find("data"); d != v.end() && d->is_array()) list = &*d;
        }
      if (list) {
        // Counts everything the server sent, before the limit below, so the caller can tell that
        // items were left out. With maxItems 3 and five items, "take" runs three times and
        // received is 5.
        out.answer.received = qsizetype(list->size());
        qsizetype n = 0;
        for (const auto &item : *list) {
          if (n++ >= maxItems) break;
          take(item);
        }
      }
    } catch (const std::exception &e) {
      out.failure = e.what();
    }
    return out;  // the parsed answer, however large, is freed here too
  });
  Outcome outcome = co_await decoded;
  if (outcome.failure) throw std::runtime_error(*outcome.failure);
  co_return outcome.answer;
}

// ---- pulls ----

QCoro::Task<> AbModel::setListError(QString error, bool quiet, std::optional<int> status) {
  // Status 401 resets the user model even when the error itself is kept quiet.
  QPointer<AbModel> self(this);
  // The window ended while the request ran: there is nobody left to tell.
  if (!window_) co_return;
  if (!quiet)
    listPullError.set(translate(context_, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") +
                      translate(context_, error));
  if (status && *status == 401) {
    const auto global = context_.registry().find<FFI>();
    QPointer<UserModel> user(global ? global->userModel() : nullptr);
    if (user) co_await user->reset(true);
  }
}

// The way in for every list pull. listPulling keeps two pulls from overlapping, and pulledOnce
// lets an unforced pull run just once until the books are cleared; a forced pull skips only that
// second test.
QCoro::Task<> AbModel::pullAb(std::optional<ForcePullAb> force, bool quiet) {
  QPointer<AbModel> self(this);
  CorvaneImpl &core = PlatformFFI::of(context_).bind();
  const auto global = context_.registry().find<FFI>();
  UserModel *user = global ? global->userModel() : nullptr;
  if (!user || !user->isLogin()) {
    cv::log(QStringLiteral("[AbModel] pullAb(") + toString(force).section(QLatin1Char('.'), -1) +
            QStringLiteral("): nobody is signed in"));
    co_return;
  }
  if (core.isDisableAb() || !user->networkError->value().isEmpty() || listPulling || (!force && pulledOnce)) co_return;
  listPulling = true;
  listPullError.set(QString());
  // The current book's error is cleared along with the list's, because abPullError falls back to
  // it.
  current()->pullError.set(QString());
  try {
    co_await pullAbList(force, quiet);
    if (self && window_) co_await refreshTab();
  } catch (...) {
  }
  // The catch above swallows whatever was thrown, so listPulling is always released while the
  // model lives; left set, it would block later pulls. A failed pull also counts as pulledOnce, so
  // trying again takes a force value.
  if (!self) co_return;
  listPulling = false;
  pulledOnce = true;
}

// Has two routes. The first pull and listAndCurrent fetch the list of books and then the current
// book; otherwise only the current book is fetched. Failures end up in the log and in error
// fields, not with the caller.
QCoro::Task<> AbModel::pullAbList(std::optional<ForcePullAb> force, bool quiet) {
  QPointer<AbModel> self(this);
  if (!force && initialized && current()->initialized) co_return;
  cv::log(QStringLiteral("pullAb, force: ") + toString(force) + QStringLiteral(", quiet: ") +
          (quiet ? QStringLiteral("true") : QStringLiteral("false")));
  if (!initialized || force == ForcePullAb::listAndCurrent) {
    // The failure is stored because C++ does not allow co_await inside a catch handler;
    // setListError is awaited after the block. The methods below that keep a "failure" text do so
    // for the same reason.
    std::optional<QString> listFailure;
    try {
      // Emptied first, since an empty guid after a successful request is the sign of legacy mode.
      // A guid left from an earlier pull would hide a change of server.
      personalAbGuid.reset();
      if (!co_await getPersonalAbGuid()) co_return;
      if (!self || !window_) co_return;
      legacyMode.set(!personalAbGuid.has_value());
      // Asked while no limit is known. The result is not tested: without the setting the pull goes
      // on and maxPeersPerBook stays 0, which means no limit.
      if (!legacyMode.value() && maxPeersPerBook == 0) {
        co_await getAbSettings();
        if (!self || !window_) co_return;
      }
      if (legacyMode.value()) {
        // Drops the books of the other mode but keeps an existing legacy book, together with the
        // peers it has already loaded.
        std::erase_if(books_, [](const auto &e) { return e.first != kLegacyAddressBookName; });
        if (!book(kLegacyAddressBookName))
          putBook(kLegacyAddressBookName, std::make_shared<LegacyAb>(&context_, this, 0));
      } else {
        cv::log(QStringLiteral("pull ab list"));
        // The personal profile is made here rather than read from the server's list, and it goes
        // first so that its book is created ahead of the shared ones. The list is held by
        // shared_ptr because getSharedAbProfiles fills it across waits.
        auto profiles = std::make_shared<QList<AbProfile>>();
        AbProfile mine;
        mine.guid = *personalAbGuid;
        mine.name = kMyAddressBookName;
        if (const auto global = context_.registry().find<FFI>()) mine.owner = global->userModel()->userName->value();
        mine.rule = 1;
        profiles->push_back(mine);
        // Zero, for a server without shared books, prunes as well: only the personal profile is
        // listed then, so shared books and a former legacy book are removed.
        const int shared = co_await getSharedAbProfiles(profiles);
        if (!self || !window_) co_return;
        // A failed list of shared books says nothing about which still exist: keep them all.
        // By name through hashes: the lists may be long.
        if (shared >= 0) {
          QSet<QString> listed;
          listed.reserve(profiles->size());
          for (const AbProfile &p : *profiles) listed.insert(p.name);
          std::erase_if(books_, [&](const auto &e) { return !listed.contains(e.first); });
        }
        // Built after the pruning, because the values are positions in books_ and erasing shifts
        // them. Books appended in the loop are entered too, which keeps one entry per name.
        QHash<QString, qsizetype> known;
        known.reserve(qsizetype(books_.size()));
        for (size_t i = 0; i < books_.size(); ++i) known.insert(books_[i].first, qsizetype(i));
        for (const AbProfile &p : *profiles) {
          const auto found = known.constFind(p.name);
          auto *ab = found == known.cend() ? nullptr : dynamic_cast<Ab *>(books_[size_t(*found)].second.get());
          if (ab) {
            // The existing object stays and takes only the new profile, so its loaded peers and
            // tags survive the refresh. A book of another type under this name cannot take a
            // profile and is replaced in its slot.
            ab->setSharedProfile(p);
          } else if (found != known.cend()) {
            books_[size_t(*found)].second = std::make_shared<Ab>(&context_, this, p, p.guid == *personalAbGuid);
          } else {
            known.insert(p.name, qsizetype(books_.size()));
            books_.emplace_back(p.name, std::make_shared<Ab>(&context_, this, p, p.guid == *personalAbGuid));
          }
        }
      }
      emit booksChanged();
      // Only the first list restores the stored selection; later pulls must not undo a switch made
      // since.
      if (!initialized) {
        initialized = true;
        trySetCurrentToLast();
      }
      // The selected book may have vanished from the list. A QCoro task runs at once up to its
      // first wait, so currentName has its fallback value before current() is read below, although
      // the task is not awaited.
      if (!book(currentName.value()))
        spawnLogged(setCurrentName(legacyMode.value() ? kLegacyAddressBookName : kMyAddressBookName),
                    QStringLiteral("setCurrentName"));
      // The shared pointer keeps this book alive through the wait even if it is removed from
      // books_ meanwhile.
      const auto cur = current();
      co_await cur->pullAb(false);
      if (!self || !window_) co_return;
      // With a shared book selected, the personal one is loaded as well, once: saveCache writes it
      // whatever the selection is.
      if (!current()->isPersonal()) {
        const auto my = book(kMyAddressBookName);
        if (my && !my->initialized) co_await my->pullAb(false);
        if (!self || !window_) co_return;
      }
    } catch (const std::exception &e) {
      listFailure = QString::fromUtf8(e.what());
    }
    if (!self || !window_) co_return;
    if (listFailure) {
      cv::log(QStringLiteral("pull ab list error: ") + *listFailure);
      co_await setListError(*listFailure, false, std::nullopt);
      if (!self || !window_) co_return;
    }
  } else if (!current()->initialized || force == ForcePullAb::current) {
    try {
      const auto cur = current();
      co_await cur->pullAb(quiet);
    } catch (const std::exception &e) {
      // Unlike a failure of the list, this one is only logged and leaves listPullError alone.
      cv::log(QStringLiteral("pull current Ab error: ") + QString::fromUtf8(e.what()));
    }
    if (!self || !window_) co_return;
  }
  // Reached after a failed list as well, so listeners must cope with books that did not change.
  callbackPeerUpdate();
  // Saving waits until the current book has loaded, so a cache from an earlier run is not
  // overwritten with empty books.
  if (initialized && current()->initialized) saveCache();
}

// An empty result means a 404 or a model that is gone; other failures throw. *status is written as
// soon as there is a response, so the caller can still pass a 401 to setListError after an
// exception; it stays empty if the request itself failed. "status" must point to something that
// lives until the task ends, as a local of the awaiting coroutine does.
QCoro::Task<std::optional<json>> AbModel::postForAnswer(QString path, QString missing, std::optional<int> *status) {
  QPointer<AbModel> self(this);
  QPointer<cv::WindowContext> ctx(&context_);
  const QString api = co_await abModelApi(ctx);
  const HttpResponse r = co_await abModelPost(ctx, QUrl(api + path));
  if (!self) co_return std::nullopt;
  *status = r.status;
  if (r.status == 404) {
    cv::log(missing);
    co_return std::nullopt;
  }
  json answer = jsonDecodeRespMap(r.body, r.status);
  // Looked for before the status test, so the server's own message wins over a bare "HTTP 500".
  if (auto e = answer.find("error"); e != answer.end()) throw AbListFailure(abModelJsonText(*e).toStdString());
  if (r.status != 200) throw AbListFailure("HTTP " + std::to_string(r.status));
  co_return answer;
}

// True means the question was answered, not that there is a guid: on a 404, or when the guid is
// missing or null, personalAbGuid stays empty and pullAbList switches to legacy mode. False stops
// the pull, and the error is already reported by then.
QCoro::Task<bool> AbModel::getPersonalAbGuid() {
  QPointer<AbModel> self(this);
  std::optional<int> status;
  QString failure;
  try {
    // Started before the wait, with no temporaries in it: GCC 12 mishandles those around a co_await.
    auto posting = postForAnswer(QStringLiteral("/api/ab/personal"),
                                 QStringLiteral("HTTP 404, current api server is legacy mode"), &status);
    const std::optional<json> found = co_await std::move(posting);
    if (!self) co_return false;
    if (!found) co_return true;  // a legacy server: no personal book of its own
    const json &answer = *found;
    if (auto g = answer.find("guid"); g != answer.end() && !g->is_null()) {
      if (!g->is_string()) throw PayloadError("guid: expected a text");
      personalAbGuid = QString::fromStdString(g->get<std::string>());
    }
    co_return true;
  } catch (const std::exception &e) {
    failure = QString::fromUtf8(e.what());
  }
  if (!self) co_return false;
  cv::log(QStringLiteral("get personal ab err: ") + failure);
  co_await setListError(failure, false, status);
  co_return false;
}

// False covers both a failure and a 404, but only the failure is put on screen.
QCoro::Task<bool> AbModel::getAbSettings() {
  QPointer<AbModel> self(this);
  std::optional<int> status;
  QString failure;
  try {
    auto posting = postForAnswer(QStringLiteral("/api/ab/settings"),
                                 QStringLiteral("HTTP 404, api server doesn't support shared address book"), &status);
    const std::optional<json> found = co_await std::move(posting);
    if (!self || !found) co_return false;
    const json &answer = *found;
    int limit = 0;
    if (auto m = answer.find("max_peer_one_ab"); m != answer.end() && !m->is_null()) {
      if (!m->is_number_integer()) throw PayloadError("max_peer_one_ab: expected an integer");
      // Negative limits become 0, which isCurrentAbFull reads as no limit.
      limit = int(std::clamp<int64_t>(m->get<int64_t>(), 0, INT_MAX));
    }
    maxPeersPerBook = limit;
    co_return true;
  } catch (const std::exception &e) {
    failure = QString::fromUtf8(e.what());
  }
  if (!self) co_return false;
  cv::log(QStringLiteral("get ab settings err: ") + failure);
  co_await setListError(failure, false, status);
  co_return false;
}

// 1: read; 0: the server has no shared books; -1: failed.
QCoro::Task<int> AbModel::getSharedAbProfiles(std::shared_ptr<QList<AbProfile>> profiles) {
  QPointer<AbModel> self(this);
  QPointer<cv::WindowContext> ctx(&context_);
  std::optional<int> status;
  QString failure;
  try {
    const QString api = co_await abModelApi(ctx);
    int64_t total = 0;
    QHash<QString, qsizetype> at;  // a profile's place in the list, by name
    // The entries the caller put in are indexed too, so its personal profile takes part in the
    // merge by name and counts towards kMaxSharedBooks.
    for (qsizetype i = 0; i < profiles->size(); ++i) at.insert(profiles->at(i).name, i);
    for (int current = 1; current <= maxPages; ++current) {
      QUrl url(api + QStringLiteral("/api/ab/shared/profiles"));
      QUrlQuery query;
      query.addQueryItem(QStringLiteral("current"), QString::number(current));
      query.addQueryItem(QStringLiteral("pageSize"), QString::number(kPageSize));
      url.setQuery(query);
      const QUrl postUrl = url;
      const HttpResponse r = co_await abModelPost(ctx, postUrl);
      if (!self) co_return -1;
      status = r.status;
      if (r.status == 404) {
        cv::log(QStringLiteral("HTTP 404, api server doesn't support shared address book"));
        co_return 0;
      }
      // Read off the window's thread, only as many as the pull may still take.
      const qsizetype room = std::max<qsizetype>(0, kMaxSharedBooks - profiles->size());
      // Shared between the worker that fills it and this coroutine, which reads it only after the
      // decoding has ended; that order is why no lock is needed.
      auto read = std::make_shared<std::vector<AbProfile>>();
      std::function<void(const json &)> take = [read](const json &item) { read->push_back(AbProfile::fromJson(item)); };
      // Started before the wait, with no temporaries in it: GCC 12 mishandles those around a co_await.
      auto decoding = decodeListAnswer(r.body, r.status, false, room, std::move(take));
      const ListAnswer answer = co_await std::move(decoding);
      if (!self) co_return -1;
      // Counts replaced profiles too, so a page holding only known names is not mistaken for the
      // empty page that ends the loop. An answer without a total adds nothing and ends it as well.
      qsizetype added = 0;
      if (answer.total) {
        // The first total that is not zero holds for the whole run; later pages do not change it.
        if (total == 0) total = *answer.total;
        // Merged by name: a later profile takes the place of an earlier one of that name.
        for (AbProfile &p : *read) {
          ++added;
          if (auto same = at.find(p.name); same != at.end()) {
            (*profiles)[*same] = std::move(p);
          } else {
            at.insert(p.name, profiles->size());
            profiles->push_back(std::move(p));
          }
        }
      }
      // With room for 40 profiles and 60 in the answer, 40 are read, 20 are logged as left out and
      // the loop ends.
      if (answer.received > qsizetype(read->size()) || profiles->size() >= kMaxSharedBooks) {
        // More than asked for (a server that does not page) or more than a pull takes: what was
        // read is kept, the rest is not asked for.
        cv::log(QStringLiteral("shared address books: ") + QString::number(answer.received - qsizetype(read->size())) +
                QStringLiteral(" left out of an answer; the list stops at ") + QString::number(profiles->size()));
        break;
      }
      // The 64-bit product cannot overflow. With a page size of 100, for example, and a total of
      // 250, the loop ends after page 3, since 300 >= 250; a page without profiles ends it sooner,
      // whatever the total claims.
      if (int64_t(current) * kPageSize >= total || added == 0) break;
    }
    co_return 1;
  } catch (const std::exception &e) {
    failure = QString::fromUtf8(e.what());
  }
  if (!self) co_return -1;
  cv::log(QStringLiteral("_getSharedAbProfiles err: ") + failure);
  co_await setListError(failure, false, status);
  co_return -1;
}

// Accepts any name: an unknown one falls back to the personal book, then to the legacy book, then
// to an empty name and so to the dummy.
QCoro::Task<> AbModel::setCurrentName(QString name) {
  QPointer<AbModel> self(this);
  const QString old = currentName.value();
  QString next;
  if (book(name))
    next = name;
  else if (book(kMyAddressBookName))
    next = kMyAddressBookName;
  else if (book(kLegacyAddressBookName))
    next = kLegacyAddressBookName;
  currentName.set(next);
  if (old != next) emit booksChanged();
  const auto cur = current();
  // A book is loaded when it is first selected; until then its list may be empty or come from the
  // cache.
  if (!cur->initialized) co_await cur->pullAb(false);
  if (!self) co_return;
  co_await refreshTab();
  if (!self) co_return;
  // The cache holds the personal book and the current one, so a switch changes what belongs in it.
  // The flag makes the next sync offer all recent peers to the newly selected book, not just the
  // new ones.
  if (old != next) {
    syncAllFromRecent = true;
    saveCache();
  }
}

// Has no fallback: if the stored book is not there, the name stays as it was and the caller has to
// deal with it. It neither pulls nor saves.
void AbModel::trySetCurrentToLast() {
  try {
    const QString last = PlatformFFI::of(context_).bind().getLocalUiOption(QStringLiteral("current-ab-name"));
    if (book(last)) {
      currentName.set(last);
      emit booksChanged();
    }
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("current-ab-name: ") + errorText(e));
  }
}

// Empties memory and tells the views before waiting for the core, so the old books disappear at
// once.
QCoro::Task<> AbModel::reset() {
  QPointer<AbModel> self(this);
  cv::log(QStringLiteral("reset ab model"));
  clearBooksInMemory();
  emit booksChanged();
  callbackPeerUpdate();
  spawnLogged(refreshTab(), QStringLiteral("load_address_book_peers"));
  try {
    co_await PlatformFFI::of(context_).bind().mainClearAb();
  } catch (const std::exception &e) {
    if (self) cv::log(QStringLiteral("clear ab cache: ") + QString::fromUtf8(e.what()));
  }
  if (!self) co_return;
  // Done even if the core could not clear its copy: the next pull has to fetch the list of books
  // again.
  initialized = false;
}

void AbModel::clearPullErrors() {
  listPullError.set(QString());
  current()->pullError.set(QString());
}

// ---- cache ----

namespace {

// What the cache keeps of one book, copied on the window's thread (the lists are shared, not copied).
struct AbCacheEntry {
  QString guid, name;
  QStringList tags;
  QList<Peer> peers;
  // saveCache sets this for personal books only, so the peers of a shared book are written with
  // toCustomJson(false).
  bool withHash = false;
  AbTagColors colors;
};

// Works only on the copies it is given and never touches the model, which is what allows saveCache
// to run it on another thread.
QString abCacheText(const QString &tokenDigest, const std::vector<AbCacheEntry> &books) {
  ordered_json cache;
  // The digest of the token, not the token itself; loadCache compares it to tell whose cache this
  // is.
  cache["access_token"] = tokenDigest.toStdString();
  ordered_json entries = ordered_json::array();
  for (const AbCacheEntry &b : books) {
    ordered_json entry;
    entry["guid"] = b.guid.toStdString();
    entry["name"] = b.name.toStdString();
    entry["tags"] = ordered_json::array();
    for (const QString &t : b.tags) entry["tags"].push_back(t.toStdString());
    entry["peers"] = ordered_json::array();
    for (const Peer &p : b.peers) entry["peers"].push_back(p.toCustomJson(b.withHash));
    ordered_json colors = ordered_json::object();
    for (auto it = b.colors.cbegin(); it != b.colors.cend(); ++it) colors[it.key().toStdString()] = it.value();
    // The colours are stored as JSON text inside the JSON, so {"a":1} is written as a string and
    // deserializeCache has to parse it a second time. Both sides must keep to this form.
    entry["tag_colors"] = colors.dump();
    entries.push_back(std::move(entry));
  }
  cache["ab_entries"] = std::move(entries);
  return QString::fromStdString(cache.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Books with more peers than this are written on a worker thread: their text would hold the window.
constexpr qsizetype kAbCacheInlinePeers = 5000;

}  // namespace

// Copies the books here, turns them into text here or on a worker, and leaves the writing to the
// core without waiting. Errors are only logged.
void AbModel::saveCache() {
  try {
    CorvaneImpl &core = PlatformFFI::of(context_).bind();
    const QString digest = accountCacheTokenDigest(core.mainGetLocalOption(QStringLiteral("access_token")));
    std::vector<AbCacheEntry> entries;
    qsizetype peerCount = 0;
    const QString cur = currentName.value();
    for (const auto &[name, b] : books_) {
      // Shared books that are not selected are left out and have to be pulled again after a
      // restart.
      if (!b->isPersonal() && name != cur) continue;
      const auto *ab = dynamic_cast<const Ab *>(b.get());
      // A legacy book has no profile and gets an empty guid; on loading it is recognised by its
      // name.
      entries.push_back(AbCacheEntry{ab ? ab->sharedProfile.guid : QString(), name, b->tags.value(), b->peers.value(),
                                     b->isPersonal(), b->tagColors.value()});
      peerCount += b->peers.value().size();
    }
    // A later save wins: one still being written elsewhere is dropped when it ends.
    const quint64 save = ++cacheSaves_;
    if (peerCount <= kAbCacheInlinePeers) {
      forgetLogged(core.mainSaveAb(abCacheText(digest, entries)), QStringLiteral("ab save:"));
      return;
    }
    // With the model as context, the continuation runs on the model's thread, and not at all once
    // the model is destroyed.
    QtConcurrent::run([digest, entries = std::move(entries)] { return abCacheText(digest, entries); })
        .then(this, [this, save, ctx = QPointer<cv::WindowContext>(&context_)](const QString &text) {
          // If save 7 is still being built when save 8 begins, text 7 finds the counter at 8 and
          // is dropped. Small saves raise the counter too, so an older large one cannot overwrite
          // them.
          if (save != cacheSaves_ || !ctx) return;
          // Needs its own handler: the try around the whole method has long been left when this
          // runs.
          try {
            forgetLogged(PlatformFFI::of(*ctx).bind().mainSaveAb(text), QStringLiteral("ab save:"));
          } catch (const std::exception &e) {
            cv::log(QStringLiteral("ab save:") + QString::fromUtf8(e.what()));
          }
        });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("ab save:") + QString::fromUtf8(e.what()));
  }
}

// Shows the last known books before the first pull has an answer. It runs at most once per model
// and is given up as soon as a pull is under way or done.
QCoro::Task<> AbModel::loadCache() {
  QPointer<AbModel> self(this);
  if (cacheLoadedOnce || currentAbLoading()) co_return;
  // Set before the first wait, so a second call cannot load in parallel; it also stays set when
  // nothing could be loaded.
  cacheLoadedOnce = true;
  try {
    const QString token = PlatformFFI::of(context_).bind().mainGetLocalOption(QStringLiteral("access_token"));
    if (token.isEmpty()) co_return;
    const QString text = co_await PlatformFFI::of(context_).bind().mainLoadAb();
    if (!self) co_return;
    // A pull that started or finished meanwhile knows better than the cache.
    if (currentAbLoading() || listPulling || pulledOnce) co_return;
    if (text.isEmpty()) co_return;
    const json cache = parseBoundedJson(text.toStdString());
    if (cache.is_null() || !cache.is_object()) co_return;
    const auto owner = cache.find("access_token");
    // A cache written under another token belongs to another sign-in and must not be shown.
    if (owner == cache.end() || !owner->is_string() ||
        QString::fromStdString(owner->get<std::string>()) != accountCacheTokenDigest(token))
      co_return;
    deserializeCache(cache);
    // The mode is not stored in the cache; the presence of a legacy book tells it until a pull
    // asks the server.
    legacyMode.set(book(kLegacyAddressBookName) != nullptr);
    trySetCurrentToLast();
    co_await refreshTab();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("load ab cache: ") + QString::fromUtf8(e.what()));
  }
}

// Replaces all books with those of the cache. Entries without a usable name or guid are skipped,
// but a field of the wrong type throws and ends the load; the books added before it stay.
void AbModel::deserializeCache(const json &data) {
  // Only the books in memory go: the core keeps its copy until the next save.
  clearBooksInMemory();
  emit booksChanged();
  if (!data.is_object()) return;
  const auto entries = data.find("ab_entries");
  if (entries == data.end() || !entries->is_array()) return;
  for (const auto &entry : *entries) {
    if (!entry.is_object()) continue;
    // Empty when the key is missing; a value that is not a text, null included, throws.
    auto text = [&](const char *key) -> std::optional<QString> {
      auto it = entry.find(key);
      if (it == entry.end()) return std::nullopt;
      if (!it->is_string()) throw PayloadError(std::string(key) + ": expected a text");
      return QString::fromStdString(it->get<std::string>());
    };
    const auto name = text("name");
    std::shared_ptr<BaseAb> b;
    if (name && *name == kLegacyAddressBookName) {
      b = std::make_shared<LegacyAb>(&context_, this, 0);
    } else {
      const auto guid = text("guid");
      if (!name || !guid) continue;
      AbProfile profile;
      profile.guid = *guid;
      profile.name = *name;
      // The real rule is not cached. isWritable refuses rule 1, so a shared book from the cache
      // stays read-only until a pull brings its profile, while the personal book is writable by
      // its flag.
      profile.rule = 1;
      b = std::make_shared<Ab>(&context_, this, profile, *name == kMyAddressBookName);
    }
    if (auto t = entry.find("tags"); t != entry.end() && t->is_array()) {
      QStringList tags;
      for (const auto &tag : *t) tags << abModelJsonText(tag);
      b->tags.set(tags);
    }
    if (auto p = entry.find("peers"); p != entry.end() && p->is_array()) {
      QList<Peer> list;
      for (const auto &item : *p) {
        // One bad peer ends the whole load, so a shortened list is never shown as complete.
        if (!item.is_object()) throw PayloadError("a peer is not a JSON object");
        QString error;
        auto peer = Peer::fromJson(item, &error);
        if (!peer) throw PayloadError(error.toStdString());
        list.push_back(*peer);
      }
      b->peers.set(list);
    }
    if (auto c = entry.find("tag_colors"); c != entry.end() && c->is_string()) {
      const json map = parseBoundedJson(c->get<std::string>());
      if (!map.is_object()) throw PayloadError("tag_colors is not a JSON object");
      AbTagColors colors;
      for (const auto &[k, v] : map.items()) {
        if (!v.is_number_integer()) throw PayloadError("tag_colors: a colour is not an integer");
        colors.insert(QString::fromStdString(k), v.get<qint64>());
      }
      b->tagColors.set(colors);
    }
    // Added last, once every field has been read, so a book that fails halfway never gets into
    // books_.
    putBook(b->name(), b);
    emit booksChanged();
  }
  if (!entries->empty()) callbackPeerUpdate();
}

// ---- look-ups ----

QList<Peer> AbModel::allPeers() const {
  QList<Peer> out;
  // "only" points into the last book that has peers and is used only when there is exactly one
  // such book.
  qsizetype n = 0, filled = 0;
  const QList<Peer> *only = nullptr;
  for (const auto &entry : books_) {
    const QList<Peer> &list = entry.second->peers.value();
    n += list.size();
    if (!list.isEmpty()) {
      ++filled;
      only = &list;
    }
  }
  // One book with peers: its list is shared, not copied record by record.
  if (filled == 1) return *only;
  // The lists are joined as they are: a peer held by two books appears twice.
  out.reserve(n);
  for (const auto &entry : books_) out.append(entry.second->peers.value());
  return out;
}

// Hands out a copy, because the pointer from findPeer points into the book's list, which a pull
// may replace.
std::optional<Peer> AbModel::find(const QString &id) const {
  if (const Peer *p = current()->findPeer(id)) return *p;
  return std::nullopt;
}

QStringList AbModel::idExistIn(const QString &id) const {
  QStringList out;
  for (const auto &[name, b] : books_)
    if (b->findPeer(id)) out << name;
  return out;
}

QStringList AbModel::addressBooksCanWrite() const {
  QStringList out;
  for (const auto &[name, b] : books_)
    if (isWritable(*b)) out << name;
  return out;
}

QString AbModel::getPeerNote(const QString &id) const {
  const Peer *p = current()->findPeer(id);
  return p ? p->note : QString();
}

QStringList AbModel::getPeerTags(const QString &id) const {
  const Peer *p = current()->findPeer(id);
  return p ? p->tags : QStringList();
}

// Gives a value only for a shared book whose info is an object with a non-empty text under
// "password". Since info arrives unchecked from the server, each step is tested; anything else
// gives an empty result.
std::optional<QString> AbModel::getdefaultSharedPassword() const {
  try {
    const auto *ab = dynamic_cast<const Ab *>(current().get());
    if (!ab || ab->personal) return std::nullopt;
    const json &info = ab->sharedProfile.info;
    if (!info.is_object()) return std::nullopt;
    auto it = info.find("password");
    if (it == info.end() || !it->is_string() || it->get_ref<const std::string &>().empty()) return std::nullopt;
    return QString::fromStdString(it->get<std::string>());
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("getdefaultSharedPassword: ") + QString::fromUtf8(e.what()));
  }
  return std::nullopt;
}

// A stored colour wins. Otherwise one is derived from the tag's text and the colours already in
// use, and it is not stored, so it may change as other tags get theirs.
qint64 AbModel::getCurrentAbTagColor(const QString &tag) const {
  if (tag == kUntaggedTag) return kUntaggedTagColor;
  const auto &colors = current()->tagColors.value();
  if (auto it = colors.constFind(tag); it != colors.cend()) return it.value();
  QList<QRgb> used;
  // Colours are kept as 64-bit numbers and cut to 32 bits for QRgb. The way back is unsigned, so
  // opaque 0xFF112233 gives 4279312947 and not a negative number.
  for (auto c : colors) used << QRgb(quint32(c));
  return qint64(str2color2(tag, used).rgba());
}

// Only the two built-in names have translations; shared books show the name they were given. Use
// the result for display only, since look-ups need the raw name.
QString AbModel::translatedName(const QString &name) const {
  if (name == kMyAddressBookName || name == kLegacyAddressBookName) return translate(context_, name);
  return name;
}

bool AbModel::idContainByCurrent(const QString &id) const { return current()->findPeer(id) != nullptr; }

// Also shows a toast when the book is full, so call it when something is about to be added and not
// as a mere query. A limit below 1 means no limit; with a limit of 100, a book of 100 peers is
// full and one of 99 is not.
bool AbModel::isCurrentAbFull() {
  const auto cur = current();
  bool full = false;
  if (cur == dummy_) {
    full = false;
  } else if (const auto *legacy = dynamic_cast<const LegacyAb *>(cur.get())) {
    full = legacy->licensedDevices >= 1 && cur->peers.value().size() >= legacy->licensedDevices;
  } else {
    full = maxPeersPerBook >= 1 && cur->peers.value().size() >= maxPeersPerBook;
  }
  if (full) {
    ToastPrompt toast;
    toast.text = translate(context_, QStringLiteral("exceed_max_devices"));
    toast.error = true;
    SessionPrompts::of(context_).toast(toast);
  }
  return full;
}

void AbModel::unsetSelectedTags() { current()->selectedTags.set({}); }

// ---- edits ----

QCoro::Task<> AbModel::pullNonLegacyAfterChange(std::optional<QString> name) {
  QPointer<AbModel> self(this);
  std::shared_ptr<BaseAb> target;
  if (!name) {
    // Legacy books are not pulled after a change; they keep the state the write left in memory.
    if (currentName.value() == kLegacyAddressBookName) co_return;
    target = current();
  } else {
    if (*name == kLegacyAddressBookName) co_return;
    target = book(*name);
    if (!target) co_return;
  }
  co_await target->pullAb(true);
}

QCoro::Task<bool> AbModel::addTags(QStringList tags) {
  // The untagged entry is a marker of the tag list, not a tag to be stored in a book.
  tags.removeAll(kUntaggedTag);
  // Taken once, so the write and the object that must stay alive for it are the same book even if
  // the selection changes during the wait.
  const auto cur = current();
  const AbTagColors noColors;
  // Started before the wait, with no temporaries in it: GCC 12 mishandles those around a co_await.
  auto following = followWrite(cur, cur->addTags(tags, noColors), false);
  co_return co_await std::move(following);
}

QCoro::Task<std::optional<QString>> AbModel::addIdToCurrent(QString id, QString alias, QString password,
                                                            QStringList tags, QString note) {
  QPointer<AbModel> self(this);
  // Only the current book is searched; the same id in another book is no obstacle.
  if (idContainByCurrent(id))
    co_return QString(id + QStringLiteral(" already exists in address book ") + currentName.value());
  json record = json::object();
  record["id"] = id.toStdString();
  record["alias"] = alias.toStdString();
  record["tags"] = json::array();
  for (const QString &t : tags) record["tags"].push_back(t.toStdString());
  // An empty password or note is left out of the record instead of being sent as an empty value.
  if (!password.isEmpty()) record["password"] = password.toStdString();
  if (!note.isEmpty()) record["note"] = note.toStdString();
  QList<json> records;
  records.push_back(std::move(record));
  const auto answer = co_await addPeersTo(std::move(records), currentName.value());
  if (self) syncAllFromRecent = true;
  co_return answer;
}

// Writes to the named book, selected or not. The pull, reload and save follow whatever addPeers
// answered, and that answer is returned unchanged. Pulling before saving lets the cache hold the
// refreshed book.
QCoro::Task<std::optional<QString>> AbModel::addPeersTo(QList<json> records, QString name) {
  QPointer<AbModel> self(this);
  const auto target = book(name);
  if (!target) co_return QString(QStringLiteral("no such addressbook: ") + name);
  // Has to come before addPeers: the records are changed in place and sent in that form.
  for (json &r : records) target->removeNonExistentTags(r);
  const auto answer = co_await target->addPeers(records);
  if (!self) co_return answer;
  co_await pullNonLegacyAfterChange(name);
  if (!self) co_return answer;
  // The name is compared after the waits, because the user may have switched books; the tab then
  // shows another one and needs no reload.
  if (name == currentName.value()) co_await refreshTab();
  if (!self) co_return answer;
  syncAllFromRecent = true;
  saveCache();
  co_return answer;
}

// `cur` is only held: the coroutine's copy keeps the book that runs `write` alive until it ends.
QCoro::Task<bool> AbModel::followWrite([[maybe_unused]] std::shared_ptr<BaseAb> cur, QCoro::Task<bool> write,
                                       bool toPeers, bool save) {
  QPointer<AbModel> self(this);
  // The write was already started when its task was created; this only waits for its end. The
  // follow-ups run after a failed write too, and its result is passed on untouched.
  const bool ok = co_await std::move(write);
  if (!self) co_return ok;
  co_await pullNonLegacyAfterChange();
  if (!self) co_return ok;
  if (toPeers) {
    // The book's shown list is refreshed before the tab loads, so the tab does not pick up the
    // state from before the write.
    current()->refreshPeers();
    co_await refreshTab();
    if (!self) co_return ok;
  }
  if (save) saveCache();
  co_return ok;
}

// The follow-ups of a forwarding write, in their fixed order.
#define AB_FOLLOW_UP_GUARD \
  if (!self) co_return ok

QCoro::Task<bool> AbModel::changeTagForPeers(QStringList ids, QStringList tags) {
  const auto cur = current();
  auto following = followWrite(cur, cur->changeTagForPeers(ids, tags), true);
  co_return co_await std::move(following);
}

QCoro::Task<bool> AbModel::deletePeers(QStringList ids) {
  QPointer<AbModel> self(this);
  const auto cur = current();
  auto following = followWrite(cur, cur->deletePeers(ids), true);
  const bool ok = co_await std::move(following);
  AB_FOLLOW_UP_GUARD;
  // Not awaited: the check sleeps first, and the caller should get the result of the deletion
  // without that delay.
  if (legacyMode.value() && current()->isPersonal()) spawnLogged(readdCheck(ids), QStringLiteral("re-add check"));
  callbackPeerUpdate();
  co_return ok;
}

// After a legacy deletion, a peer the core still knows can come back through the sync from recent
// sessions; this tells the user so. Nothing is done if that sync is switched off.
QCoro::Task<> AbModel::readdCheck(QStringList ids) {
  QPointer<AbModel> self(this);
  if (!co_await cv::sleepFor(readdCheckDelayMs) || !self) co_return;
  if (!shouldSyncAb(context_)) co_return;
  for (const QString &id : ids) {
    const bool exists = co_await PlatformFFI::of(context_).bind().mainPeerExists(id);
    if (!self) co_return;
    // The first id found is enough: one toast stands for the whole deletion, and the flag makes
    // the next sync look at all recent peers.
    if (exists) {
      ToastPrompt toast;
      toast.text = translate(context_, QStringLiteral("synced_peer_readded_tip"));
      SessionPrompts::of(context_).toast(toast);
      syncAllFromRecent = true;
      co_return;
    }
  }
}

QCoro::Task<bool> AbModel::deleteTag(QString tag) {
  const auto cur = current();
  auto following = followWrite(cur, cur->deleteTag(tag), false);
  co_return co_await std::move(following);
}

QCoro::Task<bool> AbModel::setTagColor(QString tag, qint64 color) {
  const auto cur = current();
  auto following = followWrite(cur, cur->setTagColor(tag, color), false);
  co_return co_await std::move(following);
}

// Does not go through followWrite, because the selected tags have to be renamed between the pull
// and the save.
QCoro::Task<bool> AbModel::renameTag(QString oldName, QString newName) {
  QPointer<AbModel> self(this);
  const auto cur = current();
  const bool ok = co_await cur->renameTag(oldName, newName);
  AB_FOLLOW_UP_GUARD;
  co_await pullNonLegacyAfterChange();
  AB_FOLLOW_UP_GUARD;
  // The selection holds tag names, so it would go on filtering by the old name. A copy is changed
  // and set back as a whole.
  QStringList selected = current()->selectedTags.value();
  for (QString &t : selected)
    if (t == oldName) t = newName;
  current()->selectedTags.set(selected);
  saveCache();
  co_return ok;
}

QCoro::Task<bool> AbModel::changeAlias(QString id, QString alias) {
  const auto cur = current();
  auto following = followWrite(cur, cur->changeAlias(id, alias), true);
  co_return co_await std::move(following);
}

QCoro::Task<bool> AbModel::changeNote(QString id, QString note) {
  const auto cur = current();
  // The last argument turns off the cache save; the pull and the tab reload still take place.
  auto following = followWrite(cur, cur->changeNote(id, note), true, false);
  co_return co_await std::move(following);
}

#undef AB_FOLLOW_UP_GUARD

// Works on a named book that need not be the current one, hence its own pull instead of
// followWrite. The pull follows a failed change as well.
QCoro::Task<bool> AbModel::changeSharedPassword(QString bookName, QString id, QString password) {
  QPointer<AbModel> self(this);
  const auto target = book(bookName);
  if (!target) co_return false;
  const bool ok = co_await target->changeSharedPassword(id, password);
  if (!self) co_return ok;
  co_await target->pullAb(true);
  if (!self) co_return ok;
  // The cards show the pulled passwords (their key mark and menu) only once the tab reloads.
  if (current() == target) {
    current()->refreshPeers();
    co_await refreshTab();
  }
  co_return ok;
}

// Writes to the personal book if there is one, else to the legacy book, which is not pulled
// afterwards. With neither, the result is false.
QCoro::Task<bool> AbModel::changePersonalHashPassword(QString id, QString hash) {
  QPointer<AbModel> self(this);
  bool ok = false;
  if (const auto my = book(kMyAddressBookName)) {
    ok = co_await my->changePersonalHashPassword(id, hash);
    if (!self) co_return ok;
    co_await my->pullAb(true);
  } else if (const auto legacy = book(kLegacyAddressBookName)) {
    ok = co_await legacy->changePersonalHashPassword(id, hash);
  }
  // The save and the signal do not depend on the result: a receiver learns that a change was
  // tried, and only the return value tells whether it worked.
  if (!self) co_return ok;
  saveCache();
  emit personalHashPasswordChanged(id);
  co_return ok;
}

// ---- options ----

bool AbModel::filterAbTagByIntersection(cv::WindowContext &ctx) {
  // As with the two options below, only an exact "Y" counts as on; an empty or other value is off.
  return PlatformFFI::of(ctx).bind().mainGetLocalOption(QStringLiteral("filter-ab-by-intersection")) == QLatin1String("Y");
}

bool AbModel::shouldSyncAb(cv::WindowContext &ctx) {
  return PlatformFFI::of(ctx).bind().mainGetLocalOption(QStringLiteral("sync-ab-with-recent-sessions")) ==
         QLatin1String("Y");
}

bool AbModel::shouldSortTags(cv::WindowContext &ctx) {
  // This key is where the saved choice lives; under another text, existing settings would no
  // longer be found.
  return PlatformFFI::of(ctx).bind().mainGetLocalOption(QStringLiteral("sync-ab-tags")) == QLatin1String("Y");
}

QCoro::Task<> AbModel::setShouldAsync(bool on) {
  QPointer<AbModel> self(this);
  // Off is stored as an empty value, or as "N" in a custom client. shouldSyncAb reads both as off,
  // since only "Y" switches the sync on.
  const QString value = on ? QStringLiteral("Y") : (isCustomClient(context_) ? QStringLiteral("N") : QString());
  const QString key = QStringLiteral("sync-ab-with-recent-sessions");
  co_await PlatformFFI::of(context_).bind().mainSetLocalOption(key, value);
  if (!self) co_return;
  syncAllFromRecent = true;
  // Makes the next tick, at most about half a second away, one that checks; otherwise the change
  // could take up to three seconds to show.
  syncTimerTicks = 0;
}

// ---- sync from recent sessions ----

void AbModel::onSyncTick() {
  // The timer fires every 500 ms and each sixth tick goes on, which makes one check about every 3
  // seconds; tick 0 passes at once.
  const int tick = syncTimerTicks++;
  if (tick % 6 != 0) return;
  const auto global = context_.registry().find<FFI>();
  if (!global || !global->userModel()->isLogin()) return;
  const auto cur = current();
  // Books filled from the cache alone are not enough: the list and the current book must have been
  // pulled, or the sync would compare with old data.
  if (!initialized || !cur->initialized || !isWritable(*cur)) return;
  spawnLogged(syncFromRecent(), QStringLiteral("_syncFromRecent"));
}

// A sync may outlast the time to the next check, so the flag drops calls that overlap. The inner
// method catches standard exceptions itself, so the flag is cleared again after an error.
QCoro::Task<> AbModel::syncFromRecent() {
  QPointer<AbModel> self(this);
  if (syncFromRecentLock) co_return;
  syncFromRecentLock = true;
  co_await syncFromRecentWithoutLock();
  if (self) syncFromRecentLock = false;
}

QCoro::Task<> AbModel::syncFromRecentWithoutLock() {
  QPointer<AbModel> self(this);
  try {
    if (!shouldSyncAb(context_)) co_return;
    const QList<Peer> recent = co_await getRecentPeers();
    if (!self || recent.isEmpty()) co_return;
    cv::log(QStringLiteral("sync from recent, len: ") + QString::number(recent.size()));
    // Looked up and tested again after the wait: the current book may have changed since
    // onSyncTick accepted it.
    const auto cur = current();
    if (isWritable(*cur) && cur->initialized) co_await cur->syncFromRecent(recent);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("_syncFromRecentWithoutLock: ") + QString::fromUtf8(e.what()));
  }
}

// Asks the core for all recent peers if syncAllFromRecent is set, else only for those stored since
// the last question. An empty list means nothing to do or a failure, which is logged.
QCoro::Task<QList<Peer>> AbModel::getRecentPeers() {
  QPointer<AbModel> self(this);
  QList<Peer> out;
  try {
    json filter = json::array();
    if (syncAllFromRecent) {
      // Cleared before the wait, so a request for a full sync made in the meantime is kept for the
      // next round.
      syncAllFromRecent = false;
    } else {
      const QString text = co_await PlatformFFI::of(context_).bind().mainGetNewStoredPeers();
      if (!self || text.isEmpty()) co_return out;
      const json ids = parseBoundedJson(text.toStdString());
      if (!ids.is_array()) throw PayloadError("the new stored peers are not a list");
      for (const auto &id : ids) filter.push_back(abModelJsonText(id).toStdString());
      // Must end here: in the call below an empty filter "[]" stands for every recent peer, so no
      // new ids would turn into a full sync.
      if (filter.empty()) co_return out;
    }
    const QString filterText = QString::fromStdString(filter.dump());
    const QString text = co_await PlatformFFI::of(context_).bind().mainLoadRecentPeersForAb(filterText);
    if (!self || text.isEmpty()) co_return out;
    const json list = parseBoundedJson(text.toStdString());
    if (!list.is_array()) throw PayloadError("the recent peers are not a list");
    for (const auto &item : list) {
      if (!item.is_object()) continue;
      QString error;
      auto peer = Peer::fromJson(item, &error);
      if (!peer) throw PayloadError(error.toStdString());
      // Whether a peer was online belongs to the recent list and must not travel into an address
      // book.
      peer->online = false;
      out.push_back(*peer);
    }
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("getRecentPeers: ") + QString::fromUtf8(e.what()));
    // One bad record drops the peers read so far, so the sync works with the full answer or not at
    // all.
    out.clear();
  }
  co_return out;
}
