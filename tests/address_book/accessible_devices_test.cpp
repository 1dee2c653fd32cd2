// The accessible-devices panel: labels of users with the same name, the search over users and
// groups, the selection by kind clicked in the left column, and which devices it leaves.
#include <QAction>
#include <QListWidget>

#include "ab_fixture.h"
#include "drawn_colors.h"
#include "common/my_theme.h"
#include "common/widgets/peers_view.h"
#include "desktop/widgets/accessible_devices_panel.h"
#include "desktop/widgets/peer_tab_page.h"
#include "models/peer_view_model.h"
#include "models/group_model.h"

namespace {

using abtest::AbUiTest;

// An empty display name is the case where the row label is the bare name, as for "bob". The
// strings are read as UTF-8.
UserPayload accessibleUser(const char *name, const char *display = "") {
  UserPayload u;
  u.name = QString::fromUtf8(name);
  u.displayName = QString::fromUtf8(display);
  return u;
}
DeviceGroupPayload accessibleGroup(const char *name) {
  DeviceGroupPayload g;
  g.name = QString::fromUtf8(name);
  return g;
}
// A device is tied to its user by login name and to its group by group name, both plain text. An
// empty string leaves that tie out, as for a device that belongs to no group.
Peer accessibleDevice(const char *id, const char *login, const char *group) {
  Peer p = Peer::fromId(QString::fromUtf8(id));
  p.loginName = QString::fromUtf8(login);
  p.deviceGroupName = QString::fromUtf8(group);
  return p;
}

TEST(AccessibleListingRules, LabelsSearchAndAvatarLetters) {
  // Two users share the display name "Ann", so both labels need the "(@name)" suffix to be told
  // apart. The two "bob" entries have no display name: they stay bare and both stay in the list,
  // so a label is not a unique key.
  const QList<UserPayload> users{accessibleUser("ann", "Ann"), accessibleUser("ann2", "Ann"), accessibleUser("bob"),
                                 accessibleUser("bob")};
  const QList<DeviceGroupPayload> groups{accessibleGroup("Lab"), accessibleGroup("Office")};
  const AccessibleListing all = accessibleListing(groups, users, QString());
  EXPECT_EQ(all.userLabels, (QStringList{QStringLiteral("Ann (@ann)"), QStringLiteral("Ann (@ann2)"), QStringLiteral("bob"),
                                         QStringLiteral("bob")}));
  EXPECT_EQ(all.groups.size(), 2);
  // The match ignores case and looks inside the name: "aN" is found in "Ann" but in neither "Lab"
  // nor "Office", so both groups drop out while the two labels keep their suffixes.
  const AccessibleListing byDisplay = accessibleListing(groups, users, QStringLiteral("aN"));
  EXPECT_EQ(byDisplay.userLabels, (QStringList{QStringLiteral("Ann (@ann)"), QStringLiteral("Ann (@ann2)")}));
  EXPECT_TRUE(byDisplay.groups.isEmpty());
  const AccessibleListing none = accessibleListing(groups, users, QStringLiteral("zzz"));
  EXPECT_TRUE(none.groups.isEmpty() && none.users.isEmpty());
  EXPECT_EQ(avatarLetter(QStringLiteral("émile")), QStringLiteral("É"));
  EXPECT_EQ(avatarLetter(QStringLiteral("e\u0301mile")), QStringLiteral("E\u0301"));  // one grapheme, two code units
  // This character lies outside the basic plane and takes two UTF-16 code units, so taking only
  // the first QChar would cut it in half.
  EXPECT_EQ(avatarLetter(QStringLiteral("\U0001F600 x")), QStringLiteral("\U0001F600"));
  EXPECT_EQ(avatarLetter(QString()), QString());
}

TEST(AccessibleListingRules, DevicesFollowTheSearchAndTheSelection) {
  const QList<UserPayload> users{accessibleUser("ann", "Ann Lee"), accessibleUser("bob")};
  const QList<DeviceGroupPayload> groups{accessibleGroup("Lab")};
  // isGroup says whether selected is the name of a group or of a user; with an empty selection the
  // rows leave it false. The search goes through the known users and groups: "lee" finds "Ann
  // Lee", whose name "ann" then matches the device's login. A device in "Laboratory" stays hidden
  // for "lab", because the group that is found is "Lab" and the device is not in it.
  struct Case {
    const char *name;
    Peer device;
    QString search, selected;
    bool isGroup;
    bool shown;
  } cases[] = {
      {"nothing asked", accessibleDevice("1", "x", "y"), {}, {}, false, true},
      {"search by display name of its user", accessibleDevice("1", "ann", ""), QStringLiteral("lee"), {}, false, true},
      {"search names no user of the device", accessibleDevice("1", "bob", ""), QStringLiteral("lee"), {}, false, false},
      {"search by its group", accessibleDevice("1", "", "Lab"), QStringLiteral("la"), {}, false, true},
      {"group name matches but is no known group", accessibleDevice("1", "", "Laboratory"), QStringLiteral("lab"), {}, false, false},
      {"selected user", accessibleDevice("1", "ann", "Lab"), {}, QStringLiteral("ann"), false, true},
      {"another user selected", accessibleDevice("1", "bob", "Lab"), {}, QStringLiteral("ann"), false, false},
      {"selected group", accessibleDevice("1", "bob", "Lab"), {}, QStringLiteral("Lab"), true, true},
      {"a group named like its user", accessibleDevice("1", "Lab", "Other"), {}, QStringLiteral("Lab"), true, false},
  };
  // The row's name is added to a failure, since the bare true or false values would not say which
  // case broke.
  for (const auto &c : cases)
    EXPECT_EQ(accessibleDeviceShown(c.device, groups, users, c.search, c.selected, c.isGroup), c.shown) << c.name;
}

class AccessibleDevicesTest : public AbUiTest {
 protected:
  // The base fixture comes first because the models and the window used below are reached through
  // it. The data is set before the page exists, so the panel starts with it. A failed ASSERT here
  // skips the test body, but TearDown still runs.
  void SetUp() override {
    AbUiTest::SetUp();
    GroupModel &g = group();
    // The group "demo" has the same name as a user below, so a selection kept by name alone cannot
    // tell them apart; the click test relies on this clash.
    g.deviceGroups->set({accessibleGroup("Lab"), accessibleGroup("demo")});
    g.users->set({accessibleUser("demo", "Demo User"), accessibleUser("ann", "Ann")});
    // Device 100 is demo's in Lab, 200 is ann's without a group and 300 is ann's in Lab. So ann
    // leaves 200 and 300, and Lab leaves 100 and 300: each selection drops a different device.
    g.peers->set({accessibleDevice("100", "demo", "Lab"), accessibleDevice("200", "ann", ""), accessibleDevice("300", "ann", "Lab")});
    g.peersModel()->onLoadEvent({{"name", "load_group_peers"}});
    // The panel as the peer panel shows it: the tab made current without a pull.
    page = new PeerTabPage(w->ctx, {}, w->widget.get());
    page->setGeometry(0, 0, 900, 500);
    page->show();
    page->tabModel()->setCurrentTab(int(PeerTabIndex::group));
    panel = page->accessibleDevicesPanel();
    ASSERT_NE(panel, nullptr);
    ASSERT_TRUE(cvtest::waitUntil([&] { return panel->isVisible(); }));
    // The lists of the data above: two groups, two users.
    ASSERT_TRUE(cvtest::waitUntil([&] { return panel->itemList()->count() == 4; }));
  }
  void TearDown() override {
    // The page goes before the values are reset, so no live panel reacts to that. The search and
    // the selection are held by the group model, not by the panel, so deleting the page does not
    // clear them. If SetUp stopped before making the page, the pointer is null and the delete does
    // nothing.
    delete page;
    group().searchAccessibleItemNameText->set(QString());
    group().selectedAccessibleItemName->set(QString());
    AbUiTest::TearDown();
  }
  // The panel rebuilds its lists on its next turn of the event loop: these give what it shows once
  // it shows `want`, or when the wait for that gives up.
  QStringList rows(const QStringList &want) {
    cvtest::waitUntil([&] { return rows() == want; });
    return rows();
  }
  QStringList devices(const QStringList &want) {
    cvtest::waitUntil([&] { return devices() == want; });
    return devices();
  }
  QString state(const QString &want) {
    cvtest::waitUntil([&] { return panel->shownState() == want; });
    return panel->shownState();
  }
  QStringList rows() {
    QStringList out;
    for (int i = 0; i < panel->itemList()->count(); ++i) out << panel->itemList()->item(i)->text();
    return out;
  }
  // The ids are sorted as text, so the tests check which devices are shown and not their order.
  // The rows of the left list are compared in the order shown.
  QStringList devices() {
    QStringList out = panel->devicesView()->peerModel()->shownIds();
    out.sort();
    return out;
  }
  // The row is looked up again after the wait because a rebuild of the list may replace its items;
  // an item pointer kept across the event loop could dangle. The text must match exactly, and the
  // first match is clicked.
  void clickRow(const QString &text) {
    cvtest::waitUntil([&] { return rows().contains(text); });
    for (int i = 0; i < panel->itemList()->count(); ++i)
      if (panel->itemList()->item(i)->text() == text) {
        const QRect r = panel->itemList()->visualItemRect(panel->itemList()->item(i));
        // visualItemRect gives viewport coordinates, so the click has to go to the viewport and
        // not to the list widget.
        QTest::mouseClick(panel->itemList()->viewport(), Qt::LeftButton, {}, r.center());
        return;
      }
    // FAIL returns from this helper only; the calling test goes on and may report further failures
    // that follow from the missing row.
    FAIL() << "no row " << text.toStdString();
  }
  // The field is emptied and filled by key events, so the panel reacts as it does to a person
  // typing, with one edit for each character.
  void search(const QString &text) {
    panel->searchField()->selectAll();
    QTest::keyClick(panel->searchField(), Qt::Key_Backspace);
    QTest::keyClicks(panel->searchField(), text);
  }
  // The pointer becomes null by itself when the page is destroyed.
  QPointer<PeerTabPage> page;
  AccessibleDevicesPanel *panel = nullptr;
};

// The steps form one sequence: each starts from the selection and search left by the one before,
// so moving or removing a click changes what later steps expect.
TEST_F(AccessibleDevicesTest, ClicksSelectByKindAndTheSearchNarrowsBothSides) {
  EXPECT_EQ(panel->shownState(), QStringLiteral("lists"));
  const QStringList all{QStringLiteral("100"), QStringLiteral("200"), QStringLiteral("300")};
  // Groups come before users, each in the order set in SetUp, so rows 0 and 1 are groups and the
  // users start at row 2.
  const QStringList listed{QStringLiteral("Lab"), QStringLiteral("demo"), QStringLiteral("Demo User"), QStringLiteral("Ann")};
  EXPECT_EQ(rows(listed), listed);
  EXPECT_EQ(devices(all), all);
  EXPECT_TRUE(panel->itemList()->item(2)->data(Qt::UserRole + 2).toBool()) << "the signed-in user is marked";
  EXPECT_FALSE(panel->itemList()->item(3)->data(Qt::UserRole + 2).toBool());
  const QStringList anns{QStringLiteral("200"), QStringLiteral("300")};
  const QStringList labs{QStringLiteral("100"), QStringLiteral("300")};
  clickRow(QStringLiteral("Ann"));
  EXPECT_EQ(devices(anns), anns);
  clickRow(QStringLiteral("Ann"));  // again: no selection
  EXPECT_EQ(devices(all), all);
  clickRow(QStringLiteral("Lab"));
  EXPECT_EQ(devices(labs), labs);
  // The view lays its cards out on its next turn of the event loop.
  cvtest::waitUntil([&] { return !panel->devicesView()->cardRectOf(QStringLiteral("300")).isEmpty(); });
  EXPECT_FALSE(panel->devicesView()->cardRectOf(QStringLiteral("300")).isEmpty()) << "shown as a card";
  // Device 200 has no group, so with Lab selected it has no card and its rectangle is empty.
  EXPECT_TRUE(panel->devicesView()->cardRectOf(QStringLiteral("200")).isEmpty());
  // The selected row's highlight follows a change of theme.
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    MyTheme::of(w->ctx).apply(mode);
    // The item is fetched again at each poll, as the list may be rebuilt meanwhile. Row 0 is
    // "Lab", still selected from the click above; a missing row gives an invalid colour, and the
    // wait goes on.
    const auto highlight = [&] {
      QListWidgetItem *lab = panel->itemList()->item(0);
      return lab ? lab->background().color() : QColor();
    };
    cvtest::waitUntil([&] { return highlight() == MyTheme::color(panel).highlightBackground; });
    EXPECT_EQ(highlight(), MyTheme::color(panel).highlightBackground) << toShortString(mode).toStdString();
  }
  // The group "demo" is selected; then the user "demo": the kind changes first, so the selection goes.
  clickRow(QStringLiteral("demo"));
  EXPECT_TRUE(group().isSelectedDeviceGroup->value());
  clickRow(QStringLiteral("Demo User"));
  // The stored name "demo" already equals the clicked user's name, so the click must not end with
  // the user selected, and all three devices return.
  EXPECT_EQ(group().selectedAccessibleItemName->value(), QString());
  EXPECT_EQ(devices(all), all);

