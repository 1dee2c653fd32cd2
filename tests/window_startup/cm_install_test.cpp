// The connection-manager and installer windows' start-up, the border lines of Windows 10, the
// left-Shift listener and the main window's translated tab labels.
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QScreen>
#include <QVBoxLayout>
#include <QWidget>

#include "../shell_start/shell_test_util.h"
#include "common/widgets/window_border.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/main_window.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/tabbar_widget.h"
#include "utils/multi_window_manager.h"
#include "main_entry.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "models/session_ffi.h"
#include "multi_window.h"
#include "utils/uni_links.h"
#include "window_startup.h"

using nlohmann::json;
using shelltest::LogRecorder;
using shelltest::runTask;

namespace {

// Starts the connection manager and the installer in the test process through corvaneMain, with a
// scripted core behind them, and checks what their windows do. A test scripts the core's answers
// before the start, because start-up already reads them, then looks at the window, the context's
// state and the calls the core recorded. The context links the parts: it leads to the window state
// and to the session object whose server model polls the core and may show, hide or close the
// window. Tests that need a still window therefore stop that poll timer. The border lines and the
// left-Shift listener are tested without a core.
class OwnProcessWindowTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    context.attach(&widget);
    // Answers about the system come from a fake, so the results do not depend on the machine that
    // runs the tests.
    PlatformFFI::of(context).setSystemInfo(std::make_shared<shelltest::FakeSystemInfo>());
  }
  double opacity() const { return widget.windowOpacity(); }
  // Counts the recorded calls since the test began. The tests use it to tell a hide that was
  // carried out from one that was skipped.
  size_t hideDockCalls() { return core().callsOf("main_hide_dock").size(); }

  // Declared before the widget, since members are destroyed in reverse order.
  cv::WindowContext context{0};
  QWidget widget;  // goes first: its views use the context while they are destroyed
};

// Works out the top right corner of the screen's free area: with an area at x 100 that is 1920
// wide, the window starts at 100 + 1920 - 300 = 1720. A widget without a screen is measured
// against the primary one.
QRect cmFrameExpected(const QWidget &w) {
  QScreen *s = w.screen() ? w.screen() : QGuiApplication::primaryScreen();
  const QRect a = s->availableGeometry();
  return QRect(a.x() + a.width() - 300, a.y(), 300, 490);
}

}  // namespace

