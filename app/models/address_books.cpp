// The three kinds of address book: the account books (`Ab`), the legacy blob book (`LegacyAb`) and
// the placeholder, with the guarded pull they share.
#include <QPointer>
#include <algorithm>
#include <climits>
#include <QSet>
#include <QUrlQuery>
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include "common/colors.h"
#include "common/core_helpers.h"
#include "common/formatting.h"
#include "common/http_service.h"
#include "common/kivs/account_payloads.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "models/user_model.h"
#include "utils/json_limits.h"
#include "window_context.h"

using nlohmann::json;
using nlohmann::ordered_json;

namespace {

// A failure of a book's own request: the text goes to the pull error or the toast as it is.
struct AbRequestFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A string comes out bare, without its JSON quotes; other values come out as their JSON text, so
// 12 gives "12" and null gives "null". The replace handler puts a replacement character for
// invalid UTF-8, where the default handler would throw.
QString abJsonText(const json &v) {
  return v.is_string() ? QString::fromStdString(v.get<std::string>())
                       : QString::fromStdString(v.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Gives the base that the request paths are appended to. Trailing slashes are cut one at a time,
// so a base ending in "//" joined with "/api/ab" still has a single slash between them. Failures
// are thrown; the callers run this inside their try blocks.
QCoro::Task<QString> abApiServer(QPointer<cv::WindowContext> ctx) {
  if (!ctx) throw AbRequestFailure("the window closed");
  QString api = (co_await PlatformFFI::of(*ctx).bind().mainGetApiServer()).trimmed();
  while (api.endsWith(QLatin1Char('/'))) api.chop(1);
  // The window can be destroyed while the bridge call is awaited, so the guarded pointer is tested
  // again after it.
  if (!ctx) throw AbRequestFailure("the window closed");
  co_return api;
}

// QMap's insert replaces, so a Content-Type that getHttpHeaders may have set for this URL gives
// way to JSON.
QMap<QString, QString> abHeaders(cv::WindowContext &ctx, const QUrl &url) {
  auto headers = getHttpHeaders(ctx, url);
  headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
  return headers;
}

// Whether the headers carry the token: only then may a request change the account's books.
bool abTokenBound(const QMap<QString, QString> &headers) {
  // A missing header reads as an empty string of length 0, and a bare "Bearer " has length 7; both
  // count as no token. One character of token makes 8 and passes.
  const QString auth = headers.value(QStringLiteral("Authorization"));
  return auth.size() > 7;  // more than "Bearer "
}

// Requests of both book kinds leave through here. The arguments are taken by value because a
// coroutine outlives the caller's expression: a reference to a temporary would dangle after the
// first wait. A method other than GET, PUT or DELETE is sent as POST, and a GET drops its body.
QCoro::Task<HttpResponse> abSend(QPointer<cv::WindowContext> ctx, QString method, QUrl url,
                                 std::optional<QByteArray> body) {
  if (!ctx) throw AbRequestFailure("the window closed");
  const auto headers = abHeaders(*ctx, url);
  HttpResponse r;
  if (method == QLatin1String("GET")) {
    // The shared headers are const, so a GET adds its gzip request to a copy of its own.
    auto h = headers;
    h.insert(QStringLiteral("Accept-Encoding"), QStringLiteral("gzip"));
    r = co_await HttpService::get(*ctx, url, h);
  } else if (method == QLatin1String("PUT")) {
    r = co_await HttpService::put(*ctx, url, std::move(body), headers);
  } else if (method == QLatin1String("DELETE")) {
    r = co_await HttpService::del(*ctx, url, std::move(body), headers);
  } else {
    // The body is settled before the wait: GCC 12 builds a conditional around a co_await wrongly.
    std::optional<QByteArray> sent = QByteArray();
    // A POST without a body goes out with an empty byte array, not with nullopt. The peer and tag
    // reads of Ab rely on this, as they POST with nullopt.
    if (body) sent = std::move(body);
    r = co_await HttpService::post(*ctx, url, std::move(sent), headers);
  }
  co_return r;
}

// ordered_json writes keys in the order they were inserted, so a body's fields stay in the order
// in which its caller built them.
QByteArray abBody(const ordered_json &j) { return QByteArray::fromStdString(j.dump()); }
// One request's body as the list sendWrites takes.
QList<QByteArray> abOneBody(const ordered_json &j) {
  QList<QByteArray> out;
  out.push_back(abBody(j));
  return out;
}

// Items that are not strings are kept as their JSON text, not dropped: ["a", 1] becomes "a" and
// "1".
QStringList abJsonToStringList(const json &list) {
  QStringList out;
  for (const auto &item : list) out << abJsonText(item);
  return out;
}

// `what` names the field in the error text. A number written with a fraction, such as 1.0, is
// refused too, since nlohmann parses it as a float.
qint64 abColorValue(const json &v, const char *what) {
  if (!v.is_number_integer()) throw PayloadError(std::string(what) + ": a colour is not an integer");
  return v.get<qint64>();
}

// Books with more peers than this are compared with their new copy on a worker thread.
constexpr qsizetype kAbInlineComparePeers = 5000;

// Both a non-object and a record that Peer::fromJson refuses throw, so a caller that must survive
// one bad record has to catch per record, as LegacyAb::addPeers does. The online flag is cleared
// because the stored record says nothing current about it; LegacyAb::deserialize puts back the
// state it knew.
Peer abPeerFromJson(const json &item) {
  if (!item.is_object()) throw PayloadError("a peer is not a JSON object");
  QString error;
  auto peer = Peer::fromJson(item, &error);
  if (!peer) throw PayloadError(error.toStdString());
  peer->online = false;
  return *peer;
}

}  // namespace

// ---- BaseAb ----

BaseAb::BaseAb(cv::WindowContext *context, AbModel *model) : ctx_(context), model_(model) {}
BaseAb::~BaseAb() = default;

// Decided by the name alone, against two fixed names; the `personal` flag that Ab keeps is not
// consulted here.
bool BaseAb::isPersonal() const {
  const QString n = name();
  return n == kMyAddressBookName || n == kLegacyAddressBookName;
}

// Runs one pull at a time. A call made during a pull returns at once without waiting for it, so
// `initialized` may still be false when that call comes back. A quiet pull does not raise the
// loading flag and leaves an earlier error text standing.
QCoro::Task<> BaseAb::pullAb(bool quiet) {
  if (pulling) co_return;
  // Holds the book alive across the waits, even if its other owners let go of it meanwhile. The
  // other coroutines with a `keep` do it for the same reason.
  const auto keep = shared_from_this();
  pulling = true;
  if (!quiet) {
    abLoading.set(true);
    pullError.set(QString());
  }
  // False for the whole length of the pull and set again only from its result, so a book that was
  // good before counts as not initialized while it is read again.
  initialized = false;
  cv::log(QStringLiteral("pull ab \"") + name() + QLatin1Char('"'));
  try {
    initialized = co_await pullAbImpl(quiet);
  } catch (const std::exception &e) {
    // The implementations turn request failures into false themselves; this catches what still
    // escapes. Without it a throw would skip the resets below, `pulling` would stay true and later
    // pulls would return at once.
    cv::log(QStringLiteral("Error occurred while pulling address book: ") + QString::fromUtf8(e.what()));
    initialized = false;
  }
  abLoading.set(false);
  pulling = false;
}

// Edits the record in place. With "work" as the book's one tag, ["work", "old", 3] becomes
// ["work"]. A record without the key stays without it, and a "tags" that is not an array is
// removed altogether.
void BaseAb::removeNonExistentTags(json &record) const {
  try {
    if (!record.is_object()) return;
    auto it = record.find("tags");
    if (it == record.end()) return;
    // Copied before the erase, which invalidates the iterator and the value behind it.
    json old = *it;
    record.erase(it);
    if (!old.is_array()) return;
    json kept = json::array();
    for (const auto &t : old)
      if (t.is_string() && tagContainBy(QString::fromStdString(t.get<std::string>()))) kept.push_back(t);
    record["tags"] = kept;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("removeNonExistentTags: ") + QString::fromUtf8(e.what()));
  }
}

// An exact, case-sensitive comparison: "Work" is not found when the book has "work".
bool BaseAb::tagContainBy(const QString &tag) const { return tags.value().contains(tag); }

// Fires the change signal without setting a value. Setting an equal list would do nothing, so this
// is how listeners are made to look at the same list again.
void BaseAb::refreshPeers() { emit peers.notifier()->changed(); }

// A linear search that gives null when no peer has the id. The pointer leads into the list as it
// stands now, so use it at once and do not keep it across a wait or a peers.set.
const Peer *BaseAb::findPeer(const QString &id) const {
  for (const Peer &p : peers.value())
    if (p.id == id) return &p;
  return nullptr;
}

// The colours in use are handed over so that the new one can avoid them. A colour is kept as an
// unsigned 32-bit ARGB value inside a qint64: opaque red, 0xFFFF0000, is stored as 4294901760 and
// not as a negative number.
qint64 BaseAb::generatedColor(const QString &tag) const {
  QList<QRgb> used;
  for (auto c : tagColors.value()) used << QRgb(quint32(c));
  return qint64(str2color2(tag, used).rgba());
}

void BaseAb::showErrorToast(const QString &text) const {
  if (!ctx_) return;
  ToastPrompt toast;
  toast.text = text;
  toast.error = true;
  SessionPrompts::of(*ctx_).toast(toast);
}

// A quiet pull leaves the error text as it is. Call this before signOutOn401, which reads that
// text to decide whether to act.
void BaseAb::setPullFailure(const QString &failure, bool quiet) {
  if (quiet || !ctx_) return;
  pullError.set(translate(*ctx_, QStringLiteral("pull_ab_failed_tip")) + QStringLiteral(": ") + translate(*ctx_, failure));
}

// Acts on a 401 only when an error text stands. A quiet pull sets none, so its 401 does not sign
// the user out unless the text of an earlier pull is still there.
QCoro::Task<> BaseAb::signOutOn401(int status) {
  if (status != 401 || pullError.value().isEmpty() || !ctx_) co_return;
  const auto global = ctx_->registry().find<FFI>();
  if (!global) co_return;
  QPointer<UserModel> user(global->userModel());
  if (user) co_await user->reset(true);
}

// ---- Ab ----

Ab::Ab(cv::WindowContext *context, AbModel *model, AbProfile profile, bool isPersonalBook)
    : BaseAb(context, model), sharedProfile(std::move(profile)), personal(isPersonalBook) {}

// Reads the peers, then the tags, and succeeds only if both did. The tags are asked for even when
// the peers failed. What was read of the peers is set in either case: after a failure on the third
// page the book shows the first two pages.
QCoro::Task<bool> Ab::pullAbImpl(bool quiet) {
  const auto keep = shared_from_this();
  auto newPeers = std::make_shared<QList<Peer>>();
  const bool peersOk = co_await fetchPeers(newPeers, quiet);
  if (newPeers->size() > kAbInlineComparePeers && newPeers->size() == peers.value().size()) {
    // A long book read again is most often unchanged: that is found beside the window, and then
    // nothing is set (as setting an equal list would do, after comparing it here).
    const QList<Peer> before = peers.value();
    // The worker gets a snapshot. QList shares its data until one side is written to, so taking
    // `before` is cheap, and a change made to the book meanwhile does not reach the list being
    // compared.
    auto comparing = QtConcurrent::run([before, newPeers] { return before == *newPeers; });
    const bool unchanged = co_await std::move(comparing);
    // Sharing data with the snapshot proves that the book was not written to during the
    // comparison. If it was, the pulled list is set even though it equals the old one, since
    // "unchanged" was said of a list that is no longer there.
    if (!unchanged || !peers.value().isSharedWith(before)) peers.set(*newPeers);
  } else {
    peers.set(*newPeers);
  }
  auto newTags = std::make_shared<QList<AbTag>>();
  // This must come before tagColors is set below: fetchTags reads the book's present colours to
  // choose one for a tag that came without.
  const bool tagsOk = co_await fetchTags(newTags, quiet);
  QStringList names;
  AbTagColors colors;
  if (tagsOk) {
    for (const AbTag &t : *newTags) {
      names << t.name;
      colors.insert(t.name, t.color);
    }
  }
  // After a failed tag request both values are still empty, so the book then has no tags and no
  // colours. The peers set above are not affected.
  tags.set(names);
  tagColors.set(colors);
  co_return peersOk && tagsOk;
}

// Reads the book page by page into `out`, which worker threads also write to, hence the shared
// pointer. False means an exception ended the reading; `out` then holds the pages merged before
// it.
QCoro::Task<bool> Ab::fetchPeers(std::shared_ptr<QList<Peer>> out, bool quiet) {
  const auto keep = shared_from_this();
  // Status and failure text outlive the try block because C++ does not allow co_await inside a
  // catch handler: the handler only notes the text, and the sign-out is awaited after it.
  std::optional<int> lastStatus;
  QString failure;
  try {
    const QString api = co_await abApiServer(ctx_);
    const QUrl base(api + QStringLiteral("/api/ab/peers"));
    // A peer's place in `out`, by id. Both are touched only by the merges below, one at a time.
    auto at = std::make_shared<QHash<QString, qsizetype>>();
    // Zero stands for "not known yet".
    int64_t total = 0;
    // Caps the number of requests, and through `room` the number of peers too. If a page held 100
    // peers, a bound of 1000 would let the pull take 100000; with 250 already merged, the next
    // answer could add 99750.
    const int bound = model_ ? model_->maxPages : 1000;
    for (int current = 1; current <= bound; ++current) {
      // Built afresh from the parts of the base for each page, so no query item of the page before
      // is carried along.
      QUrl url;
      url.setScheme(base.scheme());
      url.setHost(base.host());
      url.setPort(base.port());
      url.setPath(base.path());
      QUrlQuery query;
      query.addQueryItem(QStringLiteral("current"), QString::number(current));
      query.addQueryItem(QStringLiteral("pageSize"), QString::number(AbModel::kPageSize));
      query.addQueryItem(QStringLiteral("ab"), sharedProfile.guid);
      url.setQuery(query);
      const QString sendMethod = QStringLiteral("POST");
      const QUrl sendUrl = url;
      const std::optional<QByteArray> sendBody = std::nullopt;
      const HttpResponse r = co_await abSend(ctx_, sendMethod, sendUrl, sendBody);
      lastStatus = r.status;
      // Read off the window's thread, only as many as the pull may still take.
      const qsizetype room = std::max<qsizetype>(0, bound * qsizetype(AbModel::kPageSize) - out->size());
      // Shared between this coroutine and the callback that decoding runs elsewhere. It is a new
      // vector per page, so its size says how many records of this answer were taken.
      auto read = std::make_shared<std::vector<Peer>>();
      std::function<void(const json &)> take = [read](const json &item) { read->push_back(abPeerFromJson(item)); };
      // Started before the wait, with no temporaries in it: GCC 12 mishandles those around a co_await.
      auto decoding = AbModel::decodeListAnswer(r.body, r.status, false, room, std::move(take));
      const AbModel::ListAnswer answer = co_await std::move(decoding);
      qsizetype added = 0;
      // An answer without a total is not merged. `added` then stays 0 and the loop ends below
      // without an error.
      if (answer.total) {
        // The first total that is not zero is kept and later ones are not looked at. With pages of
        // 100 and a total of 250, the check at the end of the loop sees 100, 200 and then 300, and
        // stops after the third page.
        if (total == 0) total = *answer.total;
        // Counts the records read, not the new ids, so a page of nothing but repeated ids does not
        // pass for an empty one. Moving the peers out below leaves the vector's size as it is, so
        // the later checks can still use it.
        added = qsizetype(read->size());
        // Merged by id, off the window's thread too: a page may hold a whole book. A later record of
        // an id takes the place of the earlier one.
        auto merging = QtConcurrent::run([out, at, read] {
          // `at` maps an id to an index, and indexes stay right because `out` only grows. With x
          // and y in places 0 and 1, a page of y and z overwrites place 1 and appends z as place
          // 2.
          out->reserve(out->size() + qsizetype(read->size()));
          at->reserve(at->size() + qsizetype(read->size()));
          for (Peer &p : *read) {
            if (auto found = at->find(p.id); found != at->end()) {
              (*out)[*found] = std::move(p);
            } else {
              // The order matters: the size before the append is the new peer's index, and the id
              // has to be read before the peer is moved from.
              at->insert(p.id, out->size());
              out->push_back(std::move(p));
            }
          }
        });
        // Waiting here keeps two merges from overlapping and keeps `out->size()` from being read
        // while the worker writes.
        co_await std::move(merging);
      }
      if (answer.received > qsizetype(read->size())) {
        // More than asked for (a server that does not page) or more than a pull takes.
        cv::log(QStringLiteral("ab peers: ") + QString::number(answer.received - qsizetype(read->size())) +
                QStringLiteral(" left out of an answer; the book stops at ") + QString::number(out->size()));
        break;
      }
      // Done when the pages cover the total, and on an empty page, after which none would differ.
      if (int64_t(current) * AbModel::kPageSize >= total || added == 0) break;
    }
    co_return true;
  } catch (const std::exception &e) {
    failure = QString::fromUtf8(e.what());
  }
  cv::log(QStringLiteral("pull ab peers err: ") + failure);
  // Sets the error text first, as the sign-out on the next line depends on it.
  setPullFailure(failure, quiet);
  if (lastStatus) co_await signOutOn401(*lastStatus);
  co_return false;
}

// One request without paging; failures take the same route as in fetchPeers. `out` is filled only
// after the whole answer was decoded, so a broken tag leaves it empty.
QCoro::Task<bool> Ab::fetchTags(std::shared_ptr<QList<AbTag>> out, bool quiet) {
  const auto keep = shared_from_this();
  std::optional<int> lastStatus;
  QString failure;
  try {
    const QString api = co_await abApiServer(ctx_);
    const QUrl url(api + QStringLiteral("/api/ab/tags/") + sharedProfile.guid);
    const QString sendMethod = QStringLiteral("POST");
    const QUrl sendUrl = url;
    const std::optional<QByteArray> sendBody = std::nullopt;
    const HttpResponse r = co_await abSend(ctx_, sendMethod, sendUrl, sendBody);
    lastStatus = r.status;
    // A colour made for a tag avoids the palette colours the book's tags have now: only those
    // are asked about, so a long list of colours is looked at once, not once per tag.
    QList<QRgb> usedPalette;
    {
      // Leaves the palette colours that are in use, in palette order. The list is finished here
      // and copied into the callback, so decoding does not touch tagColors.
      QSet<QRgb> used;
      for (auto c : tagColors.value()) used.insert(QRgb(quint32(c)));
      for (QRgb c : tagPalette())
        if (used.contains(c)) usedPalette << c;
    }
    auto read = std::make_shared<std::vector<AbTag>>();
    std::function<void(const json &)> take = [read, usedPalette](const json &item) {
      if (!item.is_object()) throw PayloadError("a tag is not a JSON object");
      AbTag tag;
      // A missing or null name gives a tag with an empty name; a name of another type fails the
      // whole answer.
      if (auto n = item.find("name"); n != item.end() && !n->is_null()) {
        if (!n->is_string()) throw PayloadError("name: a tag name is not a text");
        tag.name = QString::fromStdString(n->get<std::string>());
      }
      // A tag without a colour gets one made from its name, as a new tag would; a colour that
      // is not an integer is a broken answer, not something to make up a colour for.
      auto c = item.find("color");
      if (c == item.end() || c->is_null())
        tag.color = qint64(str2color2(tag.name, usedPalette).rgba());
      else if (c->is_number_integer())
        tag.color = c->get<qint64>();
      else
        throw PayloadError("color: a tag colour is not an integer");
      read->push_back(std::move(tag));
    };
    // Started before the wait, with no temporaries in it: GCC 12 mishandles those around a co_await.
    auto decoding = AbModel::decodeListAnswer(r.body, r.status, true, AbModel::kMaxTags, std::move(take));
    const AbModel::ListAnswer answer = co_await std::move(decoding);
    // A later tag of a name takes the earlier one's place.
    QHash<QString, qsizetype> at;
    // Tags keep the order of their first appearance: "a", "b", "a" gives "a" with the second
    // record's colour, then "b".
    for (AbTag &tag : *read) {
      if (auto found = at.find(tag.name); found != at.end()) {
        (*out)[*found] = std::move(tag);
      } else {
        at.insert(tag.name, out->size());
        out->push_back(std::move(tag));
      }
    }
    if (answer.received > AbModel::kMaxTags)
      cv::log(QStringLiteral("ab tags: ") + QString::number(answer.received - AbModel::kMaxTags) +
              QStringLiteral(" left out of an answer"));
    co_return true;
  } catch (const std::exception &e) {
    failure = QString::fromUtf8(e.what());
  }
  cv::log(QStringLiteral("pull ab tags err: ") + failure);
  setPullFailure(failure, quiet);
  if (lastStatus) co_await signOutOn401(*lastStatus);
  co_return false;
}

// Sends the bodies to one path, one after the other, and stops at the first that fails; what was
// sent before is not taken back. An empty list sends nothing and gives true. The book's own lists
// are not changed here. `method` is a bare pointer read again after waits, so it must outlive the
// call, as the callers' literals do.
QCoro::Task<bool> Ab::sendWrites(const char *method, QString path, QList<QByteArray> bodies, QString logPrefix) {
  const auto keep = shared_from_this();
  try {
    const QString api = co_await abApiServer(ctx_);
    const QUrl url(api + path);
    for (const QByteArray &body : bodies) {
      const QString sendMethod = QString::fromLatin1(method);
      const QUrl sendUrl = url;
      const std::optional<QByteArray> sendBody = body;
      const HttpResponse r = co_await abSend(ctx_, sendMethod, sendUrl, sendBody);
      // An empty text means the action succeeded. A refusal is shown to the user as a toast, while
      // an exception, such as a closed window, is only logged.
      const QString failure = AbModel::jsonDecodeActionResp(r.status, r.body);
      if (!failure.isEmpty()) {
        showErrorToast(failure);
        co_return false;
      }
    }
    co_return true;
  } catch (const std::exception &e) {
    cv::log(logPrefix + QString::fromUtf8(e.what()));
  }
  co_return false;
}

// Gives nullopt on success and otherwise the text to show. Records go out one request at a time;
// when one fails, those before it have already been accepted and those after it are not sent.
QCoro::Task<std::optional<QString>> Ab::addPeers(QList<json> records) {
  const auto keep = shared_from_this();
  try {
    const QString api = co_await abApiServer(ctx_);
    const QUrl url(api + QStringLiteral("/api/ab/peer/add/") + sharedProfile.guid);
    // Taken once: the number of peers the book had after the wait for the server address, not
    // raised for records sent in this call.
    const qsizetype countAsPulled = peers.value().size();
    for (json &record : records) {
      // A record without an id is looked up under the empty string; a numeric id such as 12 is
      // looked up as "12".
      const QString id = record.is_object() && record.contains("id") ? abJsonText(record["id"]) : QString();
      // A peer the book already has is passed over without an error. This comes before the limit
      // check, so adding only known peers to a full book still succeeds.
      if (findPeer(id)) continue;
      // A limit of 0, also used when the model is gone, turns the check off.
      const int limit = model_ ? model_->maxPeersPerBook : 0;
      if (limit > 0 && countAsPulled >= limit)
        co_return ctx_ ? translate(*ctx_, QStringLiteral("exceed_max_devices")) : QStringLiteral("exceed_max_devices");
      // A personal book keeps hashes, never passwords; a shared one keeps passwords, never hashes.
      if (record.is_object()) record.erase(personal ? "password" : "hash");
      const QString sendMethod = QStringLiteral("POST");
      const QUrl sendUrl = url;
      const std::optional<QByteArray> sendBody = QByteArray::fromStdString(record.dump());
      const HttpResponse r = co_await abSend(ctx_, sendMethod, sendUrl, sendBody);
      const QString failure = AbModel::jsonDecodeActionResp(r.status, r.body);
      if (!failure.isEmpty()) co_return failure;
    }
    co_return std::nullopt;
  } catch (const std::exception &e) {
    co_return QString::fromUtf8(e.what());
  }
}

// Makes one body per peer, each with the whole list of tag names and not a difference from the
// peer's present tags.
QCoro::Task<bool> Ab::changeTagForPeers(QStringList ids, QStringList tagNames) {
  QList<QByteArray> bodies;
  for (const QString &id : ids) {
    ordered_json b;
    b["id"] = id.toStdString();
    // Made an array up front, so that an empty list of names is sent as [] and not as null.
    b["tags"] = ordered_json::array();
    for (const QString &t : tagNames) b["tags"].push_back(t.toStdString());
    bodies << abBody(b);
  }
  const QString path = QStringLiteral("/api/ab/peer/update/") + sharedProfile.guid;
  const QList<QByteArray> requestBodies = bodies;
  const QString logPrefix = QStringLiteral("changeTagForPeers err: ");
  const bool ok = co_await sendWrites("PUT", path, requestBodies, logPrefix);
  co_return ok;
}

// A colour handed in by the caller wins over a generated one. The generated ones are chosen
// against the colours the book has now, as tagColors is not changed here.
QCoro::Task<bool> Ab::addTags(QStringList tagNames, AbTagColors colors) {
  QList<QByteArray> bodies;
  for (const QString &name : tagNames) {
    ordered_json b;
    b["name"] = name.toStdString();
    b["color"] = colors.contains(name) ? colors.value(name) : generatedColor(name);
    bodies << abBody(b);
  }
  const QString path = QStringLiteral("/api/ab/tag/add/") + sharedProfile.guid;
  const QList<QByteArray> requestBodies = bodies;
  const QString logPrefix = QStringLiteral("addTags err: ");
  const bool ok = co_await sendWrites("POST", path, requestBodies, logPrefix);
  co_return ok;
}

// Checked against the tags as last pulled, before anything is sent. Renaming a tag to its own name
// ends here as well, since that name is in the list.
QCoro::Task<bool> Ab::renameTag(QString oldName, QString newName) {
  if (tags.value().contains(newName)) {
    showErrorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    co_return false;
  }
  ordered_json b;
  b["old"] = oldName.toStdString();
  b["new"] = newName.toStdString();
  const QString path = QStringLiteral("/api/ab/tag/rename/") + sharedProfile.guid;
  const QList<QByteArray> requestBodies = abOneBody(b);
  const QString logPrefix = QStringLiteral("renameTag err: ");
  const bool ok = co_await sendWrites("PUT", path, requestBodies, logPrefix);
  co_return ok;
}

// Only sends the request; tagColors keeps the old colour until the book is pulled again or set
// elsewhere.
QCoro::Task<bool> Ab::setTagColor(QString tag, qint64 color) {
  ordered_json b;
  b["name"] = tag.toStdString();
  b["color"] = color;
  const QString path = QStringLiteral("/api/ab/tag/update/") + sharedProfile.guid;
  const QList<QByteArray> requestBodies = abOneBody(b);
  const QString logPrefix = QStringLiteral("setTagColor err: ");
  const bool ok = co_await sendWrites("PUT", path, requestBodies, logPrefix);
  co_return ok;
}

QCoro::Task<bool> Ab::deleteTag(QString tag) {
  // The body is a bare JSON array, so a single tag goes as a list of one: ["work"].
  ordered_json oneTag = ordered_json::array();
  oneTag.push_back(tag.toStdString());
  const QString path = QStringLiteral("/api/ab/tag/") + sharedProfile.guid;
  const QList<QByteArray> requestBodies = abOneBody(oneTag);
  const QString logPrefix = QStringLiteral("deleteTag err: ");
  const bool ok = co_await sendWrites("DELETE", path, requestBodies, logPrefix);
  co_return ok;
}

// Unlike the tag change, this sends the ids together in one request, as one JSON array.
QCoro::Task<bool> Ab::deletePeers(QStringList ids) {
  ordered_json list = ordered_json::array();
  for (const QString &id : ids) list.push_back(id.toStdString());
  const QString path = QStringLiteral("/api/ab/peer/") + sharedProfile.guid;
  const QList<QByteArray> requestBodies = abOneBody(list);
  const QString logPrefix = QStringLiteral("deletePeers err: ");
  const bool ok = co_await sendWrites("DELETE", path, requestBodies, logPrefix);
  co_return ok;
}

// The shared body of the single-field changes: {"id": ..., field: value}. `field` becomes the JSON
// key as it stands. An empty value is sent like any other.
QCoro::Task<bool> Ab::updatePeerField(QString id, const char *field, QString value, QString logPrefix) {
  ordered_json b;
  b["id"] = id.toStdString();
  b[field] = value.toStdString();
  const QString path = QStringLiteral("/api/ab/peer/update/") + sharedProfile.guid;
  const QList<QByteArray> requestBodies = abOneBody(b);
  const bool ok = co_await sendWrites("PUT", path, requestBodies, logPrefix);
  co_return ok;
}

// The writes below start their task before the wait, with no temporaries in it: GCC 12 mishandles
// those around a co_await.
QCoro::Task<bool> Ab::changeAlias(QString id, QString alias) {
  auto writing = updatePeerField(id, "alias", alias, QStringLiteral("changeAlias err: "));
  co_return co_await std::move(writing);
}

QCoro::Task<bool> Ab::changeNote(QString id, QString note) {
  auto writing = updatePeerField(id, "note", note, QStringLiteral("changeNote err: "));
  co_return co_await std::move(writing);
}

// A shared book refuses with false, as it keeps no hashes. An id that is not in the book gives
// true without a request: there is nothing to update, and that is no failure.
QCoro::Task<bool> Ab::changePersonalHashPassword(QString id, QString hash) {
  if (!personal) co_return false;
  if (!findPeer(id)) co_return true;
  auto writing = updatePeerField(id, "hash", hash, QStringLiteral("changeSharedPassword err: "));
  co_return co_await std::move(writing);
}

// The counterpart for shared books, which refuses a personal one. The id is not looked up first,
// so it is sent even when the pulled list lacks it.
QCoro::Task<bool> Ab::changeSharedPassword(QString id, QString password) {
  if (personal) co_return false;
  auto writing = updatePeerField(id, "password", password, QStringLiteral("changeSharedPassword err: "));
  co_return co_await std::move(writing);
}

// Copies what the recent peers know into the book, and sends the server one request per changed
// peer with just the changed fields. Peers the book does not have are not added, unlike in
// LegacyAb::syncFromRecent.
QCoro::Task<> Ab::syncFromRecent(QList<Peer> recent) {
  const auto keep = shared_from_this();
  try {
    const QString api = co_await abApiServer(ctx_);
    const QUrl url(api + QStringLiteral("/api/ab/peer/update/") + sharedProfile.guid);
    // Changes go only to the server the token belongs to.
    if (!ctx_ || !abTokenBound(abHeaders(*ctx_, url))) co_return;
    bool refresh = false;
    bool cache = false;
    QList<Peer> list = peers.value();
    for (qsizetype i = 0; i < list.size(); ++i) {
      // Points into `recent`, which the coroutine owns as a parameter, so replacing the book's
      // list does not disturb it.
      const Peer *match = nullptr;
      for (const Peer &r : recent)
        if (r.id == list[i].id) {
          match = &r;
          break;
        }
      if (!match) continue;
      Peer &bookPeer = list[i];
      ordered_json changes;
      // An unset sameServer counts like false: only a definite true skips these three fields. The
      // hash below is looked at either way.
      if (bookPeer.sameServer != std::optional<bool>(true)) {
        // Takes a field when the recent peer has a value and it differs. A recent hostname of ""
        // leaves the book's alone; "pc2" over "pc1" changes the book and goes into the request.
        auto take = [&](QString Peer::*field, const char *key) {
          const QString &value = (*match).*field;
          if (!value.isEmpty() && value != bookPeer.*field) {
            bookPeer.*field = value;
            changes[key] = value.toStdString();
          }
        };
        take(&Peer::username, "username");
        take(&Peer::hostname, "hostname");
        take(&Peer::platform, "platform");
      }
      // Only a personal book keeps hashes. A changed one also asks for the cache to be saved at
      // the end, whatever the server says.
      if (personal && !match->hash.isEmpty() && match->hash != bookPeer.hash) {
        bookPeer.hash = match->hash;
        changes["hash"] = match->hash.toStdString();
        cache = true;
      }
      if (changes.empty()) continue;
      // Added after the emptiness check on purpose: with the id already in it, no peer would ever
      // be skipped as unchanged.
      changes["id"] = bookPeer.id.toStdString();
      // The local change stays whatever the server answers.
      peers.set(list);
      const QString sendMethod = QStringLiteral("PUT");
      const QUrl sendUrl = url;
      const std::optional<QByteArray> sendBody = abBody(changes);
      const HttpResponse r = co_await abSend(ctx_, sendMethod, sendUrl, sendBody);
      const QString failure = AbModel::jsonDecodeActionResp(r.status, r.body);
      // A refusal for one peer is logged and the loop goes on with the next; an exception ends the
      // whole sync.
      if (failure.isEmpty())
        refresh = true;
      else
        cv::log(QStringLiteral("syncOnePeer errMsg: ") + failure);
      // The book may have been replaced during the wait, by a pull for example. Going on with the
      // old copy would write it back over the newer list at the next peers.set. The loop reads the
      // size anew each round, so a shorter list ends it in time.
      list = peers.value();
    }
    // Done once after the loop, and only if the model's current book goes by this name.
    if (refresh && model_ && model_->currentName.value() == sharedProfile.name) refreshPeers();
    if (cache && model_) model_->saveCache();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("syncFromRecent err: ") + QString::fromUtf8(e.what()));
  }
}

