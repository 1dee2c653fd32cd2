// The address-book tab as the peer panel shows it, signed in to the loopback account server: the
// book selector, the permission badges, the column's menu per book kind, chip clicks that filter
// the cards, Add ID from the menu, and what failures and odd values from the server leave behind.
#include <QDesktopServices>
#include <QListWidget>
#include <QProgressBar>

#include "ab_fixture.h"
#include "drawn_colors.h"
#include "common/translate.h"
#include "common/widgets/ab_tags_view.h"
#include "common/widgets/peers_view.h"
#include "desktop/widgets/address_book_panel.h"
#include "desktop/widgets/peer_tab_page.h"
#include "models/peer_view_model.h"

namespace {

using abtest::AbUiTest;
using nlohmann::json;

// Drives the address-book tab from the user's side and checks what the panel, the model, the core
// and the server make of it. A test seeds books on the loopback server with book(), brings them
// into the model with pull(), picks one with useBook(), then clicks and types as a user would.
// Seeding has to come before the pull, and recorded calls or requests are cleared just before the
// step they are counted for. The URL sink takes the place of the desktop's own opening of
// addresses, so a test can read which ones were handed on.
class AbPanelUrlSink : public QObject {
  Q_OBJECT
 public:
  // Grows by one entry per address handed on, in order. The web console test empties it before a
  // case, so its content belongs to that case alone.
  QList<QUrl> opened;
 public slots:
  void open(const QUrl &url) { opened << url; }
};

// The page is a child of the fixture's window because the helpers look for popup menus and dialogs
// from that window, not from the panel.
class AbPanelTest : public AbUiTest {
 protected:
  // The base class comes first: it makes the window context and signs in, and the page is built on
  // both. A failed ASSERT here makes the test framework skip the test body, which is why the tests
  // use panel without a null check.
  void SetUp() override {
    AbUiTest::SetUp();
    page = new PeerTabPage(w->ctx, {}, w->widget.get());
    page->setGeometry(0, 0, 1000, 600);
    page->show();
    // The panel shows only once its tab is the current one; the wait below makes sure clicks land
    // on visible widgets.
    page->tabModel()->setCurrentTab(int(PeerTabIndex::ab));
    panel = page->addressBookPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(cvtest::waitUntil([&] { return panel->isVisible(); }));
  }
  // The page goes before the base class ends its own state, since it works with the window context
  // made there. The QPointer is null if the page is already gone, and deleting null does nothing.
  void TearDown() override {
    delete page;
    AbUiTest::TearDown();
  }
  // Expected texts go through the same translation as the widgets, so the comparisons hold in
  // whatever language the context uses.
  QString tr(const char *text) { return translate(w->ctx, QString::fromUtf8(text)); }
  // Makes `name` the current book and waits for the selector to show it.
  void useBook(const QString &name) {
    // Runs the model's coroutine to its end, then waits for the widget to catch up. The tooltip is
    // compared, not the label, because the label may be cut to the column's width. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    sessiontest::run(ab().setCurrentName(name));
    ASSERT_TRUE(cvtest::waitUntil([&] { return panel->bookSelector()->button()->toolTip() == ab().translatedName(name); }));
  }
  // Opens the column's menu as a user does (pointer down and up on its button) and lists it.
  QStringList openMenu() {
    QToolButton *button = panel->menuButton();
    // Returns a marker row instead of going on, as menuRows() would wait up to 30 seconds for a
    // menu that cannot open. The marker then shows in the failed list comparison.
    if (!button || !button->isVisible()) return {QStringLiteral("<no menu button>")};
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return menuRows();
  }
  // Clicks near the top left corner of the barrier, away from the menu's rows, and waits until the
  // barrier is gone. With no menu open it clicks nothing and the wait ends at once.
  void closeMenu() {
    if (QWidget *barrier = openPopupBarrier(w->widget.get())) QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(2, 2));
    cvtest::waitUntil([&] { return openPopupBarrier(w->widget.get()) == nullptr; }, 30000);
  }
  // Sorted as text, so a comparison does not depend on the order of the cards. Expected lists must
  // be written in that order too.
  QStringList cards() {
    QStringList ids = panel->peersView()->peerModel()->shownIds();
    ids.sort();
    return ids;
  }
  // Reads the recorded core calls in order and keeps the values stored under the key. It covers
  // the time since the last clearCalls(), so switching an option on and off again without clearing
  // gives "Y" and then an empty string.
  QStringList storedLocal(const char *key) {
    QStringList out;
    for (const auto &c : core().callsOf("main_set_local_option"))
      if (c["key"] == key) out << QString::fromStdString(c["value"].get<std::string>());
    return out;
  }
  QPointer<PeerTabPage> page;
  AddressBookPanel *panel = nullptr;
};

