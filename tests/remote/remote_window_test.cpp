// The remote-desktop window over real Qt windows and the real stand-in core: tabs per session,
// the calls other windows make, closing tabs and the window, and a session that cannot start.
#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPromise>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include "common/my_theme.h"
#include "common/widgets/draggable.h"
#include "models/image_model.h"
#include "desktop/widgets/remote_toolbar.h"
#include "models/quality_monitor_model.h"
#include "models/relative_mouse_model.h"
#include "models/input_model.h"
#include "models/session_shell.h"
#include "models/display_menu_entries.h"
#include "common/wakelock_manager.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/input_regions.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/toolbar_dialogs.h"
#include "core_fixture.h"
#include "session_teardown.h"
#include "desktop/pages/session_tab_helpers.h"
#include "desktop/pages/remote_page.h"
#include "desktop/main_window.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/remote_window.h"
#include "desktop/widgets/remote_image_view.h"
#include "drawn_colors.h"
#include "log.h"
#include "models/canvas_model.h"
#include "models/chat_model.h"
#include "models/ffi_model.h"
#include "utils/task_helpers.h"
#include "models/native_model.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "common/window_position.h"
#include "common/window_routines.h"
#include "common/widgets/popup_menu.h"
#include "desktop/widgets/action_icon.h"
#include "models/canvas_model.h"
#include "common/state_model.h"
#include "models/cursor_model.h"
#include "models/recording_model.h"
#include "models/remote_window_coords.h"
#include "multi_window.h"
#include "sub_window_fixture.h"
#include "overlay_host.h"
#include "resize_area.h"
#include "utils/multi_window_manager.h"
#include "window_env.h"

using nlohmann::json;

namespace {

class RemoteWindowTest : public cvtest::SubWindowFixture {
 protected:
  RemoteWindowTest() : SubWindowFixture(WindowType::RemoteDesktop) {}
  void SetUp() override {
    // No peer asks for a password unless a test says so: the fixture resets the stand-in.
    SubWindowFixture::SetUp();
    facility->setMethodHandler(0, [this](const QString &method, const QVariant &arg, int from) {
      mainCalls << method + QLatin1Char(' ') + arg.toMap().value(QStringLiteral("id")).toString() + QLatin1Char(' ') +
                       QString::number(from);
      return cv::readyReply();
    });
  }
  void buildWindow(cv::WindowContext &ctx, const json &params, QWidget *top) override {
    pages[ctx.windowId()] = buildRemoteDesktopWindow(ctx, params);
    top->resize(900, 600);
  }
  void TearDown() override {
    cvtest::closeSessionsAndWait(*facility, pages);
    SubWindowFixture::TearDown();
  }

  ConnectionTabPage &page(int id) { return *pages.value(id); }
  std::vector<json> callsFor(const std::string &op, const QString &peer) {
    std::vector<json> out;
    for (auto &c : core().callsOf(op))
      if (c.value("id", std::string()) == peer.toStdString()) out.push_back(c);
    return out;
  }
  RemotePage *remotePage(int win, const QString &key) {
    return qobject_cast<RemotePage *>(page(win).controller().widget(key));
  }
  // A session to `peer` in a window of 1000 x 700 on screen, its peer known and its first picture in.
  RemotePage *shownSession(const QString &peer) {
    const int win = openWindow({{"type", 1}, {"id", peer.toStdString()}});
    QWidget *window = ctxOf(win).window();
    window->resize(1000, 700);
    if (!QTest::qWaitForWindowExposed(window)) return nullptr;
    waitForPeer(win, peer);
    RemotePage *rp = remotePage(win, peer);
    if (!rp ||
        !cvtest::waitUntil([&] { return rp->imageView()->isVisible() && !rp->ffi()->ffiModel()->waitForFirstImage(); }, 30000))
      return nullptr;
    return rp;
  }
  // Waits until the tab's session knows its peer (the tab menu needs that) and its connection.
  void waitForPeer(int win, const QString &key) {
    RemotePage *rp = remotePage(win, key);
    ASSERT_NE(rp, nullptr);
    FfiModel *model = rp->ffi()->ffiModel();
    auto type = ConnectionTypeState::find(ctxOf(win), key);
    ASSERT_TRUE(cvtest::waitUntil(
        [&] { return model->peerInfo()->isSet() && !model->permissions().isEmpty() && type && type->isValid(); }, 30000));
  }
  // Hovers the tab's item and clicks the close button that shows, as a user does. The strip makes
  // its items anew when a label grows (the connection becomes known), wider than when it scrolled
  // to them: the current item is looked up, scrolled to and hovered again until its button shows.
  void clickTabCloseButton(int win, const QString &key) {
    DesktopTabStrip *strip = page(win).tab()->strip();
    QPointer<QWidget> item;
    QPointer<ActionIcon> close;
    cvtest::waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      item = nullptr;
      for (QWidget *w : strip->items())
        if (w->objectName() == QStringLiteral("cvTab_") + key && w->isVisible()) item = w;
      if (item.isNull()) return false;
      strip->ensureTabVisible(static_cast<int>(strip->items().indexOf(item.data())));
      QTest::mouseMove(item, item->rect().center());
      if (item.isNull()) return false;
      for (auto *b : item->findChildren<ActionIcon *>())
        if (b->isVisible()) close = b;
      return !close.isNull();
    });
    ASSERT_FALSE(item.isNull());
    ASSERT_FALSE(close.isNull()) << "the close button shows on hover";
    QTest::mouseMove(close, close->rect().center());
    ASSERT_FALSE(close.isNull());
    QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
  }
  // The texts of the open popup menu's rows, in order ("-" for a divider).
  QStringList openMenuTexts(int win) {
    QStringList out;
    QWidget *barrier = openPopupBarrier(ctxOf(win).window());
    if (!barrier) return out;
    auto *body = barrier->findChild<QWidget *>(QStringLiteral("cvPopupBody"));
    if (!body) return out;
    for (QObject *o : body->children()) {
      if (o->objectName() == QLatin1String("cvMenuDivider")) out << QStringLiteral("-");
      else if (auto *row = qobject_cast<QPushButton *>(o))
        if (auto *label = row->findChild<QLabel *>()) out << label->text();
    }
    return out;
  }
  void pressMenuRow(int win, const QString &text) {
    QWidget *barrier = openPopupBarrier(ctxOf(win).window());
    ASSERT_NE(barrier, nullptr);
    for (auto *row : barrier->findChildren<QPushButton *>())
      if (auto *label = row->findChild<QLabel *>(); label && label->text() == text) {
        QTest::mouseClick(row, Qt::LeftButton);
        return;
      }
    FAIL() << "no menu row " << text.toStdString();
  }
  void rightClickTab(int win, const QString &key) {
    auto *label = page(win).tab()->findChild<QWidget *>(QStringLiteral("cvRemoteTabLabel_") + key);
    ASSERT_NE(label, nullptr);
    QTest::mousePress(label, Qt::RightButton, {}, label->rect().center());
    QTest::mouseRelease(label, Qt::RightButton, {}, label->rect().center());
  }
  QHash<int, ConnectionTabPage *> pages;
  QStringList mainCalls;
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
  waitForPeer(win, QStringLiteral("444555666"));
  // What the closed session must give back while its window stays open.
  std::weak_ptr<FFI> closedSession = remotePage(win, QStringLiteral("444555666"))->ffi();
  QPointer<QObject> closedCursor(closedSession.lock()->cursorModel());
  QPointer<QWidget> closedPage(remotePage(win, QStringLiteral("444555666")));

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
  EXPECT_TRUE(cvtest::waitUntil([&] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return closedSession.expired() && !closedCursor && !closedPage;
  })) << "still alive: session " << !closedSession.expired() << ", cursor " << !closedCursor.isNull() << ", page "
      << !closedPage.isNull();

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

// A tab closed after its picture showed stores the session's view ("canvas") before the session
// ends in the core, although the page lets go of the picture first; whichever way the picture was
// drawn (decoded frames, or the displays' textures, which leave no frame in the image model).
TEST_F(RemoteWindowTest, ClosingATabThatShowedAPictureStoresItsView) {
  for (const bool textures : {true, false}) {
    SCOPED_TRACE(textures ? "texture path" : "decoded frames");
    // The stand-in draws into textures unless told otherwise.
    if (!textures) core().script("main_get_use_texture_render", {{"value", false}});
    const int win = openWindow({{"type", 1}, {"id", "444555666"}});
    page(win).closeWindowIntervalMs = 10;
    RemotePage *rp = remotePage(win, QStringLiteral("444555666"));
    ASSERT_NE(rp, nullptr);
    FfiModel *model = rp->ffi()->ffiModel();
    ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->waitForFirstImage(); }, 30000));
    ASSERT_EQ(rp->ffi()->imageModel()->useTextureRender(), textures);
    if (!textures) ASSERT_TRUE(cvtest::waitUntil([&] { return rp->ffi()->imageModel()->hasImage(); }, 30000));
    const QUuid sid = rp->sessionId();
    clickTabCloseButton(win, QStringLiteral("444555666"));
    ASSERT_TRUE(cvtest::waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      for (const auto &c : core().callsOf("session_close"))
        if (QString::fromStdString(c.dump()).contains(sid.toString(QUuid::WithoutBraces))) return true;
      return false;
    }));
    std::vector<std::string> order;
    for (const auto &c : core().calls()) {
      if (QString::fromStdString(c.dump()).contains(sid.toString(QUuid::WithoutBraces)) &&
          (c["op"] == "session_close" || (c["op"] == "session_set_ui_option" && c["args"].value("k", "") == "canvas")))
        order.push_back(c["op"].get<std::string>());
    }
    EXPECT_EQ(order, (std::vector<std::string>{"session_set_ui_option", "session_close"}));
    // The closed window is hidden and left for the next round.
    ASSERT_TRUE(cvtest::waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      return ctxOf(win).window()->isHidden();
    }));
  }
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
  cvtest::settle();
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

