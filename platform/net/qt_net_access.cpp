// The network library: direct HTTP requests on Qt Network. Loaded by NetAccess::create when the
// first direct request is made.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>

#include "net_access.h"

namespace {

class QtNetCall final : public cv::NetCall {
 public:
  // The reply stays the manager's: a manager that goes first takes its replies along. The body is
  // taken as it arrives, so a bound applies before it is all in memory.
  QtNetCall(QNetworkReply *reply, const cv::NetRequest &request, QObject *parent)
      : cv::NetCall(parent), reply_(reply), maxBodyBytes_(request.maxBodyBytes) {
    if (reply_->isFinished()) {
      // Told on the next turn, as a reply that finishes later is: a caller connects after sending.
      collect();
      QMetaObject::invokeMethod(this, &cv::NetCall::finished, Qt::QueuedConnection);
      return;
    }
    connect(reply_, &QNetworkReply::metaDataChanged, this, [this] {
      const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
      if (maxBodyBytes_ > 0 && length.isValid() && length.toLongLong() > maxBodyBytes_) refuseTooLarge();
    });
    connect(reply_, &QNetworkReply::readyRead, this, [this] { take(); });
    connect(reply_, &QNetworkReply::finished, this, [this] {
      collect();
      emit finished();
    });
    if (request.totalTimeoutMs > 0) {
      // Parented to the call: gone with it, and a finished reply is not aborted again.
      QTimer::singleShot(request.totalTimeoutMs, this, [this] {
        if (done_ || !reply_) return;
        timedOut_ = true;
        reply_->abort();
      });
    }
  }
  ~QtNetCall() override {
    if (!reply_) return;
    reply_->disconnect(this);
    if (!reply_->isFinished()) reply_->abort();
    reply_->deleteLater();
  }

  bool isFinished() const override { return done_; }
  void abort() override {
    if (reply_ && !done_) reply_->abort();  // emits finished, handled above
  }
  cv::NetResult result() const override { return result_; }

 private:
  void take() {
    if (done_ || tooLarge_ || !reply_) return;
    const qint64 available = reply_->bytesAvailable();
    if (maxBodyBytes_ > 0 && body_.size() + available > maxBodyBytes_) {
      refuseTooLarge();
      return;
    }
    body_ += reply_->readAll();
  }
  void refuseTooLarge() {
    if (done_ || tooLarge_ || !reply_) return;
    tooLarge_ = true;
    body_.clear();
    reply_->abort();  // finishes the reply, handled above
  }
  // Whether the reply ended as a whole HTTP answer: no error, or one Qt derives from the status
  // (400, 404, 500, ...), or a redirect the policy did not follow, which the caller reads as the
  // 3xx it is. A connection that broke, timed out or was aborted, or an answer that broke the
  // protocol, is none, even after a status line.
  static bool wholeAnswer(QNetworkReply::NetworkError e) {
    if (e == QNetworkReply::TooManyRedirectsError || e == QNetworkReply::InsecureRedirectError) return true;
    if (e >= QNetworkReply::ConnectionRefusedError && e <= QNetworkReply::UnknownNetworkError) return false;
    return e != QNetworkReply::ProtocolFailure;
  }
  // Whether a body that came without an error is shorter than the Content-Length it was announced
  // with. A server that closes the connection early is reported as an error almost always, but not
  // when the network library reads the last bytes and the close in one go (seen on a loaded
  // machine). A compressed body has another length once unpacked, and some answers have none.
  bool cutShort(QNetworkReply::NetworkError error) const {
    if (error != QNetworkReply::NoError) return false;
    const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
    if (!length.isValid()) return false;
    const QByteArray encoding = reply_->rawHeader("Content-Encoding").trimmed().toLower();
    if (!encoding.isEmpty() && encoding != "identity") return false;
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status < 200 || status == 204 || status == 304) return false;
    return body_.size() < length.toLongLong();
  }
  void collect() {
    if (done_) return;
    take();
    done_ = true;
    const QNetworkReply::NetworkError error = reply_->error();
    const bool cut = !tooLarge_ && cutShort(error);
    result_.failed = error != QNetworkReply::NoError || tooLarge_ || cut;
    result_.cancelled = error == QNetworkReply::OperationCanceledError && !tooLarge_;
    result_.tooLarge = tooLarge_;
    if (tooLarge_) {
      result_.errorText = QStringLiteral("The answer is larger than %1 bytes").arg(maxBodyBytes_);
    } else if (timedOut_) {
      result_.errorText = QStringLiteral("The request timed out");
    } else if (cut) {
      result_.errorText = QStringLiteral("The connection closed before the whole answer came");
    } else {
      result_.errorText = reply_->errorString();
    }
    // A cut-off answer is no answer: its status line must not pass for a whole one.
    if (!tooLarge_ && !cut && wholeAnswer(error)) {
      result_.status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
      result_.reasonPhrase = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
      for (const auto &[name, value] : reply_->rawHeaderPairs()) result_.headers.append({name, value});
      result_.body = std::move(body_);
    }
    body_ = QByteArray();
    reply_->deleteLater();
  }

  QPointer<QNetworkReply> reply_;
  const qint64 maxBodyBytes_;
  QByteArray body_;
  bool done_ = false;
  bool tooLarge_ = false;
  bool timedOut_ = false;
  cv::NetResult result_;
};

class QtNetAccess final : public cv::NetAccess {
 public:
  explicit QtNetAccess(QObject *parent) : cv::NetAccess(parent) {}

  cv::NetCall *send(const cv::NetRequest &r, QObject *parent) override {
    QNetworkRequest request(r.url);
    for (const auto &[name, value] : r.headers) request.setRawHeader(name, value);
    if (r.transferTimeoutMs > 0) request.setTransferTimeout(r.transferTimeoutMs);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         r.redirects == cv::NetRequest::Redirects::sameOrigin
                             ? QNetworkRequest::SameOriginRedirectPolicy
                             : QNetworkRequest::NoLessSafeRedirectPolicy);
    QNetworkReply *reply = r.body ? manager_.sendCustomRequest(request, r.verb, *r.body)
                                  : manager_.sendCustomRequest(request, r.verb);
    return new QtNetCall(reply, r, parent);
  }

 private:
  QNetworkAccessManager manager_;
};

}  // namespace

extern "C" Q_DECL_EXPORT cv::NetAccess *cv_net_access_create(QObject *parent) { return new QtNetAccess(parent); }
