// The peer panel against the stand-in core: cards of the global session object's lists, searched,
// selected and deleted with real clicks; the bar's buttons per tab; the shared delete and rename
// dialogs; the connect options of the address-book tab; the painted tag dots.
#include <QApplication>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <algorithm>

#include "../session/session_fixture.h"
#include "drawn_colors.h"
#include "common/my_theme.h"
#include "common/widgets/confirm_dialogs.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/peer_card_delegate.h"
#include "common/widgets/peers_view.h"
#include "common/widgets/refresh_widget.h"
#include "common/widgets/tag_painter.h"
#include "desktop/widgets/peer_tab_page.h"
#include "models/ab_model.h"
#include "models/group_model.h"
#include "models/peer_connect.h"
#include "models/peer_panel_state.h"
#include "models/peer_view_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"

using nlohmann::json;

namespace {

// Builds the event a list takes for `count` peers. Ids run up from 200000, so index 3 is "200003"
// with host-3 and user3; even indexes are Windows, odd ones Linux. The tests name cards by these
// ids. The peers travel as a JSON string inside the event, hence the dump().
json panelPeersEvent(const char *name, int count) {
  json list = json::array();
  for (int i = 0; i < count; ++i)
    list.push_back({{"id", std::to_string(200000 + i)},
                    {"hostname", "host-" + std::to_string(i)},
                    {"username", "user" + std::to_string(i)},
                    {"platform", i % 2 ? "Linux" : "Windows"}});
  return {{"name", name}, {"peers", list.dump()}};
}

// Runs a task to its end on the event loop.
void panelRun(QCoro::Task<> task) {
  // ASSERT_TRUE returns from this helper only: a task that never gets ready marks the test failed,
  // but the calling test still runs its next line.
  ASSERT_TRUE(cvtest::waitUntil([&] { return task.isReady(); }));
}
// Waits for a task and hands back its value. A gtest ASSERT cannot stand in a function that
// returns a value, so a missing result is reported by throwing. That covers both a wait that ran
// out and a task that ended in an exception, since both leave `out` empty.
template <typename T>
T panelResult(QCoro::Task<T> task) {
  std::optional<T> out;
  // The task comes in by value and so lives in the coroutine's frame while it is awaited; the
  // result goes out through the reference, which is why the wait has to end before `out` is read.
  auto run = [](QCoro::Task<T> t, std::optional<T> &o) -> QCoro::Task<> { o = co_await std::move(t); };
  auto outer = run(std::move(task), out);
  cvtest::waitUntil([&] { return outer.isReady(); });
  if (!out) throw std::runtime_error("task did not finish");
  return *out;
}

// Gives each test the main window, a session object registered in that window's context and, once
// makePage() is called, one peer panel. Tests feed lists through `global` and then watch the
// panel, its bar, and the dialogs, menus and toasts, which are looked up as children of the
// window.
class PeerPanelTest : public sessiontest::SessionTest {
 protected:
  // The base goes first because window() comes from it. The session object is in the registry
  // before any test can make a page. The window is shown and made active because Qt gives keyboard
  // focus only to a widget in the active window, and several tests check focus or type keys.
  void SetUp() override {
    SessionTest::SetUp();
    w = &window(0, DesktopType::main);
    global = FFI::create(w->ctx);
    w->ctx.registry().put(global, {}, true);
    w->widget->show();
    QApplication::setActiveWindow(w->widget.get());
  }
  void TearDown() override {
    // The page goes before the session object whose lists it shows. Pending tasks are drained
    // between the two, so that work started by the page can finish while `global` is still held;
    // the base tears down last.
    delete page;
    cvtest::drainPendingTasks(50);
    global.reset();
    SessionTest::TearDown();
  }

  // Call it once per test, since `page` remembers only the latest panel. The size matters: the
  // layout test expects a list card wider than 900 of these 1000 pixels.
  PeerTabPage &makePage(PeerTabPageHooks hooks = {}) {
    page = new PeerTabPage(w->ctx, std::move(hooks), w->widget.get());
    page->setGeometry(0, 0, 1000, 600);
    page->show();
    QCoreApplication::processEvents();
    return *page;
  }
  // Fills a list of the global session object as the core's load event would.
  void load(Peers *list, const json &event) {
    // Goes straight to the list, with no event sent by the core. One round of the event loop
    // delivers what the load queued; anything that takes longer, such as the tab model's cached
    // peers, must still be waited for by the caller.
    list->onLoadEvent(event);
    QCoreApplication::processEvents();
  }
  // The rectangle is in viewport coordinates, so the click goes to the viewport and not to the
  // view itself. An id without a card gives an empty rectangle and fails here, but the calling
  // test goes on.
  void clickCard(PeersView *view, const QString &id, Qt::MouseButton button = Qt::LeftButton) {
    const QRect card = view->cardRectOf(id);
    ASSERT_FALSE(card.isEmpty()) << id.toStdString();
    QTest::mouseClick(view->viewport(), button, {}, card.center() - QPoint(0, 10));
  }
  // Null means either that there is no bar yet or that the bar lacks this button, so a test that
  // expects a button to be absent first makes sure that the bar is there. `page` must be set. Look
  // a button up again after the selection or the tab changes, as the set of buttons follows both.
  QToolButton *barButton(const char *name) const {
    QWidget *bar = page->multiSelectionBar();
    return bar ? bar->findChild<QToolButton *>(QString::fromLatin1(name)) : nullptr;
  }
  // Finds the first button with exactly this text. The visibility check matters because
  // findChildren also returns hidden widgets, such as those of a dialog that has closed but is not
  // yet destroyed.
  QPushButton *dialogButton(const QString &text) {
    for (auto *b : w->widget->findChildren<QPushButton *>())
      if (b->isVisible() && b->text() == text) return b;
    return nullptr;
  }
  // The row of an open popup menu that shows `text`.
  QPushButton *menuRow(const QString &text) {
    // Matches a part of the text, because sort rows carry a mark before the name: "Remote ID"
    // finds both "● Remote ID" and "○ Remote ID". Only a label whose direct parent is a push
    // button counts, which skips equal words elsewhere in the window.
    for (auto *l : w->widget->findChildren<QLabel *>())
      if (l->isVisible() && l->text().contains(text))
        if (auto *row = qobject_cast<QPushButton *>(l->parentWidget())) return row;
    return nullptr;
  }
  // Finds only the toast of a finished action, by its exact text; an error toast has other words
  // and is looked up by its object name and its red property.
  QLabel *visibleToast() {
    for (auto *l : w->widget->findChildren<QLabel *>())
      if (l->isVisible() && l->text() == QStringLiteral("Successful")) return l;
    return nullptr;
  }

