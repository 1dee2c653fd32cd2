// The camera window over real Qt windows and the real stand-in core: a camera tab per session, the
// calls other windows make, its own hand-over map, the shorter tab menu, and a picture that takes
// no input.
#include <QApplication>
#include <algorithm>
#include <QLabel>
#include <QWheelEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include "common/widgets/input_regions.h"
#include "common/widgets/popup_menu.h"
#include "core_fixture.h"
#include "session_teardown.h"
#include "desktop/pages/session_tab_helpers.h"
#include "desktop/pages/remote_page.h"
#include "desktop/pages/view_camera_tab_page.h"
#include "desktop/widgets/remote_image_view.h"
#include "desktop/widgets/remote_toolbar.h"
#include "desktop/widgets/toolbar_kit.h"
#include "log.h"
#include "models/chat_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/recording_model.h"
#include "models/session_ffi.h"
#include "models/toolbar_state.h"
#include "multi_window.h"
#include "sub_window_fixture.h"
#include "window_env.h"

using nlohmann::json;

namespace {

class CameraWindowTest : public cvtest::SubWindowFixture {
 protected:
  CameraWindowTest() : SubWindowFixture(WindowType::ViewCamera) {}
  void SetUp() override {
    SubWindowFixture::SetUp();
    // Window 0 receives what the camera windows ask of the main window. The handler carries
    // nothing out: it records the call and replies, so a requested move leaves the tab where it
    // is.
    facility->setMethodHandler(0, [this](const QString &method, const QVariant &arg, int) {
      // Method and argument are joined by one space, so a test can compare a whole call as one
      // string, as the tab move test does.
      mainCalls << method + QLatin1Char(' ') + arg.toString();
      return cv::readyReply();
    });
  }
  void buildWindow(cv::WindowContext &ctx, const json &params, QWidget *top) override {
    auto *lay = new QVBoxLayout(top);
    lay->setContentsMargins(0, 0, 0, 0);
    QWidget *root = viewCameraWindowRoot(ctx, params);
    lay->addWidget(root);
    // The page is borrowed from the widget tree under root. findChild searches descendants, not
    // root itself, and gives null when there is no match.
    pages[ctx.windowId()] = root->findChild<ViewCameraTabPage *>();
    top->resize(900, 600);
  }
  void TearDown() override {
    // This must come before the base tear-down, because closing the sessions still needs both the
    // facility and the pages.
    cvtest::closeSessionsAndWait(*facility, pages);
    SubWindowFixture::TearDown();
  }
  // The id must be one that openWindow returned: an unknown id gives a null entry, which is
  // dereferenced here.
  ViewCameraTabPage &page(int id) { return *pages.value(id); }
  ViewCameraPage *cameraPage(int win, const QString &key) {
    // The cast gives null for a widget of another class, so tests that look a page up for the
    // first time check it before use.
    return qobject_cast<ViewCameraPage *>(page(win).controller().widget(key));
  }
  // A failed ASSERT in this helper returns from the helper alone. The calling test is marked as
  // failed but goes on with its next line.
  void waitForPicture(int win, const QString &key) {
    ViewCameraPage *cp = cameraPage(win, key);
    ASSERT_NE(cp, nullptr);
    FfiModel *model = cp->ffi()->ffiModel();
    // Both conditions are needed: the peer's information and its first image are separate states
    // of the model, and the tests read displays as well as the picture. The limit is 30 seconds.
    ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->waitForFirstImage(); }, 30000));
  }
  // Lists the direct children of the popup body in child order, so the result can be compared with
  // the expected menu row by row. Without an open popup the list is empty, which makes such a
  // comparison fail instead of crash.
  QStringList openMenuTexts(int win) {
    QStringList out;
    QWidget *barrier = openPopupBarrier(ctxOf(win).window());
    if (!barrier) return out;
    auto *body = barrier->findChild<QWidget *>(QStringLiteral("cvPopupBody"));
    if (!body) return out;
    for (QObject *o : body->children()) {
      // Dividers are told by their object name and written as "-", so a test also checks where the
      // groups of the menu are split.
      if (o->objectName() == QLatin1String("cvMenuDivider")) out << QStringLiteral("-");
      else if (auto *row = qobject_cast<QPushButton *>(o))
        if (auto *label = row->findChild<QLabel *>()) out << label->text();
    }
    return out;
  }
  // The text must match the whole label. When no row has it, the helper fails with the text it
  // looked for.
  void pressMenuRow(int win, const QString &text) {
    QWidget *barrier = openPopupBarrier(ctxOf(win).window());
    ASSERT_NE(barrier, nullptr);
    for (auto *row : barrier->findChildren<QPushButton *>())
      if (auto *label = row->findChild<QLabel *>(); label && label->text() == text) {
        clickDirectly(row, row->rect().center(), Qt::LeftButton);
        // The search ends right after the click, so no other row is touched once the click may
        // have closed the menu.
        return;
      }
    FAIL() << "no menu row " << text.toStdString();
  }
  void rightClickTab(int win, const QString &key) {
    // The label is found by an object name made of a fixed prefix and the tab's key, for example
    // cvRemoteTabLabel_111111111.
    auto *label = page(win).tab()->findChild<QWidget *>(QStringLiteral("cvRemoteTabLabel_") + key);
    ASSERT_NE(label, nullptr);
    clickDirectly(label, label->rect().center(), Qt::RightButton);
  }
  // A click sent to the widget itself: the global pointer stays where the other tests expect it.
  static void clickDirectly(QWidget *w, QPoint at, Qt::MouseButton button) {
    // The first button argument is the one that changed, the second the set held down afterwards.
    // A press therefore names the button twice, while the release below has no button left in the
    // set.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(at), w->mapToGlobal(QPointF(at)), button, button, Qt::NoModifier);
    // sendEvent delivers the event before it returns, which is why the event can live on the
    // stack.
    QApplication::sendEvent(w, &press);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(at), w->mapToGlobal(QPointF(at)), button, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(w, &release);
  }
  QHash<int, ViewCameraTabPage *> pages;
  QStringList mainCalls;
};

