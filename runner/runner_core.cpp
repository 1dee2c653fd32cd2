#include "runner_core.h"

#include <QCryptographicHash>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <vector>

#include "corvane_abi.h"

#if defined(Q_OS_UNIX)
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace cvrunner {

QStringList decodeArguments(int argc, const char *const *argv) {
  QStringList out;
  for (int i = 1; i < argc; ++i) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(QByteArrayView(argv[i] ? argv[i] : ""));
    if (decoder.hasError()) text.clear();
    out << text;
  }
  return out;
}

Handshake coreHandshake(const Lookup &lookup, QStringList processArgs) {
  Handshake h;
  auto mainArgs = reinterpret_cast<corvane_core_main_args_fn>(lookup("corvane_core_main_args"));
  if (!mainArgs) {
    h.exitCode = 1;
    h.failure = QStringLiteral("Failed to get corvane_core_main.");
    return h;
  }
  auto freeArgs = reinterpret_cast<free_c_args_fn>(lookup("free_c_args"));
  if (!freeArgs) {
    h.exitCode = 1;
    h.failure = QStringLiteral("Failed to get free_c_args.");
    return h;
  }

  int32_t count = 0;
  char **coreArgs = mainArgs(&count);
  if (!coreArgs) {
    // The core dealt with this launch itself.
    h.exitCode = 0;
    return h;
  }
  for (int32_t i = 0; i < count; ++i) h.coreArgs << QString::fromUtf8(coreArgs[i] ? coreArgs[i] : "");
  freeArgs(coreArgs, count);

  auto disableInstallation = reinterpret_cast<corvane_is_disable_installation_fn>(lookup("corvane_is_disable_installation"));
  if (disableInstallation && disableInstallation() != 0) processArgs.removeAll(QStringLiteral("--install"));
  h.processArgs = processArgs;

  if (auto appName = reinterpret_cast<get_corvane_app_name_fn>(lookup("get_corvane_app_name"))) {
    constexpr int32_t kCapacity = 512;
    uint16_t buffer[kCapacity] = {};
    if (appName(buffer, kCapacity) == 0) {
      buffer[kCapacity - 1] = 0;  // never read past the buffer, whatever the core wrote
      const QString name = QString::fromUtf16(reinterpret_cast<const char16_t *>(buffer));
      // An empty name would leave the window untitled and the one-instance key meaningless.
      if (!name.isEmpty()) h.appName = name;
    }
  }
  return h;
}

WindowKind windowKindOf(const QStringList &processArgs) {
  const QString first = processArgs.value(0);
  if (first.startsWith(QLatin1String("--cm"))) return WindowKind::ConnectionManager;
  if (first.startsWith(QLatin1String("--install"))) return WindowKind::Installer;
  return WindowKind::Main;
}

QString windowTitle(const QString &appName, WindowKind kind) {
  switch (kind) {
    case WindowKind::ConnectionManager: return appName + QStringLiteral(" - Connection Manager");
    case WindowKind::Installer: return appName + QStringLiteral(" - Install");
    case WindowKind::Main: break;
  }
  return appName;
}

bool showsInTaskbar(WindowKind kind) {
#if defined(Q_OS_WIN)
  return kind != WindowKind::ConnectionManager;
#else
  // A Linux desktop offers no way back to a minimised window without a taskbar entry, and the
  // connection manager is minimised on its own once a client is in: the local user must still be
  // able to see who is connected and disconnect them.
  (void)kind;
  return true;
#endif
}

namespace {

// Squared distance between two rectangles (0 when they touch or overlap).
qint64 distance2(const QRect &a, const QRect &b) {
  const qint64 dx = std::max<qint64>({0, qint64(b.left()) - a.right(), qint64(a.left()) - b.right()});
  const qint64 dy = std::max<qint64>({0, qint64(b.top()) - a.bottom(), qint64(a.top()) - b.bottom()});
  return dx * dx + dy * dy;
}

}  // namespace

std::optional<QRect> workAreaNearest(const QList<ScreenArea> &screens, const QRect &rect) {
  if (screens.isEmpty()) return std::nullopt;
  // An empty rectangle stands for its top-left point.
  const QRect probe = rect.isEmpty() ? QRect(rect.topLeft(), QSize(1, 1)) : rect;
  const ScreenArea *best = nullptr;
  qint64 bestOverlap = -1;
  qint64 bestDistance = std::numeric_limits<qint64>::max();
  for (const ScreenArea &s : screens) {
    const QRect overlap = s.geometry.intersected(probe);
    const qint64 area = overlap.isEmpty() ? 0 : qint64(overlap.width()) * overlap.height();
    const qint64 d = distance2(s.geometry, probe);
    if (area > bestOverlap || (area == bestOverlap && d < bestDistance)) {
      best = &s;
      bestOverlap = area;
      bestDistance = d;
    }
  }
  return best->workArea;
}