TEST_F(OwnProcessWindowTest, TheConnectionManagerShowsItselfAtTheTopRightUnlessTheCoreKeepsItHidden) {
  // An empty setting leaves the window shown; "true" would start it hidden.
  core().script("cm_get_config", {{"value", ""}});
  // The server model's polls, and the page's first read of the clients, would hide the window (no
  // clients): the read fails here, so only the explicit requests move the window.
  core().script("option_synced", {{"value", false}});
  core().script("cm_get_clients_state", {{"error", {{"code", "x"}, {"message", "not now"}}}});
  // A poll that runs before the timer is stopped below (a slow start) finds the clients out of step
  // and reads them again, which fails: it never takes the empty list as a reason to hide.
  core().script("cm_check_clients_length", {{"value", "1"}});
  runTask(corvaneMain(context, {QStringLiteral("--cm")}));
  // From here only the requests made by the test may move the window.
  context.registry().find<FFI>()->serverModel()->pollTimer()->stop();
  // Waits until the page's first read of the clients has been sent, so that it cannot start in the
  // middle of the checks below.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("cm_get_clients_state").empty(); }, 30000));
  // Being visible is not enough: a hidden manager also has opacity 0, so both must have changed.
  ASSERT_TRUE(cvtest::waitUntil([&] { return widget.isVisible() && opacity() == 1.0; }));
  // Gives late events time to run, then checks again that nothing has hidden the window.
  cvtest::settle();
  EXPECT_TRUE(widget.isVisible());
  EXPECT_EQ(opacity(), 1.0);
  EXPECT_EQ(widget.geometry(), cmFrameExpected(widget));
  EXPECT_TRUE(widget.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
  EXPECT_FALSE(cv::MultiWindow::of(context)->isResizable());
  // The dock call is made once during start-up even though the window ends up shown, so the later
  // counts start from one.
  EXPECT_EQ(hideDockCalls(), 1u);
  EXPECT_TRUE(CmWindowState::of(context).ready);
  EXPECT_EQ(core().callsOf("cm_get_config").at(0)["name"], "hide_cm");
  EXPECT_EQ(core().callsOf("cm_init").size(), 1u);

  // Later requests: a hide, a second hide that finds it hidden, then a show.
  runTask(hideCmWindow(context));
  EXPECT_FALSE(widget.isVisible());
  EXPECT_EQ(opacity(), 0.0);
  EXPECT_EQ(hideDockCalls(), 2u);
  // The window is already hidden, so this request ends early and the dock count stays at 2.
  runTask(hideCmWindow(context));
  EXPECT_EQ(hideDockCalls(), 2u);
  runTask(showCmWindow(context));
  EXPECT_TRUE(widget.isVisible());
  EXPECT_EQ(opacity(), 1.0);
  EXPECT_FALSE(widget.isMinimized());
  EXPECT_EQ(widget.geometry(), cmFrameExpected(widget));
}

TEST_F(OwnProcessWindowTest, AMinimisedConnectionManagerIsBroughtBackByTheNextClient) {
  core().script("cm_get_config", {{"value", ""}});
  core().script("option_synced", {{"value", false}});
  core().script("cm_get_clients_state", {{"error", {{"code", "x"}, {"message", "not now"}}}});
  core().script("cm_check_clients_length", {{"value", "1"}});  // a poll before the stop hides nothing
  runTask(corvaneMain(context, {QStringLiteral("--cm")}));
  auto global = context.registry().find<FFI>();
  ASSERT_NE(global, nullptr);
  ServerModel &model = *global->serverModel();
  model.pollTimer()->stop();
  // Shortens the delay after which the model minimises the window for an authorised client.
  model.cmHiddenDelayMs = 50;
  ASSERT_TRUE(widget.isVisible());

  // An authorised client: the window minimises itself a moment later, as it should.
  json client{{"id", 7}, {"authorized", true}, {"is_file_transfer", false}, {"is_view_camera", false},
              {"is_terminal", false}, {"port_forward", ""}, {"name", "n"}, {"avatar", ""}, {"peer_id", "p7"},
              {"keyboard", true}, {"clipboard", true}, {"audio", true}, {"file", true}, {"restart", false},
              {"recording", false}, {"block_input", false}, {"privacy_mode", false}, {"disconnected", false},
              {"from_switch", false}, {"in_voice_call", false}, {"incoming_voice_call", false}};
  // The client travels as a JSON string inside the outer object, hence the dump().
  model.addConnection(json{{"client", client.dump()}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return widget.isMinimized(); }, 30000));
  // A poll's show request leaves it minimised (it asks every half second); the next client brings it back.
  runTask(showCmWindow(context));
  EXPECT_TRUE(widget.isMinimized());
  // The second client may start the same timer; with 50 ms the window could be minimised again
  // before the wait below sees it restored.
  model.cmHiddenDelayMs = 60000;
  // A new id and peer id make this another client rather than news of the first.
  client["id"] = 8;
  client["peer_id"] = "p8";
  model.addConnection(json{{"client", client.dump()}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return !widget.isMinimized(); }, 30000));
  EXPECT_TRUE(widget.isVisible());
  // The one-minute timer may still be pending, so it is cancelled before the fixture goes.
  model.cancelCmHiddenTimer();
}

TEST_F(OwnProcessWindowTest, WithHideCmTheConnectionManagerStartsHiddenAndItsServerModelKeepsItSo) {
  // The core gives the setting as text; "true" is what keeps the manager hidden.
  core().script("cm_get_config", {{"value", "true"}});
  runTask(corvaneMain(context, {QStringLiteral("--cm")}));
  // The start-up connected the window's own server model: the global session object's.
  auto global = context.registry().find<FFI>();
  ASSERT_NE(global, nullptr);
  ServerModel &model = *global->serverModel();
  model.pollTimer()->stop();
  // Show requests and client news must meet in one model; a second one would not know the hide
  // setting.
  EXPECT_EQ(CmWindowState::of(context).serverModel, &model);
  EXPECT_FALSE(widget.isVisible());
  EXPECT_EQ(opacity(), 0.0);
  EXPECT_EQ(hideDockCalls(), 1u);
  EXPECT_TRUE(model.hideCm);
  EXPECT_TRUE(model.isCmWindow);

  // A client arrives: the model would show the window, but the setting keeps it hidden.
  const json client{{"id", 5}, {"authorized", false}, {"is_file_transfer", false}, {"is_view_camera", false},
                    {"is_terminal", false}, {"port_forward", ""}, {"name", "n"}, {"avatar", ""}, {"peer_id", "p"},
                    {"keyboard", true}, {"clipboard", true}, {"audio", true}, {"file", true}, {"restart", false},
                    {"recording", false}, {"block_input", false}, {"privacy_mode", false}, {"disconnected", false},
                    {"from_switch", false}, {"in_voice_call", false}, {"incoming_voice_call", false}};
  model.addConnection(json{{"client", client.dump()}});
  // Lets any show request the model has posted run first, so the check below cannot pass merely by
  // being early.
  QCoreApplication::processEvents();
  // The client is kept in the list although the window stays hidden.
  EXPECT_EQ(model.clients().size(), 1);
  EXPECT_FALSE(widget.isVisible());
}

