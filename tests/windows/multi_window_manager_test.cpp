// Routing of new sessions to windows and tabs, over a scripted facility and the real stand-in core.
#include <QCoroTask>

#include "common/window_routines.h"
#include "core_fixture.h"
#include "fake_multi_window.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/multi_window_manager.h"

using nlohmann::json;

namespace {

class ManagerTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    cv::MultiWindow::install(context, fake);
  }

  CorvaneMultiWindowManager &manager() { return CorvaneMultiWindowManager::of(context); }

  // Windows of a kind that exist before the request; `hidden` of them were closed by the user.
  void existing(WindowType type, int count, QList<int> hidden = {}) {
    // Created through the manager rather than the fake, so that the manager knows them too. Ids
    // run on from earlier calls: two windows and then three more are 1, 2 and 3, 4, 5.
    for (int i = 0; i < count; ++i) manager().newSessionWindow(type, QStringLiteral("old"), QStringLiteral("{}"), false);
    for (int id : hidden) QCoro::waitFor(manager().unregisterActiveWindow(id));
    // Dropped so that the set-up's own "create" lines do not show up among the steps of the
    // request.
    fake->journal.clear();
  }

  // The routing steps: calls, new windows and shows, without the placing details.
  QStringList steps() const {
    QStringList out;
    for (const auto &l : fake->journal) {
      // An argument with spaces splits into more parts, which the cuts below drop: "invoke 2
      // active_session p1" becomes "invoke 2 active_session", and a "create" line loses its JSON.
      const QStringList parts = l.split(QLatin1Char(' '));
      if (parts[0] == QStringLiteral("invoke")) out << parts.mid(0, 3).join(QLatin1Char(' '));
      if (parts[0] == QStringLiteral("create") || parts[0] == QStringLiteral("show")) out << parts.mid(0, 2).join(QLatin1Char(' '));
    }
    return out;
  }

  // Gives the launch JSON of window `id`, or a null value when no such window was created since
  // the journal was last cleared. ordered_json keeps the keys as they were written, so a
  // comparison of dump() also checks their order.
  nlohmann::ordered_json createdJson(int id) const {
    // The space at the end keeps window 1 from matching the line of window 10.
    const QString prefix = QStringLiteral("create %1 ").arg(id);
    for (const auto &l : fake->journal)
      if (l.startsWith(prefix)) return nlohmann::ordered_json::parse(l.mid(prefix.size()).toStdString());
    return nullptr;
  }

  cv::WindowContext context{0};
  std::shared_ptr<cvtest::FakeMultiWindow> fake = std::make_shared<cvtest::FakeMultiWindow>();
};

// One row of the routing table. The ids in `hidden`, `activeReplies` and `failing` are window ids,
// which run from 1 to `windows`, as each row gets a fake of its own. `expected` lists the steps
// after the set-up, in order.
struct RouteCase {
  const char *name;
  WindowType type;
  const char *tabsOption;  // the stored local option; "" is unset
  int windows;
  QList<int> hidden;
  QHash<int, QVariant> activeReplies;  // replies to "active_session"; absent ids answer nothing
  QList<int> failing;                  // windows whose call fails
  QStringList expected;
};

