// Window frames saved and restored on real windows of the multi-window facility, against the
// stand-in's option stores.
#include <QTest>
#include <QWidget>

#include "common/window_position.h"
#include "core_fixture.h"
#include "models/native_model.h"
#include "common/state_model.h"
#include "multi_window.h"

namespace {

using nlohmann::json;

// Drives WindowPositionStore against a real main QWidget and sub-windows created by the
// multi-window facility, then reads the result back from window geometry and the option stores.
// The fixture gives each window its own context and bridge over one shared core, so what one
// window writes can be read through the main window's bridge. Tests seed or save a frame, push the
// store's coroutine to its end with run(), and compare frames or the number of recorded option
// writes. SetUp ends by clearing the call record, so that count starts at zero.
class WindowPositionTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    mainContext.attach(&mainWidget);
    PlatformFFI::of(mainContext).setBind(std::make_unique<CorvaneImpl>(mainContext, core().lookup()));
    facility->attachMainWindow(mainContext);
    // Runs for each sub-window the facility starts. Its bridge is built on the same core lookup as
    // the main window's, which is why saved() and the peer option reads can see what a sub-window
    // stored.
    facility->setWindowStart([](cv::WindowContext &ctx, const QStringList &) {
      auto *w = new QWidget();
      ctx.attach(w);
      PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
    });
    mainWidget.setGeometry(100, 100, 1280, 720);
    // Tunes the main window's store only. A sub-window's store is a separate object and has to be
    // tuned by the test that uses it.
    tune(store());
    // Blank options parse to no frame, so no test starts with a frame left under these keys.
    for (const char *key : {"wm_Main", "wm_RemoteDesktop", "wm_ViewCamera", "wm_FileTransfer", "wm_Terminal"})
      cvtest::await(bind().setLocalUiOption(QString::fromLatin1(key), QString()));
    // The blanking above goes through the same call that writes() counts, so the record is cleared
    // after it.
    core().clearCalls();
  }
  void TearDown() override {
    // The sub-windows a test opened close as a user closes them: each owned context holds the
    // facility, so one left open keeps the facility and itself alive past the test. Their
    // contexts and the stores' pending writes go on the next turns of the event loop.
    for (int id : facility->subWindowIds()) facility->close(id);
    cvtest::drainPendingTasks();
    CoreTest::TearDown();
  }

  // Saves within 150 ms of each other merge into one write, and state changes such as maximising
  // follow a restore after 30 ms. The fixed 3000 x 2000 screen makes on-screen and off-screen
  // independent of the machine: (200, 150) is on it, (5000, 5000) is not.
  void tune(WindowPositionStore &s) {
    s.debounceMs = 150;
    s.stateDelayMs = 30;
    s.screenAreas = [] { return QList<QRectF>{QRectF(0, 0, 3000, 2000)}; };
  }
  WindowPositionStore &store() { return WindowPositionStore::of(mainContext); }
  CorvaneImpl &bind() { return PlatformFFI::of(mainContext).bind(); }
  // Spins the event loop until the coroutine ends, so timers and replies it waits for can arrive.
  // The inner lambda captures nothing and takes the task and the flag as parameters: parameters
  // are kept in the coroutine's frame, while captures would be lost with the temporary lambda at
  // the first suspension.
  void run(QCoro::Task<> task) {
    bool done = false;
    [](QCoro::Task<> t, bool *d) -> QCoro::Task<> {
      co_await std::move(t);
      *d = true;
    }(std::move(task), &done);
    ASSERT_TRUE(cvtest::waitUntil([&] { return done; }));
  }
  // Gives nullopt both for a blank option and for text that is not a valid frame.
  std::optional<LastWindowPosition> saved(const char *key) {
    return LastWindowPosition::loadFromString(bind().getLocalUiOption(QString::fromLatin1(key)));
  }
  // Seeding a frame is itself a counted write, so a test that seeds and counts must compare with a
  // count taken afterwards.
  void store(const char *key, const LastWindowPosition &p) {
    cvtest::await(bind().setLocalUiOption(QString::fromLatin1(key), p.toString()));
  }
  // Counts local option writes only. Frames stored per peer go through another call and do not
  // show up here.
  size_t writes() { return core().callsOf("set_local_ui_option").size(); }
  // Returns once every state change the store put off until later has been applied.
  void afterStateDelay() { cvtest::waitPastTimers(store().stateDelayMs); }
  // A sub-window of the facility whose tabs are `peers`. Like a real remote window it lists the
  // tabs it has at the time it is asked: none once its tabs are closed.
  int subWindow(const QString &peers) {
    const int id = facility->createWindow(QStringLiteral("{}"));
    openTabs[id] = peers;
    // The handler looks the tabs up by window id at each call instead of capturing `peers`, so
    // closeTabs() changes what the store is told next. Other methods get an empty reply.
    facility->setMethodHandler(id, [this, id](const QString &method, const QVariant &, int) {
      return cv::readyReply(method == QLatin1String("get_remote_list") ? QVariant(openTabs.value(id)) : QVariant());
    });
    return id;
  }
  void closeTabs(int id) { openTabs[id].clear(); }

  // Members are destroyed in reverse order: the facility handle goes before the main context, and
  // the context before the widget attached to it.
  QWidget mainWidget;
  cv::WindowContext mainContext{0};
  std::shared_ptr<cv::QtMultiWindow> facility = cv::QtMultiWindow::create();
  QHash<int, QString> openTabs;
};

