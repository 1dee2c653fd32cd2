// The tab frame of a window: the strip, the caption panel, the window events and the close handling;
// the main window's tab page; the popup menu's placement; the small shared widgets.
#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPromise>
#include <QSignalSpy>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>

#include <map>

#include "common/my_theme.h"
#include "common/widgets/popup_menu.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/window_routines.h"
#include "core_fixture.h"
#include "drawn_colors.h"
#include "desktop/pages/desktop_tab_page.h"
#include "desktop/widgets/tabbar_widget.h"
#include "fake_multi_window.h"
#include "log.h"
#include "models/native_model.h"
#include "common/state_model.h"
#include "resize_area.h"
#include "window_env.h"

using nlohmann::json;

namespace {

// The promise is started, given its value and finished before its future is handed out, so whoever
// awaits it gets the answer with no one left to supply it. Finishing matters: a QPromise destroyed
// while unfinished cancels its future, and the local one dies on return.
QFuture<std::optional<bool>> answerWith(std::optional<bool> v) {
  QPromise<std::optional<bool>> p;
  p.start();
  p.addResult(v);
  p.finish();
  return p.future();
}

// Shared ground for the frame tests: a context for window id 2, a real widget attached to it, and
// a fake multi-window that records calls in a journal and sends window events on demand. Tests
// steer the frame through the fake's maximized map and emitEvent, then read the journal back. The
// members are destroyed in reverse order, so the widget goes before the context it is attached to.
class DesktopTabTest : public cvtest::CoreTest {
 protected:
  // The base set-up comes first because the binding is built from core().lookup(). The binding and
  // the fake are in place before a test makes its controller or frame, so both find them from
  // their first call on.
  void SetUp() override {
    CoreTest::SetUp();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    cv::MultiWindow::install(context, fake);
    context.attach(&window);
    window.resize(800, 400);
  }

  // Builds the frame as a child of the fixture's window, which owns it from then on. Call it once
  // per test: it gives the window its layout, and a widget takes just one. The window is shown and
  // one round of events runs, so the strip has real sizes before a test clicks on it.
  DesktopTab *makeTab(DesktopTabController &controller, DesktopTabOptions options = {}) {
    auto *tab = new DesktopTab(controller, std::move(options), &window);
    // With no delay, the frame's check of the maximized state after start falls due as soon as
    // events run, and a test need not wait for it.
    tab->maximizedCheckDelayMs = 0;
    auto *lay = new QVBoxLayout(&window);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(tab);
    window.show();
    QCoreApplication::processEvents();
    return tab;
  }

  // The key serves as the label too, and the page is a label without a parent, named after the
  // key. Whoever takes the tab takes the page: removing a tab from a controller shown by a frame
  // deletes it.
  TabInfo tab(const QString &key) {
    TabInfo t;
    t.key = key;
    t.label = key;
    auto *page = new QLabel(key);
    page->setObjectName(QStringLiteral("page_") + key);
    t.page = page;
    return t;
  }

  // Id 2 makes this a sub-window. The fake's maps are keyed by it and the journal entries end in
  // it, as in "hide 2"; id 0 stands for the main window.
  cv::WindowContext context{2};
  QWidget window;
  std::shared_ptr<cvtest::FakeMultiWindow> fake = std::make_shared<cvtest::FakeMultiWindow>();
};

// Selection is checked at once after a click, while the page stack is polled, since the stack may
// follow later. Both pages must stay in the stack through the switching, and only removal may
// dispose of one.
TEST_F(DesktopTabTest, ClickingATabSelectsItAndShowsItsPageWhilePagesStayAlive) {
  DesktopTabController controller(DesktopTabType::remoteScreen, &context);
  int taps = 0;
  controller.add(tab(QStringLiteral("p1")));
  TabInfo second = tab(QStringLiteral("p2"));
  second.onTap = [&] { ++taps; };
  controller.add(second);
  DesktopTabOptions options;
  options.selectedBorderColor = QColor(0xFF4A7ABD);
  DesktopTab *frame = makeTab(controller, options);
  ASSERT_EQ(frame->strip()->items().size(), 2);
  // A QPointer turns null when its widget is deleted, so it tells a page that is merely out of
  // sight from one that is gone.
  QPointer<QWidget> firstPage = controller.widget(QStringLiteral("p1"));

  QTest::mouseClick(frame->strip()->items()[0], Qt::LeftButton);
  EXPECT_EQ(controller.selected(), 0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return frame->pages()->currentWidget() == firstPage; }, 30000));
  QTest::mouseClick(frame->strip()->items()[1], Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return frame->pages()->currentWidget() == controller.widget(QStringLiteral("p2")); }, 30000));
  EXPECT_FALSE(firstPage.isNull());  // the page of the other tab is kept
  EXPECT_EQ(frame->pages()->count(), 2);

  // Its close button removes the tab, whose page is disposed.
  controller.remove(0);
  // The page is deleted through a deferred delete, which a plain processEvents may leave pending.
  // Flushing these events by hand makes the null check below exact.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(firstPage.isNull());
  EXPECT_EQ(frame->pages()->count(), 1);
  EXPECT_EQ(frame->strip()->items().size(), 1);
}

// The close button a tab shows while the pointer is on it, clicked as a user does: hover, then
// click. The strip is rebuilt from inside that button's own handler.
TEST_F(DesktopTabTest, TheHoverCloseButtonRemovesItsTabInEverySelection) {
  auto icon = [](QColor c) {
    QPixmap pm(18, 18);
    pm.fill(c);
    return QIcon(pm);
  };
  // Runs through each pair of selected and closed tab for two, three and four tabs: 4 + 9 + 16 =
  // 29 rounds. A round builds its own context, controller and window, so nothing carries over from
  // the one before.
  for (int n = 2; n <= 4; ++n) {
    for (int selected = 0; selected < n; ++selected) {
      for (int closed = 0; closed < n; ++closed) {
        SCOPED_TRACE(QStringLiteral("%1 tabs, selected %2, closing %3").arg(n).arg(selected).arg(closed).toStdString());
        cv::WindowContext ctx(3);
        PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
        cv::MultiWindow::install(ctx, fake);
        DesktopTabController controller(DesktopTabType::remoteScreen, &ctx);
        QWidget top;  // goes before the controller it shows
        ctx.attach(&top);
        // Set before tabs are added, so that the strip's moves to a tab are not put off while the
        // test aims its pointer at the items.
        controller.moveDelayMs = 0;
        QStringList keys;
        for (int i = 0; i < n; ++i) {
          TabInfo t = tab(QString(QLatin1Char('A' + i)));
          t.selectedIcon = icon(Qt::blue);
          t.unselectedIcon = icon(Qt::gray);
          keys << t.key;
          controller.add(t);
        }
        // Adding tabs may itself change the selection, so the starting one is set explicitly once
        // the tabs are in.
        controller.jumpTo(selected, false);
        QStringList removed;
        // Hooked up after the tabs are in place, so the list holds just what the click on the
        // close button removes. Exactly one key is expected, which also catches a handler that
        // runs twice.
        controller.onRemoved = [&](int, const QString &key) { removed << key; };
        DesktopTabOptions options;
        options.labelGetter = [](const QString &label) { return std::make_shared<cv::Observable<QString>>(label); };
        options.selectedBorderColor = QColor(0xFF4A7ABD);
        auto *frame = new DesktopTab(controller, options, &top);
        auto *lay = new QVBoxLayout(&top);
        lay->addWidget(frame);
        top.resize(800, 300);
        top.show();
        // Hover and clicks depend on real geometry and a window that is on screen, so the round
        // stops here if the window does not come up.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&top));

        QWidget *item = frame->strip()->items().at(closed);
        // Moving over the item is what brings its close button out. The search below takes the
        // visible icon button among the item's children, and fails if hovering showed none.
        QTest::mouseMove(item, item->rect().center());
        QCoreApplication::processEvents();
        ActionIcon *close = nullptr;
        for (auto *b : item->findChildren<ActionIcon *>())
          if (b->isVisible()) close = b;
        ASSERT_NE(close, nullptr) << "the close button shows while the pointer is on the tab";
        QTest::mouseMove(close, close->rect().center());
        QTest::mouseClick(close, Qt::LeftButton, {}, close->rect().center());
        // The pointer goes on over the strip while the removed tab's item is on its way out.
        for (QWidget *other : frame->strip()->items()) QTest::mouseMove(other, other->rect().center());
        // Runs the pending deletion of the old items after the pointer has passed over the new
        // ones. A late event that still reached a removed item would surface here.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();

        QStringList left = keys;
        left.removeAt(closed);
        EXPECT_EQ(removed, QStringList{keys[closed]});
        ASSERT_EQ(controller.length(), n - 1);
        // Closing the last tab, or one before the selected tab, moves the index back by one but
        // not below 0; other cases select the first tab. With four tabs and index 2 selected,
        // closing 1 gives 1, which is the same tab at its new place; closing 3 gives 1; closing 2
        // gives 0.
        const int expected = (closed == n - 1 || closed < selected) ? std::max(0, selected - 1) : 0;
        EXPECT_EQ(controller.selected(), expected);
        QStringList drawn;
        // An item's object name is a prefix of six characters followed by the tab's key. Cutting
        // the prefix gives the keys in drawn order, to compare with the keys that should be left.
        for (QWidget *w : frame->strip()->items()) drawn << w->objectName().mid(6);
        EXPECT_EQ(drawn, left);
        ASSERT_TRUE(cvtest::waitUntil(
            [&] { return frame->pages()->currentWidget() == controller.widget(left[expected]); }, 30000));
        // The strip still works: the first remaining tab takes a click.
        QTest::mouseClick(frame->strip()->items().first(), Qt::LeftButton);
        EXPECT_EQ(controller.selected(), 0);
        // The hook writes to a list declared after the controller, so the list is destroyed first.
        // Clearing the hook keeps the controller from calling into it while the round is torn
        // down.
        controller.onRemoved = nullptr;
      }
    }
  }
}

