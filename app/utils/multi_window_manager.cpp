/*
 * Routes session requests to sub-windows and keeps track of which of those windows exist, are
 * shown or are hidden. An opener packs its options into a JSON text, may ask existing windows
 * whether they already hold the peer, and then hands the text to a shown window, a hidden one or a
 * new one. The per-kind lists hold created windows in creation order, while the active and hidden
 * lists cut across kinds. Calls to other windows are coroutines that can suspend, so lists are
 * copied before loops, and a QPointer tells whether the manager still exists before its members
 * are used again.
 */
#include "multi_window_manager.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QJsonDocument>
#include <QPointer>

#include "utils/window_names.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/json_limits.h"

using ojson = nlohmann::ordered_json;

// Containers need the JSON route because QVariant::toString() gives an empty string for maps and
// variant lists. An invalid or null value becomes the text "null", so a log line still shows that
// there was no value.
QString variantText(const QVariant &value) {
  if (!value.isValid() || value.isNull()) return QStringLiteral("null");
  switch (value.typeId()) {
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash:
    case QMetaType::QVariantList:
    case QMetaType::QStringList:
      return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
    default:
      return value.toString();
  }
}

void logWindowCall(const QString &prefix, const QString &method, const QVariant &argument, int fromWindowId) {
  cv::log(prefix + QStringLiteral(" call ") + method + QStringLiteral(" with args ") + variantText(argument) +
          QStringLiteral(" from window ") + QString::number(fromWindowId));
}

namespace {

// ordered_json keeps insertion order, so keys appear in the text in the order the callers assign
// them.
QString jsonText(const ojson &j) { return QString::fromStdString(j.dump()); }

// An absent option becomes an explicit JSON null, so the key is still present in the text. Callers
// that want the key left out test the optional themselves.
ojson optText(const std::optional<QString> &v) { return v ? ojson(v->toStdString()) : ojson(nullptr); }
ojson optBool(const std::optional<bool> &v) { return v ? ojson(*v) : ojson(nullptr); }

// Writes edges, not a size: a rectangle at (10, 20) that is 100 wide and 50 high gives l 10.0, t
// 20.0, r 110.0, b 70.0.
ojson frameRectJson(const QRectF &r) {
  // Real numbers on the wire, so they read back as such.
  return ojson{{"l", static_cast<double>(r.left())},
               {"t", static_cast<double>(r.top())},
               {"r", static_cast<double>(r.right())},
               {"b", static_cast<double>(r.bottom())}};
}

}  // namespace

CorvaneMultiWindowManager &CorvaneMultiWindowManager::of(cv::WindowContext &context) {
  // The registry entry is a shared pointer to a plain pointer, hence the double dereference.
  // Dropping the entry frees only that pointer's storage; the manager itself is deleted as a
  // QObject child of the context.
  if (auto m = context.registry().find<CorvaneMultiWindowManager *>()) return **m;
  auto *manager = new CorvaneMultiWindowManager(context);  // owned by the context
  context.registry().put(std::make_shared<CorvaneMultiWindowManager *>(manager), {}, true);
  return *manager;
}

CorvaneMultiWindowManager::CorvaneMultiWindowManager(cv::WindowContext &context)
    : QObject(&context), quitApplication([] { QCoreApplication::quit(); }), context_(context) {}

// Looks the facility up on each use and throws when there is none, so callers need no null check.
// In ask and call the throw lands in the same catch as a failed invoke and is logged there.
std::shared_ptr<cv::MultiWindow> CorvaneMultiWindowManager::facility() const {
  auto f = cv::MultiWindow::of(context_);
  if (!f) throw cv::MultiWindowError(QStringLiteral("no multi-window facility in this window"));
  return f;
}

