#include "common/http_service.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QCoroFuture>
#include <deque>
#include <qcoro/qcorosignal.h>

#include "common/option_helpers.h"
#include "log.h"
#include "models/native_model.h"
#include "net_access.h"
#include "models/task_helpers.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

// The window's direct requests; made with its first one (null when the network library is missing).
struct HttpWindowNetwork {
  std::unique_ptr<cv::NetAccess> access{cv::NetAccess::create(nullptr)};
};

// Requests through the core are keyed by their URL text there, so two at once to one URL would
// share one status: they take turns here.
struct CoreUrlTurns {
  QHash<QString, std::deque<std::shared_ptr<QPromise<void>>>> waiting;  // a key exists while a turn is taken
};

const QString kRequestFailed = QStringLiteral("The HTTP request failed");

// Hands the URL's turn to the next waiting request when it goes out of scope.
class CoreUrlTurn {
 public:
  CoreUrlTurn(std::shared_ptr<CoreUrlTurns> turns, QString url) : turns_(std::move(turns)), url_(std::move(url)) {}
  CoreUrlTurn(const CoreUrlTurn &) = delete;
  CoreUrlTurn &operator=(const CoreUrlTurn &) = delete;
  ~CoreUrlTurn() {
    auto it = turns_->waiting.find(url_);
    if (it == turns_->waiting.end()) return;
    if (it->empty()) {
      turns_->waiting.erase(it);
      return;
    }
    std::shared_ptr<QPromise<void>> next = it->front();
    it->pop_front();
    next->finish();
  }

 private:
  std::shared_ptr<CoreUrlTurns> turns_;
  QString url_;
};

}  // namespace

QString httpMethodName(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return QStringLiteral("get");
    case HttpMethod::post: return QStringLiteral("post");
    case HttpMethod::put: return QStringLiteral("put");
    case HttpMethod::delete_: return QStringLiteral("delete");
  }
  return QStringLiteral("get");
}

HttpSettings &HttpService::settings(cv::WindowContext &ctx) {
  auto s = ctx.registry().find<HttpSettings>();
  if (!s) s = ctx.registry().put(std::make_shared<HttpSettings>());
  return *s;
}

QCoro::Task<HttpResponse> HttpService::get(cv::WindowContext &ctx, QUrl url,
                                           std::optional<QMap<QString, QString>> headers, HttpTimeout timeout) {
  HttpService service(ctx);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::get, std::move(headers), std::nullopt, timeout);
}

QCoro::Task<HttpResponse> HttpService::post(cv::WindowContext &ctx, QUrl url, std::optional<QByteArray> body,
                                            std::optional<QMap<QString, QString>> headers) {
  HttpService service(ctx);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::post, std::move(headers), std::move(body));
}

QCoro::Task<HttpResponse> HttpService::put(cv::WindowContext &ctx, QUrl url, std::optional<QByteArray> body,
                                           std::optional<QMap<QString, QString>> headers) {
  HttpService service(ctx);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::put, std::move(headers), std::move(body));
}

QCoro::Task<HttpResponse> HttpService::del(cv::WindowContext &ctx, QUrl url, std::optional<QByteArray> body,
                                           std::optional<QMap<QString, QString>> headers) {
  HttpService service(ctx);
  co_return co_await service.sendRequest(std::move(url), HttpMethod::delete_, std::move(headers), std::move(body));
}

