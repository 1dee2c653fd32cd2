// The Printer tab against the stand-in core: the outgoing card by driver support, installation and
// the virtual printer (with its installation and the "install-printer-res" event through the
// window's global event stream), and the incoming card over the printer options.
#include "common/core_helpers.h"
#include "desktop/pages/settings/printer_tab.h"
#include "settings_fixture.h"

using namespace settingstest;

namespace {

// Each test opens the tab itself through open() and, where it needs a second look at fresh state,
// deletes it and opens another. Only a test that calls listen() gets core events delivered to
// handlers.
class PrinterTabTest : public SettingsTest {
 protected:
  void SetUp() override {
    SettingsTest::SetUp();
    willWriteLocal("printer-incomming-job-action");
    willWriteLocal("printer-selected-name");
    willWriteLocal("allow-printer-auto-print");
  }
  // The order matters: the stream goes first because its listener captures this fixture, then
  // handler tasks already spawned get time to run, and only then is the handler removed and the
  // base fixture taken down.
  void TearDown() override {
    events.reset();
    cvtest::drainPendingTasks(50);
    PlatformFFI::of(context).unregisterEventHandler(QStringLiteral("install-printer-res"), QStringLiteral("install-printer-res"));
    SettingsTest::TearDown();
  }
  // The window's global events reach its handlers, as the window's start-up arranges.
  void listen() {
    events = bind().startGlobalEventStream(QStringLiteral("main"));
    events->listen([this](const QString &item) {
      // With exceptions turned off, unparsable text gives a discarded value, which is not an
      // object, so a malformed item is dropped instead of throwing inside the listener.
      const json event = json::parse(item.toStdString(), nullptr, false);
      // The coroutine lambda captures nothing and takes the context and event as parameters.
      // Parameters are copied into the coroutine frame, while captures would die with the
      // temporary lambda at the first suspension.
      if (event.is_object()) spawnLogged([](cv::WindowContext *c, json e) -> QCoro::Task<> {
          co_await PlatformFFI::of(*c).tryHandle(std::move(e));
        }(&context, event), QStringLiteral("test event"));
    });
  }
  PrinterTab *open() {
    auto *t = new PrinterTab(context);
    show(t);
    return t;
  }
  // Searches the current content on each call, so after a rebuild it finds the new widgets; a
  // pointer kept from before a rebuild must not be used.
  template <typename T = QWidget>
  T *named(PrinterTab *t, const char *name) {
    return find<T>(t->content(), QString::fromLatin1(name));
  }
  // Gives an empty string when the card or its label is absent, so it can be polled while the card
  // is being replaced.
  QString outgoingText(PrinterTab *t) {
    auto *card = named(t, "cvOutgoingPrintJobs");
    auto *label = card ? card->findChild<QLabel *>(QStringLiteral("cvPrinterText")) : nullptr;
    return label ? label->text() : QString();
  }
  QString tr(const QString &key) { return bind().translate(key, QStringLiteral("en")); }

  std::unique_ptr<CoreStream<QString>> events;
};

}  // namespace