// The real close question of a custom-client build: its check box draws its box and its mark in
// both themes, and OK with the box left checked stores the build's explicit "Y".
TEST_F(RemoteWindowTest, TheCloseQuestionDrawsItsCheckBoxAndACustomClientStoresItsExplicitYes) {
  core().script("is_custom_client", {{"value", true}});
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  ASSERT_EQ(page(win).controller().length(), 2);
  QWidget *window = ctxOf(win).window();
  // The question is shown by the window's global session object, which the entry routine makes.
  if (!ctxOf(win).registry().find<FFI>()) ctxOf(win).registry().put(FFI::create(ctxOf(win)), {}, true);
  facility->close(win);
  QCheckBox *box = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (box = window->findChild<QCheckBox *>()) && box->isVisible(); }));
  EXPECT_EQ(box->text(), QStringLiteral("Confirm before closing multiple tabs"));
  EXPECT_TRUE(box->isChecked());
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(ctxOf(win)).apply(mode);
    box->setChecked(false);
    const int outline = cvtest::indicatorPixels(box);
    box->setChecked(true);
    const int withMark = cvtest::indicatorPixels(box);
    EXPECT_GT(outline, 8);           // the empty box is drawn
    EXPECT_GT(withMark, outline);    // and the checked one is filled
  }

  core().clearCalls();
  QPushButton *ok = nullptr;
  for (QPushButton *b : window->findChildren<QPushButton *>())
    if (b->text() == QLatin1String("OK")) ok = b;
  ASSERT_NE(ok, nullptr);
  ok->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return window->isHidden(); }));
  const auto stored = core().callsOf("main_set_local_option");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["key"], "enable-confirm-closing-tabs");
  EXPECT_EQ(stored[0]["value"], "Y");
  PlatformFFI::of(ctxOf(win)).bind().mainSetLocalOption(QStringLiteral("enable-confirm-closing-tabs"), QString());
}

// Enter answers the close question with OK also once Tab has put the focus on its check box;
// it did nothing there.
TEST_F(RemoteWindowTest, EnterOnTheCloseQuestionsCheckBoxClosesTheWindow) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  ASSERT_EQ(page(win).controller().length(), 2);
  QWidget *window = ctxOf(win).window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  // The new tab brings the window to the front on a later turn; the keys are tried after that.
  ASSERT_TRUE(cvtest::waitUntil([&] { return mainCalls.contains(QStringLiteral("show %1 %1").arg(win)); }));
  cvtest::settle();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  // The question is shown by the window's global session object, which the entry routine makes.
  if (!ctxOf(win).registry().find<FFI>()) ctxOf(win).registry().put(FFI::create(ctxOf(win)), {}, true);
  facility->close(win);
  QCheckBox *box = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (box = window->findChild<QCheckBox *>()) && box->isVisible(); }));
  QWidget *dialog = box;
  while (dialog && !qobject_cast<CustomAlertDialog *>(dialog)) dialog = dialog->parentWidget();
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] {
    QWidget *focus = QApplication::focusWidget();
    return focus && (focus == dialog || dialog->isAncestorOf(focus));
  })) << "the question takes the keyboard";
  // Round the dialog with Tab until the box has the focus again.
  for (int i = 0; i < 4; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    if (QApplication::focusWidget() == box) break;
  }
  ASSERT_EQ(QApplication::focusWidget(), box);
  QTest::keyClick(box, Qt::Key_Return);
  EXPECT_TRUE(cvtest::waitUntil([&] { return window->isHidden(); }));
  EXPECT_EQ(page(win).controller().length(), 0);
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
  EXPECT_TRUE(loggedContaining(QStringLiteral("EXECUTE_SYNC"))) << "the log keeps the whole failure";
  EXPECT_TRUE(core().callsOf("session_start").empty());
  // The box says what the core said, not how the call failed.
  QStringList shownTexts;
  for (auto *l : ctxOf(win).window()->findChildren<QLabel *>())
    if (l->isVisible()) shownTexts << l->text();
  EXPECT_TRUE(shownTexts.contains(QStringLiteral("no such peer"))) << shownTexts.join(QLatin1Char('|')).toStdString();
  for (const QString &t : shownTexts) EXPECT_FALSE(t.contains(QStringLiteral("CoreCallError"))) << t.toStdString();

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
  // The session runs (its first image is shown) before the peer drops it: a first image that
  // arrives after the drop's box is the page's cue to clear its connecting boxes, which is a
  // different story.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    return model->peerInfo()->isSet() && !model->permissions().isEmpty() && !model->waitForFirstImage();
  }, 30000)) << "the peer answers";

  const json dropped = sim({{"cmd", "drop"}, {"session_id", rp->sessionId().toString(QUuid::WithoutBraces).toStdString()}});
  ASSERT_TRUE(dropped.value("ok", false)) << dropped.dump();
  auto errorShown = [&] {
    for (const auto &t : dialogs.tags())
      if (t.contains(QStringLiteral("-error-Connection Error-"))) return true;
    return false;
  };
  ASSERT_TRUE(cvtest::waitUntil(errorShown, 30000));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_reconnect").empty(); }, 30000));
  // The peer answers again (the reconnect emptied the permissions, the peer sends them anew) and the
  // error box is gone.
  EXPECT_TRUE(cvtest::waitUntil([&] { return !model->permissions().isEmpty() && !errorShown(); }, 30000))
      << dialogs.tags().join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(model->peerInfo()->isSet());
}

// Pressing Reconnect during the count-down reconnects once: the automatic reconnect it replaces
// does not fire as well.
TEST_F(RemoteWindowTest, PressingReconnectReplacesTheAutomaticReconnect) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ctxOf(win).window()));
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  model->reconnectUnitMs = 700;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    return model->peerInfo()->isSet() && !model->permissions().isEmpty() && !model->waitForFirstImage();
  }, 30000));
  core().clearCalls();
  ASSERT_TRUE(sim({{"cmd", "drop"}, {"session_id", rp->sessionId().toString(QUuid::WithoutBraces).toStdString()}})
                  .value("ok", false));
  QPointer<QPushButton> reconnect;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    for (auto *b : ctxOf(win).window()->findChildren<QPushButton *>(QStringLiteral("cvMsgBoxReconnect")))
      if (b->isVisible()) reconnect = b;
    return !reconnect.isNull();
  }, 30000));
  EXPECT_TRUE(core().callsOf("session_reconnect").empty());
  QTest::mouseClick(reconnect, Qt::LeftButton);
  EXPECT_EQ(core().callsOf("session_reconnect").size(), 1u);
  cvtest::waitPastTimers(1200);  // past the automatic reconnect's time
  EXPECT_EQ(core().callsOf("session_reconnect").size(), 1u);
}

TEST_F(RemoteWindowTest, ATabMovedToANewWindowKeepsItsCoreSessionAndItsState) {
  const int a = openWindow({{"type", 1}, {"id", "111222333"}});
  call(a, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  ASSERT_EQ(page(a).controller().length(), 2);
  RemotePage *moving = remotePage(a, QStringLiteral("111222333"));
  ASSERT_NE(moving, nullptr);
  FfiModel *oldModel = moving->ffi()->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return oldModel->peerInfo()->isSet() && !oldModel->permissions().isEmpty(); }, 30000));
  const QString sid = moving->sessionId().toString(QUuid::WithoutBraces);
  const size_t addsBefore = callsFor("session_add_sync", QStringLiteral("111222333")).size();
  // The session records when it moves.
  spawnLogged(moving->ffi()->recordingModel()->toggle(), QStringLiteral("record"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return moving->ffi()->recordingModel()->start; }, 30000));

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
  }, 30000)) << logs.join(QLatin1Char('\n')).right(3000).toStdString();
  EXPECT_EQ(newModel->peerInfo()->hostname, QStringLiteral("sim-host"));
  EXPECT_TRUE(newModel->permissions().value(QStringLiteral("keyboard")));
  // The session goes on in the new window: its image arrives there, and with it the core's word
  // that the session records, which the toolbar's button shows.
  EXPECT_TRUE(cvtest::waitUntil([&] { return !newModel->waitForFirstImage(); }, 30000));
  EXPECT_TRUE(cvtest::waitUntil([&] { return moved->ffi()->recordingModel()->start; }, 30000));
  QWidget *record = nullptr;
  EXPECT_TRUE(cvtest::waitUntil([&] {
    record = moved->toolbar()->findChild<QWidget *>(QStringLiteral("cvToolbarRecord"));
    return record && record->toolTip() == QStringLiteral("Stop session recording");
  }, 30000)) << (record ? record->toolTip().toStdString() : std::string("no record button"));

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
  // The old tab's disposal has run (its session entry is gone above); whatever it would have sent
  // the core follows within the timers due now.
  cvtest::drainPendingTasks(2000);
  for (const auto &c : core().callsOf("session_close"))
    EXPECT_FALSE(QString::fromStdString(c.dump()).contains(sid)) << c.dump();
  EXPECT_FALSE(CloseSessionOnDispose::of(ctxOf(a)).map.contains(QStringLiteral("111222333")));
}

