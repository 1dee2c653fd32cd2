/*
 * Keeps the open dialogs of one window in a list filed by tag and ties each to a future, a mask
 * widget on the overlay host and a back hook. `show` creates all of these; the close function,
 * `dismissByTag` and `dismissAll` undo them. On each of these ways out the dialog leaves the list
 * before it is completed, because completing it can run waiting code that calls the manager again.
 * The loading box is an ordinary dialog built on `show`. The mobile actions overlay is separate
 * from the list and has its own entry and stored visibility.
 */
#include "overlay_dialog_manager.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPromise>
#include <QVBoxLayout>

#include "back_hooks.h"
#include "common/my_theme.h"
#include "common/translate.h"
#include "custom_alert_dialog.h"
#include "dialog_button.h"
#include "log.h"
#include "models/native_model.h"
#include "overlay_host.h"
#include "window_context.h"

namespace {

// The dimming mask over the host that holds one dialog, centred.
class DialogMask : public QWidget {
 public:
  DialogMask(bool clickDismiss, std::function<void()> dismiss) : clickDismiss_(clickDismiss), dismiss_(std::move(dismiss)) {
    setObjectName(QStringLiteral("cvDialogMask"));
    layout_ = new QVBoxLayout(this);
    layout_->setContentsMargins(16, 16, 16, 16);
  }
  // The old view is hidden now but deleted later, because a rebuild can be started by a handler of
  // a widget inside that very view.
  void setView(QWidget *view) {
    if (view_) {
      layout_->removeWidget(view_);
      view_->hide();
      view_->deleteLater();
    }
    view_ = view;
    if (view_) layout_->addWidget(view_, 0, Qt::AlignCenter);
  }
  QWidget *view() const { return view_; }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    // The theme at the time of painting: it can change while the dialog stays open.
    p.fillRect(rect(), QColor(0, 0, 0, MyTheme::isDark(this) ? 0x73 : 0x1F));
  }
  void changeEvent(QEvent *e) override {
    if (e->type() == QEvent::PaletteChange) update();
    QWidget::changeEvent(e);
  }
  // Accepting the press keeps it from the widgets under the mask, and makes the mask the receiver
  // of the matching release.
  void mousePressEvent(QMouseEvent *e) override { e->accept(); }
  void mouseReleaseEvent(QMouseEvent *e) override {
    e->accept();
    // A release that began inside the dialog reaches the mask only when a child passed it on.
    const bool inside = view_ && view_->geometry().contains(e->position().toPoint());
    if (!inside && clickDismiss_ && dismiss_) dismiss_();
  }

 private:
  bool clickDismiss_;
  std::function<void()> dismiss_;
  QVBoxLayout *layout_;
  QPointer<QWidget> view_;
};

}  // namespace

// Can be called repeatedly: the result is delivered once and the mask removed once. `completed_`
// is set before `resolve_` runs, so a nested call from waiting code does not deliver twice. An
// exception from `resolve_` is logged and the mask is still removed.
void Dialog::complete(const QVariant &result) {
  if (!completed_) {
    completed_ = true;
    try {
      if (resolve_) resolve_(result);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Dialog complete catch error: ") + QString::fromUtf8(e.what()));
    }
  }
  if (entry_) {
    if (host_)
      host_->remove(entry_);
    else
      entry_->deleteLater();
  }
  entry_ = nullptr;
}

OverlayDialogManager::OverlayDialogManager(cv::WindowContext &ctx, QObject *parent)
    : QObject(parent), ctx_(ctx), window_(&ctx) {}

void OverlayDialogManager::forgetBackHook(const QString &tag) {
  if (window_) cv::BackHooks::of(ctx_).remove(tag);
}

OverlayDialogManager::~OverlayDialogManager() {
  // Callers still awaiting get no result rather than a future that never finishes.
  for (auto &[tag, dialog] : dialogs_) dialog->complete();
}

// A host set through `setOverlayState` wins over the window's own. Null means there is neither,
// and `show` then fails.
cv::OverlayHost *OverlayDialogManager::overlay() const {
  if (overlayHost_) return overlayHost_;
  if (QWidget *window = ctx_.window()) return cv::OverlayHost::of(window);
  return nullptr;
}

void OverlayDialogManager::setOverlayState(cv::OverlayHost *host) { overlayHost_ = host; }

