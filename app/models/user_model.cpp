/*
 * Keeps the observable user fields in step with the local options and the account server's
 * answers. A user in a server answer reaches the fields through applyUser, which also rewrites the
 * "user_info" cache that the next refresh shows first; reset empties both the fields and the
 * stored options. The coroutines can outlive the model or its window, so they hold a QPointer and
 * test it after a wait before using members again. Answers are read as bounded JSON, and a body
 * that cannot be read becomes a PayloadError.
 */
#include "models/user_model.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QCoroFuture>

#include "common/core_helpers.h"
#include "common/formatting.h"
#include "common/http_service.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

// One refresh of the current user at a time in a window, whichever session object starts it.
struct CurrentUserRefreshFlag {
  bool running = false;
};

// Finds the window's flag in its registry, or puts one there on first use, so all models of one
// window share it.
CurrentUserRefreshFlag &refreshFlag(cv::WindowContext &ctx) {
  auto f = ctx.registry().find<CurrentUserRefreshFlag>();
  if (!f) f = ctx.registry().put(std::make_shared<CurrentUserRefreshFlag>());
  return *f;
}

// An answer body as a JSON object; the decoding error says nothing of the body (it may hold a
// token).
nlohmann::json answerObject(const QByteArray &body) {
  nlohmann::json v;
  try {
    v = parseBoundedJson(decodeHttpResponse(body).toStdString());
  } catch (const std::exception &) {
    throw PayloadError("the answer is not JSON");
  }
  // An array, a number or a bare null parses without error, but callers look up keys such as
  // "error", so only an object passes.
  if (!v.is_object()) throw PayloadError("the answer is not a JSON object");
  return v;
}