// ---- LegacyAb ----

LegacyAb::LegacyAb(cv::WindowContext *context, AbModel *model, int licensed)
    : BaseAb(context, model), licensedDevices(licensed) {}

// Keeps the colours that exist and makes one for each tag without. `used` is rebuilt per tag, so a
// colour made in this loop counts as taken for the tags after it.
void LegacyAb::colorUncoloredTags() {
  AbTagColors colors = tagColors.value();
  for (const QString &t : tags.value()) {
    if (colors.contains(t)) continue;
    QList<QRgb> used;
    for (auto c : colors) used << QRgb(quint32(c));
    colors.insert(t, qint64(str2color2(t, used).rgba()));
  }
  tagColors.set(colors);
}

// Reads the whole blob into locals first and throws on the first bad part, so a broken blob leaves
// the book unchanged. The online ids are noted beforehand because abPeerFromJson clears that flag.
void LegacyAb::deserialize(const json &blob) {
  QSet<QString> online;
  for (const Peer &p : peers.value())
    if (p.online) online.insert(p.id);
  QStringList newTags;
  QList<Peer> newPeers;
  AbTagColors colors;
  if (!blob.is_object()) throw PayloadError("the address book is not a JSON object");
  if (auto t = blob.find("tags"); t != blob.end() && t->is_array()) newTags = abJsonToStringList(*t);
  if (auto p = blob.find("peers"); p != blob.end() && p->is_array())
    for (const auto &item : *p) newPeers.push_back(abPeerFromJson(item));
  // The colours are a JSON object written as text inside the blob, so they are parsed a second
  // time. When the field is missing or not a text, the tags get their colours from
  // colorUncoloredTags below.
  if (auto c = blob.find("tag_colors"); c != blob.end() && c->is_string()) {
    const json map = parseBoundedJson(c->get<std::string>());
    if (!map.is_object()) throw PayloadError("tag_colors is not a JSON object");
    for (const auto &[k, v] : map.items()) colors.insert(QString::fromStdString(k), abColorValue(v, "tag_colors"));
  }
  // Everything read: only now the book changes.
  QList<Peer> hidden;
  // With a licence for 5 devices and 8 peers in the blob, the first 5 are shown and the other 3
  // set aside. Zero or a negative number means no limit.
  if (licensedDevices > 0 && newPeers.size() > licensedDevices) {
    hidden = newPeers.mid(licensedDevices);
    newPeers = newPeers.first(licensedDevices);
  }
  for (Peer &p : newPeers) p.online = online.contains(p.id);
  // Kept so that serialize can send them back; without this, the next push would delete them from
  // the server's copy. With no peers over the limit this empties the old list.
  hiddenPeers_ = hidden;
  tags.set(newTags);
  peers.set(newPeers);
  tagColors.set(colors);
  // Needs the new tags and colours already in place, since it reads both from the book.
  colorUncoloredTags();
}

