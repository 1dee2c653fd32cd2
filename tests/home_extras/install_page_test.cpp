// The installer page: its rules as tables, the page clicked as a user would, and the core's refusal
// of a path or flags that could change what the installation runs.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QDialog>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "../session/session_fixture.h"
#include "common/install_options.h"
#include "common/my_theme.h"
#include "drawn_colors.h"
#include "next_modal.h"
#include "desktop/pages/install_page.h"

using nlohmann::json;

namespace {

// Covers the installer in three layers: the helpers that turn option text and folders into flags
// and paths, the page driven by mouse clicks against a scripted core, and the core's own install
// call. What the page shows depends on the core's answers, so tests script those before building
// the page. Clicks then end in recorded core calls, which are compared with what the page
// displays. The last test skips the page and reads back what the core kept after each install
// request.
TEST(InstallRules, OptionsFlagsAndPaths) {
  struct Options {
    const char *text;
    bool startMenu, desktop;
  };
  // Only the string "0" clears a flag. A missing key, text that is not JSON, or JSON that is not
  // an object leaves both ticked.
  for (const Options &c : {Options{R"({"STARTMENUSHORTCUTS":"0","DESKTOPSHORTCUTS":"1"})", false, true},
                           Options{"{}", true, true},
                           Options{R"({"STARTMENUSHORTCUTS":0,"DESKTOPSHORTCUTS":"0"})", true, false},  // a number 0 ticks
                           Options{"not json", true, true},
                           Options{"[\"0\"]", true, true},
                           Options{"\"0\"", true, true},
                           Options{"", true, true}}) {
    SCOPED_TRACE(c.text);
    const InstallFlags f = parseInstallOptions(QString::fromUtf8(c.text));
    EXPECT_EQ(f.startMenuShortcuts, c.startMenu);
    EXPECT_EQ(f.desktopIcon, c.desktop);
  }
  // Each set flag adds its word with a leading space, start menu first. The order matters: the
  // core refuses " desktopicon startmenu" in the last test.
  EXPECT_EQ(installOptionsText({true, true}), QStringLiteral(" startmenu desktopicon"));
  EXPECT_EQ(installOptionsText({false, true}), QStringLiteral(" desktopicon"));
  EXPECT_EQ(installOptionsText({true, false}), QStringLiteral(" startmenu"));
  EXPECT_EQ(installOptionsText({false, false}), QString());
  struct Join {
    const char *folder, *path;
  };
  // The separator follows the folder's own style, not the platform's: "D:\Apps" gains a backslash,
  // "/opt" a slash. A folder already ending in one, roots included, gets no second.
  for (const Join &c : {Join{"D:\\Apps", "D:\\Apps\\Taveron"}, Join{"D:\\Apps\\", "D:\\Apps\\Taveron"},
                        Join{"D:\\", "D:\\Taveron"}, Join{"/opt/", "/opt/Taveron"}, Join{"/opt", "/opt/Taveron"},
                        Join{"/", "/Taveron"}})
    EXPECT_EQ(joinInstallPath(QString::fromUtf8(c.folder), QStringLiteral("Taveron")), QString::fromUtf8(c.path));
}

// A click on the box itself (its indicator at the left), as a user makes it.
void clickBox(QCheckBox *box) { QTest::mouseClick(box, Qt::LeftButton, {}, QPoint(8, box->height() / 2)); }

class InstallPageTest : public sessiontest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    w = &window(0, DesktopType::main);
  }
  CorvaneImpl &bind() { return PlatformFFI::of(w->ctx).bind(); }
  // Script the core before calling this, since tests check the boxes and buttons straight after
  // it. The body is shown because isVisible() is false for children of a hidden widget.
  std::unique_ptr<InstallPageBody> makeBody() {
    auto body = std::make_unique<InstallPageBody>(w->ctx);
    body->resize(800, 600);
    body->show();
    return body;
  }
  sessiontest::Window *w = nullptr;
};