// Events sent by the fake must reach two places that have to agree: the frame's own observables
// and the window's StateGlobal, from which the resize edge follows. The steps build on each other,
// so their order matters.
TEST_F(DesktopTabTest, WindowEventsReachTheFrame) {
  DesktopTabController controller(DesktopTabType::fileTransfer, &context);
  controller.add(tab(QStringLiteral("p1")));
  QList<bool> saves;
  DesktopTabOptions options;
  options.saveFrame = [&](bool flush) { saves << flush; };
  // Set before the frame exists, because no Maximize event is sent for it: the frame can learn of
  // it only by asking.
  fake->maximized[2] = true;
  DesktopTab *frame = makeTab(controller, options);
  EXPECT_TRUE(fake->preventClose.value(2));  // closing is the frame's business
  ASSERT_TRUE(cvtest::waitUntil([&] { return frame->maximized.value(); }, 30000));  // read once after start

  // The window's state holds it: the resize edges follow.
  StateGlobal &state = StateGlobal::instance(context);
  EXPECT_TRUE(state.maximize());
  // A maximized window has no resize edge, so its width is 0; it comes back as 5 once the window
  // is unmaximized.
  EXPECT_EQ(state.resizeEdgeSize(), 0.0);

  // The fake's answer is changed along with the event, so a frame that asks again and one that
  // trusts the event come to the same result.
  fake->maximized[2] = false;
  fake->emitEvent(2, cv::WindowEvent::Unmaximize);
  EXPECT_FALSE(frame->maximized.value());
  EXPECT_FALSE(state.maximize());
  EXPECT_EQ(state.resizeEdgeSize(), 5.0);
  fake->emitEvent(2, cv::WindowEvent::Minimize);
  EXPECT_TRUE(frame->minimized.value());
  EXPECT_TRUE(state.isMinimized);
  fake->emitEvent(2, cv::WindowEvent::Maximize);
  EXPECT_FALSE(frame->minimized.value());
  EXPECT_FALSE(state.isMinimized);
  EXPECT_TRUE(frame->maximized.value());
  EXPECT_TRUE(state.maximize());
  EXPECT_EQ(frame->panel()->maximizeButton()->toolTip(), QStringLiteral("Restore"));
  // Minimised while maximised, then back: maximised again, though no maximise is reported.
  fake->maximized[2] = true;
  fake->emitEvent(2, cv::WindowEvent::Minimize);
  // Minimizing clears the maximized flag in the state although the window will come back
  // maximized. The Restore event therefore has to ask the window again, and the fake still answers
  // true.
  EXPECT_FALSE(state.maximize());
  fake->emitEvent(2, cv::WindowEvent::Restore);
  EXPECT_FALSE(state.isMinimized);
  EXPECT_TRUE(state.maximize());
  EXPECT_TRUE(frame->maximized.value());
  fake->emitEvent(2, cv::WindowEvent::Move);
  fake->emitEvent(2, cv::WindowEvent::Resize);
  fake->emitEvent(7, cv::WindowEvent::Resize);  // another window's event
  // Seven events went to window 2 and four of them saved the frame, each without a flush. The
  // total is what is checked, so a save added for window 7 or for another event kind would show as
  // a fifth entry.
  EXPECT_EQ(saves, (QList<bool>{false, false, false, false}));
}

// Three answers to the same close request: no, no answer, and no question at all because the
// window is empty. The journal shows what happened to the window and the controller's length what
// happened to its tabs.
TEST_F(DesktopTabTest, ClosingASubWindowAsksItsPageKeepsItOnNoAndHidesItOtherwise) {
  DesktopTabController controller(DesktopTabType::remoteScreen, &context);
  controller.add(tab(QStringLiteral("p1")));
  controller.add(tab(QStringLiteral("p2")));
  controller.add(tab(QStringLiteral("p3")));
  // The hook captures this by reference, so assigning a new value later changes what the next
  // close is told.
  std::optional<bool> answer = false;
  int asked = 0;
  QList<bool> saves;
  DesktopTabOptions options;
  options.onWindowCloseButton = [&] {
    ++asked;
    return answerWith(answer);
  };
  options.saveFrame = [&](bool flush) { saves << flush; };
  makeTab(controller, options);
  // Making and showing the frame may have written entries of its own. The journal is compared as a
  // whole below, so it must start empty.
  fake->journal.clear();
  fake->emitEvent(2, cv::WindowEvent::Close);  // from the taskbar
  QCoreApplication::processEvents();
  EXPECT_EQ(asked, 1);
  // Closing saves with a flush, unlike moves and resizes, and does so even when the answer then
  // keeps the window open.
  EXPECT_EQ(saves, QList<bool>{true});
  EXPECT_EQ(controller.length(), 3);
  // On a no the window is brought back with show and focus. Comparing the whole journal also
  // proves that no hide was sent.
  EXPECT_EQ(fake->journal, (QStringList{QStringLiteral("show 2"), QStringLiteral("focus 2")}));

  answer = std::nullopt;  // no answer closes as well
  fake->journal.clear();
  fake->emitEvent(2, cv::WindowEvent::Close);
  // The last step to wait for is the message to window 0, the main window, that this one is
  // hidden. By then the tabs are closed and the window itself is hidden, which the next checks
  // rely on.
  ASSERT_TRUE(cvtest::waitUntil([&] { return fake->journal.contains(QStringLiteral("invoke 0 hide ")); }, 30000));
  EXPECT_EQ(controller.length(), 0);
  EXPECT_TRUE(fake->journal.contains(QStringLiteral("hide 2")));

  // An empty window closes without asking.
  fake->journal.clear();
  fake->emitEvent(2, cv::WindowEvent::Close);
  ASSERT_TRUE(cvtest::waitUntil([&] { return fake->journal.contains(QStringLiteral("hide 2")); }, 30000));
  // Two closes asked, the refused one and the unanswered one; the third found no tabs and left the
  // count at 2.
  EXPECT_EQ(asked, 2);
}

// It is the controller's type that makes this frame act for window 0: the context still has id 2,
// yet the close event is sent to 0 and "hide 0" is expected.
TEST_F(DesktopTabTest, TheMainWindowIsOnlyHiddenAndMarkedInactive) {
  DesktopTabController controller(DesktopTabType::main, &context);
  controller.add(tab(QStringLiteral("Home")));
  makeTab(controller);
  auto &manager = CorvaneMultiWindowManager::of(context);
  // Two windows are registered so that the test can tell removing window 0 from clearing the list:
  // 5 must remain.
  QCoro::waitFor(manager.registerActiveWindow(0));
  QCoro::waitFor(manager.registerActiveWindow(5));
  fake->emitEvent(0, cv::WindowEvent::Close);
  ASSERT_TRUE(cvtest::waitUntil([&] { return fake->journal.contains(QStringLiteral("hide 0")); }, 30000));
  EXPECT_EQ(manager.activeWindows(), QList<int>{5});
  EXPECT_TRUE(manager.hiddenWindows().isEmpty());
  // The tabs of the main window outlive the close, whereas a sub-window loses its own, so Home is
  // there when the window is shown again.
  EXPECT_EQ(controller.length(), 1);
}

