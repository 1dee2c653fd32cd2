/*
 * Shows the state of the printer driver for outgoing jobs and the handling of incoming ones. Both
 * cards are built from values read from the core at that moment. A choice for incoming jobs is
 * written first and followed by refresh(), which builds the cards again, so controls that depend
 * on each other are brought into step by the rebuild. Installing the driver works differently: the
 * button only sends the request, and the result comes back as an event that either refreshes the
 * tab or shows a failure text in place.
 */
#include "printer_tab.h"

#include <QHBoxLayout>
#include <qcoro/qcorofuture.h>

#include "common/my_theme.h"
#include "common/core_helpers.h"
#include "common/printer_options.h"
#include "common/translate.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

const QString kInstallPrinterRes = QStringLiteral("install-printer-res");

QLabel *printerText(const QString &text) {
  auto *label = new QLabel(text);
  label->setObjectName(QStringLiteral("cvPrinterText"));
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setIndent(15);
  return label;
}

// A card sets its children's own margins: an indent goes on a holder around the row.
QWidget *printerIndented(QWidget *w, int left) {
  auto *holder = new QWidget;
  auto *row = new QHBoxLayout(holder);
  row->setContentsMargins(left, 0, 0, 0);
  row->addWidget(w);
  return holder;
}

// Only the exact text "true" counts; another value or a failed read is false. In outgoingCard() a
// failure therefore shows the requirement text or the install block, not the ready text.
bool printerCommonIsTrue(cv::WindowContext &ctx, const QString &key) {
  try {
    return PlatformFFI::of(ctx).bind().mainGetCommonSync(key) == QLatin1String("true");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading ") + key + QStringLiteral(" failed: ") + errorText(e));
    return false;
  }
}

}  // namespace

// Refreshing here and not in the base constructor matters, because a virtual call made there would
// not reach this class's build().
PrinterTab::PrinterTab(cv::WindowContext &ctx, QWidget *parent) : SettingsTabFrame(ctx, parent) {
  setObjectName(QStringLiteral("cvPrinterTab"));
  refresh();
}

void PrinterTab::build(QVBoxLayout *column) {
  column->addWidget(outgoingCard());
  column->addWidget(incomingCard());
}

// Shows one thing: the first requirement that is not met, or the ready text. The order counts,
// since the driver can only be installed where the system supports it and the program itself is
// installed.
QWidget *PrinterTab::outgoingCard() {
  cv::WindowContext &ctx = context();
  auto *card = new SettingsCard(ctx, QStringLiteral("Outgoing Print Jobs"));
  card->setObjectName(QStringLiteral("cvOutgoingPrintJobs"));
  QString app;
  bool installed = false;
  try {
    // The name is read first, so it is still there for the texts when the installed check throws;
    // `installed` then stays false.
    app = appName(ctx);
    installed = PlatformFFI::of(ctx).bind().mainIsInstalled();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read the printer state: ") + errorText(e));
  }
  // The program's name is part of the translation key, in braces. For a program called Demo, the
  // ready text is looked up as "printer-{Demo}-ready-tip".
  const auto joined = [&](const char *before, const char *after) {
    return translate(ctx, QString::fromLatin1(before) + app + QString::fromLatin1(after));
  };
  if (!printerCommonIsTrue(ctx, QStringLiteral("is-support-printer-driver")))
    card->addChild(printerText(translate(ctx, QStringLiteral("printer-os-requirement-tip"))));
  else if (!installed)
    card->addChild(printerText(joined("printer-requires-installed-{", "}-client-tip")));
  else if (!printerCommonIsTrue(ctx, QStringLiteral("is-printer-installed")))
    card->addChild(installBlock(app));
  else
    card->addChild(printerText(joined("printer-{", "}-ready-tip")));
  return card;
}

QWidget *PrinterTab::installBlock(const QString &app) {
  cv::WindowContext &ctx = context();
  auto *block = new QWidget;
  block->setObjectName(QStringLiteral("cvPrinterInstallBlock"));
  auto *col = new QVBoxLayout(block);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(10);
  const QString notInstalled = translate(ctx, QStringLiteral("printer-{") + app + QStringLiteral("}-not-installed-tip"));
  QLabel *text = printerText(notInstalled);
  col->addWidget(text);
  // The failure text starts empty with every build of the block; a failure shows the core's
  // message (plain text) in red in place of the note.
  QPointer<QLabel> shown(text);
  // An empty argument brings back the normal note without colour, so the same function both
  // reports a failure and clears an earlier one. It does nothing once the label has been destroyed
  // by a rebuild.
  auto showFailure = [shown, notInstalled](const QString &failure) {
    if (!shown) return;
    shown->setText(failure.isEmpty() ? notInstalled : failure);
    shown->setProperty("cvFailure", !failure.isEmpty());
    shown->setStyleSheet(failure.isEmpty() ? QString() : QStringLiteral("color:%1;").arg(MyTheme::errorRedName()));
  };
  // The event can arrive after the tab or this block is gone, so the handler holds only guarded
  // pointers.
  QPointer<PrinterTab> self(this);
  PlatformFFI::of(ctx).registerEventHandler(
      kInstallPrinterRes, kInstallPrinterRes,
      [self, showFailure](nlohmann::json event) -> QCoro::Task<> {
        // The types are checked before the values are taken, because get() throws on a mismatch. A
        // missing or non-boolean "success" is treated as a failure.
        const auto success = event.find("success");
        if (success != event.end() && success->is_boolean() && success->get<bool>()) {
          // The rebuild asks the core again whether the printer is installed and picks the
          // matching text; this block does not change itself.
          if (self) self->refresh();
          co_return;
        }
        // Without a usable message the normal note is shown again, not an empty label.
        const auto msg = event.find("msg");
        showFailure(msg != event.end() && msg->is_string() ? QString::fromStdString(msg->get<std::string>()) : QString());
      },
      true);
  QPointer<cv::WindowContext> alive(&ctx);
  auto *button = settingsButton(ctx, QStringLiteral("Install {") + app + QStringLiteral("} Printer"), [alive, showFailure] {
    // Clears the failure of an earlier attempt before the new request goes out.
    showFailure(QString());
    if (alive)
      forgetLogged(PlatformFFI::of(*alive).bind().mainSetCommon(QStringLiteral("install-printer"), QString()),
                   QStringLiteral("install-printer"));
  });
  button->setObjectName(QStringLiteral("cvInstallPrinter"));
  col->addWidget(button);
  return block;
}