  // Set in SetUp from window(); nothing here deletes it.
  sessiontest::Window *w = nullptr;
  std::shared_ptr<FFI> global;
  // Turns null if the window destroys the panel as its child, in which case the delete in TearDown
  // does nothing.
  QPointer<PeerTabPage> page;
};

TEST_F(PeerPanelTest, CardsSearchAndALayoutThatIsStored) {
  auto &p = makePage();
  load(global->recentPeersModel(), panelPeersEvent("load_recent_peers", 40));
  PeersView *view = p.view(PeerTabIndex::recent);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(p.currentView(), view);
  EXPECT_EQ(view->model()->rowCount(), 40);
  EXPECT_EQ(view->peerModel()->shown().first().id, QStringLiteral("200000")) << "recent keeps the core's order";
  // The tab model gets its copy of the shown peers later than the view gets its rows, so this one
  // is waited for while the row count above is checked at once.
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.tabModel()->currentTabCachedPeers().size() == 40; }));

  // Typing in the search field narrows every tab.
  QTest::mouseClick(p.findChild<QToolButton *>(QStringLiteral("cvPeerSearchButton")), Qt::LeftButton);
  ASSERT_TRUE(p.searchField()->isVisible());
  // Typed in capitals while the host names are lower case: the match must ignore case.
  QTest::keyClicks(p.searchField(), QStringLiteral("HOST-1"));
  EXPECT_EQ(view->model()->rowCount(), 11);  // host-1, host-10 .. host-19
  // Close clears the filter.
  QTest::mouseClick(p.findChild<QToolButton *>(QStringLiteral("cvPeerSearchClose")), Qt::LeftButton);
  EXPECT_EQ(view->model()->rowCount(), 40);
  EXPECT_FALSE(p.searchField()->isVisible());

  // The view-type menu stores the layout; a new panel reads it.
  core().clearCalls();
  // The call log was emptied just before, so the write waited for below can only come from this
  // menu and not from the panel's start.
  QTest::mouseClick(p.findChild<QToolButton *>(QStringLiteral("cvPeerViewButton")), Qt::LeftButton);
  QPushButton *listEntry = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (listEntry = menuRow(QStringLiteral("List"))) != nullptr; }));
  QTest::mouseClick(listEntry, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("set_local_ui_option").empty(); }));
  // Three places must agree after the choice: the option sent to the core, the shared panel state
  // and the cards already on screen, which change without the view being made anew.
  EXPECT_EQ(core().callsOf("set_local_ui_option").back()["v"], "2");
  EXPECT_EQ(PeerPanelState::of(w->ctx).cardUiType.value(), PeerUiType::list);
  EXPECT_EQ(view->cardRectOf(QStringLiteral("200000")).height(), PeerCardDelegate::kListHeight);
  // In the list layout one card spans nearly the whole width of the panel, which makePage set to
  // 1000.
  EXPECT_GT(view->cardRectOf(QStringLiteral("200000")).width(), 900);
}

// Closing the search hands the focus to the magnifier it closes into, not down the focus chain to
// the next field of the window (the ID field, which would open its suggestions).
TEST_F(PeerPanelTest, ClosingTheSearchKeepsTheFocusInThePanel) {
  auto &p = makePage();
  auto *later = new QLineEdit(w->widget.get());  // next in the focus chain after the panel
  later->setObjectName(QStringLiteral("cvLaterField"));
  later->show();
  auto *magnifier = p.findChild<QToolButton *>(QStringLiteral("cvPeerSearchButton"));
  QTest::mouseClick(magnifier, Qt::LeftButton);
  // The field gets the focus some time after the click. Typing before that would send the keys
  // elsewhere, and the checks after closing would prove nothing.
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.searchField()->hasFocus(); }));
  QTest::keyClicks(p.searchField(), QStringLiteral("555"));
  QTest::mouseClick(p.findChild<QToolButton *>(QStringLiteral("cvPeerSearchClose")), Qt::LeftButton);
  QCoreApplication::processEvents();
  EXPECT_FALSE(p.searchField()->isVisible());
  EXPECT_FALSE(later->hasFocus());
  EXPECT_EQ(QApplication::focusWidget(), magnifier);
  // Closing also empties the shared search text; otherwise the filter "555" would stay in force
  // with no field on screen to show it.
  EXPECT_TRUE(PeerPanelState::of(w->ctx).searchText.value().isEmpty());
  delete later;
}

// The current tab is underlined with a 2-pixel line in the tab bar's selected-text colour of the
// window's theme (white on the dark bar, where the text colour of another palette would vanish).
TEST_F(PeerPanelTest, TheCurrentTabIsUnderlinedInTheThemesSelectedTextColour) {
  auto &p = makePage();
  // Both themes are tried on the same panel, so the bar must take up a theme applied after it was
  // made.
  for (bool dark : {true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    const ThemeData &theme = dark ? MyTheme::darkTheme() : MyTheme::lightTheme();
    MyTheme::applyTo(w->widget.get(), theme);
    QCoreApplication::processEvents();
    const QColor want = theme.tabbar.selectedTextColor;
    QTabBar *bar = p.tabBar();
    ASSERT_GE(bar->currentIndex(), 0);
    const QImage image = bar->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Cut to the grabbed image, so that no pixel is read outside it.
    const QRect tab = bar->tabRect(bar->currentIndex()) & image.rect();
    int lineRows = 0;
    for (int y = tab.top(); y <= tab.bottom(); ++y) {
      int hits = 0;
      for (int x = tab.left(); x <= tab.right(); ++x)
        if (QColor::fromRgb(image.pixel(x, y)) == QColor(want.rgb())) ++hits;
      // A row counts as part of the line when more than half of the tab's width has the colour; on
      // a tab 100 pixels wide that takes 51 hits. The title may be drawn in the same colour, but
      // its letters fill too little of a row to be counted.
      if (hits > tab.width() / 2) ++lineRows;
    }
    EXPECT_EQ(lineRows, 2);
  }
}

// The sort menu: radio rows 36 high; a choice is stored and marked, and the menu stays open.
TEST_F(PeerPanelTest, TheSortMenuMarksTheChoiceAndStaysOpen) {
  auto &p = makePage();
  p.tabModel()->setCurrentTab(int(PeerTabIndex::fav));  // the recent tab has no sort button
  auto *sort = p.findChild<QToolButton *>(QStringLiteral("cvPeerSortButton"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return sort->isVisible(); }));
  // Sets a known starting choice, so that the marks checked below do not depend on what was stored
  // earlier.
  PeerPanelState::of(w->ctx).sort.set(QStringLiteral("Remote ID"));
  QTest::mouseClick(sort, Qt::LeftButton);
  QPushButton *host = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (host = menuRow(QStringLiteral("Remote Host"))) != nullptr; }));
  // Looks the row up anew at each call and reads its full text with the mark, since the mark is
  // what changes.
  auto label = [&](const QString &text) { return menuRow(text)->findChild<QLabel *>()->text(); };
  EXPECT_EQ(host->height(), 36);
  EXPECT_EQ(label(QStringLiteral("Remote ID")), QStringLiteral("● Remote ID"));
  EXPECT_EQ(label(QStringLiteral("Remote Host")), QStringLiteral("○ Remote Host"));
  core().clearCalls();
  QTest::mouseClick(host, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("set_local_ui_option").empty(); }));
  EXPECT_EQ(core().callsOf("set_local_ui_option").back()["v"], "Remote Host");
  EXPECT_EQ(PeerPanelState::of(w->ctx).sort.value(), QStringLiteral("Remote Host"));
  // The same button pointer is used after the click: the row must still be on screen, with only
  // the marks in the labels changed.
  ASSERT_TRUE(host->isVisible()) << "the menu stays open";
  EXPECT_EQ(label(QStringLiteral("Remote ID")), QStringLiteral("○ Remote ID"));
  EXPECT_EQ(label(QStringLiteral("Remote Host")), QStringLiteral("● Remote Host"));
  // Puts the starting choice back, so that "Remote Host" does not stay behind as the sort order.
  PeerPanelState::of(w->ctx).sort.set(QStringLiteral("Remote ID"));
}

