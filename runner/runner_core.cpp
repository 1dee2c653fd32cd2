#include "runner_core.h"

#include <QCryptographicHash>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringDecoder>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>


#if defined(Q_OS_UNIX)
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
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
  if (folder.isEmpty()) return {};
  const QString path = folder + QLatin1Char('/') + name;
  // A local socket's path has little room (sun_path): one longer could never be listened on.
  if (QFile::encodeName(path).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) return {};
  return path;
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

#if defined(Q_OS_UNIX)
namespace {
constexpr qsizetype kMaxMessage = 1 << 20;  // a launch's arguments never come near this
// Connections waiting to be taken; those past the bound are dropped right after, so this only
// has to hold a burst of launches.
constexpr int kListenBacklog = 64;

// A descriptor closed when it goes out of scope.
class LocalFd {
 public:
  explicit LocalFd(int fd = -1) : fd_(fd) {}
  LocalFd(const LocalFd &) = delete;
  LocalFd &operator=(const LocalFd &) = delete;
  ~LocalFd() { reset(); }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// The socket file of a server name: a bare name lives in the temporary folder.
QByteArray socketFilePath(const QString &name) {
  return QFile::encodeName(name.startsWith(QLatin1Char('/')) ? name : QDir::tempPath() + QLatin1Char('/') + name);
}

// The address of a server name's socket file; nothing when the path does not fit in it.
std::optional<sockaddr_un> localAddress(const QString &name) {
  if (name.isEmpty()) return std::nullopt;
  const QByteArray encoded = socketFilePath(name);
  sockaddr_un addr{};
  if (encoded.contains('\0') || encoded.size() >= qsizetype(sizeof(addr.sun_path)))
    return std::nullopt;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, encoded.constData(), size_t(encoded.size()));
  return addr;
}

// Waits until `fd` is ready for `events` or the deadline passes; false on time out.
bool waitForFd(int fd, short events, const QDeadlineTimer &deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const qint64 left = deadline.remainingTime();  // -1: no deadline
    const int n = ::poll(&p, 1, left < 0 ? -1 : int(std::min<qint64>(left, std::numeric_limits<int>::max())));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

enum class Reach { Connected, Busy, Nobody, Failed };

// Connects a non-blocking local socket. A listener whose queue is full refuses at once (EAGAIN):
// it is asked again until the deadline, and is "busy" when it never takes the connection.
Reach connectLocal(int fd, const sockaddr_un &addr, const QDeadlineTimer &deadline) {
  for (;;) {
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0) return Reach::Connected;
    switch (errno) {
      case EISCONN: return Reach::Connected;
      case ENOENT:
      case ECONNREFUSED: return Reach::Nobody;
      case EAGAIN: {
        const qint64 left = deadline.remainingTime();
        if (left == 0) return Reach::Busy;
        ::poll(nullptr, 0, int(left < 0 ? 10 : std::min<qint64>(left, 10)));
        continue;
      }
      case EINTR:
      case EINPROGRESS:
      case EALREADY: {
        // The connection goes on by itself; its outcome is the socket's pending error.
        if (!waitForFd(fd, POLLOUT, deadline)) return Reach::Busy;
        int error = 0;
        socklen_t len = sizeof(error);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) return Reach::Failed;
        if (error == 0) return Reach::Connected;
        return error == ECONNREFUSED || error == ENOENT ? Reach::Nobody : Reach::Failed;
      }
      default: return Reach::Failed;
    }
  }
}

LocalFd newLocalSocket() { return LocalFd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)); }

// Writes all of `data`; false when the peer went away or the deadline passed first.
bool writeAll(int fd, const QByteArray &data, const QDeadlineTimer &deadline) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::send(fd, data.constData() + done, size_t(data.size() - done), MSG_NOSIGNAL);
    if (n > 0) {
      done += n;
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!waitForFd(fd, POLLOUT, deadline)) return false;
    } else {
      return false;  // EPIPE, ECONNRESET: the window dropped this launch
    }
  }
  return true;
}
}  // namespace
#endif

bool handOverToRunningInstance(const QString &serverName, const QStringList &args, int timeoutMs) {
#if defined(Q_OS_UNIX)
  const std::optional<sockaddr_un> addr = localAddress(serverName);
  if (!addr) return false;
  const LocalFd socket = newLocalSocket();
  if (socket.get() < 0 || connectLocal(socket.get(), *addr, QDeadlineTimer(timeoutMs)) != Reach::Connected)
    return false;
  // A link's password travels in the arguments: never hand them to another user's process.
  if (!peerIsCurrentUser(socket.get())) return false;
  const QJsonObject message{{QStringLiteral("args"), QJsonArray::fromStringList(args)}};
  // Only a launch whose whole line got through ends here; one the window dropped goes on alone.
  return writeAll(socket.get(), QJsonDocument(message).toJson(QJsonDocument::Compact) + '\n', QDeadlineTimer(timeoutMs));
#else
  Q_UNUSED(serverName);
  Q_UNUSED(args);
  Q_UNUSED(timeoutMs);
  return false;
#endif
}

// A later launch's connection, until its line is complete.
class InstanceServer::Connection : public QObject {
 public:
  Connection(int socket, QObject *parent)
      : QObject(parent), fd(socket), notifier(socket, QSocketNotifier::Read, this), deadline(this) {
    deadline.setSingleShot(true);
  }
  ~Connection() override { close(); }
  void close() {
    notifier.setEnabled(false);  // before the descriptor's number can be reused
    deadline.stop();
    if (fd >= 0) ::close(fd);
    fd = -1;
  }

