/*
 * Fetches the device groups, users and peers an account may see from the API server, publishes
 * them as observable lists and keeps a cached copy through the core. pull locks out a second pull,
 * runs pullLists, then either resets the user on a 401 or writes the cache. loadCache fills the
 * same lists from that cache, at most once and not when a pull is running or has finished. The
 * model can be destroyed while a coroutine waits, so a QPointer is checked before members are used
 * again.
 */
#include "models/group_model.h"

#include <QCryptographicHash>
#include <QPointer>
#include <QSet>
#include <QUrlQuery>
#include <QCoroFuture>

#include "common/core_helpers.h"
#include "common/formatting.h"
#include "common/http_service.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "models/user_model.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

// A failed list request: `raw` is the server's own text (untranslated), `shown` what the panel shows.
struct GroupListError : std::runtime_error {
  GroupListError(const QString &shownText, QString rawText)
      : std::runtime_error(shownText.toStdString()), raw(std::move(rawText)) {}
  QString raw;
};

// A string comes back without its JSON quotes. Other values are dumped, with invalid UTF-8
// replaced so that the dump does not throw.
QString groupJsonText(const nlohmann::json &v) {
  return v.is_string() ? QString::fromStdString(v.get<std::string>())
                       : QString::fromStdString(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Collects one list page by page. Records with the same key replace the earlier one in place.
template <typename T>
QCoro::Task<QList<T>> collectGroupList(cv::WindowContext *ctx, QPointer<GroupModel> model, QString api, QString path,
                                       bool usersList, bool filtered, std::function<T(const nlohmann::json &)> read,
                                       std::function<QString(const T &)> key) {
  QList<T> out;
  QHash<QString, qsizetype> at;
  int64_t total = 0;
  for (int current = 1;; ++current) {
    if (!model) throw std::runtime_error("the window closed");
    // Reaching the limit is not an error: the records gathered so far are returned.
    if (current > model->maxPages) break;  // a server that never ends its paging
    QUrl url(api + path);
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("current"), QString::number(current));
    query.addQueryItem(QStringLiteral("pageSize"), QString::number(GroupModel::kPageSize));
    if (filtered) {
      query.addQueryItem(QStringLiteral("accessible"), QStringLiteral(""));  // "accessible=", an empty value
      query.addQueryItem(QStringLiteral("status"), QStringLiteral("1"));
    }
    url.setQuery(query);
    const HttpResponse r = co_await HttpService::get(*ctx, url, getHttpHeaders(*ctx, url));
    if (!model) throw std::runtime_error("the window closed");
    // Stored before the body is examined, so pull sees a 401 even when the answer ends in an
    // exception below.
    model->lastStatusCode = r.status;
    nlohmann::json page;
    try {
      page = parseBoundedJson(decodeHttpResponse(r.body).toStdString());
      if (!page.is_object()) throw std::runtime_error("the answer is not a JSON object");
    } catch (const std::exception &e) {
      // A non-empty body under 128 characters is shown as it came; otherwise a general message
      // stands in. A 502 with the body "Bad Gateway" reads "HTTP 502, Bad Gateway".
      const QString body = decodeHttpResponse(r.body);
      const QString message = !body.isEmpty() && body.size() < 128
                                  ? body
                                  : (dynamic_cast<const nlohmann::json::parse_error *>(&e)
                                         ? QStringLiteral("FormatException: the answer is not JSON")
                                         : QString::fromUtf8(e.what()));
      if (r.status == 200) throw GroupListError(message, message);
      const QString text = QStringLiteral("HTTP ") + QString::number(r.status) + QStringLiteral(", ") + message;
      throw GroupListError(text, text);
    }
    // Examined before the status, so a 403 with {"error":"No access"} reports "No access" and not
    // "HTTP 403".
    if (auto e = page.find("error"); e != page.end()) {
      const QString error = groupJsonText(*e);
      // For the user list, these two texts are shown as an upgrade hint. The raw text keeps the
      // server's words, which pullLists searches.
      if (usersList && (error == QLatin1String("Admin required!") ||
                        error.contains(QLatin1String("ambiguous column name: status"))))
        throw GroupListError(translate(*ctx, QStringLiteral("upgrade_server_pro_to_{1.1.10}_tip")), error);
      throw GroupListError(error, error);
    }
    if (r.status != 200) {
      const QString text = QStringLiteral("HTTP ") + QString::number(r.status);
      throw GroupListError(text, text);
    }
    // With a page size of 100 and a total of 250, page 3 is the last, since 3 * 100 covers the
    // total.
    qsizetype added = 0;
    // The first non-zero total holds for the later pages. An answer without "total" adds nothing,
    // even if it has "data", and so ends the loop.
    if (auto t = page.find("total"); t != page.end()) {
      if (!t->is_number_integer()) throw GroupListError(QStringLiteral("total is not an integer"), {});
      if (total == 0) total = t->get<int64_t>();
      if (auto data = page.find("data"); data != page.end() && data->is_array()) {
        for (const auto &item : *data) {
          T record = read(item);
          const QString k = key(record);
          // Replaced records count too, so a page of nothing but repeats does not end the paging.
          ++added;
          if (auto found = at.find(k); found != at.end()) {
            out[*found] = std::move(record);
          } else {
            at.insert(k, out.size());
            out.push_back(std::move(record));
          }
        }
      }
    }
    // Done when the pages cover the total; also on a page with nothing in it, which no further
    // page would change.
    if (int64_t(current) * GroupModel::kPageSize >= total || added == 0) break;
  }
  co_return out;
}

}  // namespace