TEST_F(DesktopTabTest, TwoQuickTapsOnTheBarMaximizeAndAThirdRestores) {
  // Sets how close two taps must be to count as a pair. The clicks below come 100 ms apart, well
  // inside 500.
  core().script("get_double_click_time", {{"value", 500}});
  DesktopTabController controller(DesktopTabType::portForward, &context);
  controller.add(tab(QStringLiteral("p1")));
  DesktopTab *frame = makeTab(controller);
  QWidget *drag = frame->findChild<QWidget *>(QStringLiteral("cvDragArea"));
  ASSERT_NE(drag, nullptr);
  const QPoint empty(drag->width() - 5, drag->height() / 2);  // the bar outside the tabs
  // The first tap lands on the strip's empty end and the second on the drag area beside it. They
  // still make a pair, so both places must feed the same tap count.
  QTest::mouseClick(frame->strip()->viewport(), Qt::LeftButton, {}, QPoint(frame->strip()->viewport()->width() - 3, 5));
  QTest::mouseClick(drag, Qt::LeftButton, {}, empty, 100);
  EXPECT_TRUE(frame->maximized.value());
  EXPECT_TRUE(StateGlobal::instance(context).maximize());
  EXPECT_TRUE(fake->maximized.value(2));
  // This third tap pairs with the second one, as the time since then is also below 500 ms. The
  // count is not reset after a pair, so the window is restored at once.
  QTest::mouseClick(drag, Qt::LeftButton, {}, empty, 100);
  EXPECT_FALSE(frame->maximized.value());
  EXPECT_FALSE(StateGlobal::instance(context).maximize());
  EXPECT_TRUE(fake->journal.contains(QStringLiteral("unmaximize 2")));
}

// A double click as the window system delivers it (press, release, then the second press as a
// double-click event) on the empty bar toggles maximise; the caption button follows.
TEST_F(DesktopTabTest, ADoubleClickOnTheBarTogglesMaximiseAndTheButtonSaysRestore) {
  // A short interval keeps the test quick: the pauses of 300 ms below are longer than 200, so each
  // double click starts a fresh pair.
  core().script("get_double_click_time", {{"value", 200}});
  DesktopTabController controller(DesktopTabType::remoteScreen, &context);
  controller.add(tab(QStringLiteral("p1")));
  DesktopTab *frame = makeTab(controller);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  QWidget *viewport = frame->strip()->viewport();
  // The double click is sent to the native window, not to a widget, so Qt finds the receiver
  // itself. The point must therefore be in window coordinates, three pixels in from the strip's
  // right end where no tab lies.
  const QPoint onBar = viewport->mapTo(&window, QPoint(viewport->width() - 3, viewport->height() / 2));
  ActionIcon *button = frame->panel()->maximizeButton();
  ASSERT_NE(button, nullptr);
  EXPECT_EQ(button->toolTip(), QStringLiteral("Maximize"));

  QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, onBar);
  EXPECT_TRUE(fake->maximized.value(2));
  EXPECT_TRUE(frame->maximized.value());
  // Glyph and tooltip are both checked, as they are separate properties and the button would
  // mislead if one of them stayed behind.
  EXPECT_EQ(button->glyph(), Glyph::Restore);
  EXPECT_EQ(button->toolTip(), QStringLiteral("Restore"));

  cvtest::drainPendingTasks(300);  // a new double click, not a third tap: the time between is the point
  QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, onBar);
  EXPECT_FALSE(fake->maximized.value(2));
  EXPECT_FALSE(frame->maximized.value());
  EXPECT_EQ(button->toolTip(), QStringLiteral("Maximize"));

  // A double click on a tab is the tab's: it selects, nothing else.
  cvtest::drainPendingTasks(300);
  QWidget *item = frame->strip()->items().first();
  // The same gesture at the centre of a tab. The window was restored just before, so a maximize
  // that leaked through from the tab would turn the fake's flag true.
  QTest::mouseDClick(window.windowHandle(), Qt::LeftButton, {}, item->mapTo(&window, item->rect().center()));
  EXPECT_FALSE(fake->maximized.value(2));
}

// Twelve tabs are too wide for the 800 pixel window, so some must lie outside the view. Adding
// them may scroll the strip, hence the return to the first tab before the frame is made and to
// scroll position 0 after.
TEST_F(DesktopTabTest, TheDropDownListsTabsScrolledOutOfViewAndJumpsToThem) {
  DesktopTabController controller(DesktopTabType::remoteScreen, &context);
  for (int i = 1; i <= 12; ++i) controller.add(tab(QStringLiteral("peer-number-%1").arg(i)));
  controller.jumpTo(0);
  DesktopTab *frame = makeTab(controller);
  frame->strip()->horizontalScrollBar()->setValue(0);
  // Asks for the list of hidden tabs right away instead of waiting for the strip to report it
  // after scrolling.
  frame->strip()->reportVisibility();
  const QStringList hidden = frame->invisibleTabKeys.value();
  ASSERT_FALSE(hidden.isEmpty());
  EXPECT_FALSE(hidden.contains(QStringLiteral("peer-number-1")));
  EXPECT_TRUE(hidden.contains(QStringLiteral("peer-number-12")));
  EXPECT_TRUE(frame->panel()->dropDown()->isVisible());

  // The menu is built within this call, so its items can be looked up on the next line. The future
  // finishes when the menu has closed.
  QFuture<void> closed = frame->panel()->openDropDown(QPoint(700, 20));
  QWidget *item = window.findChild<QWidget *>(QStringLiteral("cvDropDownItem_peer-number-12"));
  ASSERT_NE(item, nullptr);
  auto *text = item->findChild<QLabel *>();
  // The number shown counts from 1, so the tab at index 11 reads 12.
  EXPECT_EQ(text->text(), QStringLiteral("12. peer-number-12"));
  // The named widget is the content inside a row, and it is the row around it that reacts to the
  // click.
  QTest::mouseClick(item->parentWidget(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return closed.isFinished(); }, 30000));
  // The jump is checked after the menu has closed, by which time the item's action has run.
  EXPECT_EQ(controller.selected(), 11);

  // One tab: never a drop-down.
  while (controller.length() > 1) controller.remove(1);
  // Removing index 1 until one tab is left keeps the first. With nothing to choose from, the
  // button hides at once, without waiting for the strip to report again.
  EXPECT_FALSE(frame->panel()->dropDown()->isVisible());
}

// The selected tab stays in view when the window is made narrower; and the window's buttons stay
// whole at the strip's end however little room the tabs leave.
TEST_F(DesktopTabTest, ANarrowerWindowKeepsTheSelectedTabAndTheButtonsInView) {
  DesktopTabController controller(DesktopTabType::remoteScreen, &context);
  for (int i = 1; i <= 5; ++i) controller.add(tab(QStringLiteral("peer-number-%1").arg(i)));
  controller.jumpTo(3);
  DesktopTab *frame = makeTab(controller);
  window.resize(1000, 300);
  cvtest::drainPendingTasks(30);
  // Collects the tooltips of visible buttons that stick out of the window. Positions are mapped to
  // the window, since a button can lie fully inside its panel while the panel itself runs past the
  // edge. The names make a failure readable.
  const auto buttonsCut = [&] {
    QStringList cut;
    for (QWidget *button : frame->panel()->findChildren<ActionIcon *>())
      if (button->isVisible() && !window.rect().contains(QRect(button->mapTo(&window, QPoint(0, 0)), button->size())))
        cut << button->toolTip();
    return cut;
  };
  // The widths shrink step by step without going back, so a scroll position left over from the
  // wider window has to be corrected each time. At each of them the five tabs do not fit and the
  // drop-down is expected.
  for (int width : {700, 420, 300}) {
    SCOPED_TRACE(width);
    window.resize(width, 300);
    const QString selectedKey = controller.tabs()[controller.selected()].key;
    EXPECT_TRUE(cvtest::waitUntil([&] { return !frame->invisibleTabKeys.value().contains(selectedKey); }, 30000))
        << "the selected tab is scrolled into view";
    // Once the drop-down of the tabs out of view has come, the panel has its room.
    EXPECT_TRUE(cvtest::waitUntil([&] { return frame->panel()->dropDown()->isVisible() && buttonsCut().isEmpty(); }, 30000))
        << "cut: " << buttonsCut().join(QStringLiteral(", ")).toStdString();
  }
}

