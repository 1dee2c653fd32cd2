// The panel's "Add ID" and "Add Tag" dialogs typed into for real against the loopback account server.
#include "ab_fixture.h"
#include "common/my_theme.h"
#include "common/widgets/ab_add_dialogs.h"
#include "drawn_colors.h"

namespace {

using abtest::AbUiTest;
using nlohmann::json;

// Runs of separators give no empty pieces, so "a, b;c  d" makes four tags. A line break separates
// as a blank does, and order and repeats are kept: "x" comes back twice. The English "Untagged" is
// reserved even when the second argument names another word, and the comparison heeds case, so
// "untagged" passes.
TEST(AbAddTagText, SplitsAtBlanksCommasAndSemicolonsAndFindsTheReservedName) {
  EXPECT_EQ(splitTypedTags(QStringLiteral("a, b;c  d")),
            (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));
  EXPECT_EQ(splitTypedTags(QStringLiteral(" x\ny,,x ")), (QStringList{QStringLiteral("x"), QStringLiteral("y"), QStringLiteral("x")}));
  EXPECT_EQ(reservedTagAmong({QStringLiteral("x"), QStringLiteral("Untagged")}, QStringLiteral("Ohne")), QStringLiteral("Untagged"));
  EXPECT_EQ(reservedTagAmong({QStringLiteral("Ohne")}, QStringLiteral("Ohne")), QStringLiteral("Ohne"));
  EXPECT_EQ(reservedTagAmong({QStringLiteral("untagged")}, QStringLiteral("Untagged")), QString());
}

class AbAddDialogsTest : public AbUiTest {
 protected:
  // The path stops before the book's guid, so an ID sent to any book counts, also one sent to the
  // wrong book.
  std::vector<json> added() { return requestsOf("POST", "/api/ab/peer/add/"); }
};

TEST_F(AbAddDialogsTest, AddIdTakesTheIdWithoutBlanksAndRefusesOneTheBookHas) {
  book("My address book", {{"peers", json::array({{{"id", "555"}}})}, {"tags", json::array({{{"name", "work"}}})}});
  pull();
  struct Case {
    const char *name;
    QString typed;
    QString error;       // under the ID field; the dialog stays
    std::string sentId;  // empty: nothing sent
  } cases[] = {
      {"grouped id", QStringLiteral("123 456 789"), QString(), "123456789"},
      {"empty", QString(), QString(), ""},
      {"blanks only", QStringLiteral("   "), QString(), ""},
      {"already in the book", QStringLiteral("555"), QStringLiteral("ID already exists"), ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Requests of the case before are dropped, so the first one found below belongs to this case.
    clearRequests();
    addIdToCurrentAb(w->ctx);
    ASSERT_TRUE(waitShown(QStringLiteral("cvAddIdDialog")));
    EXPECT_FALSE(dialogShown(QStringLiteral("cvAbAddPassword")));  // a personal book keeps no password
    EXPECT_FALSE(dialogShown(QStringLiteral("cvAbShareWarning")));
    typeInto(QStringLiteral("cvAbAddId"), c.typed);
    // Only a case that sends something fills in the alias and picks the tag. The alias has blanks
    // at both ends to show that it is trimmed to "Box".
    if (!c.sentId.empty()) {
      typeInto(QStringLiteral("cvAbAddAlias"), QStringLiteral("  Box "));
      click(shown<AddressBookTag>(QStringLiteral("cvAbTag")));
    }
    clickButton(QStringLiteral("cvAbAddIdOk"));
    if (!c.error.isEmpty()) {
      // The result of the wait is left aside on purpose: the comparison after it fails with the
      // text actually found, which says more than a timeout.
      cvtest::waitUntil([&] { return errorUnder(QStringLiteral("cvAbAddId")) == c.error; });
      EXPECT_EQ(errorUnder(QStringLiteral("cvAbAddId")), c.error);
      EXPECT_TRUE(dialogShown(QStringLiteral("cvAddIdDialog")));
      // The refused ID keeps the dialog open, so it is closed here before the next case opens its
      // own.
      dialogs().dismissAll();
      requestsHaveGoneOut();
      EXPECT_TRUE(added().empty());
      continue;
    }
    ASSERT_TRUE(waitGone(QStringLiteral("cvAddIdDialog")));
    // An empty or blank ID closes the dialog like a cancel, with no error text and no request.
    if (c.sentId.empty()) {
      requestsHaveGoneOut();
      EXPECT_TRUE(added().empty());
      continue;
    }
    // The dialog may be gone before the request has reached the server, so its arrival is waited
    // for separately.
    ASSERT_TRUE(cvtest::waitUntil([&] { return !added().empty(); }, 30000));
    const json body = added()[0]["body"];
    EXPECT_EQ(body["id"], c.sentId);
    EXPECT_EQ(body["alias"], "Box");
    EXPECT_EQ(body["tags"], json::array({"work"}));
    // The key must be missing altogether; an empty password would not do.
    EXPECT_FALSE(body.contains("password"));
  }
}

TEST_F(AbAddDialogsTest, ASharedBookAsksForThePasswordAndWarns) {
  book("Crew", {{"guid", "g-crew"}, {"rule", 2}});
  pull();
  // The dialog adds to the current book, so the shared one has to be current before it opens.
  sessiontest::run(ab().setCurrentName(QStringLiteral("Crew")));
  addIdToCurrentAb(w->ctx);
  ASSERT_TRUE(waitShown(QStringLiteral("cvAddIdDialog")));
  EXPECT_TRUE(dialogShown(QStringLiteral("cvAbShareWarning")));
  typeInto(QStringLiteral("cvAbAddId"), QStringLiteral("888"));
  typeInto(QStringLiteral("cvAbAddPassword"), QStringLiteral("CrewPw-1"));
  clickButton(QStringLiteral("cvAbAddIdOk"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvAddIdDialog")));
  // The full path with the guid shows that the ID went to the shared book and not to the personal
  // one.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !requestsOf("POST", "/api/ab/peer/add/g-crew").empty(); }, 30000));
  // Only the presence of the password is checked, not its value.
  EXPECT_TRUE(requestsOf("POST", "/api/ab/peer/add/g-crew")[0]["body"].contains("password"));
  EXPECT_FALSE(logged(QStringLiteral("CrewPw-1")));
}

TEST_F(AbAddDialogsTest, AddTagSendsEachPieceAndRefusesTheReservedName) {
  pull();
  abAddTag(w->ctx);
  ASSERT_TRUE(waitShown(QStringLiteral("cvAddTagDialog")));
  // One good name and one reserved name together: the whole input is refused, so "x" must not be
  // sent either.
  typeInto(QStringLiteral("cvAbAddTagField"), QStringLiteral("x Untagged"));
  clickButton(QStringLiteral("cvAbAddTagOk"));
  EXPECT_EQ(toasts(true), QStringList{QStringLiteral("Tag name cannot be \"Untagged\"")});
  EXPECT_TRUE(dialogShown(QStringLiteral("cvAddTagDialog")));
  // The text stays in the field so that it can be corrected, and no busy bar is left running.
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvAbAddTagField"))->text(), QStringLiteral("x Untagged"));
  EXPECT_FALSE(shown<QProgressBar>(QStringLiteral("cvAbBusy")));
  requestsHaveGoneOut();
  EXPECT_TRUE(requestsOf("POST", "/api/ab/tag/add/").empty());

  clearField(QStringLiteral("cvAbAddTagField"));
  shown<QLineEdit>(QStringLiteral("cvAbAddTagField"))->clear();
  typeInto(QStringLiteral("cvAbAddTagField"), QStringLiteral("a, b;c  d"));
  clickButton(QStringLiteral("cvAbAddTagOk"));
  ASSERT_TRUE(waitGone(QStringLiteral("cvAddTagDialog")));
  // Each piece goes out as a request of its own, so the wait is for all four before their names
  // are read in order.
  ASSERT_TRUE(cvtest::waitUntil([&] { return requestsOf("POST", "/api/ab/tag/add/").size() == 4; }, 30000));
  QStringList names;
  for (const json &r : requestsOf("POST", "/api/ab/tag/add/")) names << QString::fromStdString(r["body"]["name"].get<std::string>());
  EXPECT_EQ(names, (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}));

  // Escape closes without a change.
  abAddTag(w->ctx);
  ASSERT_TRUE(waitShown(QStringLiteral("cvAddTagDialog")));
  typeInto(QStringLiteral("cvAbAddTagField"), QStringLiteral("late"));
  key(shown<QLineEdit>(QStringLiteral("cvAbAddTagField")), Qt::Key_Escape);
  ASSERT_TRUE(waitGone(QStringLiteral("cvAddTagDialog")));
  requestsHaveGoneOut();
  // The record was not cleared since the four tags above, so a fifth request would mean that
  // Escape had sent "late".
  EXPECT_EQ(requestsOf("POST", "/api/ab/tag/add/").size(), 4u);
}

// With the keyboard alone: Tab reaches the password's eye right after the password and each tag chip
// after the note, and every stop shows where the keys are, in either theme.
TEST_F(AbAddDialogsTest, AddIdReachesTheEyeAndEachTagChipWithTabShowingTheFocus) {
  book("Crew", {{"guid", "g-crew"}, {"rule", 2}, {"tags", json::array({{{"name", "work"}}, {{"name", "home"}}})}});
  pull();
  sessiontest::run(ab().setCurrentName(QStringLiteral("Crew")));
  // Qt reports a focus widget only for the active window, and the focus checks below rest on it.
  QApplication::setActiveWindow(w->widget.get());
  for (ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
    SCOPED_TRACE(mode == ThemeMode::dark ? "dark" : "light");
    // The theme is applied before the dialog opens, so the dialog is built in the colours under
    // test.
    MyTheme::of(w->ctx).apply(mode);
    addIdToCurrentAb(w->ctx);
    ASSERT_TRUE(waitShown(QStringLiteral("cvAddIdDialog")));
    // The tour starts from the ID field, so the dialog must have finished moving the focus there
    // first.
    ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == shown<QLineEdit>(QStringLiteral("cvAbAddId")); }));
    const auto chips = allShown<AddressBookTag>(QStringLiteral("cvAbTag"));
    ASSERT_EQ(chips.size(), 2);
    QList<QWidget *> expected{shown<QLineEdit>(QStringLiteral("cvAbAddId")),
                              shown<QLineEdit>(QStringLiteral("cvAbAddAlias")),
                              shown<QLineEdit>(QStringLiteral("cvAbAddPassword")),
                              shown<QToolButton>(QStringLiteral("cvPasswordEye")),
                              shown<QPlainTextEdit>(QStringLiteral("cvAbAddNote")),
                              chips[0],
                              chips[1]};
    // A control that was not found is a null pointer here; stopping now keeps it from being toured
    // or measured.
    ASSERT_FALSE(expected.contains(nullptr));
    QList<QWidget *> reached;
    for (const cvtest::TabStop &stop : cvtest::tabTour(expected[0])) {
      reached << stop.widget;
      EXPECT_TRUE(stop.showsFocus) << cvtest::stopName(stop.widget);
    }
    // Only the first seven stops are compared; what follows the chips, such as the dialog's
    // buttons, may come in any order. Showing the focus is still required of every stop.
    EXPECT_EQ(reached.mid(0, expected.size()), expected);
    // The eye and the two chips must also pass a contrast threshold, so a ring that is drawn but
    // hardly visible fails.
    for (QWidget *control : {expected[3], expected[5], expected[6]})
      EXPECT_GE(cvtest::focusContrast(control), 120) << cvtest::stopName(control) << ": a faint ring";
    dialogs().dismissAll();
    ASSERT_TRUE(waitGone(QStringLiteral("cvAddIdDialog")));
  }
  MyTheme::of(w->ctx).apply(ThemeMode::light);
}

