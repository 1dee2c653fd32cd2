// The password rules, the strength view and the permanent-password dialog, typed into as a user
// would, against the stand-in core that stores the password.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "../session/session_fixture.h"
#include "common/password_rules.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/password_strength_indicator.h"
#include "common/widgets/set_password_dialog.h"
#include "corvane_test_identity.h"
#include "models/session_ffi.h"

using nlohmann::json;

namespace {

// Unmet rules are reported in the fixed order digit, uppercase, lowercase, length, whatever the
// text looks like. The dialog joins these names into its error message, so the order is visible to
// the user.
TEST(PasswordRules, UnmetRulesInOrder) {
  const auto rules = permanentPasswordRules({});
  struct Case {
    QString text;
    QStringList unmet;
  };
  // "abcdefg" has seven characters and misses the length by one, while "Abcdefg1" has eight and
  // passes. The empty text fails all four rules at once.
  const Case cases[] = {
      {QStringLiteral("abc"), {QStringLiteral("digit"), QStringLiteral("uppercase"), QStringLiteral("length>=8")}},
      {QStringLiteral("abcdefg"), {QStringLiteral("digit"), QStringLiteral("uppercase"), QStringLiteral("length>=8")}},
      {QStringLiteral("Abcdefg1"), {}},  // eight characters meet the length
      {QStringLiteral("12345678"), {QStringLiteral("uppercase"), QStringLiteral("lowercase")}},
      {QStringLiteral("A"), {QStringLiteral("digit"), QStringLiteral("lowercase"), QStringLiteral("length>=8")}},
      // Letters beyond ASCII count by their case; scripts without case count for neither rule.
      {QStringLiteral("Ünïcødé1"), {}},
      {QStringLiteral("ß1234567"), {QStringLiteral("uppercase")}},
      {QStringLiteral("密码密码密码12"), {QStringLiteral("uppercase"), QStringLiteral("lowercase")}},
      {QString(), {QStringLiteral("digit"), QStringLiteral("uppercase"), QStringLiteral("lowercase"), QStringLiteral("length>=8")}},
  };
  for (const Case &c : cases) EXPECT_EQ(unmetRuleNames(rules, c.text), c.unmet) << c.text.toStdString();
}

// Replaces the real estimate with a number chosen by the test, so that the limits between the
// levels can be hit exactly, which no typed password could do reliably.
struct FixedEstimate : PasswordStrengthEstimate {
  double value = 0;
  double strength(const QString &) const override { return value; }
};

// Pins the limits between the levels: 0.32 is weak, 0.33 to 0.66 is medium and 0.67 is strong. The
// number of coloured bars rises with the level, from none for an empty text to three.
TEST(PasswordStrength, LevelsBarsAndLabel) {
  struct Case {
    QString text;
    double strength;
    PasswordStrengthLevel level;
    const char *label;
    int coloured;  // bars not grey
  };
  const Case cases[] = {
      {QString(), 0.9, PasswordStrengthLevel::none, "", 0},  // empty: nothing, whatever the estimate
      {QStringLiteral("a"), 0.32, PasswordStrengthLevel::weak, "Weak", 1},
      {QStringLiteral("a"), 0.33, PasswordStrengthLevel::medium, "Medium", 2},
      {QStringLiteral("a"), 0.66, PasswordStrengthLevel::medium, "Medium", 2},
      {QStringLiteral("a"), 0.67, PasswordStrengthLevel::strong, "Strong", 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.strength);
    FixedEstimate estimate;
    estimate.value = c.strength;
    // Starts with another text, so that the set() below is a real change, also in the empty case,
    // and the view has to react to it.
    auto text = std::make_shared<cv::Observable<QString>>(QStringLiteral("x"));
    // The view gets the estimate as a plain pointer. The estimate is declared before it and so
    // outlives it.
    PasswordStrengthIndicator view(text, {}, &estimate);
    text->set(c.text);
    EXPECT_EQ(view.level(), c.level);
    EXPECT_EQ(view.labelText(), QString::fromUtf8(c.label));
    // The grey is read from the view's own palette, so the count does not depend on the theme in
    // use.
    const QColor grey = view.palette().color(QPalette::Mid);
    int coloured = 0;
    for (const QColor &bar : view.barColors()) coloured += bar != grey;
    EXPECT_EQ(coloured, c.coloured);
  }
  // The real estimate: longer, mixed texts are stronger; the scale is kept within 0..1.
  const auto &zx = zxcvbnStrengthEstimate();
  // The limits are those of the table above: the short text must land in weak and the long mixed
  // one in strong.
  EXPECT_LT(zx.strength(QStringLiteral("abc")), 0.33);
  EXPECT_GE(zx.strength(QStringLiteral("x7#Kq9!vR2@mWz4$")), 0.67);
  // Bits outside the scale are cut off at its ends, a negative number at 0 and a very large one at
  // 1.
  EXPECT_EQ(strengthFromEntropyBits(-3), 0.0);
  EXPECT_EQ(strengthFromEntropyBits(1000), 1.0);
}

// Opens the real dialog in a main window and checks the outcome in the core. The password lives in
// the core and not in the window, so it is removed before and after each test, and tests must go
// through open() for closed() to watch the right dialog.
class PasswordDialogTest : public sessiontest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    w = &window(0, DesktopType::main);
    global = FFI::create(w->ctx);
    w->ctx.registry().put(global, {}, true);
    w->widget->show();
    // The dialog's field can take the keyboard only in an active window, and the tests wait for
    // that focus.
    QApplication::setActiveWindow(w->widget.get());
    // A password left over would change the dialog's tip and add the Remove button.
    removePassword();
  }
  void TearDown() override {
    // Needs the bindings of a living window, so it comes first. Waiting tasks then finish before
    // the model and the window go.
    removePassword();
    cvtest::drainPendingTasks(50);
    global.reset();
    SessionTest::TearDown();
  }
  // Setting an empty password is how the core is told to remove it.
  void removePassword() { cvtest::await(PlatformFFI::of(w->ctx).bind().mainSetPermanentPasswordWithResult(QString())); }
  // Asks the core whether the text matches what it stored, through a test function looked up by
  // name. The stored password itself is not read back.
  bool isPassword(const char *text) {
    auto fn = reinterpret_cast<corvane_test_identity_check_permanent_password_fn>(
        core().resolve("corvane_test_identity_check_permanent_password"));
    return fn(text) == 1;
  }

  // The awaited task ends while the dialog is still up, so the callback and the closing are
  // checked later. Returns null if no dialog becomes visible in time, which the tests assert
  // against.
  QWidget *open(std::function<void()> callback = {}) {
    cvtest::await(setPasswordDialog(w->ctx, std::move(callback)));
    QWidget *dialog = nullptr;
    cvtest::waitUntil([&] {
      // A dialog from an earlier round may still be a child of the window after it was hidden, so
      // only a visible one is taken.
      for (QWidget *d : w->widget->findChildren<QWidget *>(QStringLiteral("cvSetPasswordDialog")))
        if (d->isVisible()) dialog = d;
      return dialog != nullptr;
    });
    current = dialog;
    return dialog;
  }
  QLineEdit *field(QWidget *dialog, const char *name) {
    return dialog->findChild<QLineEdit *>(QString::fromLatin1(name));
  }
  // Climbs from the line edit to the DialogTextField around it. An error text counts only while
  // its label is visible; with no such field or a hidden label the result is empty.
  QString errorOf(QLineEdit *edit) {
    auto *f = qobject_cast<DialogTextField *>(edit->parentWidget());
    for (QWidget *p = edit; p && !f; p = p->parentWidget()) f = qobject_cast<DialogTextField *>(p);
    return f && f->errorLabel()->isVisible() ? f->errorLabel()->text() : QString();
  }
  // The dialog last opened has left the screen.
  bool closed() {
    // Hidden and already deleted both count as closed. The long limit leaves room for storing the
    // password first.
    return cvtest::waitUntil([&] { return !current || !current->isVisible(); }, 30000);
  }
  // Becomes null by itself when the dialog is deleted, so closed() never looks at a dead widget.
  QPointer<QWidget> current;

  sessiontest::Window *w = nullptr;
  std::shared_ptr<FFI> global;
};