// The dialog is replaced by an asker that answers at once. What counts is the result handed to the
// caller and what is written to the local option, including that a refusal writes nothing.
TEST_F(DesktopTabTest, ClosingTheConfirmationWithOkStoresTheCheckBox) {
  struct Case {
    CloseConfirmAnswer answer;
    bool expected;
    std::vector<std::string> stored;
  };
  // An answer holds whether closing was confirmed and whether to ask again next time. Confirmed
  // without asking again stores "N"; confirmed with asking again stores an empty value; a refusal
  // stores nothing, whatever the box says.
  const Case cases[] = {
      {{true, false}, true, {"N"}},
      {{true, true}, true, {""}},
      {{false, false}, false, {}},
  };
  for (const auto &c : cases) {
    core().clearCalls();
    setCloseConfirmAsker(context, [a = c.answer] {
      QPromise<CloseConfirmAnswer> p;
      p.start();
      p.addResult(a);
      p.finish();
      return p.future();
    });
    EXPECT_EQ(QCoro::waitFor(closeConfirmDialog(context)), c.expected);
    std::vector<std::string> stored;
    for (const auto &call : core().callsOf("main_set_local_option")) {
      EXPECT_EQ(call["key"], "enable-confirm-closing-tabs");
      stored.push_back(call["value"]);
    }
    // The whole list of writes is compared, so a second write of the same value fails as well as a
    // wrong one.
    EXPECT_EQ(stored, c.stored);
  }
}

// The other clients store an empty value for a ticked box; here the same choice must be written as
// "Y". The answer is a yes in both rounds, so just the check box differs.
TEST_F(DesktopTabTest, ACustomClientStoresTheConfirmationAsAnExplicitYesOrNo) {
  core().script("is_custom_client", {{"value", true}});
  // Structured bindings cannot be captured by plain name in older standards, so the asker below
  // copies the value through an init capture. The copy also keeps it independent of the loop
  // variable.
  for (const auto &[confirmNextTime, expected] : {std::pair{true, "Y"}, std::pair{false, "N"}}) {
    core().clearCalls();
    setCloseConfirmAsker(context, [confirmNextTime = confirmNextTime] {
      QPromise<CloseConfirmAnswer> p;
      p.start();
      p.addResult(CloseConfirmAnswer{true, confirmNextTime});
      p.finish();
      return p.future();
    });
    EXPECT_TRUE(QCoro::waitFor(closeConfirmDialog(context)));
    const auto stored = core().callsOf("main_set_local_option");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]["value"], expected);
  }
}

// The strip in each theme, and after a change back and forth: the labels take the theme's tab
// colours and read on the bar, the selected one included.
TEST_F(DesktopTabTest, TheStripDrawsInTheThemeAndFollowsAChange) {
  DesktopTabController controller(DesktopTabType::remoteScreen, &context);
  controller.add(tab(QStringLiteral("p1")));
  controller.add(tab(QStringLiteral("p2")));
  DesktopTabOptions options;
  options.selectedBorderColor = QColor(0xFF4A7ABD);
  DesktopTab *frame = makeTab(controller, options);
  controller.jumpTo(1);
  // Dark comes twice: the first round may draw right merely because of how the strip was built,
  // while the last shows that the colours return after a real change.
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(context).apply(mode);
    const TabbarTheme &colors = mode == ThemeMode::dark ? TabbarTheme::dark() : TabbarTheme::light();
    // The window is drawn after the theme is applied, and the contrast is measured on these
    // pixels. A correct palette alone would not prove that the text can be read on the bar behind
    // it.
    const QImage img = cvtest::drawn(&window);
    const auto items = frame->strip()->items();
    ASSERT_EQ(items.size(), 2);
    for (int i = 0; i < 2; ++i) {
      // An item may hold labels without text, so the one that carries text is picked; it shows the
      // tab's name.
      QLabel *label = nullptr;
      for (QLabel *l : items[i]->findChildren<QLabel *>())
        if (!l->text().isEmpty()) label = l;
      ASSERT_NE(label, nullptr);
      EXPECT_EQ(label->palette().color(QPalette::WindowText),
                i == 1 ? colors.selectedTextColor : colors.unselectedTextColor);
      // The measure is taken over the label's own rectangle within the window image. The bound
      // applies to the unselected tab too, whose text colour is a different one.
      EXPECT_GE(cvtest::textContrast(img, cvtest::rectIn(&window, label)), 90) << i;
    }
  }
}

// Home is a tab like the others in the controller, but the strip stays empty while it is alone.
// Opening Settings makes both appear, and closing it leads back to Home.
TEST_F(DesktopTabTest, TheMainPageHasHomeAndOpensSettingsOnce) {
  auto *page = new DesktopTabPage(context, &window);
  auto *lay = new QVBoxLayout(&window);
  lay->addWidget(page);
  window.show();
  EXPECT_TRUE(isInHomePage(context));
  // Without a home page of its own the tab shows an empty one.
  EXPECT_EQ(page->tab()->pages()->currentWidget()->objectName(), QStringLiteral("cvHomePage"));
  EXPECT_TRUE(page->tab()->strip()->items().isEmpty());  // only Home: no tabs drawn
  ASSERT_NE(page->settingsButton(), nullptr);
  page->settingsButton()->click();
  // The second click must find the tab that the first one opened and select it again, so the
  // length stays at 2.
  page->settingsButton()->click();
  EXPECT_EQ(page->controller().length(), 2);
  EXPECT_EQ(page->controller().selected(), 1);
  EXPECT_FALSE(isInHomePage(context));
  EXPECT_EQ(page->tab()->strip()->items().size(), 2);
  // Closing by key goes through the same path a user's close would end in, and index 0 is all that
  // is left to select.
  page->controller().closeBy(QStringLiteral("Settings"));
  EXPECT_EQ(page->controller().selected(), 0);
}

TEST_F(DesktopTabTest, TheHomePageIsMadeInTheTabFramesPageStack) {
  QWidget *host = nullptr;
  QPointer<QWidget> home;
  // The factory runs inside the constructor, so host and home are set by the time it returns. It
  // gets the page stack as parent, which means the home page never exists as a window of its own.
  auto *page = new DesktopTabPage(context, &window, [&](QWidget *h) {
    host = h;
    home = new QLabel(QStringLiteral("home"), h);
    return home.data();
  });
  ASSERT_TRUE(home);
  EXPECT_EQ(host, page->tab()->pages());
  EXPECT_EQ(home->parentWidget(), page->tab()->pages());
  EXPECT_EQ(page->controller().tabs().value(0).page, home);
  // Position 0 in the stack matches the tab's index in the controller. Were the page added a
  // second time or wrapped in another widget, this lookup or the parent check would fail.
  EXPECT_EQ(page->tab()->pages()->indexOf(home), 0);
  EXPECT_EQ(page->tab()->pages()->currentWidget(), home);
}

// A page may arrive after its tab was added. The first one is accepted; a page for a tab that has
// one, or for an unknown key, is deleted by the controller, which owns what it was handed either
// way.
TEST_F(DesktopTabTest, ATabGetsALatePageOnlyWhenItHasNone) {
  DesktopTabController controller(DesktopTabType::main, &context);
  TabInfo home = tab(QStringLiteral("Home"));
  // The helper gives each tab a page, so it is deleted here to get a tab that has none.
  delete home.page;
  controller.add(home);
  int changes = 0;
  // Connected after the tab was added, so the count covers the setPage calls alone. One change for
  // three calls shows that the two refused pages notify nobody.
  QObject::connect(&controller, &DesktopTabController::changed, [&] { ++changes; });
  QPointer<QWidget> first = new QWidget, second = new QWidget, stray = new QWidget;
  controller.setPage(QStringLiteral("Home"), first);
  controller.setPage(QStringLiteral("Home"), second);  // the tab keeps the page it has
  controller.setPage(QStringLiteral("Settings"), stray);  // no such tab
  EXPECT_EQ(controller.tabs().value(0).page, first);
  EXPECT_EQ(changes, 1);
  // Refused pages go by deferred delete; without this flush the pointers to them would still be
  // set.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(second);  // dropped, not leaked
  EXPECT_FALSE(stray);
  EXPECT_TRUE(first);
  // No frame shows this controller, so nothing else takes the accepted page and the test deletes
  // it.
  delete first;
}

TEST_F(DesktopTabTest, AnIncomingOnlyBuildSizesTheMainWindowToTheSelectedTab) {
  // Scripted before the page is made, since the page decides in its constructor whether to have a
  // settings button.
  core().script("is_incoming_only", {{"value", true}});
  auto *page = new DesktopTabPage(context, &window);
  EXPECT_EQ(page->settingsButton(), nullptr);
  // Settings can still be opened without the button, through the static entry that finds the page
  // by its context. The window grows to 768x600 and may be resized.
  DesktopTabPage::onAddSetting(context);
  EXPECT_TRUE(fake->journal.contains(QStringLiteral("size 768x600")));
  EXPECT_TRUE(fake->resizable);
  // Going back to Home shrinks the window and fixes its size again, so both the size and the
  // resizable flag follow the selected tab.
  page->controller().jumpTo(0);
  EXPECT_TRUE(fake->journal.contains(QStringLiteral("size 291x338")));
  EXPECT_FALSE(fake->resizable);
}

