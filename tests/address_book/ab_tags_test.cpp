// The tags of the current book as chips: their order, the selection they toggle, the menu offered
// only in a writable book and never on "Untagged", and what its entries send.
#include <QColorDialog>
#include <QLineEdit>

#include "ab_fixture.h"
#include "common/my_theme.h"
#include "drawn_colors.h"
#include "common/widgets/ab_tags_view.h"
#include "common/widgets/address_book_tag.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_fields.h"

namespace {

using abtest::AbUiTest;
using nlohmann::json;

// Checks the tag rules first as plain functions and then as chips on screen. The tests up to the
// fixture need no window or server: they call the functions for order, filter, selector list and
// rename checks directly. The fixture then shows a tags view on its own over books pulled from the
// loopback server, and its tests click chips, use their menus and dialogs, and read the model and
// the requests sent. Requests are cleared before an action; that nothing was sent is checked only
// after requestsHaveGoneOut(), since a late request would otherwise be missed.
TEST(AbTagOrder, UntaggedLeadsAndSortingUsesCharacterCodes) {
  const QStringList book{QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("a")};
  // With sorting on, A (65) comes before a (97) and b (98); with it off, the book's own order
  // stays. "Untagged" is added in front in both cases, even when the book has no tags.
  EXPECT_EQ(abTagsInShownOrder(book, true),
            (QStringList{QStringLiteral("Untagged"), QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(abTagsInShownOrder(book, false),
            (QStringList{QStringLiteral("Untagged"), QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("a")}));
  EXPECT_EQ(abTagsInShownOrder({}, true), QStringList{QStringLiteral("Untagged")});
}

TEST(AbTagFilter, UntaggedUnionAndIntersection) {
  const QString U = QStringLiteral("Untagged"), A = QStringLiteral("A"), B = QStringLiteral("B");
  // "Untagged" is judged apart from the real tags. With Untagged and A selected under
  // intersection, a peer without tags passes on the first, and a peer with A and B passes on the
  // second. A peer with only B fails both.
  struct Case {
    const char *name;
    QStringList selected, peer;
    bool intersection, shown;
  } cases[] = {
      {"nothing selected", {}, {A}, false, true},
      {"only Untagged, untagged peer", {U}, {}, false, true},
      {"only Untagged, tagged peer", {U}, {A}, false, false},
      {"Untagged and A, untagged peer, intersection", {U, A}, {}, true, true},
      {"Untagged and A, peer with A, intersection", {U, A}, {A, B}, true, true},
      {"Untagged and A, peer with B", {U, A}, {B}, true, false},
      {"A or B: peer with B", {A, B}, {B}, false, true},
      {"A and B: peer with B only", {A, B}, {B}, true, false},
      {"A and B: peer with both", {A, B}, {B, A}, true, true},
      {"case matters", {A}, {QStringLiteral("a")}, false, false},
  };
  for (const auto &c : cases) EXPECT_EQ(abHitTag(c.selected, c.peer, c.intersection), c.shown) << c.name;
}

TEST(AbSelector, MyAddressBookFirstThenADividerThenByLowerCasedName) {
  // The empty string is the divider. The other names compare in lower case: alpha, alpha2, beta.
  EXPECT_EQ(abSelectorEntries({QStringLiteral("beta"), QStringLiteral("My address book"), QStringLiteral("Alpha"),
                               QStringLiteral("alpha2")}),
            (QStringList{QStringLiteral("My address book"), QString(), QStringLiteral("Alpha"), QStringLiteral("alpha2"),
                         QStringLiteral("beta")}));
  // The divider needs books on both sides: it is left out when the personal book is alone, and
  // below when there is no personal book.
  EXPECT_EQ(abSelectorEntries({QStringLiteral("My address book")}), QStringList{QStringLiteral("My address book")});
  EXPECT_EQ(abSelectorEntries({QStringLiteral("b"), QStringLiteral("A")}), (QStringList{QStringLiteral("A"), QStringLiteral("b")}));
}

TEST(AbTagRename, EmptyAndTakenNamesAreRefused) {
  const QStringList tags{QStringLiteral("work"), QStringLiteral("home")};
  // An empty result means the name is accepted. The tag's own name does not count as taken, and
  // "Work" is a different name from "work" because case matters.
  EXPECT_EQ(tagRenameError(QStringLiteral("work"), QString(), tags), QStringLiteral("Can not be empty"));
  EXPECT_EQ(tagRenameError(QStringLiteral("work"), QStringLiteral("home"), tags), QStringLiteral("Already exists"));
  EXPECT_EQ(tagRenameError(QStringLiteral("work"), QStringLiteral("work"), tags), QString());
  EXPECT_EQ(tagRenameError(QStringLiteral("work"), QStringLiteral("Work"), tags), QString());
}

class AbTagsTest : public AbUiTest {
 protected:
  // The books are seeded and pulled before the view is made, so it starts with its chips.
  // 4294901760 is 0xFFFF0000, opaque red; "home" is sent without a colour. Peer "1" is there for
  // the note dialog opened in the last test.
  void SetUp() override {
    AbUiTest::SetUp();
    book("My address book", {{"tags", json::array({{{"name", "work"}, {"color", 4294901760LL}}, {{"name", "home"}}})},
                             {"peers", json::array({{{"id", "1"}, {"tags", {"work"}}}})}});
    book("Read only", {{"guid", "g-ro"}, {"rule", 1}, {"tags", json::array({{{"name", "ro-tag"}}})}});
    pull();
    view = new AbTagsView(w->ctx, ab(), w->widget.get());
    view->setGeometry(0, 0, 200, 300);
    view->show();
  }
  // The view goes first, as it refers to the model and window that the base class provides.
  void TearDown() override {
    delete view;
    AbUiTest::TearDown();
  }
  QStringList chipNames() {
    QStringList out;
    for (auto *c : view->chips()) out << c->name();
    return out;
  }
  // Opens the chip's menu as a user does: a right click on it.
  QStringList rightClickMenu(const QString &name) {
    AddressBookTag *chip = view->chip(name);
    // Returns a marker instead of going on, since menuRows() would wait up to 30 seconds for a
    // menu that no click has opened.
    if (!chip) return {QStringLiteral("<no chip>")};
    QTest::mouseClick(chip, Qt::RightButton, {}, chip->rect().center());
    return menuRows();
  }
  AbTagsView *view = nullptr;
};

TEST_F(AbTagsTest, ChipsToggleTheBooksSelectionAndFollowTheCurrentBook) {
  EXPECT_EQ(chipNames(), (QStringList{QStringLiteral("Untagged"), QStringLiteral("work"), QStringLiteral("home")}));
  EXPECT_FALSE(view->chip(QStringLiteral("Untagged"))->look().dot);
  EXPECT_EQ(view->chip(QStringLiteral("work"))->look().dotColor, QColor::fromRgba(4294901760u));
  click(view->chip(QStringLiteral("home")));
  click(view->chip(QStringLiteral("Untagged")));
  // The selection keeps the order of the clicks, not the order of the chips.
  EXPECT_EQ(ab().current()->selectedTags.value(), (QStringList{QStringLiteral("home"), QStringLiteral("Untagged")}));
  EXPECT_TRUE(view->chip(QStringLiteral("home"))->isSelected());
  EXPECT_EQ(view->chip(QStringLiteral("home"))->look().text, QColor(Qt::white));
  click(view->chip(QStringLiteral("home")));
  click(view->chip(QStringLiteral("home")));  // deselected, then appended at the end again
  // From home, Untagged the first click leaves Untagged, and the second puts home behind it.
  EXPECT_EQ(ab().current()->selectedTags.value(), (QStringList{QStringLiteral("Untagged"), QStringLiteral("home")}));

  // The book's own order is work, home, so sorting visibly swaps the two. The chips are read
  // without a wait: the view has to follow within set().
  ab().sortTags.set(true);
  EXPECT_EQ(chipNames(), (QStringList{QStringLiteral("Untagged"), QStringLiteral("home"), QStringLiteral("work")}));
  ab().sortTags.set(false);

  // Another book: its own tags and selection; read only, so no chip offers a menu.
  sessiontest::run(ab().setCurrentName(QStringLiteral("Read only")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return chipNames().contains(QStringLiteral("ro-tag")); }));
  EXPECT_EQ(chipNames(), (QStringList{QStringLiteral("Untagged"), QStringLiteral("ro-tag")}));
  click(view->chip(QStringLiteral("ro-tag")));
  // The selection belongs to the book: what was selected in the first one does not show up here.
  EXPECT_EQ(ab().current()->selectedTags.value(), QStringList{QStringLiteral("ro-tag")});
  // Rule 1 makes this book read only, which has to close the menu for the real tag as well as for
  // "Untagged".
  for (auto *c : view->chips()) EXPECT_FALSE(c->menuAllowed()) << c->name().toStdString();
  QTest::mouseClick(view->chip(QStringLiteral("ro-tag")), Qt::RightButton);
  // A chip opens its menu while it handles the click; what the click posted has run after settling.
  cvtest::settle();
  EXPECT_EQ(openPopupBarrier(w->widget.get()), nullptr);
}

TEST_F(AbTagsTest, UntaggedNeverOffersAMenuAndAWritableTagOffersThree) {
  EXPECT_FALSE(view->chip(QStringLiteral("Untagged"))->menuAllowed());
  QTest::mouseClick(view->chip(QStringLiteral("Untagged")), Qt::RightButton);
  // A chip opens its menu while it handles the click; what the click posted has run after settling.
  cvtest::settle();
  EXPECT_EQ(openPopupBarrier(w->widget.get()), nullptr);
  EXPECT_EQ(rightClickMenu(QStringLiteral("work")),
            (QStringList{QStringLiteral("Rename"), QStringLiteral("Change Color"), QStringLiteral("Delete")}));
  // The texts keep 12 pixels off the menu's edges, as in the other menus.
  for (QPushButton *row : menuButtons()) {
    auto *label = row->findChild<QLabel *>();
    // Climbs from the row to the menu that holds it, because the distances are measured from the
    // menu's edges and not from the row's.
    QWidget *menu = row;
    while (menu && !qobject_cast<PopupMenu *>(menu)) menu = menu->parentWidget();
    ASSERT_NE(menu, nullptr);
    const QRect text(label->mapTo(menu, QPoint(0, 0)), label->size());
    EXPECT_GE(text.left(), 12) << label->text().toStdString();
    // Uses the width the text asks for, not the label's own width, since a label can be stretched
    // beyond its text by the layout.
    EXPECT_LE(text.left() + label->sizeHint().width(), menu->width() - 12) << label->text().toStdString();
  }
  // A long press opens it where the finger went down.
  pressMenuRow(QStringLiteral("Rename"));
  ASSERT_TRUE(waitShown(QStringLiteral("cvRenameField")));
  // Closes the rename dialog, so that it does not cover the chip for the long press.
  dialogs().dismissAll();
  AddressBookTag *home = view->chip(QStringLiteral("home"));
  // Shortened so that the test need not hold the button for the usual time.
  home->longPressMs = 50;
  // The button stays down while the wait runs the event loop; that lets the long press fire before
  // the release below.
  QTest::mousePress(home, Qt::LeftButton, {}, QPoint(6, 5));
  ASSERT_TRUE(cvtest::waitUntil([&] { return openPopupBarrier(w->widget.get()) != nullptr; }, 30000));
  QTest::mouseRelease(home, Qt::LeftButton, {}, QPoint(6, 5));
  // The position is in window coordinates, so the pressed point of the chip is mapped to the
  // window before it is compared.
  EXPECT_EQ(home->menuPosition().topLeft(), home->mapTo(w->widget.get(), QPoint(6, 5)));
  // The release after a long press must not toggle the chip. The right clicks earlier in this test
  // must not have selected anything either.
  EXPECT_TRUE(ab().current()->selectedTags.value().isEmpty()) << "a long press is no tap";
}

// Rename is the shared rename dialog (its edit icon, the "Name" field, the buttons' icons); it had
// a dialog of its own.
TEST_F(AbTagsTest, RenameChecksTheNameAndSendsOnlyARealChange) {
  // The accepted new name has to stay last: the cases open the menu of "work", and that tag is
  // gone once the rename has been sent. "  work " is trimmed to the tag's present name, so the
  // dialog closes without a request.
  struct Case {
    const char *name;
    QString typed;
    QString error;  // shown under the field; empty: the dialog closes
    bool sent;
  } cases[] = {
      {"empty", QString(), QStringLiteral("Can not be empty"), false},
      {"another tag's name", QStringLiteral("home"), QStringLiteral("Already exists"), false},
      {"its own name with blanks", QStringLiteral("  work "), QString(), false},
      {"a new name", QStringLiteral("office"), QString(), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    clearRequests();
    ASSERT_FALSE(rightClickMenu(QStringLiteral("work")).isEmpty());
    pressMenuRow(QStringLiteral("Rename"));
    ASSERT_TRUE(waitShown(QStringLiteral("cvRenameField")));
    auto *field = shown<QLineEdit>(QStringLiteral("cvRenameField"));
    ASSERT_NE(field, nullptr);
    auto *dialogField = qobject_cast<DialogTextField *>(field->parentWidget());
    ASSERT_NE(dialogField, nullptr) << "the shared dialog's field";
    // Climbs from the field to the dialog around it, so that the title, label and button are
    // looked up in this dialog and not elsewhere in the window.
    QWidget *dialog = field;
    while (dialog && !qobject_cast<CustomAlertDialog *>(dialog)) dialog = dialog->parentWidget();
    ASSERT_NE(dialog, nullptr);
    auto *titleText = dialog->findChild<QLabel *>(QStringLiteral("cvDialogTitleText"));
    ASSERT_NE(titleText, nullptr);
    EXPECT_EQ(titleText->text(), QStringLiteral("Rename"));
    EXPECT_NE(dialog->findChild<QLabel *>(QStringLiteral("cvDialogTitleIcon")), nullptr) << "the edit icon";
    const QList<QLabel *> labels = dialog->findChildren<QLabel *>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(), [](QLabel *l) { return l->text() == QStringLiteral("Name"); }));
    QPushButton *ok = nullptr;
    for (auto *b : dialog->findChildren<QPushButton *>())
      if (b->text() == QStringLiteral("OK")) ok = b;
    ASSERT_NE(ok, nullptr);
    EXPECT_FALSE(ok->icon().isNull()) << "OK has its icon";
    EXPECT_EQ(field->text(), QStringLiteral("work"));
    // The field starts with the current name, so it is emptied first. In the empty case nothing is
    // typed afterwards and the field stays blank.
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, c.typed);
    QTest::mouseClick(ok, Qt::LeftButton);
    if (!c.error.isEmpty()) {
      EXPECT_EQ(dialogField->errorLabel()->text(), c.error);
      EXPECT_TRUE(dialogField->errorLabel()->isVisible());
      // A refused name leaves the dialog open, so it is dismissed here to let the next case reach
      // the chips.
      dialogs().dismissAll();
      ASSERT_TRUE(waitGone(QStringLiteral("cvRenameField")));
    } else {
      ASSERT_TRUE(waitGone(QStringLiteral("cvRenameField")));
    }
    if (c.sent) {
      ASSERT_TRUE(cvtest::waitUntil([&] { return !requestsOf("PUT", "/api/ab/tag/rename/").empty(); }, 30000));
      EXPECT_EQ(requestsOf("PUT", "/api/ab/tag/rename/")[0]["body"], json({{"old", "work"}, {"new", "office"}}));
    } else {
      // A missing request proves nothing until one sent later has been answered.
      requestsHaveGoneOut();
      EXPECT_TRUE(requestsOf("PUT", "/api/ab/tag/rename/").empty());
    }
  }
}

// The colour picker takes the theme of the window it is opened from, and its next change: in the
// dark theme it was light, with the desktop's dark text in the sheet's near-black fields.
TEST_F(AbTagsTest, TheColourPickerTakesTheWindowsTheme) {
  MyTheme &theme = MyTheme::of(w->ctx);
  // Set before the picker opens, to test the theme it starts with. The loop then applies light
  // while it is open, to test that it follows a change.
  theme.apply(ThemeMode::dark);
  ASSERT_FALSE(rightClickMenu(QStringLiteral("work")).isEmpty());
  pressMenuRow(QStringLiteral("Change Color"));
  QColorDialog *picker = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (picker = w->widget->findChild<QColorDialog *>(QStringLiteral("cvTagColorDialog"))) != nullptr && picker->isVisible(); }));
  for (ThemeMode mode : {ThemeMode::dark, ThemeMode::light}) {
    SCOPED_TRACE(toShortString(mode).toStdString());
    theme.apply(mode);
    QCoreApplication::processEvents();
    const bool dark = mode == ThemeMode::dark;
    const QImage shot = cvtest::drawn(picker);
    // The most common colour stands for the background; a grey value under 128 counts as dark.
    EXPECT_EQ(cvtest::greyOf(cvtest::dominantColor(shot, picker->rect())) < 128, dark);
    int fields = 0;
    for (QLineEdit *field : picker->findChildren<QLineEdit *>()) {
      // A hidden or empty field has no text whose contrast could be measured.
      if (!field->isVisible() || field->text().isEmpty()) continue;
      ++fields;
      // Three pixels are taken off on the four sides, so the field's frame does not count as text.
      EXPECT_GE(cvtest::textContrast(shot, cvtest::rectIn(picker, field).adjusted(3, 3, -3, -3)), 90)
          << field->text().toStdString();
    }
    // Keeps the loop from passing without having measured a field.
    EXPECT_GT(fields, 0);
  }
  picker->reject();
}