QCoro::Task<HttpResponse> HttpService::sendRequest(QUrl url, HttpMethod method,
                                                   std::optional<QMap<QString, QString>> headers,
                                                   std::optional<QByteArray> body, HttpTimeout timeout) {
  QElapsedTimer started;
  started.start();
  QMap<QString, QString> sent =
      headers ? *headers : QMap<QString, QString>{{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
  if (method == HttpMethod::get) body.reset();
  // An unset "enable-ui-http-on-core" counts as on; otherwise a proxy sends through the core too.
  bool viaCore = mainGetLocalBoolOptionSync(ctx_, QStringLiteral("enable-ui-http-on-core"));
  if (!viaCore) {
    QPointer<cv::WindowContext> alive(&ctx_);
    viaCore = co_await PlatformFFI::of(ctx_).bind().mainGetProxyStatus();
    if (!alive) throw HttpRequestError(kRequestFailed.toStdString());
  }
  // What is left of the request's own bound after the proxy question (at least 1 ms: 0 means none).
  const int boundMs = timeout.ms > 0 ? int(std::max<qint64>(1, timeout.ms - started.elapsed())) : 0;
  if (viaCore) co_return co_await throughCore(std::move(url), method, std::move(sent), std::move(body), boundMs);
  co_return co_await direct(std::move(url), method, std::move(sent), std::move(body), boundMs);
}

QCoro::Task<HttpResponse> HttpService::direct(QUrl url, HttpMethod method, QMap<QString, QString> headers,
                                              std::optional<QByteArray> body, int boundMs) {
  auto net = ctx_.registry().find<HttpWindowNetwork>();
  if (!net) net = ctx_.registry().put(std::make_shared<HttpWindowNetwork>());
  if (!net->access) throw HttpRequestError(kRequestFailed.toStdString());
  cv::NetRequest request;
  request.url = url;
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) request.headers.append({it.key().toUtf8(), it.value().toUtf8()});
  const int generalMs = settings(ctx_).directTimeoutMs;
  // The transfer time-out counts from the last byte moved; the request's own bound counts from
  // its start, so a server that trickles cannot stretch it.
  request.transferTimeoutMs = boundMs > 0 ? std::min(boundMs, generalMs) : generalMs;
  // The token must not follow a redirect to another server.
  request.redirects = cv::NetRequest::Redirects::sameOrigin;
  static const QByteArray verbs[] = {"GET", "POST", "PUT", "DELETE"};
  request.verb = verbs[static_cast<int>(method)];
  request.body = std::move(body);
  // Owned by the window's access point: a request still running when the window goes is aborted.
  QPointer<cv::NetCall> call = net->access->send(request, net->access.get());
  // Shared: aborting finishes the call at once, and this task may be gone when the timer returns.
  auto overBound = std::make_shared<bool>(false);
  if (boundMs > 0 && !call->isFinished())
    QTimer::singleShot(boundMs, call.data(), [c = call.data(), overBound] {
      *overBound = true;
      c->abort();
    });
  if (!call->isFinished()) co_await qCoro(call.data(), &cv::NetCall::finished);
  if (!call) throw HttpRequestError("the request was cancelled");
  const cv::NetResult result = call->result();
  call->deleteLater();
  HttpResponse out;
  out.status = result.status;
  out.reasonPhrase = result.reasonPhrase;
  for (const auto &[name, value] : result.headers) out.headers.insert(QString::fromUtf8(name).toLower(), QString::fromUtf8(value));
  out.body = result.body;
  const bool timedOut = *overBound || result.cancelled;
  if (out.status == 0)
    throw HttpRequestError((timedOut ? QStringLiteral("The request timed out") : result.errorText).toStdString());
  co_return out;
}

QCoro::Task<HttpResponse> HttpService::throughCore(QUrl url, HttpMethod method, QMap<QString, QString> headers,
                                                   std::optional<QByteArray> body, int boundMs) {
  QPointer<cv::WindowContext> alive(&ctx_);
  // The request's own bound counts the wait for the URL's turn too; the general one does not.
  QElapsedTimer sinceStart;
  sinceStart.start();
  const QString key = url.toString(QUrl::FullyEncoded);
  auto turns = ctx_.registry().find<CoreUrlTurns>();
  if (!turns) turns = ctx_.registry().put(std::make_shared<CoreUrlTurns>());
  if (turns->waiting.contains(key)) {
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    turns->waiting[key].push_back(promise);
    co_await promise->future();
  } else {
    turns->waiting.insert(key, {});
  }
  CoreUrlTurn turn(turns, key);
  if (!alive) throw HttpRequestError(kRequestFailed.toStdString());
  nlohmann::json headerJson = nlohmann::json::object();
  for (auto it = headers.cbegin(); it != headers.cend(); ++it) headerJson[it.key().toStdString()] = it.value().toStdString();
  const std::optional<QString> bodyText = body ? std::optional<QString>(QString::fromUtf8(*body)) : std::nullopt;
  try {
    co_await PlatformFFI::of(*alive).bind().mainHttpRequest(key, httpMethodName(method), bodyText,
                                                            QString::fromStdString(headerJson.dump()));
  } catch (const std::exception &e) {
    // The core refused it (too many at once, not a web address): its reason names no secret.
    throw HttpRequestError(kRequestFailed.toStdString() + ": " + e.what());
  }
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    if (!alive) throw HttpRequestError(kRequestFailed.toStdString());
    const std::optional<QString> status = co_await PlatformFFI::of(*alive).bind().mainGetHttpStatus(key);
    if (!status) throw HttpRequestError(kRequestFailed.toStdString());
    if (*status != QLatin1String(" ")) co_return parseCoreResult(*status);
    if (!alive) throw HttpRequestError(kRequestFailed.toStdString());
    qint64 left = settings(*alive).coreGiveUpMs - waited.elapsed();
    if (boundMs > 0) left = std::min(left, boundMs - sinceStart.elapsed());
    if (left <= 0) throw HttpRequestError(kRequestFailed.toStdString());
    const int pause = int(std::min<qint64>(settings(*alive).pollIntervalMs, left));
    if (!co_await cv::sleepFor(pause)) throw HttpRequestError(kRequestFailed.toStdString());
  }
}

HttpResponse HttpService::parseCoreResult(const QString &text) {
  const std::string raw = text.toStdString();
  QString why;
  try {
    const nlohmann::json v = parseBoundedJson(raw);
    if (!v.is_object()) throw std::runtime_error("not an object");
    HttpResponse out;
    const auto &body = v.at("body");
    if (!body.is_string()) throw std::runtime_error("body is not a text");
    out.body = QByteArray::fromStdString(body.get<std::string>());
    const auto &status = v.at("status_code");
    if (!status.is_number_integer()) throw std::runtime_error("status_code is not an integer");
    const int64_t code = status.get<int64_t>();
    if (code < 0 || code > 999) throw std::runtime_error("status_code out of range");
    out.status = static_cast<int>(code);
    if (auto h = v.find("headers"); h != v.end()) {
      if (!h->is_object()) throw std::runtime_error("headers is not an object");
      for (const auto &[name, value] : h->items()) {
        if (!value.is_string()) throw std::runtime_error("a header value is not a text");
        out.headers.insert(QString::fromStdString(name).toLower(), QString::fromStdString(value.get<std::string>()));
      }
    }
    return out;
  } catch (const nlohmann::json::parse_error &) {
    why = QStringLiteral("not JSON");  // its message quotes the text
  } catch (const std::exception &e) {
    why = QString::fromUtf8(e.what());
  }
  // Only the size: the text may carry a token or the account's secrets.
  cv::log(QStringLiteral("Failed to parse response (") + QString::number(raw.size()) + QStringLiteral(" bytes): ") +
          why.left(80));
  throw HttpRequestError("Failed to parse response.");
}