// Null for kinds without a list, Main among them, so callers test the pointer before using it. The
// pointer refers to the live member, which lets newSessionWindow append and closeWindows replace
// the contents.
QList<int> *CorvaneMultiWindowManager::listOf(WindowType type) {
  switch (type) {
    case WindowType::RemoteDesktop: return &remoteDesktopWindows_;
    case WindowType::FileTransfer: return &fileTransferWindows_;
    case WindowType::ViewCamera: return &viewCameraWindows_;
    case WindowType::PortForward: return &portForwardWindows_;
    case WindowType::Terminal: return &terminalWindows_;
    default: return nullptr;
  }
}

// Returns a copy, so a caller can loop over it across suspensions while the member list changes.
// Main has no list and is given as window id 0. The const_cast only reuses listOf; nothing is
// modified through it.
QList<int> CorvaneMultiWindowManager::windowsOf(WindowType type) const {
  if (type == WindowType::Main) return {0};
  auto *list = const_cast<CorvaneMultiWindowManager *>(this)->listOf(type);
  return list ? *list : QList<int>{};
}

// Only remote desktop has a choice here; the other kinds use tabs regardless of the option.
bool CorvaneMultiWindowManager::openInTabs(WindowType type) {
  if (type != WindowType::RemoteDesktop) return true;
  // An enable- option is on unless it reads "N"; a failed read leaves it at its default, on.
  try {
    return PlatformFFI::of(context_).bind().mainGetLocalOption(QStringLiteral("enable-open-new-connections-in-tabs")) !=
           QStringLiteral("N");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read enable-open-new-connections-in-tabs: ") + QString::fromUtf8(e.what()));
    return true;
  }
}

// Parameters are taken by value because a reference could dangle once the coroutine suspends.
// After the wait only these copies and the reply are read, so checking whether the manager still
// exists is left to the caller.
QCoro::Task<bool> CorvaneMultiWindowManager::ask(int windowId, QString method, QVariant argument) {
  try {
    const QVariant reply = co_await facility()->invoke(context_.windowId(), windowId, method, argument);
    // The type must be exactly bool: a reply of 1 or the text "true" is logged as unexpected and
    // counts as false.
    if (reply.typeId() == QMetaType::Bool) co_return reply.toBool();
    cv::log(QStringLiteral("Unexpected reply of ") + method + QStringLiteral(" from window ") + QString::number(windowId) +
            QStringLiteral(": ") + variantText(reply));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to call ") + method + QStringLiteral(" in window ") + QString::number(windowId) +
            QStringLiteral(": ") + QString::fromUtf8(e.what()));
  }
  co_return false;
}

// Each opener clears the options that do not belong to its kind before newSession runs, since
// newSession writes whichever of these optional fields is set.
QCoro::Task<MultiWindowCallResult> CorvaneMultiWindowManager::newRemoteDesktop(QString peerId, NewSessionOptions options) {
  options.isRDP.reset();
  options.connToken.reset();  // remote-desktop requests never carry the token
  co_return co_await newSession(WindowType::RemoteDesktop, QStringLiteral("new_remote_desktop"), peerId, options);
}

QCoro::Task<MultiWindowCallResult> CorvaneMultiWindowManager::newFileTransfer(QString peerId, NewSessionOptions options) {
  options.isRDP.reset();
  options.switchUuid.reset();
  co_return co_await newSession(WindowType::FileTransfer, QStringLiteral("new_file_transfer"), peerId, options);
}

QCoro::Task<MultiWindowCallResult> CorvaneMultiWindowManager::newViewCamera(QString peerId, NewSessionOptions options) {
  options.isRDP.reset();
  options.switchUuid.reset();
  co_return co_await newSession(WindowType::ViewCamera, QStringLiteral("new_view_camera"), peerId, options);
}

QCoro::Task<MultiWindowCallResult> CorvaneMultiWindowManager::newPortForward(QString peerId, bool isRDP,
                                                                             NewSessionOptions options) {
  // Set even when false, so a port-forward request carries the isRDP key in both cases.
  options.isRDP = isRDP;
  options.switchUuid.reset();
  co_return co_await newSession(WindowType::PortForward, QStringLiteral("new_port_forward"), peerId, options);
}

