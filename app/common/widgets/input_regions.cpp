#include "input_regions.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "common/translate.h"
#include "models/input_model.h"
#include "models/state_model.h"
#include "window_context.h"

namespace {

void fill(QWidget *container, QWidget *child) {
  auto *lay = new QVBoxLayout(container);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  if (child) lay->addWidget(child);
}

// Wheel events of a trackpad come in phases; a mouse wheel has none.
void forwardWheel(InputModel &model, QWheelEvent &e) {
  switch (e.phase()) {
    case Qt::ScrollBegin: model.onPointerPanZoomStart(e); break;
    case Qt::ScrollUpdate:
    case Qt::ScrollMomentum: model.onPointerPanZoomUpdate(e); break;
    case Qt::ScrollEnd: model.onPointerPanZoomEnd(e); break;
    case Qt::NoScrollPhase: model.onPointerSignalImage(e); break;
  }
}

QPointF cursorIn(QWidget *w) { return w->mapFromGlobal(QCursor::pos()); }

}  // namespace

// ---- RawKeyFocusScope ----

RawKeyFocusScope::RawKeyFocusScope(InputModel &inputModel, QWidget *child, std::function<void(bool)> onFocusChange,
                                   QWidget *parent)
    : QWidget(parent), inputModel_(&inputModel), child_(child), onFocusChange_(std::move(onFocusChange)) {
  node_ = new QWidget(this);
  node_->setObjectName(QStringLiteral("rawkeyFocusNode"));
  node_->setFocusPolicy(Qt::StrongFocus);
  node_->setAttribute(Qt::WA_InputMethodEnabled, false);
  fill(node_, child);
  fill(this, node_);
  setFocusProxy(node_);
  node_->installEventFilter(this);
}

void RawKeyFocusScope::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  if (!node_->hasFocus()) node_->setFocus(Qt::OtherFocusReason);
}