// A string gives its plain content without quotes, other values give their JSON text: 42 becomes
// "42". The replace handler swaps invalid UTF-8 for a replacement character where dump would
// otherwise throw.
QString userJsonText(const nlohmann::json &v) {
  return v.is_string() ? QString::fromStdString(v.get<std::string>())
                       : QString::fromStdString(v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A missing key and a null value both give an empty text; a number or a boolean comes back as its
// JSON text.
QString userField(const nlohmann::json &o, const char *key) {
  auto it = o.find(key);
  return it == o.end() || it->is_null() ? QString() : userJsonText(*it);
}

// Callers append paths that start with a slash, so " host// " must become "host" to avoid
// "host///api/login". Blank input stays empty, which queryOidcLoginOptions takes as no server.
QString trimmedApi(const QString &api) {
  QString a = api.trimmed();
  while (a.endsWith(QLatin1Char('/'))) a.chop(1);
  return a;
}

}  // namespace

UserModel::UserModel(cv::WindowContext &context, QObject *parent) : QObject(parent), context_(context) {
  userName->bind(this, [this](const QString &) { networkError->set(QString()); });
}

void UserModel::applyUser(const UserPayload &user) {
  // The user name last: whoever follows it (signed in or not) reads the new user's other fields.
  displayName->set(user.displayName);
  avatar->set(user.avatar);
  isAdmin->set(user.isAdmin);
  userName->set(user.name);
  // This is not a coroutine, so the write is handed on and not awaited: the fields may show the
  // new user before the option is stored.
  forgetLogged(PlatformFFI::of(context_).bind().mainSetLocalOption(QStringLiteral("user_info"),
                                                                  QString::fromStdString(user.toJson().dump())),
               QStringLiteral("store user_info"));
}

// An empty option means no cached user. A damaged one is logged and also gives none, so callers
// need no handling of their own for bad JSON.
std::optional<nlohmann::json> UserModel::getLocalUserInfo(cv::WindowContext &context) {
  const QString text = PlatformFFI::of(context).bind().mainGetLocalOption(QStringLiteral("user_info"));
  if (text.isEmpty()) return std::nullopt;
  try {
    nlohmann::json v = parseBoundedJson(text.toStdString());
    if (v.is_object()) return v;
    cv::log(QStringLiteral("Failed to get local user info \"") + text + QStringLiteral("\": not a JSON object"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to get local user info \"") + text + QStringLiteral("\": ") + QString::fromUtf8(e.what()));
  }
  return std::nullopt;
}

QCoro::Task<> UserModel::refreshCurrentUser() {
  QPointer<UserModel> self(this);
  cv::WindowContext &ctx = context_;
  CorvaneImpl &core = PlatformFFI::of(ctx).bind();
  // With accounts disabled nothing is touched, not even the address books and devices.
  if (core.isDisableAccount()) co_return;
  networkError->set(QString());
  isServerError->set(false);
  const QString token = core.mainGetLocalOption(QStringLiteral("access_token"));
  // Without a token there is nobody to ask the server about, but the other models are still
  // pulled.
  if (token.isEmpty()) {
    co_await updateOtherModels(ctx);
    co_return;
  }
  // Shows the last known user while the server is asked. The name again goes last, as in
  // applyUser, and isAdmin keeps its value until the server has answered.
  if (const auto cached = getLocalUserInfo(ctx)) {
    displayName->set(userField(*cached, "display_name"));
    avatar->set(userField(*cached, "avatar"));
    userName->set(userField(*cached, "name"));
  }
  QString api, id, uuid;
  try {
    api = trimmedApi(co_await core.mainGetApiServer());
    if (!self) co_return;
    id = co_await PlatformFFI::of(ctx).bind().mainGetMyId();
    if (!self) co_return;
    uuid = co_await PlatformFFI::of(ctx).bind().mainGetUuid();
    if (!self) co_return;
  } catch (const std::exception &e) {
    // Failing to read the server address or the ids ends the refresh with a log line only:
    // networkError stays empty and the other models are not pulled.
    cv::log(QStringLiteral("Failed to refreshCurrentUser: ") + errorText(e));
    co_return;
  }
  CurrentUserRefreshFlag &flag = refreshFlag(ctx);
  // No co_await stands between this test and setting the flag, so two refreshes that were both
  // waiting above cannot both go on. The later one returns without pulling anything.
  if (flag.running) co_return;
  flag.running = true;
  nlohmann::ordered_json body;
  body["id"] = id.toStdString();
  body["uuid"] = uuid.toStdString();
  try {
    const QUrl url(api + QStringLiteral("/api/currentUser"));
    auto headers = getHttpHeaders(ctx, url);
    headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
    const HttpResponse r = co_await HttpService::post(ctx, url, QByteArray::fromStdString(body.dump()), headers);
    if (!self) co_return;  // the window went, and its flag with it
    refreshFlag(ctx).running = false;
    // Both statuses sign the user out locally. Only 401 passes true and so resets the address
    // books and groups as well; after 400 they are kept. Either way the other models are pulled at
    // the end.
    if (r.status == 401 || r.status == 400) {
      co_await reset(r.status == 401);
    } else {
      const nlohmann::json answer = answerObject(r.body);
      // "error": null counts as no error. A real one is thrown to the catch below, so that it is
      // logged and shown in the same place as a transport failure; isServerError tells the two
      // apart.
      if (auto e = answer.find("error"); e != answer.end() && !e->is_null()) {
        isServerError->set(true);
        throw PayloadError(userJsonText(*e).toStdString());
      }
      applyUser(UserPayload::fromJson(answer));
    }
  } catch (const std::exception &e) {
    const QString text = QString::fromUtf8(e.what());
    cv::log(QStringLiteral("Failed to refreshCurrentUser: ") + text);
    // A text that is already shown is kept.
    if (self && networkError->value().isEmpty()) networkError->set(text);
  }
  if (!self) co_return;
  // A request that threw never reached the clearing after the post, so the flag must be cleared
  // here too, or no later refresh in this window could run.
  refreshFlag(ctx).running = false;
  co_await updateOtherModels(ctx);
}

QCoro::Task<> UserModel::updateOtherModels(cv::WindowContext &context) {
  const auto global = context.registry().find<FFI>();
  if (!global) co_return;
  QPointer<GroupModel> group(global->groupModel());
  // A QCoro task starts running when it is called, so the address book pull is under way while the
  // groups are pulled; it is awaited last. The group model is held in a QPointer because it is
  // used only after that pull has started.
  auto ab = global->abModel()->pullAb(ForcePullAb::listAndCurrent);
  if (group) co_await group->pull(true);
  co_await std::move(ab);
}

QCoro::Task<LoginResponse> UserModel::login(LoginRequest request) {
  QPointer<UserModel> self(this);
  cv::WindowContext &ctx = context_;
  const QString api = trimmedApi(co_await PlatformFFI::of(ctx).bind().mainGetApiServer());
  // A LoginResponse cannot be made up for a model that is gone, so the caller gets the same
  // exception type as for a failed request.
  if (!self) throw HttpRequestError("The HTTP request failed");
  const HttpResponse r = co_await HttpService::post(ctx, QUrl(api + QStringLiteral("/api/login")),
                                                    QByteArray::fromStdString(request.toJson().dump()));
  if (!self) throw HttpRequestError("The HTTP request failed");
  nlohmann::json body;
  try {
    body = answerObject(r.body);
  } catch (const PayloadError &e) {
    cv::log(QStringLiteral("login: jsonDecode resp body failed: ") + QString::fromUtf8(e.what()));
    // A proxy or a broken server may answer with a page instead of JSON. The status is then the
    // only useful news, shown as "HTTP 502" for example, and the decoding error still goes to the
    // caller.
    if (r.status != 200) {
      ToastPrompt toast;
      toast.text = QStringLiteral("HTTP ") + QString::number(r.status);
      toast.error = true;
      SessionPrompts::of(ctx).toast(toast);
    }
    throw;
  }
  const auto error = body.find("error");
  if (r.status != 200)
    throw RequestException(r.status, error != body.end() && error->is_string() ? userJsonText(*error) : QString());
  // A 200 answer can still carry an error; status 0 in the exception sets it apart from an HTTP
  // failure. Here a non-string error is turned into text too, while the branch above passes an
  // empty text for it.
  if (error != body.end() && !error->is_null()) throw RequestException(0, userJsonText(*error));
  co_return getLoginResponseFromAuthBody(body);
}

LoginResponse UserModel::getLoginResponseFromAuthBody(const nlohmann::json &body) {
  LoginResponse response;
  try {
    response = LoginResponse::fromJson(body);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("login: jsonDecode LoginResponse failed: ") + QString::fromUtf8(e.what()));
    throw;
  }
  // Only a complete sign-in, with this type, a token and a user, changes the model. Any other
  // answer is returned unchanged for the caller to act on.
  if (response.type == QStringLiteral("access_token") && response.accessToken && response.user) {
    applyUser(*response.user);
    // The token about to be stored belongs to the server set now; it is sent to no other.
    rememberTokenOrigin(context_, PlatformFFI::of(context_).bind().mainGetOptionSync(QStringLiteral("api-server")));
  }
  return response;
}

