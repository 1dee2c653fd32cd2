// The peer cards' menus: which entries each tab offers by platform, favourites, stored password,
// sign-in and book rule, and what the entries do (forgetting a password, renaming, the desktop
// shortcut, the RDP settings, "Exist in", the bar's tag edit), clicked for real.
#include "common/my_theme.h"
#include "peer_menus_fixture.h"
#include "models/native_model.h"
#include "utils/window_names.h"

namespace {

using menustest::PeerMenusTest;
using nlohmann::json;

// A plain menu text, kept in one place because menuHead() compares it exactly, suffixes included.
const QString kAdminTerminal = QStringLiteral("Terminal (Run as administrator) (beta)");

// Lets the case tables hold plain literals and still be compared with a menu as a QStringList. The
// order is kept, and since QStringList equality checks length and order, a missing, extra or
// misplaced row fails the comparison.
QStringList menuTexts(const std::vector<const char *> &texts) {
  QStringList out;
  for (const char *t : texts) out << QString::fromUtf8(t);
  return out;
}

// The common head of every card menu for a peer of `platform`.
QStringList menuHead(const std::string &platform, const QString &connect = QStringLiteral("Connect")) {
  // Rows are appended in the order the menu shows them, so the position of each condition matters
  // as much as the condition. "Windows" gives eight rows, "Linux" and "Mac OS" six (no
  // administrator terminal, no RDP), and "Android" five, as it loses TCP tunneling too. The
  // entries that depend on the tab follow this head and come from each case's tail.
  QStringList rows{connect, QStringLiteral("Transfer file"), QStringLiteral("View camera"), QStringLiteral("Terminal (beta)")};
  if (platform == "Windows") rows << kAdminTerminal;
  if (platform != "Android") rows << QStringLiteral("TCP tunneling");
  rows << QStringLiteral("Always connect via relay");
  if (platform == "Windows") rows << QStringLiteral("RDP");
  return rows;
}

// Each case sets the sign-in state and the password answer first, then opens the card's menu and
// compares the whole list, head plus tail. The four peers cover four platforms, and the other
// conditions are spread over them instead of being tried in every combination.
TEST_F(PeerMenusTest, RecentCardsOfferWhatPlatformFavouritesStoredPasswordAndSignInAllow) {
  makePage();
  load(global->recentPeersModel(), "load_recent_peers",
       json::array({peerRecord("100001", "Windows"), peerRecord("100002", "Linux", "Box"), peerRecord("100003", "Android"),
                    peerRecord("100004", "Mac OS")}));
  // Stored before a menu opens, so 100001 and 100003 are expected to offer "Remove from
  // Favorites", while 100002 and 100004 offer "Add to Favorites".
  cvtest::await(core_().mainStoreFav({QStringLiteral("100001"), QStringLiteral("100003")}));
  struct Case {
    const char *id;
    const char *platform;
    bool hasPassword;
    bool signedIn;
    QString connect;
    std::vector<const char *> tail;
  } cases[] = {
      {"100001", "Windows", true, true, QStringLiteral("Connect"),
       {"Create desktop shortcut", "Rename", "Forget Password", "Remove from Favorites", "Add to address book", "Delete"}},
      // With an alias the first entry names the plain stored ID.
      {"100002", "Linux", false, true, QStringLiteral("Connect 100002"),
       {"Create desktop shortcut", "Rename", "Add to Favorites", "Add to address book", "Delete"}},
      {"100003", "Android", false, false, QStringLiteral("Connect"),
       {"Create desktop shortcut", "Rename", "Remove from Favorites", "Delete"}},
      {"100004", "Mac OS", true, false, QStringLiteral("Connect"),
       {"Create desktop shortcut", "Rename", "Forget Password", "Add to Favorites", "Delete"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.id);
    // An empty user name is the signed-out state. It has to be set again for each case because the
    // value outlasts the loop step, and "Add to address book" is expected only in the signed-in
    // cases.
    user().userName->set(c.signedIn ? QStringLiteral("demo") : QString());
    // The answer is scripted for a single call, so every case needs its own, given before its menu
    // opens. It decides "Forget Password": 100001 and 100004 get true and show the entry, the
    // other two get false and do not.
    core().script("main_peer_has_password", {{"value", c.hasPassword}, {"once", true}});
    EXPECT_EQ(openCardMenu(PeerTabIndex::recent, QString::fromLatin1(c.id)), menuHead(c.platform, c.connect) + menuTexts(c.tail));
    closeMenu();
  }
}

// No page or cards are needed here: the peers are built by hand and the menu is opened for a given
// tab directly. The same head is expected on each tab, so only the tail shows what a tab changes.
TEST_F(PeerMenusTest, FavouriteLanAndDeviceMenusByPlatformAndSignIn) {
  cvtest::await(core_().mainStoreFav({QStringLiteral("300001")}));
  struct Case {
    const char *name;
    PeerTabIndex tab;
    const char *platform;
    bool signedIn;
    std::vector<const char *> tail;
  } cases[] = {
      // Favourites always offer the removal, whatever the core's list says.
      {"fav", PeerTabIndex::fav, "Android", true,
       {"Create desktop shortcut", "Rename", "Remove from Favorites", "Add to address book", "Delete"}},
      {"lan signed in", PeerTabIndex::lan, "Mac OS", true,
       {"WOL", "Create desktop shortcut", "Add to Favorites", "Add to address book", "Delete"}},
      {"lan favourite signed out", PeerTabIndex::lan, "Windows", false,
       {"WOL", "Create desktop shortcut", "Remove from Favorites", "Delete"}},
      {"group signed out", PeerTabIndex::group, "Linux", false, {"Create desktop shortcut"}},
      {"group signed in", PeerTabIndex::group, "Windows", true, {"Create desktop shortcut", "Add to address book"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    user().userName->set(c.signedIn ? QStringLiteral("demo") : QString());
    // Only the Windows case on the lan tab gets 300001, the one stored favourite, and so expects
    // the removal. All others get 300002, which is not stored; that the fav case still expects
    // "Remove from Favorites" shows that the tab decides there, not the list.
    const std::string id = std::string(c.platform) == "Windows" && c.tab == PeerTabIndex::lan ? "300001" : "300002";
    Peer peer = Peer::fromId(QString::fromStdString(id));
    // The peer is made from an ID alone, so the platform is filled in by hand; without it the
    // platform rows of the head could not match.
    peer.platform = QString::fromLatin1(c.platform);
    EXPECT_EQ(openMenuFor(peer, c.tab), menuHead(c.platform) + menuTexts(c.tail));
    closeMenu();
  }
}

TEST_F(PeerMenusTest, AddressBookMenusFollowTheBookKindRuleAndTags) {
  // Peer 1 has a stored hash and peer 2 has none, which is the one difference between their
  // expected menus. The book's single tag is what makes "Edit Tag" appear for both.
  book("My address book", {{"tags", json::array({{{"name", "work"}}})},
                           {"peers", json::array({{{"id", "1"}, {"hash", "h1"}, {"platform", "Linux"}},
                                                  {{"id", "2"}, {"platform", "Linux"}}})}});
  // Peer 1 is in this book as well, here with a shared password instead of a hash, and peer 4 has
  // neither. So the same ID is expected to show "Forget Password" in the personal book and "Change
  // Password" here, while peer 4 shows "Set shared password".
  book("Crew", {{"guid", "g-crew"}, {"rule", 2},
                {"peers", json::array({{{"id", "1"}, {"password", "SharedPw-1"}, {"platform", "Linux"}},
                                       {{"id", "4"}, {"platform", "Linux"}}})}});
  book("Read only", {{"guid", "g-ro"}, {"rule", 1}, {"tags", json::array({{{"name", "t"}}})},
                     {"peers", json::array({{{"id", "5"}, {"platform", "Linux"}}})}});
  pull();
  global->peerTabModel()->setCurrentTab(int(PeerTabIndex::ab));
  struct Case {
    const char *book;
    const char *id;
    std::vector<const char *> tail;
  } cases[] = {
      {"My address book", "1",
       {"Create desktop shortcut", "Rename", "Forget Password", "Edit Tag", "Edit note", "Add to address book", "Exist in",
        "Delete"}},
      // No hash, no Forget Password; never a shared password in the personal book.
      {"My address book", "2",
       {"Create desktop shortcut", "Rename", "Edit Tag", "Edit note", "Add to address book", "Exist in", "Delete"}},
      // A writable shared book without tags: no Edit Tag; the password entry names what it does.
      {"Crew", "1",
       {"Create desktop shortcut", "Rename", "Change Password", "Edit note", "Add to address book", "Exist in", "Delete"}},
      {"Crew", "4",
       {"Create desktop shortcut", "Rename", "Set shared password", "Edit note", "Add to address book", "Exist in",
        "Delete"}},
      // Read only: none of the writes, but still where the peer is and another book to add it to.
      {"Read only", "5", {"Create desktop shortcut", "Add to address book", "Exist in"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.book) + " " + c.id);
    // The book must be switched before the lookup: find() takes just an ID, and ID 1 exists in two
    // books with different secrets. Looked up under the wrong book, it would bring the wrong
    // password entry.
    sessiontest::run(ab().setCurrentName(QString::fromLatin1(c.book)));
    const auto peer = ab().find(QString::fromLatin1(c.id));
    // Stops the test before the optional is dereferenced on the next line, should the book not
    // hold the peer.
    ASSERT_TRUE(peer.has_value());
    EXPECT_EQ(openMenuFor(*peer, PeerTabIndex::ab), menuHead("Linux") + menuTexts(c.tail));
    closeMenu();
  }

  // "Exist in" lists the books that hold the peer, by their own names.
  sessiontest::run(ab().setCurrentName(QStringLiteral("Crew")));
  openMenuFor(*ab().find(QStringLiteral("1")), PeerTabIndex::ab);
  pressMenuRow(QStringLiteral("Exist in"));
  ASSERT_TRUE(waitShown(QStringLiteral("cvExistInDialog")));
  // The personal book is expected first although "Crew" is the current one, so the order does not
  // follow the current book.
  EXPECT_EQ(shown<QLabel>(QStringLiteral("cvExistInText"))->text(), QStringLiteral("My address book, Crew"));
  QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
  EXPECT_TRUE(waitGone(QStringLiteral("cvExistInDialog")));

  // The only writable book on the address-book tab is the current one: nothing to add to.
  book("Crew", {{"remove", true}});
  // Two books are left after this pull, the personal one and the read-only one. Seen from "Read
  // only" the personal book can still take the peer, so the entry stays; seen from the personal
  // book the only other one cannot be written, so the entry goes.
  pull();
  sessiontest::run(ab().setCurrentName(QStringLiteral("Read only")));
  EXPECT_EQ(openMenuFor(*ab().find(QStringLiteral("5")), PeerTabIndex::ab),
            menuHead("Linux") + menuTexts({"Create desktop shortcut", "Add to address book", "Exist in"}));
  closeMenu();
  sessiontest::run(ab().setCurrentName(QStringLiteral("My address book")));
  EXPECT_FALSE(openMenuFor(*ab().find(QStringLiteral("2")), PeerTabIndex::ab).contains(QStringLiteral("Add to address book")));
}

// The five cases differ in tab, sign-in and the book's answer, but each must make exactly one call
// to the core's forget function. Only the toasts vary: a refusal is silent on the recent tab and
// gives "!Failed" on the book tab, and the signed-out case expects nothing at all.
TEST_F(PeerMenusTest, ForgetPasswordAlwaysReachesTheCoreAndOnlyTheBookTabSaysFailed) {
  const json hashed = json::array({{{"id", "7"}, {"hash", "h7"}, {"platform", "Linux"}}});
  book("My address book", {{"peers", hashed}});
  pull();
  // The guid is the last part of the path on which a refusal is set up below.
  const std::string personal = guidOf("My address book");
  struct Case {
    const char *name;
    PeerTabIndex tab;
    bool signedIn;
    bool bookRefuses;
    QStringList toasts;
  } cases[] = {
      {"recent, signed out", PeerTabIndex::recent, false, false, {}},
      {"recent, the book takes it", PeerTabIndex::recent, true, false, {QStringLiteral("Successful")}},
      {"recent, the book refuses", PeerTabIndex::recent, true, true, {}},
      {"book, it takes it", PeerTabIndex::ab, true, false, {QStringLiteral("Successful")}},
      {"book, it refuses", PeerTabIndex::ab, true, true, {QStringLiteral("!Failed")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.signedIn) {
      user().userName->set(QStringLiteral("demo"));
      book("My address book", {{"peers", hashed}});  // the hash a previous case cleared
      pull();
    } else {
      sessiontest::run(ab().reset());
      signOut();
    }
    // Makes the server answer the book's update with status 500. It is set after the pull above
    // and before the menu row is pressed, so it meets the update that the press causes.
    if (c.bookRefuses) control({{"cmd", "answer"}, {"method", "PUT"}, {"path", "/api/ab/peer/update/" + personal}, {"status", 500}});
    // Removes the toasts of earlier cases one by one, always the first, until none is left; a null
    // host ends the loop at once. The list is compared exactly at the end of the case, so one old
    // "Successful" would make the next case fail.
    for (auto *h = host(); h && !h->passiveWidgets().isEmpty();) h->remove(h->passiveWidgets().first());
    core().clearCalls();
    // Without this answer the recent tab's menu would have no "Forget Password" row to press,
    // since a peer built from an ID carries no hash. On the book tab the row comes from the peer's
    // own hash, "h7".
    core().script("main_peer_has_password", {{"value", true}, {"once", true}});
    // The book's copy is needed on the book tab because it holds the hash. The dereference relies
    // on the pull above having loaded peer 7, which holds for both book cases as they are signed
    // in.
    Peer peer = c.tab == PeerTabIndex::ab ? *ab().find(QStringLiteral("7")) : Peer::fromId(QStringLiteral("7"));
    openMenuFor(peer, c.tab);
    pressMenuRow(QStringLiteral("Forget Password"));
    ASSERT_TRUE(cvtest::waitUntil([&] { return callsFor("main_forget_password", "7") == 1; }));
    // The absence of a toast cannot be waited for, so the silent cases give a late one a fixed
    // time to show up before the lists are compared.
    if (c.toasts.isEmpty()) settle(300);
    else ASSERT_TRUE(waitToasts(int(c.toasts.size())));
    EXPECT_EQ(screenToasts(), c.toasts);
  }
}

TEST_F(PeerMenusTest, RenameGoesToTheBookThenTheCoreOrToTheCoreWithAToast) {
  makePage();
  load(global->recentPeersModel(), "load_recent_peers", json::array({peerRecord("500001", "Linux")}));
  book("My address book", {{"peers", json::array({{{"id", "500002"}, {"alias", "Old"}, {"platform", "Linux"}}})}});
  pull();
  const std::string personal = guidOf("My address book");
  // Fills the dialog that is already open and confirms it. The field is cleared first because it
  // starts with the current alias, and typing alone would add to it; an empty text leaves the
  // field cleared. It returns nothing, as the ASSERT macros require of the function they are used
  // in.
  auto renameTo = [&](const QString &text) {
    ASSERT_TRUE(waitShown(QStringLiteral("cvRenameField")));
    clearField(QStringLiteral("cvRenameField"));
    if (!text.isEmpty()) typeInto(QStringLiteral("cvRenameField"), text);
    QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
    ASSERT_TRUE(waitGone(QStringLiteral("cvRenameField")));
  };
  // Turns each alias call since the last clearCalls() into "id=alias". A cleared alias reads
  // "500001=", which differs from an empty list, the sign that nothing was written.
  auto aliasesSet = [&] {
    QStringList out;
    for (const auto &c : core().callsOf("main_set_peer_alias"))
      out << QString::fromStdString(c.value("id", std::string()) + "=" + c.value("alias", std::string()));
    return out;
  };

  // Recent: the core takes it, "Successful", the recent list reloads.
  core().clearCalls();
  openCardMenu(PeerTabIndex::recent, QStringLiteral("500001"));
  pressMenuRow(QStringLiteral("Rename"));
  // The blanks around the name are trimmed before it is stored: "  Desk  " must reach the core as
  // "Desk".
  renameTo(QStringLiteral("  Desk  "));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_load_recent_peers").empty(); }));
  EXPECT_EQ(aliasesSet(), QStringList{QStringLiteral("500001=Desk")});
  EXPECT_EQ(screenToasts(), QStringList{QStringLiteral("Successful")});

  // Unchanged: nothing is written. (The stand-in keeps aliases of the peers it stores only.)
  core().script("main_get_peer_option", {{"value", "Desk"}});
  core().clearCalls();
  openCardMenu(PeerTabIndex::recent, QStringLiteral("500001"));
  pressMenuRow(QStringLiteral("Rename"));
  ASSERT_TRUE(waitShown(QStringLiteral("cvRenameField")));
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvRenameField"))->text(), QStringLiteral("Desk"));
  QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
  // Nothing is expected to happen after OK, so there is no event to wait for; the pause gives an
  // unwanted write or reload time to be logged before both are checked.
  settle(300);
  EXPECT_TRUE(aliasesSet().isEmpty());
  EXPECT_TRUE(core().callsOf("main_load_recent_peers").empty());

  // An empty name clears the alias.
  openCardMenu(PeerTabIndex::recent, QStringLiteral("500001"));
  pressMenuRow(QStringLiteral("Rename"));
  renameTo(QString());
  // The call log needs no clearing before this step, since the checks just above found neither an
  // alias call nor a reload in it. Whatever is seen now comes from the emptied field.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !aliasesSet().isEmpty(); }));
  EXPECT_EQ(aliasesSet(), QStringList{QStringLiteral("500001=")});
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_load_recent_peers").empty(); }));
  // The scripted alias was given without "once" and so answered for both dialogs above. It is
  // dropped here so that the book's part does not run with "Desk" as the core's answer.
  core().clearScripts();

  // The book: its alias is the one offered; the book first, then the core, no toast.
  for (auto *h = host(); h && !h->passiveWidgets().isEmpty();) h->remove(h->passiveWidgets().first());
  core().clearCalls();
  clearRequests();
  global->peerTabModel()->setCurrentTab(int(PeerTabIndex::ab));
  openMenuFor(*ab().find(QStringLiteral("500002")), PeerTabIndex::ab);
  pressMenuRow(QStringLiteral("Rename"));
  ASSERT_TRUE(waitShown(QStringLiteral("cvRenameField")));
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvRenameField"))->text(), QStringLiteral("Old"));
  renameTo(QStringLiteral("New"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !aliasesSet().isEmpty(); }));
  // The book is written before the core, so once the core's call has been seen the PUT is already
  // logged and can be counted without a further wait.
  const auto updates = requestsOf("PUT", "/api/ab/peer/update/" + personal);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["body"]["alias"], "New");
  EXPECT_EQ(aliasesSet(), QStringList{QStringLiteral("500002=New")});
  settle(300);
  EXPECT_TRUE(screenToasts().isEmpty());
  EXPECT_TRUE(core().callsOf("main_load_recent_peers").empty());
}

// Without scripted answers: the dialog starts from the alias the core keeps, the tab label shows
// it, and an emptied field clears it for good.
TEST_F(PeerMenusTest, RenameStartsFromTheStoredAliasAndAnEmptyNameClearsIt) {
  makePage();
  const QString id = QStringLiteral("500011");
  load(global->recentPeersModel(), "load_recent_peers", json::array({peerRecord("500011", "Linux")}));
  // The steps form a chain: each dialog must open with what the step before typed, so the field
  // starts empty, then shows "Desk", then "Office PC". After the last step the alias is empty and
  // the label falls back to the ID, 500011. Reordering the steps changes what each one expects.
  struct Step {
    const char *typed;
    const char *label;  // the session tab's label afterwards
  } steps[] = {{"Desk", "Desk"}, {"Office PC", "Office PC"}, {"", "500011"}};
  QString shownBefore;  // the peer starts without an alias
  for (const auto &step : steps) {
    SCOPED_TRACE(step.typed);
    core().clearCalls();
    openCardMenu(PeerTabIndex::recent, id);
    pressMenuRow(QStringLiteral("Rename"));
    ASSERT_TRUE(waitShown(QStringLiteral("cvRenameField")));
    EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvRenameField"))->text(), shownBefore);
    clearField(QStringLiteral("cvRenameField"));
    // Tests the first character, so the empty string types nothing and the field stays cleared.
    if (*step.typed) typeInto(QStringLiteral("cvRenameField"), QString::fromUtf8(step.typed));
    QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
    ASSERT_TRUE(waitGone(QStringLiteral("cvRenameField")));
    // The reload follows the alias write, so after it the write can be counted and the label read.
    ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_load_recent_peers").empty(); }));
    const auto set = core().callsOf("main_set_peer_alias");
    ASSERT_EQ(set.size(), 1u);
    // The default "?" keeps a call that lacks the alias key apart from one that passes an empty
    // alias; with an empty default the last step would accept both.
    EXPECT_EQ(set[0].value("alias", std::string("?")), step.typed);
    EXPECT_EQ(tablabelGetter(w->ctx, id)->value(), QString::fromUtf8(step.label));
    shownBefore = QString::fromUtf8(step.typed);
  }
  // Asks the core itself at the end, since an empty field or a label showing the ID would not
  // prove that the stored alias is gone.
  EXPECT_EQ(PlatformFFI::of(w->ctx).bind().mainGetPeerOptionSync(id, QStringLiteral("alias")), QString());
}

TEST_F(PeerMenusTest, ShortcutRelayAndRdpEditAct) {
  makePage();
  load(global->recentPeersModel(), "load_recent_peers", json::array({peerRecord("600001", "Windows")}));
  // The shortcut: "Successful" only once the core made it, a red "Failed" when it could not.
  for (auto *h = host(); h && !h->passiveWidgets().isEmpty();) h->remove(h->passiveWidgets().first());
  openCardMenu(PeerTabIndex::recent, QStringLiteral("600001"));
  pressMenuRow(QStringLiteral("Create desktop shortcut"));
  ASSERT_TRUE(waitToasts(1));
  EXPECT_EQ(screenToasts(), QStringList{QStringLiteral("Successful")});
  const json requests = sim({{"cmd", "peer_actions"}})["requests"];
  ASSERT_FALSE(requests.empty());
  // Looks at the last logged action only, so earlier actions do not matter, but it must have
  // exactly these two fields.
  EXPECT_EQ(requests.back(), (json{{"op", "main_create_shortcut"}, {"id", "600001"}}));
  core().script("main_create_shortcut", {{"error", {{"code", "X"}, {"message", "no desktop"}}}, {"once", true}});
  openCardMenu(PeerTabIndex::recent, QStringLiteral("600001"));
  pressMenuRow(QStringLiteral("Create desktop shortcut"));
  // The first toast is not removed in this test, so the wait is for two, and the check below takes
  // the last one.
  ASSERT_TRUE(waitToasts(2));
  EXPECT_EQ(screenToasts().last(), QStringLiteral("!Failed"));

  // The relay switch writes "Y" and reads it back ticked next time.
  openCardMenu(PeerTabIndex::recent, QStringLiteral("600001"));
  pressMenuRow(QStringLiteral("Always connect via relay"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return callsFor("main_set_peer_option", "600001") == 1; }));
  // Reads the option back from the core, so the check covers the stored value as well as the call
  // that was waited for.
  EXPECT_EQ(cvtest::await(core_().mainGetPeerOption(QStringLiteral("600001"), QStringLiteral("force-always-relay"))),
            QStringLiteral("Y"));
  openCardMenu(PeerTabIndex::recent, QStringLiteral("600001"));
  QCheckBox *box = nullptr;
  // The tick may come after the menu is on screen, so this waits for the checked state. Barrier
  // and box are looked up again on every try, and a missing one counts as not ready, so no pointer
  // from an earlier try is used.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    auto *barrier = openPopupBarrier(w->widget.get());
    box = barrier ? barrier->findChild<QCheckBox *>(QStringLiteral("cvMenuSwitchBox")) : nullptr;
    return box && box->isChecked();
  }));

  // RDP's edit button closes the menu and opens the settings without connecting; OK stores them,
  // the password masked in the core's log.
  closeMenu();
  core().clearCalls();
  openCardMenu(PeerTabIndex::recent, QStringLiteral("600001"));
  auto *barrier = openPopupBarrier(w->widget.get());
  ASSERT_NE(barrier, nullptr);
  auto *edit = barrier->findChild<QToolButton *>(QStringLiteral("cvRdpEditButton"));
  ASSERT_NE(edit, nullptr);
  QTest::mouseClick(edit, Qt::LeftButton);
  ASSERT_TRUE(waitShown(QStringLiteral("cvRdpSettingsDialog")));
  // No popup barrier is left, which is how the test sees that the edit button closed the menu
  // behind the dialog.
  EXPECT_EQ(openPopupBarrier(w->widget.get()), nullptr);
  // The user name is left alone on purpose of the check below: it must still be written, as the
  // empty "rdp_username=", between port and password.
  typeInto(QStringLiteral("cvRdpPort"), QStringLiteral("3390"));
  typeInto(QStringLiteral("cvRdpPassword"), QStringLiteral("RdpPw-77"));
  clickButton(QStringLiteral("cvRdpOk"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvRdpSettingsDialog")));
  QStringList stored;
  // The list is rebuilt on each try; otherwise calls already seen would be added again. The wait
  // ends at three writes, and its result is not needed because the exact comparison below fails on
  // a shorter list.
  cvtest::waitUntil([&] {
    stored.clear();
    for (const auto &c : core().callsOf("main_set_peer_option"))
      stored << QString::fromStdString(c.value("key", std::string()) + "=" + c.value("value", std::string()));
    return stored.size() >= 3;
  });
  EXPECT_EQ(stored, (QStringList{QStringLiteral("rdp_port=3390"), QStringLiteral("rdp_username="),
                                 QStringLiteral("rdp_password=***")}));
  EXPECT_TRUE(core().callsOf("main_handle_relay_id").empty()) << "the edit button does not connect";
}

TEST_F(PeerMenusTest, FavouritesAndDeleteActByTab) {
  auto favs = [&] { return cvtest::await(core_().mainGetFav()); };
  // Called before the steps that compare or count toasts, so that a message from an earlier step
  // is not taken for a new one.
  auto clearToasts = [&] {
    for (auto *h = host(); h && !h->passiveWidgets().isEmpty();) h->remove(h->passiveWidgets().first());
  };
  Peer peer = Peer::fromId(QStringLiteral("900001"));
  peer.platform = QStringLiteral("Linux");

  // A favourite of the recent tab: removed from the list, "Successful", nothing reloaded.
  cvtest::await(core_().mainStoreFav({QStringLiteral("900001"), QStringLiteral("900002")}));
  core().clearCalls();
  openMenuFor(peer, PeerTabIndex::recent);
  pressMenuRow(QStringLiteral("Remove from Favorites"));
  ASSERT_TRUE(waitToasts(1));
  // Only the chosen peer leaves the list; the other favourite, 900002, must survive the rewrite.
  EXPECT_EQ(favs(), QStringList{QStringLiteral("900002")});
  EXPECT_TRUE(core().callsOf("main_load_recent_peers").empty());
  EXPECT_TRUE(core().callsOf("main_load_fav_peers").empty());

  // Added meanwhile elsewhere: nothing new is stored, still "Successful".
  clearToasts();
  // The order carries this step: the menu opens while 900001 is not a favourite and so offers the
  // adding, then the favourite is stored behind the open menu. The log is cleared after that, so
  // the test's own store is not counted as one made by the menu.
  openMenuFor(peer, PeerTabIndex::lan);
  cvtest::await(core_().mainStoreFav({QStringLiteral("900001")}));
  core().clearCalls();
  pressMenuRow(QStringLiteral("Add to Favorites"));
  ASSERT_TRUE(waitToasts(1));
  EXPECT_EQ(screenToasts(), QStringList{QStringLiteral("Successful")});
  EXPECT_TRUE(core().callsOf("main_store_fav").empty());

  // The favourites tab reloads its list after a removal.
  openMenuFor(peer, PeerTabIndex::fav);
  pressMenuRow(QStringLiteral("Remove from Favorites"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_load_fav_peers").empty(); }));
  // 900001 was the only favourite stored, so its removal leaves an empty list.
  EXPECT_TRUE(favs().isEmpty());

  // Delete asks first, names the peer, removes it by tab; only the book tab stays silent.
  book("My address book", {{"peers", json::array({{{"id", "900001"}, {"alias", "Lab"}}})}});
  pull();
  global->peerTabModel()->setCurrentTab(int(PeerTabIndex::ab));
  // A peer without an alias is named by its ID in groups of three, "900 001", while the book's
  // peer goes by its alias "Lab". A null op marks the book case, where no core call is looked for
  // but one DELETE request on the book's path.
  struct Case {
    PeerTabIndex tab;
    const char *title;
    const char *op;
    bool toast;
  } cases[] = {{PeerTabIndex::recent, "Delete \"900 001\"?", "main_remove_peer", true},
               {PeerTabIndex::lan, "Delete \"900 001\"?", "main_remove_discovered", true},
               {PeerTabIndex::ab, "Delete \"Lab\"?", nullptr, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.title);
    clearToasts();
    core().clearCalls();
    clearRequests();
    openMenuFor(c.tab == PeerTabIndex::ab ? *ab().find(QStringLiteral("900001")) : peer, c.tab);
    pressMenuRow(QStringLiteral("Delete"));
    ASSERT_TRUE(waitShown(QStringLiteral("cvDialogTitleText")));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("cvDialogTitleText"))->text(), QString::fromUtf8(c.title));
    QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
    ASSERT_TRUE(waitGone(QStringLiteral("cvDialogTitleText")));
    if (c.op) EXPECT_EQ(callsFor(c.op, "900001"), 1);
    else EXPECT_EQ(requestsOf("DELETE", "/api/ab/peer/" + guidOf("My address book")).size(), 1u);
    // The toast follows the server's answer, which may take a while on a busy machine.
    if (c.toast) ASSERT_TRUE(waitToasts(1));
    else settle(300);
    EXPECT_EQ(screenToasts(), c.toast ? QStringList{QStringLiteral("Successful")} : QStringList{});
  }
}

// A failed Delete from a card's menu was silent (the confirmation just stayed open). It says what
// failed in words, with the core's reason; the raw error goes to the log only.
TEST_F(PeerMenusTest, AFailedDeleteSaysSoInWordsAndStaysOpen) {
  Peer peer = Peer::fromId(QStringLiteral("900001"));
  peer.platform = QStringLiteral("Linux");
  // The failure is scripted for one call. Its message, "disk full", must appear in the toast after
  // the general sentence; its code, "io", must not.
  core().script("main_remove_peer", {{"error", {{"code", "io"}, {"message", "disk full"}}}, {"once", true}});
  openMenuFor(peer, PeerTabIndex::recent);
  pressMenuRow(QStringLiteral("Delete"));
  ASSERT_TRUE(waitShown(QStringLiteral("cvDialogTitleText")));
  QTest::mouseClick(button(QStringLiteral("OK")), Qt::LeftButton);
  ASSERT_TRUE(waitToasts(1));
  EXPECT_EQ(screenToasts(), QStringList{QStringLiteral("!The deletion failed: disk full")});
  EXPECT_TRUE(shown<QLabel>(QStringLiteral("cvDialogTitleText")) != nullptr) << "the confirmation stays open";
  EXPECT_TRUE(core().callsOf("main_load_recent_peers").empty());
  // The confirmation is still open after the failure, so the test has to close it itself.
  dialogs().dismissAll();
}

// "Delete" is drawn in red, its text as well as its icon, in both themes; its neighbours are not.
TEST_F(PeerMenusTest, DeleteIsRedTextAndIcon) {
  Peer peer = Peer::fromId(QStringLiteral("900001"));
  peer.platform = QStringLiteral("Linux");
  // Draws the widget into an image and counts the clearly red pixels: red above 180 with green and
  // blue both below 110. For example (200, 60, 60) counts, while white (255, 255, 255) fails on
  // green and black fails on red.
  auto redPixels = [](QWidget *widget) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) {
        const QRgb c = image.pixel(x, y);
        if (qRed(c) > 180 && qGreen(c) < 110 && qBlue(c) < 110) ++n;
      }
    return n;
  };
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // The theme is applied before the menu opens, so each round builds its menu under the theme it
    // tests.
    MyTheme::applyTo(w->widget.get(), dark ? MyTheme::darkTheme() : MyTheme::lightTheme());
    openMenuFor(peer, PeerTabIndex::recent);
    QLabel *deleteText = nullptr, *renameText = nullptr;
    for (QPushButton *row : menuButtons())
      for (QLabel *label : row->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("Delete")) deleteText = label;
        if (label->text() == QStringLiteral("Rename")) renameText = label;
      }
    ASSERT_NE(deleteText, nullptr);
    ASSERT_NE(renameText, nullptr);
    // More than ten red pixels are asked for, not an exact number, as the count depends on font
    // and antialiasing. The neighbour has to have none.
    EXPECT_GT(redPixels(deleteText), 10);
    EXPECT_EQ(redPixels(renameText), 0);
    // The icon is searched under the text label's parent, so it is the one in the "Delete" row and
    // not another row's.
    auto *icon = deleteText->parentWidget()->findChild<QLabel *>(QStringLiteral("cvCardMenuIcon"));
    ASSERT_NE(icon, nullptr);
    EXPECT_GT(redPixels(icon), 10);
    closeMenu();
  }
}

