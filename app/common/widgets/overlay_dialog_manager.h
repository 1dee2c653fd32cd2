// Shows dialogs and busy boxes as overlays over a window (or over a session page that hosts its
// own), files them under text tags and hands each caller a future of the dialog's result.
// No nested event loop: the future completes when the dialog closes.
#pragma once

#include <QException>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

#include "observable.h"

namespace cv {
class OverlayHost;
class WindowContext;
}  // namespace cv

// The failure of a dialog that could not be shown.
class DialogError : public QException {
 public:
  explicit DialogError(QString message) : message(std::move(message)), what_(this->message.toUtf8()) {}
  QString message;
  const char *what() const noexcept override { return what_.constData(); }
  void raise() const override { throw *this; }
  DialogError *clone() const override { return new DialogError(*this); }

 private:
  QByteArray what_;
};

// One open dialog: the completer of its result and its overlay entry.
class Dialog {
 public:
  // Completes the result once (an invalid QVariant is "no result") and takes the entry off screen.
  void complete(const QVariant &result = {});
  bool isCompleted() const { return completed_; }
  QWidget *entry() const { return entry_; }

 private:
  friend class OverlayDialogManager;
  std::function<void(const QVariant &)> resolve_;
  QPointer<QWidget> entry_;
  QPointer<cv::OverlayHost> host_;
  bool completed_ = false;
};

struct DialogShowOptions {
  QString tag;  // empty: the next automatic tag
  bool clickMaskDismiss = false;
  bool backDismiss = false;
};

class OverlayDialogManager : public QObject {
  Q_OBJECT
 public:
  explicit OverlayDialogManager(cv::WindowContext &ctx, QObject *parent = nullptr);
  ~OverlayDialogManager() override;

  // Closes the dialog with a result; an invalid QVariant is "no result".
  using Close = std::function<void(const QVariant &)>;
  // Receives the rebuild function, the close function and the overlay, and returns the dialog's
  // view (as a rule a CustomAlertDialog).
  using Builder = std::function<QWidget *(std::function<void()> setState, Close close, QWidget *overlay)>;

  using ShowOptions = DialogShowOptions;

  QFuture<QVariant> show(Builder builder, ShowOptions options = {});
  void dismissByTag(const QString &tag);
  void dismissAll();
  bool existing(const QString &tag) const;
  // A busy box under a new automatic tag; Cancel and Escape close every dialog, then run onCancel.
  QString showLoading(const QString &text, std::function<void()> onCancel = {});
  // The same busy box; returns the future of its result (and its tag through `tag`).
  QFuture<QVariant> showLoadingBox(const QString &text, std::function<void()> onCancel = {}, QString *tag = nullptr);

  // New dialogs go into this host from now on; null returns to the window's own overlay.
  void setOverlayState(cv::OverlayHost *host);
  // The host new dialogs go into, or nullptr when there is none (no window yet).
  cv::OverlayHost *overlay() const;

  // The open dialogs' tags in filing order.
  QStringList tags() const;
  cv::WindowContext &context() const { return ctx_; }

  // The session page's floating mobile-action buttons.
  cv::Observable<bool> mobileActionsOverlayVisible{true};
  void setMobileActionsOverlayVisible(bool visible, bool store = true);
  void loadMobileActionsOverlayVisible();
  void hideMobileActionsOverlay(bool store = true);
  void setMobileActionsOverlayEntry(QWidget *entry) { mobileActionsOverlayEntry_ = entry; }

  // The failure of show() when there is no overlay to show in.
  static constexpr const char *kNoOverlayMessage =
      "[OverlayDialogManager] Failed to show dialog, _overlayState is null, call [setOverlayState] first";

 private:
  QString nextTag() { return QString::number(tagCount_++); }
  void unfile(const QString &tag, const std::shared_ptr<Dialog> &dialog);

  // Drops the back-button hook of a dialog; nothing once the window's context is gone (a session
  // that is still closing may outlive its window).
  void forgetBackHook(const QString &tag);

  cv::WindowContext &ctx_;
  QPointer<cv::WindowContext> window_;
  QPointer<cv::OverlayHost> overlayHost_;
  std::vector<std::pair<QString, std::shared_ptr<Dialog>>> dialogs_;
  int tagCount_ = 0;
  QPointer<QWidget> mobileActionsOverlayEntry_;
};
