/*
 * Builds a delete confirmation and a rename prompt and shows them in the dialog manager of the
 * window's global session. Each passes a builder to the manager; the builder makes the widgets and
 * the submit and cancel actions, and the same two actions serve both the buttons and the dialog
 * frame. Deleting is asynchronous, so its actions share a busy flag that holds the dialog open
 * until the work ends. Renaming validates, closes and then reports the name in one go.
 */
#include "common/widgets/confirm_dialogs.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <memory>

#include "common/toast.h"
#include "common/translate.h"
#include "common/glyph_canvas.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_glyphs.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// The rename dialog's title icon: a pencil slanted from the lower left to the upper right, drawn
// opaque so that the title row can tint it.
QIcon renameTitleEditIcon() {
  GlyphCanvas canvas(22);
  QPainter &p = canvas.painter();
  p.setPen(Qt::NoPen);
  p.setBrush(Qt::black);
  QPainterPath body;
  body.moveTo(3, 19);
  body.lineTo(4, 14.5);
  body.lineTo(14.5, 4);
  body.lineTo(18, 7.5);
  body.lineTo(7.5, 18);
  body.closeSubpath();
  p.drawPath(body);
  QPainterPath tip;  // the eraser end, parted from the body by a gap
  // The tip's lower edge runs parallel to the body's upper edge, moved by 1.3 to the right and 1.3
  // up: (14.5, 4) faces (15.8, 2.7) and (18, 7.5) faces (19.3, 6.2). Moving one edge without the
  // other makes the gap uneven.
  tip.moveTo(15.8, 2.7);
  tip.lineTo(17.2, 1.3);
  tip.quadTo(18, 0.6, 18.8, 1.3);
  tip.lineTo(20.7, 3.2);
  tip.quadTo(21.4, 4, 20.7, 4.8);
  tip.lineTo(19.3, 6.2);
  tip.closeSubpath();
  p.drawPath(tip);
  return QIcon(canvas.take());
}

// An icon and a text on one line, centred; the text is cut with an ellipsis.
QWidget *confirmTitleRow(const QIcon &icon, const QColor &iconColor, const QString &text) {
  // Created without a parent; the dialog frame that receives the row as its title takes it from
  // there.
  auto *row = new QWidget;
  auto *layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addStretch();
  auto *glyph = new QLabel(row);
  glyph->setObjectName(QStringLiteral("cvDialogTitleIcon"));
  QPixmap pm = icon.pixmap(22, 22);
  // An invalid colour leaves the icon in its own colours.
  if (iconColor.isValid()) {
    QPixmap tinted(pm.size());
    tinted.fill(Qt::transparent);
    QPainter p(&tinted);
    p.drawPixmap(0, 0, pm);
    // SourceIn keeps the icon's alpha and replaces its colour; with the default mode the fill
    // would cover the whole square. This is why the pixmap has to start out transparent.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(tinted.rect(), iconColor);
    // Painting has to end before the pixmap is copied.
    p.end();
    pm = tinted;
  }
  glyph->setPixmap(pm);
  layout->addWidget(glyph);
  auto *label = new QLabel(row);
  label->setObjectName(QStringLiteral("cvDialogTitleText"));
  // The title can contain a name chosen elsewhere, so markup in it is shown as typed.
  label->setTextFormat(Qt::PlainText);
  // Cut once, at 360 pixels in the label's font at this moment; a later font change does not cut
  // it anew.
  label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, 360));
  layout->addWidget(label);
  layout->addStretch();
  return row;
}

// Null when no global session object is registered. Both dialogs then return without showing
// anything or running a callback.
OverlayDialogManager *globalDialogs(cv::WindowContext &ctx) {
  const auto global = ctx.registry().find<FFI>();
  if (!global) {
    cv::log(QStringLiteral("confirm dialogs: no global session object"));
    return nullptr;
  }
  return &sessionDialogs(*global);
}

}  // namespace