TEST_F(AbPanelTest, TheSelectorListsMyAddressBookFirstSearchesAndStoresTheChoice) {
  book("beta", {{"rule", 2}});
  book("Alpha", {{"rule", 1}});
  const QString longName = QStringLiteral("The shared address book of the whole operations team");
  book(longName.toStdString(), {{"rule", 1}});
  pull();
  AbBookSelector *selector = panel->bookSelector();
  ASSERT_TRUE(cvtest::waitUntil([&] { return selector->isVisible(); }));
  // A long name is cut to the column's width; the tooltip keeps it whole.
  useBook(longName);
  // The label holds the shortened text, while the button's tooltip keeps the full name.
  auto *shownName = selector->findChild<QLabel *>(QStringLiteral("cvAbBookSelectorName"));
  ASSERT_NE(shownName, nullptr);
  // Cut again to the width the label gets from the layout.
  cvtest::waitUntil([&] { return shownName->fontMetrics().horizontalAdvance(shownName->text()) <= shownName->width(); });
  // 0x2026 is the single ellipsis character, not three dots. Together with the width check it
  // shows that the name was really cut and that the result fits.
  EXPECT_TRUE(shownName->text().endsWith(QChar(0x2026))) << shownName->text().toStdString();
  EXPECT_LE(shownName->fontMetrics().horizontalAdvance(shownName->text()), shownName->width());
  EXPECT_EQ(selector->button()->toolTip(), longName);
  useBook(QStringLiteral("My address book"));
  QTest::mouseClick(selector->button(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return selector->popup() && selector->popup()->isVisible(); }));
  // The empty string is the divider. The books after it are ordered by lower-cased name, so
  // "Alpha" comes before "beta" and the long name, which starts with "The", is last.
  EXPECT_EQ(selector->listedNames(),
            (QStringList{QStringLiteral("My address book"), QString(), QStringLiteral("Alpha"), QStringLiteral("beta"), longName}));
  EXPECT_EQ(selector->list()->item(0)->text(), tr("My address book"));
  EXPECT_EQ(selector->list()->item(1)->flags(), Qt::NoItemFlags) << "the divider cannot be chosen";
  EXPECT_TRUE(selector->searchField()->hasFocus() || selector->searchField()->isVisible());
  // Typed in capitals on purpose: "AL" has to find "Alpha" without regard to case, and no other
  // seeded name contains those letters.
  QTest::keyClicks(selector->searchField(), QStringLiteral("AL"));
  EXPECT_EQ(selector->listedNames(), QStringList{QStringLiteral("Alpha")});

  // useBook() has changed the current book twice by now, so the calls are cleared to let the count
  // below cover only the click on the list.
  core().clearCalls();
  // Row 2 is still "Alpha" after the search: the rows are My address book, divider, Alpha, beta
  // and the long name. The filter must therefore leave the rows in the list; if it removed them,
  // this index would no longer find the book.
  QListWidgetItem *alpha = selector->list()->item(2);
  // Item views take mouse events on their viewport, and visualItemRect() gives viewport
  // coordinates, so the click goes there and not to the list itself.
  QTest::mouseClick(selector->list()->viewport(), Qt::LeftButton, {}, selector->list()->visualItemRect(alpha).center());
  ASSERT_TRUE(cvtest::waitUntil([&] { return ab().currentName.value() == QStringLiteral("Alpha"); }));
  EXPECT_FALSE(selector->popup() && selector->popup()->isVisible());
  const auto stored = core().callsOf("set_local_ui_option");
  // Exactly one store is expected for one choice. It is an ASSERT because the next lines read the
  // first entry.
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["k"], "current-ab-name");
  EXPECT_EQ(stored[0]["v"], "Alpha");

  // From the keyboard: Enter in the search takes the first book still listed.
  QTest::mouseClick(selector->button(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return selector->popup() && selector->popup()->isVisible(); }));
  EXPECT_TRUE(selector->searchField()->text().isEmpty()) << "the search starts empty each time";
  QTest::keyClicks(selector->searchField(), QStringLiteral("BE"));
  // "Alpha" is the current book at this point, so reaching "beta" proves that Enter took the
  // filtered entry and did not just keep the choice.
  QTest::keyClick(selector->searchField(), Qt::Key_Return);
  ASSERT_TRUE(cvtest::waitUntil([&] { return ab().currentName.value() == QStringLiteral("beta"); }));

  // A fixed choice shows the book but does not open.
  ASSERT_EQ(sim({{"cmd", "build"}, {"fixed", "current-ab-name"}, {"on", true}})["ok"], true);
  // The fixed option locks the widget, not the model: setCurrentName() still changes the book and
  // the selector still has to show it.
  useBook(QStringLiteral("Alpha"));
  EXPECT_FALSE(selector->button()->isEnabled());
  QTest::mouseClick(selector->button(), Qt::LeftButton);
  // The list opens while the click is handled; what the click posted has run after settling.
  cvtest::settle();
  EXPECT_FALSE(selector->popup() && selector->popup()->isVisible());
  sim({{"cmd", "build"}, {"fixed", "current-ab-name"}, {"on", false}});
}

