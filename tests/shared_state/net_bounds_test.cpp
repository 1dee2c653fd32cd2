// Direct requests against a server that answers too much, too slowly or elsewhere: the byte bound
// ends a request on its Content-Length and on the bytes as they come, the whole-request time-out
// ends a trickle, a cut-off answer is no answer, and a web avatar takes all of these with it.
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "common/widgets/shared_views.h"
#include "core_fixture.h"
#include "net_access.h"

namespace {

// Peak resident memory of this process so far (VmHWM), in KiB.
qint64 netBoundsPeakKiB() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray &line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
  return 0;
}

// A loopback server whose answer is chosen by path: how much it claims, how much it sends, how fast.
class HostileHttp : public QObject {
 public:
  struct Answer {
    Answer(QByteArray h, qint64 n, int trickle = 0, bool close = false, QByteArray whole = {})
        : head(std::move(h)), bytes(n), trickleMs(trickle), closeEarly(close), body(std::move(whole)) {}
    QByteArray head;   // status line and headers, without the blank line
    qint64 bytes;      // body bytes sent in all
    int trickleMs;     // > 0: one byte every so often
    bool closeEarly;   // stop after the first chunk and close
    QByteArray body;   // sent whole instead of `bytes` filler bytes
  };
  std::function<Answer(const QByteArray &path)> answer;
  QList<QByteArray> paths;  // requested, in order
  qint64 sent = 0;          // body bytes written to all connections

  HostileHttp() {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = server_.nextPendingConnection()) {
        s->setParent(this);
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onRequest(s); });
      }
    });
    server_.listen(QHostAddress::LocalHost);
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }
  int port() const { return server_.serverPort(); }

 private:
  void onRequest(QTcpSocket *s) {
    QByteArray &buf = pending_[s];
    buf += s->readAll();
    const qsizetype end = buf.indexOf("\r\n\r\n");
    if (end < 0) return;
    const QByteArray path = buf.left(buf.indexOf('\r')).split(' ').value(1);
    buf.clear();
    paths << path;
    const Answer a = answer(path);
    s->write(a.head + "\r\n\r\n");
    if (!a.body.isEmpty()) {
      s->write(a.body);
      sent += a.body.size();
      return;
    }
    auto left = std::make_shared<qint64>(a.bytes);
    QPointer<QTcpSocket> alive(s);
    if (a.trickleMs > 0) {
      auto *timer = new QTimer(s);
      QObject::connect(timer, &QTimer::timeout, s, [this, s, left, timer] {
        if (*left <= 0 || s->state() != QAbstractSocket::ConnectedState) {
          timer->stop();
          return;
        }
        s->write("x");
        --*left;
        ++sent;
      });
      timer->start(a.trickleMs);
      return;
    }
    // Writes a chunk whenever the socket's queue runs low, until all is sent or the peer leaves.
    auto pump = [this, alive, left, close = a.closeEarly] {
      if (!alive || alive->state() != QAbstractSocket::ConnectedState) return;
      static const QByteArray chunk(64 * 1024, 'x');
      while (*left > 0 && alive->bytesToWrite() < 512 * 1024) {
        const qint64 n = std::min<qint64>(*left, chunk.size());
        alive->write(chunk.constData(), n);
        *left -= n;
        sent += n;
        if (close) {
          alive->disconnectFromHost();
          return;
        }
      }
      if (*left <= 0) alive->disconnectFromHost();
    };
    QObject::connect(s, &QTcpSocket::bytesWritten, s, pump);
    pump();
  }
  QTcpServer server_;
  QMap<QTcpSocket *, QByteArray> pending_;
};

class NetBoundsTest : public ::testing::Test {
 protected:
  // Sends one request and waits for its end.
  cv::NetResult fetch(const cv::NetRequest &request, int ms = 20000) {
    std::unique_ptr<cv::NetAccess> access(cv::NetAccess::create(nullptr));
    if (!access) {
      ADD_FAILURE() << "no network library";
      return {};
    }
    QPointer<cv::NetCall> call = access->send(request, access.get());
    EXPECT_TRUE(cvtest::waitUntil([&] { return !call || call->isFinished(); }, ms));
    return call ? call->result() : cv::NetResult{};
  }
  static constexpr qint64 kBound = 1024 * 1024;
  static constexpr qint64 kStreamed = 256ll * 1024 * 1024;  // what the server would send
};