void deleteConfirmDialog(cv::WindowContext &ctx, std::function<QCoro::Task<>()> onDelete, const QString &title) {
  OverlayDialogManager *dialogs = globalDialogs(ctx);
  if (!dialogs) return;
  cv::WindowContext *c = &ctx;
  dialogs->show([c, onDelete, title](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
    // Shared by cancel, submit and the running deletion: it blocks a second deletion, and closing
    // by cancel, until the first one has ended.
    auto busy = std::make_shared<bool>(false);
    auto cancel = [close, busy] {
      if (!*busy) close({});
    };
    // Submit has to exist before the OK button that triggers it, so it captures this holder, which
    // is filled once the button is made.
    auto okButtonWidget = std::make_shared<QPointer<QPushButton>>();
    auto submit = [c, close, onDelete, busy, okButtonWidget] {
      if (*busy || !onDelete) return;
      *busy = true;
      if (*okButtonWidget) (*okButtonWidget)->setEnabled(false);
      // The coroutine captures nothing and takes all it needs as parameters. Parameters are copied
      // into the coroutine frame, while captures would be gone with this local closure as soon as
      // submit returns at the first suspension.
      auto run = [](QPointer<cv::WindowContext> alive, std::function<QCoro::Task<>()> action,
                    OverlayDialogManager::Close close, std::shared_ptr<bool> busy,
                    QPointer<QPushButton> ok) -> QCoro::Task<> {
        bool done = false;
        QString failure;
        try {
          co_await action();
          done = true;
        } catch (const std::exception &e) {
          // The raw error (a core call's code and details) is for the log; the user reads what
          // failed and the reason in words.
          cv::log(QStringLiteral("delete failed: ") + errorText(e));
          failure = userErrorText(e);
        }
        *busy = false;
        if (done) {
          close(true);
          co_return;
        }
        // The button and the window may both have been destroyed during the wait, so each is
        // checked before use. Enabling OK again, with busy already cleared, makes another try
        // possible.
        if (ok) ok->setEnabled(true);
        if (alive) {
          QString text = translate(*alive, QStringLiteral("The deletion failed"));
          if (!failure.isEmpty()) text += QStringLiteral(": ") + failure;
          showRedToast(*alive, text);
        }
      };
      spawnLogged(run(QPointer<cv::WindowContext>(c), onDelete, close, busy, *okButtonWidget), QStringLiteral("delete"));
    };
    CustomAlertDialog::Options frame;
    frame.title = confirmTitleRow(deleteGlyph(QColor(0xF4, 0x43, 0x36)), QColor(0xF4, 0x43, 0x36), title);
    frame.content = new QWidget;
    DialogButtonOptions cancelOptions = outlinedAction(cancel);
    cancelOptions.icon = QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton);
    cancelOptions.themedIcon = true;
    DialogButtonOptions okOptions = filledAction(submit);
    okOptions.icon = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
    QPushButton *ok = dialogButton(*c, QStringLiteral("OK"), okOptions);
    *okButtonWidget = ok;
    frame.actions = {dialogButton(*c, QStringLiteral("Cancel"), cancelOptions), ok};
    frame.onSubmit = submit;
    frame.onCancel = cancel;
    return new CustomAlertDialog(frame);
  });
}

void renameDialog(cv::WindowContext &ctx, const QString &oldName, std::function<void(const QString &)> onSubmit,
                  RenameDialogOptions options) {
  OverlayDialogManager *dialogs = globalDialogs(ctx);
  if (!dialogs) return;
  cv::WindowContext *c = &ctx;
  dialogs->show([c, oldName, onSubmit, options](std::function<void()>, OverlayDialogManager::Close close,
                                                QWidget *) -> QWidget * {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    DialogTextField::Options fieldOptions;
    fieldOptions.title = translate(*c, QStringLiteral("Name"));
    fieldOptions.objectName = QStringLiteral("cvRenameField");
    auto *field = new ValidatedTextField(fieldOptions, options.validator, content);
    field->edit()->setText(oldName);
    col->addWidget(field);
    // Runs for the OK button and for the frame's submit. The name is copied out before closing,
    // since the field belongs to the dialog; "  box " is validated as typed and handed on as
    // "box". An error from the validator ends the action here, with the dialog still open.
    auto submit = [close, field, onSubmit] {
      if (!field->validate()) return;
      const QString name = field->edit()->text().trimmed();
      close(name);
      if (onSubmit) onSubmit(name);
    };
    auto cancel = [close, onCancel = options.onCancel] {
      if (onCancel) onCancel();
      close({});
    };
    CustomAlertDialog::Options frame;
    frame.title = confirmTitleRow(renameTitleEditIcon(), QColor::fromRgba(0xFF4A7ABD), translate(*c, QStringLiteral("Rename")));
    frame.content = content;
    DialogButtonOptions cancelOptions = outlinedAction(cancel);
    cancelOptions.icon = QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton);
    cancelOptions.themedIcon = true;
    DialogButtonOptions okOptions = filledAction(submit);
    okOptions.icon = QApplication::style()->standardIcon(QStyle::SP_DialogApplyButton);
    frame.actions = {dialogButton(*c, QStringLiteral("Cancel"), cancelOptions),
                     dialogButton(*c, QStringLiteral("OK"), okOptions)};
    frame.onSubmit = submit;
    frame.onCancel = cancel;
    submitFromContent(content);
    return new CustomAlertDialog(frame);
  });
}