TEST_F(AbPanelTest, BadgesFollowTheBooksRuleAndOwner) {
  book("RO", {{"rule", 1}, {"owner", "ann"}});
  // An empty owner gives no owner badge, so this book expects one badge where "RO" and "FC" expect
  // two.
  book("RW", {{"rule", 2}, {"owner", ""}});
  book("FC", {{"rule", 3}, {"owner", "bob"}});
  book("Odd", {{"rule", 7}, {"owner", "carl"}});
  // Before the first pull the placeholder is current: no badge at all.
  EXPECT_TRUE(panel->badges().isEmpty());
  EXPECT_FALSE(panel->badgeRow()->isVisible());
  pull();
  using Icon = AbPermissionBadge::Icon;
  // The badges are listed in the order shown, the permission before the owner. A rule outside 1 to
  // 3, such as the 7 of "Odd", adds no permission badge.
  struct Case {
    const char *book;
    QList<AbPermissionBadge> badges;
  } cases[] = {
      {"My address book", {{Icon::personal, tr("Personal")}}},
      {"RO", {{Icon::readOnly, tr("Read-only")}, {Icon::owner, tr("Owner") + QStringLiteral(": ann")}}},
      {"RW", {{Icon::readWrite, tr("Read/Write")}}},
      {"FC", {{Icon::fullControl, tr("Full Control")}, {Icon::owner, tr("Owner") + QStringLiteral(": bob")}}},
      // An unknown rule: no rule icon, only the owner.
      {"Odd", {{Icon::owner, tr("Owner") + QStringLiteral(": carl")}}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.book);
    useBook(QString::fromUtf8(c.book));
    // Checks the list the panel computes; the tooltips below check the icons that are really in
    // the row, which could lag behind it.
    EXPECT_EQ(panel->badges(), c.badges);
    const auto tips = [&] {
      QStringList out;
      // The search can also find labels that are hidden, so isVisibleTo() keeps just those that
      // show whenever the panel does.
      for (auto *icon : panel->badgeRow()->findChildren<QLabel *>(QStringLiteral("cvAbBadge")))
        if (icon->isVisibleTo(panel)) out << icon->toolTip();
      return out;
    };
    QStringList expected;
    for (const auto &b : c.badges) expected << b.tooltip;
    // A new icon in the row is shown on the next turn of the event loop.
    cvtest::waitUntil([&] { return tips() == expected; });
    // The result of the wait above is ignored on purpose: if it runs out, this comparison fails
    // and prints both lists.
    EXPECT_EQ(tips(), expected);
  }
}