// The label comes from an alias, a host name in the peer's record and the id. An alias that equals
// the host name apart from case stands alone, a different host name is added after "@", and
// without an alias the id is shown.
TEST_F(DesktopTabTest, TabLabelsAndWindowNames) {
  core().script("main_get_app_name_sync", {{"value", "Corvane"}});
  struct Case {
    const char *alias;
    json record;
    const char *expected;
  };
  const Case cases[] = {
      {"Office", json{{"info", {{"hostname", "OFFICE"}}}}, "Office"},
      {"Office", json{{"info", {{"hostname", "desk-7"}}}}, "Office@desk-7"},
      {"", json(nullptr), "123456789"},
      {"", json("not json"), "123456789"},
  };
  for (const auto &c : cases) {
    core().clearScripts();
    // Turns the case's record into what the core would return: an object becomes its JSON text, a
    // string becomes the broken text "{", and null becomes an empty reply. The last two must both
    // fall back to the id without failing.
    core().script("main_get_peer_sync", {{"value", c.record.is_object() ? c.record.dump() : (c.record.is_string() ? "{" : "")}});
    EXPECT_EQ(getDesktopTabLabel(context, QStringLiteral("123456789"), QString::fromUtf8(c.alias)), QString::fromUtf8(c.expected));
  }
  core().clearScripts();
  // The loop cleared the scripts to swap peer records, so the app name has to be scripted again
  // for the window names.
  core().script("main_get_app_name_sync", {{"value", "Corvane"}});
  EXPECT_EQ(getWindowName(context), QStringLiteral("Corvane"));
  EXPECT_EQ(getWindowNameWithId(context, QStringLiteral("123"), WindowType::RemoteDesktop),
            QStringLiteral("123 - Remote Desktop - Corvane"));
}

// Without a kind given, a window is named by its own kind, as the entry routine set it.
TEST_F(DesktopTabTest, EveryWindowKindIsNamedByItsOwnKind) {
  core().script("main_get_app_name_sync", {{"value", "Corvane"}});
  core().script("main_get_peer_sync", {{"value", ""}});
  struct Case {
    std::optional<WindowType> kind;
    const char *name;
  };
  // Four kinds put a name of their own before the app name. The rest, which includes a window with
  // no kind set, show the app name alone.
  const Case cases[] = {
      {std::nullopt, "Corvane"},
      {WindowType::Main, "Corvane"},
      {WindowType::RemoteDesktop, "Remote Desktop - Corvane"},
      {WindowType::FileTransfer, "File Transfer - Corvane"},
      {WindowType::ViewCamera, "View Camera - Corvane"},
      {WindowType::PortForward, "Port Forward - Corvane"},
      {WindowType::Terminal, "Corvane"},
      {WindowType::Unknown, "Corvane"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The kind is set on the window's environment, and the calls below leave out the kind
    // argument. That is the path under test: the default comes from the window and not from a
    // fixed value.
    WindowEnv::of(context).currentWindowType = c.kind;
    EXPECT_EQ(getWindowName(context), QString::fromUtf8(c.name));
    EXPECT_EQ(getWindowNameWithId(context, QStringLiteral("123")), QStringLiteral("123 - ") + QString::fromUtf8(c.name));
  }
  // A kind given wins over the window's own.
  WindowEnv::of(context).currentWindowType = WindowType::FileTransfer;
  EXPECT_EQ(getWindowName(context, WindowType::ViewCamera), QStringLiteral("View Camera - Corvane"));
  WindowEnv::of(context).currentWindowType.reset();
}

// Full screen goes through the window's state, so the tab bar and the toolbar's entry follow it.
TEST_F(DesktopTabTest, AWindowForALocalScreenMovesThereAndGoesFullScreenLater) {
  StateGlobal &state = StateGlobal::instance(context);
  QList<bool> switched;
  // Stands in for the real switch and records each request. The state object still updates itself,
  // which is how the tab bar comes to be hidden.
  state.windowFullscreenSetter = [&](int, bool on) { switched << on; };
  // The target is given by its two corners, so it is the 1920 by 1080 area that starts at x =
  // 1920. The last argument is the delay in milliseconds before full screen.
  tryMoveToScreenAndSetFullscreen(context, QRectF(QPointF(1920, 0), QPointF(3840, 1080)), 30);
  // The window is first put inside the target, 30 pixels from its left and top: 1920 + 30 = 1950.
  // It has to be on that screen before it fills it, so full screen is still off at this point.
  EXPECT_EQ(fake->frames.value(2), QRectF(1950, 30, 600, 400));
  EXPECT_FALSE(state.fullscreen());
  ASSERT_TRUE(cvtest::waitUntil([&] { return state.fullscreen(); }, 30000));
  EXPECT_FALSE(state.showTabBar());
  EXPECT_EQ(switched, QList<bool>{true});
  // Already full screen over the target: left as it is.
  fake->frames[2] = QRectF(1920, 0, 1920, 1080);
  tryMoveToScreenAndSetFullscreen(context, QRectF(QPointF(1920, 0), QPointF(3840, 1080)), 0);
  // Both conditions held, the frame matching the target and full screen being on, so the window
  // was not moved to 1950, 30.
  EXPECT_EQ(fake->frames.value(2), QRectF(1920, 0, 1920, 1080));
  // Not full screen any more: moved and switched again.
  state.setFullscreen(false);
  tryMoveToScreenAndSetFullscreen(context, QRectF(QPointF(1920, 0), QPointF(3840, 1080)), 0);
  // The frame still matched the target but full screen was off, and that alone is enough to start
  // over.
  EXPECT_EQ(fake->frames.value(2), QRectF(1950, 30, 600, 400));
  ASSERT_TRUE(cvtest::waitUntil([&] { return state.fullscreen(); }, 30000));
  EXPECT_FALSE(fake->journal.contains(QStringLiteral("fullscreen 2 1"))) << "not behind the window state's back";

  // The input gives edges and the result a position with a size: width 11 - 1 = 10, height 22 - 2
  // = 20.
  EXPECT_EQ(parseParamScreenRect(json::parse(R"({"screen_rect":{"l":1.0,"t":2.0,"r":11.0,"b":22.0}})")), QRectF(1, 2, 10, 20));
  // A field of the wrong type and an absent rectangle both give no value, so a caller need not
  // catch anything for malformed input.
  EXPECT_FALSE(parseParamScreenRect(json::parse(R"({"screen_rect":{"l":"x"}})")).has_value());
  EXPECT_FALSE(parseParamScreenRect(json::object()).has_value());
}

// A window that received a new session is placed for its display: the display reaches the
// position store, which steps the window per display; a screen rectangle or earlier tabs place
// nothing.
TEST_F(DesktopTabTest, ANewSessionsWindowIsPlacedForItsDisplay) {
  struct Case {
    int tabsBefore;
    std::optional<int> display;
    std::optional<QRectF> screenRect;
    QStringList restored;
  };
  // A position is restored when the session is the window's first and no screen rectangle is
  // given. The display may be absent, recorded as "none", and the restore still runs. One earlier
  // tab or a rectangle is enough to leave the list empty.
  const Case cases[] = {
      {0, 2, std::nullopt, {QStringLiteral("2 p1 2")}},
      {0, std::nullopt, std::nullopt, {QStringLiteral("2 p1 none")}},
      {1, 2, std::nullopt, {}},
      {0, 2, QRectF(0, 0, 1280, 800), {}},
  };
  for (const auto &c : cases) {
    // Packs the case into one number for the trace: one earlier tab and display 2 give 102, and no
    // display gives -1.
    SCOPED_TRACE(c.tabsBefore * 100 + c.display.value_or(-1));
    QStringList restored;
    CorvaneMultiWindowManager::of(context).restoreWindowPosition =
        [&restored](WindowType type, int id, QString peer, std::optional<int> display) {
          EXPECT_EQ(type, WindowType::ViewCamera);
          restored << QStringLiteral("%1 %2 %3").arg(id).arg(peer, display ? QString::number(*display) : QStringLiteral("none"));
          // The hook itself is an ordinary function, and the task comes from a second lambda that
          // captures nothing. A coroutine lambda refers to its captures through the lambda object,
          // which here is gone as soon as the call returns, so it must not have any.
          return []() -> QCoro::Task<> { co_return; }();
        };
    QCoro::waitFor(setNewConnectWindowFrame(context, 2, QStringLiteral("p1"), c.tabsBefore, WindowType::ViewCamera,
                                            c.display, c.screenRect));
    EXPECT_EQ(restored, c.restored);
  }
  // The hook refers to a list that ended with the last round of the loop, so it must not outlive
  // this point.
  CorvaneMultiWindowManager::of(context).restoreWindowPosition = nullptr;
  StateGlobal::instance(context).windowFullscreenSetter = nullptr;
}

// Pure arithmetic, with no widgets: the menu starts at the anchor and is moved just far enough to
// stay inside the padding.
TEST(PopupMenuPlacement, TheMenuStaysInsideTheWindow) {
  struct Case {
    QRect anchor;
    QSize menu;
    QPoint expected;
    const char *why;
  };
  const QRect overlay(0, 0, 800, 600);
  const QMargins padding(4, 6, 4, 6);
  // The limit is the window's size less the padding and the menu: 800 - 4 - 120 = 676 across and
  // 600 - 6 - 80 = 514 down. For the menu 900 high that limit is negative, and the top padding
  // wins, so its beginning stays in view.
  const Case cases[] = {
      {{100, 100, 1, 1}, {120, 80}, {100, 100}, "room enough: at the anchor"},
      {{790, 100, 1, 1}, {120, 80}, {676, 100}, "at the right edge: pushed left to the padding"},
      {{100, 580, 1, 1}, {120, 80}, {100, 514}, "near the bottom: pushed up"},
      {{100, 100, 1, 1}, {120, 900}, {100, 6}, "taller than the window: at the top padding"},
      {{0, 0, 1, 1}, {50, 50}, {4, 6}, "at the corner: inside the padding"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(popupMenuPosition(overlay, padding, c.anchor, c.menu), c.expected);
  }
}

// A card's menu opened at the window's edge was cut off there: its shadow ends at the window, and
// the card had no edge of its own, so its right side and corner looked lost. And a window pushed
// partly past the screen's edge held the menu where nobody saw it.
TEST(PopupMenuPlacement, AMenuLiesWhollyOnTheScreenAndShowsItsOwnEdge) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    const char *why;
    QPoint window;    // the window's top-left corner on the screen
    QPoint anchor;    // in the window
    QPoint expected;  // the menu's top-left corner in the window
  };
  std::vector<PopupMenuItem> sample(2);
  sample[0].text = QStringLiteral("Connect");
  sample[1].text = QStringLiteral("Terminal (Run as administrator) (beta)");
  // The menu's size depends on font and style, so it is measured on a throwaway menu with the same
  // items, and the expected positions are worked out from it.
  const QSize menuSize = PopupMenu(sample).size();
  // QRect::right() is the last pixel inside, so right() + 1 - 400 leaves 400 of the window's 600
  // pixels on the screen, and the menu must end there: 400 less its width. The bottom case works
  // the same way with 300 of 400 pixels.
  const Case cases[] = {
      {"room enough: at the anchor", screen.topLeft() + QPoint(20, 20), {100, 100}, {100, 100}},
      {"at the window's right edge: pushed left to it",
       screen.topLeft() + QPoint(20, 20),
       {590, 100},
       {600 - menuSize.width(), 100}},
      {"the window partly past the screen's right edge: pushed left onto the screen",
       QPoint(screen.right() + 1 - 400, screen.top() + 20),
       {500, 100},
       {400 - menuSize.width(), 100}},
      {"the window partly past the screen's bottom: pushed up onto the screen",
       QPoint(screen.left() + 20, screen.bottom() + 1 - 300),
       {100, 290},
       {100, 300 - menuSize.height()}},
  };
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light})
    for (const auto &c : cases) {
      SCOPED_TRACE(std::string(c.why) + ", " + toShortString(mode).toStdString());
      QWidget window;
      MyTheme::applyTo(&window, mode == ThemeMode::dark ? MyTheme::darkTheme() : MyTheme::lightTheme());
      window.setGeometry(QRect(c.window, QSize(600, 400)));
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      // The expected positions assume the window stands exactly where it was put. If the platform
      // moved it, the cases would test something else, so the round stops here.
      ASSERT_EQ(window.geometry().topLeft(), c.window);
      QFuture<void> closed = showMenu(&window, sample, QRect(c.anchor, QSize(1, 1)), 8);
      auto *menu = window.findChild<PopupMenu *>();
      ASSERT_NE(menu, nullptr);
      EXPECT_EQ(menu->pos(), c.expected);
      // Checked in screen coordinates on top of the exact position, since lying inside the window
      // says nothing when the window itself hangs over the edge.
      EXPECT_TRUE(screen.contains(QRect(window.mapToGlobal(menu->pos()), menu->size())));

      // The card's right edge, where the window may end: a line of the theme's menu border over
      // the card's surface.
      const QImage card = menu->grab().toImage();
      // Taken from the card itself, near the top and at mid-width, so the comparison does not
      // depend on a fixed surface colour per theme.
      const QColor surface = card.pixelColor(card.width() / 2, 3);
      const QColor line = MyTheme::menuBorder(&window);
      const double a = line.alphaF();
      // The border colour is partly transparent, so the expected pixel is the mix of line and
      // surface. For instance, grey 0 at alpha 0.1 over grey 200 gives 0 x 0.1 + 200 x 0.9 = 180.
      const int want = int(std::lround(cvtest::greyOf(line) * a + cvtest::greyOf(surface) * (1 - a)));
      EXPECT_LE(std::abs(cvtest::greyOf(card.pixelColor(card.width() - 1, card.height() / 2)) - want), 6);
      // The check above would pass for a border so faint that it equals the surface; this one
      // demands a visible difference.
      EXPECT_NE(cvtest::greyOf(card.pixelColor(card.width() - 1, card.height() / 2)), cvtest::greyOf(surface));
      // The menu is closed and its future awaited before the window leaves scope, so no open menu
      // is torn down with it.
      dismissPopupBarrier(openPopupBarrier(&window));
      ASSERT_TRUE(cvtest::waitUntil([&] { return closed.isFinished(); }));
    }
}