// Takes size first, then position, the reverse of QRectF: frame(800, 600, 10, 20) matches
// QRectF(10, 20, 800, 600). Both flags are always set, so a frame with absent flags has to be
// spelled out by hand.
LastWindowPosition frame(std::optional<double> w, std::optional<double> h, std::optional<double> l,
                         std::optional<double> t, bool max = false, bool full = false) {
  return {w, h, l, t, max, full};
}

TEST(LastWindowPositionText, OrderedJsonWithFractionsAndNulls) {
  const LastWindowPosition p = frame(1280, 720, std::nullopt, 10, false, true);
  EXPECT_EQ(p.toString(), QStringLiteral(R"({"width":1280.0,"height":720.0,"offsetWidth":null,"offsetHeight":10.0,)"
                                         R"("isMaximized":false,"isFullscreen":true})"));
  EXPECT_EQ(LastWindowPosition::loadFromString(p.toString()), p);
  // One field of the wrong type rejects the whole frame, even a 1 in place of a boolean, and so
  // does a plain JSON null.
  const char *damaged[] = {"", "[1,2]", "not json", R"({"width":"wide"})", R"({"isMaximized":1})", "null"};
  for (const char *text : damaged) {
    SCOPED_TRACE(text);
    EXPECT_EQ(LastWindowPosition::loadFromString(QString::fromLatin1(text)), std::nullopt);
  }
  // Whole numbers are numbers too; missing keys are absent.
  const LastWindowPosition partial{800, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(LastWindowPosition::loadFromString(QStringLiteral(R"({"width":800})")), partial);
}

TEST_F(WindowPositionTest, MovesWithinASecondWriteOnceAndAFlushWritesAtOnce) {
  // All three saves fall inside the 150 ms window, and each replaces the frame waiting to be
  // written.
  for (int x : {110, 120, 130}) {
    mainWidget.move(x, 140);
    run(store().saveWindowPosition(WindowType::Main));
  }
  // run() has returned three times and nothing is written yet: an unflushed save ends without
  // waiting for its write.
  EXPECT_EQ(writes(), 0u);
  EXPECT_TRUE(store().hasPendingWrites());
  ASSERT_TRUE(cvtest::waitUntil([&] { return writes() == 1; }));
  // Written, and nothing more waiting to be.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !store().hasPendingWrites(); }));
  // Gives a stray second write the chance to show before the count is checked again.
  cvtest::settle();
  EXPECT_EQ(writes(), 1u);
  // The one write carries the last position, x = 130; 110 and 120 never reach the option.
  const auto calls = core().callsOf("set_local_ui_option");
  EXPECT_EQ(calls[0].value("k", ""), "wm_Main");
  EXPECT_EQ(calls[0].value("v", ""),
            R"({"width":1280.0,"height":720.0,"offsetWidth":130.0,"offsetHeight":140.0,"isMaximized":false,"isFullscreen":false})");

  // Unchanged and nothing pending: nothing, also with flush.
  run(store().saveWindowPosition(WindowType::Main, std::nullopt, true));
  run(store().saveWindowPosition(WindowType::Main));
  EXPECT_EQ(writes(), 1u);
  EXPECT_FALSE(store().hasPendingWrites());

  // A move then a flush (a window closing): written at once, the pending write cancelled.
  mainWidget.move(300, 200);
  run(store().saveWindowPosition(WindowType::Main));
  run(store().saveWindowPosition(WindowType::Main, std::nullopt, true));
  // Checked without waiting, since the flush must have written by the time run() returns.
  EXPECT_EQ(writes(), 2u);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !store().hasPendingWrites(); }));
  // If the flush had left the earlier timer running, a third write would appear here.
  cvtest::settle();
  EXPECT_EQ(writes(), 2u);
  EXPECT_EQ(saved("wm_Main"), frame(1280, 720, 300, 200));
}