TEST_F(RemoteWindowTest, CachedSessionDataAnswersOnlyForAKnownTabAndClosesOnlyWhenAsked) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->permissions().isEmpty(); }, 30000));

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
  cvtest::settle();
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
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->waitForFirstImage(); }, 30000))
      << logs.join(QLatin1Char('\n')).right(3000).toStdString();

  // The peer drops the connection; after the reconnect the wait is armed again and ends again.
  seen.clear();
  const json dropped = sim({{"cmd", "drop"}, {"session_id", rp->sessionId().toString(QUuid::WithoutBraces).toStdString()}});
  ASSERT_TRUE(dropped.value("ok", false)) << dropped.dump();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_reconnect").empty(); }, 30000));
  EXPECT_TRUE(cvtest::waitUntil([&] { return seen.contains(true) && !model->waitForFirstImage(); }, 30000))
      << "seen " << seen.size() << "\n" << logs.join(QLatin1Char('\n')).right(3000).toStdString();
  // Still ended a while later: nothing re-armed it after the image.
  cvtest::settle();
  EXPECT_FALSE(model->waitForFirstImage());
}

TEST_F(RemoteWindowTest, TheRealCloseButtonOfATabClosesItWhileTheOthersStay) {
  struct Case {
    QStringList tabs;
    int selected;
    QString closed;
    int selectedAfter;
  };
  const std::vector<Case> cases = {
      {{QStringLiteral("111222333"), QStringLiteral("444555666")}, 1, QStringLiteral("444555666"), 0},
      {{QStringLiteral("111222333"), QStringLiteral("444555666"), QStringLiteral("777888999"), QStringLiteral("123123123")},
       2, QStringLiteral("123123123"), 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.tabs.join(QLatin1Char(' ')).toStdString() + " closing " + c.closed.toStdString());
    const int win = openWindow({{"type", 1}, {"id", c.tabs.first().toStdString()}});
    ConnectionTabPage &p = page(win);
    for (int i = 1; i < c.tabs.size(); ++i)
      call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"%1"})").arg(c.tabs[i]));
    ASSERT_EQ(p.controller().length(), c.tabs.size());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ctxOf(win).window()));
    facility->setFrame(win, QRectF(0, 0, 800, 600));  // on the screen, where the pointer can go
    for (const auto &key : c.tabs) waitForPeer(win, key);
    p.controller().jumpTo(c.selected);
    // The strip scrolls the tab into view, as a user scrolls it before reaching for its button.
    cvtest::settle();
    p.tab()->strip()->ensureTabVisible(static_cast<int>(c.tabs.indexOf(c.closed)));
    cvtest::settle();
    const QUuid closedSession = remotePage(win, c.closed)->sessionId();
    QList<QUuid> sessions;
    for (const auto &key : c.tabs) sessions << remotePage(win, key)->sessionId();

    clickTabCloseButton(win, c.closed);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(p.controller().length(), c.tabs.size() - 1);
    EXPECT_EQ(p.controller().selected(), c.selectedAfter);
    EXPECT_EQ(p.tab()->strip()->items().size(), c.tabs.size() - 1);
    EXPECT_FALSE(p.controller().widget(c.closed));
    EXPECT_TRUE(cvtest::waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      for (const auto &call : core().callsOf("session_close"))
        if (QString::fromStdString(call.dump()).contains(closedSession.toString(QUuid::WithoutBraces))) return true;
      return false;
    }));
    p.controller().clear();
    facility->hide(win);  // out of the way of the next case's window
    // Every session of this case has ended before the next case opens its own.
    EXPECT_TRUE(cvtest::waitUntil([&] {
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      QString closes;
      for (const auto &call : core().callsOf("session_close")) closes += QString::fromStdString(call.dump());
      for (const QUuid &id : sessions)
        if (!closes.contains(id.toString(QUuid::WithoutBraces))) return false;
      return true;
    }, 30000));
  }
}

TEST_F(RemoteWindowTest, TheTitleAndTheCoresCurrentSessionFollowTheSelectedTab) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  QWidget *window = ctxOf(win).window();
  auto titleOf = [&](const char *peer) -> QString {
    return tablabelGetter(ctxOf(win), QString::fromUtf8(peer))->value() + QStringLiteral(" - Remote Desktop - Taveron");
  };
  EXPECT_TRUE(cvtest::waitUntil([&] { return window->windowTitle() == titleOf("111222333"); }))
      << window->windowTitle().toStdString();
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return window->windowTitle() == titleOf("444555666"); }))
      << window->windowTitle().toStdString();
  const QString first = remotePage(win, QStringLiteral("111222333"))->sessionId().toString(QUuid::WithoutBraces);
  const QString second = remotePage(win, QStringLiteral("444555666"))->sessionId().toString(QUuid::WithoutBraces);
  // The sessions named current since the last clearCalls. The pointer entering a page names its
  // session too, and the offscreen platform delivers those enter events late and in no fixed order
  // with the selection, so the check is that the selection named its session, not that it came last.
  auto currentSessions = [&] {
    QString all;
    for (const auto &c : core().callsOf("set_cur_session_id")) all += QString::fromStdString(c.dump());
    return all;
  };

  // A later launch for the first peer selects its tab as a click would.
  cvtest::settle();  // the new tab's own selection has settled
  core().clearCalls();
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"111222333"})"));
  EXPECT_EQ(page(win).controller().selected(), 0);
  EXPECT_EQ(window->windowTitle(), titleOf("111222333"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return currentSessions().contains(first); })) << currentSessions().toStdString();

  // A click on the other tab.
  core().clearCalls();
  QTest::mouseClick(page(win).tab()->strip()->items().at(1), Qt::LeftButton);
  EXPECT_EQ(window->windowTitle(), titleOf("444555666"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return currentSessions().contains(second); })) << currentSessions().toStdString();
}

