/*
 * Works out whether the core has just received mouse input and, while a shared flag says so,
 * covers a view and takes its focus away. The pointer entering a RemoteBlock starts
 * shouldBeBlocked, which asks the gate, has the core note its mouse time, waits and compares the
 * times. The result goes into the flag, whose binding runs apply; leaving clears the flag. The
 * coroutines hold the window by QPointer, since it can go away during any wait.
 */
#include "remote_block.h"

#include <QApplication>
#include <QCoroFuture>
#include <QDateTime>
#include <QEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <chrono>

#include "common/option_helpers.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"

namespace {

// How recent the core's latest mouse input must be to count as someone driving it now, and how
// long after noting it the core is asked again.
constexpr double kRecentInputMs = 120;
constexpr std::chrono::milliseconds kSettleDelay{120};

// Covers the blocked content: swallows pointer input so that none reaches the content below, and
// paints the dimming layer when asked to.
class Shield : public QWidget {
 public:
  Shield(bool dim, QWidget *parent) : QWidget(parent), dim_(dim) { setFocusPolicy(Qt::NoFocus); }

 protected:
  // Returning true ends the delivery, so the event does not travel up to the parents either.
  // Painting, resizing and the rest keep QWidget's handling.
  bool event(QEvent *e) override {
    switch (e->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::MouseMove:
      case QEvent::Wheel:
      case QEvent::ContextMenu:
      case QEvent::TabletPress:
      case QEvent::TabletMove:
      case QEvent::TabletRelease:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
        e->accept();
        return true;
      default:
        return QWidget::event(e);
    }
  }
  void paintEvent(QPaintEvent *) override {
    if (!dim_) return;
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, 128));
  }

 private:
  bool dim_;
};

}  // namespace

QCoro::Task<bool> canBeBlocked(cv::WindowContext &context) {
  QPointer<cv::WindowContext> ctx(&context);
  const QString byPermissions = co_await PlatformFFI::of(context).bind().mainGetCommon(
      QStringLiteral("is-remote-modify-enabled-by-control-permissions"));
  // The question asked is whether remote changes are enabled, so the answer comes out inverted.
  // Any text other than "true" or "false" leaves the decision to the access mode.
  if (byPermissions == QStringLiteral("true")) co_return false;
  if (byPermissions == QStringLiteral("false")) co_return true;
  // With the window gone no further option can be read, and the answer falls to "may be blocked".
  if (!ctx) co_return true;
  const QString accessMode = co_await PlatformFFI::of(*ctx).bind().mainGetOption(QStringLiteral("access-mode"));
  if (accessMode == QStringLiteral("view")) co_return true;
  if (accessMode == QStringLiteral("full")) co_return false;
  if (!ctx) co_return true;
  const bool remoteModify = co_await mainGetBoolOption(*ctx, QStringLiteral("allow-remote-config-modification"));
  co_return !remoteModify;
}

BlockGate canBeBlockedGate(cv::WindowContext &context) {
  QPointer<cv::WindowContext> ctx(&context);
  return [ctx]() -> QCoro::Task<bool> {
    if (!ctx) co_return false;
    co_return co_await canBeBlocked(*ctx);
  };
}

// Flag and gate are taken by value: both live in the coroutine's frame, so they outlast the
// RemoteBlock that started the check, and the gate's captures stay valid while its own coroutine
// is awaited.
QCoro::Task<> shouldBeBlocked(cv::WindowContext &context, BlockFlag flag, BlockGate use) {
  if (!flag) co_return;
  QPointer<cv::WindowContext> ctx(&context);
  try {
    if (use && !(co_await use())) {
      flag->set(false);
      co_return;
    }
    if (!ctx) co_return;
    const double checkedAt = double(QDateTime::currentMSecsSinceEpoch());
    co_await PlatformFFI::of(*ctx).bind().mainCheckMouseTime();
    // An interrupted sleep or a closed window ends the check with the flag unchanged.
    if (!co_await cv::sleepFor(kSettleDelay) || !ctx) co_return;
    const double lastInput = co_await PlatformFFI::of(*ctx).bind().mainGetMouseTime();
    // With checkedAt = 10000, an input at 9950 gives 50 and sets the flag, while one at 9880 gives
    // exactly 120 and clears it. An input later than checkedAt gives a negative difference and
    // also sets it.
    flag->set(checkedAt - lastInput < kRecentInputMs);
  } catch (const std::exception &e) {
    // The flag stays as it was: a failed check neither blocks nor unblocks.
    cv::log(QStringLiteral("remote input check failed: ") + errorText(e));
  }
}

// A null flag is replaced by a private one that starts false, so the other methods can use flag_
// without a check.
RemoteBlock::RemoteBlock(cv::WindowContext &context, BlockFlag flag, QWidget *content, bool dim, BlockGate use,
                         QWidget *parent)
    : QWidget(parent), context_(context), flag_(flag ? std::move(flag) : std::make_shared<cv::Observable<bool>>(false)),
      content_(content), use_(std::move(use)) {
  setAttribute(Qt::WA_Hover);
  auto *layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  if (content_) layout->addWidget(content_);
  shield_ = new Shield(dim, this);
  shield_->setGeometry(rect());
  shield_->hide();
  flag_->bind(this, [this](const bool &blocked) { apply(blocked); });
  // Run once by hand, so that a flag already set when the block is made takes effect.
  apply(flag_->value());
}

void RemoteBlock::setContent(QWidget *content) {
  if (!content || content_) return;
  content_ = content;
  layout()->addWidget(content_);
  // Blocked already: the shield goes over the new content and takes its focus (nothing was held
  // without a content).
  if (flag_->value()) apply(true);
}

void RemoteBlock::resizeEvent(QResizeEvent *) {
  // The layer is outside the layout: it follows the whole area by hand.
  shield_->setGeometry(rect());
}

// The task is not awaited: a QCoro task starts at once and runs on by itself after the returned
// object is gone.
void RemoteBlock::enterEvent(QEnterEvent *) { shouldBeBlocked(context_, flag_, use_); }

void RemoteBlock::leaveEvent(QEvent *) { flag_->set(false); }

void RemoteBlock::apply(bool blocked) {
  if (blocked) {
    shield_->setGeometry(rect());
    shield_->raise();
    shield_->show();
    // A filled list means the policies are already held, so a repeated call only refits and raises
    // the shield.
    if (!content_ || !focusPolicies_.isEmpty()) return;
    QList<QWidget *> widgets = content_->findChildren<QWidget *>();
    widgets.prepend(content_);
    for (QWidget *w : std::as_const(widgets)) {
      // Widgets that refuse focus anyway are left out, so unblocking touches only those changed
      // here.
      if (w->focusPolicy() == Qt::NoFocus) continue;
      focusPolicies_.append({QPointer<QWidget>(w), w->focusPolicy()});
      w->setFocusPolicy(Qt::NoFocus);
    }
    QWidget *focused = QApplication::focusWidget();
    // A new focus policy does not take away focus a widget already has; without this, keys would
    // still reach the covered content.
    if (focused && (focused == content_ || content_->isAncestorOf(focused))) focused->clearFocus();
  } else {
    shield_->hide();
    // Widgets deleted while blocked have become null in the list and are skipped.
    for (const auto &[w, policy] : std::as_const(focusPolicies_))
      if (w) w->setFocusPolicy(policy);
    focusPolicies_.clear();
  }
}

RemoteBlock *buildRemoteBlock(cv::WindowContext &context, BlockFlag flag, QWidget *content, bool dim, BlockGate use,
                              QWidget *parent) {
  return new RemoteBlock(context, std::move(flag), content, dim, std::move(use), parent);
}