TEST_F(CameraWindowTest, EachCameraSessionGetsOneTabAndTheWindowAnswersOtherWindows) {
  const int win = openWindow({{"type", 3}, {"id", "111111111"}, {"connToken", "tok-secret-1"}});
  ViewCameraTabPage &p = page(win);
  ASSERT_EQ(p.controller().length(), 1);
  ViewCameraPage *first = cameraPage(win, QStringLiteral("111111111"));
  ASSERT_NE(first, nullptr);
  // The registry must hold the very session the page uses, filed under the peer's id, as other
  // code in the window finds it there.
  EXPECT_EQ(ctxOf(win).registry().find<FFI>(QStringLiteral("111111111")), first->ffi());
  // The session is added as a camera, with the window's token.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_add_sync").empty(); }));
  const json added = core().callsOf("session_add_sync").front();
  EXPECT_EQ(added["isViewCamera"], true);
  EXPECT_EQ(added["connToken"], "***");  // given, and masked in the call log
  // The stand-in lists it as a camera session (kind 4).
  json listed;
  // The sessions are asked for again in each round until the new one appears. The answer is kept
  // outside the lambda so that a failure prints the last list seen.
  EXPECT_TRUE(cvtest::waitUntil([&] {
    listed = sim({{"cmd", "sessions"}});
    for (const auto &s : listed.value("sessions", json::array()))
      if (s.value("peer", std::string()) == "111111111" && s.value("kind", -1) == 4) return true;
    return false;
  })) << listed.dump();

  // Every call is logged as the camera page's, without the password or the token.
  call(win, QStringLiteral("new_view_camera"),
       QStringLiteral(R"({"id":"444555666","password":"hunter22","connToken":"tok-secret-2","forceRelay":false})"));
  ASSERT_EQ(p.controller().length(), 2);
  // Indexes start at 0, so 1 means that the tab just added has become the selected one.
  EXPECT_EQ(p.controller().selected(), 1);
  EXPECT_TRUE(loggedContaining(QStringLiteral("[View Camera Page] call new_view_camera with args ")));
  EXPECT_FALSE(loggedContaining(QStringLiteral("hunter22")));
  EXPECT_FALSE(loggedContaining(QStringLiteral("tok-secret-2")));
  EXPECT_EQ(ctxOf(win).registry().find<RemoteCountState>(RemoteCountState::tag())->value(), 2);

  // The same peer only selects its tab: no second page, so no second session, and the open tab
  // keeps its registered session and the peer's shared states.
  const auto addsFor = [](const std::string &peer) {
    // Each match adds 1, because a true comparison converts to 1. A logged call without an id
    // counts as an empty peer and matches neither of the ids used here.
    int n = 0;
    for (const auto &c : core().callsOf("session_add_sync")) n += c.value("id", std::string()) == peer;
    return n;
  };
  ASSERT_EQ(addsFor("111111111"), 1);
  // Kept for the comparison after the second request: a state that had been dropped and created
  // anew would not be equal to it.
  const auto sharedState = findPeerState<CurrentDisplayState>(ctxOf(win), QStringLiteral("111111111"));
  ASSERT_TRUE(sharedState);
  call(win, QStringLiteral("new_view_camera"), QStringLiteral(R"({"id":"111111111"})"));
  EXPECT_EQ(p.controller().length(), 2);
  // Selection moves from 1 back to 0, which shows that the repeated request was acted on and not
  // merely ignored.
  EXPECT_EQ(p.controller().selected(), 0);
  EXPECT_EQ(cameraPage(win, QStringLiteral("111111111")), first);
  EXPECT_EQ(addsFor("111111111"), 1);
  EXPECT_EQ(ctxOf(win).registry().find<FFI>(QStringLiteral("111111111")), first->ffi());
  EXPECT_EQ(findPeerState<CurrentDisplayState>(ctxOf(win), QStringLiteral("111111111")), sharedState);

  // The answers of the handler.
  struct Row {
    const char *method;
    QString argument;
    // An invalid QVariant means that the method answers nothing, which is also what an unknown
    // method gives.
    QVariant answer;
  };
  const QString sid1 = first->sessionId().toString(QUuid::WithoutBraces);
  const QString sid2 = cameraPage(win, QStringLiteral("444555666"))->sessionId().toString(QUuid::WithoutBraces);
  // The rows rely on the two tabs opened above, in that order. get_remote_list joins the ids with
  // commas; get_session_id_list writes "id,session" pairs separated by semicolons, with the
  // session ids without braces.
  const std::vector<Row> rows{
      {"active_session", QStringLiteral("444555666"), QVariant(true)},
      {"active_session", QStringLiteral("999"), QVariant(false)},
      {"active_display_session", QStringLiteral(R"({"id":"111111111","display":0})"), QVariant(true)},
      {"active_display_session", QStringLiteral(R"({"id":"111111111","display":5})"), QVariant(false)},
      {"get_remote_list", QString(), QVariant(QStringLiteral("111111111,444555666"))},
      {"get_session_id_list", QString(),
       QVariant(QString(QStringLiteral("111111111,") + sid1 + QStringLiteral(";444555666,") + sid2))},
      {"disable_grab_keyboard", QString(), QVariant()},
      {"set_fullscreen", QStringLiteral("false"), QVariant()},
      {"unknown_method", QString(), QVariant()},
  };

  for (const auto &r : rows) {
    SCOPED_TRACE(r.method);
    EXPECT_EQ(call(win, QString::fromLatin1(r.method), r.argument), r.answer);
  }

  // Bad requests add no tab and fail for the caller.
  for (const char *bad : {"not json", R"({"id":"777","session_id":"nope"})", R"({"id":"777","display":"one"})",
                          R"({"id":"777","displays":[1,"x"]})", R"({"id":"777","forceRelay":"yes"})"}) {
    SCOPED_TRACE(bad);
    // The facility is called directly here, so that the test holds the future itself and can see
    // how it ended.
    QFuture<QVariant> f = facility->invoke(0, win, QStringLiteral("new_view_camera"), QString::fromUtf8(bad));
    cvtest::waitUntil([&] { return f.isFinished(); });
    bool failed = false;
    try {
      // A failure is stored in the future as an exception and thrown again here or by result(), so
      // reaching the catch block is the proof that the caller was told.
      f.waitForFinished();
      (void)f.result();
    } catch (...) {
      failed = true;
    }
    EXPECT_TRUE(failed);
    // Checked after each request, so the trace names the bad argument that added a tab.
    EXPECT_EQ(p.controller().length(), 2);
  }

  // "onDestroy" removes every tab.
  call(win, QStringLiteral("onDestroy"));
  EXPECT_EQ(p.controller().length(), 0);
}