namespace {
// Counts what happens to a window: shows, hides and close requests.
struct WindowEvents : QObject {
  int shows = 0, hides = 0, closes = 0;
  std::function<void()> onClose;
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Show) ++shows;
    if (e->type() == QEvent::Hide) ++hides;
    if (e->type() == QEvent::Close) {
      ++closes;
      if (onClose) onClose();
    }
    // False passes the event on, so the window still shows, hides and closes as usual.
    return false;
  }
};
}  // namespace

TEST_F(OwnProcessWindowTest, TheConnectionManagerPollsItsClientsAndClosesAfterThirteenEmptyPolls) {
  // The core reports one client, keeps it for three polls, then reports none from then on.
  const json client{{"id", 7}, {"authorized", true}, {"is_file_transfer", false}, {"is_view_camera", false},
                    {"is_terminal", false}, {"port_forward", ""}, {"name", "visitor"}, {"avatar", ""},
                    {"peer_id", "123456789"}, {"keyboard", true}, {"clipboard", true}, {"audio", true},
                    {"file", true}, {"restart", false}, {"recording", false}, {"block_input", false},
                    {"privacy_mode", false}, {"disconnected", false}, {"from_switch", false},
                    {"in_voice_call", false}, {"incoming_voice_call", false}};
  core().script("cm_get_config", {{"value", ""}});
  // Answers marked "once" are used up in order, and the last one without it then stays. The window
  // holds no clients at first, so "1" is out of step and makes the model read the list again.
  core().script("cm_check_clients_length", {{"value", "1"}, {"once", true}});
  // Null means nothing has changed: three polls go by with the client kept.
  for (int i = 0; i < 3; ++i) core().script("cm_check_clients_length", {{"value", nullptr}, {"once", true}});
  // Now "0" disagrees with the one client held, so the list is read once more and comes back
  // empty. The null polls that follow let the empty count grow to 13.
  core().script("cm_check_clients_length", {{"value", "0"}, {"once", true}});
  core().script("cm_check_clients_length", {{"value", nullptr}});
  core().script("cm_get_clients_state", {{"value", "[]"}, {"once", true}});  // the window's first read
  // The second read belongs to the "1" above and brings the client; later reads find an empty
  // list.
  core().script("cm_get_clients_state", {{"value", json::array({client}).dump()}, {"once", true}});
  core().script("cm_get_clients_state", {{"value", "[]"}});

  WindowEvents events;
  // Installed before the start, so the window's first events are counted too.
  widget.installEventFilter(&events);
  runTask(corvaneMain(context, {QStringLiteral("--cm")}));
  auto global = context.registry().find<FFI>();
  ASSERT_NE(global, nullptr);
  ServerModel *model = global->serverModel();
  ASSERT_TRUE(model->isCmWindow);
  EXPECT_EQ(CmWindowState::of(context).serverModel, model);
  int ticksAtClose = -1;
  size_t clientsSeen = 0;
  // The poll count when the model decides to close (the close event itself may come a poll later).
  model->shell.closeWindow = [&, close = model->shell.closeWindow] {
    // The starting -1 means no decision yet, so only the first request to close sets the count.
    if (ticksAtClose < 0) ticksAtClose = model->emptyClientTicks();
    // The capture took the model's own callback before it was replaced, so the window really
    // closes.
    close();
  };
  // Limits the connection's life: declared after the counter the lambda writes to, it is destroyed
  // first and ends the connection.
  QObject watcher;
  // Keeps the largest number of clients seen, because the list is empty again by the time the
  // window closes.
  QObject::connect(model, &ServerModel::changed, &watcher,
                   [&] { clientsSeen = std::max(clientsSeen, size_t(model->clients().size())); });
  // Speeds up the polling: about eighteen polls at 40 ms take under a second.
  model->pollTimer()->setInterval(40);

  ASSERT_TRUE(cvtest::waitUntil([&] { return events.closes > 0; }, 30000))
      << "polls: " << core().callsOf("cm_check_clients_length").size();
  // One close only: once the window has gone, the model must not ask again.
  EXPECT_EQ(events.closes, 1);
  EXPECT_EQ(ticksAtClose, 13);
  EXPECT_EQ(clientsSeen, 1u);
  EXPECT_TRUE(model->clients().isEmpty());
  EXPECT_FALSE(widget.isVisible());
  // Each poll told the core how many clients the window held: none, then the one, then none again.
  std::vector<int> lengths;
  // Folds runs of equal lengths into one entry, so 0, 1, 1, 1, 1, 0, 0 becomes 0, 1, 0 and the
  // exact number of polls does not matter.
  for (const json &call : core().callsOf("cm_check_clients_length")) {
    const int n = call["length"].get<int>();
    if (lengths.empty() || lengths.back() != n) lengths.push_back(n);
  }
  EXPECT_EQ(lengths, (std::vector<int>{0, 1, 0}));
  EXPECT_GE(core().callsOf("cm_get_clients_state").size(), 2u);
}