TEST_F(PeerPanelTest, SelectTwoDeleteAndTheReloadComesAfterTheLastRemoval) {
  auto &p = makePage();
  load(global->recentPeersModel(), panelPeersEvent("load_recent_peers", 5));
  // The select button is shown only when the current tab has peers to select, so the cached peers
  // come first.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !p.tabModel()->currentTabCachedPeers().isEmpty(); }));
  auto *select = p.findChild<QToolButton *>(QStringLiteral("cvPeerSelectButton"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return select->isVisible(); }));
  QTest::mouseClick(select, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.multiSelectionBar() && p.multiSelectionBar()->isVisible(); }));
  EXPECT_EQ(barButton("cvPeerBarDelete"), nullptr) << "nothing selected: no left group";
  ASSERT_NE(barButton("cvPeerBarSelectAll"), nullptr);

  PeersView *view = p.view(PeerTabIndex::recent);
  clickCard(view, QStringLiteral("200003"));
  clickCard(view, QStringLiteral("200001"));
  clickCard(view, QStringLiteral("200002"), Qt::RightButton);  // the card body has no secondary click
  // Three clicks but two peers: the right click on 200002 must not count. The order of the two
  // left clicks, 200003 and then 200001, is the order the removals are checked against further
  // down.
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.tabModel()->selectedPeers().size() == 2; }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return barButton("cvPeerBarDelete") != nullptr; }));
  EXPECT_EQ(p.multiSelectionBar()->findChild<QLabel *>(QStringLiteral("cvPeerBarCount"))->text(),
            QStringLiteral("2 Selected"));
  EXPECT_NE(barButton("cvPeerBarFav"), nullptr);
  EXPECT_EQ(barButton("cvPeerBarAddToAb"), nullptr) << "nobody signed in";

  // A double click in multi-selection mode selects and deselects, and connects nobody.
  const QPoint at = view->cardRectOf(QStringLiteral("200000")).center();
  // QTest sends a plain press and release before the double click itself, so the card is toggled
  // twice and ends as it began.
  QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, at);
  QCoreApplication::processEvents();
  EXPECT_FALSE(p.tabModel()->isPeerSelected(QStringLiteral("200000")));

  // A failing removal keeps the dialog open, says so in red and reloads nothing.
  core().clearCalls();
  // The error is scripted for one call only. The first removal fails with it, and the second press
  // of OK below gets the core's normal answer.
  core().script("main_remove_peer", {{"error", {{"code", "io"}, {"message", "disk full"}}}, {"once", true}});
  QTest::mouseClick(barButton("cvPeerBarDelete"), Qt::LeftButton);
  QPushButton *ok = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (ok = dialogButton(QStringLiteral("OK"))) != nullptr; }));
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return core().callsOf("main_remove_peer").size() == 1; }));
  // What follows checks that things did not happen. Without time for late work to run, those
  // checks would pass merely because they came too early.
  cvtest::settle();
  EXPECT_TRUE(ok->isVisible());
  EXPECT_TRUE(core().callsOf("main_load_recent_peers").empty());
  EXPECT_TRUE(p.tabModel()->multiSelectionMode());
  EXPECT_EQ(visibleToast(), nullptr);
  // The red toast says what failed in words, not the core call's raw error.
  QStringList red;
  // Collects all visible red toasts and not just the first, so the comparison below also fails if
  // the error is shown twice.
  for (auto *l : w->widget->findChildren<QLabel *>(QStringLiteral("cvToast")))
    if (l->isVisible() && l->property("cvRedToast").toBool()) red << l->text();
  EXPECT_EQ(red, QStringList{QStringLiteral("The deletion failed: disk full")});

  // Again: each removal in selection order, the reload after the last, then "Successful".
  core().clearCalls();
  QTest::mouseClick(ok, Qt::LeftButton);
  // The reload is the last call expected, so once it is in the log the removals before it are
  // there too.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_load_recent_peers").empty(); }));
  std::vector<std::string> order;
  // The order between different operations can be read only from the full log; callsOf() gives the
  // calls of one operation at a time. In this log the arguments sit one level down, under "args".
  for (const json &c : core().calls()) {
    const std::string op = c.value("op", "");
    if (op == "main_remove_peer") order.push_back(c["args"]["id"]);
    if (op == "main_load_recent_peers") order.push_back("reload");
  }
  // 200002 is missing because it was only right-clicked, and a single reload follows both
  // removals. A reload after each one would show up here as an extra entry.
  EXPECT_EQ(order, (std::vector<std::string>{"200003", "200001", "reload"}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !p.tabModel()->multiSelectionMode(); }));
  EXPECT_NE(visibleToast(), nullptr);
}

// The tab bar from the keyboard: Tab reaches it and shows where, Right and Left select the tab
// beside the current one as a click does, End and Home the last and the first.
TEST_F(PeerPanelTest, TheTabBarIsReachedByTabAndItsArrowsSelectTheTab) {
  auto &p = makePage();
  // Key presses and focus changes mean something only in an active window, so the test waits until
  // the window really is one.
  w->widget->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w->widget.get()));
  QTabBar *bar = p.tabBar();
  ASSERT_GE(bar->count(), 3);
  const QList<cvtest::TabStop> stops = cvtest::tabTourShowingFocus(&p);
  EXPECT_TRUE(std::any_of(stops.begin(), stops.end(), [&](const cvtest::TabStop &s) { return s.widget == bar; }));
  // The tabs can be reordered, so a position on the bar is not a tab's number; the number is kept
  // as the tab's data. The model speaks in numbers, the bar in positions, and this turns one into
  // the other.
  const auto tabAt = [&](int position) { return bar->tabData(position).toInt(); };
  const int first = tabAt(0);
  auto *later = new QLineEdit(w->widget.get());  // made before the views still to come
  later->show();
  bar->setFocus(Qt::TabFocusReason);
  QTest::keyClick(bar, Qt::Key_Home);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.tabModel()->currentTab() == first; }));
  QTest::keyClick(bar, Qt::Key_Right);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.tabModel()->currentTab() == tabAt(1) && bar->currentIndex() == 1; }));
  // The view of a tab is made when the tab is first shown, which may be later than the change of
  // the current tab.
  EXPECT_TRUE(cvtest::waitUntil([&] { return p.currentView() == p.view(PeerTabIndex(tabAt(1))); }));
  // Tab goes on to the cards of that tab, though their view was made only now.
  QTest::keyClick(bar, Qt::Key_Tab);
  EXPECT_EQ(QApplication::focusWidget(), p.currentView());
  bar->setFocus(Qt::BacktabFocusReason);
  QTest::keyClick(bar, Qt::Key_End);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.tabModel()->currentTab() == tabAt(bar->count() - 1); }));
  // With five tabs, End goes to position 4, Right must stay there and Left must then reach 3. If
  // Right wrapped round to 0, the Left after it could not end at 3, so the single check below
  // covers both keys.
  QTest::keyClick(bar, Qt::Key_Right);  // at the end: stays
  QTest::keyClick(bar, Qt::Key_Left);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.tabModel()->currentTab() == tabAt(bar->count() - 2); }));
  EXPECT_TRUE(cvtest::waitUntil([&] { return bar->currentIndex() == bar->count() - 2; }));
  delete later;
  // The chosen tab is stored: the first again for the tests after this one.
  QTest::keyClick(bar, Qt::Key_Home);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.tabModel()->currentTab() == first; }));
  // The model changes before the option is written. Ending the test on the model alone could leave
  // the previous tab stored for the next test.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    const auto writes = core().callsOf("set_local_ui_option");
    return !writes.empty() && writes.back().value("v", "") == std::to_string(first);
  }));
}

