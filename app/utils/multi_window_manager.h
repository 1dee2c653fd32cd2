// The main window's registry of sub-windows and the router of new sessions to windows and tabs.
// Every window has one manager; only the main window's holds sub-windows. Sub-windows use theirs to
// call the main window.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QRectF>
#include <QString>
#include <QVariant>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "multi_window.h"
#include "window_env.h"
#include "window_context.h"

inline int indexOf(WindowType type) { return static_cast<int>(type); }

// The reply of a call to another window; no value when no window was called.
struct MultiWindowCallResult {
  std::optional<QVariant> result;
};

// Options of a new session; absent ones are not written (password and forceRelay are null then).
struct NewSessionOptions {
  std::optional<QString> password;
  std::optional<bool> forceRelay;
  std::optional<bool> isSharedPassword;
  std::optional<QString> switchUuid;
  std::optional<QString> connToken;
  std::optional<bool> isRDP;
  // A terminal that asks the peer for administrator rights; it travels with this one request.
  std::optional<bool> isTerminalAdmin;
};

// Logs one call that a window's method handler received, e.g. "[Main] call show with args ... from
// window 2". Goes through the one logging function, so secrets in the argument are masked.
void logWindowCall(const QString &prefix, const QString &method, const QVariant &argument, int fromWindowId);
// An argument or reply as text: texts as they are, maps and lists as JSON.
QString variantText(const QVariant &value);

class CorvaneMultiWindowManager : public QObject {
  Q_OBJECT
 public:
  using Listener = std::function<QCoro::Task<>()>;

  // The window's manager, created on first use.
  static CorvaneMultiWindowManager &of(cv::WindowContext &context);
  explicit CorvaneMultiWindowManager(cv::WindowContext &context);

  // ---- Openers ----
  QCoro::Task<MultiWindowCallResult> newRemoteDesktop(QString peerId, NewSessionOptions options = {});
  QCoro::Task<MultiWindowCallResult> newFileTransfer(QString peerId, NewSessionOptions options = {});
  QCoro::Task<MultiWindowCallResult> newViewCamera(QString peerId, NewSessionOptions options = {});
  QCoro::Task<MultiWindowCallResult> newPortForward(QString peerId, bool isRDP, NewSessionOptions options = {});
  QCoro::Task<MultiWindowCallResult> newTerminal(QString peerId, NewSessionOptions options = {});

  QCoro::Task<MultiWindowCallResult> newSession(WindowType type, QString methodName, QString peerId, NewSessionOptions options);
  QCoro::Task<MultiWindowCallResult> _newSession(bool openInTabs, WindowType type, QString methodName, QString peerId,
                                                 QString jsonText, std::optional<QRectF> screenRect = std::nullopt);
  int newSessionWindow(WindowType type, const QString &peerId, const QString &jsonText, bool withScreenRect);

  // Sends one method to one window of a kind (the first shown one, else the first one).
  QCoro::Task<MultiWindowCallResult> call(WindowType type, QString methodName, QVariant argument);

  QCoro::Task<> registerActiveWindow(int windowId);
  QCoro::Task<> unregisterActiveWindow(int windowId);
  QCoro::Task<> closeAllSubWindows();

  QCoro::Task<MultiWindowCallResult> moveTabToNewWindow(int windowId, QString peerId, QString sessionId, WindowType type);
  QCoro::Task<MultiWindowCallResult> openMonitorSession(int windowId, QString peerId, int display, int displayCount,
                                                        std::optional<QRectF> screenRect, int windowTypeIndex);
  QCoro::Task<QStringList> getOtherRemoteWindowCoords(int callerWindowId);
  // A sub-window's side: the coordinates of the other shown remote windows, as JSON objects.
  QCoro::Task<std::vector<nlohmann::json>> getOtherRemoteWindowCoordsFromMain();

  const QList<int> &activeWindows() const { return activeWindows_; }
  const QList<int> &hiddenWindows() const { return hiddenWindows_; }
  // The sub-windows created for a kind, in creation order (Main: {0}; Unknown: none).
  QList<int> windowsOf(WindowType type) const;

  // Run in order after every change of the active set.
  QList<Listener> activeWindowListeners;

  // Seams to the window-position store; unset means nothing is restored or saved. `display`: the
  // peer's display a remote-desktop or camera window shows (each steps the window further).
  std::function<QCoro::Task<>(WindowType type, int windowId, QString peerId, std::optional<int> display)>
      restoreWindowPosition;
  std::function<void(WindowType type, int windowId)> saveWindowPosition;
  // Quits the application once the last window is closed (tests replace it).
  std::function<void()> quitApplication;
  // Set once the program has started to close for good: windows closed from then on are not
  // closing the program a second time.
  bool closingProgram = false;

  cv::WindowContext &context() { return context_; }

 private:
  std::shared_ptr<cv::MultiWindow> facility() const;
  QList<int> *listOf(WindowType type);
  bool openInTabs(WindowType type);
  // Sends a question whose reply must be a bool; any other reply or a failure counts as false.
  QCoro::Task<bool> ask(int windowId, QString method, QVariant argument);
  QCoro::Task<> runListeners();
  void closeWindows(WindowType type);

  cv::WindowContext &context_;
  QList<int> hiddenWindows_;
  QList<int> activeWindows_;
  QList<int> remoteDesktopWindows_, fileTransferWindows_, viewCameraWindows_, portForwardWindows_, terminalWindows_;
};
