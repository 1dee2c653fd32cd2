/*
 * Keeps small panels floating over a page: each is a child widget, moved to the point that its
 * remembered position holds. Once a panel exists, that position changes on two paths: relayout,
 * run again at each resize of the parent, and onPanUpdate, run for each mouse move of a drag. One
 * event filter serves both, telling the parent from the drag handles by the watched object. The
 * navigation bar and the chat window build their content in the constructor and end by handing it
 * to setContent. The position is held by reference, so it has to outlive the panel.
 */
#include "common/widgets/draggable.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "common/my_theme.h"
#include "common/widgets/chat_page.h"
#include "models/chat_model.h"
#include "window_context.h"
#include "models/draggable_positions.h"

Draggable::Draggable(bool checkKeyboard, bool checkScreenSize, DraggableKeyPosition &position, double width,
                     double height, ChatModel *chatModel, QWidget *parent)
    : QWidget(parent),
      checkKeyboard_(checkKeyboard),
      checkScreenSize_(checkScreenSize),
      position_(position),
      width_(width),
      height_(height),
      chatModel_(chatModel) {
  // Rounded up so that a fractional size is not cut off: a height of 45 * 1.25 = 56.25 gives 57
  // px. The checks go on using the exact values.
  setFixedSize(int(std::ceil(width)), int(std::ceil(height)));
  if (parent) parent->installEventFilter(this);
  // This first placing runs before a caller can replace bottomInset, so it sees no keyboard.
  relayout();
}

// To be called once for a panel, as a widget takes only one layout. Buttons inside a handle accept
// their own presses, so a click on them does not start a drag.
void Draggable::setContent(QWidget *content, QList<QWidget *> handles) {
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->addWidget(content);
  if (handles.isEmpty()) handles << content;
  for (QWidget *h : handles) h->installEventFilter(this);
}

// Compares this run with the one before. The run that first sees a keyboard saves the panel's top,
// a later one with the keyboard still open lifts a covered panel, and the one that finds it gone
// puts the saved top back. With a view 800 high, an inset of 300 and a 350 px panel at y 400, 300
// + 350 + 400 = 1050 exceeds 800, so y becomes 150, and 400 again afterwards.
void Draggable::keyboardCheck() {
  const double b = bottomInset ? bottomInset() : 0.0;
  const double h = parentWidget() ? parentWidget()->height() : 0;
  const bool visible = b != 0;
  QPointF pos = position_.pos();
  if (!keyboardVisible_ && visible) savedTop_ = pos.y();
  if (lastBottomInset_ > 0 && b == 0) {
    position_.update({pos.x(), savedTop_});
  } else if (keyboardVisible_ && visible && b + height_ + pos.y() > h) {
    position_.update({pos.x(), h - (b + height_)});
  }
  // Written last, because the tests above need the values of the previous run.
  keyboardVisible_ = visible;
  lastBottomInset_ = b;
}

// The keyboard check goes first, so that the screen check has the last word on a position it
// changed. The widget moves only after both, and is raised above its siblings.
void Draggable::relayout() {
  if (checkKeyboard_) keyboardCheck();
  if (checkScreenSize_ && parentWidget()) position_.tryAdjust(QSizeF(parentWidget()->size()), width_, height_, 1);
  move(position_.pos().toPoint());
  raise();
}

// The step starts from the stored position rather than from the widget's, which is rounded to
// whole pixels. relayout is not called, so neither check runs during a drag. Without a parent the
// panel's own size serves as the view.
void Draggable::onPanUpdate(QPointF delta) {
  const QSizeF view = parentWidget() ? QSizeF(parentWidget()->size()) : QSizeF(width_, height_);
  const QPointF next = draggedPosition(position_.pos(), delta, QSizeF(width_, height_), view);
  position_.update(next);
  move(next.toPoint());
  if (chatModel_) chatModel_->setChatWindowPosition(next);
}

