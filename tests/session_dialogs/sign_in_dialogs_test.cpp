// The dialogs a connection opens while it signs in: the connect dialog in its variants, the
// two-factor code, waiting for the remote user, the blocked-by-elevation box and the choice of a
// Windows session; and a person signing in to a simulated peer with a password and a code.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>

#include "common/translate.h"
#include "common/widgets/connection_dialogs.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/elevation_dialogs.h"
#include "dialogs_fixture.h"

namespace {

using dialogtest::DialogsTest;
using nlohmann::json;

// Tests here open a dialog through its function or start a peer, find the visible widgets by
// object name or button text, and drive them with clicks, keys or setText. The outcome is read
// back from three places: the widgets still on screen, the tags held by the dialog manager, and
// the calls the core recorded for the session. The record masks secrets, so a test can tell a sent
// password from an empty one but not read it. Loops over cases reuse one session, so each pass has
// to reset whatever it counts or looks up again.
class SignInDialogsTest : public DialogsTest {};

// Whether a value was trimmed shows directly only in the user name, where " root " is recorded as
// "root". For the password it shows through the blank case: three spaces are refused just as an
// empty field would be.
TEST_F(SignInDialogsTest, ConnectVariantsSendTrimmedAnswersOrStayOpen) {
  enum Variant { password, osLogin, both };
  struct Case {
    const char *name;
    Variant variant;
    const char *user, *os, *pw;
    json login;  // the login call's arguments (secrets as the call log masks them); null: no call
  };
  // A null field is left as the dialog opened it, while "" is set explicitly. The record keeps an
  // empty secret as "" and turns any other into "***", so in the OS login case osPassword "" means
  // that an empty OS password is allowed, though a blank user name is not.
  const Case cases[] = {
      {"password with spaces around it", password, nullptr, nullptr, " pw ",
       {{"osUsername", ""}, {"osPassword", ""}, {"password", "***"}, {"remember", false}}},
      {"a blank password is refused silently", password, nullptr, nullptr, "   ", nullptr},
      {"OS login with an empty OS password", osLogin, "admin", "", nullptr,
       {{"osUsername", "admin"}, {"osPassword", ""}, {"password", ""}, {"remember", false}}},
      {"OS login with a blank user name", osLogin, "  ", "x", nullptr, nullptr},
      {"both, trimmed", both, " root ", " x ", "p",
       {{"osUsername", "root"}, {"osPassword", "***"}, {"password", "***"}, {"remember", false}}},
      {"both without the connection password", both, "root", "x", "", nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Both resets come before the dialog opens: a login recorded by the previous case would break
    // the count of one, and a dialog left open would answer the lookups by name.
    core().clearCalls();
    dialogs().dismissAll();
    if (c.variant == password) enterPasswordDialog(ffi, ffi->sessionId, dialogs());
    if (c.variant == osLogin) enterUserLoginDialog(ffi, ffi->sessionId, dialogs());
    if (c.variant == both) enterUserLoginAndPasswordDialog(ffi, ffi->sessionId, dialogs());
    settle();
    // The lambda returns nothing because a fatal assertion needs a void function. A failed one
    // leaves the lambda only, not the test.
    auto type = [&](const char *field, const char *text) {
      if (!text) return;
      auto *edit = shown<QLineEdit>(QString::fromUtf8(field));
      ASSERT_NE(edit, nullptr) << field;
      edit->setText(QString::fromUtf8(text));
    };
    type("cvOsUsername", c.user);
    type("cvOsPassword", c.os);
    type("cvConnectionPassword", c.pw);
    ASSERT_NE(button(QStringLiteral("OK")), nullptr);
    button(QStringLiteral("OK"))->click();
    settle();
    const auto calls = callsFor("session_login", ffi->sessionId);
    // A refused answer has two signs, and both are checked: no login was recorded, and OK can
    // still be found, so the user can correct the input.
    if (c.login.is_null()) {
      EXPECT_TRUE(calls.empty());
      EXPECT_NE(button(QStringLiteral("OK")), nullptr) << "the dialog stays open";
    } else {
      ASSERT_EQ(calls.size(), 1u);
      // Only the listed arguments are compared, so a further argument in the call does not fail
      // the case.
      for (const auto &[k, v] : c.login.items()) EXPECT_EQ(calls[0][k], v) << k;
      // Exactly one tag together with a Cancel button means that the form was replaced and not
      // merely covered by a second dialog.
      EXPECT_TRUE(cvtest::waitUntil([&] { return dialogs().tags().size() == 1 && button(QStringLiteral("Cancel")); }))
          << "the busy box follows";
    }
  }
}

// Nothing is settled after the click or after the insert, so the error has to appear and go within
// the handlers themselves, not on a later timer.
TEST_F(SignInDialogsTest, EmptyUserNameErrorGoesAtTheFirstChange) {
  enterUserLoginDialog(ffi, ffi->sessionId, dialogs());
  settle();
  button(QStringLiteral("OK"))->click();
  auto *error = shown<QLabel>(QStringLiteral("cvFieldError"));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->text(), QStringLiteral("Empty Username"));
  shown<QLineEdit>(QStringLiteral("cvOsUsername"))->insert(QStringLiteral("a"));
  EXPECT_EQ(shown<QLabel>(QStringLiteral("cvFieldError")), nullptr);
}

TEST_F(SignInDialogsTest, OnlyThePasswordOnlyVariantAsksForTheFocusAndTheEyeShowsTheText) {
  // A widget reports focus only while its window is the active one, so without this hasFocus()
  // could be false in both variants.
  QApplication::setActiveWindow(w->widget.get());
  struct Case {
    bool withUser;
    // With a user name field above it, the password must not pull the focus to itself; alone in
    // the dialog, it must.
    bool focused;
  } cases[] = {{false, true}, {true, false}};
  for (const auto &c : cases) {
    dialogs().dismissAll();
    settle();
    if (c.withUser)
      enterUserLoginAndPasswordDialog(ffi, ffi->sessionId, dialogs());
    else
      enterPasswordDialog(ffi, ffi->sessionId, dialogs());
    auto *pw = shown<QLineEdit>(QStringLiteral("cvConnectionPassword"));
    ASSERT_NE(pw, nullptr);
    // Shown: its focus timer runs.
    cvtest::waitPastTimers(PasswordWidget::autofocusDelayMs);
    EXPECT_EQ(pw->hasFocus(), c.focused) << c.withUser;
  }
  // The dialog of the last pass is still open, so the checks from here on run on the variant with
  // user name and password.
  auto *pw = shown<QLineEdit>(QStringLiteral("cvConnectionPassword"));
  EXPECT_EQ(pw->echoMode(), QLineEdit::Password) << "hidden at first";
  // The eye is not inside the line edit. It is searched from two levels above it, so a change in
  // how the field is nested breaks this lookup.
  auto *eye = pw->parentWidget()->parentWidget()->findChild<QAbstractButton *>(QStringLiteral("cvPasswordEye"));
  ASSERT_NE(eye, nullptr);
  // Drawn pictures, not characters a font may lack: the lock in front and the eye.
  const QAction *lock = pw->findChild<QAction *>(QStringLiteral("cvLockIcon"));
  ASSERT_NE(lock, nullptr);
  EXPECT_FALSE(lock->icon().isNull());
  EXPECT_TRUE(eye->text().isEmpty());
  ASSERT_FALSE(eye->icon().isNull());
  // Taken before the click and at the same size as the later picture, so the two images can be
  // compared pixel by pixel.
  const QImage hiddenEye = eye->icon().pixmap(20, 20).toImage();
  eye->click();
  EXPECT_EQ(pw->echoMode(), QLineEdit::Normal);
  EXPECT_NE(eye->icon().pixmap(20, 20).toImage(), hiddenEye) << "the eye shows which way it is";
}

// Enter logged in only until Tab was pressed: a user who tabbed to the "Remember password" box,
// or there and back to the password, got nothing from Enter or numpad Enter.
TEST_F(SignInDialogsTest, EnterLogsInWhereverTabHasLeftTheFocus) {
  QApplication::setActiveWindow(w->widget.get());
  struct Case {
    const char *name;
    // Keys pressed in order before Enter, each with the modifiers it is sent with.
    QList<QPair<int, Qt::KeyboardModifiers>> moves;
    const char *focused;
    int enter;
    Qt::KeyboardModifiers enterModifiers;
  };
  // The password's eye lies between the password and the box.
  const QPair<int, Qt::KeyboardModifiers> tab{Qt::Key_Tab, Qt::NoModifier}, back{Qt::Key_Backtab, Qt::ShiftModifier};
  // Two Tabs go from the password over the eye to the box, and two Backtabs return the same way,
  // so the first two cases end where they started, but after the focus has travelled.
  const Case cases[] = {
      {"Tab to the box and Shift+Tab back, Enter",
       {tab, tab, back, back},
       "cvConnectionPassword",
       Qt::Key_Return,
       Qt::NoModifier},
      {"Tab to the box and Shift+Tab back, numpad Enter",
       {tab, tab, back, back},
       "cvConnectionPassword",
       Qt::Key_Enter,
       Qt::KeypadModifier},
      {"Tab to the box, Enter", {tab, tab}, "cvRememberPassword", Qt::Key_Return, Qt::NoModifier},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    dialogs().dismissAll();
    settle();
    core().clearCalls();
    enterPasswordDialog(ffi, ffi->sessionId, dialogs());
    QLineEdit *pw = nullptr;
    // The condition also assigns pw, so the pointer is valid once the wait succeeds. Waiting for
    // the focus matters because the moves below start from whichever widget has it.
    ASSERT_TRUE(cvtest::waitUntil(
        [&] { return (pw = shown<QLineEdit>(QStringLiteral("cvConnectionPassword"))) && QApplication::focusWidget() == pw; }));
    pw->setText(QStringLiteral("secret1"));
    // The focus widget is asked for anew at each step, since the key before has just moved it.
    for (const auto &[k, mods] : c.moves) key(QApplication::focusWidget(), k, mods);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    // Proves that the moves ended where the case says; otherwise Enter could pass from a widget
    // the case was not meant to test.
    ASSERT_EQ(QApplication::focusWidget()->objectName(), QString::fromUtf8(c.focused));
    key(QApplication::focusWidget(), c.enter, c.enterModifiers);
    settle();
    // One call exactly: Enter must not be lost, nor be handled by both the field and the dialog.
    EXPECT_EQ(callsFor("session_login", ffi->sessionId).size(), 1u);
  }
}

// The core's answer decides whether the trust box exists at all, and without the box the call must
// carry trustThisDevice as false.
TEST_F(SignInDialogsTest, TwoFactorEnterSubmitsWhileOkIsDisabledAndTrustFollowsTheCore) {
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    core().clearCalls();
    // Scripted before the dialog opens, because the dialog's content depends on this answer.
    core().script("session_get_enable_trusted_devices", {{"value", trusted}});
    enter2FaDialog(ffi, ffi->sessionId, dialogs());
    settle();
    EXPECT_EQ(shown<QCheckBox>(QStringLiteral("cvTrustThisDevice")) != nullptr, trusted);
    auto *code = shown<QLineEdit>(QStringLiteral("cvTwoFactorCode"));
    ASSERT_NE(code, nullptr);
    // Five digits leave OK disabled and six enable it, which pins the limit from both sides.
    code->setText(QStringLiteral("12345"));
    EXPECT_FALSE(button(QStringLiteral("OK"))->isEnabled());
    code->setText(QStringLiteral("123456"));
    EXPECT_TRUE(button(QStringLiteral("OK"))->isEnabled());
    // Back to a short code, so that the submission below cannot be put down to the six digits that
    // had enabled OK.
    code->setText(QStringLiteral("12 "));
    if (trusted) shown<QCheckBox>(QStringLiteral("cvTrustThisDevice"))->setChecked(true);
    key(code, Qt::Key_Return);
    settle();
    const auto calls = callsFor("session_send2fa", ffi->sessionId);
    ASSERT_EQ(calls.size(), 1u) << "Enter submits the code as typed";
    EXPECT_EQ(calls[0]["trustThisDevice"], trusted);
    // The scripted answer must not outlast its pass; the next one sets its own.
    core().clearScripts();
  }
}

