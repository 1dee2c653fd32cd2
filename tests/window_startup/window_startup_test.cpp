// Start-up of the windows that are not the main window, over the real multi-window facility and the
// stand-in core: each kind's screen is built, its frame restored (or not) and the window shown;
// sessions of every kind are routed by the main window's manager to real windows.
#include <QApplication>
#include <QCoroTask>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <QWidget>

#include "../shell_start/shell_test_util.h"
#include "common/connect.h"
#include "common/my_theme.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/menu_entries.h"
#include "common/widgets/popup_menu.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "drawn_colors.h"
#include "desktop/main_window.h"
#include "common/widgets/autocomplete_popup.h"
#include "desktop/pages/connection_page.h"
#include "desktop/pages/desktop_home_page.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/pages/settings/general_tab.h"
#include "fallback_focus.h"
#include "desktop/widgets/animated_rotation_widget.h"
#include "desktop/widgets/tab_controller.h"
#include "main_entry.h"
#include "models/all_peers_loader.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "models/session_ffi.h"
#include "multi_window.h"
#include "sub_window_builders.h"
#include "utils/multi_window_manager.h"
#include "utils/platform_channel.h"
#include "utils/uni_links.h"
#include "window_startup.h"

using nlohmann::json;
using shelltest::LogRecorder;
using shelltest::runTask;

namespace {

struct Restore {
  WindowType type;
  int windowId;
  std::optional<QString> peerId;
  std::optional<int> display;
  bool visibleAtRestore;
};

struct Built {
  WindowRoot root;
  int windowId;
  json params;
};

struct Received {
  int windowId;
  QString method;
  QVariant argument;
};

// A main window started by the entry routine; every sub-window it opens starts through the entry
// routine too, with recording screens and a recording position store.
class StartupTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    mainContext.attach(&mainWidget);
    PlatformFFI::of(mainContext).setSystemInfo(info);
    mainWidget.installEventFilter(&firstShow);
    runTask(corvaneMain(mainContext, {}));
    facility = std::dynamic_pointer_cast<cv::QtMultiWindow>(cv::MultiWindow::of(mainContext));
    ASSERT_TRUE(facility);
    CorvaneMultiWindowManager::of(mainContext).quitApplication = [] {};
    facility->setWindowStart([this](cv::WindowContext &sub, const QStringList &args) {
      PlatformFFI::of(sub).setSystemInfo(info);
      if (recordScreens) {
        for (WindowRoot r : {WindowRoot::RemoteDesktop, WindowRoot::FileTransfer, WindowRoot::ViewCamera,
                             WindowRoot::PortForward, WindowRoot::Terminal})
          WindowRootBuilders::of(sub).overrides[r] = [this, r](cv::WindowContext &ctx, const json &params) {
            return recordingScreen(ctx, r, params);
          };
      }
      if (screenless)
        WindowRootBuilders::of(sub).overrides[*screenless] = [](cv::WindowContext &, const json &) -> QWidget * {
          return nullptr;
        };
      WindowPositionSeam::of(sub).restore = [this](cv::WindowContext &ctx, WindowType type, int id,
                                                   std::optional<QString> peer,
                                                   std::optional<int> display) -> QCoro::Task<> {
        restores.push_back({type, id, peer, display, ctx.window() && ctx.window()->isVisible()});
        co_return;
      };
      corvaneMain(sub, args);
    });
  }

  void TearDown() override {
    // The windows go while the event loop still turns, so that what their pages do on the way out
    // (a picture's texture release waits a moment) ends with the test.
    facility->releaseSubWindows();
    facility.reset();
    cvtest::drainPendingTasks();  // a started remote screen's settle pause
    CoreTest::TearDown();
  }

  // Gives the keys to a control of a shown settings page (its last button that Tab reaches), as a
  // user working there has them.
  static void focusAControlOf(QWidget *settingsPage) {
    QWidget *control = nullptr;
    for (auto *b : settingsPage->findChildren<QAbstractButton *>())
      if (b->isVisible() && b->isEnabled() && (b->focusPolicy() & Qt::TabFocus)) control = b;
    ASSERT_TRUE(control);
    control->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(cvtest::waitUntil([&] { return control->hasFocus(); }));
  }

  // The main window shown and active at 800 x 600, as a user meets it.
  void showMainWindow() {
    mainWidget.resize(800, 600);
    mainWidget.show();
    QApplication::setActiveWindow(&mainWidget);
  }

  // A screen that records how it was built and the calls its window receives.
  QWidget *recordingScreen(cv::WindowContext &ctx, WindowRoot root, const json &params) {
    built.push_back({root, params.value("windowId", -1), params});
    const int id = ctx.windowId();
    cv::MultiWindow::of(ctx)->setMethodHandler(id, [this, id](const QString &method, const QVariant &arg, int) {
      received.push_back({id, method, arg});
      return cv::readyReply(method == QLatin1String("active_session") ? QVariant(false) : QVariant());
    });
    auto *label = new QLabel(toString(root));
    label->setObjectName(QStringLiteral("cvRecordingScreen"));
    return label;
  }

  QWidget *windowOf(int id) {
    cv::WindowContext *c = facility->contextOf(id);
    return c ? c->window() : nullptr;
  }
  bool shown(int id) {
    QWidget *w = windowOf(id);
    return w && w->isVisible();
  }
  QList<int> newWindowsSince(const QList<int> &before) {
    QList<int> out;
    for (int id : facility->subWindowIds())
      if (!before.contains(id)) out << id;
    return out;
  }
  QList<Received> receivedBy(int id) const {
    QList<Received> out;
    for (const auto &r : received)
      if (r.windowId == id) out << r;
    return out;
  }
  void run(QCoro::Task<> task) { runTask(std::move(task)); }

  // Whether the main window's first show found the preset-password spinner still in its left column.
  struct FirstShow : QObject {
    bool seen = false;
    bool spinner = false;
    bool eventFilter(QObject *watched, QEvent *event) override {
      if (event->type() == QEvent::Show && !seen) {
        seen = true;
        spinner = watched->findChild<QWidget *>(QStringLiteral("cvPresetPasswordSpinner")) != nullptr;
      }
      return false;
    }
  } firstShow;
  std::shared_ptr<shelltest::FakeSystemInfo> info = std::make_shared<shelltest::FakeSystemInfo>();
  cv::WindowContext mainContext{0};
  QWidget mainWidget;  // goes first: its views use the context while they are destroyed
  std::shared_ptr<cv::QtMultiWindow> facility;
  bool recordScreens = true;
  std::optional<WindowRoot> screenless;  // a kind whose builder gives no screen
  std::vector<Restore> restores;
  std::vector<Built> built;
  std::vector<Received> received;
};