TEST_F(InstallPageTest, AcceptWithTheDesktopBoxOnlyAndNothingActsAfterwards) {
  core().script("install_install_options", {{"value", R"({"STARTMENUSHORTCUTS":"1","DESKTOPSHORTCUTS":"1"})"}});
  core().script("install_install_path", {{"value", "/opt/Taveron"}});
  auto body = makeBody();
  EXPECT_TRUE(body->startMenuBox()->isChecked());
  EXPECT_TRUE(body->desktopBox()->isChecked());
  EXPECT_TRUE(body->runWithoutInstallButton()) << "shown while the core answers false";

  // Change Path: a picked folder gets the application's name; a cancelled picker changes nothing.
  body->pickFolder = [] { return QStringLiteral("D:\\Apps"); };
  QTest::mouseClick(body->changePathButton(), Qt::LeftButton);
  EXPECT_EQ(body->pathField()->text(), QStringLiteral("D:\\Apps\\Taveron"));
  body->pickFolder = [] { return QString(); };
  QTest::mouseClick(body->changePathButton(), Qt::LeftButton);
  EXPECT_EQ(body->pathField()->text(), QStringLiteral("D:\\Apps\\Taveron"));
  // The trailing slash must not be doubled: the install call below expects "/srv/apps/Taveron".
  body->pickFolder = [] { return QStringLiteral("/srv/apps/"); };
  QTest::mouseClick(body->changePathButton(), Qt::LeftButton);

  clickBox(body->startMenuBox());
  EXPECT_FALSE(body->startMenuBox()->isChecked());
  QTest::mouseClick(body->installButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("install_install_me").empty(); }));
  // Comparing the whole argument object also catches an extra or missing argument. The unticked
  // start menu box leaves just " desktopicon".
  EXPECT_EQ(core().callsOf("install_install_me")[0], (json{{"options", " desktopicon"}, {"path", "/srv/apps/Taveron"}}));

  // Installing: the progress shows, every control is dead.
  EXPECT_TRUE(body->progressBar()->isVisible());
  // One box is off and the other on, so a click that got through would flip either one visibly.
  clickBox(body->startMenuBox());
  clickBox(body->desktopBox());
  EXPECT_FALSE(body->startMenuBox()->isChecked());
  EXPECT_TRUE(body->desktopBox()->isChecked());
  for (QPushButton *b : {body->changePathButton(), body->cancelButton(), body->installButton(),
                         body->runWithoutInstallButton()}) {
    EXPECT_FALSE(b->isEnabled());
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // Called directly because the disabled button would hide a missing guard: the method itself must
  // ignore a second start while one is running.
  body->install();
  // Lets pending work run first, or a late second install call would escape the count.
  cvtest::settle();
  EXPECT_EQ(core().callsOf("install_install_me").size(), 1u);
  EXPECT_TRUE(core().callsOf("install_run_without_install").empty());
  EXPECT_EQ(body->pathField()->text(), QStringLiteral("/srv/apps/Taveron"));
}