TEST_F(OwnProcessWindowTest, RequestsBeforeTheStartUpShowOrHideAreIgnored) {
  // Sets up the window control without corvaneMain, so the window state is not yet ready when the
  // requests come.
  ensureWindowControl(context);
  runTask(hideCmWindow(context));
  runTask(showCmWindow(context));
  EXPECT_FALSE(widget.isVisible());
  // A new widget has opacity 1; a hide that was carried out would have set it to 0.
  EXPECT_EQ(opacity(), 1.0);
  EXPECT_EQ(hideDockCalls(), 0u);
}

TEST_F(OwnProcessWindowTest, WithoutItsHideSettingTheConnectionManagerStopsBeforeShowing) {
  core().script("cm_get_config", {{"error", {{"code", "x"}, {"message", "no config"}}}});
  // The core's error leaves corvaneMain as an exception. As ready stays false, later show and hide
  // requests are ignored too.
  EXPECT_THROW(runTask(corvaneMain(context, {QStringLiteral("--cm")})), CoreCallError);
  EXPECT_FALSE(widget.isVisible());
  EXPECT_FALSE(CmWindowState::of(context).ready);
}

TEST_F(OwnProcessWindowTest, LinksThatReachTheConnectionManagerGoToTheCore) {
  runTask(corvaneMain(context, {QStringLiteral("--cm")}));
  // Delivers the link as if the system had passed it on; the manager hands it to the core
  // unchanged instead of opening it.
  UniLinks::of(context).deliver(QStringLiteral("corvane://connection/new/123"));
  core().flush();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("send_url_scheme").empty(); }));
  EXPECT_EQ(core().callsOf("send_url_scheme").at(0)["url"], "corvane://connection/new/123");
}

TEST_F(OwnProcessWindowTest, TheInstallerOpensCentredAt800By600) {
  // The install switch decides even when it comes last, after a connect switch with its value.
  runTask(corvaneMain(context, {QStringLiteral("--connect"), QStringLiteral("1"), QStringLiteral("--install")}));
  EXPECT_TRUE(widget.isVisible());
  EXPECT_EQ(opacity(), 1.0);
  EXPECT_EQ(widget.size(), QSize(800, 600));
  QScreen *s = widget.screen() ? widget.screen() : QGuiApplication::primaryScreen();
  // A centre in whole pixels can be off by one in each direction, so a total distance of 2 is
  // allowed.
  EXPECT_LE((widget.geometry().center() - s->availableGeometry().center()).manhattanLength(), 2);
  EXPECT_FALSE(WindowEnv::of(context).currentDesktopType.has_value());
  EXPECT_NE(widget.findChild<QWidget *>(QStringLiteral("cvInstallPage")), nullptr);
}