ConnectOptions optionsOf(WindowType type) {
  ConnectOptions o;
  o.isFileTransfer = type == WindowType::FileTransfer;
  o.isViewCamera = type == WindowType::ViewCamera;
  o.isTcpTunneling = type == WindowType::PortForward;
  o.isTerminal = type == WindowType::Terminal;
  return o;
}

}  // namespace

// Connect of each kind through the real manager: a new window of that kind starts its own screen,
// restores its frame before it is shown, and a second request for the same peer goes where the
// kind's routing sends it.
TEST_F(StartupTest, ConnectOfEachKindOpensAWindowThatStartsItsScreenAndShowsAfterItsFrameIsRestored) {
  struct Case {
    WindowType type;
    WindowRoot root;
    DesktopType desktop;
    bool restoresForPeer;        // remote and camera windows restore the peer's frame
    QString secondMethod;        // what the first window receives for a second request; empty: a new window
  };
  const std::vector<Case> cases = {
      {WindowType::RemoteDesktop, WindowRoot::RemoteDesktop, DesktopType::remote, true, QStringLiteral("new_remote_desktop")},
      {WindowType::FileTransfer, WindowRoot::FileTransfer, DesktopType::fileTransfer, false, QStringLiteral("new_file_transfer")},
      {WindowType::ViewCamera, WindowRoot::ViewCamera, DesktopType::viewCamera, true, QStringLiteral("new_view_camera")},
      {WindowType::PortForward, WindowRoot::PortForward, DesktopType::portForward, false, QStringLiteral("new_port_forward")},
      {WindowType::Terminal, WindowRoot::Terminal, DesktopType::terminal, false, QString()},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(toString(c.type).toStdString());
    restores.clear();
    built.clear();
    received.clear();
    const QList<int> before = facility->subWindowIds();
    run(connectMainDesktop(mainContext, QStringLiteral("700100"), optionsOf(c.type), false));
    const QList<int> opened = newWindowsSince(before);
    ASSERT_EQ(opened.size(), 1);
    const int id = opened.first();
    ASSERT_TRUE(cvtest::waitUntil([&] { return shown(id); }));

    cv::WindowContext *sub = facility->contextOf(id);
    EXPECT_EQ(WindowEnv::of(*sub).currentDesktopType, c.desktop);
    EXPECT_EQ(WindowEnv::of(*sub).currentWindowId, id);
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].root, c.root);
    EXPECT_EQ(built[0].windowId, id);
    EXPECT_EQ(built[0].params["id"], "700100");
    EXPECT_EQ(built[0].params["type"], indexOf(c.type));
    EXPECT_NE(windowOf(id)->findChild<QLabel *>(QStringLiteral("cvRecordingScreen")), nullptr);

    ASSERT_EQ(restores.size(), 1u);
    EXPECT_EQ(restores[0].type, c.type);
    EXPECT_EQ(restores[0].windowId, id);
    EXPECT_EQ(restores[0].peerId, c.restoresForPeer ? std::optional<QString>(QStringLiteral("700100")) : std::nullopt);
    EXPECT_FALSE(restores[0].display.has_value());
    EXPECT_FALSE(restores[0].visibleAtRestore);
    EXPECT_TRUE(CorvaneMultiWindowManager::of(mainContext).activeWindows().contains(id));

    // The same peer once more.
    const QList<int> beforeSecond = facility->subWindowIds();
    run(connectMainDesktop(mainContext, QStringLiteral("700100"), optionsOf(c.type), false));
    if (c.secondMethod.isEmpty()) {
      // A terminal window is asked whether it shows the peer; it says no, so a new one opens.
      ASSERT_TRUE(cvtest::waitUntil([&] { return !receivedBy(id).isEmpty(); }));
      EXPECT_EQ(receivedBy(id).first().method, QStringLiteral("active_session"));
      EXPECT_EQ(newWindowsSince(beforeSecond).size(), 1);
    } else {
      ASSERT_TRUE(cvtest::waitUntil([&] { return !receivedBy(id).isEmpty(); }));
      EXPECT_EQ(receivedBy(id).last().method, c.secondMethod);
      EXPECT_EQ(json::parse(receivedBy(id).last().argument.toString().toStdString())["id"], "700100");
      EXPECT_TRUE(newWindowsSince(beforeSecond).isEmpty());
    }
  }
}

