/*
 * Turns session requests from pages, other windows and links into calls on the window manager's
 * openers. connect settles the id and the relay choice with the core, then calls
 * connectMainDesktop directly in the main window or sends the request there as a map, which
 * handleConnectCall unpacks for the same function. Links go through openLinkRequest instead and
 * bring their own relay flag. Terminals from either path end in openTerminal. The coroutines hold
 * the context by reference across their awaits, so it has to stay alive until they finish.
 */
#include "connect.h"

#include <QApplication>
#include <QCoroFuture>
#include <QPointer>
#include <QTimer>

#include "common/formatter/id_formatter.h"
#include "common/text_controllers.h"
#include "common/window_routines.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/multi_window_manager.h"
#include "utils/uni_links.h"
#include "window_env.h"

namespace {

bool isMainWindow(cv::WindowContext &context) {
  return WindowEnv::of(context).currentDesktopType == DesktopType::main;
}

// Shows the id in the connection page's fields, when the page is there. Never fails the request.
void showIdInFields(cv::WindowContext &context, const QString &id) {
  try {
    const QString shown = formatID(id);
    auto &registry = context.registry();
    // Either controller may be absent from the registry, so each is looked up and filled on its
    // own.
    if (auto idField = registry.find<IDTextEditingController>()) idField->setText(shown);
    if (auto field = registry.find<TextEditingController>()) field->setText(shown);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to show the peer id: ") + QString::fromUtf8(e.what()));
  }
}

// An unset value becomes an invalid QVariant: its key stays in the map, and optionalText or
// optionalBool turns it back into an unset value on the receiving side.
QVariant optionalValue(const std::optional<QString> &v) { return v ? QVariant(*v) : QVariant(); }
QVariant optionalValue(const std::optional<bool> &v) { return v ? QVariant(*v) : QVariant(); }

std::optional<QString> optionalText(const QVariant &v) {
  // Tested before the conversion because toString gives an empty string for an invalid value, and
  // a password that was not given would then look like an empty one.
  if (!v.isValid() || v.isNull()) return std::nullopt;
  return v.toString();
}
std::optional<bool> optionalBool(const QVariant &v) {
  // Keeps unset apart from false; toBool alone would return false for both.
  if (!v.isValid() || v.isNull()) return std::nullopt;
  return v.toBool();
}

// Drops the focus held inside `view`, unless the view itself holds it.
void unfocusInside(QWidget *view) {
  if (!view) return;
  QWidget *focused = QApplication::focusWidget();
  // The application has no focus widget while none of its windows is active, but the window still
  // remembers which child gets the focus back on activation. That child has to be cleared as well.
  if (!focused) focused = view->window() ? view->window()->focusWidget() : nullptr;
  if (focused && focused != view && view->isAncestorOf(focused)) focused->clearFocus();
}

}  // namespace

QVariantMap connectCallArgument(const QString &id, const ConnectOptions &options, bool forceRelay) {
  QVariantMap m;
  m.insert(QStringLiteral("id"), id);
  m.insert(QStringLiteral("isFileTransfer"), options.isFileTransfer);
  m.insert(QStringLiteral("isViewCamera"), options.isViewCamera);
  m.insert(QStringLiteral("isTerminal"), options.isTerminal);
  m.insert(QStringLiteral("isTcpTunneling"), options.isTcpTunneling);
  m.insert(QStringLiteral("isRDP"), options.isRDP);
  m.insert(QStringLiteral("password"), optionalValue(options.password));
  m.insert(QStringLiteral("isSharedPassword"), optionalValue(options.isSharedPassword));
  m.insert(QStringLiteral("forceRelay"), forceRelay);
  m.insert(QStringLiteral("connToken"), optionalValue(options.connToken));
  // Unlike the other keys, this one is present only when set; handleConnectCall reads a missing
  // key as false.
  if (options.isTerminalAdmin) m.insert(QStringLiteral("isTerminalAdmin"), true);
  return m;
}