// Asked again after a wrong code, the dialog says why; the reason goes once the user types.
TEST_F(SignInDialogsTest, AWrongTwoFactorCodeIsSaidUntilTheNextCodeIsTyped) {
  // Looks for the exact text among the visible labels of the whole window, so a label that is
  // merely hidden counts as gone.
  const auto reasonShown = [this](const QString &reason) {
    for (QLabel *l : w->widget->findChildren<QLabel *>())
      if (l->isVisible() && l->text() == reason) return true;
    return false;
  };
  // The empty reason is the control: it shows that the text does not appear by itself, which gives
  // the second pass its meaning.
  for (const QString &reason : {QString(), QStringLiteral("Wrong 2FA Code")}) {
    enter2FaDialog(ffi, ffi->sessionId, dialogs(), reason);
    QLineEdit *code = nullptr;
    ASSERT_TRUE(cvtest::waitUntil([&] { return (code = shown<QLineEdit>(QStringLiteral("cvTwoFactorCode"))) != nullptr; }));
    settle();
    if (reason.isEmpty()) {
      EXPECT_FALSE(reasonShown(QStringLiteral("Wrong 2FA Code")));
      continue;
    }
    EXPECT_TRUE(reasonShown(reason));
    // Typed as a key press, like a user would. The digit that removes the reason must also stay in
    // the field, which the last check of this pass covers.
    QTest::keyClicks(code, QStringLiteral("1"));
    settle();
    EXPECT_FALSE(reasonShown(reason));
    EXPECT_EQ(code->text(), QStringLiteral("1"));
  }
  dialogs().dismissAll();
}