// Builds the request text, then looks for a window that already has the peer. The password and
// forceRelay keys are written even when absent, as null; the optional keys below them appear only
// when set.
QCoro::Task<MultiWindowCallResult> CorvaneMultiWindowManager::newSession(WindowType type, QString methodName,
                                                                         QString peerId, NewSessionOptions options) {
  ojson j;
  j["type"] = indexOf(type);
  j["id"] = peerId.toStdString();
  j["password"] = optText(options.password);
  j["forceRelay"] = optBool(options.forceRelay);
  if (options.switchUuid) j["switch_uuid"] = options.switchUuid->toStdString();
  if (options.isRDP) j["isRDP"] = *options.isRDP;
  if (options.isSharedPassword) j["isSharedPassword"] = *options.isSharedPassword;
  if (options.connToken) j["connToken"] = options.connToken->toStdString();
  const QString text = jsonText(j);

  const bool tabs = openInTabs(type);
  const QList<int> windows = windowsOf(type);
  // With tabs on and a single window, no question is needed, because that window receives the
  // request itself. With windows 3 and 5, both are asked in turn, and the first that answers true
  // ends the request without opening anything.
  if (windows.size() > 1 || !tabs) {
    QPointer<CorvaneMultiWindowManager> self = this;
    for (int id : windows) {
      const bool active = co_await ask(id, QStringLiteral("active_session"), peerId);
      // The manager can be destroyed while the question is pending, so this check comes before the
      // next ask uses it.
      if (!self) co_return {};
      if (active) co_return {};
    }
  }
  co_return co_await _newSession(tabs, type, methodName, peerId, text);
}

QCoro::Task<MultiWindowCallResult> CorvaneMultiWindowManager::_newSession(bool openInTabs, WindowType type,
                                                                          QString methodName, QString peerId,
                                                                          QString jsonText, std::optional<QRectF> screenRect) {
  // Read afresh, because windows may have been opened or closed while newSession waited for
  // answers.
  const QList<int> windows = windowsOf(type);
  if (openInTabs) {
    // With tabs on, an existing window takes the request, and call picks which one; a window is
    // created only when the kind has none.
    if (!windows.isEmpty()) co_return co_await call(type, methodName, jsonText);
    newSessionWindow(type, peerId, jsonText, false);
    co_return {};
  }
  std::optional<int> reuse;
  if (!hiddenWindows_.isEmpty()) {
    // Walks the kind's list, not the hidden list, so the earliest created hidden window wins: with
    // windows 2, 4, 5 and hidden 5, 4, window 4 is reused. It also keeps hidden windows of other
    // kinds out.
    for (int id : windows)
      if (hiddenWindows_.contains(id)) {
        reuse = id;
        break;
      }
  }
  if (!reuse) {
    // When a screen rectangle is given, the new window gets no default frame.
    newSessionWindow(type, peerId, jsonText, screenRect.has_value());
    co_return {};
  }
  const int id = *reuse;
  QPointer<CorvaneMultiWindowManager> self = this;
  // A given screen rectangle takes precedence over the stored position. A failed restore is only
  // logged, and the session still goes to the window.
  if (!screenRect && restoreWindowPosition) {
    try {
      co_await restoreWindowPosition(type, id, peerId, std::nullopt);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to restore window position of ") + QString::number(id) + QStringLiteral(", ") +
              QString::fromUtf8(e.what()));
    }
    if (!self) co_return {};
  }
  try {
    co_await facility()->invoke(context_.windowId(), id, methodName, jsonText);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to call ") + methodName + QStringLiteral(" in window ") + QString::number(id) +
            QStringLiteral(": ") + QString::fromUtf8(e.what()));
  }
  // Needed before show and registration, both of which use the manager's members.
  if (!self) co_return {};
  // A remote-desktop window shows itself once its tab is placed.
  if (methodName != QStringLiteral("new_remote_desktop")) facility()->show(id);
  registerActiveWindow(id);  // listeners run after this returns
  co_return {};
}