// Ties a cache to an account without storing the token itself: the result is 64 hex digits, or
// empty for an empty token.
QString accountCacheTokenDigest(const QString &token) {
  if (token.isEmpty()) return {};
  return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The peer list gets a callback that reads the value of `peers` whenever it is called, not a list
// fixed at construction.
GroupModel::GroupModel(cv::WindowContext &context, QObject *parent)
    : QObject(parent),
      context_(context),
      peersModel_(new Peers(kGroupPeerList, [p = peers] { return std::optional<QList<Peer>>(p->value()); }, this)) {}

GroupModel::~GroupModel() = default;

// A tag has one listener: adding under it again replaces the function and keeps its place in the
// call order.
void GroupModel::addPeerUpdateListener(const QString &tag, std::function<void()> listener) {
  for (auto &entry : peerUpdateListeners_)
    if (entry.first == tag) {
      entry.second = std::move(listener);
      return;
    }
  peerUpdateListeners_.emplace_back(tag, std::move(listener));
}

void GroupModel::removePeerUpdateListener(const QString &tag) {
  std::erase_if(peerUpdateListeners_, [&](const auto &entry) { return entry.first == tag; });
}

// The round runs over a copy, so a listener removed by an earlier one is still called in this
// round.
void GroupModel::callbackPeerUpdate() {
  const auto listeners = peerUpdateListeners_;  // a listener may change the list
  for (const auto &entry : listeners)
    if (entry.second) entry.second();
}

// `force` overrides only `initialized`. A disabled panel, a missing login, a network error or a
// running pull still ends the call at once.
QCoro::Task<> GroupModel::pull(bool force) {
  QPointer<GroupModel> self(this);
  cv::WindowContext *ctx = &context_;
  const auto global = ctx->registry().find<FFI>();
  UserModel *user = global ? global->userModel() : nullptr;
  if (PlatformFFI::of(*ctx).bind().isDisableGroupPanel() || !user || !user->isLogin() || groupLoading->value() ||
      !user->networkError->value().isEmpty() || (!force && initialized))
    co_return;
  // Set before the first wait, so a second pull started meanwhile returns at the check above.
  groupLoading->set(true);
  groupLoadError->set(QString());
  try {
    co_await pullLists();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("pull accessibles error: ") + QString::fromUtf8(e.what()));
  }
  if (!self) co_return;
  groupLoading->set(false);
  // Set after a failure as well, so a later pull without `force` does nothing until reset clears
  // the flag.
  initialized = true;
  nlohmann::json loaded = nlohmann::json::object();
  loaded["name"] = std::string("load_group_peers");
  co_await PlatformFFI::of(*ctx).tryHandle(std::move(loaded));
  if (!self) co_return;
  // This is the status of the last answered request. After a 401 the cache is not written;
  // otherwise it takes the lists as they now stand, which after a failed pull are the former ones,
  // or empty ones if the error said "disabled".
  if (lastStatusCode == 401) {
    if (const auto g = ctx->registry().find<FFI>()) co_await g->userModel()->reset(true);
  } else {
    co_await saveCache();
  }
}

