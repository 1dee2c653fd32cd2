// The remote-desktop window over real Qt windows and the real stand-in core: tabs per session,
// the calls other windows make, closing tabs and the window, and a session that cannot start.
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>

#include "common/widgets/input_regions.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "core_fixture.h"
#include "desktop/pages/remote_page.h"
#include "desktop/main_window.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/remote_window.h"
#include "desktop/widgets/remote_image_view.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "multi_window.h"
#include "overlay_host.h"

using nlohmann::json;

namespace {

class RemoteWindowTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    logSink = cv::addLogSink([this](const QString &line) { logs << line; });
    mainContext.attach(&mainWidget);
    PlatformFFI::of(mainContext).setBind(std::make_unique<CorvaneImpl>(mainContext, core().lookup()));
    facility->attachMainWindow(mainContext);
    facility->setMethodHandler(0, [this](const QString &method, const QVariant &arg, int from) {
      mainCalls << method + QLatin1Char(' ') + arg.toMap().value(QStringLiteral("id")).toString() + QLatin1Char(' ') +
                       QString::number(from);
      return cv::readyReply();
    });
    facility->setWindowStart([this](cv::WindowContext &ctx, const QStringList &args) {
      PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
      json params = json::parse(args.value(2).toStdString());
      params["windowId"] = ctx.windowId();
      auto *w = new QWidget;
      ctx.attach(w);
      facility->setPreventClose(ctx.windowId(), true);
      pages[ctx.windowId()] = buildRemoteDesktopWindow(ctx, params);
      w->resize(900, 600);
    });
    // No peer asks for a password unless a test says so.
    sim(json{{"cmd", "reset"}});
  }
  void TearDown() override {
    for (int id : facility->subWindowIds())
      if (auto *p = pages.value(id)) p->controller().clear();
    // Let every page finish closing its session before the windows go.
    cvtest::waitUntil([] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return false;
    }, 300);
    facility->setWindowStart(nullptr);
    for (int id : facility->subWindowIds()) facility->setPreventClose(id, false);
    cv::removeLogSink(logSink);
    CoreTest::TearDown();
  }

  static json sim(const json &command) {
    using Fn = char *(*)(const char *);
    auto fn = reinterpret_cast<Fn>(core().resolve("corvane_test_sim"));
    if (!fn) return json();
    char *out = fn(command.dump().c_str());
    json reply = json::parse(out ? out : "null", nullptr, false);
    using Free = void (*)(char *);
    if (auto f = reinterpret_cast<Free>(core().resolve("corvane_test_free_string")); f && out) f(out);
    return reply;
  }

  // Opens a window the way the entry routine does: built, then shown.
  int openWindow(const json &params) {
    const int id = facility->createWindow(QString::fromStdString(params.dump()));
    facility->show(id);
    return id;
  }
  cv::WindowContext &ctxOf(int id) { return *facility->contextOf(id); }
  ConnectionTabPage &page(int id) { return *pages.value(id); }
  QVariant call(int id, const QString &method, const QVariant &arg = {}) {
    return cvtest::await(facility->invoke(0, id, method, arg));
  }
  std::vector<json> callsFor(const std::string &op, const QString &peer) {
    std::vector<json> out;
    for (auto &c : core().callsOf(op))
      if (c.value("id", std::string()) == peer.toStdString()) out.push_back(c);
    return out;
  }
  RemotePage *remotePage(int win, const QString &key) {
    return qobject_cast<RemotePage *>(page(win).controller().widget(key));
  }
  bool loggedContaining(const QString &needle) const {
    for (const auto &l : logs)
      if (l.contains(needle)) return true;
    return false;
  }

  QWidget mainWidget;
  cv::WindowContext mainContext{0};
  std::shared_ptr<cv::QtMultiWindow> facility = cv::QtMultiWindow::create();
  QHash<int, ConnectionTabPage *> pages;
  QStringList mainCalls;
  QStringList logs;
  int logSink = 0;
};