// A sub-window's connect goes to the main window through a real call and opens there.
// The home page's left column is first drawn as it stays: the spinner row that stands in for the
// preset-password answer, gone a moment later, would move everything below it.
TEST_F(StartupTest, TheMainWindowIsFirstShownWithThePresetPasswordAnswerIn) {
  ASSERT_TRUE(cvtest::waitUntil([&] { return firstShow.seen; }));
  EXPECT_FALSE(firstShow.spinner);
}

TEST_F(StartupTest, ConnectInASubWindowIsRoutedByTheMainWindow) {
  run(connectMainDesktop(mainContext, QStringLiteral("700200"), optionsOf(WindowType::FileTransfer), false));
  const int ft = facility->subWindowIds().last();
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown(ft); }));
  built.clear();
  core().script("main_handle_relay_id", {{"value", "700300"}});
  run(connect(*facility->contextOf(ft), QStringLiteral("700300"), optionsOf(WindowType::ViewCamera)));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !built.empty(); }));
  EXPECT_EQ(built[0].root, WindowRoot::ViewCamera);
  EXPECT_EQ(built[0].params["id"], "700300");
}

// A window opened for one local screen is placed by its opener: no saved frame is restored. Without
// a screen its saved frame for the peer and display is restored first.
TEST_F(StartupTest, AMonitorWindowRestoresItsFrameOnlyWithoutAScreenRectangle) {
  struct Case {
    const char *name;
    json request;
    bool restored;
  };
  const std::vector<Case> cases = {
      {"with a screen", {{"window_id", 0}, {"peer_id", "700400"}, {"display", 1}, {"display_count", 2}, {"window_type", 1},
                         {"screen_rect", {{"l", 0}, {"t", 0}, {"r", 800}, {"b", 600}}}}, false},
      {"without a screen", {{"window_id", 0}, {"peer_id", "700500"}, {"display", 1}, {"display_count", 2}, {"window_type", 1}}, true},
      {"camera without a screen", {{"window_id", 0}, {"peer_id", "700600"}, {"display", 0}, {"display_count", 1}, {"window_type", 3}}, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    restores.clear();
    built.clear();
    const QList<int> before = facility->subWindowIds();
    cvtest::await(facility->invoke(0, 0, QStringLiteral("open_monitor_session"), QString::fromStdString(c.request.dump())));
    const QList<int> opened = newWindowsSince(before);
    ASSERT_EQ(opened.size(), 1);
    ASSERT_TRUE(cvtest::waitUntil([&] { return shown(opened[0]); }));
    ASSERT_EQ(built.size(), 1u);
    EXPECT_EQ(built[0].params["display"], c.request["display"]);
    EXPECT_EQ(built[0].root, c.request["window_type"] == 3 ? WindowRoot::ViewCamera : WindowRoot::RemoteDesktop);
    if (c.restored) {
      ASSERT_EQ(restores.size(), 1u);
      EXPECT_EQ(restores[0].peerId, QString::fromStdString(c.request["peer_id"].get<std::string>()));
      EXPECT_EQ(restores[0].display, c.request["display"].get<int>());
    } else {
      EXPECT_TRUE(restores.empty());
    }
  }
}

// A kind whose builder gives no screen gets a plain page with its title and still behaves as a
// sub-window: it shows no session, and its close button hides it and tells the main window.
TEST_F(StartupTest, AKindWithoutItsScreenShowsAPlainPageAndHidesOnClose) {
  recordScreens = false;
  screenless = WindowRoot::ViewCamera;
  core().script("main_get_app_name_sync", {{"value", "Taveron"}});
  run(connectMainDesktop(mainContext, QStringLiteral("700700"), optionsOf(WindowType::ViewCamera), false));
  const int id = facility->subWindowIds().last();
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown(id); }));
  auto *title = windowOf(id)->findChild<QLabel *>(QStringLiteral("cvPlaceholderTitle"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->text(), QStringLiteral("View Camera - Taveron"));
  EXPECT_EQ(cvtest::await(facility->invoke(0, id, QStringLiteral("active_session"), QStringLiteral("700700"))), QVariant(false));

  windowOf(id)->close();
  ASSERT_TRUE(cvtest::waitUntil([&] { return CorvaneMultiWindowManager::of(mainContext).hiddenWindows().contains(id); }));
  EXPECT_FALSE(shown(id));
  EXPECT_TRUE(facility->subWindowIds().contains(id));  // kept for reuse
}

// The main window closed first, then the last sub-window: the program closes once, after the
// sub-window's hide reached the main window.
TEST_F(StartupTest, ClosingTheMainWindowThenTheLastSubWindowClosesTheProgramOnce) {
  recordScreens = false;
  int quits = 0;
  CorvaneMultiWindowManager::of(mainContext).quitApplication = [&quits] { ++quits; };
  run(connectMainDesktop(mainContext, QStringLiteral("700750"), optionsOf(WindowType::PortForward), false));
  const int id = facility->subWindowIds().last();
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown(id); }));
  mainWidget.show();
  ASSERT_TRUE(cvtest::waitUntil([&] { return CorvaneMultiWindowManager::of(mainContext).activeWindows().contains(0); }));
  LogRecorder log;
  mainWidget.close();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !CorvaneMultiWindowManager::of(mainContext).activeWindows().contains(0); }));
  windowOf(id)->close();
  ASSERT_TRUE(cvtest::waitUntil([&] { return quits > 0; }, 30000));
  cvtest::settle();  // anything that would come twice has come by now
  QStringList order;
  for (const QString &l : log.lines())
    if (l == QStringLiteral("Start closing Corvane...") || l.startsWith(QStringLiteral("[Main] call hide")))
      order << (l.startsWith(QStringLiteral("[Main]")) ? QStringLiteral("hide") : QStringLiteral("closing"));
  EXPECT_EQ(order, (QStringList{QStringLiteral("hide"), QStringLiteral("closing")}));
  EXPECT_EQ(quits, 1);
}