QCoro::Task<> connect(cv::WindowContext &context, QString id, ConnectOptions options, QWidget *view) {
  if (id.isEmpty()) co_return;
  // The view can be destroyed during the awaits below. The guard is then null and unfocusInside
  // returns at once.
  QPointer<QWidget> viewGuard = view;
  const bool inMain = isMainWindow(context);
  // Comes before the core is asked, so the fields show the id that was requested and not the
  // core's answer.
  if (inMain) showIdInFields(context, id);
  // A grouped id such as "123 456 789" goes to the core as "123456789".
  id.remove(QLatin1Char(' '));

  const QString answered = co_await PlatformFFI::of(context).bind().mainHandleRelayId(id);
  // The core signals a forced relay by answering with a different id. The comparison has to come
  // before the answer replaces the id, or it would always find them equal.
  const bool forceRelay = answered != id;
  id = answered;

  if (inMain) {
    co_await connectMainDesktop(context, id, options, forceRelay);
  } else {
    co_await CorvaneMultiWindowManager::of(context).call(WindowType::Main, QStringLiteral("connect"),
                                                         connectCallArgument(id, options, forceRelay));
  }
  unfocusInside(viewGuard.data());
}

QCoro::Task<> connectMainDesktop(cv::WindowContext &context, QString id, ConnectOptions options, bool forceRelay) {
  auto &manager = CorvaneMultiWindowManager::of(context);
  NewSessionOptions session;
  session.forceRelay = forceRelay;
  session.password = options.password;
  session.isSharedPassword = options.isSharedPassword;
  session.connToken = options.connToken;
  if (options.isFileTransfer) {
    co_await manager.newFileTransfer(id, session);
  } else if (options.isViewCamera) {
    co_await manager.newViewCamera(id, session);
  } else if (options.isTcpTunneling || options.isRDP) {
    // An RDP session is a port forward with a flag, so isRDP alone is enough to enter this branch.
    co_await manager.newPortForward(id, options.isRDP, session);
  } else if (options.isTerminal) {
    co_await openTerminal(context, id, session, options.isTerminalAdmin);
  } else {
    session.connToken.reset();
    co_await manager.newRemoteDesktop(id, session);
  }
}

QCoro::Task<> handleConnectCall(cv::WindowContext &context, QVariantMap argument) {
  const QString id = argument.value(QStringLiteral("id")).toString();
  // A missing key yields an invalid QVariant whose text is empty, so a map without an id and one
  // with an empty id both end here.
  if (id.isEmpty()) {
    cv::log(QStringLiteral("Ignoring a connect request without a peer id"));
    co_return;
  }
  ConnectOptions options;
  options.isFileTransfer = argument.value(QStringLiteral("isFileTransfer")).toBool();
  options.isViewCamera = argument.value(QStringLiteral("isViewCamera")).toBool();
  options.isTerminal = argument.value(QStringLiteral("isTerminal")).toBool();
  options.isTerminalAdmin = argument.value(QStringLiteral("isTerminalAdmin")).toBool();
  options.isTcpTunneling = argument.value(QStringLiteral("isTcpTunneling")).toBool();
  options.isRDP = argument.value(QStringLiteral("isRDP")).toBool();
  options.password = optionalText(argument.value(QStringLiteral("password")));
  options.isSharedPassword = optionalBool(argument.value(QStringLiteral("isSharedPassword")));
  options.connToken = optionalText(argument.value(QStringLiteral("connToken")));
  const bool forceRelay = argument.value(QStringLiteral("forceRelay")).toBool();
  // Calls connectMainDesktop and not connect, because the id is already the core's answer. Asking
  // again could return it unchanged and so lose the forced relay.
  co_await connectMainDesktop(context, id, options, forceRelay);
}

ConnectOptions connectOptionsFor(ConnectKind kind) {
  ConnectOptions o;
  switch (kind) {
    // All flags stay false, which connectMainDesktop takes as a remote desktop.
    case ConnectKind::remote: break;
    case ConnectKind::fileTransfer: o.isFileTransfer = true; break;
    case ConnectKind::viewCamera: o.isViewCamera = true; break;
    case ConnectKind::terminal: o.isTerminal = true; break;
    case ConnectKind::tcpTunneling: o.isTcpTunneling = true; break;
    case ConnectKind::rdp: o.isRDP = true; break;
  }
  return o;
}

