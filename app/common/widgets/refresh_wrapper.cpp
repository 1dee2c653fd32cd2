/*
 * Rebuilds a window's view tree in place and lays an input-blocking layer over page content. A
 * RefreshWrapper runs its builder in the constructor and again on each rebuild; the free functions
 * at the end find a window's wrapper and can also send "rebuild" to the sub-windows.
 * BlockableOverlay follows the middleBlocked value of a state it holds by reference, so that state
 * must outlive it, and it cuts a hole in the layer's mask for one uncovered widget.
 */
#include "refresh_wrapper.h"

#include <QEvent>
#include <QMouseEvent>

#include "log.h"
#include "multi_window.h"

RefreshWrapper::RefreshWrapper(Builder builder, QWidget *parent)
    : QWidget(parent), builder_(std::move(builder)), layout_(new QVBoxLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
  rebuild();
}

RefreshWrapper *RefreshWrapper::of(QWidget *widget) {
  for (QWidget *w = widget; w; w = w->parentWidget())
    if (auto *r = qobject_cast<RefreshWrapper *>(w)) return r;
  cv::log(QStringLiteral("RefreshWrapperState not exists in this context, perhaps RefreshWrapper is not exists?"));
  return nullptr;
}

RefreshWrapper *RefreshWrapper::ofWindow(cv::WindowContext &context) {
  QWidget *w = context.window();
  if (!w) return nullptr;
  if (auto *r = qobject_cast<RefreshWrapper *>(w)) return r;
  return w->findChild<RefreshWrapper *>();
}

void RefreshWrapper::rebuild() {
  cv::WindowContext *context = cv::WindowContext::of(this);
  // Without a context the window counts as main, so context is dereferenced in the log line only
  // when it exists.
  const bool main = !context || context->windowId() == 0;
  cv::log(QStringLiteral("=====Global State Rebuild (win-") +
          (main ? QStringLiteral("main") : QString::number(context->windowId())) + QStringLiteral(")====="));
  // The old view is deleted later, not at once, because the rebuild may have been started by a
  // handler of a widget inside it. Until then it is still a child of the wrapper, hence the
  // hiding.
  if (content_) {
    layout_->removeWidget(content_);
    content_->hide();
    content_->deleteLater();
  }
  content_ = builder_ ? builder_(this) : nullptr;
  if (content_) layout_->addWidget(content_);
}

namespace {

// Invisible; takes every press while shown.
class BlockingLayer : public QWidget {
 public:
  BlockingLayer(BlockableOverlayState &state, QWidget *parent) : QWidget(parent), state_(state) {
    setAttribute(Qt::WA_NoSystemBackground);
  }

 protected:
  // Accepting the press keeps it from travelling on to the overlay and its parents. QWidget's
  // default double-click handler calls this method too.
  void mousePressEvent(QMouseEvent *e) override {
    e->accept();
    if (state_.onMiddleBlockedClick) state_.onMiddleBlockedClick();
  }
  void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
  void mouseMoveEvent(QMouseEvent *e) override { e->accept(); }
  void wheelEvent(QWheelEvent *e) override { e->accept(); }

 private:
  BlockableOverlayState &state_;
};

}  // namespace

BlockableOverlay::BlockableOverlay(QWidget *content, BlockableOverlayState &state, QWidget *parent)
    : QWidget(parent), content_(content), blocker_(new BlockingLayer(state, this)), state_(state) {
  content_->setParent(this);
  // The layer lies just above the content, under everything put into the overlay later.
  const auto stack = [this] {
    // Each lower() goes to the very bottom, so the content must come last: from below, the order
    // is content, layer, everything else.
    blocker_->lower();
    content_->lower();
  };
  blocker_->setVisible(state.middleBlocked.value());
  stack();
  state.middleBlocked.bind(this, [this, stack](const bool &on) {
    blocker_->setVisible(on);
    if (on) stack();
  });
}

BlockableOverlay *BlockableOverlay::enclosing(QWidget *widget) {
  for (QWidget *w = widget; w; w = w->parentWidget())
    if (auto *overlay = qobject_cast<BlockableOverlay *>(w)) return overlay;
  return nullptr;
}

void BlockableOverlay::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  content_->setGeometry(rect());
  blocker_->setGeometry(rect());
}

void BlockableOverlay::leaveUncovered(QWidget *widget) {
  // Only a descendant is accepted, because mapTo in updateUncovered needs the overlay among the
  // widget's ancestors. One widget is remembered; a later call replaces it, and eventFilter then
  // ignores the earlier one.
  if (!widget || !isAncestorOf(widget)) return;
  uncovered_ = widget;
  blocker_->installEventFilter(this);
  widget->installEventFilter(this);
  updateUncovered();
}

bool BlockableOverlay::eventFilter(QObject *watched, QEvent *event) {
  // These four events can change the hole's place or whether it is needed. They are only observed
  // here and still reach their widget.
  if ((watched == blocker_ || watched == uncovered_) && (event->type() == QEvent::Move || event->type() == QEvent::Resize ||
                                                         event->type() == QEvent::Show || event->type() == QEvent::Hide))
    updateUncovered();
  return QWidget::eventFilter(watched, event);
}

void BlockableOverlay::updateUncovered() {
  // With the widget hidden, a hole would let presses through to the content behind it, so the
  // layer goes back to its full area.
  if (!uncovered_ || !uncovered_->isVisible() || !blocker_->isVisible()) {
    blocker_->clearMask();
    return;
  }
  const QRect box(blocker_->mapFromParent(uncovered_->mapTo(this, QPoint(0, 0))), uncovered_->size());
  // Qt delivers no mouse events to the masked-out part of a widget. With an 800x600 layer and a
  // 200x40 toolbar at (300, 0), presses inside that box reach the toolbar and all others hit the
  // layer.
  blocker_->setMask(QRegion(blocker_->rect()).subtracted(QRegion(box)));
}

void reloadCurrentWindow(cv::WindowContext &context) {
  RefreshWrapper *wrapper = RefreshWrapper::ofWindow(context);
  if (!wrapper) {
    cv::log(QStringLiteral("reload current window failed, global BuildContext does not exist"));
    return;
  }
  wrapper->rebuild();
}

void reloadAllWindows(cv::WindowContext &context) {
  reloadCurrentWindow(context);
  auto f = cv::MultiWindow::of(context);
  if (!f) return;
  try {
    for (int id : f->subWindowIds()) f->invoke(context.windowId(), id, QStringLiteral("rebuild"), QVariant());
  } catch (const cv::MultiWindowError &) {
    // Windows that went away meanwhile need no rebuild.
  }
}