// The installer is its process's only window: Cancel, its own close button and the window
// manager's close each end the process (a main-window tab frame alone would only hide it).
TEST_F(OwnProcessWindowTest, TheInstallerEndsItsProcessHoweverItsWindowCloses) {
  // Each way gets its own window and context, because each one ends with a closed window.
  enum class Way { cancel, closeButton, windowManager };
  for (Way way : {Way::cancel, Way::closeButton, Way::windowManager}) {
    SCOPED_TRACE(static_cast<int>(way));
    QWidget window;  // goes first: its views use the context while they are destroyed
    cv::WindowContext ctx{0};
    ctx.attach(&window);
    PlatformFFI::of(ctx).setSystemInfo(std::make_shared<shelltest::FakeSystemInfo>());
    int quits = 0;
    // Replaces the real quit, which would end the test run, with a counter.
    CorvaneMultiWindowManager::of(ctx).quitApplication = [&quits] { ++quits; };
    runTask(corvaneMain(ctx, {QStringLiteral("--install")}));
    ASSERT_TRUE(window.isVisible());
    switch (way) {
      case Way::cancel: {
        auto *cancel = window.findChild<QPushButton *>(QStringLiteral("cvInstallCancel"));
        ASSERT_TRUE(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        break;
      }
      case Way::closeButton: {
        auto *panel = window.findChild<WindowActionPanel *>();
        // The panel is tested first, so a missing one fails the check instead of being
        // dereferenced.
        ASSERT_TRUE(panel && panel->closeButton());
        QTest::mouseClick(panel->closeButton(), Qt::LeftButton);
        break;
      }
      case Way::windowManager: window.close(); break;
    }
    ASSERT_TRUE(cvtest::waitUntil([&] { return quits > 0; }, 30000));
    // A button press may also lead to a close event; together they must still quit once.
    EXPECT_EQ(quits, 1);
    EXPECT_FALSE(window.isVisible());
  }
}

// Compares the computed lines with a table for a window of 400 by 300. The right edge of a dark
// main window starts at 400 - 0.1 = 399.9 and its bottom edge at 300 - 0.1 = 299.9, so the lines
// lie just inside the window. A maximised window gets none, and neither does any system but
// Windows 10.
TEST(WindowBorderTest, LinesFollowTheSystemThemeKindAndWindowState) {
  const QSizeF size(400, 300);
  struct Case {
    const char *name;
    bool win10, dark, main, maxOrFull;
    QList<QRectF> rects;
  };
  const std::vector<Case> cases = {
      {"not Windows 10", false, false, true, false, {}},
      {"maximised", true, true, true, true, {}},
      {"light: a top line", true, false, true, false, {QRectF(0, 0, 400, 0.6)}},
      {"dark sub-window: a thin top line", true, true, false, false, {QRectF(0, 0, 400, 0.2)}},
      {"dark main window: all four edges", true, true, true, false,
       {QRectF(0, 0, 400, 0.2), QRectF(0, 0, 0.1, 300), QRectF(399.9, 0, 0.1, 300), QRectF(0, 299.9, 400, 0.1)}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const BorderLines l = windowBorderLines(size, c.win10, c.dark, c.main, c.maxOrFull);
    // Stops here on a different number of lines, as the loop below indexes both lists.
    ASSERT_EQ(l.rects.size(), c.rects.size());
    for (int i = 0; i < l.rects.size(); ++i) {
      // Values such as 400 - 0.1 are not exact in binary, hence the small tolerance.
      EXPECT_NEAR(l.rects[i].x(), c.rects[i].x(), 1e-9);
      EXPECT_NEAR(l.rects[i].y(), c.rects[i].y(), 1e-9);
      EXPECT_NEAR(l.rects[i].width(), c.rects[i].width(), 1e-9);
      EXPECT_NEAR(l.rects[i].height(), c.rects[i].height(), 1e-9);
    }
    if (!l.rects.isEmpty()) {
      // The colour matters only where there are lines. The light one is black at 222 of 255, about
      // 87 percent opaque.
      EXPECT_EQ(l.color, c.dark ? QColor(Qt::gray) : QColor(0, 0, 0, 222));
    }
  }
}

TEST_F(OwnProcessWindowTest, OnlyWindows10GetsTheBorderWrapper) {
  auto win10 = std::make_shared<shelltest::FakeSystemInfo>();
  // A build number of Windows 10; Windows 11 begins at 22000, so the 22631 further down falls on
  // the other side.
  win10->build = 19045;
  PlatformFFI::of(context).setSystemInfo(win10);
  // The fake is set before init so that init finds this build.
  runTask(PlatformFFI::of(context).init(QStringLiteral("main")));
  auto *content = new QLabel(QStringLiteral("content"));
  QWidget *wrapped = workaroundWindowBorder(context, content, true);
  EXPECT_NE(wrapped, content);
  EXPECT_NE(wrapped->findChild<QWidget *>(QStringLiteral("cvWindowBorder")), nullptr);
  delete wrapped;

  // A second context, because the first has already been set up as Windows 10.
  cv::WindowContext other{0};
  auto w11 = std::make_shared<shelltest::FakeSystemInfo>();
  w11->build = 22631;
  PlatformFFI::of(other).setSystemInfo(w11);
  runTask(PlatformFFI::of(other).init(QStringLiteral("main")));
  auto *content2 = new QLabel(QStringLiteral("content"));
  // Elsewhere the same widget comes back without a wrapper, so the test deletes it itself.
  EXPECT_EQ(workaroundWindowBorder(other, content2, true), content2);
  delete content2;
}

// Sends made-up key events to two separate windows, with the listener on the first, and expects
// only that window's left Shift to be reported, true for a press and false for a release.
TEST(LeftShiftTest, OnlyTheLeftShiftKeyInsideTheWindowIsReported) {
  QWidget root, outside;
  auto *lay = new QVBoxLayout(&root);
  auto *field = new QLineEdit(&root);
  lay->addWidget(field);
  auto *outsideField = new QLineEdit(&outside);
  QList<bool> reports;
  new LeftShiftListener(&root, [&](bool down) { reports << down; });

#ifdef Q_OS_WIN
  // On Windows both Shift keys share one virtual key, so only the scan code tells left from right.
  const quint32 leftScan = 0x2A, rightScan = 0x36, leftKey = 0x10, rightKey = 0x10;
#else
  // Elsewhere both the key code and the key symbol differ between the two sides.
  const quint32 leftScan = 50, rightScan = 62, leftKey = 0xFFE1, rightKey = 0xFFE2;
#endif
  // Qt gives both Shift keys the same key value, so the native codes must go in as well. sendEvent
  // delivers at once, so the event can live on the stack and the reports are complete on return.
  auto send = [](QWidget *target, QEvent::Type type, int key, quint32 scan, quint32 virt) {
    QKeyEvent e(type, key, Qt::ShiftModifier, scan, virt, 0);
    QApplication::sendEvent(target, &e);
  };
  send(field, QEvent::KeyPress, Qt::Key_Shift, leftScan, leftKey);
  send(field, QEvent::KeyRelease, Qt::Key_Shift, leftScan, leftKey);
  // The three events from here on must stay unreported: the right Shift, another key, and a left
  // Shift in the other window.
  send(field, QEvent::KeyPress, Qt::Key_Shift, rightScan, rightKey);
  send(field, QEvent::KeyPress, Qt::Key_A, 38, 0x61);
  send(outsideField, QEvent::KeyPress, Qt::Key_Shift, leftScan, leftKey);
  EXPECT_EQ(reports, (QList<bool>{true, false}));
}

TEST_F(OwnProcessWindowTest, TheMainWindowsTabLabelsAreTranslated) {
  // Connects the context to the scripted core before the page is built, so the page's translations
  // are asked there.
  PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
  // Every name gets this same answer, which is why the test also checks below that "Home" itself
  // was asked for.
  core().script("translate", {{"value", "Accueil"}});
  DesktopTabPage page(context, &widget);
  DesktopTabPage::onAddSetting(context);  // the bar shows its tabs once there is more than Home
  QCoreApplication::processEvents();
  QWidget *home = page.findChild<QWidget *>(QStringLiteral("cvTab_Home"));
  ASSERT_NE(home, nullptr);
  QStringList texts;
  // Collects the text of each label in the tab, so the check does not depend on which one carries
  // the title.
  for (QLabel *l : home->findChildren<QLabel *>()) texts << l->text();
  EXPECT_TRUE(texts.contains(QStringLiteral("Accueil"))) << texts.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(home->toolTip().isEmpty());
  bool askedForHome = false;
  for (const json &call : core().callsOf("translate")) askedForHome = askedForHome || call["name"] == "Home";
  EXPECT_TRUE(askedForHome);
}