// Space on a chip toggles it as a click does, and so does Enter after Tab, which, like Enter on any
// button the keys are on, presses it and sends nothing. Space and Enter on the eye show and hide the
// password. The tags picked so go with the ID.
TEST_F(AbAddDialogsTest, ChipsAndTheEyeArePressedFromTheKeyboardWithoutSubmitting) {
  book("Crew", {{"guid", "g-crew"}, {"rule", 2}, {"tags", json::array({{{"name", "work"}}, {{"name", "home"}}})}});
  pull();
  sessiontest::run(ab().setCurrentName(QStringLiteral("Crew")));
  QApplication::setActiveWindow(w->widget.get());
  addIdToCurrentAb(w->ctx);
  ASSERT_TRUE(waitShown(QStringLiteral("cvAddIdDialog")));
  // The ID field has taken the keys as the dialog opened (until then a key goes to it).
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == shown<QLineEdit>(QStringLiteral("cvAbAddId")); }));
  typeInto(QStringLiteral("cvAbAddId"), QStringLiteral("777"));
  typeInto(QStringLiteral("cvAbAddPassword"), QStringLiteral("pw"));
  auto *password = shown<QLineEdit>(QStringLiteral("cvAbAddPassword"));
  auto *eye = shown<QToolButton>(QStringLiteral("cvPasswordEye"));
  const auto chips = allShown<AddressBookTag>(QStringLiteral("cvAbTag"));
  ASSERT_TRUE(password && eye && chips.size() == 2);
  clearRequests();
  // A single Tab from the password must land on the eye, with nothing in between.
  QTest::keyClick(password, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), eye);
  // The rows build on one another: each gives the state after its press, with all earlier presses
  // still in effect. The tags go from work to work and home, back to work, to none, and end at
  // home.
  struct Press {
    const char *what;
    QWidget *target;
    Qt::Key key;
    bool passwordShown;
    QStringList tags;
  } presses[] = {
      {"Space on the eye", eye, Qt::Key_Space, true, {}},
      {"Enter on the eye", eye, Qt::Key_Return, false, {}},
      {"Space on work", chips[0], Qt::Key_Space, false, {QStringLiteral("work")}},
      {"Enter on home", chips[1], Qt::Key_Return, false, {QStringLiteral("work"), QStringLiteral("home")}},
      {"keypad Enter on home", chips[1], Qt::Key_Enter, false, {QStringLiteral("work")}},
      {"Space on work again", chips[0], Qt::Key_Space, false, {}},
      {"Space on home", chips[1], Qt::Key_Space, false, {QStringLiteral("home")}},
  };
  for (const Press &p : presses) {
    SCOPED_TRACE(p.what);
    // Tab is pressed until the target has the keys, going round past the last control when the
    // target lies behind, as from home back to work. If Tab leaves the focus where it was, the
    // assertion ends the test instead of looping forever.
    while (QApplication::focusWidget() != p.target) {
      QWidget *before = QApplication::focusWidget();
      QTest::keyClick(before, Qt::Key_Tab);
      ASSERT_NE(QApplication::focusWidget(), before);
    }
    // Qt marks the keypad's Enter with the keypad modifier, so the simulated key carries it as a
    // real one would.
    QTest::keyClick(p.target, p.key, p.key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
    EXPECT_EQ(password->echoMode(), p.passwordShown ? QLineEdit::Normal : QLineEdit::Password);
    QStringList selected;
    for (auto *chip : chips)
      if (chip->isSelected()) selected << chip->name();
    QStringList wanted = p.tags;
    // Both lists are sorted because only the set of chosen tags matters, not their order.
    wanted.sort();
    selected.sort();
    EXPECT_EQ(selected, wanted);
    EXPECT_TRUE(dialogShown(QStringLiteral("cvAddIdDialog")));
    EXPECT_EQ(QApplication::focusWidget(), p.target) << "the keys stay where they are";
  }
  // None of the Enter presses may have submitted the dialog, so up to here no ID has been sent.
  requestsHaveGoneOut();
  EXPECT_TRUE(added().empty());
  clickButton(QStringLiteral("cvAbAddIdOk"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !requestsOf("POST", "/api/ab/peer/add/g-crew").empty(); }, 30000));
  // Only the tag left selected by the last press goes out; "work" was chosen and dropped again on
  // the way.
  EXPECT_EQ(requestsOf("POST", "/api/ab/peer/add/g-crew")[0]["body"]["tags"], json::array({"home"}));
}

}  // namespace