TEST_F(RemoteWindowTest, EachSessionGetsOneTabAndTheWindowAnswersOtherWindows) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  ConnectionTabPage &p = page(win);
  ASSERT_EQ(p.controller().length(), 1);
  RemotePage *first = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(first, nullptr);
  // The page made the session, registered it under the peer id and started it in the core.
  EXPECT_EQ(ctxOf(win).registry().find<FFI>(QStringLiteral("111222333")), first->ffi());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_start").empty(); }));
  ASSERT_EQ(core().callsOf("session_add_sync").size(), 1u);

  // A second session from another window opens a second tab; the password in the request is not logged.
  call(win, QStringLiteral("new_remote_desktop"),
       QStringLiteral(R"({"type":1,"id":"444555666","password":"hunter22","forceRelay":false})"));
  ASSERT_EQ(p.controller().length(), 2);
  EXPECT_EQ(p.controller().selected(), 1);
  EXPECT_TRUE(loggedContaining(QStringLiteral("[Remote Page] call new_remote_desktop with args ")));
  EXPECT_FALSE(loggedContaining(QStringLiteral("hunter22")));
  EXPECT_EQ(ctxOf(win).registry().find<RemoteCountState>(RemoteCountState::tag())->value(), 2);

  // The same peer again only selects its tab; no second session is added.
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"111222333"})"));
  EXPECT_EQ(p.controller().length(), 2);
  EXPECT_EQ(p.controller().selected(), 0);
  EXPECT_EQ(core().callsOf("session_add_sync").size(), 2u);

  // Questions and lists.
  EXPECT_EQ(call(win, QStringLiteral("active_session"), QStringLiteral("444555666")).toBool(), true);
  EXPECT_EQ(p.controller().selected(), 1);
  EXPECT_EQ(call(win, QStringLiteral("active_session"), QStringLiteral("999")).toBool(), false);
  EXPECT_EQ(call(win, QStringLiteral("get_remote_list")).toString(), QStringLiteral("111222333,444555666"));
  const QString second = remotePage(win, QStringLiteral("444555666"))->sessionId().toString(QUuid::WithoutBraces);
  EXPECT_EQ(call(win, QStringLiteral("get_session_id_list")).toString(),
            QStringLiteral("111222333,") + first->sessionId().toString(QUuid::WithoutBraces) +
                QStringLiteral(";444555666,") + second);
  EXPECT_FALSE(call(win, QStringLiteral("unknown_method")).isValid());

  // A session id that is not a UUID adds nothing.
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"777","session_id":"nope"})"));
  EXPECT_EQ(p.controller().length(), 2);
}

TEST_F(RemoteWindowTest, ClosingATabClosesItsSessionAndTheLastTabHidesTheWindow) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  ConnectionTabPage &p = page(win);
  ASSERT_EQ(p.controller().length(), 2);
  const QUuid sid = remotePage(win, QStringLiteral("444555666"))->sessionId();

  // The tab's own close button: the session of that tab ends in the core.
  auto *item = p.tab()->findChild<QWidget *>(QStringLiteral("cvTab_444555666"));
  ASSERT_NE(item, nullptr);
  p.controller().tabs()[1].onClose();
  ASSERT_TRUE(cvtest::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);  // the test body runs outside the loop
    return !core().callsOf("session_close").empty();
  }));
  EXPECT_EQ(p.controller().length(), 1);
  // The remaining tab is still drawn in the strip.
  ASSERT_EQ(p.tab()->strip()->items().size(), 1);
  EXPECT_GT(p.tab()->strip()->items().first()->width(), 40);
  auto closedSessions = [&] {
    QStringList ids;
    for (const auto &c : core().callsOf("session_close")) ids << QString::fromStdString(c.dump());
    return ids.join(QLatin1Char(' '));
  };
  EXPECT_TRUE(closedSessions().contains(sid.toString(QUuid::WithoutBraces)));
  EXPECT_FALSE(closedSessions().contains(remotePage(win, QStringLiteral("111222333"))->sessionId().toString(QUuid::WithoutBraces)));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !ctxOf(win).registry().find<FFI>(QStringLiteral("444555666")); }));

  // The last tab: the window closes itself, which hides it and tells the main window.
  p.closeWindowIntervalMs = 10;
  p.controller().tabs()[0].onClose();
  EXPECT_TRUE(cvtest::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ctxOf(win).window()->isHidden();
  }));
  EXPECT_TRUE(cvtest::waitUntil([&] { return mainCalls.contains(QStringLiteral("hide %1 %1").arg(win)); }))
      << mainCalls.join(QLatin1Char('|')).toStdString() << "\n" << logs.join(QLatin1Char('\n')).right(3000).toStdString();
}