TEST_F(PeerPanelTest, FavouritesAreAppendedOnceAndTheBarFollowsTheTab) {
  // One stored favourite, 200001, is also among the loaded peers and will be selected again; the
  // other, 900, is in no list. Both must survive the update.
  cvtest::await(PlatformFFI::of(w->ctx).bind().mainStoreFav({QStringLiteral("200001"), QStringLiteral("900")}));
  auto &p = makePage();
  load(global->recentPeersModel(), panelPeersEvent("load_recent_peers", 4));
  load(global->lanPeersModel(), panelPeersEvent("load_lan_peers", 2));
  global->groupModel()->peers->set({Peer::fromId(QStringLiteral("g1")), Peer::fromId(QStringLiteral("g2"))});
  // This event carries no peers: the group's list is filled from the two set on the group model
  // just above.
  load(global->groupModel()->peersModel(), {{"name", "load_group_peers"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return !p.tabModel()->currentTabCachedPeers().isEmpty(); }));
  p.tabModel()->setMultiSelectionMode(true);
  clickCard(p.view(PeerTabIndex::recent), QStringLiteral("200002"));
  clickCard(p.view(PeerTabIndex::recent), QStringLiteral("200001"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return barButton("cvPeerBarFav") != nullptr; }));
  core().clearCalls();
  QTest::mouseClick(barButton("cvPeerBarFav"), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_store_fav").empty(); }));
  // The stored favourites keep their places and only new ids are added at the end. Of the selected
  // 200002 and 200001, the second is already stored, so the result is 200001, 900, 200002.
  EXPECT_EQ(core().callsOf("main_store_fav")[0]["favs"], json({"200001", "900", "200002"}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !p.tabModel()->multiSelectionMode(); }));
  EXPECT_TRUE(core().callsOf("main_load_fav_peers").empty()) << "the favourites are not reloaded";

  // For each tab, whether the bar should offer deletion and adding to the favourites: discovered
  // peers can be deleted but not made favourites from here, and group peers allow neither.
  struct Case {
    PeerTabIndex tab;
    bool del, fav;
  } cases[] = {{PeerTabIndex::lan, true, false}, {PeerTabIndex::group, false, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.tab));
    panelRun(p.handleTabSelection(int(c.tab)));
    ASSERT_TRUE(cvtest::waitUntil([&] { return !p.tabModel()->currentTabCachedPeers().isEmpty(); }));
    p.tabModel()->setMultiSelectionMode(true);
    p.tabModel()->selectAll();
    // The close button shows that the bar has been filled; until then every missing button below
    // would look like a correct answer.
    ASSERT_TRUE(cvtest::waitUntil([&] { return p.multiSelectionBar() && barButton("cvPeerBarClose"); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(barButton("cvPeerBarDelete") != nullptr, c.del);
    EXPECT_EQ(barButton("cvPeerBarFav") != nullptr, c.fav);
    EXPECT_EQ(barButton("cvPeerBarEditTag"), nullptr);
    EXPECT_EQ(barButton("cvPeerBarSelectAll"), nullptr) << "everything is selected";
    QTest::mouseClick(barButton("cvPeerBarClose"), Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return !p.tabModel()->multiSelectionMode(); }));
  }
  // The favourites are kept by the core, so they are emptied for the tests that follow.
  cvtest::await(PlatformFFI::of(w->ctx).bind().mainStoreFav({}));
}

// The refresh button: one turn per press (three quick presses, three turns), and it keeps turning
// while its flag is on; a press while it spins still runs the action.
TEST(RefreshWidgetTest, ATurnPerPressAndOnWhileSpinning) {
  int pressed = 0;
  RefreshWidget button([&] { ++pressed; });
  button.show();
  for (int i = 0; i < 3; ++i) QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(pressed, 3);
  EXPECT_TRUE(button.turning());
  // Three presses come faster than one turn takes: the first turn is under way and the other two
  // wait in line.
  EXPECT_EQ(button.pendingTurns(), 2);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !button.turning(); }, 30000));
  EXPECT_EQ(button.turnsMade(), 3);
  EXPECT_EQ(button.angle(), 0.0) << "at rest upright";

  button.setSpinning(true);
  EXPECT_TRUE(button.turning());
  // The count goes on from the three turns above, so six means three further turns without a
  // press. One turn for setting the flag would stop at four.
  ASSERT_TRUE(cvtest::waitUntil([&] { return button.turnsMade() >= 6; }, 30000)) << "it keeps turning";
  QTest::mouseClick(&button, Qt::LeftButton);
  EXPECT_EQ(pressed, 4);
  button.setSpinning(false);
  // Clearing the flag does not stop the wheel at once, so its coming to rest is waited for.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !button.turning(); }, 30000));
}

// The address-book and group refresh buttons never turned while a pull ran.
TEST_F(PeerPanelTest, TheRefreshButtonsTurnWhileTheirPullRuns) {
  auto &p = makePage();
  auto *abButton = p.findChild<RefreshWidget *>(QStringLiteral("cvPeerRefreshAb"));
  auto *groupButton = p.findChild<RefreshWidget *>(QStringLiteral("cvPeerRefreshGroup"));
  ASSERT_TRUE(abButton && groupButton);
  EXPECT_FALSE(abButton->spinning());
  // Sets the loading flag directly instead of starting a pull: the button must follow the flag,
  // whoever sets it.
  global->abModel()->current()->abLoading.set(true);
  EXPECT_TRUE(abButton->spinning());
  EXPECT_TRUE(abButton->turning());
  global->abModel()->current()->abLoading.set(false);
  // Asks for spinning() and not turning(), because the turn already begun may still be finishing
  // after the flag goes off.
  EXPECT_FALSE(abButton->spinning());
  global->groupModel()->groupLoading->set(true);
  EXPECT_TRUE(groupButton->spinning());
  global->groupModel()->groupLoading->set(false);
  EXPECT_FALSE(groupButton->spinning());
}

