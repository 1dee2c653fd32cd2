// The address-book dialogs typed into for real: adding peers (never with their password or hash),
// a peer's note, a shared book's password, and the tags of peers, against the loopback account
// server.
#include <QAbstractItemView>
#include <QCompleter>

#include "ab_fixture.h"
#include "drawn_colors.h"
#include "common/my_theme.h"
#include "common/widgets/ab_dialogs.h"
#include "common/widgets/address_book_tag.h"
#include "common/widgets/flow_layout.h"

namespace {

using abtest::AbUiTest;
using nlohmann::json;

Peer secretPeer(const QString &id) {
  Peer p = Peer::fromId(id);
  p.hostname = QStringLiteral("host-") + id;
  p.password = QStringLiteral("PeerPw-31f9");
  p.hash = QStringLiteral("PeerHash-8a0c");
  return p;
}

class AbDialogsTest : public AbUiTest {
 protected:
  // The bodies of the peers added to a book, in order.
  std::vector<json> addedTo(const std::string &bookName) { return requestsOf("POST", "/api/ab/peer/add/" + guidOf(bookName)); }
};

TEST_F(AbDialogsTest, AddingPeersSendsNeitherPasswordNorHashAndOnePersonalBookTakesThemAtOnce) {
  pull();
  ASSERT_EQ(ab().addressBookNames(), QStringList{kMyAddressBookName});
  addPeersToAbDialog(w->ctx, {secretPeer(QStringLiteral("111")), secretPeer(QStringLiteral("222"))});
  ASSERT_TRUE(cvtest::waitUntil([&] { return addedTo("My address book").size() == 2; }, 30000));
  EXPECT_FALSE(dialogShown(QStringLiteral("cvAddPeersToAbDialog")));
  for (const json &r : addedTo("My address book")) {
    EXPECT_FALSE(r["body"].contains("password")) << r.dump();
    EXPECT_FALSE(r["body"].contains("hash")) << r.dump();
  }
  EXPECT_EQ(addedTo("My address book")[0]["body"]["hostname"], "host-111");
  ASSERT_TRUE(cvtest::waitUntil([&] { return !toasts(false).isEmpty(); }));
  EXPECT_EQ(toasts(false), QStringList{QStringLiteral("Successful")});
}

TEST_F(AbDialogsTest, TheAddDialogOffersWritableBooksAndRefusesATypedName) {
  book("Crew", {{"guid", "g-crew"}, {"rule", 2}});
  book("Read only", {{"guid", "g-ro"}, {"rule", 1}});
  pull();
  global->peerTabModel()->setCurrentTab(int(PeerTabIndex::ab));  // the current book is not offered there
  MyTheme::of(w->ctx).apply(ThemeMode::dark);
  addPeersToAbDialog(w->ctx, {secretPeer(QStringLiteral("333"))});
  ASSERT_TRUE(waitShown(QStringLiteral("cvAddPeersToAbDialog")));
  auto *books = shown<QComboBox>(QStringLiteral("cvAbBookChoice"));
  ASSERT_NE(books, nullptr);
  QStringList offered;
  for (int i = 0; i < books->count(); ++i) offered << books->itemData(i).toString();
  EXPECT_EQ(offered, QStringList{QStringLiteral("Crew")});
  // The chooser takes the keyboard as the dialog opens; what is typed replaces the preselected book.
  EXPECT_TRUE(cvtest::waitUntil([&] { return books->lineEdit()->hasFocus(); }));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Cr"));
  EXPECT_EQ(books->lineEdit()->text(), QStringLiteral("Cr"));
  // Its list of matching books is a window of its own, drawn in the dialog's theme.
  QAbstractItemView *matches = books->completer()->popup();
  ASSERT_TRUE(cvtest::waitUntil([&] { return matches->isVisible(); }));
  ASSERT_TRUE(MyTheme::isDark(books));
  EXPECT_TRUE(MyTheme::isDark(matches));
  matches->hide();

  // A name typed that is no entry: a red toast, nothing added, the dialog stays.
  books->lineEdit()->selectAll();
  QTest::keyClicks(books->lineEdit(), QStringLiteral("Nope"));
  clickButton(QStringLiteral("cvAbAddOk"));
  EXPECT_EQ(toasts(true), QStringList{QStringLiteral("illegal address book name: Nope")});
  EXPECT_TRUE(dialogShown(QStringLiteral("cvAddPeersToAbDialog")));

  books->lineEdit()->selectAll();
  QTest::keyClicks(books->lineEdit(), QStringLiteral("Crew"));
  clickButton(QStringLiteral("cvAbAddOk"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvAddPeersToAbDialog")));
  const auto added = addedTo("Crew");
  ASSERT_EQ(added.size(), 1u);
  EXPECT_EQ(added[0]["body"]["id"], "333");
  EXPECT_FALSE(added[0]["body"].contains("password"));
  EXPECT_FALSE(added[0]["body"].contains("hash"));

  // On the address-book tab with the current book the only writable one: nothing is offered.
  control({{"cmd", "ab_book"}, {"name", "Crew"}, {"remove", true}});
  pull();
  clearRequests();
  addPeersToAbDialog(w->ctx, {secretPeer(QStringLiteral("444"))});
  EXPECT_TRUE(cvtest::waitUntil([&] { return logged(QStringLiteral("no address book to add peers to, should not happen")); }));
  requestsHaveGoneOut();
  EXPECT_FALSE(dialogShown(QStringLiteral("cvAddPeersToAbDialog")));
  EXPECT_TRUE(requestsOf("POST", "/api/ab/peer/add/").empty());
}

TEST_F(AbDialogsTest, ANoteTakesThreeHundredCharactersAndIsSavedAsTyped) {
  book("My address book", {{"peers", json::array({{{"id", "555"}, {"note", "old note"}}})}});
  pull();
  editAbPeerNoteDialog(w->ctx, QStringLiteral("555"));
  ASSERT_TRUE(waitShown(QStringLiteral("cvEditAbPeerNoteDialog")));
  auto *note = shown<QPlainTextEdit>(QStringLiteral("cvAbNoteField"));
  ASSERT_NE(note, nullptr);
  EXPECT_EQ(note->toPlainText(), QStringLiteral("old note"));
  // What is typed first goes after the old note, not in front of it.
  EXPECT_EQ(note->textCursor().position(), note->toPlainText().size());
  note->selectAll();
  note->setFocus();
  const QString typed = QStringLiteral(" ") + QString(298, QLatin1Char('n')) + QStringLiteral("x");  // 300 characters
  QTest::keyClicks(note, typed + QStringLiteral("yz"));  // the two beyond the limit are not taken
  EXPECT_EQ(note->toPlainText(), typed);
  clickButton(QStringLiteral("cvAbNoteOk"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvEditAbPeerNoteDialog")));
  const auto updates = requestsOf("PUT", "/api/ab/peer/update/");
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["body"]["note"], typed.toStdString());
}

TEST_F(AbDialogsTest, TheSharedPasswordIsSavedRemovedOnlyWhenThereIsOneAndNeverLogged) {
  book("Crew", {{"guid", "g-crew"}, {"rule", 2}, {"peers", json::array({{{"id", "777"}}})}});
  pull();
  sessiontest::run(ab().setCurrentName(QStringLiteral("Crew")));
  const QString secret = QStringLiteral("SharedPw-0d2c");
  struct Case {
    const char *name;
    QString peerPassword;
    bool removeOffered;
    QString title;
  } cases[] = {
      {"no password yet", QString(), false, QStringLiteral("Set shared password")},
      {"one already", QStringLiteral("x"), true, QStringLiteral("Change Password")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Peer peer = Peer::fromId(QStringLiteral("777"));
    peer.password = c.peerPassword;
    setSharedAbPasswordDialog(w->ctx, QStringLiteral("Crew"), peer);
    ASSERT_TRUE(waitShown(QStringLiteral("cvSetSharedAbPasswordDialog")));
    EXPECT_EQ(dialogShown(QStringLiteral("cvAbSharedPasswordRemove")), c.removeOffered);
    EXPECT_TRUE(dialogShown(QStringLiteral("cvAbShareWarning")));  // a shared book warns
    const QList<QLabel *> title = shown<QWidget>(QStringLiteral("cvSetSharedAbPasswordDialog"))->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(title.begin(), title.end(), [&](QLabel *l) { return l->text() == c.title; }));
    auto *ok = shown<QPushButton>(QStringLiteral("cvAbSharedPasswordOk"));
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->isEnabled());
    typeInto(QStringLiteral("cvAbSharedPassword"), secret);
    EXPECT_TRUE(ok->isEnabled());
    clearRequests();
    QTest::mouseClick(ok, Qt::LeftButton);
    ASSERT_TRUE(waitGone(QStringLiteral("cvSetSharedAbPasswordDialog")));
    const auto updates = requestsOf("PUT", "/api/ab/peer/update/g-crew");
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_TRUE(updates[0]["body"].contains("password"));
  }
  // Remove saves the empty password.
  Peer withPassword = Peer::fromId(QStringLiteral("777"));
  withPassword.password = secret;
  setSharedAbPasswordDialog(w->ctx, QStringLiteral("Crew"), withPassword);
  ASSERT_TRUE(waitShown(QStringLiteral("cvSetSharedAbPasswordDialog")));
  clearRequests();
  clickButton(QStringLiteral("cvAbSharedPasswordRemove"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvSetSharedAbPasswordDialog")));
  const auto removed = requestsOf("PUT", "/api/ab/peer/update/g-crew");
  ASSERT_EQ(removed.size(), 1u);
  EXPECT_EQ(book("Crew")["peers"][0].value("password", std::string("?")), "");
  EXPECT_EQ(toasts(false).count(QStringLiteral("Successful")), 3);
  EXPECT_FALSE(logged(secret));
}

// After a shared password was set or removed the card kept its old key mark and menu until a
// refresh: the book was pulled again but the tab's list was not reloaded.
TEST_F(AbDialogsTest, TheTabsListShowsASetOrRemovedSharedPasswordAtOnce) {
  book("Crew", {{"guid", "g-crew"}, {"rule", 2}, {"peers", json::array({{{"id", "777"}}})}});
  pull();
  sessiontest::run(ab().setCurrentName(QStringLiteral("Crew")));
  const auto listed = [&] {
    for (const Peer &p : ab().peersModel()->peers())
      if (p.id == QStringLiteral("777")) return p.password;
    return QStringLiteral("(not listed)");
  };
  ASSERT_TRUE(cvtest::waitUntil([&] { return listed().isEmpty(); }, 30000));
  Peer peer = Peer::fromId(QStringLiteral("777"));
  setSharedAbPasswordDialog(w->ctx, QStringLiteral("Crew"), peer);
  ASSERT_TRUE(waitShown(QStringLiteral("cvSetSharedAbPasswordDialog")));
  typeInto(QStringLiteral("cvAbSharedPassword"), QStringLiteral("SharedPw-77"));
  clickButton(QStringLiteral("cvAbSharedPasswordOk"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvSetSharedAbPasswordDialog")));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !listed().isEmpty(); }, 30000)) << "the key mark shows";

  peer.password = listed();
  setSharedAbPasswordDialog(w->ctx, QStringLiteral("Crew"), peer);
  ASSERT_TRUE(waitShown(QStringLiteral("cvSetSharedAbPasswordDialog")));
  clickButton(QStringLiteral("cvAbSharedPasswordRemove"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvSetSharedAbPasswordDialog")));
  EXPECT_TRUE(cvtest::waitUntil([&] { return listed().isEmpty(); }, 30000)) << "the key mark goes";
}

// The titles' icons were the style's: a green tick for the shared password, a file view for
// "Add to address book". They are a key and an address book in the accent colour.
TEST_F(AbDialogsTest, TheTitlesShowAKeyAndAnAddressBookInTheAccentColour) {
  book("Crew", {{"guid", "g-crew"}, {"rule", 2}, {"peers", json::array({{{"id", "777"}}})}});
  book("Team", {{"guid", "g-team"}, {"rule", 2}});
  pull();
  sessiontest::run(ab().setCurrentName(QStringLiteral("Crew")));
  const QColor accent = QColor::fromRgba(MyTheme::kAccent);
  struct Case {
    const char *name;
    std::function<void()> open;
    const char *dialog;
  } cases[] = {
      {"shared password", [&] { setSharedAbPasswordDialog(w->ctx, QStringLiteral("Crew"), Peer::fromId(QStringLiteral("777"))); },
       "cvSetSharedAbPasswordDialog"},
      {"add to address book", [&] { addPeersToAbDialog(w->ctx, {secretPeer(QStringLiteral("333"))}); }, "cvAddPeersToAbDialog"},
  };
  QImage key;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.open();
    ASSERT_TRUE(waitShown(QString::fromLatin1(c.dialog)));
    auto *icon = shown<QWidget>(QString::fromLatin1(c.dialog))->findChild<QLabel *>(QStringLiteral("cvAbTitleIcon"));
    ASSERT_NE(icon, nullptr);
    const QImage drawn = icon->pixmap().toImage();
    EXPECT_TRUE(cvtest::drawnInOneColour(drawn, accent));
    if (key.isNull())
      key = drawn;
    else
      EXPECT_NE(drawn, key) << "each its own picture";
    dialogs().dismissAll();
    ASSERT_TRUE(waitGone(QString::fromLatin1(c.dialog)));
  }
}

TEST_F(AbDialogsTest, TheTagDialogKeepsAVanishedTagAndHandsBackTheChosenOnes) {
  book("My address book", {{"tags", json::array({{{"name", "work"}, {"color", 4278190335LL}}, {{"name", "home"}}})}});
  pull();
  QStringList handedBack;
  bool called = false;
  editAbTagDialog(w->ctx, {QStringLiteral("gone"), QStringLiteral("work")}, [&](QStringList chosen) -> QCoro::Task<> {
    handedBack = chosen;
    called = true;
    co_return;
  });
  ASSERT_TRUE(waitShown(QStringLiteral("cvEditAbTagDialog")));
  const auto chips = allShown<AddressBookTag>(QStringLiteral("cvAbTag"));
  QStringList names;
  for (auto *c : chips) names << c->name();
  EXPECT_EQ(names, (QStringList{QStringLiteral("work"), QStringLiteral("home")}));  // "gone" has no chip
  EXPECT_TRUE(chips[0]->isSelected());
  EXPECT_FALSE(chips[1]->isSelected());
  EXPECT_FALSE(chips[0]->menuAllowed());
  click(chips[0]);  // deselects "work"
  click(chips[1]);  // selects "home"
  clickButton(QStringLiteral("cvAbTagsOk"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvEditAbTagDialog")));
  EXPECT_TRUE(called);
  EXPECT_EQ(handedBack, (QStringList{QStringLiteral("gone"), QStringLiteral("home")}));
}

TEST(TagFlowLayout, AChipWiderThanTheRowTakesTheRowsWidthInsteadOfRunningPastIt) {
  // A tag chip with a long name asks for more than a narrow dialog's row: it gets the row's width
  // (and elides its name) on a row of its own; chips that fit keep their own width.
  QWidget row;
  auto *flow = new FlowLayout(&row);
  flow->setContentsMargins(0, 0, 0, 0);
  struct Fixed : QWidget {
    QSize hint;
    explicit Fixed(QSize h) : hint(h) {}
    QSize sizeHint() const override { return hint; }
  };
  auto *small = new Fixed({50, 20});
  auto *wide = new Fixed({300, 20});
  flow->addWidget(small);
  flow->addWidget(wide);
  row.resize(180, 100);
  row.show();
  flow->setGeometry(row.rect());
  EXPECT_EQ(small->geometry(), QRect(0, 0, 50, 20));
  EXPECT_EQ(wide->geometry().width(), 180);
  EXPECT_TRUE(row.rect().contains(wide->geometry())) << wide->geometry().right();
}

}  // namespace