bool Draggable::eventFilter(QObject *watched, QEvent *event) {
  // The parent is only observed: its events go on to it, or the page under the panel would stop
  // working.
  if (watched == parentWidget()) {
    if (event->type() == QEvent::Resize) relayout();
    return QWidget::eventFilter(watched, event);
  }
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto *m = static_cast<QMouseEvent *>(event);
      if (m->button() != Qt::LeftButton) break;
      dragging_ = true;
      // Global coordinates, because the handle moves along with the panel and a local position
      // would shift under the pointer. A press at (100, 100) and a move to (110, 105) give a step
      // of (10, 5).
      lastDragPos_ = m->globalPosition();
      return true;
    }
    case QEvent::MouseMove: {
      if (!dragging_) break;
      auto *m = static_cast<QMouseEvent *>(event);
      const QPointF now = m->globalPosition();
      onPanUpdate(now - lastDragPos_);
      lastDragPos_ = now;
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (!dragging_) break;
      dragging_ = false;
      return true;
    default: break;
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Android navigation bar ----

namespace {

class MobileActionsBarPaint : public QWidget {
 public:
  explicit MobileActionsBarPaint(double scale) : scale_(scale) {}

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor blue = QColor::fromRgba(0xFF4A7ABD);
    // The colour constant is opaque; the lowered alpha lets the page show through the bar.
    blue.setAlphaF(0.4f);
    p.setPen(Qt::NoPen);
    p.setBrush(blue);
    p.drawRoundedRect(rect(), 15 * scale_, 15 * scale_);
  }

 private:
  double scale_;
};

QToolButton *mobileBarButton(const QString &glyph, const QString &name, double scale, std::function<void()> action) {
  auto *b = new QToolButton;
  b->setObjectName(name);
  b->setText(glyph);
  b->setAutoRaise(true);
  QFont f = b->font();
  f.setPixelSize(std::max(8, int(18 * scale)));
  b->setFont(f);
  b->setStyleSheet(QStringLiteral("QToolButton { color: white; border: none; background: transparent; }"));
  b->setFixedSize(int(40 * scale), int(40 * scale));
  QObject::connect(b, &QToolButton::clicked, b, [action = std::move(action)] {
    if (action) action();
  });
  return b;
}

}  // namespace

// Both checks are off and there is no chat model, so a resize of the parent merely puts the bar
// back at its stored position. The whole bar is the handle, which leaves the gaps between the
// buttons to drag it by.
DraggableMobileActions::DraggableMobileActions(double scale, DraggableKeyPosition &position, Actions actions,
                                               QWidget *parent)
    : Draggable(false, false, position, 200 * scale, 45 * scale, nullptr, parent), scale_(scale) {
  setObjectName(QStringLiteral("cvMobileActions"));
  auto *bar = new MobileActionsBarPaint(scale);
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch();
  row->addWidget(mobileBarButton(QString(QChar(0x2190)), QStringLiteral("cvMobileBack"), scale, actions.back));
  row->addStretch();
  row->addWidget(mobileBarButton(QString(QChar(0x2302)), QStringLiteral("cvMobileHome"), scale, actions.home));
  row->addStretch();
  row->addWidget(mobileBarButton(QStringLiteral("\u22EF"), QStringLiteral("cvMobileApps"), scale, actions.recent));
  row->addStretch();
  auto *divider = new QWidget;
  // At least 1 px, since small scales would go below zero: scale 1 gives 45 - 20 = 25, scale 0.4
  // gives 18 - 20 = -2.
  divider->setFixedSize(2, std::max(1, int(45 * scale) - 20));
  divider->setStyleSheet(QStringLiteral("background: white;"));
  row->addWidget(divider);
  row->addStretch();
  row->addWidget(mobileBarButton(QString(QChar(0x2193)), QStringLiteral("cvMobileHide"), scale, actions.hide));
  row->addStretch();
  setContent(bar);
}

// ---- Floating chat window ----

namespace {
// The outline of a speech bubble, 20 px, in the theme's highlight colour.
class ChatBubbleIcon : public QWidget {
 public:
  ChatBubbleIcon() { setFixedSize(20, 20); }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(palette().color(QPalette::Highlight), 1.6));
    p.setBrush(Qt::NoBrush);
    QPainterPath bubble;
    bubble.addRoundedRect(QRectF(2, 3, 16, 11), 3, 3);
    QPainterPath tail;
    // The tail starts half a pixel inside the body, whose lower edge is at 14, so that united()
    // merges the two into one outline with no line between them.
    tail.moveTo(6, 13.5);
    tail.lineTo(5, 18);
    tail.lineTo(10, 13.5);
    p.drawPath(bubble.united(tail));
  }
};

// The line under the chat window's title bar, painted opaque in the theme's border colour: a frame's
// line left its background to the remote picture, which showed through as a coloured stripe.
class ChatTitleRule : public QWidget {
 public:
  ChatTitleRule() {
    setObjectName(QStringLiteral("cvChatTitleRule"));
    setFixedHeight(1);
    // Promises Qt that every pixel gets painted, which is why paintEvent forces the colour's alpha
    // to 255.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    QColor line = MyTheme::color(this).border;
    line.setAlpha(255);
    p.fillRect(rect(), line);
  }
};

// A window whose chat position was never set starts the chat window at the given place.
DraggableKeyPosition &chatStartingAt(DraggableKeyPosition &position, QPointF initial) {
  // Runs while the base class's arguments are worked out, so the first relayout already finds a
  // valid position. A position that was set before is kept.
  if (position.isInvalid()) position.update(initial);
  return position;
}
}  // namespace