// Builds the blob that deserialize reads. The colours are completed first, so the tags are sent
// with one each and this call can change tagColors.
ordered_json LegacyAb::serialize() {
  colorUncoloredTags();
  ordered_json blob;
  blob["tags"] = ordered_json::array();
  for (const QString &t : tags.value()) blob["tags"].push_back(t.toStdString());
  blob["peers"] = ordered_json::array();
  // A peer may have been added to the visible list while an old record of it is still among the
  // hidden ones. The visible record then wins and the id is not written twice.
  QSet<QString> shown;
  for (const Peer &p : peers.value()) {
    blob["peers"].push_back(p.toCustomJson(true));
    shown.insert(p.id);
  }
  // The peers beyond the licence go back as they came.
  for (const Peer &p : hiddenPeers_)
    if (!shown.contains(p.id)) blob["peers"].push_back(p.toCustomJson(true));
  // Made an object explicitly: a book without colours must give "{}", since the "null" of an
  // untouched value would be refused by deserialize.
  ordered_json colors = ordered_json::object();
  for (auto it = tagColors.value().cbegin(); it != tagColors.value().cend(); ++it) colors[it.key().toStdString()] = it.value();
  blob["tag_colors"] = colors.dump();
  return blob;
}

// True only when the answer carried a data text that was taken. An answer that says there is no
// book, or has no data field, gives false without an error text.
QCoro::Task<bool> LegacyAb::pullAbImpl(bool quiet) {
  const auto keep = shared_from_this();
  std::optional<int> status;
  bool answer = false;
  try {
    const QString api = co_await abApiServer(ctx_);
    const QString sendMethod = QStringLiteral("GET");
    const QUrl sendUrl = QUrl(api + QStringLiteral("/api/ab"));
    const std::optional<QByteArray> sendBody = std::nullopt;
    const HttpResponse r = co_await abSend(ctx_, sendMethod, sendUrl, sendBody);
    status = r.status;
    const QString body = decodeHttpResponse(r.body);
    // "null" and an empty body say "no book" only in a 200 answer; any other is a failure that
    // changes nothing.
    if (r.status == 200 && body.trimmed().toLower() == QLatin1String("null")) {
      // The hidden peers are dropped along with the visible ones; left in place, they would be
      // sent back with the next push.
      tags.set({});
      tagColors.set({});
      peers.set({});
      hiddenPeers_.clear();
      co_return false;
    }
    // An empty 200 answer leaves the present lists alone, unlike "null", which clears them.
    if (r.status == 200 && body.isEmpty()) co_return false;
    // An empty body holds no error text, so the status has to serve as the message. A body with
    // content is parsed first, because the server's own "error" says more than the bare status
    // checked after it.
    if (r.status != 200 && body.trimmed().isEmpty()) throw AbRequestFailure("HTTP " + std::to_string(r.status));
    const json reply = AbModel::jsonDecodeRespMap(r.body, r.status);
    if (auto e = reply.find("error"); e != reply.end()) throw AbRequestFailure(abJsonText(*e).toStdString());
    if (r.status != 200) throw AbRequestFailure("HTTP " + std::to_string(r.status));
    if (auto data = reply.find("data"); data != reply.end()) {
      if (!data->is_string()) throw PayloadError("data is not a text");
      // The book is JSON text inside the JSON reply, so it is parsed on its own.
      const json blob = parseBoundedJson(data->get<std::string>());
      // The limit must be known before deserialize, which cuts the list by it. It is therefore set
      // first and put back if the blob is refused.
      const int before = licensedDevices;
      // Clamped, as a plain cast could wrap: 5000000000 becomes 2147483647 and not some unrelated
      // limit.
      if (auto l = reply.find("licensed_devices"); l != reply.end() && l->is_number_integer())
        licensedDevices = int(std::clamp<int64_t>(l->get<int64_t>(), INT_MIN, INT_MAX));
      try {
        // A blob of null changes no lists, yet the pull still counts as answered.
        if (!blob.is_null()) deserialize(blob);
      } catch (...) {
        licensedDevices = before;  // a blob not taken leaves the book as it was
        throw;
      }
      answer = true;
    }
  } catch (const std::exception &e) {
    const QString text = QString::fromUtf8(e.what());
    cv::log(QStringLiteral("pull legacy ab err: ") + text);
    setPullFailure(text, quiet);
    answer = false;
  }
  if (status) co_await signOutOn401(*status);
  co_return answer;
}