// Dragging a tab to reorder it also selected it and stored "peer-tab-index": only a click selects.
TEST_F(PeerPanelTest, DraggingATabReordersWithoutSelectingAndAClickSelects) {
  // The order and the tab stored here would reach the next tests: they go back as they were.
  struct Restore {
    // The destructor does the restoring, so it also runs when a failed ASSERT leaves the test
    // early. It runs at the end of the test body, before TearDown, while the window's context is
    // still there.
    cv::WindowContext &ctx;
    QString order, index;
    ~Restore() {
      auto &bridge = PlatformFFI::of(ctx).bind();
      cvtest::await(bridge.setLocalUiOption(QStringLiteral("peer-tab-order"), order));
      cvtest::await(bridge.setLocalUiOption(QStringLiteral("peer-tab-index"), index));
    }
  } restore{w->ctx, PlatformFFI::of(w->ctx).bind().getLocalUiOption(QStringLiteral("peer-tab-order")),
            PlatformFFI::of(w->ctx).bind().getLocalUiOption(QStringLiteral("peer-tab-index"))};
  auto &p = makePage();
  QTabBar *bar = p.tabBar();
  ASSERT_GE(bar->count(), 3);
  const auto writesOfTabIndex = [&] {
    int n = 0;
    // The same core call stores every local option, so the calls are counted by their key; the
    // comparison adds 1 or 0.
    for (const auto &c : core().callsOf("set_local_ui_option")) n += c.value("k", std::string()) == "peer-tab-index";
    return n;
  };
  const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    // Built by hand so that the moves carry the held button as well. The bar can tell a drag from
    // mere hovering only by that button state.
    QMouseEvent e(type, QPointF(at), QPointF(bar->mapToGlobal(at)), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(bar, &e);
  };
  const int current = p.tabModel()->currentTab();
  int dragged = -1;
  for (int i = 0; i < bar->count(); ++i)
    if (bar->tabData(i).toInt() != current) {
      // Takes the first tab that is not the current one; dragging the current tab could not show
      // whether a drag selects.
      dragged = i;
      break;
    }
  ASSERT_GE(dragged, 0);
  const int draggedTab = bar->tabData(dragged).toInt();
  // Goes to the far end of the bar. With five tabs and the first one current, position 1 is
  // dragged to 4; only when the last tab itself is dragged does it go to 0.
  const int target = dragged == bar->count() - 1 ? 0 : bar->count() - 1;
  core().clearCalls();
  QPoint at = bar->tabRect(dragged).center();
  const QPoint end = bar->tabRect(target).center();
  send(QEvent::MouseButtonPress, at, Qt::LeftButton);
  const int step = end.x() > at.x() ? 4 : -4;
  // Moves in small steps, as a hand does, until at most 4 pixels remain. From x 100 to 250 that is
  // 37 moves, ending at 248; the release then lands on the end point itself.
  while (std::abs(end.x() - at.x()) > 4) {
    at.rx() += step;
    send(QEvent::MouseMove, at, Qt::LeftButton);
  }
  send(QEvent::MouseButtonRelease, end, Qt::NoButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return bar->tabData(target).toInt() == draggedTab; })) << "the tab moved";
  // A selection caused by the release could come late, so it gets time to appear before the test
  // says there was none.
  cvtest::drainPendingTasks(200);
  EXPECT_EQ(p.tabModel()->currentTab(), current) << "the dragged tab is not selected";
  EXPECT_EQ(writesOfTabIndex(), 0);
  EXPECT_EQ(bar->tabData(bar->currentIndex()).toInt(), current) << "the bar marks the current tab";

  // A click selects the tab and stores it.
  const int clicked = bar->tabData(target).toInt();
  // After the drag, the tab at this position is the dragged one. The drag left it unselected, so
  // the change of the current tab can only come from this click.
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(target).center());
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.tabModel()->currentTab() == clicked; }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return writesOfTabIndex() == 1; }));
}

TEST_F(PeerPanelTest, TheVisibilityMenuTicksOnARealClickAndABlankPanelOpensIt) {
  auto &p = makePage();
  p.openVisibilityMenu(p.mapToGlobal(QPoint(20, 20)));
  QList<QCheckBox *> boxes;
  // The list is built anew on every try, so it never keeps a box found before the menu was
  // complete. Hidden boxes are left out.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    boxes.clear();
    for (auto *b : w->widget->findChildren<QCheckBox *>(QStringLiteral("cvMenuSwitchBox")))
      if (b->isVisible()) boxes << b;
    return !boxes.isEmpty();
  }));
  const int visibleBefore = int(p.tabModel()->visibleEnabledOrderedIndexs().size());
  QCheckBox *first = boxes.first();
  ASSERT_TRUE(first->isChecked());
  QTest::mouseClick(first, Qt::LeftButton, {}, QPoint(first->width() / 2, first->height() / 2));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !first->isChecked(); }));
  EXPECT_TRUE(first->isVisible()) << "the menu stays open";
  EXPECT_EQ(p.tabModel()->visibleEnabledOrderedIndexs().size(), visibleBefore - 1);
  // Every tab hidden: the content is blank.
  for (int i = 0; i < PeerTabModel::kTabCount; ++i) p.tabModel()->setTabVisible(i, false);
  // Hiding the last tab must switch to the blank area rather than keep showing the last view.
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.blankArea()->isVisible(); }));
  EXPECT_EQ(p.tabBar()->count(), 0);
  // Only one tab is visible now, so the panel must make it current by itself; nothing here selects
  // it.
  p.tabModel()->setTabVisible(1, true);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.currentView() == p.view(PeerTabIndex::fav); }));
  EXPECT_EQ(p.tabModel()->currentTab(), 1);
  // Tab visibility is changed back to all shown, so that a hidden tab does not carry over.
  for (int i = 0; i < PeerTabModel::kTabCount; ++i) p.tabModel()->setTabVisible(i, true);
}

TEST_F(PeerPanelTest, WithEveryTabHiddenNoPeerCanBeSelected) {
  auto &p = makePage();
  load(global->recentPeersModel(), panelPeersEvent("load_recent_peers", 6));
  auto *select = p.findChild<QToolButton *>(QStringLiteral("cvPeerSelectButton"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return select->isVisible(); }));

  for (int i = 0; i < PeerTabModel::kTabCount; ++i) p.tabModel()->setTabVisible(i, false);
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.blankArea()->isVisible(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.tabModel()->currentTabCachedPeers().isEmpty(); }));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !select->isVisible(); }));
  // The hidden tab's list changes unseen: still nothing to select.
  load(global->recentPeersModel(), panelPeersEvent("load_recent_peers", 8));
  // The list was reloaded with 8 peers instead of 6, so the two loads can be told apart further
  // down. The wait gives a wrong update of the cached peers time to show itself.
  cvtest::settle();
  EXPECT_TRUE(p.tabModel()->currentTabCachedPeers().isEmpty());
  EXPECT_FALSE(select->isVisible());
  // Switched on through the model, because the button that does it is hidden by now. Even then the
  // bar must not offer to select all, and selectAll() must find nobody.
  p.tabModel()->setMultiSelectionMode(true);
  ASSERT_TRUE(cvtest::waitUntil([&] { return barButton("cvPeerBarClose") != nullptr; }));
  EXPECT_EQ(barButton("cvPeerBarSelectAll"), nullptr);
  p.tabModel()->selectAll();
  EXPECT_TRUE(p.tabModel()->selectedPeers().isEmpty());
  p.tabModel()->setMultiSelectionMode(false);

  // The tab back: its peers can be selected again.
  p.tabModel()->setTabVisible(int(PeerTabIndex::recent), true);
  // Eight and not six: the load that came while the tab was hidden is the one shown when it
  // returns.
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.tabModel()->currentTabCachedPeers().size() == 8; }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return select->isVisible(); }));
  for (int i = 0; i < PeerTabModel::kTabCount; ++i) p.tabModel()->setTabVisible(i, true);
}

