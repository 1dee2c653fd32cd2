// The HTTP transport of the account client (and of the few other requests of the program): a
// request goes either directly (a fresh request on the window's network manager, 30 s time-out,
// TLS checks on) or through the core, which performs it while the transport polls for the outcome
// every 100 ms. Both paths give the same response; status codes are the caller's to judge, and
// only a failed request (no answer, the time-out, an unreadable core result) throws
// HttpRequestError. Headers and bodies are never logged (they carry the access token).
//
// A request that carries credentials never follows a redirect to another origin: the direct path
// follows same-origin redirects only, the core none. Requests through the core to one URL take
// turns across the whole process (the core's status is per URL and per process), so an answer
// never reaches another window's request.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QUrl>
#include <optional>
#include <qcoro/qcorotask.h>
#include <stdexcept>

namespace cv {
class WindowContext;
}

enum class HttpMethod { get, post, put, delete_ };
// "get", "post", "put" or "delete": the method text handed to the core.
QString httpMethodName(HttpMethod method);

struct HttpResponse {
  int status = 0;
  QMap<QString, QString> headers;  // names in lower case
  QByteArray body;
  QString reasonPhrase;  // the direct path only
};

// A request that got no response: its text is fit for a log line or a dialog (no URL or body).
class HttpRequestError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The window's transport settings; tests shorten the waits.
struct HttpSettings {
  int directTimeoutMs = 30000;
  int pollIntervalMs = 100;
  int coreGiveUpMs = 35000;  // a core request still running then counts as failed
  // The largest direct answer taken, as the core bounds its own: a larger one fails the request
  // as soon as its Content-Length or its bytes pass it.
  qint64 directMaxBodyBytes = 16 * 1024 * 1024;
};

// What one request may take at most, from its start to its response, on either path; 0 leaves
// only the settings' general bounds. A shorter bound never lengthens those.
struct HttpTimeout {
  int ms = 0;
};

class HttpService {
 public:
  explicit HttpService(cv::WindowContext &ctx) : ctx_(ctx) {}

  static HttpSettings &settings(cv::WindowContext &ctx);

  // No header map: {"Content-Type": "application/json"}; a given map is sent as it is. A request
  // that outlasts `timeout` fails as one without an answer.
  QCoro::Task<HttpResponse> sendRequest(QUrl url, HttpMethod method,
                                        std::optional<QMap<QString, QString>> headers = std::nullopt,
                                        std::optional<QByteArray> body = std::nullopt, HttpTimeout timeout = {});

  static QCoro::Task<HttpResponse> get(cv::WindowContext &ctx, QUrl url,
                                       std::optional<QMap<QString, QString>> headers = std::nullopt,
                                       HttpTimeout timeout = {});
  static QCoro::Task<HttpResponse> post(cv::WindowContext &ctx, QUrl url, std::optional<QByteArray> body,
                                        std::optional<QMap<QString, QString>> headers = std::nullopt);
  static QCoro::Task<HttpResponse> put(cv::WindowContext &ctx, QUrl url, std::optional<QByteArray> body,
                                       std::optional<QMap<QString, QString>> headers = std::nullopt);
  static QCoro::Task<HttpResponse> del(cv::WindowContext &ctx, QUrl url, std::optional<QByteArray> body,
                                       std::optional<QMap<QString, QString>> headers = std::nullopt);

  // Reads the core's result text: {"body": text, "headers": {name: text}, "status_code": integer}.
  // Throws HttpRequestError("Failed to parse response.") for anything else.
  static HttpResponse parseCoreResult(const QString &text);

 private:
  QCoro::Task<HttpResponse> direct(QUrl url, HttpMethod method, QMap<QString, QString> headers,
                                   std::optional<QByteArray> body, int boundMs);
  QCoro::Task<HttpResponse> throughCore(QUrl url, HttpMethod method, QMap<QString, QString> headers,
                                        std::optional<QByteArray> body, int boundMs);

  cv::WindowContext &ctx_;
};