TEST_F(CameraWindowTest, TheCameraShowsItsPatternAndTakesNoInput) {
  // The camera's size is set before the window opens, so that the session finds it when it
  // connects. The 640 by 480 given here is what the display checks below expect.
  sim({{"cmd", "peer"}, {"peer", "111111111"}, {"cameras", json::array({json::array({640, 480})})}});
  const int win = openWindow({{"type", 3}, {"id", "111111111"}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ctxOf(win).window()));
  waitForPicture(win, QStringLiteral("111111111"));
  ViewCameraPage *cp = cameraPage(win, QStringLiteral("111111111"));
  // The camera's size, not a desktop display's; a toolbar and no keyboard scope.
  const PeerInfo *info = cp->ffi()->ffiModel()->peerInfo();
  // first() needs a list that is not empty, so the test stops here if no display came.
  ASSERT_FALSE(info->displays.isEmpty());
  EXPECT_EQ(info->displays.first().width, 640);
  EXPECT_EQ(info->displays.first().height, 480);
  EXPECT_NE(cp->toolbar(), nullptr);
  EXPECT_EQ(cp->findChild<RawKeyFocusScope *>(), nullptr);
  EXPECT_NE(cp->imageGestureRegion(), nullptr);
  EXPECT_TRUE(cp->imageGestureRegion()->isCamera());

  // Clicks and typing on the picture send nothing to the peer.
  core().clearCalls();
  QWidget *picture = cp->imageView();
  // Sent to the picture itself: the global cursor stays where the next test expects it.
  const auto mouse = [picture](QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent e(type, at, picture->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(picture, &e);
  };
  // The sequence is a hover, a left drag of 40 pixels from x 100 to x 140, and a right click. In a
  // move no button changes, but the held ones are still reported, which is what makes the second
  // move a drag.
  mouse(QEvent::MouseMove, QPointF(100, 100), Qt::NoButton, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, QPointF(100, 100), Qt::LeftButton, Qt::LeftButton);
  mouse(QEvent::MouseMove, QPointF(140, 100), Qt::NoButton, Qt::LeftButton);
  mouse(QEvent::MouseButtonRelease, QPointF(140, 100), Qt::LeftButton, Qt::NoButton);
  mouse(QEvent::MouseButtonPress, QPointF(120, 100), Qt::RightButton, Qt::RightButton);
  mouse(QEvent::MouseButtonRelease, QPointF(120, 100), Qt::RightButton, Qt::NoButton);
  // An angle delta of 120 is one notch of an ordinary mouse wheel. The pixel delta stays empty, as
  // with a wheel that reports no pixels.
  QWheelEvent wheel(QPointF(100, 100), picture->mapToGlobal(QPointF(100, 100)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(picture, &wheel);
  // Typing goes to the page's focus node, not to the picture, since that is where the page would
  // take keys.
  QTest::keyClicks(cp->focusNode(), QStringLiteral("abc"));
  // Input could be sent from queued work, so that work gets time to run before the log is checked
  // for the absence of calls.
  cvtest::settle();
  for (const char *op : {"session_send_mouse", "session_handle_ui_key_event", "session_input_key", "session_send_pointer"})
    EXPECT_TRUE(core().callsOf(op).empty()) << op;
  const json state = sim({{"cmd", "input"}, {"session_id", cp->sessionId().toString(QUuid::WithoutBraces).toStdString()}});
  EXPECT_EQ(state.value("mouse_message_count", 0), 0);

  // The page's token is the session's own, and a moved tab carries it.
  const std::optional<QString> token =
      PlatformFFI::of(ctxOf(win)).bind().sessionGetConnToken(cp->ffi()->sessionId);
  // The window was opened without a connToken, yet the session must have one. The check also
  // guards the access to its size below.
  ASSERT_TRUE(token.has_value());
  EXPECT_EQ(token->size(), 32);
}

// The toolbar's "Text chat" shows the session's chat over the camera picture, and a second choice
// hides it: the camera page gave the chat nowhere to show, so the entry did nothing.
TEST_F(CameraWindowTest, TheToolbarsTextChatShowsTheChatOverThePicture) {
  const int win = openWindow({{"type", 3}, {"id", "111111111"}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ctxOf(win).window()));
  waitForPicture(win, QStringLiteral("111111111"));
  ViewCameraPage *cp = cameraPage(win, QStringLiteral("111111111"));
  RemoteToolbar *toolbar = cp->toolbar();
  ASSERT_NE(toolbar, nullptr);
  IconSubmenuButton *chat = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    // The buttons are searched in each round because the chat button may not exist when the wait
    // begins. It is recognised by its icon and must be visible before it can be clicked.
    for (auto *b : toolbar->findChildren<IconSubmenuButton *>())
      if (b->svg() == QLatin1String("assets/chat.svg")) chat = b;
    return chat && chat->isVisible();
  }, 30000));
  // Opens the menu and clicks the middle of the entry's rectangle, as a user would, instead of
  // triggering the action. A failed ASSERT leaves this lambda, not the test.
  const auto chooseTextChat = [&] {
    chat->openMenu();
    QAction *text = chat->menu()->findChild<QAction *>(QStringLiteral("cvToolbarTextChat"));
    ASSERT_TRUE(text);
    QTest::mouseClick(chat->menu(), Qt::LeftButton, {}, chat->menu()->actionGeometry(text).center());
  };
  chooseTextChat();
  ASSERT_TRUE(cvtest::waitUntil([&] { return cp->chatWindow() && cp->chatWindow()->isVisible(); }));
  // The chat must be a widget inside the camera page, not a window of its own.
  EXPECT_TRUE(cp->isAncestorOf(cp->chatWindow()));
  EXPECT_TRUE(cp->ffi()->chatModel()->chatOverlayShown());
  // The toolbar lies above the layer that the active chat window puts over the camera: the first
  // click on one of its buttons opens its menu.
  ASSERT_TRUE(cp->ffi()->chatModel()->chatWindowActive());
  QWidget *window = cp->window();
  // The click goes to the native window and Qt finds the widget under that point. Sent to the
  // button directly, it would arrive even if the chat's layer covered the toolbar, and the check
  // would prove nothing.
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, chat->mapTo(window, chat->rect().center()));
  EXPECT_TRUE(cvtest::waitUntil([&] { return chat->menu() && chat->menu()->isVisible(); })) << "the first click opens the menu";
  // The menu is closed so that the second choice starts from the same state as the first.
  if (chat->menu()) chat->menu()->close();
  chooseTextChat();
  // Hiding may finish in later tasks, so these run before the chat is expected to be gone.
  cvtest::drainPendingTasks(50);
  EXPECT_FALSE(cp->chatWindow());
  EXPECT_FALSE(cp->ffi()->chatModel()->chatOverlayShown());
}