// The code field takes the keyboard when the dialog opens: digits typed right away are the code
// that Enter sends.
TEST_F(SignInDialogsTest, TheTwoFactorCodeTypedRightAwayIsSent) {
  core().clearCalls();
  enter2FaDialog(ffi, ffi->sessionId, dialogs());
  QLineEdit *code = nullptr;
  ASSERT_TRUE(cvtest::waitUntil([&] { return (code = shown<QLineEdit>(QStringLiteral("cvTwoFactorCode"))) != nullptr; }));
  // The focus comes with a timer, which a busy machine may run late.
  cvtest::waitUntil([code] { return QApplication::focusWidget() == code; }, 30000);
  QWidget *focus = QApplication::focusWidget();
  // The result of the wait above is not used; this is where a focus that never came is reported,
  // before any key goes to the wrong widget.
  ASSERT_EQ(focus, code);
  QTest::keyClicks(focus, QStringLiteral("654321"));
  EXPECT_EQ(code->text(), QStringLiteral("654321"));
  key(focus, Qt::Key_Return);
  settle();
  const auto calls = callsFor("session_send2fa", ffi->sessionId);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["code"], "***") << "a code was sent (the record masks it; an empty one would stay empty)";
}

// "Retry" after a wrong password asks for it again at once, and the field takes the focus a moment
// later: what is typed in between lands in the field, not nowhere (or in the session below).
TEST_F(SignInDialogsTest, APasswordTypedAsTheRetriedDialogOpensIsKeptWhole) {
  QApplication::setActiveWindow(w->widget.get());
  wrongPasswordDialog(ffi, ffi->sessionId, dialogs(), QStringLiteral("re-input-password"), QStringLiteral("Wrong Password"),
                      QStringLiteral("Wrong Password"));
  settle();
  QPushButton *retry = button(QStringLiteral("Retry"));
  ASSERT_NE(retry, nullptr);
  retry->click();
  // Deliberately looked up without settling: the dialog must exist as soon as the click returns,
  // and its focus timer must not have run yet.
  auto *pw = shown<QLineEdit>(QStringLiteral("cvConnectionPassword"));
  ASSERT_NE(pw, nullptr);
  ASSERT_FALSE(pw->hasFocus()) << "typed before the field's focus timer ran";
  // Each key goes where the keyboard is at that moment, as the system sends it.
  for (QChar c : QStringLiteral("secret")) {
    // With no focus widget the key goes to the window, so the waiting field has to pick it up from
    // there. The target is chosen per character because the focus may move partway through the
    // word.
    QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : w->widget.get();
    QTest::keyClick(target, c.toLatin1());
  }
  // All six letters in order: neither the first key, sent before the field had the focus, nor one
  // sent around the change may be dropped or doubled.
  EXPECT_EQ(pw->text(), QStringLiteral("secret"));
  EXPECT_TRUE(pw->hasFocus());
  key(pw, Qt::Key_Return);
  settle();
  EXPECT_EQ(callsFor("session_login", ffi->sessionId).size(), 1u);
}