TEST_F(AbPanelTest, TheMenuOffersWritingOnlyInAWritableBook) {
  book("RO", {{"rule", 1}});
  book("Odd", {{"rule", 7}});
  // Before the first pull: the placeholder, which nothing may write.
  EXPECT_EQ(openMenu(), (QStringList{tr("Unselect all tags"), tr("Filter by intersection")}));
  closeMenu();
  pull();
  // Rows in the menu's own order; the comparison covers order as well as presence. Against the
  // read-only list, the entries that add or sync and the web console are extra.
  const QStringList writable{tr("Add ID"),
                             tr("Add Tag"),
                             tr("Unselect all tags"),
                             tr("Sync with recent sessions"),
                             tr("Filter by intersection"),
                             tr("ab_web_console_tip")};
  const QStringList readOnly{tr("Unselect all tags"), tr("Filter by intersection")};
  // "Odd" is expected to act like a read-only book: an unknown rule gives no right to write.
  struct Case {
    const char *book;
    QStringList rows;
  } cases[] = {{"My address book", writable}, {"RO", readOnly}, {"Odd", readOnly}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.book);
    useBook(QString::fromUtf8(c.book));
    EXPECT_EQ(openMenu(), c.rows);
    closeMenu();
  }

  // An older server: one legacy book, no selector, no badges, "Sort tags" and no web console.
  control({{"cmd", "ab_mode"}, {"legacy", true}});
  // The legacy book's tags are plain strings, while the newer books send objects with a name.
  // Their order here is deliberately unsorted, so that sorting has something to change.
  book("Legacy address book", {{"tags", json::array({"b", "A", "a"})}});
  sessiontest::run(ab().reset());
  pull();
  ASSERT_TRUE(cvtest::waitUntil([&] { return ab().legacyMode.value(); }));
  cvtest::waitUntil([&] { return !panel->bookSelector()->isVisible() && panel->badges().isEmpty(); });
  EXPECT_FALSE(panel->bookSelector()->isVisible());
  EXPECT_TRUE(panel->badges().isEmpty());
  EXPECT_EQ(openMenu(), (QStringList{tr("Add ID"), tr("Add Tag"), tr("Unselect all tags"), tr("Sort tags"),
                                     tr("Sync with recent sessions"), tr("Filter by intersection")}));
  // "Sort tags" stores its option and sorts the chips.
  core().clearCalls();
  // Uses the menu left open by the check above. The second press further down needs its own
  // openMenu(), as the first press ended this one.
  pressMenuRow(tr("Sort tags"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return ab().sortTags.value(); }));
  EXPECT_EQ(storedLocal("sync-ab-tags"), QStringList{QStringLiteral("Y")});
  QStringList chips;
  for (auto *chip : panel->tagsView()->chips()) chips << chip->name();
  // Sorted by character code behind the leading "Untagged": A is 65, a is 97 and b is 98.
  EXPECT_EQ(chips, (QStringList{QStringLiteral("Untagged"), QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("b")}));
  openMenu();
  pressMenuRow(tr("Sort tags"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !ab().sortTags.value(); }));
  // The calls were not cleared between the two presses, so both stores are listed: "Y" for on,
  // then an empty string for off.
  EXPECT_EQ(storedLocal("sync-ab-tags"), (QStringList{QStringLiteral("Y"), QString()}));
}