TEST_F(RemoteWindowTest, RightClickingATabOpensItsMenuWithTheActionsOfItsSession) {
  sim({{"cmd", "peer"}, {"peer", "444555666"}, {"platform", "Windows"}});
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ctxOf(win).window()));
  waitForPeer(win, QStringLiteral("111222333"));
  const QString sid = remotePage(win, QStringLiteral("111222333"))->sessionId().toString(QUuid::WithoutBraces);

  // One tab of a Linux peer: the toolbar's entry first; no move to another window; restart; the
  // lock keys; the fingerprint; close.
  rightClickTab(win, QStringLiteral("111222333"));
  EXPECT_EQ(openMenuTexts(win), (QStringList{QStringLiteral("Hide Toolbar"), QStringLiteral("Restart remote device"),
                                             QStringLiteral("Insert Lock"), QStringLiteral("Insert Ctrl + Alt + Del"),
                                             QStringLiteral("-"), QStringLiteral("Copy Fingerprint"), QStringLiteral("Close")}));
  // "Restart remote device" closes the menu and asks first; OK restarts this tab's peer.
  pressMenuRow(win, QStringLiteral("Restart remote device"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !openPopupBarrier(ctxOf(win).window()); }, 30000));
  QPointer<QPushButton> ok;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    for (auto *b : ctxOf(win).window()->findChildren<QPushButton *>())
      if (b->isVisible() && b->text() == QStringLiteral("OK")) ok = b;
    return !ok.isNull();
  }, 30000)) << "the restart question";
  EXPECT_TRUE(core().callsOf("session_restart_remote_device").empty());
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_restart_remote_device").empty(); }));
  EXPECT_TRUE(QString::fromStdString(core().callsOf("session_restart_remote_device").back().dump()).contains(sid));

  rightClickTab(win, QStringLiteral("111222333"));
  pressMenuRow(win, QStringLiteral("Insert Lock"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !openPopupBarrier(ctxOf(win).window()); }, 30000)) << "the entry closes the menu";
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_lock_screen").empty(); }));
  EXPECT_TRUE(QString::fromStdString(core().callsOf("session_lock_screen").back().dump()).contains(sid));

  rightClickTab(win, QStringLiteral("111222333"));
  pressMenuRow(win, QStringLiteral("Insert Ctrl + Alt + Del"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_ctrl_alt_del").empty(); }));

  const QString fingerprint = findPeerState<FingerprintState>(ctxOf(win), QStringLiteral("111222333"))->value();
  QGuiApplication::clipboard()->clear();
  rightClickTab(win, QStringLiteral("111222333"));
  pressMenuRow(win, QStringLiteral("Copy Fingerprint"));
  if (!fingerprint.isEmpty()) {
    EXPECT_EQ(QGuiApplication::clipboard()->text(), fingerprint);
  }
  EXPECT_TRUE(cvtest::waitUntil([&] { return !openPopupBarrier(ctxOf(win).window()); }, 30000));

  // A second tab (a Windows peer without secure attention): "Move tab to new window" comes after the
  // toolbar's entry, and Ctrl + Alt + Del is not offered.
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  waitForPeer(win, QStringLiteral("444555666"));
  rightClickTab(win, QStringLiteral("444555666"));
  EXPECT_EQ(openMenuTexts(win), (QStringList{QStringLiteral("Hide Toolbar"), QStringLiteral("Move tab to new window"),
                                             QStringLiteral("Restart remote device"), QStringLiteral("Insert Lock"),
                                             QStringLiteral("-"), QStringLiteral("Copy Fingerprint"), QStringLiteral("Close")}));
  QString moveRequest;
  facility->setMethodHandler(0, [&](const QString &method, const QVariant &arg, int) {
    if (method == QLatin1String("move_tab_to_new_window")) moveRequest = arg.toString();
    return cv::readyReply();
  });
  pressMenuRow(win, QStringLiteral("Move tab to new window"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !moveRequest.isEmpty(); }));
  EXPECT_EQ(moveRequest, QString::number(win) + QStringLiteral(",444555666,") +
                             remotePage(win, QStringLiteral("444555666"))->sessionId().toString(QUuid::WithoutBraces) +
                             QStringLiteral(",RemoteDesktop"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !openPopupBarrier(ctxOf(win).window()); }, 30000)) << "closed once answered";

  // "Close": the end-of-connection note may cancel, and the tab and the menu stay; otherwise the tab goes.
  bool cancel = true;
  page(win).tryShowTabAuditDialogCloseCancelled = [&](QString) -> QCoro::Task<bool> { co_return cancel; };
  rightClickTab(win, QStringLiteral("444555666"));
  pressMenuRow(win, QStringLiteral("Close"));
  cvtest::settle();
  EXPECT_EQ(page(win).controller().length(), 2);
  EXPECT_NE(openPopupBarrier(ctxOf(win).window()), nullptr);
  cancel = false;
  pressMenuRow(win, QStringLiteral("Close"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return page(win).controller().length() == 1; }));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !openPopupBarrier(ctxOf(win).window()); }, 30000));

  // A left press goes on to the tab, and nothing opens while the connection is not known.
  ConnectionTypeState::find(ctxOf(win), QStringLiteral("111222333"))->secure.set(ConnectionType::kInvalid);
  rightClickTab(win, QStringLiteral("111222333"));
  EXPECT_EQ(openPopupBarrier(ctxOf(win).window()), nullptr);
}

TEST_F(RemoteWindowTest, RemoteWindowCoordsDescribeTheSelectedSessionAndTheWindowsFrame) {
  // No tab: nothing to describe.
  const int empty = openWindow({{"type", 1}});
  EXPECT_FALSE(call(empty, QStringLiteral("remote_window_coords"), QString()).isValid());

  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && model->displaysRect().has_value(); }, 30000));
  facility->setFrame(win, QRectF(100, 50, 1000, 800));
  const QRectF frame = facility->getFrame(win);
  cvtest::settle();  // the view takes its new size

  const QVariant reply = call(win, QStringLiteral("remote_window_coords"), QString());
  ASSERT_TRUE(reply.isValid());
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(reply.toString().toStdString());
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"canvas", "cursor", "windowRect", "remoteRect"}));
  const RemoteWindowCoords coords = RemoteWindowCoords::fromJson(json::parse(reply.toString().toStdString()));
  EXPECT_EQ(coords.windowRect, frame);
  EXPECT_EQ(coords.remoteRect, *model->displaysRect());
  EXPECT_EQ(coords.remoteRect.size(), QSizeF(1920, 1080));
  const CanvasModel &canvas = *rp->ffi()->canvasModel();
  EXPECT_DOUBLE_EQ(coords.canvas.scale, canvas.scale());
  EXPECT_EQ(coords.canvas.size, canvas.size());
  // The cursor was put at the remote point under the view's top-left corner.
  const CursorModel &cursor = *rp->ffi()->cursorModel();
  EXPECT_DOUBLE_EQ(coords.cursor.offset.x(), -canvas.x() / canvas.scale() + cursor.displayOriginX);
  EXPECT_DOUBLE_EQ(coords.cursor.offset.y(), -canvas.y() / canvas.scale() + cursor.displayOriginY);
  EXPECT_DOUBLE_EQ(cursor.x, coords.cursor.offset.x());
}

}  // namespace

// The local cursor over the picture: the peer's cursor while the keyboard is allowed, the forbidden
// sign while it is denied, none while the peer's user moves the pointer; the remote cursor layer
// only while the remote cursor is shown and moves by itself.
TEST_F(RemoteWindowTest, TheCursorOverThePictureFollowsPermissionAndThePeersPointer) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->waitForFirstImage(); }, 30000));
  cv::WindowContext &ctx = ctxOf(win);
  const QString peer = QStringLiteral("111222333");
  QWidget *picture = rp->imageRegion()->child();
  const auto shape = [&] { return picture->testAttribute(Qt::WA_SetCursor) ? picture->cursor().shape() : Qt::ArrowCursor; };
  auto moved = findPeerState<RemoteCursorMovedState>(ctx, peer);
  auto keyboard = findPeerState<KeyboardEnabledState>(ctx, peer);
  moved->set(false);

  rp->cursorOverImage.set(true);
  EXPECT_EQ(shape(), Qt::BitmapCursor);  // the peer's own cursor (or the default dot)
  keyboard->set(false);
  EXPECT_EQ(shape(), Qt::BitmapCursor);
  EXPECT_TRUE(loggedContaining(QStringLiteral("Register custom cursor with key _-2_320000000_320000000")));
  keyboard->set(true);
  moved->set(true);
  EXPECT_EQ(shape(), Qt::BlankCursor);
  rp->cursorOverImage.set(false);
  EXPECT_FALSE(picture->testAttribute(Qt::WA_SetCursor));  // the views underneath decide

  findPeerState<ShowRemoteCursorState>(ctx, peer)->set(true);
  EXPECT_TRUE(rp->cursorLayerShown());
  moved->set(false);
  EXPECT_FALSE(rp->cursorLayerShown());
}

// Once the peer's user has moved its pointer, the local pointer over the picture is blank; moving
// the real pointer over the picture takes over again and brings the local cursor back, but not
// within the second the peer's move holds the local moves back.
TEST_F(RemoteWindowTest, MovingTheLocalPointerOverThePictureBringsTheLocalCursorBack) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ctxOf(win).window()));
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->waitForFirstImage(); }, 30000));
  const QString peer = QStringLiteral("111222333");
  QWidget *picture = rp->imageRegion()->child();
  const auto shape = [&] { return picture->testAttribute(Qt::WA_SetCursor) ? picture->cursor().shape() : Qt::ArrowCursor; };
  auto moved = findPeerState<RemoteCursorMovedState>(ctxOf(win), peer);
  ASSERT_TRUE(moved);
  CursorModel &cursor = *rp->ffi()->cursorModel();
  // Shared with the model's clock, which outlives this test's locals until the window is gone.
  auto later = std::make_shared<std::chrono::milliseconds>(0);
  cursor.now = [later] { return CursorModel::Clock::now() + *later; };

  const QPoint inside = picture->rect().center();
  QTest::mouseMove(picture, inside - QPoint(40, 40));
  ASSERT_TRUE(cvtest::waitUntil([&] { return rp->cursorOverImage(); }, 30000));
  // The local move is handled whole before the peer's: one handled after it would take the
  // pointer back at once (nothing is held back yet) and the peer's flag would show only briefly.
  cvtest::settle();
  // The peer's user moves its pointer (past the first two seconds of the connection, in which the
  // peer's moves hold nothing back).
  const std::string sid = rp->sessionId().toString(QUuid::WithoutBraces).toStdString();
  ASSERT_TRUE(sim({{"cmd", "peer_mouse"}, {"session_id", sid}, {"x", 200}, {"y", 30}})["ok"]);
  ASSERT_TRUE(cvtest::waitUntil([&] { return moved->value(); }));
  *later = std::chrono::milliseconds(3000);
  ASSERT_TRUE(sim({{"cmd", "peer_mouse"}, {"session_id", sid}, {"x", 300}, {"y", 40}})["ok"]);
  ASSERT_TRUE(cvtest::waitUntil([&] { return cursor.x == 300; }));
  EXPECT_TRUE(moved->value());
  EXPECT_EQ(shape(), Qt::BlankCursor);

  // Within the second after the peer's move the local move is held back: the peer keeps the pointer.
  QTest::mouseMove(picture, inside);
  QCoreApplication::processEvents();
  EXPECT_TRUE(moved->value());
  EXPECT_EQ(shape(), Qt::BlankCursor);

  // Later, a local move takes over: the flag drops and the local cursor is drawn again.
  *later = std::chrono::milliseconds(4600);
  QTest::mouseMove(picture, inside + QPoint(30, 20));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !moved->value(); }, 30000));
  EXPECT_EQ(shape(), Qt::BitmapCursor);
  EXPECT_FALSE(rp->cursorLayerShown());

  // A view-only session does not take over.
  moved->set(true);
  model->viewOnly = true;
  QTest::mouseMove(picture, inside - QPoint(30, 20));
  QCoreApplication::processEvents();
  EXPECT_TRUE(moved->value());
  model->viewOnly = false;
}