QStringList OverlayDialogManager::tags() const {
  QStringList out;
  for (const auto &entry : dialogs_) out << entry.first;
  return out;
}

bool OverlayDialogManager::existing(const QString &tag) const {
  for (const auto &entry : dialogs_)
    if (entry.first == tag) return true;
  return false;
}

// With a null `dialog` the tag alone decides. Otherwise both must match: if A was replaced by B
// under the same tag, a late close of A finds B there and removes nothing.
void OverlayDialogManager::unfile(const QString &tag, const std::shared_ptr<Dialog> &dialog) {
  for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
    if (it->first == tag && (!dialog || it->second == dialog)) {
      dialogs_.erase(it);
      return;
    }
  }
}

QFuture<QVariant> OverlayDialogManager::show(Builder builder, ShowOptions options) {
  cv::OverlayHost *host = overlay();
  if (!host) {
    // The failure travels in the future: the caller meets a `DialogError` when it takes the
    // result, not when it calls `show`. The builder does not run.
    QPromise<QVariant> failed;
    failed.start();
    failed.setException(DialogError(QString::fromUtf8(kNoOverlayMessage)));
    failed.finish();
    return failed.future();
  }
  const QString tag = options.tag.isEmpty() ? nextTag() : options.tag;
  // A dialog already filed under the tag is closed first: otherwise it would stay on screen where
  // neither its tag nor dismissAll could reach it any more.
  dismissByTag(tag);

  // Shared because `QPromise` can only be moved, while a `std::function` needs a callable that can
  // be copied.
  auto promise = std::make_shared<QPromise<QVariant>>();
  promise->start();
  auto dialog = std::make_shared<Dialog>();
  dialog->resolve_ = [promise](const QVariant &result) {
    promise->addResult(result);
    promise->finish();
  };
  dialog->host_ = host;
  dialogs_.emplace_back(tag, dialog);

  // The list owns the dialog and the close function only watches it. Once the dialog is gone, a
  // second close finds nothing and returns.
  std::weak_ptr<Dialog> weak = dialog;
  QPointer<OverlayDialogManager> self(this);
  // Closing from inside removes the filing only while this dialog is the one filed under the tag.
  Close close = [self, weak, tag](const QVariant &result) {
    auto d = weak.lock();
    if (!d) return;
    if (self) self->unfile(tag, d);
    d->complete(result);
    // Completing may have run code that showed a new dialog under the same tag. Its back hook must
    // stay, so the hook is removed only when the tag is free.
    if (self && !self->existing(tag)) self->forgetBackHook(tag);
  };

  auto *mask = new DialogMask(options.clickMaskDismiss, [close] { close({}); });
  QPointer<DialogMask> maskGuard(mask);
  // The function refers to itself through a weak pointer, since a strong one would form a cycle
  // that is never freed.
  auto rebuild = std::make_shared<std::function<void()>>();
  *rebuild = [maskGuard, builder, close, rebuild = std::weak_ptr<std::function<void()>>(rebuild)] {
    if (!maskGuard) return;
    auto again = rebuild.lock();
    QWidget *view = builder([again] { if (again) (*again)(); }, close, maskGuard->parentWidget());
    maskGuard->setView(view);
    if (view) view->show();
  };
  // The mask keeps the rebuild function alive as long as it is on screen.
  QObject::connect(mask, &QObject::destroyed, [keep = rebuild]() mutable { keep.reset(); });

  dialog->entry_ = mask;
  // Inserted before the first build, because the builder is handed the mask's parent widget.
  host->insert(mask);
  (*rebuild)();

  // Returns true whether or not `backDismiss` is set; the option decides only about the closing.
  cv::BackHooks::of(ctx_).add(tag, [close, backDismiss = options.backDismiss] {
    if (backDismiss) close({});
    return true;
  });
  return promise->future();
}

void OverlayDialogManager::dismissByTag(const QString &tag) {
  for (auto it = dialogs_.begin(); it != dialogs_.end(); ++it) {
    if (it->first != tag) continue;
    // The copy keeps the dialog alive after its erasure. The loop then stops, as the erased
    // iterator is no longer valid and completing may have changed the list.
    auto dialog = it->second;
    dialogs_.erase(it);
    dialog->complete();
    break;
  }
  forgetBackHook(tag);
}