// Creates the window with the request text as its argument, so no separate method call follows.
// The id is returned and also recorded in the active list and the kind's list.
int CorvaneMultiWindowManager::newSessionWindow(WindowType type, const QString &peerId, const QString &jsonText,
                                                bool withScreenRect) {
  auto f = facility();
  const int id = f->createWindow(jsonText);
  f->setBackgroundColor(id, Qt::black);
  if (!withScreenRect) {
    // The default size grows with the id, so window 3 gets 1340 by 780. Centring comes second,
    // since setting a frame at the origin would move the window back to the corner.
    f->setFrame(id, QRectF(0, 0, 1280 + 20 * id, 720 + 20 * id));
    f->center(id);
  }
  f->setTitle(id, getWindowNameWithId(context_, peerId, type));
  registerActiveWindow(id);  // listeners run after this returns
  // Appending keeps creation order, which the choice of a first window in call and in the
  // hidden-window search depends on.
  if (auto *list = listOf(type)) list->append(id);
  return id;
}

// Prefers the earliest created window that is shown: with windows 2 and 3 and only 3 active, the
// target is 3; with neither active it is 2. An empty result means either that the kind has no
// window or that the call failed, while a reply without a value still fills the result.
QCoro::Task<MultiWindowCallResult> CorvaneMultiWindowManager::call(WindowType type, QString methodName, QVariant argument) {
  const QList<int> windows = windowsOf(type);
  if (windows.isEmpty()) co_return {};
  int target = windows.first();
  if (type != WindowType::Main) {
    for (int id : windows)
      if (activeWindows_.contains(id)) {
        target = id;
        break;
      }
  }
  try {
    const QVariant reply = co_await facility()->invoke(context_.windowId(), target, methodName, argument);
    co_return MultiWindowCallResult{reply};
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to call ") + methodName + QStringLiteral(" in window ") + QString::number(target) +
            QStringLiteral(": ") + QString::fromUtf8(e.what()));
  }
  co_return {};
}

// Listeners run one after another, each awaited before the next starts. One that throws is logged
// and the rest still run, but the loop ends if the manager was destroyed during a listener.
QCoro::Task<> CorvaneMultiWindowManager::runListeners() {
  const QList<Listener> listeners = activeWindowListeners;  // a listener may change the list
  QPointer<CorvaneMultiWindowManager> self = this;
  for (const auto &listener : listeners) {
    try {
      co_await listener();
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Active window listener failed: ") + QString::fromUtf8(e.what()));
    }
    if (!self) co_return;
  }
}

// Puts the id in the active list once and takes it out of the hidden list. A QCoro task starts at
// once, so both lists are updated before the first listener runs, even when the caller does not
// await the task.
QCoro::Task<> CorvaneMultiWindowManager::registerActiveWindow(int windowId) {
  if (!activeWindows_.contains(windowId)) activeWindows_.append(windowId);
  hiddenWindows_.removeAll(windowId);
  co_await runListeners();
}

QCoro::Task<> CorvaneMultiWindowManager::unregisterActiveWindow(int windowId) {
  activeWindows_.removeAll(windowId);
  // The main window, id 0, is kept out of the hidden list, which serves to find sub-windows for
  // reuse. The contains check prevents a double entry when a window is unregistered twice.
  if (windowId != 0 && !hiddenWindows_.contains(windowId)) hiddenWindows_.append(windowId);
  co_await runListeners();
}