// Two remote windows closed right after they were moved: each window's frame is written for the
// peers of its tabs before closing takes the tabs away, so each peer opens where it was.
TEST_F(RemoteWindowTest, WindowsClosedAtOnceKeepTheFramesOfTheirPeers) {
  const int a = openWindow({{"type", 1}, {"id", "111222333"}});
  const int b = openWindow({{"type", 1}, {"id", "444555666"}});
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ctxOf(a).window()));
  ASSERT_TRUE(QTest::qWaitForWindowExposed(ctxOf(b).window()));
  const QString key = QStringLiteral("wm_RemoteDesktop");
  CorvaneImpl &bind = PlatformFFI::of(mainContext).bind();
  for (const char *peer : {"111222333", "444555666"}) bind.mainSetPeerUiOptionSync(QString::fromLatin1(peer), key, QString());
  facility->setFrame(a, QRectF(40, 50, 820, 610));
  facility->setFrame(b, QRectF(300, 200, 900, 640));
  QPointer<QWidget> wa = ctxOf(a).window(), wb = ctxOf(b).window();
  wa->close();
  wb->close();
  ASSERT_TRUE(cvtest::waitUntil([&] { return page(a).controller().length() == 0 && page(b).controller().length() == 0; }));
  const auto frameOf = [&](const char *peer) {
    return LastWindowPosition::loadFromString(bind.mainGetPeerUiOptionSync(QString::fromLatin1(peer), key));
  };
  ASSERT_TRUE(cvtest::waitUntil([&] { return frameOf("111222333") && frameOf("444555666"); }, 30000))
      << "no frame for a peer whose window closed";
  const auto expectFrame = [](const std::optional<LastWindowPosition> &p, QRectF r) {
    ASSERT_TRUE(p);
    EXPECT_EQ(p->width, r.width());
    EXPECT_EQ(p->height, r.height());
    EXPECT_EQ(p->offsetWidth, r.left());
    EXPECT_EQ(p->offsetHeight, r.top());
  };
  expectFrame(frameOf("111222333"), facility->getFrame(a));
  expectFrame(frameOf("444555666"), facility->getFrame(b));
  EXPECT_FALSE(loggedContaining(QStringLiteral("Failed to get the peers of window")));
}

namespace {

QCoro::Task<> finish(QCoro::Task<> task, bool &done) {
  co_await std::move(task);
  done = true;
}

TEST_F(RemoteWindowTest, ThePictureIsFittedToTheViewTheWindowGivesIt) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  QWidget *window = ctxOf(win).window();
  window->resize(1300, 740);
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FFI &ffi = *rp->ffi();
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi.ffiModel()->peerInfo()->isSet() && ffi.ffiModel()->rect; }, 30000));
  QWidget *view = rp->imageView();
  // The view sits below the tab strip and fills the rest of the window.
  ASSERT_TRUE(cvtest::waitUntil([&] { return view->width() == 1300; })) << view->width();
  ASSERT_LT(view->height(), 740);
  ASSERT_GT(view->height(), 640);

  auto applyStyle = [&](const QString &style) {
    cvtest::await(PlatformFFI::of(ctxOf(win)).bind().sessionSetViewStyle(rp->sessionId(), style));
    bool done = false;
    auto running = finish(ffi.canvasModel()->updateViewStyle(), done);
    ASSERT_TRUE(cvtest::waitUntil([&] { return done; }));
  };
  applyStyle(QStringLiteral("adaptive"));
  CanvasModel &canvas = *ffi.canvasModel();
  EXPECT_EQ(canvas.size(), QSizeF(view->size()));
  const QRectF shown = canvas.placement().targetRect();
  EXPECT_NEAR(shown.top(), 0, 0.5);
  EXPECT_NEAR(shown.bottom(), view->height(), 0.5) << "no strip below the picture";
  applyStyle(QStringLiteral("original"));
  EXPECT_NEAR(canvas.y(), (view->height() - 1080) / 2.0, 0.5) << "centred on the view's own height";
}

// The first decoded picture puts the cursor at the corner of the shown display and tells the peer
// to move its pointer there.
TEST_F(RemoteWindowTest, TheFirstDecodedPictureMovesThePointerToTheShownDisplay) {
  core().script("main_get_use_texture_render", {{"value", false}});
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FFI &ffi = *rp->ffi();
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi.imageModel()->hasImage() && ffi.ffiModel()->rect; }, 30000));
  const QRectF shown = *ffi.ffiModel()->rect;
  const std::string expected =
      json{{"x", std::to_string(int(shown.left()))}, {"y", std::to_string(int(shown.top()))}}.dump();
  std::vector<std::string> moves;
  EXPECT_TRUE(cvtest::waitUntil([&] {
    moves.clear();
    for (const auto &c : core().callsOf("session_send_mouse"))
      if (QString::fromStdString(c.dump()).contains(rp->sessionId().toString(QUuid::WithoutBraces)))
        moves.push_back(json::parse(c["msg"].get<std::string>()).dump());
    return std::find(moves.begin(), moves.end(), expected) != moves.end();
  }, 30000)) << "moves: " << (moves.empty() ? std::string() : moves.front()) << " expected " << expected;
  EXPECT_EQ(ffi.cursorModel()->displayOriginX, shown.left());
  EXPECT_EQ(ffi.cursorModel()->displayOriginY, shown.top());
}

// The session toolbar leaves the screen while the pointer is locked to the session, and a toggle of
// the privacy mode in the last three seconds keeps the session's dialogs over a new picture.
TEST_F(RemoteWindowTest, TheToolbarAndTheDialogsFollowRelativeMouseModeAndThePrivacyToggle) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->waitForFirstImage(); }, 30000));
  RemoteToolbar *bar = rp->toolbar();
  ASSERT_TRUE(cvtest::waitUntil([&] { return bar->isVisible(); }, 30000));
  InputModel &input = *rp->ffi()->inputModel();
  input.relativeMouseModeState().set(true);
  EXPECT_FALSE(bar->isVisible());
  input.relativeMouseModeState().set(false);
  EXPECT_TRUE(bar->isVisible()) << "back without a new page";
  EXPECT_EQ(rp->toolbar(), bar);

  struct Case {
    const char *name;
    bool toggledJustNow;
    bool dialogStays;
  };
  for (const Case &c : {Case{"no recent toggle", false, false}, Case{"toggled just now", true, true}}) {
    SCOPED_TRACE(c.name);
    if (c.toggledJustNow) TogglePrivacyModeTime::touch(ctxOf(win));
    OverlayDialogManager &dialogs = sessionDialogs(*rp->ffi());
    dialogs.show([](std::function<void()>, OverlayDialogManager::Close, QWidget *) { return new QLabel(QStringLiteral("privacy")); },
                 {QStringLiteral("privacy-dialog"), false, false});
    ASSERT_TRUE(dialogs.existing(QStringLiteral("privacy-dialog")));
    // The connection waits for a picture again, and one comes.
    model->waitForFirstImage.set(true);
    model->waitForFirstImage.set(false);
    EXPECT_EQ(dialogs.existing(QStringLiteral("privacy-dialog")), c.dialogStays);
    dialogs.dismissAll();
  }
}