TEST_F(RemoteWindowTest, TheWindowsCloseButtonAsksBeforeClosingSeveralSessions) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  ConnectionTabPage &p = page(win);
  int asked = 0;
  bool answer = false;
  setCloseConfirmAsker(ctxOf(win), [&] {
    ++asked;
    QPromise<CloseConfirmAnswer> promise;
    promise.start();
    promise.addResult(CloseConfirmAnswer{answer, true});
    promise.finish();
    return promise.future();
  });

  // Declined: the window and both sessions stay.
  facility->close(win);
  ASSERT_TRUE(cvtest::waitUntil([&] { return asked == 1; }));
  cvtest::waitUntil([] { return false; }, 100);
  EXPECT_EQ(p.controller().length(), 2);
  EXPECT_FALSE(ctxOf(win).window()->isHidden());
  EXPECT_TRUE(core().callsOf("session_close").empty());

  // Confirmed: all tabs go, the window hides (it is kept for reuse) and the main window hears "hide".
  answer = true;
  facility->close(win);
  ASSERT_TRUE(cvtest::waitUntil([&] { return ctxOf(win).window()->isHidden(); }));
  EXPECT_EQ(asked, 2);
  EXPECT_EQ(p.controller().length(), 0);
  EXPECT_TRUE(facility->subWindowIds().contains(win));
  EXPECT_TRUE(cvtest::waitUntil([&] { return mainCalls.contains(QStringLiteral("hide %1 %1").arg(win)); }));
  EXPECT_TRUE(cvtest::waitUntil([&] { return core().callsOf("session_close").size() >= 2u; }));

  // With the question switched off, several tabs close without it.
  PlatformFFI::of(ctxOf(win)).bind().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QStringLiteral("N"));
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"111222333"})"));
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  ctxOf(win).window()->show();
  ASSERT_EQ(p.controller().length(), 2);
  facility->close(win);
  ASSERT_TRUE(cvtest::waitUntil([&] { return ctxOf(win).window()->isHidden(); }));
  EXPECT_EQ(asked, 2);
  PlatformFFI::of(ctxOf(win)).bind().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QString());
}

TEST_F(RemoteWindowTest, ASessionTheCoreCannotAddShowsAnErrorAndTheWindowStaysUsable) {
  core().script("session_add_sync", {{"error", {{"code", "EXECUTE_SYNC"}, {"message", "no such peer"}}}, {"once", true}});
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  ConnectionTabPage &p = page(win);
  ASSERT_EQ(p.controller().length(), 1);
  RemotePage *failed = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(failed, nullptr);
  OverlayDialogManager &dialogs = sessionDialogs(*failed->ffi());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !dialogs.tags().isEmpty(); }));
  EXPECT_TRUE(dialogs.tags().first().contains(QStringLiteral("-error-Connection Error-")));
  EXPECT_TRUE(loggedContaining(QStringLiteral("Failed to start session with 111222333")));
  EXPECT_TRUE(core().callsOf("session_start").empty());

  // The window goes on: another session opens normally.
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  EXPECT_EQ(p.controller().length(), 2);
  EXPECT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_start").empty(); }));
}

TEST_F(RemoteWindowTest, WhenThePeerDropsTheConnectionTheErrorBoxShowsAndTheSessionComesBack) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  model->reconnectUnitMs = 50;
  OverlayDialogManager &dialogs = sessionDialogs(*rp->ffi());
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->permissions().isEmpty(); }, 15000))
      << "the peer answers";

  const json dropped = sim({{"cmd", "drop"}, {"session_id", rp->sessionId().toString(QUuid::WithoutBraces).toStdString()}});
  ASSERT_TRUE(dropped.value("ok", false)) << dropped.dump();
  auto errorShown = [&] {
    for (const auto &t : dialogs.tags())
      if (t.contains(QStringLiteral("-error-Connection Error-"))) return true;
    return false;
  };
  ASSERT_TRUE(cvtest::waitUntil(errorShown, 10000));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_reconnect").empty(); }, 5000));
  // The peer answers again (the reconnect emptied the permissions, the peer sends them anew) and the
  // error box is gone.
  EXPECT_TRUE(cvtest::waitUntil([&] { return !model->permissions().isEmpty() && !errorShown(); }, 15000))
      << dialogs.tags().join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(model->peerInfo()->isSet());
}

