#include "common/http_service.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>
#include <deque>
#include <qcoro/qcorosignal.h>

#include "common/option_helpers.h"
#include "log.h"
#include "models/native_model.h"
#include "net_access.h"
#include "utils/task_helpers.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

// The window's direct requests; made with its first one (null when the network library is missing).
struct HttpWindowNetwork {
  std::unique_ptr<cv::NetAccess> access{cv::NetAccess::create(nullptr)};
};

const QString kRequestFailed = QStringLiteral("The HTTP request failed");

// Requests through the core are keyed by their URL text there, and the core is one per process:
// two at once to one URL, from any window, would share one status and could take each other's
// answer. So they take turns per process. A request that ends before reading its final status (its
// bound ran out, its window closed) leaves an answer in the core that the next one must read first.
struct CoreUrlTurnState {
  QPromise<void> granted;  // finished when the turn passes to this request
  bool holds = false;
};

struct CoreUrlTurns {
  // A key exists while a turn is taken; its list holds the requests waiting after the holder.
  QHash<QString, std::deque<std::shared_ptr<CoreUrlTurnState>>> waiting;
  // Requests the core still has for the URL that nobody will read (started, never read to the end).
  QHash<QString, int> abandoned;
};

CoreUrlTurns &coreUrlTurns() {
  static CoreUrlTurns turns;  // the main thread's only
  return turns;
}

// One request's place in the URL's turns: waiting, then holding, and on its end (however it
// ends) the turn passes on. A waiter that goes away leaves the line; a holder that goes away
// before its request was read to the end leaves that answer counted for the next to read.
class CoreUrlTurn {
 public:
  explicit CoreUrlTurn(QString url) : url_(std::move(url)), state_(std::make_shared<CoreUrlTurnState>()) {
    CoreUrlTurns &turns = coreUrlTurns();
    auto it = turns.waiting.find(url_);
    if (it == turns.waiting.end()) {
      turns.waiting.insert(url_, {});
      state_->holds = true;
    } else {
      state_->granted.start();
      it->push_back(state_);
    }
  }
  CoreUrlTurn(const CoreUrlTurn &) = delete;
  CoreUrlTurn &operator=(const CoreUrlTurn &) = delete;
  ~CoreUrlTurn() {
    CoreUrlTurns &turns = coreUrlTurns();
    auto it = turns.waiting.find(url_);
    if (it == turns.waiting.end()) return;
    if (!state_->holds) {
      std::erase(*it, state_);
      return;
    }
    if (unread_ > 0) turns.abandoned[url_] += unread_;
    if (it->empty()) {
      turns.waiting.erase(it);
      return;
    }
    std::shared_ptr<CoreUrlTurnState> next = it->front();
    it->pop_front();
    next->holds = true;  // from now on its end passes the turn on, even before it resumes
    next->granted.finish();
  }

  bool holds() const { return state_->holds; }
  QFuture<void> granted() { return state_->granted.future(); }
  // How many answers the core still has for the URL that this request would leave unread if it
  // ended now (its own and the earlier ones it has not read past yet).
  void setUnread(int answers) { unread_ = answers; }

 private:
  QString url_;
  std::shared_ptr<CoreUrlTurnState> state_;
  int unread_ = 0;
};

// The core's result text read into a response, or why it could not be (no log: it may run on a
// worker thread).
struct CoreResultRead {
  std::optional<HttpResponse> response;
  QString why;
  size_t bytes = 0;
};