// Uploads the whole book. The callers have changed the lists already, and a failed push does not
// undo that. Without a window or a login it returns false and leaves the old error text, with no
// toast.
QCoro::Task<bool> LegacyAb::pushAb(bool toastIfFail, bool toastIfSucc) {
  const auto keep = shared_from_this();
  cv::log(QStringLiteral("pushAb: toastIfFail:") + (toastIfFail ? QStringLiteral("true") : QStringLiteral("false")) +
          QStringLiteral(", toastIfSucc:") + (toastIfSucc ? QStringLiteral("true") : QStringLiteral("false")));
  if (!ctx_) co_return false;
  const auto global = ctx_->registry().find<FFI>();
  if (!global || !global->userModel()->isLogin()) co_return false;
  pushError.set(QString());
  // Done before the request, so listeners are told of the local change without waiting for the
  // server.
  refreshPeers();
  QString failure;
  try {
    const QString api = co_await abApiServer(ctx_);
    const QUrl url(api + QStringLiteral("/api/ab"));
    // Thrown, not just returned, so that the user sees a reason through pushError.
    if (!ctx_ || !abTokenBound(abHeaders(*ctx_, url))) throw AbRequestFailure("not signed in to this server");
    ordered_json body;
    // Serialized after the wait for the address, so changes made during that wait are included.
    // The book goes as text in one field, {"data": "{...}"}, which is the form pullAbImpl reads.
    body["data"] = serialize().dump();
    const QString sendMethod = QStringLiteral("POST");
    const QUrl sendUrl = url;
    const std::optional<QByteArray> sendBody = abBody(body);
    const HttpResponse r = co_await abSend(ctx_, sendMethod, sendUrl, sendBody);
    const QString text = decodeHttpResponse(r.body);
    // An empty or "null" 200 answer is a success and has nothing to parse. Any other is parsed,
    // and an "error" in it fails the push even with status 200.
    if (!(r.status == 200 && (text.isEmpty() || text.trimmed().toLower() == QLatin1String("null")))) {
      const json reply = AbModel::jsonDecodeRespMap(r.body, r.status);
      if (auto e = reply.find("error"); e != reply.end()) throw AbRequestFailure(abJsonText(*e).toStdString());
      if (r.status != 200) throw AbRequestFailure("HTTP " + std::to_string(r.status));
    }
  } catch (const std::exception &e) {
    failure = QString::fromUtf8(e.what());
  }
  // Without the window nothing can be translated or shown, so the result is false even if the
  // server took the book.
  if (!ctx_) co_return false;
  if (!failure.isEmpty()) {
    pushError.set(translate(*ctx_, QStringLiteral("push_ab_failed_tip")) + QStringLiteral(": ") + translate(*ctx_, failure));
    if (toastIfFail) showErrorToast(pushError.value());
    co_return false;
  }
  if (toastIfSucc) {
    ToastPrompt toast;
    toast.text = translate(*ctx_, QStringLiteral("Successful"));
    SessionPrompts::of(*ctx_).toast(toast);
  }
  co_return true;
}