// The window's events: minimise lets go of the wake lock and restore takes it again, the blur mark
// and the window-wide focus flag follow focus and restore, minimise keeps relative mouse mode, and
// moves and resizes in relative mouse mode update the pointer lock's centre once, after them.
// The quality panel lies under the toolbar: a window made small enough for the two to meet still
// has the toolbar on top, and a click on its buttons reaches them, not the session.
TEST_F(RemoteWindowTest, TheQualityPanelStaysUnderTheToolbar) {
  const int win = openWindow({{"type", 1}, {"id", "111222334"}});
  RemotePage *rp = remotePage(win, QStringLiteral("111222334"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->waitForFirstImage(); }, 30000));
  RemoteToolbar *bar = rp->toolbar();
  ASSERT_TRUE(cvtest::waitUntil([&] { return bar->isVisible(); }, 30000));
  QualityMonitorModel *quality = rp->ffi()->qualityMonitorModel();
  quality->show = true;
  emit quality->changed();
  auto *panel = rp->findChild<QWidget *>(QStringLiteral("cvQualityMonitor"));
  ASSERT_NE(panel, nullptr);
  ASSERT_TRUE(panel->isVisible());
  QWidget *window = rp->window();
  for (int width : {420, 900, 360}) {
    SCOPED_TRACE(width);
    window->resize(width, 320);
    cvtest::drainPendingTasks(30);
    QWidget *layer = bar->parentWidget();
    const QPoint centre = bar->mapTo(layer, bar->rect().center());
    QWidget *hit = layer->childAt(centre);
    EXPECT_TRUE(hit == bar || bar->isAncestorOf(hit)) << "the toolbar is on top where it lies";
  }
}

// Choosing all displays of a two-display peer gives the second display a texture of its own (the
// page follows the shown display, not only the session's other changes), and one display again
// gives its texture back.
TEST_F(RemoteWindowTest, AllDisplaysGetATextureEachAndOneDisplayKeepsOnlyItsOwn) {
  sim({{"cmd", "peer"}, {"peer", "111222335"}, {"displays", {{1280, 720}, {1024, 768}}}});
  const int win = openWindow({{"type", 1}, {"id", "111222335"}});
  RemotePage *rp = remotePage(win, QStringLiteral("111222335"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil(
      [&] { return model->peerInfo()->isSet() && !model->waitForFirstImage() && model->peerInfo()->displays.size() == 2; },
      30000));
  // The native pointer the core was last given for a display (0: none).
  const auto registered = [&](int display) {
    uint64_t ptr = 0;
    for (const auto &c : core().callsOf("session_register_pixelbuffer_texture"))
      if (c["display"] == display) ptr = c["ptr"].get<uint64_t>();
    return ptr;
  };
  EXPECT_EQ(registered(1), 0u);
  openMonitorInTheSameTab(-1, *rp->ffi(), *model->peerInfo());
  EXPECT_TRUE(cvtest::waitUntil([&] { return registered(0) != 0 && registered(1) != 0; }, 30000))
      << "both displays have a texture";
  openMonitorInTheSameTab(0, *rp->ffi(), *model->peerInfo());
  EXPECT_TRUE(cvtest::waitUntil([&] { return registered(0) != 0 && registered(1) == 0; }, 30000))
      << "the second display's texture is given back";
}

TEST_F(RemoteWindowTest, TheWindowsEventsKeepTheWakeLockTheFocusAndThePointerLock) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  QWidget *window = ctxOf(win).window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  RemotePage *rp = remotePage(win, QStringLiteral("111222333"));
  ASSERT_NE(rp, nullptr);
  FfiModel *model = rp->ffi()->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return model->peerInfo()->isSet() && !model->waitForFirstImage(); }, 30000));
  WakelockManager &wake = WakelockManager::of(ctxOf(win));
  StateGlobal &state = StateGlobal::instance(ctxOf(win));
  ASSERT_EQ(wake.keyCount(), 1);

  QEvent deactivate(QEvent::WindowDeactivate);
  QApplication::sendEvent(window, &deactivate);
  EXPECT_TRUE(rp->windowBlurred());
  EXPECT_FALSE(state.windowFocused());
  QEvent activate(QEvent::WindowActivate);
  QApplication::sendEvent(window, &activate);
  EXPECT_FALSE(rp->windowBlurred());
  EXPECT_TRUE(state.windowFocused());

  InputModel &input = *rp->ffi()->inputModel();
  input.relativeMouseModeState().set(true);
  QApplication::sendEvent(window, &deactivate);
  window->showMinimized();
  ASSERT_TRUE(cvtest::waitUntil([&] { return window->isMinimized(); }));
  EXPECT_EQ(wake.keyCount(), 0);
  EXPECT_TRUE(input.relativeMouseMode()) << "minimising lets the pointer go but keeps the mode";
  window->showNormal();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !window->isMinimized(); }));
  EXPECT_EQ(wake.keyCount(), 1);
  EXPECT_FALSE(rp->windowBlurred());

  // Moves in a burst: one centre update, after the last of them; none once the mode is off.
  RelativeMouseModel &relative = input.relativeMouse();
  relative.pointerLockCenterLocal.reset();
  auto *timer = rp->findChild<QTimer *>(QStringLiteral("cvPointerLockCenterTimer"));
  ASSERT_NE(timer, nullptr);
  QTimer &centre = *timer;
  EXPECT_EQ(centre.interval(), 100);
  EXPECT_TRUE(centre.isSingleShot());
  window->move(window->pos() + QPoint(7, 0));
  window->resize(window->size() + QSize(5, 0));
  ASSERT_TRUE(cvtest::waitUntil([&] { return centre.isActive(); }));
  EXPECT_TRUE(cvtest::waitUntil([&] { return relative.pointerLockCenterLocal || !input.relativeMouseMode(); }));
  // A long wait, so that the cancel below comes first.
  centre.setInterval(60000);
  input.relativeMouseModeState().set(true);
  window->move(window->pos() + QPoint(7, 0));
  ASSERT_TRUE(cvtest::waitUntil([&] { return centre.isActive(); }));
  input.setRelativeMouseMode(false);
  EXPECT_FALSE(centre.isActive()) << "turning the mode off cancels the update";
  window->move(window->pos() + QPoint(7, 0));
  window->resize(window->size() + QSize(5, 0));
  QCoreApplication::processEvents();
  EXPECT_FALSE(centre.isActive()) << "no update without the mode";
}

// Full screen gives the picture the whole window: the 28-pixel tab bar goes while it lasts and
// comes back after.
TEST_F(RemoteWindowTest, FullScreenHidesTheTabBar) {
  const int win = openWindow({{"type", 1}, {"id", "111222444"}});
  QWidget *window = ctxOf(win).window();
  window->resize(1300, 740);
  RemotePage *rp = remotePage(win, QStringLiteral("111222444"));
  ASSERT_NE(rp, nullptr);
  QWidget *bar = page(win).tab()->bar();
  QWidget *view = rp->imageView();
  ASSERT_TRUE(cvtest::waitUntil([&] { return bar->isVisible() && view->isVisible(); }, 30000));
  StateGlobal::instance(ctxOf(win)).setFullscreen(true);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !bar->isVisible(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return view->mapTo(window, QPoint(0, 0)).y() == 0; })) << "the picture starts at the top";
  EXPECT_EQ(rp->ffi()->canvasModel()->tabBarHeight(), 0);
  StateGlobal::instance(ctxOf(win)).setFullscreen(false);
  ASSERT_TRUE(cvtest::waitUntil([&] { return bar->isVisible(); }));
  EXPECT_EQ(rp->ffi()->canvasModel()->tabBarHeight(), 28);
}

// A frameless window has no system border to be resized by here: its own resize area takes every
// edge and corner, and a press in the middle is the page's (in a session, the peer's).
TEST_F(RemoteWindowTest, ARestoredWindowIsResizedByEveryEdge) {
  const int win = openWindow({{"type", 1}, {"id", "111222556"}});
  QWidget *window = ctxOf(win).window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  auto *area = window->findChild<cv::ResizeArea *>(QStringLiteral("cvRemoteResizeArea"));
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->edgeWidth(), 5.0);
  const int r = area->width() - 2, b = area->height() - 2, mx = area->width() / 2, my = area->height() / 2;
  const struct {
    QPoint at;
    Qt::Edges edges;
  } cases[] = {
      {{mx, 1}, Qt::TopEdge},
      {{1, 1}, Qt::TopEdge | Qt::LeftEdge},
      {{r, 1}, Qt::TopEdge | Qt::RightEdge},
      {{1, my}, Qt::LeftEdge},
      {{r, my}, Qt::RightEdge},
      {{mx, b}, Qt::BottomEdge},
      {{1, b}, Qt::BottomEdge | Qt::LeftEdge},
      {{r, b}, Qt::BottomEdge | Qt::RightEdge},
      {{mx, my}, {}},
  };
  for (const auto &c : cases) EXPECT_EQ(area->edgesAt(c.at), c.edges) << c.at.x() << "," << c.at.y();
}