TEST_F(ManagerTest, RoutesEachRequestToTheRightWindow) {
  // A string, not a bool. QVariant would convert "true" to true, so the row that uses it shows
  // that the manager looks at the type of the reply and does not just convert it.
  const QString t = QStringLiteral("true");
  // "show" lines are collected as well, so their absence from the expected lists means that the
  // manager itself shows neither a new nor a reused window in these cases. The file transfer and
  // camera rows store "N" and still expect a tab in an existing window, so that option does not
  // split up those kinds.
  const std::vector<RouteCase> cases = {
      {"tabs on, no window: a new one", WindowType::RemoteDesktop, "", 0, {}, {}, {}, {QStringLiteral("create 1")}},
      {"tabs on, one window: no question, a tab in it", WindowType::RemoteDesktop, "", 1, {}, {}, {},
       {QStringLiteral("invoke 1 new_remote_desktop")}},
      {"tabs on, two windows: both asked, then the first shown one", WindowType::RemoteDesktop, "Y", 2, {1},
       {{1, false}, {2, false}}, {},
       {QStringLiteral("invoke 1 active_session"), QStringLiteral("invoke 2 active_session"),
        QStringLiteral("invoke 2 new_remote_desktop")}},
      {"tabs on, two hidden windows: the first one", WindowType::RemoteDesktop, "", 2, {1, 2}, {{1, false}, {2, false}}, {},
       {QStringLiteral("invoke 1 active_session"), QStringLiteral("invoke 2 active_session"),
        QStringLiteral("invoke 1 new_remote_desktop")}},
      {"tabs off, the window that shows the peer answers true", WindowType::RemoteDesktop, "N", 2, {}, {{1, true}}, {},
       {QStringLiteral("invoke 1 active_session")}},
      {"tabs off, a hidden window is reused and not shown by the manager", WindowType::RemoteDesktop, "N", 1, {1},
       {{1, false}}, {}, {QStringLiteral("invoke 1 active_session"), QStringLiteral("invoke 1 new_remote_desktop")}},
      {"tabs off, a reply that is no bool and a failed call count as false", WindowType::RemoteDesktop, "N", 2, {},
       {{1, t}}, {2},
       {QStringLiteral("invoke 1 active_session"), QStringLiteral("invoke 2 active_session"), QStringLiteral("create 3")}},
      {"tabs off, only shown windows: a new one", WindowType::RemoteDesktop, "N", 1, {}, {{1, false}}, {},
       {QStringLiteral("invoke 1 active_session"), QStringLiteral("create 2")}},
      {"file transfer: the only window, hidden, gets the tab", WindowType::FileTransfer, "N", 1, {1}, {}, {},
       {QStringLiteral("invoke 1 new_file_transfer")}},
      {"camera: two windows, none shows the peer", WindowType::ViewCamera, "N", 2, {}, {{1, false}, {2, false}}, {},
       {QStringLiteral("invoke 1 active_session"), QStringLiteral("invoke 2 active_session"),
        QStringLiteral("invoke 1 new_view_camera")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Scripts outlive a row, so an option stored by the row before would otherwise still apply to
    // a row that leaves it unset.
    core().clearScripts();
    if (*c.tabsOption) core().script("main_get_local_option", {{"value", c.tabsOption}});
    fake = std::make_shared<cvtest::FakeMultiWindow>();
    // A new context brings a manager without windows, and the new fake counts from 1 again; the
    // expected ids rely on both. The fixture's own context is not used in this test.
    cv::WindowContext ctx{0};
    PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
    cv::MultiWindow::install(ctx, fake);
    auto &m = CorvaneMultiWindowManager::of(ctx);
    QList<QString> restored;
    // Replaces the real restoring of positions and notes the window and peer, for example "1 p1",
    // to be checked after the routing.
    m.restoreWindowPosition = [&restored](WindowType, int id, QString peer, std::optional<int>) -> QCoro::Task<> {
      restored << QStringLiteral("%1 %2").arg(id).arg(peer);
      co_return;
    };
    for (int i = 0; i < c.windows; ++i) m.newSessionWindow(c.type, QStringLiteral("old"), QStringLiteral("{}"), false);
    for (int id : c.hidden) QCoro::waitFor(m.unregisterActiveWindow(id));
    for (auto it = c.activeReplies.begin(); it != c.activeReplies.end(); ++it)
      fake->answer(it.key(), QStringLiteral("active_session"), it.value());
    // Set after the answers, so a window listed in both places fails.
    for (int id : c.failing) fake->fail(id, QStringLiteral("active_session"));
    // From here on the journal holds only what the request below causes.
    fake->journal.clear();

    switch (c.type) {
      case WindowType::RemoteDesktop: QCoro::waitFor(m.newRemoteDesktop(QStringLiteral("p1"))); break;
      case WindowType::FileTransfer: QCoro::waitFor(m.newFileTransfer(QStringLiteral("p1"))); break;
      case WindowType::ViewCamera: QCoro::waitFor(m.newViewCamera(QStringLiteral("p1"))); break;
      // A row of another kind must fail here, or it would compare an empty list of steps.
      default: FAIL();
    }
    QStringList got;
    for (const auto &l : fake->journal) {
      const QStringList parts = l.split(QLatin1Char(' '));
      if (parts[0] == QStringLiteral("invoke")) got << parts.mid(0, 3).join(QLatin1Char(' '));
      if (parts[0] == QStringLiteral("create") || parts[0] == QStringLiteral("show")) got << parts.mid(0, 2).join(QLatin1Char(' '));
    }
    EXPECT_EQ(got, c.expected);
    // A reused hidden window had its frame restored for the peer and counts as shown again.
    if (QByteArray(c.tabsOption) == "N" && c.type == WindowType::RemoteDesktop && c.hidden.contains(1) &&
        c.expected.last() == QStringLiteral("invoke 1 new_remote_desktop")) {
      // Window 1 was hidden by the set-up, so these two checks show that the reuse itself moved it
      // back to the shown set.
      EXPECT_TRUE(m.activeWindows().contains(1));
      EXPECT_FALSE(m.hiddenWindows().contains(1));
      EXPECT_EQ(restored, QList<QString>{QStringLiteral("1 p1")});
    } else {
      // Covers the rows in which a hidden window merely receives a tab, such as the file transfer
      // one: there its frame is left alone.
      EXPECT_TRUE(restored.isEmpty());
    }
  }
}

TEST_F(ManagerTest, TerminalRequestsAskTheNewestWindowFirstAndNeverReuseHiddenOnes) {
  // Window 1 is hidden; 2 and 3 are shown.
  existing(WindowType::Terminal, 3, {1});
  fake->answer(2, QStringLiteral("active_session"), true);
  QCoro::waitFor(manager().newTerminal(QStringLiteral("p1")));
  // Window 3 has no script, and its empty reply counts as a no. Window 2 says true, which ends the
  // search: window 1 is not asked and nothing is created.
  EXPECT_EQ(steps(), (QStringList{QStringLiteral("invoke 3 active_session"), QStringLiteral("invoke 2 active_session")}));

  fake->answer(2, QStringLiteral("active_session"), false);
  fake->journal.clear();
  QCoro::waitFor(manager().newTerminal(QStringLiteral("p1"), NewSessionOptions{QStringLiteral("pw"), {}, {}, {}, {}, {}, {}}));
  // With no window showing the peer the question reaches the hidden window 1 too, yet a fourth
  // window is created instead of reusing it.
  EXPECT_EQ(steps(), (QStringList{QStringLiteral("invoke 3 active_session"), QStringLiteral("invoke 2 active_session"),
                                  QStringLiteral("invoke 1 active_session"), QStringLiteral("create 4")}));
  // All six keys, in order, the absent ones null.
  const auto j = createdJson(4);
  EXPECT_EQ(j.dump(), R"({"type":5,"id":"p1","password":"pw","forceRelay":null,"isSharedPassword":null,"connToken":null})");
  // The hidden window 1 is still listed: windowsOf covers shown and hidden windows alike.
  EXPECT_EQ(manager().windowsOf(WindowType::Terminal), (QList<int>{1, 2, 3, 4}));
}

TEST_F(ManagerTest, SessionJsonCarriesOnlyTheKeysOfItsKind) {
  // Has a value for each option that the JSON below could carry, so a key missing there was left
  // out on purpose by its kind and not for want of a value.
  NewSessionOptions all{QStringLiteral("pw"), true, true, QStringLiteral("uuid"), QStringLiteral("tok"), std::nullopt, std::nullopt};
  QCoro::waitFor(manager().newRemoteDesktop(QStringLiteral("p1"), all));
  QCoro::waitFor(manager().newPortForward(QStringLiteral("p2"), true, all));
  QCoro::waitFor(manager().newFileTransfer(QStringLiteral("p3")));
  // The three requests are of different kinds, so each opens its own window, 1 to 3. "create 1 "
  // is 9 characters long, and mid(9) leaves the bare JSON.
  const std::string rd = fake->journal.filter(QStringLiteral("create 1 ")).first().mid(9).toStdString();
  // The token was given but is not written for a remote desktop; the port forward below carries it
  // and drops the switch uuid instead.
  EXPECT_EQ(rd, R"({"type":1,"id":"p1","password":"pw","forceRelay":true,"switch_uuid":"uuid","isSharedPassword":true})");
  const std::string pf = fake->journal.filter(QStringLiteral("create 2 ")).first().mid(9).toStdString();
  EXPECT_EQ(pf, R"({"type":4,"id":"p2","password":"pw","forceRelay":true,"isRDP":true,"isSharedPassword":true,"connToken":"tok"})");
  const std::string ft = fake->journal.filter(QStringLiteral("create 3 ")).first().mid(9).toStdString();
  // Without options the password and relay keys are still written, as null, while the
  // shared-password and token keys do not appear at all. A terminal writes all of them as null.
  EXPECT_EQ(ft, R"({"type":2,"id":"p3","password":null,"forceRelay":null})");
}

TEST_F(ManagerTest, NewWindowsGrowWithTheirIdAndAreCentred) {
  existing(WindowType::FileTransfer, 2);
  const int id = manager().newSessionWindow(WindowType::RemoteDesktop, QStringLiteral("p1"), QStringLiteral("{}"), false);
  // The expected frame below belongs to id 3, so the test stops here if the two earlier windows
  // did not take 1 and 2.
  ASSERT_EQ(id, 3);
  EXPECT_EQ(fake->linesOf(QStringLiteral("frame")), QStringList{QStringLiteral("frame 3 1340x780")});
  EXPECT_EQ(fake->linesOf(QStringLiteral("center")), QStringList{QStringLiteral("center 3")});
  EXPECT_EQ(fake->linesOf(QStringLiteral("background")), QStringList{QStringLiteral("background 3 #000000")});
  EXPECT_EQ(fake->linesOf(QStringLiteral("title")), QStringList{QStringLiteral("title 3 p1 - Remote Desktop - Taveron")});
  EXPECT_TRUE(manager().activeWindows().contains(3));

  // A window opened for a local screen is placed by its own start-up.
  fake->journal.clear();
  // QRectF is built from two corners here, so 3840 and 1080 are the right and bottom edges, as in
  // the JSON, and not a width and height. The display count of 3 becomes the list [0,1,2].
  QCoro::waitFor(manager().openMonitorSession(3, QStringLiteral("p1"), -1, 3, QRectF(QPointF(1920, 0), QPointF(3840, 1080)), 1));
  EXPECT_TRUE(fake->linesOf(QStringLiteral("frame")).isEmpty());
  EXPECT_EQ(createdJson(4).dump(),
            R"({"type":1,"id":"p1","tab_window_id":3,"display":-1,"displays":[0,1,2],"screen_rect":{"l":1920.0,"t":0.0,"r":3840.0,"b":1080.0}})");
}

TEST_F(ManagerTest, MovedTabsGoToAHiddenWindowOrANewOneAndNeverAsk) {
  existing(WindowType::RemoteDesktop, 2, {2});
  QCoro::waitFor(manager().moveTabToNewWindow(1, QStringLiteral("p1"), QStringLiteral("sid"), WindowType::RemoteDesktop));
  // The hidden window 2 takes the tab without an "active_session" question to either window.
  EXPECT_EQ(steps(), QStringList{QStringLiteral("invoke 2 new_remote_desktop")});
  fake->journal.clear();
  // The same request again, but the first move has used up the hidden window: 2 counts as shown
  // now, so window 3 must be created.
  QCoro::waitFor(manager().moveTabToNewWindow(1, QStringLiteral("p1"), QStringLiteral("sid"), WindowType::RemoteDesktop));
  EXPECT_EQ(steps(), QStringList{QStringLiteral("create 3")});
  // The JSON names the window the tab came from and its session id, which an ordinary request does
  // not carry.
  EXPECT_EQ(createdJson(3).dump(), R"({"type":1,"id":"p1","tab_window_id":1,"session_id":"sid"})");
}

TEST_F(ManagerTest, ActiveAndHiddenSetsFollowRegistrationAndRunListenersInOrder) {
  QStringList heard;
  manager().activeWindowListeners << [&]() -> QCoro::Task<> {
    heard << QStringLiteral("a");
    co_return;
  } << [&]() -> QCoro::Task<> {
    heard << QStringLiteral("b");
    co_return;
  };
  QCoro::waitFor(manager().registerActiveWindow(0));
  QCoro::waitFor(manager().registerActiveWindow(4));
  QCoro::waitFor(manager().unregisterActiveWindow(0));
  QCoro::waitFor(manager().unregisterActiveWindow(4));
  EXPECT_TRUE(manager().activeWindows().isEmpty());
  EXPECT_EQ(manager().hiddenWindows(), QList<int>{4});  // never 0
  // Four changes, each running both listeners: 4 x 2 = 8. Removals notify just as additions do.
  EXPECT_EQ(heard.size(), 8);
  EXPECT_EQ(heard.mid(0, 2), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
}

TEST_F(ManagerTest, ClosingAllSubWindowsGoesOnPastFailuresAndKeepsTheLastTerminalFrame) {
  // Each call clears the journal but keeps the windows, so five are open when the closing starts.
  existing(WindowType::RemoteDesktop, 2);  // 1, 2
  existing(WindowType::Terminal, 3);       // 3, 4, 5
  // Window 1 fails at closing and window 2 at saving, so both kinds of failure are met before the
  // terminals have their turn.
  fake->failingClose = {1};
  QStringList saved;
  manager().saveWindowPosition = [&](WindowType t, int id) {
    // Thrown before the append, so window 2 does not appear in `saved`.
    if (id == 2) throw std::runtime_error("disk full");
    saved << toString(t) + QStringLiteral(" ") + QString::number(id);
  };
  QStringList lines;
  const int sink = cv::addLogSink([&](const QString &l) { lines << l; });
  QCoro::waitFor(manager().closeAllSubWindows());
  // The sink writes to a local list and must be gone before that list is.
  cv::removeLogSink(sink);

  // Window 1 is saved although its close fails afterwards. Of the terminals 3, 4 and 5 only the
  // last has its frame saved.
  EXPECT_EQ(saved, (QStringList{QStringLiteral("WindowType.RemoteDesktop 1"), QStringLiteral("WindowType.Terminal 5")}));
  // Window 2 closes in spite of its failed save; window 1 has no line, because the fake throws
  // before it writes one.
  EXPECT_EQ(fake->linesOf(QStringLiteral("close")),
            (QStringList{QStringLiteral("close 2"), QStringLiteral("close 3"), QStringLiteral("close 4"), QStringLiteral("close 5")}));
  // Logged even though this close fails, so the line tells of the attempt and not of its success.
  EXPECT_TRUE(lines.contains(QStringLiteral("closing multi window, type: WindowType.RemoteDesktop id: 1")));
  EXPECT_TRUE(lines.contains(QStringLiteral("Failed to save window position of 2, disk full")));
  EXPECT_FALSE(lines.contains(QStringLiteral("closing multi window, type: WindowType.Terminal id: 3")));
  // The window that did not close stays known; the others are gone.
  EXPECT_EQ(manager().windowsOf(WindowType::RemoteDesktop), QList<int>{1});
  EXPECT_TRUE(manager().windowsOf(WindowType::Terminal).isEmpty());
  // A failed close leaves window 1 in the shown set as well, while the closed ones have left it.
  EXPECT_EQ(manager().activeWindows(), QList<int>{1});
}

TEST_F(ManagerTest, TheLastHiddenWindowClosesEverythingAndQuits) {
  existing(WindowType::FileTransfer, 1);
  int quits = 0;
  // Counts the calls in place of really ending the application.
  manager().quitApplication = [&] { ++quits; };
  // Added after the set-up, so the handler under test hears only the three changes below.
  manager().activeWindowListeners << [this]() { return onActiveWindowChanged(context); };
  QCoro::waitFor(manager().registerActiveWindow(0));
  QCoro::waitFor(manager().unregisterActiveWindow(1));
  // Window 0 is still shown, so hiding window 1 must not end anything.
  EXPECT_EQ(quits, 0);
  QCoro::waitFor(manager().unregisterActiveWindow(0));
  // Once nothing is shown, the hidden window 1 is closed first and the main window, 0, last.
  EXPECT_EQ(fake->linesOf(QStringLiteral("close")), (QStringList{QStringLiteral("close 1"), QStringLiteral("close 0")}));
  // The second 0 is the flag: prevent-close is switched off for the main window, as a close would
  // otherwise only be reported.
  EXPECT_TRUE(fake->journal.contains(QStringLiteral("preventClose 0 0")));
  EXPECT_EQ(quits, 1);
}

TEST_F(ManagerTest, InterWindowCallLinesMaskSecrets) {
  QStringList lines;
  const int sink = cv::addLogSink([&](const QString &l) { lines << l; });
  // The arguments come as a map here and as JSON text in the next call, since secrets have to be
  // masked in both forms.
  logWindowCall(QStringLiteral("[Main]"), QStringLiteral("connect"),
                QVariantMap{{QStringLiteral("password"), QStringLiteral("hunter2")}, {QStringLiteral("id"), QStringLiteral("p1")}}, 2);
  logWindowCall(QStringLiteral("[Main]"), QStringLiteral("new_file_transfer"),
                QStringLiteral(R"({"type":2,"id":"p1","connToken":"tok123"})"), 0);
  cv::removeLogSink(sink);
  ASSERT_EQ(lines.size(), 2);
  // The id comes first although the password was given first, because a QVariantMap is sorted by
  // key.
  EXPECT_EQ(lines[0], QStringLiteral(R"([Main] call connect with args {"id":"p1","password":"***"} from window 2)"));
  // Checks only that the token is gone, not what stands in its place.
  EXPECT_FALSE(lines[1].contains(QStringLiteral("tok123")));
  EXPECT_TRUE(lines[1].startsWith(QStringLiteral("[Main] call new_file_transfer with args ")));
}

}  // namespace
