// The network library: direct HTTP requests on Qt Network. Loaded by NetAccess::create when the
// first direct request is made.
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include "net_access.h"

namespace {

class QtNetCall final : public cv::NetCall {
 public:
  // The reply stays the manager's: a manager that goes first takes its replies along.
  QtNetCall(QNetworkReply *reply, QObject *parent) : cv::NetCall(parent), reply_(reply) {
    if (reply_->isFinished()) {
      // Told on the next turn, as a reply that finishes later is: a caller connects after sending.
      collect();
      QMetaObject::invokeMethod(this, &cv::NetCall::finished, Qt::QueuedConnection);
      return;
    }
    connect(reply_, &QNetworkReply::finished, this, [this] {
      collect();
      emit finished();
    });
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
  void collect() {
    if (done_) return;
    done_ = true;
    result_.status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result_.reasonPhrase = reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    for (const auto &[name, value] : reply_->rawHeaderPairs()) result_.headers.append({name, value});
    result_.body = reply_->readAll();
    result_.failed = reply_->error() != QNetworkReply::NoError;
    result_.cancelled = reply_->error() == QNetworkReply::OperationCanceledError;
    result_.errorText = reply_->errorString();
    reply_->deleteLater();
  }

  QPointer<QNetworkReply> reply_;
  bool done_ = false;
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
    return new QtNetCall(reply, parent);
  }

 private:
  QNetworkAccessManager manager_;
};

}  // namespace

extern "C" Q_DECL_EXPORT cv::NetAccess *cv_net_access_create(QObject *parent) { return new QtNetAccess(parent); }