QCoro::Task<nlohmann::json> UserModel::queryOidcLoginOptions(cv::WindowContext &context) {
  QPointer<cv::WindowContext> alive(&context);
  const QString api = trimmedApi(co_await PlatformFFI::of(context).bind().mainGetApiServer());
  // No configured server means no providers, which is an empty list and not an error.
  if (api.isEmpty() || !alive) co_return nlohmann::json::array();
  const HttpResponse r = co_await HttpService::get(*alive, QUrl(api + QStringLiteral("/api/login-options")));
  if (r.status < 200 || r.status > 299)
    throw RequestException(r.status, r.reasonPhrase.isEmpty() ? QStringLiteral("Request failed") : r.reasonPhrase);
  nlohmann::json list;
  try {
    list = parseBoundedJson(decodeHttpResponse(r.body).toStdString());
  } catch (const std::exception &) {
    throw PayloadError("the login options are not JSON");
  }
  if (!list.is_array()) throw PayloadError("the login options are not a list");
  // The whole list is checked first, because get_ref in the loops below throws a JSON type error
  // on anything but a string.
  for (const auto &item : list)
    if (!item.is_string()) throw PayloadError("a login option is not a text");
  // The first "common-oidc/" entry wins over all "oidc/" entries, wherever it stands in the list.
  // The 12 characters of the prefix are cut off and the rest is parsed as JSON and returned.
  for (const auto &item : list) {
    const std::string &s = item.get_ref<const std::string &>();
    if (s.rfind("common-oidc/", 0) == 0) {
      try {
        co_return parseBoundedJson(s.substr(12));
      } catch (const std::exception &) {
        throw PayloadError("the common login options are not JSON");
      }
    }
  }
  // Without a common entry each "oidc/" text gives one object: "oidc/abc" becomes {"name": "abc"}.
  // Other texts are skipped, so the result may be empty.
  nlohmann::json providers = nlohmann::json::array();
  for (const auto &item : list) {
    const std::string &s = item.get_ref<const std::string &>();
    if (s.rfind("oidc/", 0) == 0) providers.push_back({{"name", s.substr(5)}});
  }
  co_return providers;
}