  // A selection is made first so that typing has something to remove.
  clickRow(QStringLiteral("Ann"));
  search(QStringLiteral("ann"));
  EXPECT_EQ(group().selectedAccessibleItemName->value(), QString()) << "typing removes the selection";
  EXPECT_EQ(rows({QStringLiteral("Ann")}), QStringList{QStringLiteral("Ann")});
  // The devices are the same as under the selection, but now the search alone picks them, through
  // ann's login.
  EXPECT_EQ(devices(anns), anns);
  search(QStringLiteral("nobody"));
  // The empty list passed here picks the overload that waits; rows() without an argument would
  // read the list at once, perhaps before the rebuild.
  EXPECT_TRUE(rows(QStringList()).isEmpty());
  EXPECT_TRUE(devices(QStringList()).isEmpty());

  // The same search shows in another panel of the window.
  AccessibleDevicesPanel second(w->ctx, nullptr, w->widget.get());
  EXPECT_EQ(second.searchField()->text(), QStringLiteral("nobody"));
}

// The search field showed the style's file-view icon: a magnifier in the hint colour, which
// follows a change of theme.
TEST_F(AccessibleDevicesTest, TheSearchFieldShowsAMagnifierInTheHintColour) {
  // Whichever theme is active at the start, at least one of the two steps is a real change. The
  // loop ends on light.
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    MyTheme::of(w->ctx).apply(mode);
    QAction *icon = panel->searchField()->findChild<QAction *>(QStringLiteral("cvAccessibleSearchIcon"));
    ASSERT_NE(icon, nullptr);
    // The panel draws the icon again on its next turn of the event loop.
    const auto drawnInHint = [&] {
      // The hint colour is read inside the lambda because the palette changes with the theme too;
      // a value taken before the wait could be the old one.
      const QColor hint = panel->searchField()->palette().color(QPalette::PlaceholderText);
      return cvtest::drawnInOneColour(icon->icon().pixmap(18, 18).toImage(), hint);
    };
    cvtest::waitUntil([&] { return bool(drawnInHint()); });
    EXPECT_TRUE(drawnInHint());
  }
}