// Goes through the dialog's order of checks: trim, then the rules and the confirmation, and only
// then the core. A round that fails must leave the core uncalled, the password unset and the
// callback unused.
TEST_F(PasswordDialogTest, TypedRightAfterOpeningAndCheckedBeforeAnythingIsSent) {
  struct Case {
    const char *name;
    QString password, confirmation;
    // For the confirmation any text that is not empty, here "x", just means that the message about
    // the differing confirmation is expected.
    const char *passwordError, *confirmationError;
    bool stored;
  };
  const QString notIdentical = QStringLiteral("Prompt: The confirmation is not identical.");
  // An empty password with a filled confirmation reports only the difference and no unmet rules.
  // In the last case both texts are trimmed before they are compared, so "  Abcdefg1 " and "
  // Abcdefg1" agree and "Abcdefg1" is stored.
  const Case cases[] = {
      {"three letters", QStringLiteral("abc"), QStringLiteral("abc"), "Prompt: digit, uppercase, length>=8", "", false},
      {"different confirmation", QStringLiteral("Abcdefg1"), QStringLiteral("Abcdefg2"), "", "x", false},
      {"empty password", QString(), QStringLiteral("x"), "", "x", false},
      {"spaces trimmed", QStringLiteral("  Abcdefg1 "), QStringLiteral(" Abcdefg1"), "", "", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    removePassword();
    // Comes after removePassword, which uses the same core call that the check below expects not
    // to find.
    core().clearCalls();
    int callbacks = 0;
    QWidget *dialog = open([&] { ++callbacks; });
    ASSERT_TRUE(dialog);
    QLineEdit *pass = field(dialog, "cvPermanentPassword");
    QLineEdit *confirm = field(dialog, "cvPermanentPasswordConfirm");
    auto *ok = dialog->findChild<QPushButton *>(QStringLiteral("cvPasswordOk"));
    ASSERT_TRUE(pass && confirm && ok);
    EXPECT_FALSE(ok->isEnabled());
    // The password field takes the keyboard as the dialog opens.
    ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == pass; }));
    QTest::keyClicks(QApplication::focusWidget(), c.password);
    QTest::keyClicks(confirm, c.confirmation);
    // Text in either field is enough: in the empty password case only the confirmation has been
    // filled. Whether the texts are good is judged on the click.
    EXPECT_TRUE(ok->isEnabled());
    QTest::mouseClick(ok, Qt::LeftButton);
    if (c.stored) {
      ASSERT_TRUE(closed());
      EXPECT_TRUE(isPassword("Abcdefg1"));
      EXPECT_EQ(callbacks, 1);
      continue;
    }
    EXPECT_EQ(errorOf(pass), QString::fromUtf8(c.passwordError));
    EXPECT_EQ(errorOf(confirm), *c.confirmationError ? notIdentical : QString());
    EXPECT_TRUE(core().callsOf("main_set_permanent_password_with_result").empty());
    EXPECT_EQ(cvtest::await(PlatformFFI::of(w->ctx).bind().mainGetCommon(QStringLiteral("local-permanent-password-set"))),
              QStringLiteral("false"));
    // Typing clears the error.
    QTest::keyClick(pass, Qt::Key_A);
    EXPECT_EQ(errorOf(pass), QString());
    // Escape leaves without storing, so the callback must not have run.
    QTest::keyClick(pass, Qt::Key_Escape);
    ASSERT_TRUE(closed());
    EXPECT_EQ(callbacks, 0);
  }
}