TEST(PopupMenuPlacement, ItemsRunBeforeTheMenuClosesAndTheMenuIsAsWideAsItsWidestItem) {
  QWidget window;
  window.resize(600, 400);
  window.show();
  bool menuOpenDuringTap = false;
  std::vector<PopupMenuItem> items(2);
  items[0].text = QStringLiteral("Short");
  items[1].text = QStringLiteral("A much longer entry");
  // Records whether the menu's barrier is still up while the action runs. The null test comes
  // first, so a barrier already gone gives false and not a crash.
  items[1].onTap = [&] { menuOpenDuringTap = openPopupBarrier(&window) && openPopupBarrier(&window)->isVisible(); };
  QFuture<void> closed = showMenu(&window, std::move(items), QRect(10, 10, 1, 1));
  auto *menu = window.findChild<PopupMenu *>();
  ASSERT_NE(menu, nullptr);
  ASSERT_EQ(menu->itemSizes().size(), 2);
  // Both item widths are compared, which shows that the menu takes the larger one and adds nothing
  // to it.
  EXPECT_EQ(menu->width(), std::max(menu->itemSizes()[0].width(), menu->itemSizes()[1].width()));
  auto rows = menu->findChildren<QPushButton *>();
  ASSERT_EQ(rows.size(), 2);
  rows[1]->click();
  EXPECT_TRUE(menuOpenDuringTap);
  ASSERT_TRUE(cvtest::waitUntil([&] { return closed.isFinished(); }, 30000));

  // A click outside closes it too.
  QFuture<void> again = showMenu(&window, {PopupMenuItem{}}, QRect(10, 10, 1, 1));
  // The point is far from the small menu near 10, 10, so the press lands on the barrier that
  // covers the rest of the window.
  QTest::mouseClick(openPopupBarrier(&window), Qt::LeftButton, {}, QPoint(500, 350));
  ASSERT_TRUE(cvtest::waitUntil([&] { return again.isFinished(); }, 30000));
}