TEST_F(PrinterTabTest, OutgoingCardInstallsTheVirtualPrinterAndShowsTheOutcome) {
  const QString app = appName(context);
  auto *t = open();
  EXPECT_EQ(outgoingText(t), tr(QStringLiteral("printer-os-requirement-tip")));
  delete t;
  // Lifts the first obstacle, the missing driver, and prepares the outcome of a later install. The
  // markup in the error text is deliberate: it shows below whether the label interprets it.
  ASSERT_EQ(sim({{"cmd", "printers"}, {"driver", true}, {"install", "Access denied <b>here</b>"}})["ok"], true);
  t = open();
  // The app name is part of the translation key, in braces: for an app called Demo the key is
  // "printer-requires-installed-{Demo}-client-tip".
  EXPECT_EQ(outgoingText(t), tr(QStringLiteral("printer-requires-installed-{") + app + QStringLiteral("}-client-tip")));
  delete t;

  installed();
  listen();
  t = open();
  EXPECT_EQ(outgoingText(t), tr(QStringLiteral("printer-{") + app + QStringLiteral("}-not-installed-tip")));
  auto *install = find<QPushButton>(named(t, "cvInstallPrinter"), QStringLiteral("cvSettingsButton"));
  ASSERT_NE(install, nullptr);
  EXPECT_EQ(install->text(), QStringLiteral("Install ") + app + QStringLiteral(" Printer"));
  core().clearCalls();
  click(install);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !writesOf("main_set_common", "install-printer").empty(); }));
  // The failure comes a second later, as plain text in place of the note.
  auto *text = named(t, "cvOutgoingPrintJobs")->findChild<QLabel *>(QStringLiteral("cvPrinterText"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return text->property("cvFailure").toBool(); }, 30000));
  EXPECT_EQ(text->text(), QStringLiteral("Access denied <b>here</b>"));
  // A QLabel left on automatic format would take the <b> for rich text and hide the tags.
  EXPECT_EQ(text->textFormat(), Qt::PlainText);

  // Pressing again clears the failure; success turns the card into the ready text.
  ASSERT_EQ(sim({{"cmd", "printers"}, {"install", "ok"}})["ok"], true);
  // The same button and label pointers are used again, so a failed install must leave the card's
  // widgets in place.
  click(install);
  // Checked without waiting: the old failure has to be cleared within the click itself, before the
  // core reports anything.
  EXPECT_FALSE(text->property("cvFailure").toBool());
  ASSERT_TRUE(cvtest::waitUntil([&] { return outgoingText(t) == tr(QStringLiteral("printer-{") + app + QStringLiteral("}-ready-tip")); },
                                30000));
}

TEST_F(PrinterTabTest, IncomingCardFallsBackFromAVanishedPrinterAndFollowsTheAction) {
  ASSERT_EQ(sim({{"cmd", "printers"}, {"names", json::array({"P1", "P2"})}})["ok"], true);
  setLocal("printer-incomming-job-action", QStringLiteral("selected"));
  setLocal("printer-selected-name", QStringLiteral("Gone"));
  auto *t = open();
  EXPECT_TRUE(named<SettingsRadio>(t, "cvPrintAction_default")->button()->isChecked());
  // The tab repairs the stored name on opening, with no click: "Gone" is not in the list, so the
  // first printer, P1, replaces it.
  ASSERT_TRUE(cvtest::waitUntil([&] { return local("printer-selected-name") == QLatin1String("P1"); }));
  // Read without a wait of its own, so the action must already be reset by the time the new name
  // is stored.
  EXPECT_EQ(local("printer-incomming-job-action"), QString());
  auto *printers = named<ComboBox>(t, "cvPrinterChoice");
  ASSERT_NE(printers, nullptr);
  EXPECT_EQ(printers->shownValue(), QStringLiteral("P1"));
  EXPECT_FALSE(printers->box()->isEnabled());

  // The default action is stored as an empty string. The printer box is usable only under
  // "selected", and auto-print is off only under "dismiss". The steps start from the default radio
  // and none clicks the one already checked, so each is a real change that rebuilds the tab.
  struct Step {
    const char *radio, *stored;
    bool comboEnabled, autoPrintEnabled;
  } steps[] = {{"cvPrintAction_dismiss", "dismiss", false, false},
               {"cvPrintAction_selected", "selected", true, true},
               {"cvPrintAction_default", "", false, true}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.radio);
    QWidget *before = t->content();
    click(named<SettingsRadio>(t, s.radio)->button());
    ASSERT_TRUE(cvtest::waitUntil([&] { return t->content() != before; }));
    EXPECT_EQ(local("printer-incomming-job-action"), QString::fromLatin1(s.stored));
    EXPECT_TRUE(named<SettingsRadio>(t, s.radio)->button()->isChecked());
    EXPECT_EQ(named<ComboBox>(t, "cvPrinterChoice")->box()->isEnabled(), s.comboEnabled);
    EXPECT_EQ(named<OptionCheckBox>(t, "cvOption_allow-printer-auto-print")->checkBox()->isEnabled(), s.autoPrintEnabled);
  }
  // An action text other than the three shows the default printer and is not rewritten.
  delete t;
  // Differs from a known action only by its capital letter, so it pins down that the comparison is
  // case-sensitive.
  setLocal("printer-incomming-job-action", QStringLiteral("Selected"));
  core().clearCalls();
  t = open();
  EXPECT_TRUE(named<SettingsRadio>(t, "cvPrintAction_default")->button()->isChecked());
  // A write that should not happen cannot be waited for, so a late one is given time to show up
  // before the log is read.
  cvtest::drainPendingTasks(50);
  EXPECT_TRUE(writesOf("main_set_local_option", "printer-incomming-job-action").empty());
  EXPECT_EQ(local("printer-incomming-job-action"), QStringLiteral("Selected"));
}