// The way most people fill it: the password, Tab, the confirmation, Enter. After the Tab the Enter
// did nothing and the dialog stayed open.
TEST_F(PasswordDialogTest, TabToTheConfirmationAndEnterStoresIt) {
  int callbacks = 0;
  QWidget *dialog = open([&] { ++callbacks; });
  ASSERT_TRUE(dialog);
  QLineEdit *pass = field(dialog, "cvPermanentPassword");
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == pass; }));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Abcdefg1"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  // The button that shows the password is a stop of its own, so it takes two Tabs to get from the
  // password to the confirmation.
  ASSERT_EQ(QApplication::focusWidget()->objectName(), QStringLiteral("cvPasswordEye"));  // the password's own eye
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), field(dialog, "cvPermanentPasswordConfirm"));
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Abcdefg1"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(closed());
  EXPECT_TRUE(isPassword("Abcdefg1"));
  // Enter stores once; a second run through the same path would count two.
  EXPECT_EQ(callbacks, 1);
}

// Begins with a stored password, lets the core refuse a new one and then removes the old one, all
// in the same open dialog. It must stay usable after the refusal.
TEST_F(PasswordDialogTest, ASetPasswordOffersRemoveAndARefusalIsShown) {
  ASSERT_TRUE(cvtest::await(PlatformFFI::of(w->ctx).bind().mainSetPermanentPasswordWithResult(QStringLiteral("Xyz12345"))));
  int callbacks = 0;
  QWidget *dialog = open([&] { ++callbacks; });
  ASSERT_TRUE(dialog);
  auto *tip = dialog->findChild<QLabel *>(QStringLiteral("cvPasswordTip"));
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->text(), QStringLiteral("A permanent password is set (hidden)."));
  // The fields stop at the length that the core can encrypt, so a longer password cannot be typed
  // and then be refused.
  const int max = int(PlatformFFI::of(w->ctx).bind().mainMaxEncryptLen());
  EXPECT_EQ(field(dialog, "cvPermanentPassword")->maxLength(), max);
  EXPECT_EQ(field(dialog, "cvPermanentPasswordConfirm")->maxLength(), max);

  // The core refuses: the dialog stays with "Failed".
  core().script("main_set_permanent_password_with_result", {{"value", false}, {"once", true}});
  QTest::keyClicks(field(dialog, "cvPermanentPassword"), QStringLiteral("Newpass99"));
  QTest::keyClicks(field(dialog, "cvPermanentPasswordConfirm"), QStringLiteral("Newpass99"));
  QTest::keyClick(field(dialog, "cvPermanentPasswordConfirm"), Qt::Key_Return);
  // The core's answer comes asynchronously, hence the wait. The message appears at the password
  // field although Enter was pressed in the confirmation.
  ASSERT_TRUE(cvtest::waitUntil([&] { return errorOf(field(dialog, "cvPermanentPassword")) == QStringLiteral("Prompt: Failed"); }));
  // A refused change must leave the old password valid.
  EXPECT_TRUE(isPassword("Xyz12345"));

  auto *remove = dialog->findChild<QPushButton *>(QStringLiteral("cvPasswordRemove"));
  ASSERT_TRUE(remove);
  // The scripted refusal applied to one call only, so the removal reaches the core's normal
  // handling.
  QTest::mouseClick(remove, Qt::LeftButton);
  ASSERT_TRUE(closed());
  EXPECT_EQ(cvtest::await(PlatformFFI::of(w->ctx).bind().mainGetCommon(QStringLiteral("local-permanent-password-set"))),
            QStringLiteral("false"));
  EXPECT_EQ(callbacks, 0) << "removing never calls back";
}