// While the block is on, a cover over the content takes the press. That same press lifts the
// block, so the user needs a second click to reach the content.
TEST(SmallWidgets, ABlockedOverlayTakesThePressAndLiftsTheBlock) {
  BlockableOverlayState state;
  state.applyFfi();
  int notified = 0;
  QObject guard;
  // The guard object ties the listener to a lifetime, as a widget would. The counter moves once
  // for two identical settings.
  state.addMiddleBlockedListener(&guard, [&](const bool &) { ++notified; });
  auto *content = new QPushButton(QStringLiteral("content"));
  int contentClicks = 0;
  QObject::connect(content, &QPushButton::clicked, [&] { ++contentClicks; });
  BlockableOverlay overlay(content, state);
  overlay.resize(200, 100);
  overlay.show();
  state.setMiddleBlocked(true);
  state.setMiddleBlocked(true);  // same value: nobody hears
  EXPECT_EQ(notified, 1);
  QTest::mouseClick(overlay.blocker(), Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(contentClicks, 0);
  EXPECT_FALSE(state.middleBlocked.value());
  EXPECT_FALSE(overlay.blocker()->isVisible());
  // With the cover gone the button hears the click. The total of 1 also confirms that the earlier
  // press was not passed on late.
  QTest::mouseClick(content, Qt::LeftButton);
  EXPECT_EQ(contentClicks, 1);
}

// The wrapper keeps the builder it was given and runs it again when its window is reloaded. The
// reload starts from the context, so the wrapper must be attached first.
TEST(SmallWidgets, ARefreshWrapperRebuildsItsTreeAndNamesItsWindow) {
  for (int id : {0, 2}) {
    cv::WindowContext ctx(id);
    int builds = 0;
    QList<QWidget *> parents;
    auto *wrapper = new RefreshWrapper([&](QWidget *parent) {
      ++builds;
      parents << parent;
      return new QLabel(QStringLiteral("tree %1").arg(builds), parent);
    });
    ctx.attach(wrapper);
    QStringList lines;
    // The sink is added just before the reload and removed right after, so it catches the one
    // expected line and does not outlive the list it writes to.
    const int sink = cv::addLogSink([&](const QString &l) { lines << l; });
    reloadCurrentWindow(ctx);
    cv::removeLogSink(sink);
    // One build came before the reload and one from it.
    EXPECT_EQ(builds, 2);
    // Each tree is made inside the wrapper that shows it.
    EXPECT_EQ(parents, (QList<QWidget *>{wrapper, wrapper}));
    EXPECT_EQ(wrapper->content()->parentWidget(), wrapper);
    EXPECT_EQ(lines, QStringList{id == 0 ? QStringLiteral("=====Global State Rebuild (win-main)=====")
                                         : QStringLiteral("=====Global State Rebuild (win-2)=====")});
    // Deleted while the context it is attached to still exists; the context ends with this pass of
    // the loop.
    delete wrapper;
  }
}

}  // namespace