std::function<void(const QString &id, ConnectKind kind)> connectionPageConnect(cv::WindowContext &context) {
  QPointer<QObject> guard = &context;
  return [&context, guard](const QString &id, ConnectKind kind) {
    // The returned function can outlive the window, so the guard is tested before the captured
    // reference is used. A QCoro task starts at the call and keeps running after its handle is
    // dropped.
    if (guard) connect(context, id, connectOptionsFor(kind));
  };
}

QCoro::Task<> openTerminal(cv::WindowContext &context, QString id, NewSessionOptions session, bool asAdmin) {
  // The request carries the flag to the terminal window, which sets the core's flag only around its
  // own synchronous add of the session (withTerminalAdminFlag): nothing here is left set while the
  // window is being made, so a terminal opened meanwhile or later stays a plain one.
  session.isTerminalAdmin = asAdmin ? std::optional<bool>(true) : std::nullopt;
  co_await CorvaneMultiWindowManager::of(context).newTerminal(std::move(id), std::move(session));
}

QCoro::Task<> openLinkRequest(cv::WindowContext &context, LinkRequest request) {
  auto &manager = CorvaneMultiWindowManager::of(context);
  NewSessionOptions session;
  session.password = request.password;
  session.forceRelay = request.forceRelay;
  switch (request.type) {
    case UriLinkType::remoteDesktop:
      // Set in this case alone; the other session types open without the request's switchUuid.
      session.switchUuid = request.switchUuid;
      co_await manager.newRemoteDesktop(request.id, session);
      break;
    case UriLinkType::fileTransfer: co_await manager.newFileTransfer(request.id, session); break;
    case UriLinkType::viewCamera: co_await manager.newViewCamera(request.id, session); break;
    case UriLinkType::portForward: co_await manager.newPortForward(request.id, false, session); break;
    case UriLinkType::rdp: co_await manager.newPortForward(request.id, true, session); break;
    case UriLinkType::terminal: co_await openTerminal(context, request.id, session, request.terminalAdmin); break;
  }
}

LinkTarget managerLinkTarget(cv::WindowContext &context) {
  LinkTarget target;
  QPointer<QObject> guard = &context;
  target.bringMainWindowToFront = [&context, guard] {
    if (guard) windowOnTop(context, std::nullopt);
  };
  target.open = [&context, guard](const LinkRequest &request) {
    // The same guard as above: a link that arrives after the window is gone opens nothing.
    if (guard) openLinkRequest(context, request);
  };
  return target;
}

QMetaObject::Connection listenUniLinks(cv::WindowContext &context, bool handleByUi) {
  QPointer<cv::WindowContext> alive(&context);
  return QObject::connect(&UniLinks::of(context), &UniLinks::received, &context, [alive, handleByUi](const QString &link) {
    if (!alive) return;
    cv::log(QStringLiteral("uni links: ") + linkForLog(link) + QStringLiteral(", handleByUi: ") +
            (handleByUi ? QStringLiteral("true") : QStringLiteral("false")));
    if (link.isEmpty()) {
      cv::log(QStringLiteral("uni listen error: uri is empty."));
      return;
    }
    try {
      CorvaneImpl &bind = PlatformFFI::of(*alive).bind();
      if (handleByUi) {
        handleUriLink(managerLinkTarget(*alive), bind.mainUriPrefixSync(), {}, link);
      } else {
        // Handing over the link is asynchronous, so its failure arrives in this handler. The catch
        // below sees only what is thrown before the future is returned.
        bind.sendUrlScheme(link).onFailed([](const QException &e) {
          cv::log(QStringLiteral("uni links error: ") + errorText(e));
        });
      }
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("uni links error: ") + errorText(e));
    }
  });
}