TEST_F(WindowPositionTest, MaximisedKeepsTheNormalFrameAndFarPositionsAreNotSaved) {
  store("wm_Main", frame(1000, 600, 50, 60));
  mainWidget.setWindowState(Qt::WindowMaximized);
  run(store().saveWindowPosition(WindowType::Main, std::nullopt, true));
  // The size and position come from the frame stored before, not from the maximised window; only
  // the flag is new.
  EXPECT_EQ(saved("wm_Main"), frame(1000, 600, 50, 60, true));
  // Back to normal, so that the geometries set below are saved as the window's own frame.
  mainWidget.setWindowState(Qt::WindowNoState);

  // The limit of 10000 is inclusive on both sides: -10000 and 10000 are written, 10001 is not. The
  // saving cases differ from each other because an unchanged frame would not be written at all.
  const struct {
    double x;
    bool saves;
  } cases[] = {{-20000, false}, {-10000, true}, {10000, true}, {10001, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.x);
    mainWidget.setGeometry(int(c.x), 0, 900, 500);
    const size_t before = writes();
    run(store().saveWindowPosition(WindowType::Main, std::nullopt, true));
    EXPECT_EQ(writes() - before, c.saves ? 1u : 0u);
  }
}

TEST_F(WindowPositionTest, SubWindowsNeedAnIdAndKeepTheirOwnPendingWrites) {
  // Without a window id there is no sub-window to ask for a frame, so the save ends with nothing
  // written.
  run(store().saveWindowPosition(WindowType::RemoteDesktop));
  EXPECT_EQ(writes(), 0u);

  // Two remote windows closing at once (the manager hands both over without flush): both frames and
  // each window's peers are written.
  const int a = subWindow(QStringLiteral("111,222"));
  const int b = subWindow(QStringLiteral("333"));
  facility->setFrame(a, QRectF(10, 20, 800, 600));
  facility->setFrame(b, QRectF(400, 300, 900, 700));
  // Both windows save under the same wm_RemoteDesktop key. Pending writes must be kept per window,
  // or the save of b would drop the frame of a.
  run(store().saveWindowPosition(WindowType::RemoteDesktop, a));
  run(store().saveWindowPosition(WindowType::RemoteDesktop, b));
  run(WindowPositionStore::flushAll());
  // Tabs are closed only after the flush, because the peers to write to are asked from the window
  // itself.
  closeTabs(a);
  closeTabs(b);
  EXPECT_FALSE(store().hasPendingWrites());
  // Two windows give two local writes, although three peers received a frame.
  EXPECT_EQ(writes(), 2u);
  const QString key = QStringLiteral("wm_RemoteDesktop");
  EXPECT_EQ(LastWindowPosition::loadFromString(bind().mainGetPeerUiOptionSync(QStringLiteral("111"), key)),
            frame(800, 600, 10, 20));
  EXPECT_EQ(LastWindowPosition::loadFromString(bind().mainGetPeerUiOptionSync(QStringLiteral("222"), key)),
            frame(800, 600, 10, 20));
  EXPECT_EQ(LastWindowPosition::loadFromString(bind().mainGetPeerUiOptionSync(QStringLiteral("333"), key)),
            frame(900, 700, 400, 300));

  // A frame written once the window's tabs are gone reaches no peer: closing must save first.
  facility->setFrame(a, QRectF(15, 25, 810, 610));
  run(store().saveWindowPosition(WindowType::RemoteDesktop, a, true));
  EXPECT_EQ(LastWindowPosition::loadFromString(bind().mainGetPeerUiOptionSync(QStringLiteral("111"), key)),
            frame(800, 600, 10, 20));

  // A maximised window: peers without a frame of their own get the normal frame and the flag.
  store("wm_RemoteDesktop", frame(1024, 768, 70, 80));
  const int c = subWindow(QStringLiteral("444,555"));
  // This peer has a frame without a height. The merge keeps its 640, 5 and 6, takes 768 from the
  // kind's frame and sets the maximised flag.
  bind().mainSetPeerUiOptionSync(QStringLiteral("555"), key, frame(640, std::nullopt, 5, 6).toString());
  // This size must turn up in neither peer's frame, as it belongs to the window about to be
  // maximised.
  facility->setFrame(c, QRectF(0, 0, 1500, 900));
  facility->maximize(c);
  run(store().saveWindowPosition(WindowType::RemoteDesktop, c, true));
  EXPECT_EQ(LastWindowPosition::loadFromString(bind().mainGetPeerUiOptionSync(QStringLiteral("444"), key)),
            frame(1024, 768, 70, 80, true));
  EXPECT_EQ(LastWindowPosition::loadFromString(bind().mainGetPeerUiOptionSync(QStringLiteral("555"), key)),
            frame(640, 768, 5, 6, true));
}