// Keys typed into another text field, or with Ctrl, are not taken over by a field waiting for its focus.
TEST_F(SignInDialogsTest, AFieldWaitingForItsFocusLeavesOtherFieldsAndShortcutsAlone) {
  QApplication::setActiveWindow(w->widget.get());
  // A child of the session window, so it competes for the keyboard in the same window as the
  // dialog. It is deleted at the end so that it does not stay there.
  auto *other = new QLineEdit(w->widget.get());
  other->show();
  other->setFocus();
  enterPasswordDialog(ffi, ffi->sessionId, dialogs());
  auto *pw = shown<QLineEdit>(QStringLiteral("cvConnectionPassword"));
  ASSERT_NE(pw, nullptr);
  QTest::keyClicks(other, QStringLiteral("ab"));
  // Sent to the window and not to a field, the route by which a waiting field could take it; with
  // Ctrl held it must not end up as an "a" in the password.
  QTest::keyClick(w->widget.get(), Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(other->text(), QStringLiteral("ab"));
  EXPECT_TRUE(pw->text().isEmpty());
  delete other;
}

TEST_F(SignInDialogsTest, WaitingForTheRemoteUserOffersOnlyCancel) {
  showWaitAcceptDialog(ffi, QStringLiteral("wait-remote-accept-nook"), QStringLiteral("Prompt"),
                       QStringLiteral("Please wait"), dialogs());
  settle();
  // Comparing the whole list rules out any further button, not just a missing Cancel.
  EXPECT_EQ(buttons(), QStringList{QStringLiteral("Cancel")});
  auto *frame = shown<QWidget>(QStringLiteral("CustomAlertDialog"));
  ASSERT_NE(frame, nullptr);
  key(frame, Qt::Key_Return);
  EXPECT_EQ(dialogs().tags().size(), 1) << "Enter does nothing";
}

// The type doubles as the end of the dialog's tag, which is the session id, a dash and the type;
// this is how the test asks whether the box was opened.
TEST_F(SignInDialogsTest, BlockedBoxTextAndItsSuppressionUnderElevationDialogs) {
  struct Case {
    const char *type;
    const char *open;  // an elevation dialog open first: "request", "wait", or ""
    bool shown;
    // What stands between the given text and the translated tip: "on-uac" gives "blocked", one
    // line break and the tip, "on-foreground-elevated" two line breaks.
    const char *separator;
  } cases[] = {
      {"on-uac", "", true, "\n"},
      {"on-foreground-elevated", "", true, "\n\n"},
      {"on-uac", "request", false, ""},
      {"on-foreground-elevated", "wait", false, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + "/" + c.open);
    dialogs().dismissAll();
    settle();
    // The elevation dialog has to be open before the block box is requested, since the suppression
    // depends on what is already there.
    if (QLatin1String(c.open) == QLatin1String("request")) showRequestElevationDialog(ffi->sessionId, dialogs());
    if (QLatin1String(c.open) == QLatin1String("wait")) showWaitUacDialog(ffi->sessionId, dialogs(), QStringLiteral("wait-uac"));
    const QString type = QString::fromUtf8(c.type);
    showOnBlockDialog(ffi->sessionId, type, QStringLiteral("Prompt"), QStringLiteral("blocked"), dialogs());
    settle();
    EXPECT_EQ(dialogs().existing(sid() + QLatin1Char('-') + type), c.shown);
    // A suppressed box has no text or buttons to look at, so those cases end here.
    if (!c.shown) continue;
    bool found = false;
    for (auto *l : host()->findChildren<QLabel *>())
      if (l->text() == QStringLiteral("blocked") + QString::fromUtf8(c.separator) +
                           translate(w->ctx, QStringLiteral("request_elevation_tip")))
        found = true;
    EXPECT_TRUE(found);
    EXPECT_TRUE(button(QStringLiteral("Wait")) && button(QStringLiteral("Request Elevation")));
    button(QStringLiteral("Request Elevation"))->click();
    settle();
    // The button must lead on to the elevation request, recognised by its own tag for the same
    // session.
    EXPECT_TRUE(dialogs().existing(sid() + QStringLiteral("-request-elevation")));
  }
}

// In the last case 5 is no object and the second element has no sid, so one entry remains and an
// untouched drop-down sends "7". Unreadable lists give an empty drop-down, never a dialog without
// one.
TEST_F(SignInDialogsTest, WindowsSessionsConnectSendsTheChosenIdAndBadListsStayUsable) {
  struct Case {
    const char *name;
    const char *sessions;
    int choose;             // index picked in the drop-down, -1: untouched
    const char *sent;       // the id sent, or null
    int entries;
  } cases[] = {
      {"untouched: the first session", R"([{"sid":"1","name":"Console"},{"sid":"2","name":"RDP"}])", -1, "1", 2},
      {"the second one", R"([{"sid":"1","name":"Console"},{"sid":"2","name":"RDP"}])", 1, "2", 2},
      {"not JSON", "{", -1, nullptr, 0},
      {"not a list of sessions", R"({"sid":"1"})", -1, nullptr, 0},
      {"elements without a sid are skipped", R"([5,{"name":"x"},{"sid":"7","name":"Ok"}])", -1, "7", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    core().clearCalls();
    showWindowsSessionsDialog(QStringLiteral("Multiple Windows sessions found"), QStringLiteral("Pick"), dialogs(),
                              ffi->sessionId, QString::fromUtf8(c.sessions));
    settle();
    auto *combo = shown<QComboBox>(QStringLiteral("cvWindowsSessions"));
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(combo->count(), c.entries);
    if (c.choose >= 0) combo->setCurrentIndex(c.choose);
    auto *frame = shown<QWidget>(QStringLiteral("CustomAlertDialog"));
    // Escape would leave the session without a choice, so the dialog has to ignore it.
    key(frame, Qt::Key_Escape);
    EXPECT_EQ(dialogs().tags().size(), 1) << "only Connect closes it";
    button(QStringLiteral("Connect"))->click();
    settle();
    // Connect closes the dialog even when there is no entry to send; otherwise a bad list would
    // trap the user, as Escape does nothing.
    EXPECT_TRUE(dialogs().tags().isEmpty());
    const auto calls = callsFor("session_send_selected_session_id", ffi->sessionId);
    if (c.sent) {
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0]["sid"], c.sent);
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
}

// A person connects to a peer with a password and a two-factor code: a wrong password gives the
// Retry box, the right one then asks for the code, and the code connects.
TEST_F(SignInDialogsTest, SigningInToAPeerWithAPasswordAndACode) {
  // The peer itself checks the password and the code here, so the dialogs open in response to its
  // answers and each step has to wait for the next one.
  startWith({{"peer", "pw-peer"}, {"password", "secret"}, {"two_factor", "424242"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvConnectionPassword")) != nullptr; }));
  shown<QLineEdit>(QStringLiteral("cvConnectionPassword"))->setText(QStringLiteral("wrong"));
  button(QStringLiteral("OK"))->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return button(QStringLiteral("Retry")) != nullptr; }));
  button(QStringLiteral("Retry"))->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvConnectionPassword")) != nullptr; }));
  // The rejected password must not be offered again, or new typing would be added to it.
  EXPECT_TRUE(shown<QLineEdit>(QStringLiteral("cvConnectionPassword"))->text().isEmpty());
  shown<QLineEdit>(QStringLiteral("cvConnectionPassword"))->setText(QStringLiteral("secret "));
  // The trailing space is deliberate: the peer expects "secret", so getting on to the code proves
  // that the trimmed text was sent, which the masked record cannot show.
  button(QStringLiteral("OK"))->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvTwoFactorCode")) != nullptr; }));
  // Checks the peer's side too: it has accepted the password but does not count as connected until
  // the code arrives.
  EXPECT_EQ(simState(), "waiting_code");
  shown<QLineEdit>(QStringLiteral("cvTwoFactorCode"))->setText(QStringLiteral("424242"));
  button(QStringLiteral("OK"))->click();
  EXPECT_TRUE(cvtest::waitUntil([&] { return simState() == "connected"; }));
}

}  // namespace