TEST_F(CameraWindowTest, TheTabMenuIsShorterAndMovesATabOnlyWhenThereAreTwo) {
  const int win = openWindow({{"type", 3}, {"id", "111111111"}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ctxOf(win).window()));
  waitForPicture(win, QStringLiteral("111111111"));
  ASSERT_TRUE(cvtest::waitUntil([&] {
    auto type = ConnectionTypeState::find(ctxOf(win), QStringLiteral("111111111"));
    return type && type->isValid();
  }, 30000));
  rightClickTab(win, QStringLiteral("111111111"));
  // The whole list is compared, so with a single tab the entry for moving it must be absent, not
  // just disabled.
  EXPECT_EQ(openMenuTexts(win), (QStringList{QStringLiteral("Hide Toolbar"), QStringLiteral("-"),
                                             QStringLiteral("Copy Fingerprint"), QStringLiteral("Close")}));
  pressMenuRow(win, QStringLiteral("Hide Toolbar"));
  EXPECT_TRUE(cameraPage(win, QStringLiteral("111111111"))->toolbarState().hide());

  call(win, QStringLiteral("new_view_camera"), QStringLiteral(R"({"id":"444555666"})"));
  waitForPicture(win, QStringLiteral("444555666"));
  ASSERT_TRUE(cvtest::waitUntil([&] {
    auto type = ConnectionTypeState::find(ctxOf(win), QStringLiteral("444555666"));
    return type && type->isValid();
  }, 30000));
  rightClickTab(win, QStringLiteral("444555666"));
  // With a second tab open the entry appears. Only its presence matters here, so the rest of the
  // menu is not compared.
  ASSERT_TRUE(openMenuTexts(win).contains(QStringLiteral("Move tab to new window")));
  // Cleared before the move, so that the last check of this test sees a close caused by the move
  // and nothing earlier.
  core().clearCalls();
  pressMenuRow(win, QStringLiteral("Move tab to new window"));
  // Read after the row was pressed, which works because the tab is still open: window 0 records
  // the request without acting on it.
  const QString sid = cameraPage(win, QStringLiteral("444555666"))->sessionId().toString(QUuid::WithoutBraces);
  // The argument is window id, peer, session id and window kind. For window 4 it reads
  // "4,444555666,<session id>,ViewCamera" after the method name.
  const QString request = QStringLiteral("move_tab_to_new_window %1,444555666,%2,ViewCamera").arg(win).arg(sid);
  EXPECT_TRUE(cvtest::waitUntil([&] { return mainCalls.contains(request); })) << mainCalls.join(QLatin1Char('|')).toStdString();
  // Asking for a move must leave the session running, or the new window would have nothing to take
  // over.
  EXPECT_TRUE(core().callsOf("session_close").empty());
}