TEST_F(PasswordDialogTest, APresetPasswordShowsItsTipAndNoRemove) {
  // The two answers are handed out in order, whatever key is asked for: the first says that no
  // local password is set, the second that a preset one is. A dialog that put its questions the
  // other way round would show another tip.
  core().script("main_get_common", {{"value", "false"}, {"once", true}});
  core().script("main_get_common", {{"value", "true"}, {"once", true}});
  QWidget *dialog = open();
  ASSERT_TRUE(dialog);
  auto *tip = dialog->findChild<QLabel *>(QStringLiteral("cvPasswordTip"));
  ASSERT_TRUE(tip);
  EXPECT_EQ(tip->text(), QStringLiteral("The preset password is in use."));
  // Only a password set here can be removed, so the button must be missing altogether and not just
  // hidden.
  EXPECT_FALSE(dialog->findChild<QPushButton *>(QStringLiteral("cvPasswordRemove")));
  // The chips follow the typed text.
  QTest::keyClicks(field(dialog, "cvPermanentPassword"), QStringLiteral("1"));
  int met = 0;
  // Each chip carries its state as a property, and true adds one. The text "1" meets the digit
  // rule alone.
  for (QLabel *chip : dialog->findChildren<QLabel *>(QStringLiteral("cvPasswordRule"))) met += chip->property("cvRuleMet").toBool();
  EXPECT_EQ(met, 1);
}

}  // namespace