void OverlayDialogManager::dismissAll() {
  // The whole list is moved out first, so waiting code may show or dismiss dialogs during the
  // loop. A dialog filed meanwhile goes into the emptied list and is not closed by this call.
  const auto filed = std::move(dialogs_);
  dialogs_.clear();
  for (const auto &[tag, dialog] : filed) {
    dialog->complete();
    forgetBackHook(tag);
  }
}

QString OverlayDialogManager::showLoading(const QString &text, std::function<void()> onCancel) {
  QString tag;
  showLoadingBox(text, std::move(onCancel), &tag);
  return tag;
}

QFuture<QVariant> OverlayDialogManager::showLoadingBox(const QString &text, std::function<void()> onCancel,
                                                       QString *tagOut) {
  const QString tag = nextTag();
  // Written before `show`, so the caller has the tag even if waiting code or the builder runs
  // during that call.
  if (tagOut) *tagOut = tag;
  QPointer<OverlayDialogManager> self(this);
  // Cancelling closes every dialog of the manager, not just this box, and then tells the caller.
  // If the manager is gone, `onCancel` is not run.
  auto cancel = [self, onCancel] {
    if (!self) return;
    self->dismissAll();
    if (onCancel) onCancel();
  };
  return show(
      [this, text, cancel](std::function<void()>, Close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        auto *outer = new QVBoxLayout(content);
        outer->setContentsMargins(0, 0, 0, 0);
        auto *column = new QWidget;
        column->setMaximumWidth(240);
        auto *layout = new QVBoxLayout(column);
        auto *spinner = new QProgressBar;
        // An equal minimum and maximum of 0 turns the bar into a moving busy indicator.
        spinner->setRange(0, 0);
        spinner->setTextVisible(false);
        spinner->setMaximumHeight(6);
        layout->addWidget(spinner);
        auto *label = new QLabel(translate(ctx_, text));
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QFont font = label->font();
        font.setPointSizeF(15);
        label->setFont(font);
        layout->addWidget(label);
        DialogButtonOptions buttonOptions;
        buttonOptions.onPressed = cancel;
        layout->addWidget(dialogButton(ctx_, QStringLiteral("Cancel"), buttonOptions), 0, Qt::AlignCenter);
        outer->addWidget(column, 0, Qt::AlignCenter);
        CustomAlertDialog::Options frame;
        frame.content = content;
        frame.onCancel = cancel;
        return new CustomAlertDialog(frame);
      },
      {tag, false, false});
}

// Storing can fail by a thrown exception or through the future, and both are only logged. The
// observable changes at once, without waiting for the write.
void OverlayDialogManager::setMobileActionsOverlayVisible(bool visible, bool store) {
  if (store) {
    try {
      PlatformFFI::of(ctx_)
          .bind()
          .setLocalUiOption(QStringLiteral("showMobileActions"), visible ? QStringLiteral("Y") : QStringLiteral("N"))
          .onFailed([](const QException &e) {
            cv::log(QStringLiteral("failed to store showMobileActions: ") + QString::fromUtf8(e.what()));
          });
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("failed to store showMobileActions: ") + QString::fromUtf8(e.what()));
    }
  }
  mobileActionsOverlayVisible.set(visible);
}

void OverlayDialogManager::loadMobileActionsOverlayVisible() {
  QString stored;
  try {
    stored = PlatformFFI::of(ctx_).bind().getLocalUiOption(QStringLiteral("showMobileActions"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("failed to read showMobileActions: ") + QString::fromUtf8(e.what()));
  }
  // Anything but "N" counts as visible, so a failed read, which leaves `stored` empty, shows the
  // actions.
  mobileActionsOverlayVisible.set(stored != QLatin1String("N"));
}

void OverlayDialogManager::hideMobileActionsOverlay(bool store) {
  // With no entry there is nothing to hide, and neither the observable nor the stored option is
  // touched.
  if (!mobileActionsOverlayEntry_) return;
  QWidget *entry = mobileActionsOverlayEntry_;
  // Cleared before the removal, so a nested call during it returns at the first test.
  mobileActionsOverlayEntry_ = nullptr;
  if (auto *host = qobject_cast<cv::OverlayHost *>(entry->parentWidget()))
    host->remove(entry);
  else
    entry->deleteLater();
  setMobileActionsOverlayVisible(false, store);
}
