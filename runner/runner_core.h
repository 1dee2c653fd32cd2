// The Linux runner's start-up pieces in Qt types: adaptors over the toolkit-free rules of logic/
// (handshake, window kind, title and placement, host channel values), and the one-main-window rule
// over local sockets. The program's main() only wires these together; the Win32 runner under
// win32/ uses logic/ directly.
#pragma once

#include <QFuture>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "logic/handshake.h"
#include "logic/host_value.h"
#include "logic/launch_rules.h"
#include "logic/placement.h"

class QSocketNotifier;

namespace cvrunner {

// Looks up an export of the core library by name; nullptr when it is missing.
using Lookup = logic::ExportLookup;

inline const QString kDefaultAppName = QString::fromStdU16String(std::u16string(logic::kDefaultAppName));

// The process's own arguments (the program path excluded), decoded from UTF-8. An argument that is
// not valid UTF-8 becomes the empty text.
QStringList decodeArguments(int argc, const char *const *argv);

// The outcome of the handshake with the core (logic::coreHandshake in Qt types).
struct Handshake {
  // Set when the process must end now: the code, and the line to write on standard output (if any).
  std::optional<int> exitCode;
  QString failure;
  // The process's arguments (without "--install" when the core disables installation), the
  // arguments the core adds, and the application name.
  QStringList processArgs;
  QStringList coreArgs;
  QString appName = kDefaultAppName;
};

// Asks the core for its arguments, whether installation is disabled and the application name.
Handshake coreHandshake(const Lookup &lookup, const QStringList &processArgs);

// The first window's kind, title and taskbar button (logic/launch_rules.h).
using logic::WindowKind;
WindowKind windowKindOf(const QStringList &processArgs);
QString windowTitle(const QString &appName, WindowKind kind);
using logic::showsInTaskbar;

// A screen's full frame and its work area (without panels and docks), in logical pixels.
struct ScreenArea {
  QRect geometry;
  QRect workArea;
};
// The work area of the screen nearest to `rect`; nothing when there are no screens.
std::optional<QRect> workAreaNearest(const QList<ScreenArea> &screens, const QRect &rect);
// The first window's frame (logic/placement.h).
QRect initialGeometry(const QList<ScreenArea> &screens);

// ---- The host side of the application's method channel ----

// A channel value as the codec's value variant: 32- and 64-bit integers stay apart.
logic::HostValue hostValueOf(const QVariant &value);
// The cursor move a "bumpMouse" call asks for (logic::bumpMouseDelta).
QPoint bumpMouseDelta(const QVariant &arguments);
// Answers the application's host method calls: "bumpMouse" moves the system cursor by the delta
// and replies true, or false when the cursor position cannot be read. Other methods reply null.
QFuture<QVariant> serveHostMethod(const QString &method, const QVariant &arguments);

// ---- One main window per application name and user ----

// "--install" and "--cm" (whole texts, anywhere) start a new process even when a main window runs.
bool bypassesSingleInstance(const QStringList &processArgs);
// The UTF-8 texts of a list, as the start-up logic takes them.
std::vector<std::string> utf8List(const QStringList &list);
// The folder for the current user's private sockets: $XDG_RUNTIME_DIR when it is the user's own
// folder closed to others, else "<temp folder>/corvane-<uid>", created 0700 when missing, else (when
// that name is taken by a folder that is not ours, or open to others) "<cache folder>/corvane-<uid>"
// in the user's cache folder. A folder that is not a real folder owned by the user with mode 0700
// is refused: empty when none of them is.
QString privateSocketFolder();
// The local socket of the main window of `appName` for the user `userKey`: a full path inside
// privateSocketFolder(), so no other user can take the name first. Empty when there is no private
// folder, or when its path is too long for a local socket (the launch then runs on its own, without
// the one-main-window rule).
QString instanceServerName(const QString &appName, const QString &userKey);
// Whether the process at the other end of a connected local socket runs as the current user.
bool peerIsCurrentUser(qintptr socketDescriptor);
// The current user's key (the numeric user id on POSIX systems).
QString currentUserKey();

// Hands this launch's arguments to the running main window: one line {"args":[...]} on its local
// socket. Returns true when one took them (the launch then ends); false when no main window of that
// name runs, when what listens there is not the current user's process (nothing is sent to it), or
// when the line could not be written within the time (the window dropped the connection).
bool handOverToRunningInstance(const QString &serverName, const QStringList &args, int timeoutMs = 3000);

// The running main window's side: hears later launches.
class InstanceServer : public QObject {
  Q_OBJECT
 public:
  explicit InstanceServer(QString serverName, QObject *parent = nullptr);
  // Stops listening and removes the socket file (when it is still the one this server made).
  ~InstanceServer() override;
  // Starts listening; a connection from another user's process is dropped unread. False when
  // another process listens (a socket file nobody answers on is replaced).
  bool listen();
  QString serverName() const { return name_; }

  // Later launches connected at once; a further one is dropped unread.
  static constexpr int kMaxConnections = 16;
  // How long a connection may take to send its line before it is dropped (tests shorten it).
  int lineTimeoutMs = 5000;

 signals:
  // A launch without arguments: bring the main window to the front.
  void showRequested();
  // A launch with arguments: handle them as a link.
  void argumentsReceived(const QStringList &args);

 private:
  class Connection;
  void acceptPending();
  void readFrom(Connection *connection);
  void drop(Connection *connection);
  QString name_;
  int listenFd_ = -1;
  QSocketNotifier *acceptNotifier_ = nullptr;
  // The socket file this server made (removed on destruction only while it is still that one).
  unsigned long long boundDevice_ = 0;
  unsigned long long boundInode_ = 0;
  std::vector<Connection *> connections_;  // open, their line not yet complete
};

}  // namespace cvrunner