QRect initialGeometry(const QList<ScreenArea> &screens) {
  static const QRect kFallback(0, 0, 1280, 984);
  constexpr uint32_t kWidth = 800;
  constexpr uint32_t kHeight = 600;
  const QRect first = workAreaNearest(screens, QRect(0, 0, 0, 0)).value_or(kFallback);
  int x = first.left() + 10;
  int y = first.top() + 10;
  const QRect fit = workAreaNearest(screens, QRect(x, y, int(kWidth), int(kHeight))).value_or(kFallback);
  const int right = fit.left() + fit.width();
  const int bottom = fit.top() + fit.height();
  x = std::max(x, fit.left());
  y = std::max(y, fit.top());
  // Compared as unsigned: a window that starts past the edge keeps its full size.
  const uint32_t width = std::min(kWidth, static_cast<uint32_t>(right - x));
  const uint32_t height = std::min(kHeight, static_cast<uint32_t>(bottom - y));
  return QRect(x, y, int(width), int(height));
}

// ---- The host side of the application's method channel ----

QPoint bumpMouseDelta(const QVariant &arguments) {
  auto int32Of = [](const QVariant &v) { return v.typeId() == QMetaType::Int ? v.toInt() : 0; };
  if (arguments.typeId() == QMetaType::QVariantMap) {
    const QVariantMap map = arguments.toMap();
    return QPoint(int32Of(map.value(QStringLiteral("dx"))), int32Of(map.value(QStringLiteral("dy"))));
  }
  if (arguments.typeId() == QMetaType::QVariantList) {
    const QVariantList list = arguments.toList();
    return QPoint(int32Of(list.value(0)), int32Of(list.value(1)));
  }
  return QPoint(0, 0);
}

QFuture<QVariant> serveHostMethod(const QString &method, const QVariant &arguments) {
  if (method != QLatin1String("bumpMouse")) return QtFuture::makeReadyFuture(QVariant());
  // Without a screen there is no cursor position to read.
  if (!QGuiApplication::primaryScreen()) return QtFuture::makeReadyFuture(QVariant(false));
  QCursor::setPos(QCursor::pos() + bumpMouseDelta(arguments));
  return QtFuture::makeReadyFuture(QVariant(true));
}

// ---- One main window per application name and user ----

bool bypassesSingleInstance(const QStringList &processArgs) {
  return processArgs.contains(QStringLiteral("--install")) || processArgs.contains(QStringLiteral("--cm"));
}

#if defined(Q_OS_UNIX)
namespace {
// A real folder (not a link to one) of the current user that nobody else may enter or list.
bool isPrivateFolder(const QByteArray &path) {
  struct stat st {};
  return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

// The user's cache folder: $XDG_CACHE_HOME, else the home folder's ".cache" (the home taken from
// the password database when $HOME is unset).
QByteArray userCacheFolder() {
  const QByteArray cache = qgetenv("XDG_CACHE_HOME");
  if (cache.startsWith('/')) return cache;
  QByteArray home = qgetenv("HOME");
  if (!home.startsWith('/')) {
    std::vector<char> buf(16384);
    struct passwd pw {};
    struct passwd *found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_dir) return {};
    home = found->pw_dir;
  }
  return home.startsWith('/') ? home + "/.cache" : QByteArray();
}

// Makes `dir` and its missing parents (0700); true when `dir` is then a private folder of ours.
bool makePrivateFolder(const QByteArray &dir) {
  for (qsizetype pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    if (::mkdir(dir.left(pos).constData(), 0700) != 0 && errno != EEXIST) return false;
  }
  return isPrivateFolder(dir);
}
}  // namespace
#endif

QString privateSocketFolder() {
#if defined(Q_OS_UNIX)
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && runtime.startsWith('/') && isPrivateFolder(runtime)) return QString::fromLocal8Bit(runtime);
  const QByteArray own = QFile::encodeName(QDir::tempPath() + QStringLiteral("/corvane-") + QString::number(::geteuid()));
  // Whoever made it: only a folder that is ours and closed to others is used.
  if ((::mkdir(own.constData(), 0700) == 0 || errno == EEXIST) && isPrivateFolder(own)) return QFile::decodeName(own);
  // Anyone can make that name in the shared temp folder first; the user's own cache folder is
  // out of their reach.
  const QByteArray cache = userCacheFolder();
  if (cache.isEmpty()) return {};
  const QByteArray fallback = cache + "/corvane-" + QByteArray::number(::geteuid());
  return makePrivateFolder(fallback) ? QFile::decodeName(fallback) : QString();