TEST_F(CameraWindowTest, AHandedOverSessionStaysInTheCoreAndTheMapsStayApart) {
  const int win = openWindow({{"type", 3}, {"id", "111111111"}});
  waitForPicture(win, QStringLiteral("111111111"));
  // "close" false: the data, the tab stays.
  const QVariant kept = call(win, QStringLiteral("get_cached_session_data"), QStringLiteral(R"({"id":"111111111","close":false})"));
  // The answer must parse as cached peer data, since the receiving window has to rebuild the
  // session's view from this string.
  ASSERT_TRUE(CachedPeerData::fromString(kept.toString()).has_value());
  EXPECT_EQ(page(win).controller().length(), 1);
  // A bad argument answers nothing and is logged.
  EXPECT_FALSE(call(win, QStringLiteral("get_cached_session_data"), QStringLiteral(R"({"id":"111111111","close":"yes"})")).isValid());
  EXPECT_TRUE(loggedContaining(QStringLiteral("Failed to get cached session data: ")));

  // "close" true: the tab goes, the core session stays, and only the camera map was written.
  core().clearCalls();
  // The same peer is marked in the other map on purpose. If the camera page used that map by
  // mistake, this entry would be changed or removed and the last checks would show it.
  CloseSessionOnDispose::of(ctxOf(win)).map.insert(QStringLiteral("111111111"), true);  // a remote page's mark
  const QVariant moved = call(win, QStringLiteral("get_cached_session_data"), QStringLiteral(R"({"id":"111111111","close":true})"));
  ASSERT_TRUE(moved.isValid());
  ASSERT_TRUE(cvtest::waitUntil([&] {
    // Objects released with deleteLater go away when their deferred delete event is delivered.
    // Sending these events in each round lets the page be destroyed while the test is still
    // waiting.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // The tab's removal alone is not enough: the registry must have let go of the session too,
    // which shows that the disposal has run.
    return page(win).controller().length() == 0 && !ctxOf(win).registry().find<FFI>(QStringLiteral("111111111"));
  }));
  // A close could still be on its way, so pending work runs before the log is expected to be
  // empty.
  cvtest::settle();
  EXPECT_TRUE(core().callsOf("session_close").empty());
  // The camera page's own mark is gone after its disposal, so it cannot affect a later session
  // with the same peer.
  EXPECT_FALSE(CameraCloseSessionOnDispose::of(ctxOf(win)).map.contains(QStringLiteral("111111111")));
  // value() gives false for a missing key, so true proves that the remote page's mark is both
  // present and unchanged.
  EXPECT_TRUE(CloseSessionOnDispose::of(ctxOf(win)).map.value(QStringLiteral("111111111")));
  EXPECT_TRUE(loggedContaining(QStringLiteral("VIEW CAMERA PAGE dispose session ")));
}