  int fd;
  QSocketNotifier notifier;
  QTimer deadline;
  QByteArray received;
};

InstanceServer::InstanceServer(QString serverName, QObject *parent)
    : QObject(parent), name_(std::move(serverName)) {}

InstanceServer::~InstanceServer() {
  for (Connection *c : std::exchange(connections_, {})) delete c;
#if defined(Q_OS_UNIX)
  if (listenFd_ < 0) return;
  delete std::exchange(acceptNotifier_, nullptr);
  // The socket file goes with the listener, unless another process has put its own in its place
  // (compared while the listener still holds its file, whose inode can then not be reused).
  struct stat st {};
  const QByteArray path = socketFilePath(name_);
  const bool ours = ::lstat(path.constData(), &st) == 0 && st.st_dev == boundDevice_ && st.st_ino == boundInode_;
  ::close(std::exchange(listenFd_, -1));
  if (ours) ::unlink(path.constData());
#endif
}

bool InstanceServer::listen() {
#if defined(Q_OS_UNIX)
  if (listenFd_ >= 0) return false;
  const std::optional<sockaddr_un> addr = localAddress(name_);
  if (!addr) return false;
  // Listening replaces whatever socket file has the name, so first make sure nobody answers on it:
  // what is left then is a socket of a process that ended without closing it.
  {
    const LocalFd probe = newLocalSocket();
    if (probe.get() < 0) return false;
    const Reach reach = connectLocal(probe.get(), *addr, QDeadlineTimer(500));
    if (reach == Reach::Connected || reach == Reach::Busy) return false;
  }
  ::unlink(addr->sun_path);
  LocalFd fd = newLocalSocket();
  if (fd.get() < 0 || ::bind(fd.get(), reinterpret_cast<const sockaddr *>(&*addr), sizeof(*addr)) != 0) return false;
  // The folder is the user's alone already; the socket is too, whatever the process's umask.
  struct stat st {};
  if (::chmod(addr->sun_path, 0600) != 0 || ::lstat(addr->sun_path, &st) != 0 || ::listen(fd.get(), kListenBacklog) != 0) {
    ::unlink(addr->sun_path);
    return false;
  }
  boundDevice_ = st.st_dev;
  boundInode_ = st.st_ino;
  listenFd_ = fd.release();
  acceptNotifier_ = new QSocketNotifier(listenFd_, QSocketNotifier::Read, this);
  connect(acceptNotifier_, &QSocketNotifier::activated, this, [this] { acceptPending(); });
  return true;
#else
  return false;
#endif
}

void InstanceServer::acceptPending() {
#if defined(Q_OS_UNIX)
  for (;;) {
    LocalFd fd(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
    if (fd.get() < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return;
      // Out of descriptors or memory: the waiting connection would wake this at once again, so
      // listening pauses a moment.
      acceptNotifier_->setEnabled(false);
      QTimer::singleShot(100, this, [this] {
        if (acceptNotifier_) acceptNotifier_->setEnabled(true);
      });
      return;
    }
    // Another user's process is dropped unread, and so is a launch past the bound.
    if (!peerIsCurrentUser(fd.get()) || int(connections_.size()) >= kMaxConnections) continue;
    auto *c = new Connection(fd.release(), this);
    connections_.push_back(c);
    connect(&c->notifier, &QSocketNotifier::activated, this, [this, c] { readFrom(c); });
    // A connection that never completes its line is dropped, so that it holds nothing for long.
    connect(&c->deadline, &QTimer::timeout, this, [this, c] { drop(c); });
    c->deadline.start(lineTimeoutMs);
  }
#endif
}

void InstanceServer::drop(Connection *connection) {
  const auto it = std::find(connections_.begin(), connections_.end(), connection);
  if (it == connections_.end()) return;
  connections_.erase(it);
  connection->close();
  // It may be the sender of the signal being handled.
  connection->deleteLater();
}

void InstanceServer::readFrom(Connection *c) {
#if defined(Q_OS_UNIX)
  qsizetype lineEnd = -1;
  while (lineEnd < 0) {
    char buf[65536];
    const ssize_t n = ::read(c->fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;  // the rest comes later
    if (n <= 0) {  // gone before its line ended
      drop(c);
      return;
    }
    const qsizetype before = c->received.size();
    c->received.append(buf, n);
    lineEnd = c->received.indexOf('\n', before);
    if (lineEnd < 0 ? c->received.size() > kMaxMessage : lineEnd >= kMaxMessage) {
      drop(c);
      return;
    }
  }
  const QByteArray line = c->received.left(lineEnd);
  drop(c);
  const QJsonDocument doc = QJsonDocument::fromJson(line);
  if (!doc.isObject() || !doc.object().value(QStringLiteral("args")).isArray()) return;
  QStringList args;
  for (const QJsonValue &v : doc.object().value(QStringLiteral("args")).toArray()) args << v.toString();
  // Last: a receiver may delete this server.
  if (args.isEmpty())
    emit showRequested();
  else
    emit argumentsReceived(args);
#else
  drop(c);
#endif
}

}  // namespace cvrunner