void CorvaneMultiWindowManager::closeWindows(WindowType type) {
  QList<int> *list = listOf(type);
  if (!list || list->isEmpty()) return;
  // Works on a copy, so the loop does not depend on the member list staying unchanged while
  // windows close.
  const QList<int> ids = *list;
  QList<int> failed;
  for (int i = 0; i < ids.size(); ++i) {
    const int id = ids[i];
    // Of several terminal windows only the last one's frame is kept.
    if (type != WindowType::Terminal || i == ids.size() - 1) {
      cv::log(QStringLiteral("closing multi window, type: ") + toString(type) + QStringLiteral(" id: ") + QString::number(id));
      try {
        if (saveWindowPosition) saveWindowPosition(type, id);
      } catch (const std::exception &e) {
        cv::log(QStringLiteral("Failed to save window position of ") + QString::number(id) + QStringLiteral(", ") +
                QString::fromUtf8(e.what()));
      }
    }
    try {
      auto f = facility();
      // Close prevention is lifted first so that it does not hold back the close that follows.
      f->setPreventClose(id, false);
      f->close(id);
      activeWindows_.removeAll(id);
    } catch (const std::exception &e) {
      // One window that does not close must not keep the others open.
      cv::log(QString::fromUtf8(e.what()));
      // A window that failed to close stays in the kind's list and, as the throw skips the removal
      // above, in the active list if it was there. A later closeAllSubWindows therefore tries it
      // again.
      failed.append(id);
    }
  }
  *list = failed;
}

// Has no suspension point, so the closing attempts are finished when the call returns, whether or
// not the task is awaited.
QCoro::Task<> CorvaneMultiWindowManager::closeAllSubWindows() {
  for (WindowType t : {WindowType::RemoteDesktop, WindowType::FileTransfer, WindowType::ViewCamera,
                       WindowType::PortForward, WindowType::Terminal})
    closeWindows(t);
  co_return;
}

// Other kinds return an empty result with nothing opened. The text names the source window and the
// session instead of a password. It skips newSession, whose active_session question could be
// answered by a window that already has the peer, which would end the move.
QCoro::Task<MultiWindowCallResult> CorvaneMultiWindowManager::moveTabToNewWindow(int windowId, QString peerId,
                                                                                 QString sessionId, WindowType type) {
  if (type != WindowType::RemoteDesktop && type != WindowType::ViewCamera) co_return {};
  ojson j;
  j["type"] = indexOf(type);
  j["id"] = peerId.toStdString();
  j["tab_window_id"] = windowId;
  j["session_id"] = sessionId.toStdString();
  const QString method =
      type == WindowType::RemoteDesktop ? QStringLiteral("new_remote_desktop") : QStringLiteral("new_view_camera");
  // Passing false for tabs forces a hidden or new window, so the tab does not land in a window
  // already shown.
  co_return co_await _newSession(false, type, method, peerId, jsonText(j));
}

QCoro::Task<MultiWindowCallResult> CorvaneMultiWindowManager::openMonitorSession(int windowId, QString peerId, int display,
                                                                                 int displayCount,
                                                                                 std::optional<QRectF> screenRect,
                                                                                 int windowTypeIndex) {
  const bool camera = windowTypeIndex == indexOf(WindowType::ViewCamera);
  const WindowType type = camera ? WindowType::ViewCamera : WindowType::RemoteDesktop;
  const QList<int> windows = windowsOf(type);
  if (windows.size() > 1) {
    // The question names peer and display, since the same peer may be open in several windows on
    // different displays.
    const QString arg = jsonText(ojson{{"id", peerId.toStdString()}, {"display", display}});
    QPointer<CorvaneMultiWindowManager> self = this;
    for (int id : windows) {
      const bool active = co_await ask(id, QStringLiteral("active_display_session"), arg);
      if (!self) co_return {};
      if (active) co_return {};
    }
  }
  ojson displays = ojson::array();
  // Here -1 stands for all displays: with displayCount 3, the list is 0, 1, 2, while the display
  // key stays -1. For display 1, the list holds just 1.
  if (display == -1) {
    for (int i = 0; i < displayCount; ++i) displays.push_back(i);
  } else {
    displays.push_back(display);
  }
  ojson j;
  j["type"] = windowTypeIndex;
  j["id"] = peerId.toStdString();
  j["tab_window_id"] = windowId;
  j["display"] = display;
  j["displays"] = displays;
  // The rectangle travels twice: in the text for the receiving window, and as an argument that
  // makes _newSession skip the stored position and the default frame.
  if (screenRect) j["screen_rect"] = frameRectJson(*screenRect);
  co_return co_await _newSession(false, windowTypeFromIndex(windowTypeIndex),
                                 camera ? QStringLiteral("new_view_camera") : QStringLiteral("new_remote_desktop"), peerId,
                                 jsonText(j), screenRect);
}