// Merges the records into a copy of the list and uploads the book once. With a licence for 5, 4
// peers present and 3 new records, the first is added and the second stops the loop; the added one
// is still pushed before the limit is reported.
QCoro::Task<std::optional<QString>> LegacyAb::addPeers(QList<json> records) {
  const auto keep = shared_from_this();
  bool full = false;
  QList<Peer> list = peers.value();
  for (json &record : records) {
    if (licensedDevices > 0 && list.size() >= licensedDevices) {
      full = true;
      break;
    }
    if (!record.is_object()) continue;
    record.erase("password");  // the blob never holds passwords
    Peer incoming;
    // Caught per record, so one that cannot be read is logged and skipped while the rest go on.
    try {
      incoming = abPeerFromJson(record);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("addPeers: ") + QString::fromUtf8(e.what()));
      continue;
    }
    auto found = std::find_if(list.begin(), list.end(), [&](const Peer &p) { return p.id == incoming.id; });
    if (found == list.end()) {
      list.push_back(incoming);
    } else {
      // The incoming record goes first; the group then fills only the fields that are still empty.
      merge(incoming, *found);
      mergePeerFromGroup(*found);
    }
  }
  peers.set(list);
  const bool pushed = co_await pushAb();
  // A failed push is reported ahead of a reached limit when both happened.
  if (!pushed) co_return QStringLiteral("Failed to push to server");
  if (full) co_return ctx_ ? translate(*ctx_, QStringLiteral("exceed_max_devices")) : QStringLiteral("exceed_max_devices");
  co_return std::nullopt;
}