TEST_F(RemoteWindowTest, ATabMovedToANewWindowKeepsItsCoreSessionAndItsState) {
  const int a = openWindow({{"type", 1}, {"id", "111222333"}});
  call(a, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  ASSERT_EQ(page(a).controller().length(), 2);
  RemotePage *moving = remotePage(a, QStringLiteral("111222333"));
  ASSERT_NE(moving, nullptr);
  FfiModel *oldModel = moving->ffi()->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return oldModel->peerInfo()->isSet() && !oldModel->permissions().isEmpty(); }, 15000));
  const QString sid = moving->sessionId().toString(QUuid::WithoutBraces);
  const size_t addsBefore = callsFor("session_add_sync", QStringLiteral("111222333")).size();

  // The tab menu's request, as the main window handles it.
  QCoro::waitFor(handleMainWindowCall(mainContext, QStringLiteral("move_tab_to_new_window"),
                                      QVariant(QString::number(a) + QStringLiteral(",111222333,") + sid + QStringLiteral(",RemoteDesktop")),
                                      a));
  int b = -1;
  for (int id : facility->subWindowIds())
    if (id != a && pages.contains(id)) b = id;
  ASSERT_NE(b, -1) << "a new window was opened";
  RemotePage *moved = remotePage(b, QStringLiteral("111222333"));
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved->sessionId().toString(QUuid::WithoutBraces), sid);
  FfiModel *newModel = moved->ffi()->ffiModel();

  // The old window answered with the session's cached state, which the new window replayed.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return newModel->peerInfo()->displays.size() == 2 && !newModel->permissions().isEmpty();
  }, 10000)) << logs.join(QLatin1Char('\n')).right(3000).toStdString();
  EXPECT_EQ(newModel->peerInfo()->hostname, QStringLiteral("sim-host"));
  EXPECT_TRUE(newModel->permissions().value(QStringLiteral("keyboard")));
  // The session goes on in the new window: its image arrives there.
  EXPECT_TRUE(cvtest::waitUntil([&] { return !newModel->waitForFirstImage(); }, 10000));

  // The new window attached to the same core session without adding one.
  EXPECT_EQ(callsFor("session_add_sync", QStringLiteral("111222333")).size(), addsBefore);
  int startsOfSession = 0;
  for (const auto &c : callsFor("session_start", QStringLiteral("111222333")))
    if (QString::fromStdString(c.dump()).contains(sid)) ++startsOfSession;
  EXPECT_EQ(startsOfSession, 2);

  // The old window's tab is gone, the other tab stays, and the core session was not closed.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !ctxOf(a).registry().find<FFI>(QStringLiteral("111222333"));
  }));
  EXPECT_EQ(call(a, QStringLiteral("get_remote_list")).toString(), QStringLiteral("444555666"));
  EXPECT_EQ(call(b, QStringLiteral("get_remote_list")).toString(), QStringLiteral("111222333"));
  cvtest::waitUntil([] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return false;
  }, 300);
  for (const auto &c : core().callsOf("session_close"))
    EXPECT_FALSE(QString::fromStdString(c.dump()).contains(sid)) << c.dump();
  EXPECT_FALSE(CloseSessionOnDispose::of(ctxOf(a)).map.contains(QStringLiteral("111222333")));
}

TEST_F(RemoteWindowTest, CachedSessionDataAnswersOnlyForAKnownTabAndClosesOnlyWhenAsked) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->permissions().isEmpty(); }, 15000));

  // Unknown peer, undecodable or incomplete arguments: nothing answered, nothing changed.
  for (const char *arg : {R"({"id":"999","close":true})", "not json", R"({"id":"111222333"})",
                          R"({"id":"111222333","close":"yes"})", R"(["111222333",true])"}) {
    logs.clear();
    EXPECT_FALSE(call(win, QStringLiteral("get_cached_session_data"), QString::fromUtf8(arg)).isValid()) << arg;
    EXPECT_TRUE(loggedContaining(QStringLiteral("Failed to get cached session data: "))) << arg;
    EXPECT_EQ(page(win).controller().length(), 1) << arg;
  }
  EXPECT_TRUE(CloseSessionOnDispose::of(ctxOf(win)).map.isEmpty());

  // A known peer without "close": the state is answered and the tab stays.
  const QVariant reply = call(win, QStringLiteral("get_cached_session_data"), QStringLiteral(R"({"id":"111222333","close":false})"));
  const auto data = CachedPeerData::fromString(reply.toString());
  ASSERT_TRUE(data.has_value()) << reply.toString().toStdString();
  EXPECT_EQ(data->peerInfo.value("hostname", std::string()), "sim-host");
  EXPECT_TRUE(data->permissions->value(QStringLiteral("keyboard")));
  EXPECT_EQ(page(win).controller().length(), 1);
  cvtest::waitUntil([] { return false; }, 100);
  EXPECT_TRUE(core().callsOf("session_close").empty());
}

TEST_F(RemoteWindowTest, TheFirstImageOfEachConnectionEndsTheWaitForIt) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  model->reconnectUnitMs = 50;
  QObject watcher;
  QList<bool> seen;
  model->waitForFirstImage.bind(&watcher, [&seen](const bool &v) { seen << v; });
  // The first connection: the peer information re-arms the wait and the texture's first frame ends it.
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->waitForFirstImage(); }, 15000))
      << logs.join(QLatin1Char('\n')).right(3000).toStdString();

  // The peer drops the connection; after the reconnect the wait is armed again and ends again.
  seen.clear();
  const json dropped = sim({{"cmd", "drop"}, {"session_id", rp->sessionId().toString(QUuid::WithoutBraces).toStdString()}});
  ASSERT_TRUE(dropped.value("ok", false)) << dropped.dump();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_reconnect").empty(); }, 10000));
  EXPECT_TRUE(cvtest::waitUntil([&] { return seen.contains(true) && !model->waitForFirstImage(); }, 15000))
      << "seen " << seen.size() << "\n" << logs.join(QLatin1Char('\n')).right(3000).toStdString();
  // Still ended a while later: nothing re-armed it after the image.
  cvtest::waitUntil([] { return false; }, 300);
  EXPECT_FALSE(model->waitForFirstImage());
}

}  // namespace
