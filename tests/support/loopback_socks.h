// A small SOCKS5 proxy on the loopback interface for tests: it takes connect requests (with no
// sign-in or a user name and password), records each target and the sign-in it was given, and
// passes the bytes both ways. Runs on the test's event loop.
#pragma once

#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

namespace cvtest {

// Each accepted connection gets a Client that holds its unread bytes and its step in the exchange.
// Every read goes through onData, which moves that step from greeting through an optional sign-in
// to the request, and then to plain relaying. The request opens a second socket to the target, and
// signals tie the two sockets together, so that bytes and a hang-up on one side reach the other.
// It all runs by signals, so the thread's event loop must spin for anything to move.
class LoopbackSocks : public QObject {
 public:
  struct Connect {
    QByteArray host;  // a name or a dotted address, as the client sent it
    quint16 port = 0;
    QByteArray user, password;
  };
  // An entry is added once a request is parsed, before the target is tried, so refused targets are
  // listed too.
  QList<Connect> connects;

  LoopbackSocks() {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = server_.nextPendingConnection()) {
        s->setParent(this);
        // The client state is a child of its socket and also the context of the connection below,
        // so it goes with the socket and is not called after that.
        auto *c = new Client{s};
        c->setParent(s);
        QObject::connect(s, &QTcpSocket::readyRead, c, [this, c] { onData(*c); });
      }
    });
    // With no port given the system picks a free one, which address() reports.
    server_.listen(QHostAddress::LocalHost);
  }
  QString address() const { return QStringLiteral("127.0.0.1:%1").arg(server_.serverPort()); }

 private:
  struct Client : QObject {
    explicit Client(QTcpSocket *s) : socket(s) {}
    QTcpSocket *socket;
    QPointer<QTcpSocket> target;
    QByteArray buf, user, password;
    enum { Greeting, SignIn, Request, Relay } step = Greeting;
  };

  void onData(Client &c) {
    c.buf += c.socket->readAll();
    // One read may hold several messages or only part of one: the loop goes on while whole
    // messages are left, and returns with the partial bytes kept in buf.
    for (;;) {
      const QByteArray &b = c.buf;
      if (c.step == Client::Greeting) {
        // Lengths go through quint8 since a plain char may be signed. The bytes 05 01 00 need 2 +
        // 1 = 3.
        if (b.size() < 2 || b.size() < 2 + quint8(b[1])) return;
        const QByteArray methods = b.mid(2, quint8(b[1]));
        c.buf.remove(0, 2 + quint8(b[1]));
        // Sign-in is chosen whenever the client offers it, and any name and password pass.
        const bool signIn = methods.contains('\x02');
        c.socket->write(QByteArray("\x05", 1) + (signIn ? '\x02' : '\x00'));
        c.step = signIn ? Client::SignIn : Client::Request;
      } else if (c.step == Client::SignIn) {
        if (b.size() < 2) return;
        const int ulen = quint8(b[1]);
        if (b.size() < 3 + ulen) return;
        const int plen = quint8(b[2 + ulen]);
        // A two-letter name and a one-letter password make 3 + 2 + 1 = 6 bytes, the password's
        // length at index 4.
        if (b.size() < 3 + ulen + plen) return;
        c.user = b.mid(2, ulen);
        c.password = b.mid(3 + ulen, plen);
        c.buf.remove(0, 3 + ulen + plen);
        c.socket->write(QByteArray("\x01\x00", 2));
        c.step = Client::Request;
      } else if (c.step == Client::Request) {
        if (b.size() < 5) return;
        const char kind = b[3];
        int len = 0;
        QByteArray host;
        if (kind == '\x01') {
          len = 4 + 4 + 2;
          if (b.size() < len) return;
          host = QHostAddress(quint32((quint8(b[4]) << 24) | (quint8(b[5]) << 16) | (quint8(b[6]) << 8) |
                                      quint8(b[7])))
                     .toString()
                     .toLatin1();
        } else if (kind == '\x03') {
          // For "localhost" this is 5 + 9 + 2 = 16 bytes, the port in the last two.
          len = 5 + quint8(b[4]) + 2;
          if (b.size() < len) return;
          host = b.mid(5, quint8(b[4]));
        } else {
          c.socket->write(QByteArray("\x05\x08\x00\x01\0\0\0\0\0\0", 10));  // address type not supported
          c.socket->disconnectFromHost();
          return;
        }
        // Read before the removal below, since b refers to the same buffer. The bytes 1F 90 give
        // 31 * 256 + 144 = 8080.
        const quint16 port = quint16((quint8(b[len - 2]) << 8) | quint8(b[len - 1]));
        c.buf.remove(0, len);
        connects << Connect{host, port, c.user, c.password};
        c.target = new QTcpSocket(c.socket);
        QTcpSocket *socket = c.socket;
        QPointer<QTcpSocket> target = c.target;
        QObject::connect(target, &QTcpSocket::connected, socket, [socket] {
          socket->write(QByteArray("\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00", 10));
        });
        QObject::connect(target, &QTcpSocket::readyRead, socket, [socket, target] { socket->write(target->readAll()); });
        QObject::connect(target, &QTcpSocket::disconnected, socket, [socket] { socket->disconnectFromHost(); });
        QObject::connect(target, &QTcpSocket::errorOccurred, socket, [socket, target](QAbstractSocket::SocketError) {
          // Once connected, the client reads the stream as the target's data, so a refusal may
          // only be sent before that.
          if (target->state() != QAbstractSocket::ConnectedState) {
            socket->write(QByteArray("\x05\x05\x00\x01\0\0\0\0\0\0", 10));  // connection refused
            socket->disconnectFromHost();
          }
        });
        QObject::connect(socket, &QTcpSocket::disconnected, target, [target] {
          if (target) target->disconnectFromHost();
        });
        c.step = Client::Relay;
        target->connectToHost(host == "localhost" ? QHostAddress(QHostAddress::LocalHost) : QHostAddress(QString::fromLatin1(host)), port);
      } else {
        if (b.isEmpty()) return;
        // Bytes sent before the target answered wait for it.
        if (!c.target || c.target->state() != QAbstractSocket::ConnectedState) {
          if (c.target)
            QObject::connect(c.target, &QTcpSocket::connected, c.socket, [&c] { onDataAfterConnect(c); },
                             Qt::SingleShotConnection);
          return;
        }
        c.target->write(c.buf);
        c.buf.clear();
        return;
      }
    }
  }
  static void onDataAfterConnect(Client &c) {
    // Several reads may each have queued this call: the first sends the whole buffer, the later
    // ones find it empty.
    if (c.target && !c.buf.isEmpty()) {
      c.target->write(c.buf);
      c.buf.clear();
    }
  }

  QTcpServer server_;
};

}  // namespace cvtest