// The main window's answers to the other windows, one method at a time, through real calls from a
// real sub-window.
TEST_F(StartupTest, TheMainWindowAnswersEveryMethodOfTheOtherWindows) {
  run(connectMainDesktop(mainContext, QStringLiteral("700800"), optionsOf(WindowType::FileTransfer), false));
  const int sub = facility->subWindowIds().last();
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown(sub); }));
  auto &manager = CorvaneMultiWindowManager::of(mainContext);
  QList<QPair<QString, QVariant>> hostCalls;
  CvPlatformChannel::of(mainContext).setHost([&](const QString &method, const QVariant &args) {
    hostCalls.append({method, args});
    return QtFuture::makeReadyFuture(QVariant(true));
  });
  const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);

  struct Case {
    QString method;
    QVariant argument;
    std::function<void()> before;
    std::function<void(const QVariant &reply, const LogRecorder &log, const QList<int> &opened)> check;
  };
  const QVariantMap idArg{{QStringLiteral("id"), sub}};
  const std::vector<Case> cases = {
      {QStringLiteral("hide"), idArg, nullptr,
       [&](const QVariant &reply, const LogRecorder &, const QList<int> &) {
         EXPECT_FALSE(reply.isValid());
         EXPECT_TRUE(manager.hiddenWindows().contains(sub));
         EXPECT_FALSE(manager.activeWindows().contains(sub));
       }},
      {QStringLiteral("show"), idArg, nullptr,
       [&](const QVariant &, const LogRecorder &, const QList<int> &) {
         EXPECT_TRUE(manager.activeWindows().contains(sub));
         EXPECT_FALSE(manager.hiddenWindows().contains(sub));
       }},
      {QStringLiteral("main_window_on_top"), QString(), [&] {
         mainWidget.hide();
         run(manager.unregisterActiveWindow(0));
       },
       [&](const QVariant &, const LogRecorder &, const QList<int> &) {
         EXPECT_TRUE(mainWidget.isVisible());
         EXPECT_TRUE(manager.activeWindows().contains(0));
       }},
      {QStringLiteral("rebuild"), QVariant(), nullptr,
       [&](const QVariant &, const LogRecorder &log, const QList<int> &) {
         EXPECT_EQ(log.startingWith(QStringLiteral("=====Global State Rebuild (win-main)=====")).size(), 1);
         // Once the old views are gone, the new connection page still hears the online states.
         EXPECT_TRUE(cvtest::waitUntil([&] {
           QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
           return mainWidget.findChildren<QWidget *>(QStringLiteral("connectionPage")).size() == 1;
         }, 30000));
         cvtest::settle();
         const auto pages = mainWidget.findChildren<QWidget *>(QStringLiteral("connectionPage"));
         EXPECT_EQ(pages.size(), 1);
         // (A second registration under the page's tag is refused while the page's own is there.)
         EXPECT_FALSE(PlatformFFI::of(mainContext).registerEventHandler(
             QStringLiteral("callback_query_onlines"), AllPeersLoader::tag(), [](json) -> QCoro::Task<> { co_return; }));
       }},
      {QStringLiteral("refresh_current_user"), QString(), nullptr,
       [&](const QVariant &reply, const LogRecorder &log, const QList<int> &) {
         EXPECT_FALSE(reply.isValid());
         // Nobody is signed in: the refresh goes straight to pulling the other models.
         EXPECT_GE(log.startingWith(QStringLiteral("[AbModel] pullAb(listAndCurrent)")).size(), 1);
       }},
      {QStringLiteral("get_screen_list"), QString(), nullptr,
       [&](const QVariant &reply, const LogRecorder &, const QList<int> &) {
         const json list = json::parse(reply.toString().toStdString());
         ASSERT_TRUE(list.is_array());
         ASSERT_EQ(list.size(), static_cast<size_t>(QGuiApplication::screens().size()));
         EXPECT_TRUE(list[0]["frame"].contains("r"));
         EXPECT_TRUE(list[0]["visibleFrame"].contains("b"));
         EXPECT_TRUE(list[0]["scaleFactor"].is_number());
       }},
      {QStringLiteral("bump_mouse"), QVariantMap{{QStringLiteral("dx"), 3}, {QStringLiteral("dy"), -2}}, nullptr,
       [&](const QVariant &reply, const LogRecorder &log, const QList<int> &) {
         EXPECT_EQ(reply, QVariant(true));
         ASSERT_EQ(hostCalls.size(), 1);
         EXPECT_EQ(hostCalls[0].second.toMap().value(QStringLiteral("dx")).toInt(), 3);
         EXPECT_EQ(hostCalls[0].second.toMap().value(QStringLiteral("dy")).toInt(), -2);
         EXPECT_TRUE(log.startingWith(QStringLiteral("[Main] call bump_mouse")).isEmpty());
       }},
      {QStringLiteral("move_tab_to_new_window"), QString(QString::number(sub) + QStringLiteral(",700900,") + uuid + QStringLiteral(",RemoteDesktop")),
       nullptr,
       [&](const QVariant &, const LogRecorder &, const QList<int> &opened) {
         ASSERT_EQ(opened.size(), 1);
         ASSERT_TRUE(cvtest::waitUntil([&] { return !built.empty(); }));
         EXPECT_EQ(built.back().params["tab_window_id"], sub);
         EXPECT_EQ(built.back().params["session_id"], uuid.toStdString());
         EXPECT_EQ(built.back().root, WindowRoot::RemoteDesktop);
       }},
      {QStringLiteral("move_tab_to_new_window"), QStringLiteral("x,700900,u,RemoteDesktop"), nullptr,
       [&](const QVariant &, const LogRecorder &log, const QList<int> &opened) {
         EXPECT_TRUE(opened.isEmpty());
         EXPECT_EQ(log.startingWith(QStringLiteral("Failed to parse window id 'x,700900,u,RemoteDesktop': ")).size(), 1);
       }},
      {QStringLiteral("move_tab_to_new_window"), QStringLiteral("1,700900,u,Camera"), nullptr,
       [&](const QVariant &, const LogRecorder &log, const QList<int> &opened) {
         EXPECT_TRUE(opened.isEmpty());
         EXPECT_EQ(log.startingWith(QStringLiteral("Failed to parse window type '1,700900,u,Camera': ")).size(), 1);
       }},
      // Both lookups are made, whatever the first one found.
      {QStringLiteral("move_tab_to_new_window"), QStringLiteral("x,700900,u,Camera"), nullptr,
       [&](const QVariant &, const LogRecorder &log, const QList<int> &opened) {
         EXPECT_TRUE(opened.isEmpty());
         EXPECT_EQ(log.startingWith(QStringLiteral("Failed to parse window id 'x,700900,u,Camera': ")).size(), 1);
         EXPECT_EQ(log.startingWith(QStringLiteral("Failed to parse window type 'x,700900,u,Camera': ")).size(), 1);
       }},
      {QStringLiteral("move_tab_to_new_window"), QStringLiteral("1,700900"), nullptr,
       [&](const QVariant &, const LogRecorder &log, const QList<int> &opened) {
         EXPECT_TRUE(opened.isEmpty());
         EXPECT_EQ(log.startingWith(QStringLiteral("Failed to parse window type '1,700900': ")).size(), 1);
       }},
      // Valid names of kinds that are not moved: nothing opens, nothing is a parse failure.
      {QStringLiteral("move_tab_to_new_window"), QStringLiteral("1,700900,u,Unknown"), nullptr,
       [&](const QVariant &, const LogRecorder &log, const QList<int> &opened) {
         EXPECT_TRUE(opened.isEmpty());
         EXPECT_TRUE(log.startingWith(QStringLiteral("Failed to parse")).isEmpty());
       }},
      {QStringLiteral("move_tab_to_new_window"), QStringLiteral("1,700900,u,FileTransfer"), nullptr,
       [&](const QVariant &, const LogRecorder &log, const QList<int> &opened) {
         EXPECT_TRUE(opened.isEmpty());
         EXPECT_TRUE(log.startingWith(QStringLiteral("Failed to parse")).isEmpty());
       }},
      // Parts past the fourth are not looked at.
      {QStringLiteral("move_tab_to_new_window"),
       QString(QString::number(sub) + QStringLiteral(",700901,") + uuid + QStringLiteral(",RemoteDesktop,more")), nullptr,
       [&](const QVariant &, const LogRecorder &log, const QList<int> &opened) {
         EXPECT_TRUE(log.startingWith(QStringLiteral("Failed to parse")).isEmpty());
         ASSERT_EQ(opened.size(), 1);
         ASSERT_TRUE(cvtest::waitUntil([&] { return !built.empty(); }));
         EXPECT_EQ(built.back().params["id"], "700901");
         EXPECT_EQ(built.back().root, WindowRoot::RemoteDesktop);
       }},
      {QStringLiteral("remote_window_coords"), QStringLiteral("abc"), nullptr,
       [&](const QVariant &reply, const LogRecorder &, const QList<int> &) { EXPECT_FALSE(reply.isValid()); }},
      {QStringLiteral("remote_window_coords"), QString::number(sub), nullptr,
       [&](const QVariant &reply, const LogRecorder &, const QList<int> &) {
         // The one remote window answers no coordinates.
         EXPECT_EQ(reply.toString(), QStringLiteral("[]"));
       }},
      {QStringLiteral("connect"),
       QVariantMap{{QStringLiteral("id"), QStringLiteral("701000")}, {QStringLiteral("isTerminal"), true},
                   {QStringLiteral("password"), QStringLiteral("hunter2")}, {QStringLiteral("connToken"), QStringLiteral("tok-77")},
                   {QStringLiteral("forceRelay"), QVariant()}, {QStringLiteral("isSharedPassword"), QVariant()}},
       nullptr,
       [&](const QVariant &reply, const LogRecorder &log, const QList<int> &opened) {
         EXPECT_FALSE(reply.isValid());
         ASSERT_EQ(opened.size(), 1);
         ASSERT_TRUE(cvtest::waitUntil([&] { return !built.empty(); }));
         EXPECT_EQ(built.back().root, WindowRoot::Terminal);
         EXPECT_EQ(built.back().params["id"], "701000");
         for (const QString &line : log.lines()) {
           EXPECT_FALSE(line.contains(QStringLiteral("hunter2"))) << line.toStdString();
           EXPECT_FALSE(line.contains(QStringLiteral("tok-77"))) << line.toStdString();
         }
       }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(QString(c.method + QStringLiteral(" ") + variantText(c.argument)).toStdString());
    if (c.before) c.before();
    built.clear();
    LogRecorder log;
    const QList<int> before = facility->subWindowIds();
    const QVariant reply = cvtest::await(facility->invoke(sub, 0, c.method, c.argument));
    if (c.method != QLatin1String("bump_mouse")) {
      const QStringList lines = log.startingWith(QStringLiteral("[Main] call ") + c.method + QStringLiteral(" with args "));
      ASSERT_EQ(lines.size(), 1);
      EXPECT_TRUE(lines[0].endsWith(QStringLiteral(" from window ") + QString::number(sub))) << lines[0].toStdString();
    }
    c.check(reply, log, newWindowsSince(before));
  }
}