// A closed tab gives its session back while the window stays: the session, its models and its page
// are destroyed, not kept alive by what was built around them.
TEST_F(CameraWindowTest, AClosedTabDestroysItsSessionWhileTheWindowStays) {
  const int win = openWindow({{"type", 3}, {"id", "111111111"}});
  call(win, QStringLiteral("new_view_camera"), QStringLiteral(R"({"id":"222222222"})"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return page(win).controller().length() == 2; }));
  waitForPicture(win, QStringLiteral("222222222"));
  ViewCameraPage *closing = cameraPage(win, QStringLiteral("222222222"));
  ASSERT_NE(closing, nullptr);
  // The test watches through a weak pointer, because a shared one would itself keep the session
  // alive and the wait would never succeed.
  std::weak_ptr<FFI> session = closing->ffi();
  // A QPointer turns null when its object is destroyed. The locked session lasts for this
  // statement alone, so it adds no lasting owner.
  QPointer<QObject> model(session.lock()->ffiModel());
  QPointer<QWidget> view(closing);
  page(win).controller().closeBy(QStringLiteral("222222222"));
  EXPECT_TRUE(cvtest::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    // All three are checked because each can outlive the others, and the failure text then says
    // which one is still held.
    return session.expired() && !model && !view;
  })) << "still alive: session " << !session.expired() << ", model " << !model.isNull() << ", page " << !view.isNull();
  EXPECT_EQ(page(win).controller().length(), 1);
}

