/*
 * Works out thin edge lines from a window's size, theme and state, and paints them in an overlay
 * stacked above the content. The geometry is a pure function that the overlay calls afresh on each
 * paint, so no lines are stored and a change of state or theme only has to request a repaint.
 */
#include "window_border.h"

#include <QPainter>
#include <QPointer>
#include <QResizeEvent>
#include <QStackedLayout>

#include "common/my_theme.h"
#include "models/native_model.h"
#include "common/state_model.h"

BorderLines windowBorderLines(QSizeF size, bool win10, bool dark, bool mainWindow, bool maximizedOrFullscreen) {
  BorderLines lines;
  if (!win10 || maximizedOrFullscreen) return lines;
  // The top line gets 0.1 more than this: 0.5 + 0.1 = 0.6 in a light theme, 0.1 + 0.1 = 0.2 in a
  // dark one.
  const double width = dark ? 0.1 : 0.5;
  lines.color = dark ? QColor(Qt::gray) : QColor(0, 0, 0, qRound(255 * 0.87));
  lines.rects << QRectF(0, 0, size.width(), width + 0.1);
  if (mainWindow && dark) {
    lines.rects << QRectF(0, 0, width, size.height());
    lines.rects << QRectF(size.width() - width, 0, width, size.height());
    lines.rects << QRectF(0, size.height() - width, size.width(), width);
  }
  return lines;
}

bool isWin10(cv::WindowContext &context) {
  return getWindowsTarget(PlatformFFI::of(context).windowsBuildNumber()) == WindowsTarget::w10;
}

namespace {

// Paints the lines; lets every pointer event through to the content below.
class BorderOverlay : public QWidget {
 public:
  BorderOverlay(cv::WindowContext &context, bool mainWindow, QWidget *parent)
      : QWidget(parent), context_(&context), mainWindow_(mainWindow) {
    setObjectName(QStringLiteral("cvWindowBorder"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    StateGlobal &state = StateGlobal::instance(context);
    // Painting reads these values, so without a repaint the old lines would stay after a change.
    state.maximize.bind(this, [this](const bool &) { update(); });
    state.fullscreen.bind(this, [this](const bool &) { update(); });
    connect(&MyTheme::of(context), &MyTheme::themeChanged, this, [this] { update(); });
  }

  BorderLines lines() const {
    // With the context gone there is no state to read; the empty result makes paintEvent draw
    // nothing.
    if (!context_) return {};
    StateGlobal &state = StateGlobal::instance(*context_);
    return windowBorderLines(size(), isWin10(*context_), MyTheme::of(*context_).appliedDark(), mainWindow_,
                             state.maximize() || state.fullscreen());
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    const BorderLines l = lines();
    if (l.rects.isEmpty()) return;
    QPainter p(this);
    for (const QRectF &r : l.rects) p.fillRect(r, l.color);
  }

 private:
  QPointer<cv::WindowContext> context_;
  bool mainWindow_;
};

}  // namespace

// A wrapper comes back without a parent, for the caller to place, and takes `content` as its
// child.
QWidget *workaroundWindowBorder(cv::WindowContext &context, QWidget *content, bool mainWindow) {
  if (!isWin10(context)) return content;
  auto *wrapper = new QWidget;
  wrapper->setObjectName(QStringLiteral("cvWindowBorderWrapper"));
  auto *stack = new QStackedLayout(wrapper);
  // The default mode would show only the current widget and hide the other.
  stack->setStackingMode(QStackedLayout::StackAll);
  stack->setContentsMargins(0, 0, 0, 0);
  auto *overlay = new BorderOverlay(context, mainWindow, wrapper);
  stack->addWidget(overlay);
  stack->addWidget(content);
  overlay->raise();
  return wrapper;
}