// The Settings button at the foot of the home page opens the settings page at its first tab, and
// does nothing when there is no tab to open.
TEST_F(StartupTest, TheHomePagesSettingsFootOpensTheFirstTabAndNothingWithoutTabs) {
  mainWidget.resize(1000, 640);
  mainWidget.show();
  auto *tabs = mainWidget.findChild<DesktopTabPage *>();
  auto *home = mainWidget.findChild<DesktopHomePage *>();
  ASSERT_TRUE(tabs && home && home->settingsButton());
  const int before = tabs->controller().tabs().size();
  ASSERT_FALSE(mainContext.registry().has<QList<SettingsTabKey>>(QStringLiteral("settingTabKeys")));
  mainContext.registry().put(std::make_shared<QList<SettingsTabKey>>(), QStringLiteral("settingTabKeys"));
  QTest::mouseClick(home->settingsButton(), Qt::LeftButton);
  EXPECT_EQ(tabs->controller().tabs().size(), before);

  mainContext.registry().put(std::make_shared<QList<SettingsTabKey>>(QList<SettingsTabKey>{SettingsTabKey::about}),
                             QStringLiteral("settingTabKeys"));
  QTest::mouseClick(home->settingsButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return tabs->controller().tabs().size() == before + 1; }));
  mainContext.registry().remove<QList<SettingsTabKey>>(QStringLiteral("settingTabKeys"));
}

