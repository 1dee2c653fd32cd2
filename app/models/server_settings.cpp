/*
 * Takes server settings through fixed stages: normalise, show, check, write, then sign out if the
 * API server changed. The import path adds decoding and toasts and leaves the rest to
 * setServerConfig, so both ways in keep the same rules. The checks run before the first write, so
 * a rejected address leaves the stored options untouched. Both coroutines watch the window context
 * through a QPointer and test it after waiting, because the window can go while the core answers.
 */
#include "server_settings.h"

#include <QCoroFuture>
#include <QPointer>

#include "common/translate.h"
#include "generated_bridge.h"
#include "models/native_model.h"
#include "log.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "models/user_model.h"
#include "window_context.h"

namespace {

QString withoutOneTrailingSlash(const QString &text) {
  // Spaces go first, so "host/ " still loses its slash. "host//" becomes "host/", and an empty
  // text stays empty.
  const QString trimmed = text.trimmed();
  return trimmed.endsWith(QLatin1Char('/')) ? trimmed.chopped(1) : trimmed;
}

void setError(const std::shared_ptr<cv::Observable<QString>> &error, const QString &text) {
  if (error) error->set(text);
}

void serverSettingsToast(cv::WindowContext &ctx, const QString &key) {
  ToastPrompt toast;
  toast.text = translate(ctx, key);
  SessionPrompts::of(ctx).toast(toast);
}

// The core's verdict on one server address: empty when valid. A failed call is a verdict too.
QCoro::Task<QString> serverComplaint(QPointer<cv::WindowContext> ctx, QString server) {
  try {
    co_return co_await PlatformFFI::of(*ctx).bind().mainTestIfValidServer(server, true);
  } catch (const std::exception &e) {
    co_return errorText(e);
  }
}

}  // namespace

ServerConfig normalizedServerConfig(ServerConfig config) {
  config.idServer = withoutOneTrailingSlash(config.idServer);
  config.relayServer = withoutOneTrailingSlash(config.relayServer);
  config.apiServer = withoutOneTrailingSlash(config.apiServer);
  config.key = config.key.trimmed();
  return config;
}

QCoro::Task<bool> setServerConfig(cv::WindowContext &context, std::optional<ServerConfigFields> fields,
                                  ServerConfigErrors errors, ServerConfig config) {
  QPointer<cv::WindowContext> ctx(&context);
  config = normalizedServerConfig(std::move(config));
  if (fields) {
    // The fields get the normalised text before any check, so a rejected value is shown as it was
    // tested. Each writer may be empty on its own.
    if (fields->idServer) fields->idServer(config.idServer);
    if (fields->relayServer) fields->relayServer(config.relayServer);
    if (fields->apiServer) fields->apiServer(config.apiServer);
    if (fields->key) fields->key(config.key);
  }
  // The pointers refer to this coroutine's own copy of the configuration, so they stay valid
  // across the waits below.
  const std::pair<const QString *, std::shared_ptr<cv::Observable<QString>>> tested[] = {
      {&config.idServer, errors.idServer}, {&config.relayServer, errors.relayServer}};
  for (const auto &[server, error] : tested) {
    // An empty address needs no test, but it is still written below as an empty option.
    if (server->isEmpty()) continue;
    const QString complaint = co_await serverComplaint(ctx, *server);
    if (!ctx) co_return false;
    // An address that passes clears the complaint left by an earlier attempt.
    setError(error, complaint.isEmpty() ? QString() : translate(*ctx, complaint));
    if (!complaint.isEmpty()) co_return false;
  }
  if (!config.apiServer.isEmpty() && !config.apiServer.startsWith(QStringLiteral("http://")) &&
      !config.apiServer.startsWith(QStringLiteral("https://"))) {
    setError(errors.apiServer, translate(*ctx, QStringLiteral("API Server")) + QStringLiteral(": ") +
                                   translate(*ctx, QStringLiteral("invalid_http")));
    co_return false;
  }
  QString oldApiServer, newApiServer;
  try {
    // Read before the writes, because the sign-out needs the former address.
    oldApiServer = co_await PlatformFFI::of(*ctx).bind().mainGetApiServer();
    if (!ctx) co_return false;
    const std::pair<QString, QString> writes[] = {{QStringLiteral("custom-rendezvous-server"), config.idServer},
                                                  {QStringLiteral("relay-server"), config.relayServer},
                                                  {QStringLiteral("api-server"), config.apiServer},
                                                  {QStringLiteral("key"), config.key}};
    // Nothing is rolled back: if the second write throws, the ID server stays stored and the last
    // two options are never tried.
    for (const auto &[key, value] : writes) {
      co_await PlatformFFI::of(*ctx).bind().mainSetOption(key, value);
      if (!ctx) co_return false;
    }
    newApiServer = co_await PlatformFFI::of(*ctx).bind().mainGetApiServer();
    if (!ctx) co_return false;
  } catch (const std::exception &e) {
    // A write the core refused is no success, even when some options were stored.
    cv::log(QStringLiteral("Storing the server settings failed: ") + errorText(e));
    co_return false;
  }
  if (!oldApiServer.isEmpty() && oldApiServer != newApiServer) {
    const auto global = ctx->registry().find<FFI>();
    // The sign-out is only started here; the result does not wait for it or depend on it.
    if (global && global->userModel() && global->userModel()->isLogin())
      spawnLogged(global->userModel()->logOut(oldApiServer), QStringLiteral("log out of the former API server"));
  }
  co_return true;
}

QCoro::Task<> importConfig(cv::WindowContext &context, std::optional<ServerConfigFields> fields,
                           ServerConfigErrors errors, std::optional<QString> text) {
  QPointer<cv::WindowContext> ctx(&context);
  const QString trimmed = text.value_or(QString()).trimmed();
  if (trimmed.isEmpty()) {
    serverSettingsToast(*ctx, QStringLiteral("Clipboard is empty"));
    co_return;
  }
  std::optional<ServerConfig> config;
  try {
    config = ServerConfig::decode(trimmed);
  } catch (const ServerConfigError &) {
    // The text may hold a key: it is not logged.
  }
  // A failed decode leaves no value and ends here as well. setServerConfig accepts an empty ID
  // server, so this is where imports are held to having one.
  if (!config || config->idServer.isEmpty()) {
    serverSettingsToast(*ctx, QStringLiteral("Invalid server configuration"));
    co_return;
  }
  const bool stored = co_await setServerConfig(*ctx, std::move(fields), std::move(errors), *config);
  // False can also mean that the window went, so this test must come before the toast.
  if (!ctx) co_return;
  serverSettingsToast(*ctx, stored ? QStringLiteral("Import server configuration successfully")
                                   : QStringLiteral("Invalid server configuration"));
}
