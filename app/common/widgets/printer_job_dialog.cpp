/*
 * Builds the dialog that asks where to print an incoming job and hands the answer to the job's
 * callbacks. The radio buttons, the list and the checkboxes all write into one shared
 * PrinterJobChoice, which starts as a copy of the job's initial choice, and the row colours are
 * repainted from it. OK and Cancel pass that same object to the submit and cancel callbacks; the
 * dialog itself closes with an empty value.
 */
#include "printer_job_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QRadioButton>
#include <QVBoxLayout>
#include <algorithm>

#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/overlay_dialog_manager.h"

// No printers still give 90, 5 give 150 and 20 give 240. The 30 must match the row size hint set
// in showPrinterJobDialog.
int printerListHeight(int printers) { return 30 * std::clamp(printers, 3, 8); }

namespace {

const QColor kPrinterRowAccent = QColor::fromRgba(0xFF4A7ABD);

// Fills the chosen printer's row: the full accent while the chosen printer is used, half otherwise.
void paintRows(QListWidget *list, const PrinterJobChoice &choice) {
  // Rows are matched by name, so two printers with the same name are both filled. The other rows
  // go back to the base colour, which clears the fill of an earlier choice.
  for (int i = 0; i < list->count(); ++i) {
    QListWidgetItem *item = list->item(i);
    if (item->text() == choice.printer) {
      QColor c = kPrinterRowAccent;
      if (choice.action != QLatin1String("selected")) c.setAlphaF(0.5);
      item->setBackground(c);
    } else {
      item->setBackground(list->palette().base());
    }
  }
}

}  // namespace

QFuture<QVariant> showPrinterJobDialog(OverlayDialogManager &dialogManager, const PrinterJobPrompt &job) {
  cv::WindowContext &ctx = dialogManager.context();
  return dialogManager.show([&ctx, job](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
    auto choice = std::make_shared<PrinterJobChoice>(job.initial);
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto *tip = new QLabel(translate(ctx, QStringLiteral("print-incoming-job-confirm-tip")), content);
    tip->setWordWrap(true);
    col->addWidget(tip);
    auto *useDefault = new QRadioButton(translate(ctx, QStringLiteral("use-the-default-printer-tip")), content);
    useDefault->setObjectName(QStringLiteral("cvPrinterDefault"));
    auto *useSelected = new QRadioButton(translate(ctx, QStringLiteral("use-the-selected-printer-tip")), content);
    useSelected->setObjectName(QStringLiteral("cvPrinterSelected"));
    auto *group = new QButtonGroup(content);
    group->addButton(useDefault);
    group->addButton(useSelected);
    (choice->action == QLatin1String("selected") ? useSelected : useDefault)->setChecked(true);
    col->addWidget(useDefault);
    col->addWidget(useSelected);
    auto *list = new QListWidget(content);
    list->setObjectName(QStringLiteral("cvPrinterList"));
    list->setFixedSize(500, printerListHeight(static_cast<int>(job.printerNames.size())));
    // The chosen row is shown by the background from paintRows alone, so the list's own selection
    // is off.
    list->setSelectionMode(QAbstractItemView::NoSelection);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    for (const QString &name : job.printerNames) {
      auto *item = new QListWidgetItem(name, list);
      item->setSizeHint(QSize(0, 30));
    }
    paintRows(list, *choice);
    col->addWidget(list);
    // Switching fires toggled on both buttons, so only the one turned on acts. These handlers are
    // connected after the initial setChecked, hence the explicit paintRows above.
    QObject::connect(useDefault, &QRadioButton::toggled, list, [choice, list](bool on) {
      if (!on) return;
      choice->action.clear();
      paintRows(list, *choice);
    });
    QObject::connect(useSelected, &QRadioButton::toggled, list, [choice, list](bool on) {
      if (!on) return;
      choice->action = QStringLiteral("selected");
      paintRows(list, *choice);
    });
    QObject::connect(list, &QListWidget::itemClicked, list, [choice, list](QListWidgetItem *item) {
      // While the default printer is in use a click changes nothing; the earlier printer stays in
      // the choice and regains its full colour when the other option is turned on.
      if (choice->action != QLatin1String("selected")) return;
      choice->printer = item->text();
      paintRows(list, *choice);
    });
    auto *save = new QCheckBox(translate(ctx, QStringLiteral("save-settings-tip")), content);
    save->setObjectName(QStringLiteral("cvPrinterSaveSettings"));
    save->setChecked(choice->saveSettings);
    // The callback hears of each toggle at once, not on OK, so Cancel does not take it back. The
    // starting value was set before connecting and is not reported.
    QObject::connect(save, &QCheckBox::toggled, save, [choice, changed = job.saveSettingsChanged](bool on) {
      choice->saveSettings = on;
      if (changed) changed(on);
    });
    col->addWidget(save);
    auto *dontShow = new QCheckBox(translate(ctx, QStringLiteral("dont-show-again-tip")), content);
    dontShow->setObjectName(QStringLiteral("cvPrinterDontShowAgain"));
    QObject::connect(dontShow, &QCheckBox::toggled, dontShow, [choice](bool on) { choice->dontShowAgain = on; });
    col->addWidget(dontShow);

    // A submit callback that returns false keeps the dialog open for another try; without a
    // callback OK just closes. Cancel closes whatever its callback does.
    auto submit = [choice, close, submitJob = job.submit] {
      if (!submitJob || submitJob(*choice)) close({});
    };
    auto cancel = [choice, close, cancelJob = job.cancel] {
      if (cancelJob) cancelJob(*choice);
      close({});
    };
    CustomAlertDialog::Options frame;
    frame.title = new QLabel(translate(ctx, QStringLiteral("Incoming Print Job")));
    frame.content = content;
    frame.actions = {dialogButton(ctx, QStringLiteral("OK"), filledAction(submit)),
                     dialogButton(ctx, QStringLiteral("Cancel"), outlinedAction(cancel))};
    frame.onSubmit = submit;
    frame.onCancel = cancel;
    submitFromContent(content);
    return new CustomAlertDialog(frame);
  });
}