TEST_F(PeerPanelTest, AHiddenTabsViewIsMadeWhenItShowsWithTheLayoutChosenMeanwhile) {
  PeerPanelState::of(w->ctx).cardUiType.set(PeerUiType::list);
  auto &p = makePage();
  load(global->favoritePeersModel(), panelPeersEvent("load_fav_peers", 3));
  // Only the shown tab's view is made at start.
  EXPECT_NE(p.findChild<PeersView *>(QStringLiteral("cvPeersView0")), nullptr);
  // The names end in the tab's number: 1 is the favourites tab, loaded above although its view
  // does not exist yet. The peers must wait in the list until the view is made.
  EXPECT_EQ(p.findChild<PeersView *>(QStringLiteral("cvPeersView1")), nullptr);
  EXPECT_EQ(p.findChild<PeersView *>(QStringLiteral("cvPeersView2")), nullptr);
  // The panel was made under the list layout and the change comes before the favourites view
  // exists. A view that took over the layout from the panel's start would come up as a list.
  PeerPanelState::of(w->ctx).cardUiType.set(PeerUiType::grid);
  p.tabModel()->setCurrentTab(int(PeerTabIndex::fav));
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.currentView() && p.currentView() == p.findChild<PeersView *>(QStringLiteral("cvPeersView1")); }));
  PeersView *fav = p.currentView();
  EXPECT_EQ(fav->flow(), QListView::LeftToRight) << "the layout chosen before the view was made";
  EXPECT_EQ(fav->model()->rowCount(), 3);
  // The recent view existed during the change, so this checks the other way round: a view already
  // made follows the new layout.
  EXPECT_EQ(p.view(PeerTabIndex::recent)->flow(), QListView::LeftToRight);
}

TEST_F(PeerPanelTest, DeleteConfirmationWaitsForTheActionAndStaysOpenWhenItFails) {
  int runs = 0;
  bool fail = true;
  // `release` is the gate that holds the action, so that the test can look at the dialog while the
  // action runs; `fail` decides how the action ends.
  bool release = false;
  deleteConfirmDialog(
      w->ctx,
      [&]() -> QCoro::Task<> {
        ++runs;
        while (!release) co_await cv::sleepFor(10);
        // Closes the gate again for the next run. It also tells the test that the action has
        // passed the gate, which is waited for below.
        release = false;
        if (fail) throw std::runtime_error("refused");
      },
      QStringLiteral("Delete"));
  QPushButton *ok = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (ok = dialogButton(QStringLiteral("OK"))) != nullptr; }));
  // The title's picture is a bin, drawn in red: the style's trash icon was a file view or nothing.
  QLabel *titleIcon = nullptr;
  for (auto *l : w->widget->findChildren<QLabel *>(QStringLiteral("cvDialogTitleIcon")))
    if (l->isVisible()) titleIcon = l;
  ASSERT_NE(titleIcon, nullptr);
  {
    const QImage icon = titleIcon->pixmap().toImage().convertToFormat(QImage::Format_ARGB32);
    // Only clearly opaque pixels are judged, as smoothed edges are half transparent. Each of them
    // must be red, and together they must fill more than a fifth of the picture: 116 or more
    // pixels of a 24 by 24 icon.
    int opaque = 0, red = 0;
    for (int y = 0; y < icon.height(); ++y)
      for (int x = 0; x < icon.width(); ++x) {
        const QColor c = QColor::fromRgba(icon.pixel(x, y));
        if (c.alpha() < 200) continue;
        ++opaque;
        red += c.red() > 200 && c.green() < 110 && c.blue() < 110;
      }
    EXPECT_EQ(red, opaque);
    EXPECT_GT(opaque * 5, icon.width() * icon.height()) << "a solid bin, not an outline or nothing";
    // A bin with its lid apart (the style's trash icon, tinted, was a plain red block): between
    // the first and the last drawn row there is a clear one.
    QList<int> drawnRows;
    for (int y = 0; y < icon.height(); ++y) {
      int row = 0;
      for (int x = 0; x < icon.width(); ++x) row += qAlpha(icon.pixel(x, y)) > 100;
      if (row) drawnRows << y;
    }
    ASSERT_FALSE(drawnRows.isEmpty());
    // Compares the rows that have ink with the span from the first to the last of them. Drawn rows
    // 2 to 21 span 20; one clear row between lid and bin leaves 19, which is fewer. A solid block
    // gives equal numbers and fails.
    EXPECT_LT(drawnRows.size(), drawnRows.last() - drawnRows.first() + 1) << "the lid stands apart from the bin";
  }
  QTest::mouseClick(ok, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return runs == 1; }));
  EXPECT_TRUE(ok->isVisible()) << "open while the action runs";
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_EQ(runs, 1) << "no second run meanwhile";
  release = true;
  // The action takes the release (and fails) on its next turn.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !release; }));
  cvtest::settle();
  EXPECT_TRUE(ok->isVisible()) << "a failed action leaves the dialog open";
  fail = false;
  QTest::mouseClick(ok, Qt::LeftButton);
  // The click has already started the second run or is about to; either way it waits at the gate
  // until this line opens it.
  release = true;
  // The dialog may be destroyed when it closes, so the button is watched through a guard and a
  // vanished button counts as closed.
  QPointer<QPushButton> okGuard(ok);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !okGuard || !okGuard->isVisible(); }));
  EXPECT_EQ(runs, 2);

  // Escape and Cancel call nothing.
  deleteConfirmDialog(w->ctx, [&]() -> QCoro::Task<> { ++runs; co_return; }, QStringLiteral("Delete"));
  QPushButton *cancel = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (cancel = dialogButton(QStringLiteral("Cancel"))) != nullptr; }));
  QPointer<QPushButton> cancelGuard(cancel);
  QTest::keyClick(cancel, Qt::Key_Escape);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !cancelGuard || !cancelGuard->isVisible(); }));
  // Still the two runs of the first dialog: Escape closed the second one without calling its
  // action.
  EXPECT_EQ(runs, 2);
}