TEST_F(WindowPositionTest, RestoringFollowsTheSavedFrame) {
  // `kindFrame` is stored under the window type's key and `peerFrame` under the peer's. Width 0
  // and height 7000 in the first row are replaced by 1280 and 720. In the damaged peer row the
  // kind's 800 x 600 is not used as a fallback: the window keeps its size and is still maximised
  // after the delay.
  const struct {
    const char *name;
    WindowType type;
    std::optional<LastWindowPosition> kindFrame;
    std::optional<QString> peerFrame;
    std::optional<int> display;
    QRectF expected;       // null: centred, with the size the window had
    bool maximisedLater;
    // False marks a row whose window keeps its size, so the shifted frame is not computed for it.
    bool moved = true;
  } cases[] = {
      {"sizes out of range", WindowType::FileTransfer, frame(0, 7000, 40, 50), {}, {}, QRectF(40, 50, 1280, 720), false},
      {"missing height", WindowType::Terminal, frame(900, std::nullopt, 40, 50), {}, {}, QRectF(40, 50, 900, 720), false},
      {"outside every screen: only centred", WindowType::FileTransfer, frame(900, 500, 5000, 5000), {}, {}, QRectF(),
       false},
      // A saved frame comes back as it was saved: a remote window closed unmaximised stays so.
      {"remote window: offset by its id, not maximised", WindowType::RemoteDesktop, frame(800, 600, 100, 100), {}, {},
       QRectF(), false},
      {"remote window showing display 1", WindowType::RemoteDesktop, frame(800, 600, 100, 100), {}, 1, QRectF(), false},
      {"the peer's own frame, not offset", WindowType::RemoteDesktop, frame(800, 600, 100, 100),
       frame(1300, 740, 30, 40).toString(), {}, QRectF(30, 40, 1300, 740), false},
      {"remote window saved maximised", WindowType::RemoteDesktop, frame(800, 600, 100, 100, true), {}, {}, QRectF(),
       true},
      {"a damaged peer frame: no frame at all", WindowType::RemoteDesktop, frame(800, 600, 100, 100),
       QStringLiteral("{broken"), {}, QRectF(), true, false},
      {"camera, not maximised", WindowType::ViewCamera, frame(800, 600, 100, 100), {}, {}, QRectF(), false},
      {"camera, saved maximised", WindowType::ViewCamera, frame(800, 600, 100, 100, true), {}, {}, QRectF(), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const int id = subWindow(QString());
    // A size no row stores, so a window that still has it afterwards was not given a saved size.
    facility->setFrame(id, QRectF(1, 1, 300, 200));
    const QString key = QStringLiteral("wm_") + nameOf(c.type);
    store(key.toLatin1().constData(), c.kindFrame.value_or(LastWindowPosition{}));
    // Named after the window id, so a peer frame stored by one row is not found by the next.
    const QString peer = QStringLiteral("p") + QString::number(id);
    if (c.peerFrame) bind().mainSetPeerUiOptionSync(peer, key, *c.peerFrame);
    run(store().restoreWindowPosition(c.type, id, peer, c.display));
    QRectF expected = c.expected;
    const bool remoteLike = c.type == WindowType::RemoteDesktop || c.type == WindowType::ViewCamera;
    if (expected.isNull() && remoteLike && c.moved) {
      // Each id and each display number adds 56 to both coordinates. A window with id 5 showing
      // display 1 is shifted by 280 + 56 = 336 and lands at (436, 436). The windows of earlier
      // rows stay open, so the id has to be read and not assumed.
      const double shift = 56.0 * id + 56.0 * c.display.value_or(0);
      expected = QRectF(100 + shift, 100 + shift, 800, 600);
    }
    // Where no position is predicted, only the size is compared.
    if (expected.isNull())
      EXPECT_EQ(facility->getFrame(id).size(), QSizeF(300, 200));
    else
      EXPECT_EQ(facility->getFrame(id), expected);
    // Right after the restore the window has its normal frame; maximising comes only once the
    // state delay has passed.
    EXPECT_FALSE(facility->isMaximized(id));
    afterStateDelay();
    EXPECT_EQ(facility->isMaximized(id), c.maximisedLater);
  }
}

TEST_F(WindowPositionTest, MainWindowRestoresSizeAndPositionOrCentres) {
  store("wm_Main", frame(1100, 650, 200, 150));
  run(store().restoreWindowPosition(WindowType::Main));
  EXPECT_EQ(mainWidget.geometry(), QRect(200, 150, 1100, 650));

  // Completely off every screen: the saved size, centred.
  store("wm_Main", frame(1000, 600, -9000, -9000));
  run(store().restoreWindowPosition(WindowType::Main));
  // The main window takes the saved size even when the position is off-screen, whereas the
  // off-screen file-transfer window in the test above keeps the size it had.
  EXPECT_EQ(mainWidget.size(), QSize(1000, 600));
  EXPECT_NE(mainWidget.pos(), QPoint(-9000, -9000));

  // Saved maximised.
  store("wm_Main", frame(1000, 600, 30, 40, true));
  run(store().restoreWindowPosition(WindowType::Main));
  // Checked without the state delay: the main window is already maximised when the restore
  // returns.
  EXPECT_TRUE(mainWidget.windowState().testFlag(Qt::WindowMaximized));
  mainWidget.setWindowState(Qt::WindowNoState);

  // A damaged frame is logged and the window centred; nothing breaks.
  cvtest::await(bind().setLocalUiOption(QStringLiteral("wm_Main"), QStringLiteral("[\"damaged\"")));
  // With no usable frame this size has to survive; the position may change through centring.
  mainWidget.setGeometry(0, 0, 640, 480);
  run(store().restoreWindowPosition(WindowType::Main));
  EXPECT_EQ(mainWidget.size(), QSize(640, 480));
}

TEST_F(WindowPositionTest, TheEnvironmentVariableTurnsRestoringOff) {
  store("wm_Main", frame(1100, 650, 200, 150));
  const int id = subWindow(QString());
  facility->setFrame(id, QRectF(1, 1, 300, 200));
  store("wm_FileTransfer", frame(900, 500, 40, 50));
  // Differs from the stored frame, so a restore that ran in spite of the variable would show.
  mainWidget.setGeometry(5, 5, 600, 400);
  // The core keeps its own copy of the environment, read once at start: set the variable there.
  bind().mainSetEnv(QStringLiteral("DISABLE_CORVANE_RESTORE_WINDOW_POSITION"), QStringLiteral("1"));
  run(store().restoreWindowPosition(WindowType::Main));
  run(store().restoreWindowPosition(WindowType::FileTransfer, id));
  bind().mainSetEnv(QStringLiteral("DISABLE_CORVANE_RESTORE_WINDOW_POSITION"), QString());
  EXPECT_EQ(mainWidget.geometry(), QRect(5, 5, 600, 400));
  EXPECT_EQ(facility->getFrame(id), QRectF(1, 1, 300, 200));

  // The same window and the same stored frame now restore, which shows that the variable alone
  // held them back before. An empty value counts as off.
  run(store().restoreWindowPosition(WindowType::FileTransfer, id));
  EXPECT_EQ(facility->getFrame(id), QRectF(40, 50, 900, 500));
}

TEST_F(WindowPositionTest, ASubWindowSavesThroughItsOwnStoreAndTheManagersSeam) {
  const int id = subWindow(QStringLiteral("777"));
  cv::WindowContext *sub = facility->contextOf(id);
  ASSERT_NE(sub, nullptr);
  // of() gives a store per context, so this one has its own timings and pending writes.
  WindowPositionStore &own = WindowPositionStore::of(*sub);
  EXPECT_NE(&own, &store());
  tune(own);
  facility->setFrame(id, QRectF(60, 70, 1000, 700));
  StateGlobal::instance(*sub).fullscreen.set(false);
  run(own.saveWindowPosition(WindowType::RemoteDesktop, id, true));
  // Read through the main window's bridge, though the sub-window's store wrote it.
  EXPECT_EQ(saved("wm_RemoteDesktop"), frame(1000, 700, 60, 70));
  EXPECT_EQ(LastWindowPosition::loadFromString(
                bind().mainGetPeerUiOptionSync(QStringLiteral("777"), QStringLiteral("wm_RemoteDesktop"))),
            frame(1000, 700, 60, 70));
}

}  // namespace