// Maximised from its caption button, the window's own state says so: the resize strip along the top
// goes, and a press on a tab at the window's very top edge selects the tab instead of starting a
// resize. Restored, the strip is back.
TEST_F(RemoteWindowTest, AMaximisedWindowHasNoResizeStripOverItsTabs) {
  const int win = openWindow({{"type", 1}, {"id", "111222555"}});
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555777"})"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return page(win).controller().selected() == 1; }));
  QWidget *window = ctxOf(win).window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  StateGlobal &state = StateGlobal::instance(ctxOf(win));
  auto *area = window->findChild<cv::ResizeArea *>(QStringLiteral("cvRemoteResizeArea"));
  ASSERT_NE(area, nullptr);
  ActionIcon *maximize = page(win).tab()->panel()->maximizeButton();
  ASSERT_NE(maximize, nullptr);
  EXPECT_EQ(area->edgeWidth(), 5.0);

  QTest::mouseClick(maximize, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return window->isMaximized(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return state.maximize(); })) << "the window's state knows it is maximised";
  EXPECT_EQ(state.resizeEdgeSize(), 0.0);
  EXPECT_EQ(area->edgeWidth(), 0.0);
  EXPECT_EQ(maximize->toolTip(), QStringLiteral("Restore"));

  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QWidget *first = page(win).tab()->findChild<QWidget *>(QStringLiteral("cvTab_111222555"));
  ASSERT_NE(first, nullptr);
  const int itemTop = first->mapTo(window, QPoint(0, 0)).y();
  ASSERT_LE(itemTop, 3) << "the tab reaches the top edge";
  const QPoint atTopEdge(first->width() / 2, 1);  // window y <= 4
  ASSERT_LE(first->mapTo(window, atTopEdge).y(), 4);
  QTest::mouseClick(first, Qt::LeftButton, {}, atTopEdge);
  EXPECT_TRUE(cvtest::waitUntil([&] { return page(win).controller().selected() == 0; })) << "the press reached the tab";

  QTest::mouseClick(maximize, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !window->isMaximized(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !state.maximize(); }));
  EXPECT_EQ(area->edgeWidth(), 5.0);
  EXPECT_EQ(maximize->toolTip(), QStringLiteral("Maximize"));
}

// The toolbar lies above the layer that an active chat window puts over the session: the first
// click on one of its buttons opens that button's menu, as when no chat window is open.
TEST_F(RemoteWindowTest, AnActiveChatWindowLeavesTheToolbarsButtonsToTheirFirstClick) {
  RemotePage *rp = shownSession(QStringLiteral("111222998"));
  ASSERT_NE(rp, nullptr);
  QWidget *window = rp->window();
  RemoteToolbar *bar = rp->toolbar();
  ASSERT_TRUE(cvtest::waitUntil([&] { return bar->isVisible(); }, 30000));
  rp->toolbarState().pinned.set(true);
  ChatModel *chat = rp->ffi()->chatModel();
  chat->toggleChatOverlay(QPointF(20, 300));
  ASSERT_TRUE(cvtest::waitUntil([&] { return rp->chatWindow() && rp->chatWindow()->isVisible(); }));
  ASSERT_TRUE(chat->chatWindowActive());
  auto *control = bar->findChild<IconSubmenuButton *>(QStringLiteral("cvToolbar_control"));
  ASSERT_NE(control, nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return control->isVisible(); }));
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, control->mapTo(window, control->rect().center()));
  EXPECT_TRUE(cvtest::waitUntil([&] { return control->menu() && control->menu()->isVisible(); }))
      << "the first click opens the menu";
  if (control->menu()) control->menu()->close();
}

// While the floating chat window is active, a click on the session view only makes the chat window
// inactive and reaches no peer; the next click does. A click in the chat window makes it active
// again, and closing it lifts the block.
TEST_F(RemoteWindowTest, AnActiveChatWindowTakesTheFirstClickOnTheSessionView) {
  RemotePage *rp = shownSession(QStringLiteral("111222999"));
  ASSERT_NE(rp, nullptr);
  QWidget *window = rp->window();
  QWidget *view = rp->imageView();
  const auto presses = [&] {
    int n = 0;
    for (const auto &c : core().callsOf("session_send_mouse"))
      if (c.value("msg", std::string()).find(R"("type":"down")") != std::string::npos) ++n;
    return n;
  };
  const QPoint onView = view->mapTo(window, QPoint(view->width() * 3 / 4, view->height() / 2));

  ChatModel *chat = rp->ffi()->chatModel();
  chat->toggleChatOverlay(QPointF(20, 80));
  ASSERT_TRUE(cvtest::waitUntil([&] { return rp->chatWindow() && rp->chatWindow()->isVisible(); }));
  EXPECT_TRUE(chat->chatWindowActive());
  ASSERT_FALSE(rp->chatWindow()->geometry().contains(rp->chatWindow()->parentWidget()->mapFrom(window, onView)));

  const int before = presses();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, onView);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !chat->chatWindowActive(); })) << "the click only deactivates the chat";
  core().flush();
  QCoreApplication::processEvents();
  EXPECT_EQ(presses(), before) << "no press reached the peer";
  EXPECT_TRUE(rp->chatWindow() && rp->chatWindow()->isVisible());

  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, onView, 50);
  EXPECT_TRUE(cvtest::waitUntil([&] { return presses() > before; })) << "the next click is the peer's";

  // A click in the chat window makes it active again: the session view is blocked once more.
  QWidget *body = rp->chatWindow()->findChild<QWidget *>(QStringLiteral("cvChatBody"));
  ASSERT_NE(body, nullptr);
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, body->mapTo(window, body->rect().center()), 50);
  ASSERT_TRUE(cvtest::waitUntil([&] { return chat->chatWindowActive(); }));
  const int afterChat = presses();
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, onView, 50);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !chat->chatWindowActive(); }));
  core().flush();
  QCoreApplication::processEvents();
  EXPECT_EQ(presses(), afterChat);

  // Closed, it blocks nothing.
  chat->toggleChatOverlay();
  EXPECT_FALSE(chat->chatOverlayShown());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(rp->chatWindow());
  QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, onView, 50);
  EXPECT_TRUE(cvtest::waitUntil([&] { return presses() > afterChat; }));
}

// A window opened for one local screen goes full screen through the window's state: the tab bar
// hides as it does for the toolbar's full-screen entry.
TEST_F(RemoteWindowTest, AWindowOpenedForALocalScreenGoesFullScreenWithoutItsTabBar) {
  const int win = openWindow(
      {{"type", 1}, {"id", "111222888"}, {"display", 1}, {"screen_rect", {{"l", 0}, {"t", 0}, {"r", 1280}, {"b", 800}}}});
  StateGlobal &state = StateGlobal::instance(ctxOf(win));
  QWidget *bar = page(win).tab()->bar();
  ASSERT_TRUE(cvtest::waitUntil([&] { return state.fullscreen(); }, 30000));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !bar->isVisible(); }));
  EXPECT_TRUE(cvtest::waitUntil([&] { return ctxOf(win).window()->isFullScreen(); }));
  state.setFullscreen(false);
}

// The tab page's own placement after its start restores the frame for the display the window was
// opened for, as the start did, so the window keeps its step per display.
TEST_F(RemoteWindowTest, TheTabPagesPlacementKeepsTheWindowsDisplay) {
  struct Case {
    json params;
    std::optional<int> display;
  };
  const Case cases[] = {
      {{{"type", 1}, {"id", "111222901"}, {"display", 1}}, 1},
      {{{"type", 1}, {"id", "111222902"}}, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.params.dump());
    const int id = facility->createWindow(QString::fromStdString(c.params.dump()));
    std::vector<std::pair<QString, std::optional<int>>> restored;
    // The page places the window on the next turn of the event loop: the recorder is in before.
    CorvaneMultiWindowManager::of(ctxOf(id)).restoreWindowPosition =
        [&restored](WindowType, int, QString peer, std::optional<int> display) {
          restored.emplace_back(peer, display);
          return []() -> QCoro::Task<> { co_return; }();
        };
    facility->show(id);
    ASSERT_TRUE(cvtest::waitUntil([&] { return !restored.empty(); }));
    EXPECT_EQ(restored.front().first, QString::fromStdString(c.params["id"].get<std::string>()));
    EXPECT_EQ(restored.front().second, c.display);
    CorvaneMultiWindowManager::of(ctxOf(id)).restoreWindowPosition = nullptr;
  }
}

}  // namespace

