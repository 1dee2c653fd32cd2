// Direct HTTP requests, made by the program's network library (libtaveron-net beside the
// application library). That library and the ones it pulls in (TLS, proxy discovery, Kerberos) are
// loaded when the first direct request is made, not at every start: most starts make none, as
// requests go through the core unless a setting says otherwise.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <optional>
#include <utility>

namespace cv {

using NetHeaders = QList<std::pair<QByteArray, QByteArray>>;

struct NetRequest {
  QUrl url;
  QByteArray verb = "GET";
  NetHeaders headers;
  std::optional<QByteArray> body;
  int transferTimeoutMs = 0;  // counted from the last byte moved; 0: none
  int totalTimeoutMs = 0;     // the whole request, however the bytes come; 0: none
  // The most body bytes taken: a larger Content-Length, or more bytes as they arrive, abort the
  // request (a failed result, tooLarge). 0: none.
  qint64 maxBodyBytes = 0;
  // Redirects followed: any but from https to http, or (a request carrying credentials) only those
  // to the same origin.
  enum class Redirects { noLessSafe, sameOrigin } redirects = Redirects::noLessSafe;
};

// A request that did not end with a whole answer (a network error, abort, time-out, too large)
// has status 0 and no body, even when a status line had arrived.
struct NetResult {
  int status = 0;  // 0: no (whole) HTTP answer
  QString reasonPhrase;
  NetHeaders headers;
  QByteArray body;
  bool failed = false;    // any network or HTTP-level error
  bool cancelled = false;  // aborted, or a time-out ran out
  bool tooLarge = false;   // the body passed maxBodyBytes
  QString errorText;
};

// One request in flight. `finished` is emitted once, on the thread that sent it, never from within
// send(); abort() finishes it at once (a cancelled result). Deleting it aborts what is still running.
class NetCall : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  virtual bool isFinished() const = 0;
  virtual void abort() = 0;
  virtual NetResult result() const = 0;  // complete once finished

 signals:
  void finished();
};

// The requests of one window (connections and their caches are shared between its requests).
class NetAccess : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  // The call belongs to `parent` (or to nobody when it is null).
  virtual NetCall *send(const NetRequest &request, QObject *parent) = 0;

  // A new access point owned by `parent`; null, logged once, when the network library cannot be
  // loaded.
  static NetAccess *create(QObject *parent);
};

}  // namespace cv

// The network library's one export.
extern "C" {
using CvNetAccessCreateFn = cv::NetAccess *(*)(QObject *parent);
}
inline constexpr char kCvNetAccessCreateSymbol[] = "cv_net_access_create";