CoreResultRead readCoreResult(const QString &text) {
  const std::string raw = text.toStdString();
  CoreResultRead out;
  out.bytes = raw.size();
  try {
    const nlohmann::json v = parseBoundedJson(raw);
    if (!v.is_object()) throw std::runtime_error("not an object");
    HttpResponse r;
    const auto &body = v.at("body");
    if (!body.is_string()) throw std::runtime_error("body is not a text");
    r.body = QByteArray::fromStdString(body.get<std::string>());
    const auto &status = v.at("status_code");
    if (!status.is_number_integer()) throw std::runtime_error("status_code is not an integer");
    const int64_t code = status.get<int64_t>();
    if (code < 0 || code > 999) throw std::runtime_error("status_code out of range");
    r.status = static_cast<int>(code);
    if (auto h = v.find("headers"); h != v.end()) {
      if (!h->is_object()) throw std::runtime_error("headers is not an object");
      for (const auto &[name, value] : h->items()) {
        if (!value.is_string()) throw std::runtime_error("a header value is not a text");
        r.headers.insert(QString::fromStdString(name).toLower(), QString::fromStdString(value.get<std::string>()));
      }
    }
    out.response = std::move(r);
  } catch (const nlohmann::json::parse_error &) {
    out.why = QStringLiteral("not JSON");  // its message quotes the text
  } catch (const std::exception &e) {
    out.why = QString::fromUtf8(e.what());
  }
  return out;
}

HttpResponse coreResultOrThrow(CoreResultRead read) {
  if (read.response) return std::move(*read.response);
  // Only the size: the text may carry a token or the account's secrets.
  cv::log(QStringLiteral("Failed to parse response (") + QString::number(read.bytes) + QStringLiteral(" bytes): ") +
          read.why.left(80));
  throw HttpRequestError("Failed to parse response.");
}

// A result this long is read on a worker thread: parsing megabytes would hold the window.
constexpr qsizetype kCoreResultReadInline = 256 * 1024;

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
  request.maxBodyBytes = settings(ctx_).directMaxBodyBytes;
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
  CoreUrlTurn turn(key);
  QFuture<void> granted = turn.granted();
  if (!turn.holds()) co_await granted;
  if (!alive) throw HttpRequestError(kRequestFailed.toStdString());
  // What is left of the general and the request's own bound (the first counted from `waited`).
  QElapsedTimer waited;
  waited.start();
  auto msLeft = [&]() -> qint64 {
    qint64 left = settings(*alive).coreGiveUpMs - waited.elapsed();
    if (boundMs > 0) left = std::min(left, boundMs - sinceStart.elapsed());
    return left;
  };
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
  // Answers left by earlier requests to this URL that ended without reading them come first (the
  // core answers a URL's requests in order): they are read and dropped before this one's. The
  // request is sent before that, so a server that never answers the earlier ones still gets it.
  // From here until its final status is read, an end of this request leaves its answer behind,
  // and those earlier ones not yet read.
  int ahead = coreUrlTurns().abandoned.take(key);
  turn.setUnread(ahead + 1);
  waited.restart();
  for (;;) {
    if (!alive) throw HttpRequestError(kRequestFailed.toStdString());
    const std::optional<QString> status = co_await PlatformFFI::of(*alive).bind().mainGetHttpStatus(key);
    if (!status) {
      turn.setUnread(0);  // the core has nothing left for the URL
      throw HttpRequestError(kRequestFailed.toStdString());
    }
    if (*status != QLatin1String(" ") && ahead > 0) {
      turn.setUnread(--ahead + 1);
      continue;
    }
    if (*status != QLatin1String(" ")) {
      turn.setUnread(0);
      if (status->size() <= kCoreResultReadInline) co_return parseCoreResult(*status);
      QFuture<CoreResultRead> reading = QtConcurrent::run([text = *status] { return readCoreResult(text); });
      CoreResultRead read = co_await reading;
      co_return coreResultOrThrow(std::move(read));
    }
    if (!alive) throw HttpRequestError(kRequestFailed.toStdString());
    const qint64 left = msLeft();
    if (left <= 0) throw HttpRequestError(kRequestFailed.toStdString());
    const int pause = int(std::min<qint64>(settings(*alive).pollIntervalMs, left));
    if (!co_await cv::sleepFor(pause)) throw HttpRequestError(kRequestFailed.toStdString());
  }
}

HttpResponse HttpService::parseCoreResult(const QString &text) { return coreResultOrThrow(readCoreResult(text)); }