// The camera page takes the recording state from the core with the first picture: a session that
// records already shows it.
TEST_F(CameraWindowTest, TheFirstPictureReadsWhetherTheSessionRecords) {
  // The answer is scripted before the window opens, because the state is read with the first
  // picture and a later script could come too late.
  core().script("session_get_is_recording", {{"value", true}});
  const int win = openWindow({{"type", 3}, {"id", "111111111"}});
  waitForPicture(win, QStringLiteral("111111111"));
  ViewCameraPage *cp = cameraPage(win, QStringLiteral("111111111"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return cp->ffi()->recordingModel()->start; }, 30000));
  // Shows that the model's state came with a question to the core and was not simply set on its
  // own.
  EXPECT_FALSE(core().callsOf("session_get_is_recording").empty());
}

TEST_F(CameraWindowTest, TheLastTabsCloseClosesTheWindow) {
  const int win = openWindow({{"type", 3}, {"id", "111111111"}});
  ViewCameraTabPage &p = page(win);
  // The interval is shortened before the tab is closed, so that the window's closing does not hold
  // up the test.
  p.closeWindowIntervalMs = 10;
  // Calls the handler of the one open tab, so the closing takes the tab's own path instead of
  // removing it through the controller.
  p.controller().tabs()[0].onClose();
  EXPECT_TRUE(cvtest::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return ctxOf(win).window()->isHidden();
  }));
  // The session's close is awaited separately, since the window can be hidden before the call
  // reaches the core.
  EXPECT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_close").empty(); }));
}

}  // namespace
