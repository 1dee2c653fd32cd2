/*
 * Runs the sign-in steps one at a time through a chain of futures: a step waits for the future it
 * finds in queue_ and leaves its own there for the next. It also takes a new number from attempt_,
 * and after a wait compares that number to learn whether a later step or close has overtaken it.
 * OidcStepTurn passes the turn on even when a core call throws, so one failure cannot stall the
 * queue.
 */
#include "models/oidc_auth_controller.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>

#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "window_context.h"

namespace {

// Waits for the step before; a step's failure never stops the ones after it.
QCoro::Task<> awaitPreviousOidcStep(QFuture<void> previous) {
  try {
    co_await previous;
  } catch (...) {
  }
}

// Ends the step's turn however the step ends.
struct OidcStepTurn {
  std::shared_ptr<QPromise<void>> promise;
  std::function<void()> atEnd;
  ~OidcStepTurn() {
    // atEnd runs before finish, so cancelling is already false when the next step gets its turn.
    if (atEnd) atEnd();
    promise->finish();
  }
};

}  // namespace

OidcAuthController::OidcAuthController(cv::WindowContext &context, std::shared_ptr<cv::Observable<QString>> op,
                                       QObject *parent)
    : QObject(parent), currentOp(std::move(op)), context_(context), queue_(QtFuture::makeReadyFuture()) {}

bool OidcAuthController::canStart() const { return !closed_ && !cancelling.value(); }

bool OidcAuthController::isCurrent(int token, const QString &op) const {
  return !closed_ && token == attempt_ && currentOp->value() == op;
}

std::pair<QFuture<void>, std::shared_ptr<QPromise<void>>> OidcAuthController::enqueue() {
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> previous = queue_;
  queue_ = promise->future();
  return {previous, promise};
}

QCoro::Task<bool> OidcAuthController::start(QString op) {
  if (!canStart()) co_return false;
  // If A takes 1 and is still waiting when B takes 2, A resumes, finds 1 != 2 and returns false
  // without asking the core to sign in.
  const int token = ++attempt_;
  currentOp->set(op);
  auto [previous, promise] = enqueue();
  OidcStepTurn turn{promise, {}};
  // The controller may be destroyed during a co_await, so self is tested before a member is read.
  QPointer<OidcAuthController> self(this);
  co_await awaitPreviousOidcStep(previous);
  if (!self || !isCurrent(token, op)) co_return false;
  co_await PlatformFFI::of(context_).bind().mainAccountAuthCancel();
  if (!self || !isCurrent(token, op)) co_return false;
  co_await PlatformFFI::of(context_).bind().mainAccountAuth(op, true);
  co_return self && isCurrent(token, op);
}

QCoro::Task<bool> OidcAuthController::cancelCurrent(QString op) {
  if (!canStart() || currentOp->value() != op) co_return false;
  // The new number overtakes a start still under way, and cancelling makes canStart refuse further
  // steps until this turn ends.
  const int token = ++attempt_;
  cancelling.set(true);
  auto [previous, promise] = enqueue();
  QPointer<OidcAuthController> self(this);
  OidcStepTurn turn{promise, [self] {
                      if (self) self->cancelling.set(false);
                    }};
  co_await awaitPreviousOidcStep(previous);
  if (!self) co_return false;
  co_await PlatformFFI::of(context_).bind().mainAccountAuthCancel();
  co_return self && isCurrent(token, op);
}

QCoro::Task<> OidcAuthController::cancelBackend() {
  try {
    co_await PlatformFFI::of(context_).bind().mainAccountAuthCancel();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to cancel account authentication ") + errorText(e));
  }
}

QCoro::Task<> OidcAuthController::close() {
  if (closing_) co_return;
  closing_ = true;
  // Read before currentOp is cleared below, since the value decides whether the core needs
  // cancelling.
  const QString op = currentOp->value();
  const bool providerMayRun = !op.isEmpty() && op != QStringLiteral("corvane");
  closed_ = true;
  ++attempt_;
  currentOp->set(QString());
  QPointer<OidcAuthController> self(this);
  if (providerMayRun) co_await cancelBackend();
  if (!self) co_return;
  // With closed_ set nothing more can join, so queue_ is the last step. The second cancel catches
  // a step that had passed its check before the close and reached mainAccountAuth after the first
  // cancel.
  co_await awaitPreviousOidcStep(queue_);
  if (self && providerMayRun) co_await cancelBackend();
}
