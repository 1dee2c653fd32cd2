#include "toast.h"

#include <QLabel>
#include <QPointer>
#include <QTimer>

#include "colors.h"
#include "log.h"
#include "my_theme.h"
#include "overlay_host.h"
#include "translate.h"
#include "window_context.h"

namespace {

void place(QLabel *label, QWidget *host, QPointF alignment) {
  label->adjustSize();
  const QSize free = host->size() - label->size();
  const int x = static_cast<int>((alignment.x() + 1.0) / 2.0 * free.width());
  const int y = static_cast<int>((alignment.y() + 1.0) / 2.0 * free.height());
  label->move(qMax(0, x), qMax(0, y));
}

}  // namespace

QLabel *showToast(cv::WindowContext &ctx, const QString &text, const ToastOptions &options) {
  QWidget *window = ctx.window();
  if (!window) return nullptr;
  cv::OverlayHost *host = cv::OverlayHost::of(window);
  auto *label = new QLabel(text);
  label->setObjectName(QStringLiteral("cvToast"));
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(false);
  QFont font = label->font();
  if (options.red) {
    font.setPointSizeF(17);
    label->setStyleSheet(QStringLiteral("QLabel#cvToast { background: rgba(244, 67, 54, 255); color: white;"
                                        " border-radius: 8px; padding: 8px 16px; }"));
  } else {
    const ColorThemeExtension &colors = MyTheme::color(window);
    font.setPointSizeF(18);
    font.setWeight(QFont::Light);
    label->setStyleSheet(QStringLiteral("QLabel#cvToast { background: %1; color: %2; border-radius: 20px;"
                                        " padding: 5px 20px; }")
                             .arg(cssRgba(colors.toastBackground), cssRgba(colors.toastText)));
  }
  label->setFont(font);
  host->insertPassive(label);
  place(label, host, options.alignment);
  QPointer<QLabel> guard(label);
  QPointer<cv::OverlayHost> hostGuard(host);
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
  call.then(&ctx, [guard, successText] {
        if (guard) showToast(*guard, successText);
      })
      .onFailed(&ctx, [guard](const QException &e) {
        cv::log(QStringLiteral("call failed: ") + QString::fromUtf8(e.what()));
        if (guard) showToast(*guard, translate(*guard, QStringLiteral("Failed")));
      });
}