QCoro::Task<> UserModel::reset(bool resetOther) {
  QPointer<UserModel> self(this);
  cv::WindowContext &ctx = context_;
  try {
    co_await PlatformFFI::of(ctx).bind().mainSetLocalOption(QStringLiteral("access_token"), QString());
    if (!self) co_return;
    co_await PlatformFFI::of(ctx).bind().mainSetLocalOption(QStringLiteral("user_info"), QString());
    if (!self) co_return;
    co_await PlatformFFI::of(ctx).bind().mainSetLocalOption(kAccessTokenOriginKey, QString());
    if (!self) co_return;
  } catch (const std::exception &e) {
    // A failed write skips the option writes after it, but the fields below are still emptied.
    cv::log(QStringLiteral("Failed to sign out: ") + errorText(e));
  }
  if (resetOther) {
    // The address book reset is a wait during which the group model can go away, hence the two
    // QPointers.
    QPointer<AbModel> ab;
    QPointer<GroupModel> group;
    if (const auto global = ctx.registry().find<FFI>()) {
      ab = global->abModel();
      group = global->groupModel();
    }
    if (ab) co_await ab->reset();
    if (group) co_await group->reset();
    if (!self) co_return;
  }
  // The name goes first here, the reverse of applyUser: isLogin is already false when the other
  // fields change. Changing it also clears networkError.
  userName->set(QString());
  displayName->set(QString());
  avatar->set(QString());
  isAdmin->set(false);
}

QCoro::Task<> UserModel::logOut(std::optional<QString> apiServer) {
  QPointer<UserModel> self(this);
  QPointer<cv::WindowContext> alive(&context_);
  cv::WindowContext &ctx = context_;
  const auto global = ctx.registry().find<FFI>();
  const PromptSession session{global, global ? global->sessionId : QUuid()};
  const QString tag = SessionPrompts::of(ctx).busyTagged(session, translate(ctx, QStringLiteral("Waiting")));
  // The request runs on its own; the sign-out waits for it at most logOutTimeoutMs.
  auto done = std::make_shared<bool>(false);
  // The lambda captures nothing and takes all it needs as parameters: those are copied into the
  // coroutine frame, while captures would die with the lambda object when logOut returns.
  auto request = [](cv::WindowContext *c, std::optional<QString> given, std::shared_ptr<bool> finished) -> QCoro::Task<> {
    QPointer<cv::WindowContext> alive(c);
    try {
      // Not a conditional around the co_await: GCC 12 builds that frame wrongly.
      QString api;
      if (given)
        api = *given;
      else
        api = co_await PlatformFFI::of(*c).bind().mainGetApiServer();
      if (!alive) co_return;
      const QUrl url(trimmedApi(api) + QStringLiteral("/api/logout"));
      auto headers = getHttpHeaders(*c, url);
      headers.insert(QStringLiteral("Content-Type"), QStringLiteral("application/json"));
      const QString id = co_await PlatformFFI::of(*c).bind().mainGetMyId();
      if (!alive) co_return;
      const QString uuid = co_await PlatformFFI::of(*c).bind().mainGetUuid();
      if (!alive) co_return;
      nlohmann::ordered_json body;
      body["id"] = id.toStdString();
      body["uuid"] = uuid.toStdString();
      // The answer is not looked at, since the local sign-out happens whatever the server says.
      co_await HttpService::post(*c, url, QByteArray::fromStdString(body.dump()), headers);
    } catch (const std::exception &e) {
      if (!*finished) cv::log(QStringLiteral("request /api/logout failed: err=") + QString::fromUtf8(e.what()));
    }
    *finished = true;
  };
  auto sent = request(&ctx, std::move(apiServer), done);
  spawnLogged(std::move(sent), QStringLiteral("request /api/logout"));
  QElapsedTimer waited;
  waited.start();
  // Looks every 20 ms whether the request has ended, so a quick answer is not held up until the
  // limit; with the default 2000 ms that is about 100 rounds at most.
  while (!*done && waited.elapsed() < logOutTimeoutMs) {
    if (!co_await cv::sleepFor(20) || !self || !alive) co_return;
  }
  if (!*done) {
    *done = true;  // a late answer or failure is not logged again
    cv::log(QStringLiteral("request /api/logout failed: err=timed out after ") + QString::number(logOutTimeoutMs) +
            QStringLiteral(" ms"));
  }
  // Runs after the request has ended or timed out, so the stored token is not emptied while the
  // request is being waited for.
  co_await reset(true);
  if (!self || !alive) co_return;
  SessionPrompts::of(ctx).dismiss(session, tag);
}

// Blanks alone count as no display name, but a real one is returned untrimmed.
QString UserModel::displayNameOrUserName() const {
  return displayName->value().trimmed().isEmpty() ? userName->value() : displayName->value();
}

// User "user1" with display name "Desk" gives "Desk (@user1)"; an empty or equal display name
// gives just "user1". Without a user name the label is empty, even if a display name is set.
QString UserModel::accountLabelWithHandle() const {
  const QString user = userName->value().trimmed();
  if (user.isEmpty()) return {};
  const QString display = displayName->value().trimmed();
  if (!display.isEmpty() && display != user) return display + QStringLiteral(" (@") + user + QLatin1Char(')');
  return user;
}
