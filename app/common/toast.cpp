/*
 * Shows short messages on a window's overlay and takes them away after a time. The red and core
 * variants fill in options and hand over to showToast, which picks the colours, builds the label,
 * gives it to the overlay host, positions it and starts the removal timer. The variant that waits
 * for a call ends in the same path, once its future has finished.
 */
#include "toast.h"

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include "colors.h"
#include "log.h"
#include "my_theme.h"
#include "overlay_host.h"
#include "translate.h"
#include "window_context.h"

namespace {

// The toast's box: a rounded card in its own colours, painted here rather than by a style sheet so
// that its corners stay round and its text keeps its colour under the window's theme sheet.
class ToastLabel : public QLabel {
 public:
  ToastLabel(const QString &text, QColor background, QColor foreground, double radius, QMargins padding)
      : QLabel(text), background_(std::move(background)), foreground_(std::move(foreground)), radius_(radius) {
    // The padding is set as contents margins because both the size measurement and the text
    // rectangle in paintEvent take them into account.
    setContentsMargins(padding);
    setAttribute(Qt::WA_TranslucentBackground, true);
  }
  QColor background() const { return background_; }
  QColor foreground() const { return foreground_; }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(background_);
    const QRectF box = QRectF(rect());
    // The radius is capped at half the height: a radius of 20 on a box 30 high becomes 15, which
    // gives a pill shape.
    p.drawRoundedRect(box, std::min(radius_, box.height() / 2), std::min(radius_, box.height() / 2));
    p.setPen(foreground_);
    p.setFont(font());
    p.drawText(contentsRect(), int(alignment()) | (wordWrap() ? int(Qt::TextWordWrap) : 0), text());
  }

 private:
  QColor background_, foreground_;
  double radius_;
};

// Pixels kept free on either side of a toast that has to wrap.
constexpr int kToastSideRoom = 16;

// Maps an alignment of -1..1 onto the space left beside the label: with 500 px free, y = 0.8 gives
// (1.8 / 2) * 500 = 450 from the top. The label needs its font, text and margins before this,
// since its size is measured here.
void place(QLabel *label, QWidget *host, QPointF alignment) {
  label->adjustSize();
  // A text longer than the window is wide goes on more lines rather than past its edges.
  const int room = host->width() - 2 * kToastSideRoom;
  if (label->width() > room && room > 0) {
    // Wrapping is switched on first, because heightForWidth gives a wrapped label's height only
    // then.
    label->setWordWrap(true);
    label->setFixedWidth(room);
    label->setFixedHeight(label->heightForWidth(room));
  }
  const QSize free = host->size() - label->size();
  const int x = static_cast<int>((alignment.x() + 1.0) / 2.0 * free.width());
  const int y = static_cast<int>((alignment.y() + 1.0) / 2.0 * free.height());
  // A label larger than the host makes the free space negative; it is then pinned to the top or
  // left edge so that its beginning stays visible.
  label->move(qMax(0, x), qMax(0, y));
}

}  // namespace

QLabel *showToast(cv::WindowContext &ctx, const QString &text, const ToastOptions &options) {
  QWidget *window = ctx.window();
  if (!window) return nullptr;
  cv::OverlayHost *host = cv::OverlayHost::of(window);
  QColor background, foreground;
  double radius = 20;
  QMargins padding(20, 5, 20, 5);
  QFont font = window->font();
  if (options.red) {
    // White on the red of failures, in a weight that stays legible on the red.
    font.setPointSizeF(17);
    font.setWeight(QFont::DemiBold);
    background = QColor(244, 67, 54);
    foreground = Qt::white;
    radius = 8;
    padding = QMargins(16, 8, 16, 8);
  } else {
    const ColorThemeExtension &colors = MyTheme::color(window);
    font.setPointSizeF(18);
    font.setWeight(QFont::Light);
    background = colors.toastBackground;
    foreground = colors.toastText;
  }
  auto *label = new ToastLabel(text, background, foreground, radius, padding);
  label->setObjectName(QStringLiteral("cvToast"));
  label->setProperty("cvRedToast", options.red);
  // paintEvent draws the characters as they are, so the label must be measured as plain text too;
  // text detected as rich would get a size that does not fit what is drawn.
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(false);
  label->setFont(font);
  host->insertPassive(label);
  place(label, host, options.alignment);
  QPointer<QLabel> guard(label);
  QPointer<cv::OverlayHost> hostGuard(host);
  // With the label as the timer's context, a label destroyed early cancels the removal. The guards
  // also cover a host that went away first.
  QTimer::singleShot(options.durationMs, label, [guard, hostGuard] {
    if (guard && hostGuard) hostGuard->remove(guard);
  });
  return label;
}

QLabel *showRedToast(cv::WindowContext &ctx, const QString &text) {
  ToastOptions options;
  options.red = true;
  options.durationMs = kRedToastMs;
  options.alignment = {0.0, 0.9};
  return showToast(ctx, text, options);
}

QLabel *showCoreToast(cv::WindowContext &ctx, const QString &text, std::optional<int> durationMs) {
  ToastOptions options;
  options.durationMs = durationMs.value_or(kCoreToastDefaultMs);
  return showToast(ctx, text, options);
}

void showToastWhenDone(cv::WindowContext &ctx, QFuture<void> call, const QString &successText) {
  QPointer<cv::WindowContext> guard(&ctx);
  // Both handlers run in the thread of ctx and are dropped if ctx is destroyed. A failed call
  // skips the first handler and goes to onFailed, which takes QException and its subclasses; a
  // cancelled call shows neither toast.
  call.then(&ctx, [guard, successText] {
        if (guard) showToast(*guard, successText);
      })
      .onFailed(&ctx, [guard](const QException &e) {
        cv::log(QStringLiteral("call failed: ") + QString::fromUtf8(e.what()));
        if (guard) showRedToast(*guard, translate(*guard, QStringLiteral("Failed")));
      });
}
