// The main window's views and its links to the rest of the program, built once its core handle
// is ready.
#pragma once

#include "common/left_shift.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QVariant>
#include <QWidget>
#include <QStringList>
#include <functional>

#include "common/widgets/shared_views.h"
#include "models/peer_events.h"
#include "window_context.h"

// How a sub-window created by the main window starts: runs the entry routine in its context.
using SubWindowStart = std::function<void(cv::WindowContext &context, const QStringList &args)>;

// Installs the multi-window facility with the main window as window 0, waits for the account
// caches (startAccount), applies the theme, and puts the tab page into the window.
QCoro::Task<> buildMainWindow(cv::WindowContext &context, SubWindowStart startSubWindow);

// Asks the core for an update a second from now (not in custom-client builds); the answer, the
// "check_software_update_finish" event, becomes the window's update address.
void checkUpdate(cv::WindowContext &context);

// The account part of the start-up: reads the address-book and accessible-devices caches of the
// global session object together, then starts the refresh of the current user (not awaited).
QCoro::Task<> startAccount(cv::WindowContext &context);
// What the network-error panel reads of the global session object's user.
NetworkErrorSource accountNetworkErrorSource(cv::WindowContext &context);

// The window's global event registry in the shape the peer lists take.
GlobalEventRegistrar globalEventRegistrar(cv::WindowContext &context);

// Handles a command list or a link handed to the main window (at start-up or by a later launch);
// returns whether it opened something.
bool handleLaunchArguments(cv::WindowContext &context, const QStringList &args);

// The main window's last start-up step: the boot arguments as a link, else show the window and
// register it as active; then title, opacity and resizing.
QCoro::Task<> mainWindowReady(cv::WindowContext &context);

// The calls other windows make to the main window: logs each ("[Main] call ...", secrets masked;
// not "bump_mouse") and carries it out. The reply is null for every method that answers nothing.
QCoro::Task<QVariant> handleMainWindowCall(cv::WindowContext &context, QString method, QVariant argument,
                                          int fromWindowId);
// Installs handleMainWindowCall as window 0's method handler of the window's facility.
void installMainWindowCallHandler(cv::WindowContext &context);

// Reports presses and releases of the left Shift key anywhere inside `root` to `onShift`.
class LeftShiftListener : public QObject {
  Q_OBJECT
 public:
  LeftShiftListener(QWidget *root, std::function<void(bool down)> onShift);

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override;

 private:
  QPointer<QWidget> root_;
  std::function<void(bool)> onShift_;
  bool down_ = false;  // a key event that the focused view ignores reaches its parents too
};

// Where the main window's left-Shift state goes: the peer tab model of the window's global session
// object, whose peer cards select ranges while Shift is held. Nothing while the session object does
// not carry that model.
std::function<void(bool down)> globalShiftSink(cv::WindowContext &context);