// Replaces the tags of the named peers instead of adding to them. Ids that are not in the book are
// ignored, but the push happens all the same.
QCoro::Task<bool> LegacyAb::changeTagForPeers(QStringList ids, QStringList tagNames) {
  QList<Peer> list = peers.value();
  for (Peer &p : list)
    if (ids.contains(p.id)) p.tags = tagNames;
  peers.set(list);
  const bool pushed = co_await pushAb();
  co_return pushed;
}

// The colours parameter has no name because it is not used: new tags here get a generated colour,
// and tags that have one keep it.
QCoro::Task<bool> LegacyAb::addTags(QStringList tagNames, AbTagColors) {
  QStringList list = tags.value();
  for (const QString &name : tagNames) {
    if (!list.contains(name)) list << name;
    tags.set(list);
    if (!tagColors.value().contains(name)) {
      // Set on the book within the loop because generatedColor reads tagColors; the next new tag
      // thus avoids the colour just made.
      AbTagColors colors = tagColors.value();
      colors.insert(name, generatedColor(name));
      tagColors.set(colors);
    }
  }
  const bool pushed = co_await pushAb();
  co_return pushed;
}

// A tag's name is held in three places that must change together: the tag list, the tags of the
// peers and the key of its colour. An existing new name is refused first, as the rename would
// merge two tags.
QCoro::Task<bool> LegacyAb::renameTag(QString oldName, QString newName) {
  if (tags.value().contains(newName)) {
    showErrorToast(QStringLiteral("Tag ") + newName + QStringLiteral(" already exists"));
    co_return false;
  }
  QStringList list = tags.value();
  for (QString &t : list)
    if (t == oldName) t = newName;
  tags.set(list);
  QList<Peer> ps = peers.value();
  for (Peer &p : ps)
    for (QString &t : p.tags)
      if (t == oldName) t = newName;
  peers.set(ps);
  AbTagColors colors = tagColors.value();
  // take removes the old key and hands over its colour, so the renamed tag looks the same and no
  // entry stays under the old name.
  if (colors.contains(oldName)) colors.insert(newName, colors.take(oldName));
  tagColors.set(colors);
  const bool pushed = co_await pushAb();
  co_return pushed;
}