DraggableChatWindow::DraggableChatWindow(QPointF chatInitPos, DraggableKeyPosition &position, ChatModel *chatModel,
                                         QWidget *parent)
    : Draggable(true, true, chatStartingAt(position, chatInitPos), kWidth, kHeight, chatModel, parent) {
  setObjectName(QStringLiteral("cvChatWindow"));
  auto *frame = new QFrame;
  frame->setObjectName(QStringLiteral("cvChatFrame"));
  // The background is the palette's, filled by the frame itself: a style sheet reads "palette(...)"
  // once, before the window's theme reaches the panel, and kept the light theme's colour in the dark.
  frame->setStyleSheet(QStringLiteral("QFrame#cvChatFrame { border: 1px solid #CCCCCC; }"));
  frame->setAutoFillBackground(true);
  auto *col = new QVBoxLayout(frame);
  col->setContentsMargins(1, 1, 1, 1);
  col->setSpacing(0);
  auto *bar = new QWidget;
  bar->setObjectName(QStringLiteral("cvChatDragBar"));
  // Filled in the theme's window colour: the frame's own fill gives way to its style sheet, and
  // what lay under the chat window (the session toolbar) showed through the title bar.
  bar->setAutoFillBackground(true);
  bar->setFixedHeight(38);
  bar->setCursor(Qt::SizeAllCursor);
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(15, 8, 2, 8);
  auto *title = new QWidget;
  auto *titleRow = new QHBoxLayout(title);
  titleRow->setContentsMargins(0, 0, 0, 0);
  titleRow->setSpacing(6);
  titleRow->addWidget(new ChatBubbleIcon);
  titleRow->addWidget(new QLabel(QStringLiteral("Chat")));
  row->addWidget(title);
  row->addStretch();
  auto *close = new QToolButton;
  close->setObjectName(QStringLiteral("cvChatClose"));
  close->setToolTip(QStringLiteral("Close"));
  close->setText(QString(QChar(0x2715)));
  close->setAutoRaise(true);
  close->setFixedSize(32, 32);
  // Guarded, as the model may be gone by the time of the click. The button only asks the model to
  // hide the chat; it does not close this widget itself.
  QPointer<ChatModel> model(chatModel);
  connect(close, &QToolButton::clicked, this, [model] {
    if (model) model->hideChatWindowOverlay();
  });
  row->addWidget(close);
  col->addWidget(bar);
  col->addWidget(new ChatTitleRule);
  // The conversation itself: the chat view of the session's chat model.
  QWidget *body = nullptr;
  // The chat view needs a model and a parent with a window context; lacking one of them, a plain
  // label fills its place.
  if (cv::WindowContext *ctx = chatModel && parent ? cv::WindowContext::of(parent) : nullptr)
    body = new ChatPage(*ctx, chatModel);
  else
    body = new QLabel(QStringLiteral("Chat"));
  body->setObjectName(QStringLiteral("cvChatBody"));
  col->addWidget(body, 1);
  if (chatModel) {
    const auto opacity = [title](bool active) {
      title->setStyleSheet(active ? QString() : QStringLiteral("color: rgba(128,128,128,0.4);"));
    };
    // The binding follows later changes, and the direct call sets the look the title starts with:
    // greyed while the chat is not active.
    chatModel->chatWindowActive.bind(this, opacity);
    opacity(chatModel->chatWindowActive());
  }
  // Only the title bar drags, so that the mouse keeps its normal use inside the conversation.
  setContent(frame, {bar});
}

bool DraggableChatWindow::focusNextPrevChild(bool next) {
  // Tab goes round the chat's own controls. Next in the window's chain after the chat is the
  // session's picture, which takes Tab as a key for the peer: the keys would have left the chat
  // for good, and the chat's close button could never be reached.
  QList<QWidget *> stops;
  // One trip round the focus chain, ending back at the panel, collects the stops in Tab order.
  for (QWidget *w = nextInFocusChain(); w && w != this; w = w->nextInFocusChain())
    if (isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(this) && w->isEnabled()) stops << w;
  if (stops.isEmpty()) return Draggable::focusNextPrevChild(next);
  // The focus may sit on a widget that is no stop itself; the climb ends at the nearest parent
  // that is one, or with null at the panel.
  QWidget *current = focusWidget();
  while (current && !stops.contains(current)) current = current->parentWidget() == this ? nullptr : current->parentWidget();
  // Without a current stop, -1 and 0 lead to the first stop going forwards and the last going
  // backwards. Adding the size keeps the remainder from being negative: with three stops, back
  // from 0 is (0 - 1 + 3) % 3 = 2.
  const qsizetype at = current ? stops.indexOf(current) : (next ? -1 : 0);
  const qsizetype to = (at + (next ? 1 : -1) + stops.size()) % stops.size();
  stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}