TEST_F(AbPanelTest, ChipClicksFilterTheCards) {
  // Four peers cover the combinations: 1 has A, 2 has B, 3 has both and 4 has no tag.
  book("My address book", {{"tags", json::array({{{"name", "A"}}, {{"name", "B"}}})},
                           {"peers", json::array({{{"id", "1"}, {"tags", {"A"}}},
                                                  {{"id", "2"}, {"tags", {"B"}}},
                                                  {{"id", "3"}, {"tags", {"A", "B"}}},
                                                  {{"id", "4"}, {"tags", json::array()}}})}});
  pull();
  ASSERT_TRUE(cvtest::waitUntil([&] { return cards().size() == 4; }));
  const QString U = QStringLiteral("Untagged"), A = QStringLiteral("A"), B = QStringLiteral("B");
  // "Untagged" widens the result even with intersection on: with Untagged and A selected, peer 4
  // passes because it has no tags, and 1 and 3 pass because they have A. Clicking A twice selects
  // and deselects it, and an empty selection filters nothing out.
  struct Case {
    const char *name;
    QStringList clicks;
    bool intersection;
    QStringList shown;
  } cases[] = {
      {"only Untagged", {U}, false, {QStringLiteral("4")}},
      {"A", {A}, false, {QStringLiteral("1"), QStringLiteral("3")}},
      {"A or B", {A, B}, false, {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}},
      {"A and B", {A, B}, true, {QStringLiteral("3")}},
      {"Untagged and A, intersection", {U, A}, true, {QStringLiteral("1"), QStringLiteral("3"), QStringLiteral("4")}},
      {"A clicked twice: nothing selected", {A, A}, true,
       {QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3"), QStringLiteral("4")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The menu's own entries: clear the selection, then set the intersection switch.
    openMenu();
    pressMenuRow(tr("Unselect all tags"));
    ASSERT_TRUE(cvtest::waitUntil([&] { return ab().current()->selectedTags.value().isEmpty(); }));
    // The menu entry is a toggle and its state carries over from case to case, so it is pressed
    // only when it differs. Pressing it regardless would turn the switch off again in the second
    // intersection case.
    if (ab().filterByIntersection.value() != c.intersection) {
      core().clearCalls();
      openMenu();
      pressMenuRow(tr("Filter by intersection"));
      ASSERT_TRUE(cvtest::waitUntil([&] { return ab().filterByIntersection.value() == c.intersection; }));
      EXPECT_EQ(storedLocal("filter-ab-by-intersection"), QStringList{c.intersection ? QStringLiteral("Y") : QString()});
    }
    for (const QString &tag : c.clicks) click(panel->tagsView()->chip(tag));
    cvtest::waitUntil([&] { return cards() == c.shown; });
    EXPECT_EQ(cards(), c.shown);
  }
}

TEST_F(AbPanelTest, AddIdFromTheMenuAddsACard) {
  pull();
  openMenu();
  // Cleared after the menu is open and before the entry is pressed, so the count below holds only
  // what adding the ID sent.
  clearRequests();
  pressMenuRow(tr("Add ID"));
  ASSERT_TRUE(waitShown(QStringLiteral("cvAddIdDialog")));
  typeInto(QStringLiteral("cvAbAddId"), QStringLiteral("123 456 789"));
  clickButton(QStringLiteral("cvAbAddIdOk"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvAddIdDialog")));
  // The server gives the book its guid, so it is asked for here to build the exact request path.
  // Matching on the guid also proves that the peer went into the personal book.
  const std::string guid = guidOf("My address book");
  EXPECT_EQ(requestsOf("POST", "/api/ab/peer/add/" + guid).size(), 1u);
  // The ID was typed with blanks, "123 456 789", and the card must carry it without them.
  ASSERT_TRUE(cvtest::waitUntil([&] { return cards().contains(QStringLiteral("123456789")); }, 30000));
  // The view lays its cards out on its next turn of the event loop.
  cvtest::waitUntil([&] { return !panel->peersView()->cardRectOf(QStringLiteral("123456789")).isEmpty(); });
  EXPECT_FALSE(panel->peersView()->cardRectOf(QStringLiteral("123456789")).isEmpty()) << "the card is drawn";
}

TEST_F(AbPanelTest, FailuresShowBannersAndOddValuesFallBack) {
  // 4278255360 is 0xFF00FF00, opaque green with alpha in the top byte. It does not fit a signed
  // 32-bit integer, hence the LL suffix.
  book("My address book", {{"tags", json::array({{{"name", "odd"}, {"color", "red"}}, {{"name", "fine"}, {"color", 4278255360LL}}})}});
  // The peers of the personal book answer 500 once.
  control({{"cmd", "answer"}, {"method", "POST"}, {"path", "/api/ab/peers"}, {"status", 500}, {"body", "{\"error\":\"boom\"}"}});
  pull();
  QWidget *pullBanner = panel->pullErrorBanner();
  ASSERT_TRUE(cvtest::waitUntil([&] { return pullBanner->isVisible(); }));
  auto *text = pullBanner->findChild<QLabel *>(QStringLiteral("cvErrorBannerText"));
  ASSERT_NE(text, nullptr);
  EXPECT_FALSE(text->text().isEmpty());
  // A failed pull adds a banner but does not replace the book view.
  EXPECT_EQ(panel->shownState(), QStringLiteral("book"));
  // Closing has to clear the error in the model as well, not just hide the banner, which is what
  // the check of abPullError() is for.
  click(pullBanner->findChild<QToolButton *>(QStringLiteral("cvErrorBannerClose")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !pullBanner->isVisible(); }));
  EXPECT_TRUE(ab().abPullError().isEmpty());

  // A colour that is no integer got a colour made up for it: it is a broken answer, which the
  // pull reports, and no colour of the answer is taken.
  sessiontest::run(ab().pullAb(ForcePullAb::current));
  ASSERT_TRUE(cvtest::waitUntil([&] { return pullBanner->isVisible(); }));
  EXPECT_TRUE(text->text().contains(QStringLiteral("a tag colour is not an integer"))) << text->text().toStdString();
  EXPECT_EQ(panel->tagsView()->chip(QStringLiteral("odd")), nullptr);
  EXPECT_FALSE(ab().current()->tagColors.value().contains(QStringLiteral("odd")));
  click(pullBanner->findChild<QToolButton *>(QStringLiteral("cvErrorBannerClose")));
  // A good colour is kept as sent.
  book("My address book", {{"tags", json::array({{{"name", "fine"}, {"color", 4278255360LL}}})}});
  sessiontest::run(ab().pullAb(ForcePullAb::current));
  ASSERT_TRUE(cvtest::waitUntil([&] { return panel->tagsView()->chip(QStringLiteral("fine")) != nullptr; }));
  EXPECT_FALSE(pullBanner->isVisible());
  // fromRgba() reads the number with alpha in the top byte, so the expected dot is opaque green. A
  // colour read without its alpha would not match.
  EXPECT_EQ(panel->tagsView()->chip(QStringLiteral("fine"))->look().dotColor, QColor::fromRgba(4278255360u));

  // The push error: its own banner, closed by its own button; hidden while the book loads.
  QWidget *pushBanner = panel->pushErrorBanner();
  // Set directly in the model, so no request is involved and only the panel's reaction is tested.
  ab().current()->pushError.set(QStringLiteral("push failed"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return pushBanner->isVisible(); }));
  // Loading hides the banner without dropping the error, so it is back once loading ends. There is
  // no wait before these checks: the panel has to follow within set().
  ab().current()->abLoading.set(true);
  EXPECT_FALSE(pushBanner->isVisible());
  EXPECT_FALSE(panel->progressBar()->isVisible()) << "a book with tags shows no bar while it loads";
  ab().current()->abLoading.set(false);
  ASSERT_TRUE(pushBanner->isVisible());
  click(pushBanner->findChild<QToolButton *>(QStringLiteral("cvErrorBannerClose")));
  EXPECT_FALSE(pushBanner->isVisible());
  EXPECT_TRUE(ab().current()->pushError.value().isEmpty());
}

TEST_F(AbPanelTest, SignInNetworkErrorLoadingAndTheHiddenColumn) {
  book("Empty", {{"rule", 2}});
  pull();
  useBook(QStringLiteral("Empty"));
  EXPECT_EQ(panel->shownState(), QStringLiteral("book"));
  // The counterpart to the loading check in the failure test: this book has no tags or peers to
  // show, so the bar appears.
  ab().current()->abLoading.set(true);
  EXPECT_TRUE(panel->progressBar()->isVisible()) << "an empty book that loads shows the bar";
  ab().current()->abLoading.set(false);
  EXPECT_FALSE(panel->progressBar()->isVisible());

  // The peer panel's tag toggle hides and shows the side column.
  auto *toggle = page->findChild<QToolButton *>(QStringLiteral("cvPeerTagToggle"));
  ASSERT_NE(toggle, nullptr);
  ASSERT_TRUE(panel->sideColumn()->isVisible());
  EXPECT_EQ(panel->sideColumn()->width(), 200);
  click(toggle);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !panel->sideColumn()->isVisible(); }));
  click(toggle);
  ASSERT_TRUE(cvtest::waitUntil([&] { return panel->sideColumn()->isVisible(); }));

  // A network error takes the place of the book even though the user is still signed in, and
  // clearing it brings the book back. Emptying the user name afterwards leads to the login view.
  user().networkError->set(QStringLiteral("HTTP 502"));
  EXPECT_EQ(panel->shownState(), QStringLiteral("network-error"));
  user().networkError->set(QString());
  EXPECT_EQ(panel->shownState(), QStringLiteral("book"));
  user().userName->set(QString());
  EXPECT_EQ(panel->shownState(), QStringLiteral("login"));
  auto *login = panel->findChild<QPushButton *>(QStringLiteral("cvAbLogin"));
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->isVisible());
}

