// Short toasts: overlay labels in the window that let every pointer event through.
#pragma once

#include <QFuture>
#include <QPointF>
#include <QString>
#include <optional>

class QLabel;
namespace cv {
class WindowContext;
}

struct ToastOptions {
  // Where the toast sits: x and y from -1 (left, top) to 1 (right, bottom).
  QPointF alignment{0.0, 0.8};
  int durationMs = 3000;
  // The red toast of failures: a red box with white text, low in the window.
  bool red = false;
};

constexpr int kToastMs = 3000;
constexpr int kRedToastMs = 2000;
constexpr int kCoreToastDefaultMs = 2000;

// Shows the text unchanged (not translated). Without a window nothing is shown (nullptr). The label's
// property "cvRedToast" tells the red toast from the plain one.
QLabel *showToast(cv::WindowContext &ctx, const QString &text, const ToastOptions &options = {});
// The red toast, shown for 2 seconds.
QLabel *showRedToast(cv::WindowContext &ctx, const QString &text);
// A toast that the core asks for: it lasts the time the core gives, 2 seconds when none.
QLabel *showCoreToast(cv::WindowContext &ctx, const QString &text, std::optional<int> durationMs);

// Waits for the call before saying how it went: `successText` once it succeeded, the translated
// "Failed" in the red toast when it failed.
void showToastWhenDone(cv::WindowContext &ctx, QFuture<void> call, const QString &successText);
