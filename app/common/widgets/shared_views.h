// Small views that several screens share: the error banner and network-error panel of the account
// lists, the powered-by line and the preset-password warning of the home page, the user avatar, the
// unread-message badges, a radio row, a view that waits for a future, and the overlay entry of the
// Android navigation bar. None keeps state beyond the observable values its caller hands in.
#pragma once

#include <QFuture>
#include <QFutureWatcher>
#include <QIcon>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>
#include <QCoroTask>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "log.h"
#include "observable.h"
#include "window_context.h"

class QRadioButton;

// ---- Error banner and network-error panel ----

// Shown only while not loading and the error text is not empty: an info icon, the translated error
// (selectable, with the same text as tooltip) and a close icon that runs `onClose`.
QWidget *buildErrorBanner(cv::WindowContext &context, std::function<void()> onClose,
                          std::shared_ptr<cv::Observable<QString>> error,
                          std::shared_ptr<cv::Observable<bool>> loading, QWidget *parent = nullptr);

// What the network-error panel needs of the signed-in user's model.
struct NetworkErrorSource {
  // Set when the account server answered with an error (the tip is left out then).
  std::shared_ptr<cv::Observable<bool>> isErrorResponse;
  std::shared_ptr<cv::Observable<QString>> networkError;
  std::function<void()> refreshCurrentUser;
};
QWidget *netWorkErrorWidget(cv::WindowContext &context, const NetworkErrorSource &user, QWidget *parent = nullptr);

// ---- Home page parts ----

// The web site the powered-by line opens.
inline const QString kPoweredByUrl = QStringLiteral("https://corvane.example/");
// Nothing (nullptr) when the build switch "hide-powered-by-me" is "Y"; else the underlined line.
QWidget *loadPowered(cv::WindowContext &context, QWidget *parent = nullptr);
// A spinner while the core is asked whether the permanent password is the preset one; then the
// warning (only with the build switch "remove-preset-password-warning" at "N"), "Error: " and the
// error on failure, or nothing.
QWidget *buildPresetPasswordWarning(cv::WindowContext &context, QWidget *parent = nullptr);
// Returns once every preset-password warning under `root` has its answer (its spinner gone), or
// after `bound` at the latest: a window shown afterwards is first drawn at its settled layout, not
// with a spinner row that goes a moment later and moves everything below it.
QCoro::Task<> presetPasswordWarningsAnswered(QPointer<QWidget> root, std::chrono::milliseconds bound);

// ---- Avatar ----

// The longest avatar taken: an inline picture's base64 text, and the bytes of a picture.
inline constexpr qsizetype kMaxAvatarTextLength = 512 * 1024;
inline constexpr qsizetype kMaxAvatarBytes = kMaxAvatarTextLength / 4 * 3;
// A web avatar's fetch: at most this long without a byte moving, and this long in all.
inline constexpr int kAvatarTransferTimeoutMs = 10000;
inline constexpr int kAvatarTotalTimeoutMs = 30000;

// A picture's bytes decoded to cover size × size device pixels (size × devicePixelRatio) and no
// more: the header is read first and the picture decoded at the drawn size. Null for bytes that
// are not a picture, an empty or over-long input.
QImage decodeAvatarPicture(const QByteArray &data, int size, qreal devicePixelRatio = 1.0);

// An inline "data:image/..." picture, a picture from an http(s) address, or the fallback (none
// when none is given) for any other text and for a picture that does not load. Drawn size × size
// with rounded corners (default radius: half the size). Only the picture scaled to that size is
// kept; an inline text longer than kMaxAvatarTextLength shows the fallback.
QWidget *buildAvatarWidget(const QString &avatar, int size, std::optional<double> borderRadius = std::nullopt,
                           std::function<QWidget *()> fallback = {}, QWidget *parent = nullptr);

// ---- Badges ----

// Hidden while the count is absent or below 1; else a red circle (size × size) with the count in
// white at `fontSize`.
QWidget *unreadMessageCountBuilder(std::shared_ptr<cv::Observable<int>> count, int size = 16, int fontSize = 10,
                                   QWidget *parent = nullptr);
// The icon (a chat icon by default) with a badge of size 12 and font size 8 at its top-right corner.
QWidget *unreadTopRightBuilder(std::shared_ptr<cv::Observable<int>> count, QIcon icon = {}, QWidget *parent = nullptr);

// ---- Generic views ----

// A radio row: the title, the radio at the trailing side; checked when `value` is `groupValue`.
QWidget *getRadio(QWidget *title, const QString &value, const QString &groupValue,
                  std::function<void(const QString &)> onChanged, bool dense = false, QWidget *parent = nullptr);

// An empty box until the future has a value, then the builder's view; a failure is logged and
// leaves the box empty.
template <typename T>
QWidget *futureBuilder(QFuture<T> future, std::function<QWidget *(const T &)> builder, QWidget *parent = nullptr) {
  auto *box = new QWidget(parent);
  box->setObjectName(QStringLiteral("cvFutureBox"));
  auto *lay = new QVBoxLayout(box);
  lay->setContentsMargins(0, 0, 0, 0);
  QPointer<QWidget> alive(box);
  future
      .then(box,
            [alive, lay, builder = std::move(builder)](const T &value) {
              if (!alive) return;
              if (QWidget *w = builder(value)) lay->addWidget(w);
            })
      .onFailed(box, [](const std::exception &e) { cv::log(QStringLiteral("futureBuilder: ") + QString::fromUtf8(e.what())); });
  return box;
}

// ---- Android navigation bar over a session ----

struct MobileActionsBar {
  static constexpr double kWidth = 200;
  static constexpr double kHeight = 45;
  double scale = 1;
  QPointF position;  // in the overlay
  std::function<void()> onBack, onHome, onApps, onHide;
};
// Builds the draggable bar itself; the session screens install theirs in the window's registry.
struct MobileActionsFactory {
  std::function<QWidget *(QWidget *overlay, const MobileActionsBar &bar)> make;
  static MobileActionsFactory &of(cv::WindowContext &context);
};
// The window's remembered position of the bar.
struct MobileActionsPosition {
  std::optional<QPointF> position;
  static MobileActionsPosition &of(cv::WindowContext &context);
  // Moves a remembered position back onto a window of `area` for a bar of width × height × scale.
  static QPointF tryAdjust(QPointF position, QSizeF area, double width, double height, double scale);
};
// The bar over `overlay` at twice the session view's scale (at least 0.85), at the remembered
// position (the first time centred 125 × scale above the bottom, then remembered). The session's
// input actions come with `actions` (back, home, apps); hide runs `onHide`.
QWidget *makeMobileActionsOverlayEntry(QWidget *overlay, std::function<void()> onHide, double viewScale,
                                       MobileActionsBar actions);
