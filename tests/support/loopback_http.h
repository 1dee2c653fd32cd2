// A small HTTP/1.1 server on the loopback interface for tests: it records every request and answers
// through a handler the test gives (status and body), or not at all (a server that hangs).
#pragma once

#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <functional>
#include <optional>

namespace cvtest {

class LoopbackHttp : public QObject {
 public:
  struct Request {
    QByteArray method, path;  // path with its query
    QMap<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
  };
  struct Reply {
    int status = 200;
    QByteArray body;
  };
  // None: the request gets no answer (the connection stays open).
  std::function<std::optional<Reply>(const Request &)> handler = [](const Request &) { return Reply{}; };
  QList<Request> requests;

  LoopbackHttp() {
    QObject::connect(&server_, &QTcpServer::newConnection, this, [this] {
      while (QTcpSocket *s = server_.nextPendingConnection()) {
        s->setParent(this);
        QObject::connect(s, &QTcpSocket::readyRead, this, [this, s] { onData(s); });
      }
    });
    server_.listen(QHostAddress::LocalHost);
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

 private:
  void onData(QTcpSocket *s) {
    QByteArray &buf = buffers_[s];
    buf += s->readAll();
    const int end = buf.indexOf("\r\n\r\n");
    if (end < 0) return;
    Request r;
    const QList<QByteArray> lines = buf.left(end).split('\n');
    const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
    r.method = first.value(0);
    r.path = first.value(1);
    int length = 0;
    for (int i = 1; i < lines.size(); ++i) {
      const int colon = lines[i].indexOf(':');
      if (colon < 0) continue;
      const QByteArray name = lines[i].left(colon).trimmed().toLower();
      r.headers[name] = lines[i].mid(colon + 1).trimmed();
      if (name == "content-length") length = r.headers[name].toInt();
    }
    if (buf.size() < end + 4 + length) return;
    r.body = buf.mid(end + 4, length);
    buf.remove(0, end + 4 + length);
    requests << r;
    const auto reply = handler(r);
    if (!reply) return;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(reply->status) + " X\r\nContent-Type: application/json\r\n" +
                     "Content-Length: " + QByteArray::number(reply->body.size()) + "\r\nConnection: close\r\n\r\n" +
                     reply->body;
    s->write(out);
    s->disconnectFromHost();
  }
  QTcpServer server_;
  QMap<QTcpSocket *, QByteArray> buffers_;
};

}  // namespace cvtest