// The three theme choices made in the main window, as a person sees them: the main window's pages,
// a remote window's tab strip (which follows through the core's "theme" event) and a message box
// are all painted in the chosen theme, and every text stands out from what it is drawn on.
TEST_F(StartupTest, EveryWindowIsDrawnInTheChosenThemeWithReadableText) {
  recordScreens = false;
  mainWidget.resize(1000, 640);
  mainWidget.show();
  run(connectMainDesktop(mainContext, QStringLiteral("700100"), optionsOf(WindowType::RemoteDesktop), false));
  ASSERT_EQ(facility->subWindowIds().size(), 1);
  const int remote = facility->subWindowIds().first();
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown(remote); }));
  run(connectMainDesktop(mainContext, QStringLiteral("700200"), optionsOf(WindowType::RemoteDesktop), false));
  ASSERT_TRUE(cvtest::waitUntil([&] { return windowOf(remote)->findChild<QWidget *>(QStringLiteral("cvTab_700200")); }));
  windowOf(remote)->resize(900, 500);

  const QPalette desktop = QApplication::palette();
  QPalette darkDesktop = desktop;
  darkDesktop.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
  struct Case {
    const char *name;
    ThemeMode mode;
    bool darkDesktop;
    bool expectDark;
  };
  const Case cases[] = {{"dark", ThemeMode::dark, false, true},
                        {"light", ThemeMode::light, true, false},
                        {"system on a light desktop", ThemeMode::system, false, false},
                        {"system on a dark desktop", ThemeMode::system, true, true}};
  // Every visible text of a window against what it is drawn on (dimmed hints included, so the bar
  // is lower than for the tab labels).
  auto expectReadableTexts = [](QWidget *window, const QImage &img, const char *where) {
    int checked = 0;
    for (QLabel *label : window->findChildren<QLabel *>()) {
      if (!label->isVisibleTo(window) || label->text().trimmed().isEmpty() || label->visibleRegion().isEmpty()) continue;
      ++checked;
      EXPECT_GE(cvtest::textContrast(img, cvtest::rectIn(window, label)), 60)
          << where << ": label \"" << label->text().toStdString() << "\" (" << label->objectName().toStdString() << ")";
    }
    return checked;
  };
  auto &manager = sessionDialogs(*mainContext.registry().find<FFI>());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    QApplication::setPalette(c.darkDesktop ? darkDesktop : desktop);
    run(MyTheme::of(mainContext).changeDarkMode(c.mode));
    cv::WindowContext &sub = *facility->contextOf(remote);
    ASSERT_TRUE(cvtest::waitUntil([&] { return MyTheme::of(sub).appliedMode() == c.mode && MyTheme::isDark(windowOf(remote)) == c.expectDark; }));

    // The main window: the page behind the texts takes the theme, and every text reads on it.
    const QImage main = cvtest::drawn(&mainWidget);
    const int grey = cvtest::greyOf(cvtest::dominantColor(main, mainWidget.rect()));
    if (c.expectDark) EXPECT_LT(grey, 70) << "main window body";
    else EXPECT_GT(grey, 190) << "main window body";
    EXPECT_GT(expectReadableTexts(&mainWidget, main, "main window"), 3);

    // The remote window's tab strip: both labels read on the bar, which is in the theme too.
    QWidget *remoteWindow = windowOf(remote);
    const QImage strip = cvtest::drawn(remoteWindow);
    QWidget *bar = remoteWindow->findChild<QWidget *>(QStringLiteral("cvTabBar"));
    ASSERT_NE(bar, nullptr);
    const int barGrey = cvtest::greyOf(cvtest::dominantColor(strip, cvtest::rectIn(remoteWindow, bar)));
    if (c.expectDark) EXPECT_LT(barGrey, 70) << "remote tab bar";
    else EXPECT_GT(barGrey, 190) << "remote tab bar";
    for (const char *key : {"cvTab_700100", "cvTab_700200"}) {
      QWidget *item = remoteWindow->findChild<QWidget *>(QString::fromLatin1(key));
      ASSERT_NE(item, nullptr);
      QLabel *label = nullptr;
      for (QLabel *l : item->findChildren<QLabel *>())
        if (!l->text().isEmpty()) label = l;
      ASSERT_NE(label, nullptr) << key;
      EXPECT_GE(cvtest::textContrast(strip, cvtest::rectIn(remoteWindow, label)), 90) << key;
    }

    // A message box over the main window: its frame and its texts.
    msgBox(QUuid(), QStringLiteral("info"), QStringLiteral("Title"), QStringLiteral("A message for the theme"),
           QString(), manager);
    CustomAlertDialog *box = nullptr;
    ASSERT_TRUE(cvtest::waitUntil([&] { return (box = mainWidget.findChild<CustomAlertDialog *>()) && box->isVisible(); }));
    const QImage withBox = cvtest::drawn(&mainWidget);
    const int boxGrey = cvtest::greyOf(cvtest::dominantColor(withBox, cvtest::rectIn(&mainWidget, box)));
    if (c.expectDark) EXPECT_LT(boxGrey, 70) << "message box";
    else EXPECT_GT(boxGrey, 190) << "message box";
    EXPECT_GE(expectReadableTexts(box, box->grab().toImage().convertToFormat(QImage::Format_RGB32), "message box"), 2);
    manager.dismissAll();
    ASSERT_TRUE(cvtest::waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return !mainWidget.findChild<CustomAlertDialog *>();
    }));
  }
  QApplication::setPalette(desktop);
  run(MyTheme::of(mainContext).changeDarkMode(ThemeMode::system));
}