TEST_F(NetBoundsTest, AnAnswerPastTheByteBoundEndsTheRequestEarly) {
  HostileHttp server;
  server.answer = [](const QByteArray &path) -> HostileHttp::Answer {
    if (path == "/claims")  // says 1 GiB up front
      return {"HTTP/1.1 200 OK\r\nContent-Length: 1073741824", 64 * 1024};
    if (path == "/stream")  // no length: the bytes themselves pass the bound
      return {"HTTP/1.1 200 OK\r\nConnection: close", kStreamed};
    if (path == "/fits")
      return {"HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(kBound), kBound};
    return {"HTTP/1.1 404 Not Found\r\nContent-Length: 4", 4};
  };
  const struct {
    const char *name;
    const char *path;
    bool tooLarge;
    int status;
  } cases[] = {
      {"a Content-Length past the bound", "/claims", true, 0},
      {"a stream without a length", "/stream", true, 0},
      {"exactly the bound", "/fits", false, 200},
      {"an HTTP error keeps its status", "/gone", false, 404},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.sent = 0;
    const qint64 peakBefore = netBoundsPeakKiB();
    cv::NetRequest request;
    request.url = QUrl(server.base() + QLatin1String(c.path));
    request.maxBodyBytes = kBound;
    const cv::NetResult r = fetch(request);
    EXPECT_EQ(r.tooLarge, c.tooLarge);
    EXPECT_EQ(r.status, c.status);
    if (c.tooLarge) {
      EXPECT_TRUE(r.failed);
      EXPECT_TRUE(r.body.isEmpty());
      EXPECT_TRUE(r.errorText.contains(QStringLiteral("larger than"))) << r.errorText.toStdString();
      // The reader stopped: the server could not send much past what the sockets hold.
      EXPECT_LT(server.sent, 64 * kBound);
    } else if (c.status == 200) {
      EXPECT_EQ(r.body.size(), kBound);
    }
    RecordProperty(std::string("peak_growth_kib_") + (c.path + 1), std::to_string(netBoundsPeakKiB() - peakBefore));
  }
}

TEST_F(NetBoundsTest, ATrickleEndsAtTheTotalTimeOutAndACutOffAnswerIsNoAnswer) {
  HostileHttp server;
  server.answer = [](const QByteArray &path) -> HostileHttp::Answer {
    if (path == "/trickle") return {"HTTP/1.1 200 OK\r\nContent-Length: 100000", 100000, 20};
    return {"HTTP/1.1 200 OK\r\nContent-Length: 1000000", 1000000, 0, true};  // sends 64 KiB, then closes
  };
  // Each byte comes well within the transfer time-out, so only the whole-request bound ends it.
  cv::NetRequest trickle;
  trickle.url = QUrl(server.base() + QStringLiteral("/trickle"));
  trickle.transferTimeoutMs = 5000;
  trickle.totalTimeoutMs = 400;
  QElapsedTimer t;
  t.start();
  const cv::NetResult slow = fetch(trickle);
  EXPECT_GE(t.elapsed(), 350);
  if (!cvtest::kSanitizedBuild) EXPECT_LT(t.elapsed(), 4000);
  EXPECT_EQ(slow.status, 0) << "a status line is no answer when the body never came";
  EXPECT_TRUE(slow.cancelled);
  EXPECT_TRUE(slow.body.isEmpty());
  EXPECT_EQ(slow.errorText, QStringLiteral("The request timed out"));

  cv::NetRequest cut;
  cut.url = QUrl(server.base() + QStringLiteral("/cut"));
  const cv::NetResult partial = fetch(cut);
  EXPECT_TRUE(partial.failed);
  EXPECT_EQ(partial.status, 0) << "a body cut short must not pass for a whole answer";
  EXPECT_TRUE(partial.body.isEmpty());
}

// A body shorter than its Content-Length is a cut-off answer, but not a compressed body, whose
// length once the network library has unpacked it is another.
TEST_F(NetBoundsTest, AnUnpackedBodyShorterThanItsPackedLengthIsWhole) {
  // "hi" packed: 22 bytes on the wire, 2 once unpacked.
  static const QByteArray packed = QByteArray::fromRawData(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xcb\xc8\x04\x00\xac\x2a\x93\xd8\x02\x00\x00\x00", 22);
  HostileHttp server;
  server.answer = [](const QByteArray &) -> HostileHttp::Answer {
    return {"HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 22", 0, 0, false, packed};
  };
  cv::NetRequest get;
  get.url = QUrl(server.base() + QStringLiteral("/packed"));
  const cv::NetResult unpacked = fetch(get);
  EXPECT_FALSE(unpacked.failed) << unpacked.errorText.toStdString();
  EXPECT_EQ(unpacked.status, 200);
  EXPECT_EQ(unpacked.body, QByteArray("hi"));
}

// A red square as PNG bytes.
QByteArray netBoundsRedPng() {
  QImage image(8, 8, QImage::Format_ARGB32);
  image.fill(Qt::red);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST_F(NetBoundsTest, AWebAvatarIsBoundedAndStaysWithItsServer) {
  const QByteArray png = netBoundsRedPng();
  HostileHttp other;
  const HostileHttp::Answer picture{
      "HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " + QByteArray::number(png.size()), 0, 0, false, png};
  other.answer = [picture](const QByteArray &) { return picture; };
  HostileHttp server;
  const QString elsewhere = other.base() + QStringLiteral("/me.png");
  server.answer = [&](const QByteArray &p) -> HostileHttp::Answer {
    if (p == "/huge.png") return {"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nConnection: close", kStreamed};
    if (p == "/away.png") return {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: " + elsewhere.toUtf8(), 0};
    if (p == "/here.png") return {"HTTP/1.1 302 Found\r\nContent-Length: 0\r\nLocation: /me.png", 0};
    return picture;
  };
  const struct {
    const char *name;
    const char *path;
    bool picture;
  } cases[] = {
      {"an endless answer", "/huge.png", false},
      {"a redirect to another server", "/away.png", false},
      {"a redirect on the same server", "/here.png", true},
  };
  QWidget window;
  window.resize(200, 200);
  window.show();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    server.sent = 0;
    std::unique_ptr<QWidget> avatar(buildAvatarWidget(server.base() + QLatin1String(c.path), 32, std::nullopt, [] {
      auto *l = new QLabel(QStringLiteral("fallback"));
      l->setObjectName(QStringLiteral("cvAvatarFallback"));
      return l;
    }, &window));
    avatar->resize(32, 32);
    avatar->show();
    if (c.picture) {
      EXPECT_TRUE(cvtest::waitUntil([&] { return avatar->grab().toImage().pixelColor(16, 16) == QColor(Qt::red); }, 30000));
    } else {
      EXPECT_TRUE(cvtest::waitUntil(
          [&] { return avatar->findChild<QWidget *>(QStringLiteral("cvAvatarFallback")) != nullptr; }, 30000));
    }
    EXPECT_LT(server.sent, 64 * kMaxAvatarBytes);
  }
  EXPECT_TRUE(other.paths.isEmpty()) << "the other server heard nothing";
}

}  // namespace