TEST_F(PeerMenusTest, BookEntriesOpenTheirDialogsForThatPeerAndTheCardsTagsGoBackToIt) {
  book("My address book", {{"tags", json::array({{{"name", "work"}}, {{"name", "home"}}})},
                           {"peers", json::array({{{"id", "61"}, {"tags", {"work"}}, {"platform", "Linux"}}})}});
  // Peer 61 has no password in this book, which is why the entry to press below is "Set shared
  // password" and not "Change Password".
  book("Crew", {{"guid", "g-crew"}, {"rule", 3}, {"peers", json::array({{{"id", "61"}, {"platform", "Linux"}}})}});
  pull();
  global->peerTabModel()->setCurrentTab(int(PeerTabIndex::ab));
  struct Case {
    const char *book;
    const char *entry;
    const char *dialog;
  } cases[] = {{"My address book", "Edit note", "cvEditAbPeerNoteDialog"},
               {"Crew", "Set shared password", "cvSetSharedAbPasswordDialog"},
               {"Crew", "Add to address book", "cvAddPeersToAbDialog"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.entry);
    sessiontest::run(ab().setCurrentName(QString::fromLatin1(c.book)));
    openMenuFor(*ab().find(QStringLiteral("61")), PeerTabIndex::ab);
    pressMenuRow(QString::fromLatin1(c.entry));
    EXPECT_TRUE(waitShown(QString::fromLatin1(c.dialog)));
    // Each dialog is closed and seen to be gone before the next case, so it cannot cover the next
    // menu.
    dialogs().dismissAll();
    ASSERT_TRUE(waitGone(QString::fromLatin1(c.dialog)));
  }

  // The tag dialog starts from the peer's tags; OK gives that one peer the chosen ones.
  sessiontest::run(ab().setCurrentName(QStringLiteral("My address book")));
  // Cleared so that the count of one further down covers only the update made by the tag dialog.
  clearRequests();
  openMenuFor(*ab().find(QStringLiteral("61")), PeerTabIndex::ab);
  pressMenuRow(QStringLiteral("Edit Tag"));
  ASSERT_TRUE(waitShown(QStringLiteral("cvEditAbTagDialog")));
  AddressBookTag *home = nullptr;
  for (auto *chip : shown<QWidget>(QStringLiteral("cvEditAbTagDialog"))->findChildren<AddressBookTag *>())
    if (chip->name() == QStringLiteral("home")) home = chip;
  ASSERT_NE(home, nullptr);
  // "work" is already chosen because the peer has it, so one click on "home" adds to it, and the
  // update must carry both, in the order work, home.
  click(home);
  clickButton(QStringLiteral("cvAbTagsOk"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvEditAbTagDialog")));
  const auto updates = requestsOf("PUT", "/api/ab/peer/update/" + guidOf("My address book"));
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["body"]["id"], "61");
  EXPECT_EQ(updates[0]["body"]["tags"], json::array({"work", "home"}));
}

TEST_F(PeerMenusTest, TheBarsTagEditSaysSuccessfulOnlyWhenTheBookTookIt) {
  book("My address book", {{"tags", json::array({{{"name", "work"}}})},
                           {"peers", json::array({{{"id", "81"}}, {{"id", "82"}}})}});
  pull();
  const std::string personal = guidOf("My address book");
  auto &p = makePage();
  sessiontest::run(p.handleTabSelection(int(PeerTabIndex::ab)));
  // Both peers must have reached the tab before selectAll(), or the selection could miss one.
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.tabModel()->currentTabCachedPeers().size() == 2; }));
  for (const bool refuse : {true, false}) {
    SCOPED_TRACE(refuse ? "refused" : "taken");
    for (auto *h = host(); h && !h->passiveWidgets().isEmpty();) h->remove(h->passiveWidgets().first());
    if (refuse) control({{"cmd", "answer"}, {"method", "PUT"}, {"path", "/api/ab/peer/update/" + personal}, {"status", 500}});
    clearRequests();
    p.tabModel()->setMultiSelectionMode(true);
    p.tabModel()->selectAll();
    QToolButton *editTag = nullptr;
    // The bar may not exist yet when the selection is made, so its button is polled for, and a
    // null bar counts as not there yet.
    ASSERT_TRUE(cvtest::waitUntil([&] {
      editTag = p.multiSelectionBar() ? p.multiSelectionBar()->findChild<QToolButton *>(QStringLiteral("cvPeerBarEditTag"))
                                      : nullptr;
      return editTag != nullptr;
    }));
    QTest::mouseClick(editTag, Qt::LeftButton);
    ASSERT_TRUE(waitShown(QStringLiteral("cvEditAbTagDialog")));
    // OK is pressed without changing a tag; the update is sent all the same, which the check for a
    // PUT below relies on.
    clickButton(QStringLiteral("cvAbTagsOk"));
    ASSERT_TRUE(waitGone(QStringLiteral("cvEditAbTagDialog")));
    EXPECT_FALSE(requestsOf("PUT", "/api/ab/peer/update/" + personal).empty());
    // Selection mode ends whether the book took the tags or refused them, which is why each round
    // switches it on again.
    EXPECT_FALSE(p.tabModel()->multiSelectionMode());
    if (!refuse) ASSERT_TRUE(waitToasts(1));
    else settle(300);
    // Asks only whether "Successful" is among the toasts, so a refusal may show another message
    // without failing this check.
    EXPECT_EQ(screenToasts().contains(QStringLiteral("Successful")), !refuse);
  }
}

}  // namespace