TEST_F(PrinterTabTest, TheFirstChoiceOfTheSelectedPrinterSticksWithThePrinterTheBoxShows) {
  ASSERT_EQ(sim({{"cmd", "printers"}, {"names", json::array({"P1", "P2"})}})["ok"], true);
  struct Case {
    const char *name;
    const char *storedPrinter;
    const char *shown;  // and stored once the choice is made
  } cases[] = {{"nothing stored yet", "", "P1"}, {"a printer no longer installed", "Gone", "P1"}, {"the second printer", "P2", "P2"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // The previous turn left "selected" stored; without this reset the click below would not be a
    // first choice.
    setLocal("printer-incomming-job-action", QString());
    setLocal("printer-selected-name", QString::fromLatin1(c.storedPrinter));
    auto *t = open();
    EXPECT_EQ(named<ComboBox>(t, "cvPrinterChoice")->shownValue(), QString::fromLatin1(c.shown));
    QWidget *before = t->content();
    click(named<SettingsRadio>(t, "cvPrintAction_selected")->button());
    ASSERT_TRUE(cvtest::waitUntil([&] { return t->content() != before; }));
    EXPECT_EQ(local("printer-incomming-job-action"), QStringLiteral("selected"));
    // The box was never touched, yet its printer must be stored along with the action. With "Gone"
    // stored, the box shows P1 and the click stores P1; with "P2" stored, P2 stays.
    EXPECT_EQ(local("printer-selected-name"), QString::fromLatin1(c.shown));
    EXPECT_TRUE(named<SettingsRadio>(t, "cvPrintAction_selected")->button()->isChecked());
    EXPECT_TRUE(named<ComboBox>(t, "cvPrinterChoice")->box()->isEnabled());
    EXPECT_EQ(named<ComboBox>(t, "cvPrinterChoice")->shownValue(), QString::fromLatin1(c.shown));
    delete t;
  }
}

TEST_F(PrinterTabTest, NoOrUnreadablePrinterListLeavesTheRadiosWithoutAPrinterBox) {
  // Each answer is a JSON string holding text: an empty list, text that does not parse, and valid
  // JSON that is an object. The object has the key P1, the same as the stored printer, and still
  // must not count as a list.
  for (const json &answer : {json(json::array().dump()), json("not a list"), json(R"({"P1": 2})")}) {
    SCOPED_TRACE(answer.dump());
    core().script("main_get_printer_names", {{"value", answer}});
    setLocal("printer-incomming-job-action", QStringLiteral("selected"));
    setLocal("printer-selected-name", QStringLiteral("P1"));
    auto *t = open();
    EXPECT_EQ(named(t, "cvPrinterChoice"), nullptr);
    EXPECT_NE(named(t, "cvPrintAction_dismiss"), nullptr);
    // The stored action is "selected", but with no printer to select the default radio is shown
    // instead.
    EXPECT_TRUE(named<SettingsRadio>(t, "cvPrintAction_default")->button()->isChecked());
    delete t;
    core().clearScripts();
  }
}