// A message from the peer of a background tab marks that tab with an unread count; one arriving
// while the window is minimised brings the window back with the writer's tab selected.
TEST_F(RemoteWindowTest, APeersMessageMarksItsBackgroundTabAndRaisesAMinimisedWindow) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  ASSERT_EQ(page(win).controller().selected(), 1);
  waitForPeer(win, QStringLiteral("111222333"));
  auto unread = ctxOf(win).registry().find<UnreadChatCountState>(UnreadChatCountState::tag(QStringLiteral("111222333")));
  ASSERT_TRUE(unread);
  const int before = unread->value();
  const QString first = remotePage(win, QStringLiteral("111222333"))->sessionId().toString(QUuid::WithoutBraces);
  ASSERT_TRUE(sim({{"cmd", "peer_chat"}, {"session_id", first.toStdString()}, {"text", "look at tab one"}})["ok"]);
  ASSERT_TRUE(cvtest::waitUntil([&] { return unread->value() == before + 1; }));
  EXPECT_EQ(page(win).controller().selected(), 1) << "a background message does not steal the selection";

  QWidget *window = ctxOf(win).window();
  // Minimised, and still so once what the minimise set off has run (a busy machine can deliver
  // the platform's answer to the state change late), before the peer writes.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    if (!window->isMinimized()) window->showMinimized();
    cvtest::settle();
    return window->isMinimized();
  }));
  ASSERT_TRUE(sim({{"cmd", "peer_chat"}, {"session_id", first.toStdString()}, {"text", "still there?"}})["ok"]);
  ASSERT_TRUE(cvtest::waitUntil([&] { return page(win).controller().selected() == 0; }));
  EXPECT_TRUE(loggedContaining(QStringLiteral("Bring window '") + QString::number(win) + QStringLiteral("' on top")));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !window->isMinimized(); })) << "the window comes back, not only its tab";
  EXPECT_TRUE(window->isVisible());
  window->showNormal();
}

// A window that comes back from the minimised state shows its widgets again; the session's key
// scope took the keyboard at that show, so the next keys the user meant for the chat went to the
// peer. Whether the user restores the window or a message from the peer brings it back, the chat
// field keeps the keyboard.
TEST_F(RemoteWindowTest, TheChatFieldKeepsTheKeyboardWhenTheWindowComesBackFromMinimised) {
  RemotePage *rp = shownSession(QStringLiteral("111222996"));
  ASSERT_NE(rp, nullptr);
  QWidget *window = rp->window();
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  ChatModel *chat = rp->ffi()->chatModel();
  chat->toggleChatOverlay(QPointF(20, 80));
  ASSERT_TRUE(cvtest::waitUntil([&] { return rp->chatWindow() && rp->chatWindow()->isVisible(); }));
  QPointer<QTextEdit> input = rp->chatWindow()->findChild<QTextEdit *>(QStringLiteral("cvChatInput"));
  ASSERT_FALSE(input.isNull());
  const QString sid = rp->sessionId().toString(QUuid::WithoutBraces);
  struct Case {
    const char *name;
    std::function<void()> bringBack;
  };
  const Case cases[] = {
      {"the user restores it", [&] { window->showNormal(); }},
      {"a message from the peer brings it back",
       [&] {
         ASSERT_TRUE(sim({{"cmd", "peer_chat"}, {"session_id", sid.toStdString()}, {"text", "back?"}})["ok"]);
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, input->mapTo(window, input->rect().center()));
    ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == input.data(); }));
    input->clear();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("abc"));
    ASSERT_EQ(input->toPlainText(), QStringLiteral("abc"));
    ASSERT_TRUE(cvtest::waitUntil([&] {
      if (!window->isMinimized()) window->showMinimized();
      cvtest::settle();
      return window->isMinimized();
    }));
    c.bringBack();
    ASSERT_TRUE(cvtest::waitUntil([&] { return !window->isMinimized() && window->isVisible(); }));
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    cvtest::settle();
    EXPECT_EQ(QApplication::focusWidget(), input.data());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("def"));
    EXPECT_EQ(input->toPlainText(), QStringLiteral("abcdef"));
  }
}

// Coming back to a tab whose dialog is open gave the keyboard to the session's view, then to the
// dialog's frame, and the next keys fell: the dialog's field gets it back, as it was when the user
// left the tab, while the other tab's session still takes the keys when it is shown, also after
// the window lost and regained the focus on it.
TEST_F(RemoteWindowTest, ComingBackToATabGivesTheKeyboardBackToItsOpenDialog) {
  const int win = openWindow({{"type", 1}, {"id", "111222333"}});
  QWidget *window = ctxOf(win).window();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  call(win, QStringLiteral("new_remote_desktop"), QStringLiteral(R"({"type":1,"id":"444555666"})"));
  waitForPeer(win, QStringLiteral("111222333"));
  waitForPeer(win, QStringLiteral("444555666"));
  // The new tab brings the window to the front on a later turn; the keys are tried after that.
  ASSERT_TRUE(cvtest::waitUntil([&] { return mainCalls.contains(QStringLiteral("show %1 %1").arg(win)); }));
  DesktopTabStrip *strip = page(win).tab()->strip();
  const auto clickTab = [&](int index) {
    QWidget *item = strip->items().at(index);
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {}, item->mapTo(window, item->rect().center()));
    // The pages change places on a later turn than the selection.
    ASSERT_TRUE(cvtest::waitUntil([&] {
      const auto &tabs = page(win).controller().tabs();
      return page(win).controller().selected() == index && tabs[index].page->isVisible() && !tabs[1 - index].page->isVisible();
    }));
    cvtest::settle();
  };
  RemotePage *a = remotePage(win, QStringLiteral("111222333"));
  RemotePage *b = remotePage(win, QStringLiteral("444555666"));
  // Each session shows its picture, with no box of its own open, while its tab is selected.
  const auto shown = [](RemotePage *p) {
    return cvtest::waitUntil(
        [&] { return !p->ffi()->ffiModel()->waitForFirstImage() && sessionDialogs(*p->ffi()).tags().isEmpty(); }, 30000);
  };
  ASSERT_TRUE(shown(b));
  clickTab(0);
  ASSERT_TRUE(shown(a));
  window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window));
  trackpadSpeedDialog(a->sessionId(), a->ffi());
  QPointer<QLineEdit> field;
  ASSERT_TRUE(cvtest::waitUntil([&] {
    field = window->findChild<QLineEdit *>(QStringLiteral("cvTrackpadText"));
    return field && QApplication::focusWidget() == field.data();
  }));
  field->clear();
  for (const bool blurOnB : {false, true}) {
    SCOPED_TRACE(blurOnB ? "the window lost and regained the focus on the other tab" : "straight back");
    clickTab(1);
    EXPECT_EQ(QApplication::focusWidget(), b->focusNode()) << "the other tab's session takes the keys";
    if (blurOnB) {
      QEvent deactivate(QEvent::WindowDeactivate);
      QApplication::sendEvent(window, &deactivate);
      QEvent activate(QEvent::WindowActivate);
      QApplication::sendEvent(window, &activate);
    }
    clickTab(0);
    EXPECT_EQ(QApplication::focusWidget(), field.data());
    field->clear();
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("7"));
    EXPECT_EQ(field->text(), QStringLiteral("7"));
  }
  // And the other tab once more, after its view lost the keyboard to the window's blur.
  clickTab(1);
  EXPECT_EQ(QApplication::focusWidget(), b->focusNode()) << "the other tab's session takes the keys";
}

namespace {

// The peer's pointer goes to the edge the local pointer crossed when it leaves the picture; a
// window shown over a still pointer crossed no edge, and the peer's pointer jumped to the top of
// its screen (where its panels and hot corners are).
TEST_F(RemoteWindowTest, OnlyAPointerThatLeavesThePictureMovesThePeersPointerToAnEdge) {
  RemotePage *rp = shownSession(QStringLiteral("111222777"));
  ASSERT_NE(rp, nullptr);
  QWidget *view = rp->imageView();
  // Moves that put the peer's pointer on an edge of its 1920 x 1080 screen.
  const auto edgeMoves = [&] {
    core().flush();
    QCoreApplication::processEvents();
    int n = 0;
    for (const auto &c : core().callsOf("session_send_mouse")) {
      const json msg = json::parse(c.value("msg", std::string("{}")));
      const std::string x = msg.value("x", std::string()), y = msg.value("y", std::string());
      if (msg.value("type", std::string("?")).empty() && (x == "0" || x == "1919" || y == "0" || y == "1079")) ++n;
    }
    return n;
  };
  // In at the middle, a move there, and out with the pointer at `global`.
  const auto leave = [&](QPoint global) {
    const QPointF in = view->rect().center();
    QEnterEvent enter(in, in, view->mapToGlobal(in));
    QCoreApplication::sendEvent(view, &enter);
    QMouseEvent move(QEvent::MouseMove, in + QPointF(1, 1), view->mapToGlobal(in + QPointF(1, 1)), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(view, &move);
    QCursor::setPos(global);
    QEvent e(QEvent::Leave);
    QCoreApplication::sendEvent(view, &e);
  };
  const QPoint middle = view->mapToGlobal(view->rect().center());

  leave(middle);
  int before = edgeMoves();
  leave(middle);
  EXPECT_EQ(edgeMoves(), before) << "nothing covers it and the pointer stands inside";

  QWidget cover;
  cover.setGeometry(QRect(middle - QPoint(50, 50), QSize(100, 100)));
  cover.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&cover));
  leave(middle);
  EXPECT_EQ(edgeMoves(), before) << "another window shown over it";
  cover.hide();

  leave(view->mapToGlobal(QPoint(view->width() + 1, view->height() / 2)));
  EXPECT_TRUE(cvtest::waitUntil([&] { return edgeMoves() > before; })) << "out over the right edge";
}

}  // namespace