TEST_F(AbTagsTest, AColourIsSentOnlyWhenItChangesAndDeleteClosesOnlyTheMenu) {
  // The unchanged colour goes first, while the tag still has its seeded red. Accepting the picker
  // untouched must send nothing.
  for (const bool same : {true, false}) {
    SCOPED_TRACE(same ? "same colour" : "new colour");
    clearRequests();
    ASSERT_FALSE(rightClickMenu(QStringLiteral("work")).isEmpty());
    pressMenuRow(QStringLiteral("Change Color"));
    QColorDialog *picker = nullptr;
    ASSERT_TRUE(cvtest::waitUntil([&] { return (picker = w->widget->findChild<QColorDialog *>(QStringLiteral("cvTagColorDialog"))) != nullptr; }));
    if (!same) picker->setCurrentColor(QColor(0, 128, 0));
    picker->accept();
    if (same) {
      requestsHaveGoneOut();
      EXPECT_TRUE(requestsOf("PUT", "/api/ab/tag/update/").empty());
    } else {
      ASSERT_TRUE(cvtest::waitUntil([&] { return !requestsOf("PUT", "/api/ab/tag/update/").empty(); }, 30000));
      // The colour is sent as a number with alpha in the top byte: opaque (0, 128, 0) is
      // 0xFF008000, or 4278222848. That is beyond a signed 32-bit integer, hence the 64-bit type.
      EXPECT_EQ(requestsOf("PUT", "/api/ab/tag/update/")[0]["body"]["color"], int64_t(QColor(0, 128, 0).rgba()));
    }
  }
  // A dialog that was open before the menu stays open after Delete.
  editAbPeerNoteDialog(w->ctx, QStringLiteral("1"));
  ASSERT_TRUE(waitShown(QStringLiteral("cvEditAbPeerNoteDialog")));
  clearRequests();
  ASSERT_FALSE(rightClickMenu(QStringLiteral("home")).isEmpty());
  pressMenuRow(QStringLiteral("Delete"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !requestsOf("DELETE", "/api/ab/tag/").empty(); }, 30000));
  // Delete sends an array of names, even for a single tag.
  EXPECT_EQ(requestsOf("DELETE", "/api/ab/tag/")[0]["body"], json::array({"home"}));
  EXPECT_TRUE(cvtest::waitUntil([&] { return openPopupBarrier(w->widget.get()) == nullptr; }));
  // The delete has run to its end (the book pulled again without the tag) before the dialog is
  // looked at.
  ASSERT_TRUE(cvtest::waitUntil([&] { return view->chip(QStringLiteral("home")) == nullptr; }));
  cvtest::settle();
  EXPECT_TRUE(dialogShown(QStringLiteral("cvEditAbPeerNoteDialog")));
}

}  // namespace