TEST_F(PeerPanelTest, RenameTrimsValidatesAndCancels) {
  struct Case {
    const char *name;
    const char *typed;
    bool withValidator;
    int key;  // Qt::Key_Return, Qt::Key_Escape, or 0 for the OK button
    // An empty optional means that the submit callback never ran, while an empty string means that
    // it ran with no text. The first case below needs that difference.
    std::optional<QString> submitted;
    bool cancelled;
  } cases[] = {
      {"no validator: anything goes, even empty", "", false, 0, QString(), false},
      {"blanks around are dropped; Enter is OK", "  Office  ", true, Qt::Key_Return, QStringLiteral("Office"), false},
      {"the validator refuses: open with its message", "bad", true, Qt::Key_Return, std::nullopt, false},
      {"Escape runs onCancel", "Office", true, Qt::Key_Escape, std::nullopt, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<QString> submitted;
    bool cancelled = false;
    QString seenByValidator;
    RenameDialogOptions options;
    if (c.withValidator)
      options.validator = [&](const QString &text) {
        seenByValidator = text;
        // The returned text is the error to show; an empty one accepts the name.
        return text == u"bad" ? QStringLiteral("Taken") : QString();
      };
    options.onCancel = [&] { cancelled = true; };
    // The callbacks refer to variables of this round of the loop, so the round must not end before
    // the dialog has closed. The wait at its end takes care of that.
    renameDialog(w->ctx, QStringLiteral("Old"), [&](const QString &name) { submitted = name; }, options);
    QLineEdit *field = nullptr;
    ASSERT_TRUE(cvtest::waitUntil([&] {
      // The field of the previous round may still exist, hidden, so only a visible one is taken.
      field = nullptr;
      for (auto *f : w->widget->findChildren<QLineEdit *>(QStringLiteral("cvRenameField")))
        if (f->isVisible()) field = f;
      return field != nullptr;
    }));
    QPointer<QLineEdit> fieldGuard(field);
    EXPECT_EQ(field->text(), QStringLiteral("Old"));
    field->selectAll();
    // Typing an empty text would send no key and leave the selected "Old" in place, so Backspace
    // removes it instead.
    if (*c.typed) {
      QTest::keyClicks(field, QString::fromUtf8(c.typed));
    } else {
      QTest::keyClick(field, Qt::Key_Backspace);
    }
    if (c.key) {
      QTest::keyClick(field, Qt::Key(c.key));
    } else {
      QTest::mouseClick(dialogButton(QStringLiteral("OK")), Qt::LeftButton);
    }
    QCoreApplication::processEvents();
    EXPECT_EQ(submitted, c.submitted);
    EXPECT_EQ(cancelled, c.cancelled);
    if (c.withValidator && c.key != Qt::Key_Escape) {
      // The validator sees the text as typed, blanks included, while the callback gets it trimmed:
      // "  Office  " here, "Office" there.
      EXPECT_EQ(seenByValidator, QString::fromUtf8(c.typed));
    }
    // Neither submitted nor cancelled means that the validator refused, which in the table is the
    // case "bad". The dialog must then still be open with the message under its field.
    const bool stays = !c.submitted && !c.cancelled;
    if (stays) {
      ASSERT_TRUE(fieldGuard && field->isVisible());
      auto *dialogField = qobject_cast<DialogTextField *>(field->parentWidget());
      ASSERT_NE(dialogField, nullptr);
      EXPECT_EQ(dialogField->errorLabel()->text(), QStringLiteral("Taken"));
      EXPECT_TRUE(dialogField->errorLabel()->isVisible());
      // Closes the refused dialog for the next round. This runs onCancel, which is harmless to the
      // check because `cancelled` was compared earlier.
      QTest::keyClick(field, Qt::Key_Escape);
    }
    ASSERT_TRUE(cvtest::waitUntil([&] { return !fieldGuard || !fieldGuard->isVisible(); }));
  }
}

TEST_F(PeerPanelTest, TheAddressBookTabPassesTheSharedPasswordAndCopiesTheAliasOnlyWhenTheCoreHasNone) {
  AbModel *ab = global->abModel();
  auto peerJson = [](const char *id, const char *password, const char *alias) {
    return json{{"id", id}, {"password", password}, {"alias", alias}};
  };
  // Two books with no peers are enough: the peers under test are passed in directly, and only the
  // name of the current book and its default password matter.
  ab->deserializeCache({{"ab_entries",
                         {{{"name", "My address book"}, {"guid", "g-personal"}, {"peers", json::array()}},
                          {{"name", "Team"}, {"guid", "g-team"}, {"peers", json::array()}}}}});
  struct Case {
    const char *name;
    const char *book;
    const char *bookDefault;
    Peer peer;
    PeerTabIndex tab;
    QString password;
    bool shared;
  };
  // Passes through the JSON reader because that is how the password gets into the peer; the
  // dereference relies on the reader accepting this record.
  auto peerOf = [&](const char *id, const char *password) { return *Peer::fromJson(peerJson(id, password, "")); };
  const Case cases[] = {
      {"personal book: no password", "My address book", "", peerOf("p1", "secret"), PeerTabIndex::ab, QString(), false},
      {"shared book: the peer's password", "Team", "dflt", peerOf("p2", "secret"), PeerTabIndex::ab,
       QStringLiteral("secret"), true},
      {"shared book: the book's default", "Team", "dflt", peerOf("p3", ""), PeerTabIndex::ab, QStringLiteral("dflt"),
       true},
      {"shared book: none", "Team", "", peerOf("p4", ""), PeerTabIndex::ab, QString(), false},
      {"another tab: none", "Team", "dflt", peerOf("p5", "secret"), PeerTabIndex::recent, QString(), false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    panelRun(ab->setCurrentName(QString::fromUtf8(c.book)));
    if (auto team = std::dynamic_pointer_cast<Ab>(ab->book(QStringLiteral("Team")))) {
      AbProfile profile = team->sharedProfile;
      // The shared book's default password lives in the profile's info. It is set again in each
      // round, so a default from an earlier case does not reach a later one.
      profile.info = *c.bookDefault ? json{{"password", c.bookDefault}} : json();
      team->setSharedProfile(profile);
    }
    const ConnectOptions o = panelResult(peerTabConnectOptions(w->ctx, c.peer, c.tab));
    // A missing value and an empty one count alike here. The order of choice shows in the cases:
    // the peer's own password wins, as with "secret" over "dflt", and the default serves only a
    // peer that has none.
    EXPECT_EQ(o.password.value_or(QString()), c.password);
    EXPECT_EQ(o.isSharedPassword.value_or(false), c.shared);
  }
  // The alias goes to the core only when the core holds none.
  Peer aliased = peerOf("p6", "");
  aliased.alias = QStringLiteral("Office");
  core().clearCalls();
  // Scripts the core's answer to the option query as empty, for one call; the second half of the
  // check answers "Desk" instead, and then no alias may be written.
  core().script("main_get_peer_option", {{"value", ""}, {"once", true}});
  panelResult(peerTabConnectOptions(w->ctx, aliased, PeerTabIndex::ab));
  ASSERT_EQ(core().callsOf("main_set_peer_alias").size(), 1u);
  EXPECT_EQ(core().callsOf("main_set_peer_alias")[0]["alias"], "Office");
  core().clearCalls();
  core().script("main_get_peer_option", {{"value", "Desk"}, {"once", true}});
  panelResult(peerTabConnectOptions(w->ctx, aliased, PeerTabIndex::ab));
  EXPECT_TRUE(core().callsOf("main_set_peer_alias").empty());
}

// Which colour a pixel mostly is, or none (transparent).
std::optional<QRgb> panelPixel(const QImage &image, int x, int y) {
  const QRgb c = image.pixel(x, y);
  // Pixels that are less than about four fifths opaque count as empty, which leaves out the
  // smoothed edges of a dot. The others get full alpha, so they can be compared with the plain
  // colours.
  if (qAlpha(c) < 200) return std::nullopt;
  return c | 0xFF000000;
}

// The cards by the keyboard: a Tab into the view makes the first card current and rings it (the
// view looks different with the focus than without), the arrows move the ring, Return connects
// the current card, Space selects it, the menu key opens its menu at its more button; in
// multi-selection Return selects and the menu key does nothing.
TEST(PeersViewKeysTest, TheCurrentCardIsRingedAndTheKeysActOnIt) {
  // Needs neither core nor window fixture: the list is fed by hand, and the hooks only write down
  // what the view asks for.
  Peers list(QStringLiteral("recent"), QStringLiteral("load_recent_peers"));
  list.onLoadEvent(panelPeersEvent("load_recent_peers", 3));
  PeerViewModel model(&list, PeerTabIndex::recent);
  PeerCardLook look;
  look.tab = PeerTabIndex::recent;
  PeerCardDelegate delegate(std::move(look));
  QStringList acts;
  bool multi = false;
  PeersView::Hooks hooks;
  hooks.connect = [&](const Peer &peer) { acts << QStringLiteral("connect ") + peer.id; };
  hooks.select = [&](const Peer &peer) { acts << QStringLiteral("select ") + peer.id; };
  hooks.openMenu = [&](const Peer &peer, QPoint) { acts << QStringLiteral("menu ") + peer.id; };
  // Read again at each key, so changing `multi` later is enough to switch the mode.
  hooks.multiSelection = [&] { return multi; };
  QWidget window;
  auto *before = new QLineEdit(&window);
  auto *view = new PeersView(&model, &delegate, hooks, &window);
  view->setGeometry(0, 40, 700, 400);
  window.resize(700, 440);
  MyTheme::applyTo(&window, MyTheme::lightTheme());
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  ASSERT_EQ(model.rowCount(), 3);

  before->setFocus();
  // Taken while the line edit has the focus, to be compared with the same view once it has the
  // focus itself.
  const QImage unfocused = view->grab().toImage();
  QTest::keyClick(before, Qt::Key_Tab);
  ASSERT_TRUE(view->hasFocus());
  EXPECT_EQ(view->currentIndex().row(), 0);
  EXPECT_TRUE(view->grab().toImage() != unfocused) << "no ring around the current card";
  QTest::keyClick(view, Qt::Key_Right);
  // From row 0 to row 1, so the keys below must act on 200001 and not on the first card.
  EXPECT_EQ(view->currentIndex().row(), 1);
  QTest::keyClick(view, Qt::Key_Return);
  QTest::keyClick(view, Qt::Key_Space);
  QTest::keyClick(view, Qt::Key_Menu);
  QTest::keyClick(view, Qt::Key_F10, Qt::ShiftModifier);
  // The menu appears twice because both the menu key and Shift+F10 open it.
  EXPECT_EQ(acts, (QStringList{QStringLiteral("connect 200001"), QStringLiteral("select 200001"), QStringLiteral("menu 200001"),
                               QStringLiteral("menu 200001")}));
  acts.clear();
  multi = true;
  QTest::keyClick(view, Qt::Key_Return);
  QTest::keyClick(view, Qt::Key_Menu);
  // One entry for two keys: Return selects instead of connecting, and the menu key leaves no
  // trace.
  EXPECT_EQ(acts, QStringList{QStringLiteral("select 200001")});
}

TEST(TagPainterTest, TwoColoursAndAThirtyTagPeer) {
  const QRgb c1 = 0xFFFF0000, c2 = 0xFF0000FF;
  QImage image(20, 8, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  {
    QPainter p(&image);
    // The dots are drawn leftwards from the given point, so the origin at x 16 leaves room for
    // both in a picture 20 pixels wide.
    TagPainter({QColor::fromRgba(c1), QColor::fromRgba(c2)}, 3).paint(p, QPointF(16, 0));
  }
  // A whole c1 dot centred at (-8, 3); a c2 crescent centred at (-4, 3) cut by the circle at (-7, 3).
  EXPECT_EQ(panelPixel(image, 16 - 8, 3), c1);
  EXPECT_EQ(panelPixel(image, 16 - 10, 3), c1);
  // The second dot is centred at x 12 and cut by a circle of radius 3 around x 9, which reaches to
  // 12. So x 13 keeps its colour, while x 11 lies inside the cut and stays clear.
  EXPECT_EQ(panelPixel(image, 16 - 3, 3), c2);
  EXPECT_EQ(panelPixel(image, 16 - 5, 3), std::nullopt) << "the gap where the crescent is cut";
  EXPECT_EQ(panelPixel(image, 16 - 1, 3), std::nullopt) << "nothing right of the last dot";

  // A card with 30 tags draws 25 dots; its tooltip names all 30.
  Peer peer = Peer::fromId(QStringLiteral("123456789"));
  for (int i = 0; i < 30; ++i) peer.tags << QStringLiteral("t%1").arg(i);
  EXPECT_EQ(TagPainter::frontN(peer.tags).size(), 25);
  PeerCardLook look;
  look.tab = PeerTabIndex::ab;
  look.uiType = [] { return PeerUiType::grid; };
  look.tagColor = [](const QString &) { return QColor::fromRgba(0xFF00FF00); };
  PeerCardDelegate delegate(look);
  // The tags t0 to t29 contain no commas themselves, so 29 commas mean 30 names.
  EXPECT_EQ(delegate.tagsToolTip(peer).count(QLatin1Char(',')), 29);
  // This list takes its peers from a function and not from the event, which is why the event below
  // carries none.
  Peers list(kAddressBookPeerList, [&] { return std::optional<QList<Peer>>(QList<Peer>{peer}); });
  list.onLoadEvent({{"name", "load_address_book_peers"}});
  QImage card(PeerCardDelegate::kGridCard, QImage::Format_ARGB32);
  // A black ground cannot be mistaken for the green of the dots, whatever else the card draws.
  card.fill(Qt::black);
  {
    QPainter p(&card);
    QStyleOptionViewItem option;
    option.rect = QRect(QPoint(0, 0), PeerCardDelegate::kGridCard);
    delegate.paint(&p, option, list.index(0));
  }
  // Dots of radius 4 run leftwards from 12 px inside the right edge, 5 px apart: count the green
  // runs along their centre line.
  int dots = 0;
  // Counts the changes from not green to green. Dots 5 pixels apart with a radius of 4 would
  // overlap into one run; it is the gap cut into each following dot that keeps them countable.
  bool inDot = false;
  for (int x = 0; x < card.width(); ++x) {
    const QRgb c = card.pixel(x, 4 + 4);
    const bool green = qGreen(c) > 200 && qRed(c) < 80 && qBlue(c) < 80;
    if (green && !inDot) ++dots;
    inDot = green;
  }
  EXPECT_EQ(dots, 25);
}

TEST(PeerCardTextTest, UserLineAndNote) {
  struct Case {
    const char *user, *host;
    bool hide;
    const char *line;
  } cases[] = {{"ann", "pc", false, "ann@pc"}, {"", "pc", false, "pc"}, {"ann", "", false, "ann"},
               {"", "", false, ""},           {"ann", "pc", true, "pc"}};
  // The "@" stands only between two names that are both there: "ann" and "pc" give "ann@pc",
  // either one alone stands bare, and hiding the user leaves "pc".
  for (const auto &c : cases) {
    Peer p = Peer::fromId(QStringLiteral("1"));
    p.username = QString::fromUtf8(c.user);
    p.hostname = QString::fromUtf8(c.host);
    EXPECT_EQ(PeerCardDelegate::userLine(p, c.hide), QString::fromUtf8(c.line));
  }
  Peer noted = Peer::fromId(QStringLiteral("1"));
  noted.note = QStringLiteral("n");
  // The same note is shown or not depending on the tab alone: not among the recent or discovered
  // peers, but in the group tab.
  EXPECT_FALSE(PeerCardDelegate::showsNote(noted, PeerTabIndex::recent));
  EXPECT_FALSE(PeerCardDelegate::showsNote(noted, PeerTabIndex::lan));
  EXPECT_TRUE(PeerCardDelegate::showsNote(noted, PeerTabIndex::group));
  // A note of several lines stands on the card's one line.
  EXPECT_EQ(PeerCardDelegate::noteLine(QStringLiteral("first line\nsecond\r\n  third")),
            QStringLiteral("first line second third"));
}

}  // namespace
