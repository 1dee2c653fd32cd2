// The one routine in which every user action that opens a session to a peer ends, and the binding of
// links and launch commands to the multi-window manager's openers.
#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QWidget>
#include <functional>
#include <optional>

#include "common/connect_kind.h"
#include "common/links.h"
#include "utils/multi_window_manager.h"
#include "window_context.h"

// What kind of session to open and how; unset values are not passed on.
struct ConnectOptions {
  bool isFileTransfer = false;
  bool isViewCamera = false;
  bool isTerminal = false;
  bool isTcpTunneling = false;
  bool isRDP = false;
  std::optional<QString> password;
  std::optional<bool> isSharedPassword;
  // The connection token of an open session to the same peer (a further session from a session).
  std::optional<QString> connToken;
  // With isTerminal: ask the peer for administrator rights for this one terminal.
  bool isTerminalAdmin = false;
};

// Normalises `id`, lets the core decide whether the relay is forced, and hands the request to the
// main window (directly in the main window, as the inter-window method "connect" elsewhere). An empty
// id does nothing. `view` is the calling view: afterwards the focus inside it is dropped unless the
// view itself holds it. Core and inter-window failures reach the returned task.
QCoro::Task<> connect(cv::WindowContext &context, QString id, ConnectOptions options = {}, QWidget *view = nullptr);

// The main window's half: calls exactly one opener of the window's manager and completes with it.
// The first of file transfer, camera, tunnel (or RDP), terminal that is asked for wins; otherwise a
// remote desktop, which never carries the connection token.
QCoro::Task<> connectMainDesktop(cv::WindowContext &context, QString id, ConnectOptions options, bool forceRelay);

// The argument of the inter-window method "connect", keys in their fixed order.
QVariantMap connectCallArgument(const QString &id, const ConnectOptions &options, bool forceRelay);

// The main window's handler of the inter-window method "connect": reads the map and opens the session
// with `forceRelay` as the sending window decided it. A map without an id is ignored.
QCoro::Task<> handleConnectCall(cv::WindowContext &context, QVariantMap argument);

// The options for one choice of the connection page's session kinds.
ConnectOptions connectOptionsFor(ConnectKind kind);
// The connection page's connect seam bound to `connect` in `context` (the request is not awaited).
std::function<void(const QString &id, ConnectKind kind)> connectionPageConnect(cv::WindowContext &context);

// The main window's opener of a terminal, shared by links, the connect routine and the peer menus.
// `asAdmin` travels with this request only: the terminal window adds that one session with the
// core's administrator flag (withTerminalAdminFlag) and no other terminal, pending or later, gets it.
QCoro::Task<> openTerminal(cv::WindowContext &context, QString id, NewSessionOptions session = {}, bool asAdmin = false);

// Link targets bound to the window's manager: each link type calls its opener; an administrator
// terminal goes through openTerminal.
LinkTarget managerLinkTarget(cv::WindowContext &context);
// The task that `managerLinkTarget`'s `open` starts, for callers that want to await it.
QCoro::Task<> openLinkRequest(cv::WindowContext &context, LinkRequest request);

// Subscribes this window to the links that reach it (utils/uni_links.h). With `handleByUi` a link is
// opened here like a start-up link (main window); without it the link's text is handed to the core
// (connection manager). The subscription ends with the window or when the returned connection is
// dropped.
QMetaObject::Connection listenUniLinks(cv::WindowContext &context, bool handleByUi = true);