// The folder picker of "Change Path" is drawn in the installer's theme: in the dark theme it was
// light, with dark text in near-black fields.
TEST_F(InstallPageTest, TheFolderPickerTakesTheWindowsTheme) {
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(w->ctx).apply(mode);
    // Parented to the themed window, unlike makeBody(), and deleted by hand at the end of each
    // pass so the next theme starts with a new page.
    auto *body = new InstallPageBody(w->ctx, w->widget.get());
    body->show();
    // The picker waits for its answer; it is looked at, then dismissed, once it shows.
    cvtest::NextModal picker([&](QDialog *dialog) {
      EXPECT_EQ(dialog->objectName(), QStringLiteral("cvInstallFolderPicker"));
      const QImage shot = cvtest::drawn(dialog);
      // Tests both directions: a light picker fails in the dark theme and a dark one fails in the
      // light theme.
      EXPECT_EQ(cvtest::greyOf(cvtest::dominantColor(shot, dialog->rect())) < 128, mode == ThemeMode::dark);
      int fields = 0;
      // Its labels and the folder shown in its path box read on what they are drawn on.
      for (QLabel *label : dialog->findChildren<QLabel *>()) {
        if (!label->isVisible() || label->text().isEmpty()) continue;
        ++fields;
        EXPECT_GE(cvtest::textContrast(shot, cvtest::rectIn(dialog, label)), 90) << label->text().toStdString();
      }
      for (QComboBox *box : dialog->findChildren<QComboBox *>()) {
        if (!box->isVisible() || box->currentText().isEmpty()) continue;
        ++fields;
        // The rectangle is trimmed, most at the right, so that the contrast is measured on the
        // text rather than on the box's frame and arrow.
        EXPECT_GE(cvtest::textContrast(shot, cvtest::rectIn(dialog, box).adjusted(3, 3, -24, -3)), 90)
            << box->currentText().toStdString();
      }
      // Without this, a picker with no visible text would pass with nothing measured.
      EXPECT_GT(fields, 0);
    });
    const QString before = body->pathField()->text();
    // The click does not return until the picker closes, so the handler above has to be in place
    // beforehand.
    QTest::mouseClick(body->changePathButton(), Qt::LeftButton);
    EXPECT_TRUE(picker.seen());
    EXPECT_EQ(body->pathField()->text(), before);
    delete body;
  }
}

// A true answer removes the button, and its accessor then returns null, so callers must check
// before using it.
TEST_F(InstallPageTest, RunWithoutInstallIsHiddenWhenTheCoreSaysSo) {
  core().script("install_show_run_without_install", {{"value", true}});
  auto body = makeBody();
  EXPECT_EQ(body->runWithoutInstallButton(), nullptr);
}

TEST_F(InstallPageTest, TheCoreTakesOnlyACleanAbsolutePathAndTheKnownFlags) {
  // Sets a known accepted state with the desktop flag off, so that any refused request below that
  // leaked through would show as a change.
  cvtest::await(bind().installInstallMe(QStringLiteral(" startmenu"), QStringLiteral("/opt/Taveron")));
  ASSERT_EQ(bind().installInstallPath(), QStringLiteral("/opt/Taveron"));
  struct Case {
    const char *options, *path;
  };
  // Each case breaks one thing. The path cases carry valid flags; the last two carry a valid path,
  // with "Taveron2" differing from the stored one so that acceptance would be noticed.
  for (const Case &c : {Case{" desktopicon", "/opt/Tav\"eron"}, Case{" desktopicon", "opt/Taveron"},
                        Case{" desktopicon", "/opt/../etc"}, Case{" desktopicon", "/opt//Taveron"},
                        Case{" desktopicon", "/opt/Tav\neron"}, Case{" desktopicon", "D:\\Apps\\..\\x"},
                        Case{" desktopicon", ""}, Case{" desktopicon & calc", "/opt/Taveron2"},
                        Case{" desktopicon startmenu", "/opt/Taveron2"}}) {
    SCOPED_TRACE(std::string(c.options) + " | " + c.path);
    cvtest::await(bind().installInstallMe(QString::fromUtf8(c.options), QString::fromUtf8(c.path)));
    EXPECT_EQ(bind().installInstallPath(), QStringLiteral("/opt/Taveron"));
    // A missing key parses as ticked, so false here means the core still reports the desktop flag
    // as "0" from the first install.
    EXPECT_EQ(parseInstallOptions(bind().installInstallOptions()).desktopIcon, false);
  }
  // Shows the refusals are not blanket ones: a drive-letter path passes, so "D:\Apps\..\x" failed
  // for its "..", and both flags pass in this order.
  cvtest::await(bind().installInstallMe(QStringLiteral(" startmenu desktopicon"), QStringLiteral("D:\\Apps\\Taveron")));
  EXPECT_EQ(bind().installInstallPath(), QStringLiteral("D:\\Apps\\Taveron"));
}

}  // namespace
