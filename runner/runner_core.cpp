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

std::vector<std::string> utf8List(const QStringList &list) {
  std::vector<std::string> out;
  out.reserve(size_t(list.size()));
  for (const QString &s : list) out.push_back(s.toStdString());
  return out;
}

namespace {

QStringList qtList(const std::vector<std::string> &list) {
  QStringList out;
  out.reserve(qsizetype(list.size()));
  for (const std::string &s : list) out << QString::fromStdString(s);
  return out;
}

logic::Rect logicRect(const QRect &r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
QRect qtRect(const logic::Rect &r) { return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top); }

std::vector<logic::ScreenArea> logicScreens(const QList<ScreenArea> &screens) {
  std::vector<logic::ScreenArea> out;
  for (const ScreenArea &s : screens) out.push_back({logicRect(s.geometry), logicRect(s.workArea)});
  return out;
}

}  // namespace

Handshake coreHandshake(const Lookup &lookup, const QStringList &processArgs) {
  const logic::HandshakeResult r = logic::coreHandshake(lookup, utf8List(processArgs));
  Handshake h;
  h.exitCode = r.exitCode;
  h.failure = QString::fromStdString(r.failure);
  h.processArgs = qtList(r.processArgs);
  h.coreArgs = qtList(r.coreArgs);
  h.appName = QString::fromStdU16String(r.appName);
  return h;
}

WindowKind windowKindOf(const QStringList &processArgs) {
  return logic::windowKindOf(utf8List(processArgs.mid(0, 1)));
}

QString windowTitle(const QString &appName, WindowKind kind) {
  return QString::fromStdU16String(logic::windowTitle(appName.toStdU16String(), kind));
}

std::optional<QRect> workAreaNearest(const QList<ScreenArea> &screens, const QRect &rect) {
  // An empty rectangle stands for its top-left point (logic::workAreaNearest does the same).
  const auto area = logic::workAreaNearest(logicScreens(screens), logicRect(rect));
  if (!area) return std::nullopt;
  return qtRect(*area);
}

QRect initialGeometry(const QList<ScreenArea> &screens) {
  const logic::Placement p = logic::initialGeometry(logicScreens(screens));
  return QRect(p.x, p.y, int(p.width), int(p.height));
}

// ---- The host side of the application's method channel ----

logic::HostValue hostValueOf(const QVariant &value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int: return int32_t(value.toInt());
    case QMetaType::LongLong: return int64_t(value.toLongLong());
    case QMetaType::Double: return value.toDouble();
    case QMetaType::QString: return value.toString().toStdString();
    case QMetaType::QVariantList: {
      logic::HostList list;
      for (const QVariant &v : value.toList()) list.push_back(hostValueOf(v));
      return list;
    }
    case QMetaType::QVariantMap: {
      logic::HostMap map;
      const QVariantMap m = value.toMap();
      for (auto it = m.begin(); it != m.end(); ++it) map.push_back({it.key().toStdString(), hostValueOf(it.value())});
      return map;
    }
    default: return {};
  }
}

QPoint bumpMouseDelta(const QVariant &arguments) {
  const logic::MouseDelta d = logic::bumpMouseDelta(hostValueOf(arguments));
  return QPoint(d.dx, d.dy);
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
  return logic::bypassesSingleInstance(utf8List(processArgs));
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