TEST_F(AccessibleDevicesTest, SignInNetworkErrorAndTheFirstPullReplaceTheLists) {
  // The error replaces the lists although the data is still loaded, and clearing it brings them
  // back without a new load.
  user().networkError->set(QStringLiteral("HTTP 500"));
  EXPECT_EQ(state(QStringLiteral("network-error")), QStringLiteral("network-error"));
  user().networkError->set(QString());
  EXPECT_EQ(state(QStringLiteral("lists")), QStringLiteral("lists"));
  group().groupLoading->set(true);
  // The panel hears of the change as it is made; what it posted has run after settling.
  cvtest::settle();
  // The state is already "lists" before the change, so waiting for it would succeed at once and
  // prove nothing; hence the settling first.
  EXPECT_EQ(panel->shownState(), QStringLiteral("lists")) << "data already loaded stays";
  // Loading is still on here: only once groups, users and peers are all emptied is the loading
  // state expected.
  group().deviceGroups->set({});
  group().users->set({});
  group().peers->set({});
  EXPECT_EQ(state(QStringLiteral("loading")), QStringLiteral("loading"));
  group().groupLoading->set(false);
  // An empty user name stands for being signed out. Loading is turned off first, so the login
  // state is checked without a pull under way.
  user().userName->set(QString());
  EXPECT_EQ(state(QStringLiteral("login")), QStringLiteral("login"));
  auto *login = panel->findChild<QPushButton *>(QStringLiteral("cvAccessibleLogin"));
  ASSERT_NE(login, nullptr);
  EXPECT_TRUE(login->isVisible());
}

}  // namespace