namespace {

// Which edges answer depends on two things: whether the point is within the edge width of a side,
// and whether that side or corner is enabled.
TEST(ResizeAreaEdges, OnlyEnabledEdgesWithinTheEdgeWidthResize) {
  cv::ResizeArea area(new QWidget(), windowManagerEnableResizeEdges);
  area.resize(400, 300);
  area.setEdgeWidth(5);
  struct Case {
    QPoint at;
    Qt::Edges expected;
  };
  // In an area of 400 by 300 with an edge of 5, y = 2 is at the top and x = 398 at the right. A
  // corner is enabled apart from its sides: 2, 2 gives top and left together, though 2, 150 on the
  // left side alone gives nothing.
  const Case cases[] = {
      {{200, 2}, Qt::TopEdge},
      {{2, 2}, Qt::TopEdge | Qt::LeftEdge},
      {{398, 1}, Qt::TopEdge | Qt::RightEdge},
      {{200, 150}, {}},
      {{2, 150}, {}},    // the left edge is not enabled
      {{200, 298}, {}},  // nor the bottom one
  };
  for (const auto &c : cases) EXPECT_EQ(area.edgesAt(c.at), c.expected) << c.at.x() << "," << c.at.y();
  area.setEdgeWidth(0);  // maximised: no resize edge
  // The same point that gave the top edge before now gives none.
  EXPECT_EQ(area.edgesAt({200, 2}), Qt::Edges{});
}

// The press on an edge begins a resize; the moves with the button held and the release that follow
// it are the resize's too, and never reach the page under the edge (in a session, the peer, which
// took them for a click). The next press on the page is the page's again.
TEST(ResizeAreaEdges, ThePressThatBeginsAResizeKeepsItsMovesAndReleaseFromThePage) {
  // Notes the mouse events that arrive at the page. The handlers do not call the base class, so
  // the events count as handled here.
  struct Recorder : QWidget {
    QList<QEvent::Type> seen;
    void mousePressEvent(QMouseEvent *) override { seen << QEvent::MouseButtonPress; }
    void mouseMoveEvent(QMouseEvent *) override { seen << QEvent::MouseMove; }
    void mouseReleaseEvent(QMouseEvent *) override { seen << QEvent::MouseButtonRelease; }
  };
  auto *page = new Recorder;
  // Without tracking, Qt would deliver moves to the page just while a button is held; the last
  // move of the test has none.
  page->setMouseTracking(true);
  // The window manager's edges do not include the sides, so the frame's are added to make the
  // right edge at 398, 150 live.
  cv::ResizeArea area(page, windowManagerEnableResizeEdges | frameResizeEdges);
  area.resize(400, 300);
  area.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
  const QPoint edge(398, 150), inside(200, 150);
  // Sends the event straight to the page, where the area gets to see it before the page does. The
  // held buttons describe the state after the event, so a release carries none.
  const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons held) {
    QMouseEvent e(type, at, page->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(page, &e);
  };
  send(QEvent::MouseButtonPress, edge, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseMove, edge + QPoint(1, 0), Qt::NoButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, edge + QPoint(1, 0), Qt::LeftButton, Qt::NoButton);
  // The move and the release lie within the edge as well, yet it is the earlier press that claims
  // them.
  EXPECT_TRUE(page->seen.isEmpty()) << page->seen.size();
  send(QEvent::MouseButtonPress, inside, Qt::LeftButton, Qt::LeftButton);
  send(QEvent::MouseButtonRelease, inside, Qt::LeftButton, Qt::NoButton);
  send(QEvent::MouseMove, inside, Qt::NoButton, Qt::NoButton);
  // After the release the claim is over: a press, a release and a free move inside all arrive, in
  // that order.
  EXPECT_EQ(page->seen, (QList<QEvent::Type>{QEvent::MouseButtonPress, QEvent::MouseButtonRelease, QEvent::MouseMove}));
}

TEST_F(DesktopTabTest, WheelBurstsOverTheStripScrollOnceAfterTheyEnd) {
  DesktopTabController controller(DesktopTabType::remoteScreen, &context);
  for (int i = 1; i <= 12; ++i) controller.add(tab(QStringLiteral("peer-number-%1").arg(i)));
  DesktopTab *frame = makeTab(controller);
  QScrollBar *bar = frame->strip()->horizontalScrollBar();
  // There must be room to scroll by 100, or the final value would be cut off at the end and the
  // test would prove nothing.
  ASSERT_GT(bar->maximum(), 100);
  ASSERT_TRUE(cvtest::waitUntil([&] { return bar->value() == bar->maximum(); }));  // the last added tab is in view
  // Scrolling the last added tab into view has to be fully over. A late step of it would overwrite
  // the 0 set next.
  cvtest::settle();
  bar->setValue(0);
  // The amount is passed as the pixel delta and the angle delta stays zero. A negative value moves
  // the strip towards its end.
  auto wheel = [&](int dy) {
    QWheelEvent e(QPointF(10, 10), QPointF(10, 10), QPoint(0, dy), QPoint(0, 0), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(frame->strip()->viewport(), &e);
  };
  wheel(-10);
  wheel(-40);  // only the last of the burst counts
  EXPECT_EQ(bar->value(), 0);  // not before the burst's 50 ms are over
  cvtest::waitUntil([&] { return bar->value() == 100; }, 30000);
  // The last event alone gives 100. Adding the two up would give 125 and taking the first would
  // give 25, so the value tells the three apart.
  EXPECT_EQ(bar->value(), 100) << bar->maximum();  // 2.5 x 40
}

}  // namespace

namespace {

// Two hooks let a window supply its own tab content and its own context menu. The builder runs
// while the strip is being built, the menu hook when a tab is pressed with the right button.
TEST_F(DesktopTabTest, OwnTabContentAndTheTabMenu) {
  DesktopTabController controller(DesktopTabType::terminal, &context);
  controller.add(tab(QStringLiteral("p1_1")));
  QStringList built, menus;
  int tapped = 0;
  DesktopTabOptions options;
  options.tabBuilder = [&](const QString &key, QWidget *, QWidget *label, TabThemeConf conf) {
    built << key + QStringLiteral(" ") + QString::number(conf.iconSize);
    // Handing the ready-made label back is the simplest valid content; the strip places whatever
    // widget it is given.
    return label;
  };
  // The second argument is not needed here. The items are made anew for each menu, so they can
  // depend on the tab's key.
  options.tabMenuBuilder = [&](const QString &key, std::function<void()>) {
    menus << key;
    std::vector<PopupMenuItem> items(1);
    items[0].text = QStringLiteral("Rename");
    items[0].onTap = [&] { ++tapped; };
    return items;
  };
  DesktopTab *frame = makeTab(controller, options);
  EXPECT_EQ(built, QStringList{QStringLiteral("p1_1 18")});
  QWidget *item = frame->strip()->items().at(0);
  // The menu opens on the press, with no release needed, and can be found right afterwards.
  QTest::mousePress(item, Qt::RightButton, {}, QPoint(5, 5));
  EXPECT_EQ(menus, QStringList{QStringLiteral("p1_1")});
  auto *menu = window.findChild<PopupMenu *>();
  ASSERT_NE(menu, nullptr);
  menu->findChild<QPushButton *>()->click();
  EXPECT_EQ(tapped, 1);
}

// A tab whose content grows after the strip was built (the peer's name arrives for its label, an
// unread count shows beside it) takes the width it needs now: its content is not cut to the old
// width, and the tab after it moves along.
TEST_F(DesktopTabTest, ATabTakesTheWidthItsGrownContentNeeds) {
  DesktopTabController controller(DesktopTabType::fileTransfer, &context);
  controller.add(tab(QStringLiteral("123456789")));
  controller.add(tab(QStringLiteral("p2")));
  // Kept by the test so that it can change a label later through the same observable that the
  // strip listens to.
  std::map<QString, std::shared_ptr<cv::Observable<QString>>> labels;
  std::map<QString, QLabel *> badges;
  DesktopTabOptions options;
  options.labelGetter = [&](const QString &label) {
    return labels[label] = std::make_shared<cv::Observable<QString>>(label);
  };
  // Puts a fixed-size badge next to the label, hidden at first. A hidden widget takes no room in a
  // layout, so showing it later makes the tab's content wider.
  options.tabBuilder = [&](const QString &key, QWidget *, QWidget *label, TabThemeConf) {
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(label);
    auto *badge = new QLabel(QStringLiteral("3"));
    badge->setFixedSize(16, 16);
    badge->hide();
    row->addWidget(badge);
    badges[key] = badge;
    return content;
  };
  DesktopTab *frame = makeTab(controller, options);
  // The drop-down's coming and going changes the strip's width. Growing the tabs before that is
  // over could let an unrelated layout pass hide a missing update.
  cvtest::settle();  // the strip has its width (the drop-down is gone)
  const auto items = frame->strip()->items();
  ASSERT_EQ(items.size(), 2);
  // The first tab grows through its text and the second through a widget that appears, two
  // different ways for the wanted width to change.
  labels[QStringLiteral("123456789")]->set(QStringLiteral("123456789@sim-host"));
  badges[QStringLiteral("p2")]->show();
  // A tab is whole when it has the width it asks for and its visible labels do too. Both are
  // needed, as a label can be squeezed inside an item that is wide enough by its own measure.
  auto whole = [](QWidget *item) {
    if (item->width() < item->sizeHint().width()) return false;
    for (QLabel *l : item->findChildren<QLabel *>())
      if (l->isVisible() && l->width() < l->sizeHint().width()) return false;
    return true;
  };
  ASSERT_TRUE(cvtest::waitUntil([&] { return whole(items[0]) && whole(items[1]); }))
      << "first tab " << items[0]->width() << " of " << items[0]->sizeHint().width() << ", second "
      << items[1]->width() << " of " << items[1]->sizeHint().width();
  EXPECT_GE(items[1]->x(), items[0]->x() + items[0]->width()) << "the tabs do not overlap";
  QLabel *badge = badges[QStringLiteral("p2")];
  // The badge's right end is mapped into the item, since its own position is relative to the
  // content widget that holds it.
  EXPECT_LE(badge->mapTo(items[1], QPoint(badge->width(), 0)).x(), items[1]->width()) << "the badge is inside its tab";
}

// The caption's close button takes the same path as a close from the window system: save with a
// flush, ask, then keep or hide the window.
TEST_F(DesktopTabTest, TheCloseButtonAsksTheHookAndClosesOnlyWhenAllowed) {
  DesktopTabController controller(DesktopTabType::fileTransfer, &context);
  controller.add(tab(QStringLiteral("p1")));
  std::optional<bool> answer = false;
  int asked = 0;
  QStringList steps;
  DesktopTabOptions options;
  options.onWindowCloseButton = [&] {
    ++asked;
    steps << QStringLiteral("ask");
    return answerWith(answer);
  };
  // The hook may close the tabs whose peers the frame is saved for: the frame goes first.
  options.saveFrame = [&](bool flush) { steps << (flush ? QStringLiteral("save now") : QStringLiteral("save")); };
  DesktopTab *frame = makeTab(controller, options);
  frame->panel()->closeButton()->click();
  // Nothing is expected to happen after a no, so there is no condition to wait for; pending work
  // is given time to run instead.
  cvtest::settle();
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(steps, (QStringList{QStringLiteral("save now"), QStringLiteral("ask")}));
  EXPECT_TRUE(window.isVisible());
  answer = true;
  frame->panel()->closeButton()->click();
  // Closing goes on after the answer has arrived, so the window's disappearance is waited for.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !window.isVisible(); }, 30000));
}

}  // namespace

namespace {

// Whether a button is enabled follows from whether it has an action, both when it is made and when
// the action is changed later.
TEST(ActionIconTest, AnIconWithoutActionIsDisabledAndOneWithActionRunsIt) {
  int taps = 0;
  ActionIcon none(Glyph::Maximize, QStringLiteral("Maximize"), nullptr);
  ActionIcon some(Glyph::Close, QStringLiteral("Close"), [&] { ++taps; }, nullptr, true);
  none.show();
  some.show();
  QTest::mouseClick(&none, Qt::LeftButton);
  QTest::mouseClick(&some, Qt::LeftButton);
  EXPECT_FALSE(none.isEnabled());
  EXPECT_EQ(taps, 1);
  EXPECT_EQ(some.size(), QSize(27, 27));
  EXPECT_EQ(some.toolTip(), QStringLiteral("Close"));
  // Taking the action away disables the button, so a click cannot end in an empty function call.
  some.setOnTap(nullptr);
  EXPECT_FALSE(some.isEnabled());
}

// A sub-window closed with its own close button is hidden under the pointer and shown again for the
// next session: its caption buttons must come back unlit, with no leave ever delivered.
TEST(ActionIconTest, ButtonsOfAWindowHiddenUnderThePointerComeBackUnlit) {
  QWidget window;
  auto *close = new ActionIcon(Glyph::Close, QStringLiteral("Close"), [] {}, &window, true);
  auto *plain = new ActionIcon(Glyph::Minimize, QStringLiteral("Minimize"), [] {}, &window);
  plain->move(30, 0);
  window.resize(80, 40);
  window.show();
  for (ActionIcon *icon : {close, plain}) {
    // The enter event is sent by hand, so the test does not depend on the real pointer. No leave
    // event follows, which is the situation being checked.
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), icon->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(icon, &enter);
    // Without this the later checks would pass for buttons that had not been lit in the first
    // place.
    ASSERT_TRUE(icon->isHovered());
  }
  // The close button's tooltip is up when the window goes: it goes with it.
  QToolTip::showText(close->mapToGlobal(QPoint(5, 5)), close->toolTip(), close);
  ASSERT_TRUE(QToolTip::isVisible());
  window.hide();
  // The pointer moves on; the window is shown again later.
  QCursor::setPos(window.geometry().bottomRight() + QPoint(200, 200));
  EXPECT_TRUE(cvtest::waitUntil([] { return !QToolTip::isVisible(); }, 30000));
  window.show();
  // Checked straight after showing, before further events run, so the flags must have been cleared
  // by the hiding or showing itself.
  EXPECT_FALSE(close->isHovered());
  EXPECT_FALSE(plain->isHovered());
  // What it paints: the close button's red hover fill is gone.
  const QImage shot = close->grab().toImage();
  // A pixel close to the corner shows the button's fill and not its glyph. The flag alone would
  // not tell whether the painted button is unlit too.
  EXPECT_NE(shot.pixelColor(1, 1), tabbar_colors::captionCloseHover);
}

}  // namespace