namespace {

// The widget that has the keys now, named for a failure message.
std::string focusName() {
  QWidget *w = QApplication::focusWidget();
  if (!w) return "nothing";
  return std::string(w->metaObject()->className()) + " " + w->objectName().toStdString() + " " + w->toolTip().toStdString();
}

}  // namespace

// Space on the one-time password's refresh button makes a new password, which cuts off whoever is
// about to connect with the old one. A dialog opened from a menu (the address book's "Add ID"),
// closed with Tab to OK and Return, left the keys there (ring shown), and so did the way back
// from Settings to Home: the keys went to whatever came next in the tab order.
TEST_F(StartupTest, TheKeysGoBackToWhatHadThemAfterADialogOrSettingsNeverToTheNextWidget) {
  showMainWindow();
  auto *home = mainWidget.findChild<DesktopHomePage *>();
  auto *connection = mainWidget.findChild<ConnectionPage *>();
  auto *tabs = mainWidget.findChild<DesktopTabPage *>();
  ASSERT_TRUE(home && connection && tabs && home->refreshButton() && home->settingsButton());
  QLineEdit *idField = connection->idField();
  QWidget *gear = mainWidget.findChild<QWidget *>(QStringLiteral("cvIdCardSettings"));
  ASSERT_TRUE(gear && gear->focusPolicy() != Qt::NoFocus);
  auto global = mainContext.registry().find<FFI>();
  ASSERT_TRUE(global);
  OverlayDialogManager &dialogs = sessionDialogs(*global);

  // A menu entry that closes its menu and then opens a dialog with a field and OK.
  QPointer<QLineEdit> field;
  auto entry = textMenuEntry(QStringLiteral("Add ID"), [&] {
    dialogs.show([&](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
      auto *content = new QWidget;
      field = new QLineEdit(content);
      field->setProperty("autofocus", true);
      (new QVBoxLayout(content))->addWidget(field);
      return okCancelDialog(
          mainContext, nullptr, content, [close] { close(QStringLiteral("ok")); }, [close] { close({}); });
    });
  });
  entry->dismissOnClicked = true;
  auto addIdThroughTheMenu = [&](const std::function<void()> &meanwhile) {
    showMenu(&mainWidget, buildMenuItems({entry}, &mainWidget), QRect(400, 300, 1, 1));
    QWidget *barrier = openPopupBarrier(&mainWidget);
    ASSERT_TRUE(barrier);
    QPushButton *row = nullptr;  // the entry's own pressable view in the menu's row
    for (auto *b : barrier->findChildren<QPushButton *>())
      if (b->property("cvInteractive").toBool()) row = b;
    ASSERT_TRUE(row);
    QTest::mouseClick(row, Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return field && field->hasFocus(); }));
    QTest::keyClicks(field, QStringLiteral("123456789"));
    if (meanwhile) meanwhile();
    for (int i = 0; i < 3 && !(qobject_cast<QPushButton *>(QApplication::focusWidget()) &&
                               static_cast<QPushButton *>(QApplication::focusWidget())->text() == QLatin1String("OK"));
         ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(qobject_cast<QPushButton *>(QApplication::focusWidget()));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    ASSERT_TRUE(cvtest::waitUntil([&] { return !field || !field->isVisible(); }));
  };

  QPointer<QLineEdit> passing;
  const struct {
    const char *why;
    std::function<QWidget *()> before;  // gives the keys to what has them before; what gets them back
    std::function<void()> meanwhile;    // while the dialog is up
  } cases[] = {
      {"nothing had the keys: the ID field takes them",
       [&]() -> QWidget * {
         if (QWidget *f = QApplication::focusWidget()) f->clearFocus();
         return idField;
       },
       {}},
      {"the ID field had them",
       [&]() -> QWidget * {
         idField->setFocus();
         return idField;
       },
       {}},
      {"the ID card's gear had them",
       [&]() -> QWidget * {
         gear->setFocus(Qt::TabFocusReason);
         return gear;
       },
       {}},
      {"what had them went away meanwhile: the ID field takes them",
       [&]() -> QWidget * {
         passing = new QLineEdit(home);
         passing->show();
         passing->setFocus();
         return idField;
       },
       [&] { delete passing; }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    QWidget *expected = c.before();
    addIdThroughTheMenu(c.meanwhile);
    EXPECT_EQ(QApplication::focusWidget(), expected) << focusName();
    EXPECT_FALSE(home->refreshButton()->hasFocus());
  }

  // From Settings, where a control has the keys, back to Home.
  for (QWidget *onHome : {static_cast<QWidget *>(nullptr), static_cast<QWidget *>(gear)}) {
    SCOPED_TRACE(onHome ? "the gear had the keys on Home" : "nothing had the keys on Home");
    tabs->controller().jumpTo(0);
    if (onHome)
      onHome->setFocus(Qt::TabFocusReason);
    else if (QWidget *f = QApplication::focusWidget())
      f->clearFocus();
    QTest::mouseClick(home->settingsButton(), Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return tabs->controller().tabs().size() > 1 && !home->isVisible(); }));
    ASSERT_NO_FATAL_FAILURE(focusAControlOf(tabs->controller().tabs()[tabs->controller().selected()].page));
    tabs->controller().jumpTo(0);
    ASSERT_TRUE(cvtest::waitUntil([&] { return home->isVisible(); }));
    EXPECT_EQ(QApplication::focusWidget(), onHome ? onHome : idField) << focusName();
    EXPECT_FALSE(home->refreshButton()->hasFocus());
  }

  // From Settings where nothing has the keys (the gear clicked, then the Home tab): the ID field
  // takes them, without its suggestions.
  tabs->controller().jumpTo(0);
  QTest::mouseClick(home->settingsButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !home->isVisible(); }));
  if (QWidget *f = QApplication::focusWidget()) f->clearFocus();
  ASSERT_EQ(QApplication::focusWidget(), nullptr);
  tabs->controller().jumpTo(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return home->isVisible(); }));
  EXPECT_EQ(QApplication::focusWidget(), idField) << focusName();
  QCoreApplication::processEvents();
  EXPECT_FALSE(connection->autocompletePopup()->isVisible());

  // The ID field that had the keys gets them back as it was: no suggestions open, the text not
  // selected anew (the way back is no visit to the field).
  idField->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(cvtest::waitUntil([&] { return idField->hasFocus(); }));
  idField->clear();
  QTest::keyClicks(idField, QStringLiteral("1"));
  QTest::mouseClick(home->settingsButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !home->isVisible(); }));
  tabs->controller().jumpTo(0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return home->isVisible() && idField->hasFocus(); }));
  QCoreApplication::processEvents();
  EXPECT_FALSE(connection->autocompletePopup()->isVisible());
  EXPECT_FALSE(idField->hasSelectedText());
}