TEST_F(AbPanelTest, ShortTagNamesAreNotCutOnTheirChips) {
  // Short names with very narrow and very wide letters, where a width that is a pixel or two short
  // would cut a stroke.
  book("My address book", {{"tags", json::array({{{"name", "lab"}}, {{"name", "prod"}}, {{"name", "il"}}, {{"name", "W"}},
                                                 {{"name", "fox"}}, {{"name", "ops-2"}}})}});
  pull();
  ASSERT_TRUE(cvtest::waitUntil([&] {
    const auto chips = panel->tagsView()->chips();
    // Seven chips: the six tags above and "Untagged".
    return chips.size() == 7 && std::all_of(chips.begin(), chips.end(), [](QWidget *c) { return c->isVisible(); });
  }));
  // Delivers the pending layout requests now, so the chips have their final size before their
  // pictures are taken.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
  for (AddressBookTag *chip : panel->tagsView()->chips()) {
    SCOPED_TRACE(chip->name().toStdString());
    // The text as the chip draws it (right of its dot) against the same text drawn whole: a cut
    // or elided name is narrower or has other strokes.
    const TagChipLook look = chip->look();
    const QImage img = chip->grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Becomes the column just right of the last pixel close to the dot's colour: if the dot ends
    // at x = 13, the text is looked for from 14 on. Without a dot it stays 0 and the full chip is
    // measured.
    int textFrom = 0;
    if (look.dot)
      for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x)
          if (cvtest::colorDistance(QColor(img.pixel(x, y)), look.dotColor) < 60) textFrom = std::max(textFrom, x + 1);
    const cvtest::Ink drawn = cvtest::inkIn(img, img.rect().adjusted(textFrom, 0, 0, 0), look.text, look.fill);
    const cvtest::Ink whole = cvtest::inkOfWholeText(chip->shownText(), chip->font(), look.text, look.fill);
    // Without ink in the reference, two empty pictures would count as equal.
    ASSERT_GT(whole.pixels, 0);
    EXPECT_NEAR(drawn.bounds.width(), whole.bounds.width(), 1);
    // Allows about a sixth of the ink for differences in smoothing: at 120 pixels the drawn text
    // may differ by 21. The width above is held to one pixel.
    EXPECT_NEAR(drawn.pixels, whole.pixels, whole.pixels / 6 + 1);
  }
}