QCoro::Task<> GroupModel::pullLists() {
  QPointer<GroupModel> self(this);
  cv::WindowContext *ctx = &context_;
  QString api = (co_await PlatformFFI::of(*ctx).bind().mainGetApiServer()).trimmed();
  while (api.endsWith(QLatin1Char('/'))) api.chop(1);
  if (!self) co_return;

  QList<DeviceGroupPayload> groups;
  // A failure here is only logged and leaves `groups` empty; users and peers are still requested.
  try {
    groups = co_await collectGroupList<DeviceGroupPayload>(
        ctx, self, api, QStringLiteral("/api/device-group/accessible"), false, false,
        [](const nlohmann::json &j) { return DeviceGroupPayload::fromJson(j); },
        [](const DeviceGroupPayload &g) { return g.name; });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("get accessible device groups: ") + QString::fromUtf8(e.what()));
  }
  if (!self) co_return;
  std::sort(groups.begin(), groups.end(), [](const auto &a, const auto &b) { return a.name < b.name; });

  QString rawError;
  // Writes a member of the model, so callers check `self` first.
  auto failed = [&](const char *what, const std::exception &e) {
    const QString text = QString::fromUtf8(e.what());
    cv::log(QString::fromLatin1(what) + text);
    const auto *listError = dynamic_cast<const GroupListError *>(&e);
    rawError = listError ? listError->raw : text;
    groupLoadError->set(translate(*ctx, QStringLiteral("pull_group_failed_tip")) + QStringLiteral(": ") +
                        translate(*ctx, text));
  };
  // Becomes true once users and peers have both been read without an error. The three lists are
  // published together, so a failure in either leaves the earlier lists in place.
  bool complete = false;
  QList<UserPayload> newUsers;
  QList<Peer> newPeers;
  try {
    newUsers = co_await collectGroupList<UserPayload>(
        ctx, self, api, QStringLiteral("/api/users"), true, true,
        [](const nlohmann::json &j) { return UserPayload::fromJson(j); }, [](const UserPayload &u) { return u.name; });
    if (!self) co_return;
    // The inner try gives peers their own log text. When the user request fails, control goes to
    // the outer catch and peers are not requested, so the users' error and status remain.
    try {
      newPeers = co_await collectGroupList<Peer>(
          ctx, self, api, QStringLiteral("/api/peers"), false, true,
          [](const nlohmann::json &j) { return PeerPayload::toPeer(PeerPayload::fromJson(j)); },
          [](const Peer &p) { return p.id; });
      complete = true;
    } catch (const std::exception &e) {
      if (self) failed("get accessible peers: ", e);
    }
  } catch (const std::exception &e) {
    if (self) failed("get accessible users: ", e);
  }
  if (!self) co_return;
  if (complete) {
    deviceGroups->set(groups);
    const auto global = ctx->registry().find<FFI>();
    const QString me = global ? global->userModel()->userName->value() : QString();
    // The signed-in user moves to the front; the others keep the server's order.
    for (qsizetype i = 0; i < newUsers.size(); ++i)
      if (newUsers[i].name == me) {
        newUsers.move(i, 0);
        break;
      }
    users->set(newUsers);
    // The selected name may be a user or a device group, so it is cleared only when neither list
    // has it.
    const QString selected = selectedAccessibleItemName->value();
    const bool known = std::any_of(newUsers.begin(), newUsers.end(), [&](const auto &u) { return u.name == selected; }) ||
                       std::any_of(groups.begin(), groups.end(), [&](const auto &g) { return g.name == selected; });
    if (!known) selectedAccessibleItemName->set(QString());
    // Online flags come from the online answers of the list on show; they outlive a pull.
    QSet<QString> online;
    // A peer marked online in either source stays online in the new list; one that neither marks
    // online starts offline.
    for (const Peer &p : peers->value())
      if (p.online) online.insert(p.id);
    for (const Peer &p : peersModel_->peers())
      if (p.online) online.insert(p.id);
    for (Peer &p : newPeers) p.online = online.contains(p.id);
    peers->set(newPeers);
    groupLoadError->set(QString());
    callbackPeerUpdate();
  }
  // The server's own words decide, not their translation.
  if (rawError.toLower().contains(QLatin1String("disabled")) ||
      groupLoadError->value().toLower().contains(QLatin1String("disabled"))) {
    // The search ignores letter case and covers the raw error and the shown text. groupLoadError
    // stays set, so the reason remains available beside the emptied lists.
    users->set({});
    peers->set({});
    deviceGroups->set({});
  }
}