// A tag the book does not have gets no colour entry, but the book is still pushed.
QCoro::Task<bool> LegacyAb::setTagColor(QString tag, qint64 color) {
  if (tags.value().contains(tag)) {
    AbTagColors colors = tagColors.value();
    colors.insert(tag, color);
    tagColors.set(colors);
  }
  const bool pushed = co_await pushAb();
  co_return pushed;
}

QCoro::Task<bool> LegacyAb::deleteTag(QString tag) {
  if (model_) {
    // The selection belongs to the model's current book; the tag is taken out of it so that
    // nothing stays selected under a deleted name.
    const auto cur = model_->current();
    QStringList selected = cur->selectedTags.value();
    selected.removeAll(tag);
    cur->selectedTags.set(selected);
  }
  QStringList list = tags.value();
  list.removeAll(tag);
  tags.set(list);
  AbTagColors colors = tagColors.value();
  colors.remove(tag);
  tagColors.set(colors);
  QList<Peer> ps = peers.value();
  for (Peer &p : ps) p.tags.removeOne(tag);
  peers.set(ps);
  const bool pushed = co_await pushAb();
  co_return pushed;
}

// Works on the visible peers; those set aside beyond the licence are not searched and go back with
// the push.
QCoro::Task<bool> LegacyAb::deletePeers(QStringList ids) {
  QList<Peer> ps = peers.value();
  ps.removeIf([&](const Peer &p) { return ids.contains(p.id); });
  peers.set(ps);
  const bool pushed = co_await pushAb();
  co_return pushed;
}