TEST_F(AbPanelTest, TheWebConsoleEntryOpensOnlyAWebAddress) {
  pull();
  AbPanelUrlSink sink;
  // The handler is called by the slot's name, so "open" must stay a slot taking a QUrl. The file
  // scheme is caught too, so that a wrongly opened file address would be recorded instead of
  // reaching the desktop.
  for (const char *scheme : {"http", "https", "file"}) QDesktopServices::setUrlHandler(QString::fromUtf8(scheme), &sink, "open");
  // Kept to put the option back at the end, as the cases overwrite it.
  const std::string server = PlatformFFI::of(w->ctx).bind().mainGetOptionSync(QStringLiteral("api-server")).toStdString();
  struct Case {
    const char *name;
    std::string address;
    bool opens;
  } cases[] = {{"the account server", server, true}, {"a file address", "file:///etc/passwd", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    sink.opened.clear();
    // A refusal logged by an earlier case would end the wait below too early.
    logLines.clear();
    sim({{"cmd", "set_option"}, {"store", "global"}, {"key", "api-server"}, {"value", c.address}});
    openMenu();
    pressMenuRow(tr("ab_web_console_tip"));
    // The entry has read the address and either handed it on or refused it.
    cvtest::waitUntil(
        [&] { return !sink.opened.isEmpty() || logged(QStringLiteral("the web console address cannot be opened")); });
    // The wait can end on the log line alone; settling gives an opening that is still queued the
    // time to reach the sink before it is compared.
    cvtest::settle();
    EXPECT_EQ(sink.opened, c.opens ? QList<QUrl>{QUrl(QString::fromStdString(c.address))} : QList<QUrl>{});
  }
  sim({{"cmd", "set_option"}, {"store", "global"}, {"key", "api-server"}, {"value", server}});
  // The handlers belong to the process, not to this test, so they are taken back while the sink
  // still exists.
  for (const char *scheme : {"http", "https", "file"}) QDesktopServices::unsetUrlHandler(QString::fromUtf8(scheme));
}

}  // namespace

#include "ab_panel_test.moc"