// The window is built anew while Settings is open (a change of theme does that): back on Home the
// keys go to the new page's ID field, not to the first control of the left column.
TEST_F(StartupTest, BackFromSettingsInAWindowBuiltAnewTheIdFieldTakesTheKeys) {
  showMainWindow();
  auto *tabs = mainWidget.findChild<DesktopTabPage *>();
  auto *home = mainWidget.findChild<DesktopHomePage *>();
  ASSERT_TRUE(tabs && home && home->settingsButton());
  QTest::mouseClick(home->settingsButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return tabs->controller().tabs().size() > 1 && !home->isVisible(); }));
  reloadAllWindowsKeepingSettings(mainContext);  // as a change of theme does
  QPointer<DesktopTabPage> page;
  ASSERT_TRUE(cvtest::waitUntil(
      [&] {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const auto all = mainWidget.findChildren<DesktopTabPage *>();
        if (all.size() == 1) page = all.first();
        return page && mainWidget.findChildren<ConnectionPage *>().size() == 1 && page->controller().tabs().size() > 1;
      },
      30000));
  QWidget *settingsPage = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    settingsPage = page->controller().tabs()[page->controller().selected()].page;
    return settingsPage && settingsPage->isVisible();
  }));
  ASSERT_NO_FATAL_FAILURE(focusAControlOf(settingsPage));
  // As in the program, where the rebuilt window opens on Settings: the fallback it names is the old
  // page's ID field, gone with it; the new page names its own only once it shows.
  if (!mainWidget.findChild<ConnectionPage *>()->isVisible()) {
    auto *gone = new QWidget(&mainWidget);
    cv::setFallbackFocus(&mainWidget, gone);
    delete gone;
  }
  page->controller().jumpTo(0);
  auto *connection = mainWidget.findChild<ConnectionPage *>();
  ASSERT_TRUE(cvtest::waitUntil([&] { return connection->isVisible(); }));
  EXPECT_EQ(QApplication::focusWidget(), connection->idField())
      << (QApplication::focusWidget() ? QApplication::focusWidget()->metaObject()->className() : "nothing");
}