QWidget *PrinterTab::incomingCard() {
  cv::WindowContext &ctx = context();
  auto *card = new SettingsCard(ctx, QStringLiteral("Incoming Print Jobs"));
  card->setObjectName(QStringLiteral("cvIncomingPrintJobs"));
  // If loading fails, the card is built from the defaults of PrinterOptions.
  PrinterOptions options;
  try {
    options = PrinterOptions::load(ctx);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read the printer options: ") + errorText(e));
  }
  QPointer<PrinterTab> self(this);
  QPointer<cv::WindowContext> alive(&ctx);
  // Writes the options in order, then redraws the tab from the stores.
  auto store = [self, alive](QList<std::pair<QString, QString>> writes) {
    auto write = [](QPointer<PrinterTab> tab, QPointer<cv::WindowContext> a,
                    QList<std::pair<QString, QString>> writes) -> QCoro::Task<> {
      // Each write is finished before the next one starts. If the window goes away in between, the
      // remaining ones are dropped; if one throws, the rest and the refresh are skipped.
      for (const auto &[key, value] : writes) {
        if (!a) co_return;
        co_await PlatformFFI::of(*a).bind().mainSetLocalOption(key, value);
      }
      if (tab) tab->refresh();
    };
    // Taken before the list is moved away on the next line. The last key names the task in the
    // log.
    const QString what = writes.isEmpty() ? QString() : writes.last().first;
    spawnLogged(write(self, alive, std::move(writes)), what);
  };
  // The printer the box shows: the stored one, or the first when that one is not installed.
  const QString shownPrinter =
      options.printerNames.contains(options.printerName) ? options.printerName : options.printerNames.value(0);
  struct Choice {
    const char *label;
    const char *value;
  };
  // The empty value stands for the default printer, so it is a real choice and not a missing one.
  for (const Choice &c : {Choice{"Dismiss", "dismiss"}, Choice{"use-the-default-printer-tip", ""},
                          Choice{"use-the-selected-printer-tip", "selected"}}) {
    const QString value = QString::fromLatin1(c.value);
    // Choosing the selected printer stores the printer the box shows first, unless it is stored
    // already: the redraw would otherwise find no stored printer and fall back to the default.
    QList<std::pair<QString, QString>> writes;
    // With printers A and B installed and C stored, the box shows A, so A is stored and then the
    // action. With B stored, only the action is written. Without printers shownPrinter is empty
    // and no name is written.
    if (value == QLatin1String("selected") && !shownPrinter.isEmpty() && shownPrinter != options.printerName)
      writes.append({QStringLiteral("printer-selected-name"), shownPrinter});
    writes.append({QStringLiteral("printer-incomming-job-action"), value});
    auto *radio = new SettingsRadio(ctx, QString::fromLatin1(c.label), options.action == value, [store, writes] {
      store(writes);
    });
    // The default choice has an empty value, so it gets a word of its own to keep the object name
    // distinct.
    radio->setObjectName(QStringLiteral("cvPrintAction_") + (value.isEmpty() ? QStringLiteral("default") : value));
    card->addChild(printerIndented(radio, 15));
  }
  // Without printers there is nothing to choose and the box is left out. Otherwise it can be used
  // only while the stored action is "selected"; picking that action rebuilds the tab and enables
  // it.
  if (!options.printerNames.isEmpty()) {
    auto *printers = new ComboBox(
        options.printerNames, options.printerNames, options.printerName,
        [store](const QString &name) { store({{QStringLiteral("printer-selected-name"), name}}); },
        options.action == QLatin1String("selected"));
    printers->setObjectName(QStringLiteral("cvPrinterChoice"));
    card->addChild(printerIndented(printers, 10));
  }
  OptionCheckBoxArgs autoPrint;
  autoPrint.isServer = false;
  // Dismissed jobs are not printed, so the checkbox has no use then. It follows the stored action
  // through the rebuild after each choice.
  autoPrint.enabled = options.action != QLatin1String("dismiss");
  auto *box = new OptionCheckBox(ctx, QStringLiteral("auto-print-tip"), QStringLiteral("allow-printer-auto-print"), autoPrint);
  card->addChild(printerIndented(box, 15));
  return card;
}