// An unknown id gives false without a push. In changePersonalHashPassword the same case counts as
// success.
QCoro::Task<bool> LegacyAb::changeAlias(QString id, QString alias) {
  QList<Peer> ps = peers.value();
  auto it = std::find_if(ps.begin(), ps.end(), [&](const Peer &p) { return p.id == id; });
  if (it == ps.end()) co_return false;
  it->alias = alias;
  peers.set(ps);
  const bool pushed = co_await pushAb();
  co_return pushed;
}

QCoro::Task<bool> LegacyAb::changePersonalHashPassword(QString id, QString hash) {
  QList<Peer> ps = peers.value();
  auto it = std::find_if(ps.begin(), ps.end(), [&](const Peer &p) { return p.id == id; });
  // Nothing to change counts as done, which saves uploading the whole book for an equal hash.
  if (it == ps.end() || it->hash == hash) co_return true;
  it->hash = hash;
  peers.set(ps);
  // Pushed without toasts; a failure still shows in pushError and in the result.
  const bool pushed = co_await pushAb(false, false);
  co_return pushed;
}

// Incoming values that are not empty win, except for the alias, which is taken only when the book
// has none. A book peer with alias "office" and hostname "pc1" that meets "home" and "pc2" ends as
// "office" and "pc2".
void LegacyAb::merge(const Peer &incoming, Peer &bookPeer) {
  if (!incoming.hash.isEmpty()) bookPeer.hash = incoming.hash;
  if (!incoming.username.isEmpty()) bookPeer.username = incoming.username;
  if (!incoming.hostname.isEmpty()) bookPeer.hostname = incoming.hostname;
  if (!incoming.platform.isEmpty()) bookPeer.platform = incoming.platform;
  if (bookPeer.alias.isEmpty()) bookPeer.alias = incoming.alias;
}

// Fills gaps only and never replaces a value the book has. The first group device with the same id
// decides and the search ends there.
void LegacyAb::mergePeerFromGroup(Peer &bookPeer) const {
  if (!ctx_) return;
  const auto global = ctx_->registry().find<FFI>();
  if (!global || !global->groupModel()) return;
  for (const Peer &device : global->groupModel()->peers->value()) {
    if (device.id != bookPeer.id) continue;
    if (bookPeer.username.isEmpty()) bookPeer.username = device.username;
    if (bookPeer.hostname.isEmpty()) bookPeer.hostname = device.hostname;
    if (bookPeer.platform.isEmpty()) bookPeer.platform = device.platform;
    return;
  }
}

// Merges the recent peers and also adds unknown ones. The changes are gathered in a copy and
// uploaded once, where Ab sends a request per peer.
QCoro::Task<> LegacyAb::syncFromRecent(QList<Peer> recent) {
  const auto keep = shared_from_this();
  bool changed = false;
  QList<Peer> list = peers.value();
  for (const Peer &r : recent) {
    auto it = std::find_if(list.begin(), list.end(), [&](const Peer &p) { return p.id == r.id; });
    if (it == list.end()) {
      // A full book skips the new peer but does not leave the loop, as later recent peers may
      // already be in the book and still need merging.
      if (licensedDevices > 0 && list.size() >= licensedDevices) continue;
      list.push_back(r);
      changed = true;
      continue;
    }
    // merge edits the entry in place, so the old values are kept for the comparison. It covers the
    // five fields merge can write; a field added there must be added here too, or its change would
    // not be pushed.
    const Peer before = *it;
    merge(r, *it);
    if (before.hash != it->hash || before.username != it->username || before.platform != it->platform ||
        before.hostname != it->hostname || before.alias != it->alias)
      changed = true;
  }
  // Without a change nothing is set or uploaded, and the tab is not refreshed.
  if (!changed) co_return;
  peers.set(list);
  co_await pushAb(false, false);
  // Runs whether or not the push succeeded, since the local list has changed in both cases.
  if (model_) co_await model_->refreshTab();
}