// There is no wait in here: the lists are read in one go, and the started save is handed to
// forgetLogged. The catch covers building the text and starting the save.
QCoro::Task<> GroupModel::saveCache() {
  try {
    CorvaneImpl &core = PlatformFFI::of(context_).bind();
    nlohmann::ordered_json cache;
    cache["access_token"] = accountCacheTokenDigest(core.mainGetLocalOption(QStringLiteral("access_token"))).toStdString();
    nlohmann::ordered_json groups = nlohmann::ordered_json::array();
    for (const auto &g : deviceGroups->value()) groups.push_back(g.toGroupCacheJson());
    cache["device_groups"] = groups;
    nlohmann::ordered_json us = nlohmann::ordered_json::array();
    for (const auto &u : users->value()) us.push_back(u.toGroupCacheJson());
    cache["users"] = us;
    nlohmann::ordered_json ps = nlohmann::ordered_json::array();
    for (const auto &p : peers->value()) ps.push_back(p.toGroupCacheJson());
    cache["peers"] = ps;
    forgetLogged(core.mainSaveGroup(QString::fromStdString(cache.dump())), QStringLiteral("group save:"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("group save:") + QString::fromUtf8(e.what()));
  }
  co_return;
}

// The lists are emptied before the wait, so they are clear even if clearing the core's cache
// fails. `initialized` goes back to false to let the next pull run, while cacheLoadedOnce is left
// alone, so a cache already read is not read again.
QCoro::Task<> GroupModel::reset() {
  QPointer<GroupModel> self(this);
  initialized = false;
  groupLoadError->set(QString());
  deviceGroups->set({});
  users->set({});
  peers->set({});
  selectedAccessibleItemName->set(QString());
  try {
    co_await PlatformFFI::of(context_).bind().mainClearGroup();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("clear group cache: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<> GroupModel::loadCache() {
  QPointer<GroupModel> self(this);
  if (cacheLoadedOnce) co_return;
  // Lists from a pull are newer than the cache and must not be overwritten by it.
  if (groupLoading->value() || initialized) co_return;
  // Set before the wait, so a second call cannot load in parallel. An attempt that ends early, for
  // example without a token, counts as well.
  cacheLoadedOnce = true;
  try {
    const QString token = PlatformFFI::of(context_).bind().mainGetLocalOption(QStringLiteral("access_token"));
    if (token.isEmpty()) co_return;
    const QString text = co_await PlatformFFI::of(context_).bind().mainLoadGroup();
    // A pull may have begun while the text was loading. No wait follows, so the lists set below
    // cannot mix with those of a pull.
    if (!self || groupLoading->value()) co_return;
    if (text.isEmpty()) co_return;
    const nlohmann::json cache = parseBoundedJson(text.toStdString());
    if (cache.is_null() || !cache.is_object()) co_return;
    // A cache names its token by digest: one written for another account is not shown.
    const auto owner = cache.find("access_token");
    if (owner == cache.end() || !owner->is_string() ||
        QString::fromStdString(owner->get<std::string>()) != accountCacheTokenDigest(token))
      co_return;
    deviceGroups->set({});
    users->set({});
    peers->set({});
    if (auto g = cache.find("device_groups"); g != cache.end() && g->is_array()) {
      QList<DeviceGroupPayload> list;
      for (const auto &item : *g) {
        if (!item.is_object()) throw PayloadError("a device group is not an object");
        list.push_back(DeviceGroupPayload::fromJson(item));
        // Published after each record: if the third one is bad, the first two stay, and the
        // exception skips the sections that follow.
        deviceGroups->set(list);
      }
    }
    if (auto u = cache.find("users"); u != cache.end() && u->is_array()) {
      QList<UserPayload> list;
      for (const auto &item : *u) {
        list.push_back(UserPayload::fromJson(item));
        users->set(list);
      }
    }
    if (auto p = cache.find("peers"); p != cache.end() && p->is_array()) {
      QList<Peer> list;
      // Taken by value because the cache is const and a key may be added. When both spellings are
      // present, "login_name" wins.
      for (nlohmann::json item : *p) {
        if (!item.is_object()) throw PayloadError("a peer is not an object");
        // The writer keeps the login name as "loginName"; "login_name" is read too.
        if (auto ln = item.find("login_name"); ln != item.end()) item["loginName"] = *ln;
        QString error;
        auto peer = Peer::fromJson(item, &error);
        if (!peer) throw PayloadError(error.toStdString());
        list.push_back(*peer);
        peers->set(list);
      }
      callbackPeerUpdate();
    }
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("load group cache: ") + QString::fromUtf8(e.what()));
  }
}