#else
  return QDir::tempPath();
#endif
}

QString instanceServerName(const QString &appName, const QString &userKey) {
  // Hashed so that any application name makes a valid socket name of bounded length.
  const QByteArray key = appName.toUtf8() + '\0' + userKey.toUtf8();
  const QString name = QStringLiteral("corvane-main-") +
                       QString::fromLatin1(QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex().left(32));
#if defined(Q_OS_UNIX)
  const QString folder = privateSocketFolder();
  return folder.isEmpty() ? QString() : folder + QLatin1Char('/') + name;
#else
  return name;
#endif
}

bool peerIsCurrentUser(qintptr socketDescriptor) {
#if defined(Q_OS_LINUX)
  struct ucred cred {};
  socklen_t len = sizeof(cred);
  if (socketDescriptor < 0 ||
      ::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
      len != sizeof(cred))
    return false;
  return cred.uid == ::geteuid();
#elif defined(Q_OS_UNIX)
  uid_t uid = 0;
  gid_t gid = 0;
  return socketDescriptor >= 0 && ::getpeereid(static_cast<int>(socketDescriptor), &uid, &gid) == 0 &&
         uid == ::geteuid();
#else
  Q_UNUSED(socketDescriptor);
  return true;  // Windows: the named pipe is created for the current user only
#endif
}

QString currentUserKey() {
#if defined(Q_OS_UNIX)
  return QString::number(::getuid());
#else
  return qEnvironmentVariable("USERNAME");
#endif
}

namespace {
constexpr qint64 kMaxMessage = 1 << 20;  // a launch's arguments never come near this
}

bool handOverToRunningInstance(const QString &serverName, const QStringList &args, int timeoutMs) {
  if (serverName.isEmpty()) return false;
  QLocalSocket socket;
  socket.connectToServer(serverName);
  if (!socket.waitForConnected(timeoutMs)) return false;
  // A link's password travels in the arguments: never hand them to another user's process.
  if (!peerIsCurrentUser(socket.socketDescriptor())) {
    socket.abort();
    return false;
  }
  const QJsonObject message{{QStringLiteral("args"), QJsonArray::fromStringList(args)}};
  socket.write(QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n');
  socket.waitForBytesWritten(timeoutMs);
  socket.disconnectFromServer();
  if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(timeoutMs);
  return true;
}

InstanceServer::InstanceServer(QString serverName, QObject *parent)
    : QObject(parent), name_(std::move(serverName)) {
  server_.setSocketOptions(QLocalServer::UserAccessOption);
  connect(&server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket *socket = server_.nextPendingConnection()) {
      if (!peerIsCurrentUser(socket->socketDescriptor())) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readFrom(socket); });
      if (!admit(socket)) continue;
      if (socket->bytesAvailable() > 0) readFrom(socket);
    }
  });
}

bool InstanceServer::listen() {
  if (name_.isEmpty()) return false;
  // Listening replaces whatever socket file has the name, so first make sure nobody answers on it:
  // what is left then is a socket of a process that ended without closing it.
  QLocalSocket probe;
  probe.connectToServer(name_);
  if (probe.waitForConnected(500)) {
    probe.abort();
    return false;
  }
  QLocalServer::removeServer(name_);
  return server_.listen(name_);
}

bool InstanceServer::admit(QLocalSocket *socket) {
  if (connections_ >= kMaxConnections) {
    socket->abort();
    socket->deleteLater();
    return false;
  }
  ++connections_;
  connect(socket, &QObject::destroyed, this, [this] { --connections_; });
  // A connection that never completes its line is dropped, so that it holds nothing for long.
  auto *deadline = new QTimer(socket);
  deadline->setSingleShot(true);
  connect(deadline, &QTimer::timeout, socket, [socket] {
    socket->abort();
    socket->deleteLater();
  });
  deadline->start(lineTimeoutMs);
  return true;
}

void InstanceServer::readFrom(QLocalSocket *socket) {
  if (!socket->canReadLine()) {
    if (socket->bytesAvailable() > kMaxMessage) socket->abort();
    return;
  }
  const QByteArray line = socket->readLine(kMaxMessage);
  socket->disconnectFromServer();
  const QJsonDocument doc = QJsonDocument::fromJson(line);
  if (!doc.isObject() || !doc.object().value(QStringLiteral("args")).isArray()) return;
  QStringList args;
  for (const QJsonValue &v : doc.object().value(QStringLiteral("args")).toArray()) args << v.toString();
  if (args.isEmpty())
    emit showRequested();
  else
    emit argumentsReceived(args);
}

}  // namespace cvrunner
