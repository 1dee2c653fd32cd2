// The sign-in through an identity provider, seen from one login dialog: starts and cancels the
// core's provider flow strictly one step after another, and tells a step whose click has been
// overtaken (by another provider, the password sign-in or the dialog closing) that it no longer
// counts. Widget-free: the provider buttons read `currentOp` and `cancelling` and call in.
#pragma once

#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

#include "observable.h"

namespace cv {
class WindowContext;
}

class OidcAuthController : public QObject {
  Q_OBJECT
 public:
  // `currentOp` is shared with the dialog: empty while nothing runs, "corvane" while the password
  // sign-in runs, else the provider whose sign-in runs.
  OidcAuthController(cv::WindowContext &context, std::shared_ptr<cv::Observable<QString>> currentOp,
                     QObject *parent = nullptr);

  std::shared_ptr<cv::Observable<QString>> currentOp;
  cv::Observable<bool> cancelling{false};

  // Not closed and no cancel running.
  bool canStart() const;
  // Cancels whatever the core runs, then asks it to sign in with `op`. True when the core accepted
  // and `op` is still the current sign-in; a core failure is thrown to the caller.
  QCoro::Task<bool> start(QString op);
  // Cancels the core's flow for `op`; true when it was cancelled and `op` is still current.
  QCoro::Task<bool> cancelCurrent(QString op);
  // Ends every later effect of queued steps and leaves the core's flow cancelled: once before the
  // queue has drained (when a provider may run) and once after it. A second call does nothing.
  QCoro::Task<> close();

  bool closed() const { return closed_; }

 private:
  bool isCurrent(int token, const QString &op) const;
  QCoro::Task<> cancelBackend();
  // Hands out the turn after the previous step; the caller finishes the returned promise.
  std::pair<QFuture<void>, std::shared_ptr<QPromise<void>>> enqueue();

  cv::WindowContext &context_;
  QFuture<void> queue_;
  int attempt_ = 0;
  bool closed_ = false;
  bool closing_ = false;
};