bool RawKeyFocusScope::eventFilter(QObject *watched, QEvent *event) {
  if (watched != node_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::ShortcutOverride:
      // Claiming the key here keeps the window's shortcuts from taking it.
      event->accept();
      return true;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      if (inputModel_) inputModel_->handleKeyEvent(*static_cast<QKeyEvent *>(event));
      event->accept();
      return true;
    case QEvent::FocusIn:
      if (onFocusChange_) onFocusChange_(true);
      break;
    case QEvent::FocusOut:
      if (onFocusChange_) onFocusChange_(false);
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- RawPointerMouseRegion ----

RawPointerMouseRegion::RawPointerMouseRegion(InputModel &inputModel, QWidget *child, std::optional<QCursor> cursor,
                                             EnterExit onEnter, EnterExit onExit, PointerCallback onPointerDown,
                                             QWidget *parent)
    : QWidget(parent),
      inputModel_(&inputModel),
      child_(child),
      cursor_(std::move(cursor)),
      onEnter_(std::move(onEnter)),
      onExit_(std::move(onExit)),
      onPointerDown_(std::move(onPointerDown)) {
  fill(this, child);
  child->setMouseTracking(true);
  child->setAttribute(Qt::WA_Hover, true);
  child->installEventFilter(this);
  applyCursor();
}

void RawPointerMouseRegion::setRegionCursor(std::optional<QCursor> cursor) {
  cursor_ = std::move(cursor);
  applyCursor();
}

void RawPointerMouseRegion::applyCursor() {
  if (!inputModel_ || inputModel_->viewOnly() || !cursor_)
    child_->unsetCursor();
  else
    child_->setCursor(*cursor_);
}

bool RawPointerMouseRegion::eventFilter(QObject *watched, QEvent *event) {
  if (watched != child_ || !inputModel_) return QWidget::eventFilter(watched, event);
  InputModel &model = *inputModel_;
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      auto &e = *static_cast<QMouseEvent *>(event);
      if (onPointerDown_) onPointerDown_(e);
      if (inputModel_) inputModel_->onPointDownImage(e);
      return true;
    }
    case QEvent::MouseMove: {
      auto &e = *static_cast<QMouseEvent *>(event);
      if (e.buttons() != Qt::NoButton)
        model.onPointMoveImage(e);
      else
        model.onPointHoverImage(e);
      return true;
    }
    case QEvent::MouseButtonRelease:
      model.onPointUpImage(*static_cast<QMouseEvent *>(event));
      return true;
    case QEvent::Wheel:
      forwardWheel(model, *static_cast<QWheelEvent *>(event));
      return true;
    case QEvent::Enter:
      applyCursor();  // the session may have become view-only meanwhile
      if (onEnter_) onEnter_(static_cast<QEnterEvent *>(event)->position());
      break;
    case QEvent::Leave:
      if (onExit_) onExit_(cursorIn(child_));
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- CameraRawPointerMouseRegion ----

CameraRawPointerMouseRegion::CameraRawPointerMouseRegion(InputModel &inputModel, QWidget *child, EnterExit onEnter,
                                                         EnterExit onExit, PointerCallback onPointerDown, QWidget *parent)
    : QWidget(parent),
      inputModel_(&inputModel),
      child_(child),
      onEnter_(std::move(onEnter)),
      onExit_(std::move(onExit)),
      onPointerDown_(std::move(onPointerDown)) {
  fill(this, child);
  child->setMouseTracking(true);
  child->installEventFilter(this);
}

bool CameraRawPointerMouseRegion::eventFilter(QObject *watched, QEvent *event) {
  if (watched != child_ || !inputModel_) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
      if (onPointerDown_) onPointerDown_(*static_cast<QMouseEvent *>(event));
      return true;
    case QEvent::MouseButtonRelease: return true;
    case QEvent::MouseMove: {
      auto &e = *static_cast<QMouseEvent *>(event);
      if (e.buttons() != Qt::NoButton) return true;  // no dragging in a camera view
      QPointF pos = e.position();
      if (pos.y() < 0) pos.setY(0);
      inputModel_->handlePointerDevicePos(QStringLiteral("mouse"), pos, true, QString());
      return true;
    }
    case QEvent::Enter:
      if (onEnter_) onEnter_(static_cast<QEnterEvent *>(event)->position());
      break;
    case QEvent::Leave:
      if (onExit_) onExit_(cursorIn(child_));
      break;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- RelativeMouseModeHint ----

namespace {

const QColor kHintText{0xFFE65100};
const QColor kHintFill{0xFFFFF3E0};
const QColor kHintBorder = QColor::fromRgbF(1.0, 0.596, 0.0, 0.5);

// A small mouse outline.
QPixmap mouseSymbol(int size, const QColor &color) {
  QPixmap pm(size, size);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  QPen pen(color, 1.4);
  p.setPen(pen);
  const QRectF body(size * 0.25, size * 0.08, size * 0.5, size * 0.84);
  p.drawRoundedRect(body, size * 0.25, size * 0.25);
  p.drawLine(QPointF(size * 0.5, size * 0.12), QPointF(size * 0.5, size * 0.38));
  return pm;
}

class HintBadge : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(kHintBorder, 1));
    p.setBrush(kHintFill);
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
  }
};

}  // namespace

RelativeMouseModeHint::RelativeMouseModeHint(cv::WindowContext &ctx, std::function<QString()> selectedRemotePeer,
                                             QWidget *parent)
    : QWidget(parent), ctx_(ctx), selectedRemotePeer_(std::move(selectedRemotePeer)) {
  setObjectName(QStringLiteral("cvRelativeMouseModeHint"));
  auto *outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 8, 0);
  auto *badge = new HintBadge(this);
  auto *row = new QHBoxLayout(badge);
  row->setContentsMargins(8, 4, 8, 4);
  row->setSpacing(4);
  auto *icon = new QLabel(badge);
  icon->setPixmap(mouseSymbol(14, kHintText));
  text_ = new QLabel(badge);
  text_->setTextFormat(Qt::PlainText);
  QFont f = text_->font();
  f.setPointSizeF(11);
  text_->setFont(f);
  QPalette pal = text_->palette();
  pal.setColor(QPalette::WindowText, kHintText);
  text_->setPalette(pal);
  row->addWidget(icon);
  row->addWidget(text_);
  outer->addWidget(badge);
  StateGlobal::instance(ctx).relativeMouseModes.bind(this, [this](const QMap<QString, bool> &) { refresh(); });
  refresh();
}

void RelativeMouseModeHint::refresh() {
  bool show = false;
  const QString peer = selectedRemotePeer_ ? selectedRemotePeer_() : QString();
  if (!peer.isEmpty()) {
    show = StateGlobal::instance(ctx_).relativeMouseModes().value(peer, false);
    if (show && text_->text().isEmpty()) text_->setText(translate(ctx_, QStringLiteral("rel-mouse-exit-{Ctrl+Alt}-tip")));
  }
  setVisible(show);
}