// Opens a new window unless an existing one answers that it has the peer; it neither adds a tab
// through call nor reuses a hidden window.
QCoro::Task<MultiWindowCallResult> CorvaneMultiWindowManager::newTerminal(QString peerId, NewSessionOptions options) {
  const QList<int> windows = terminalWindows_;
  QPointer<CorvaneMultiWindowManager> self = this;
  // Asks the newest window first: with windows 2 and 5, 5 is asked before 2.
  for (auto it = windows.crbegin(); it != windows.crend(); ++it) {
    const bool active = co_await ask(*it, QStringLiteral("active_session"), peerId);
    if (!self) co_return {};
    if (active) co_return {};
  }
  ojson j;
  j["type"] = indexOf(WindowType::Terminal);
  j["id"] = peerId.toStdString();
  j["password"] = optText(options.password);
  j["forceRelay"] = optBool(options.forceRelay);
  // Unlike in newSession, absent isSharedPassword and connToken values are written as null here.
  j["isSharedPassword"] = optBool(options.isSharedPassword);
  j["connToken"] = optText(options.connToken);
  // The key appears only for true; absent and false both leave it out.
  if (options.isTerminalAdmin.value_or(false)) j["isTerminalAdmin"] = true;
  newSessionWindow(WindowType::Terminal, peerId, jsonText(j), false);
  co_return {};
}

QCoro::Task<QStringList> CorvaneMultiWindowManager::getOtherRemoteWindowCoords(int callerWindowId) {
  QStringList out;
  const QList<int> windows = remoteDesktopWindows_;
  for (int id : windows) {
    // The active list is consulted on each turn, so a window hidden during an earlier wait is
    // skipped.
    if (id == callerWindowId || !activeWindows_.contains(id)) continue;
    try {
      const QVariant reply = co_await facility()->invoke(context_.windowId(), id, QStringLiteral("remote_window_coords"), QString());
      // A reply without a value is left out, and a failed call skips just that window, so the
      // result can be shorter than the number of windows asked.
      if (reply.isValid() && !reply.isNull()) out.append(reply.toString());
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to get remote window coords of ") + QString::number(id) + QStringLiteral(": ") +
              QString::fromUtf8(e.what()));
    }
  }
  co_return out;
}

// Asks window 0 and passes this window's own id as text. Failure at any stage gives an empty or
// shorter list, not an exception.
QCoro::Task<std::vector<nlohmann::json>> CorvaneMultiWindowManager::getOtherRemoteWindowCoordsFromMain() {
  std::vector<nlohmann::json> out;
  QVariant reply;
  try {
    reply = co_await facility()->invoke(context_.windowId(), 0, QStringLiteral("remote_window_coords"),
                                        QString::number(context_.windowId()));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to get remote window coords: ") + QString::fromUtf8(e.what()));
    co_return out;
  }
  // The reply is encoded twice: an array of strings, each the JSON text of one object, so both
  // levels go through the depth check. An empty or malformed reply is discarded, is not an array,
  // and yields an empty result.
  const nlohmann::json list = parseBoundedJsonOrDiscarded(reply.toString().toStdString());
  if (!list.is_array()) co_return out;
  for (const auto &item : list) {
    if (!item.is_string()) continue;
    nlohmann::json obj = parseBoundedJsonOrDiscarded(item.get<std::string>());
    // Entries that are malformed or not objects are dropped, so callers can rely on each element
    // being an object.
    if (obj.is_object()) out.push_back(std::move(obj));
  }
  co_return out;
}
