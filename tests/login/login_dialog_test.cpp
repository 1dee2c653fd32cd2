// The login dialog as a user meets it: one dialog for every caller of a window, the password
// sign-in with its messages, the code step over it, the provider list with its retry block, and
// the sign-out confirmation.
#include <QScrollArea>
#include <QToolButton>

#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/login.h"
#include "common/widgets/login_widgets.h"
#include "login_fixture.h"

namespace {

using logintest::LoginTest;
using nlohmann::json;

// Steps shared by the tests below. Widgets are looked up by object name at the moment of use,
// because each dialog that opens brings new ones and a kept pointer would outlive its dialog.
class LoginDialogTest : public LoginTest {
 protected:
  // The future stays unfinished while the dialog is up, then holds true for a sign-in, false for a
  // cancel and nullopt for a dismissal from outside. EXPECT is used because ASSERT cannot stand in
  // a function that returns a value. A login button still on screen would end the wait at once, so
  // an earlier dialog has to be finished before the next call.
  QFuture<std::optional<bool>> open() {
    auto f = loginDialog(w->ctx);
    EXPECT_TRUE(cvtest::waitUntil([&] { return shown<QPushButton>(QStringLiteral("cvLoginButton")) != nullptr; }));
    return f;
  }
  // Null while no such button is shown, which is why waits that span a change of dialogs test the
  // pointer before they use it.
  QPushButton *loginButton() { return shown<QPushButton>(QStringLiteral("cvLoginButton")); }
  QString passwordError() { return errorUnder(QStringLiteral("cvLoginPassword")); }
  QString userError() { return errorUnder(QStringLiteral("cvLoginUsername")); }
  // Both fields are emptied first, so text already in them cannot mix with the new text; an empty
  // argument leaves its field empty.
  void fill(const QString &user, const QString &password) {
    clearField(QStringLiteral("cvLoginUsername"));
    if (!user.isEmpty()) typeInto(QStringLiteral("cvLoginUsername"), user);
    clearField(QStringLiteral("cvLoginPassword"));
    if (!password.isEmpty()) typeInto(QStringLiteral("cvLoginPassword"), password);
  }
  // The pulls of the address books (each refresh of the account data starts one).
  int abPulls() {
    // The number comes from the collected log lines and covers earlier pulls too, so a test
    // compares it with a count taken before the step it looks at.
    int n = 0;
    for (const QString &l : logLines) n += l.contains(QStringLiteral("pullAb(listAndCurrent)")) ? 1 : 0;
    return n;
  }
  // Waiting for the future lets the old dialog finish before the next open(). A failed ASSERT here
  // leaves only this helper, and the calling test goes on.
  void dismiss(const QFuture<std::optional<bool>> &result) {
    dialogs().dismissAll();
    ASSERT_TRUE(cvtest::waitUntil([&] { return result.isFinished(); }));
  }
};

TEST_F(LoginDialogTest, TwoCallersShareOneDialogAndCancelRefreshesTheAccountData) {
  const int before = abPulls();
  auto first = open();
  auto second = loginDialog(w->ctx);
  // A second dialog, opened wrongly, would need a moment to appear; counting the buttons at once
  // could miss it.
  settle();
  EXPECT_EQ(allShown<QPushButton>(QStringLiteral("cvLoginButton")).size(), 1) << "one dialog for both callers";
  EXPECT_EQ(dialogs().tags().size(), 1);
  // The close button of the title row cancels.
  auto *close = shown<QToolButton>(QStringLiteral("cvLoginClose"));
  ASSERT_NE(close, nullptr);
  QTest::mouseClick(close, Qt::LeftButton);
  // One click has to finish both futures, since the second caller waits on the same dialog.
  ASSERT_TRUE(cvtest::waitUntil([&] { return first.isFinished() && second.isFinished(); }));
  EXPECT_EQ(first.result(), std::optional<bool>(false));
  EXPECT_EQ(second.result(), std::optional<bool>(false));
  EXPECT_TRUE(cvtest::waitUntil([&] { return abPulls() > before; })) << "a cancelled dialog still refreshes";

  // A later call opens a new dialog; dismissed from outside it answers none and refreshes nothing.
  auto third = open();
  // Pulls set off by the cancel above may still be coming in. They are let through before the
  // count is taken, so they are not blamed on the dismissal.
  settle(100);
  const int pulls = abPulls();
  dialogs().dismissAll();
  ASSERT_TRUE(cvtest::waitUntil([&] { return third.isFinished(); }));
  // An answer of none is not the same as false: the cancel above gave false and refreshed the
  // account data, the dismissal does neither.
  EXPECT_EQ(third.result(), std::nullopt);
  settle(300);
  EXPECT_EQ(abPulls(), pulls);
}

// Each case gets a dialog of its own. The right password comes last because it leaves the account
// signed in and its dialog already closed.
TEST_F(LoginDialogTest, PasswordSignInMessagesAndAnswers) {
  control({{"cmd", "account"}, {"name", "ann"}, {"password", "right-pw"}});
  struct Case {
    const char *name;
    json answer;  // a scripted answer of POST /api/login; null: the server's own
    const char *user, *password;
    const char *userError, *passwordError;  // "*": starts with the text before it
    bool closes;
  };
  // A name of three spaces is not trimmed to an empty one: it goes to the server, which refuses it
  // like any wrong login. An access_token answer that lacks the token shows no message, yet the
  // dialog must stay open. For the body that is not JSON only the start of the message is
  // compared.
  const Case cases[] = {
      {"an empty user name", nullptr, "", "x", "Username missed", "", false},
      {"an empty password", nullptr, "ann", "", "", "Password missed", false},
      {"a user name of spaces is sent", nullptr, "   ", "x", "", "Wrong username or password", false},
      {"the server's error", nullptr, "ann", "wrong", "", "Wrong username or password", false},
      {"an error status", {{"status", 403}, {"body", R"({"error":"Forbidden here"})"}}, "ann", "x", "",
       "Forbidden here", false},
      {"an unknown type", {{"body", R"({"type":"cookie"})"}}, "ann", "x", "", "Failed, bad response from server",
       false},
      {"an unknown code kind", {{"body", R"({"type":"email_check","tfa_type":"sms"})"}}, "ann", "x", "",
       "Failed, bad tfa type from server", false},
      {"a token answer without a token", {{"body", R"({"type":"access_token"})"}}, "ann", "x", "", "", false},
      {"not JSON", {{"status", 200}, {"body", "<html>secret-body</html>"}}, "ann", "x", "", "Unknown Error: *", false},
      {"the right password", nullptr, "ann", "right-pw", "", "", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.answer.is_null()) {
      // The case gives only the reply, and the keys added here say which request it belongs to. A
      // scripted reply serves one request, so the last case reaches the server's own login again.
      json a = c.answer;
      a["cmd"] = "answer";
      a["method"] = "POST";
      a["path"] = "/api/login";
      ASSERT_TRUE(control(a)["ok"]);
    }
    auto result = open();
    fill(QString::fromUtf8(c.user), QString::fromUtf8(c.password));
    QTest::mouseClick(loginButton(), Qt::LeftButton);
    if (c.closes) {
      ASSERT_TRUE(cvtest::waitUntil([&] { return result.isFinished(); }));
      EXPECT_EQ(result.result(), std::optional<bool>(true));
      EXPECT_FALSE(local("access_token").isEmpty());
      EXPECT_TRUE(local("user_info").contains(QStringLiteral("\"ann\"")));
      // The stored user_info and the name held in memory are checked apart, since a sign-in has to
      // update both.
      EXPECT_EQ(user().userName->value(), QStringLiteral("ann"));
      continue;
    }
    // The button is disabled while a request runs, so its return marks the end of one. If it has
    // not been disabled yet the wait ends at once, and the pause after it gives the answer time to
    // show.
    ASSERT_TRUE(cvtest::waitUntil([&] { return loginButton() && loginButton()->isEnabled(); }));
    settle(100);
    EXPECT_FALSE(result.isFinished());
    EXPECT_EQ(userError(), QString::fromUtf8(c.userError));
    const QString expected = QString::fromUtf8(c.passwordError);
    // "Unknown Error: *" loses its star and is compared as a prefix. The reply's own text must not
    // appear in what the user reads.
    if (expected.endsWith(QLatin1Char('*'))) {
      EXPECT_TRUE(passwordError().startsWith(expected.chopped(1))) << passwordError().toStdString();
      EXPECT_FALSE(passwordError().contains(QStringLiteral("secret-body")));
    } else {
      EXPECT_EQ(passwordError(), expected);
    }
    // Editing the field takes its message away.
    if (!expected.isEmpty()) {
      typeInto(QStringLiteral("cvLoginPassword"), QStringLiteral("z"));
      // Read straight after the key, so the message has to go with the edit itself and not at the
      // next request.
      EXPECT_EQ(passwordError(), QString());
    }
    dialogs().dismissAll();
    cvtest::waitUntil([&] { return result.isFinished(); });
  }
  // Checked after all cases, so the log of the successful sign-in, the one that used this
  // password, is covered as well.
  for (const QString &line : logLines) EXPECT_FALSE(line.contains(QStringLiteral("right-pw"))) << line.toStdString();
}

// A long failure text (a request that failed on the way) wrapped nowhere: it pushed the dialog
// wider, was cut off at its edge, and the password's eye dropped to the error's line.
TEST_F(LoginDialogTest, ALongErrorWrapsInsideTheDialogAndTheEyeStaysBesideTheField) {
  control({{"cmd", "account"}, {"name", "ann"}, {"password", "right-pw"}});
  // Thirty times 21 characters make a reason of 630 characters. It has spaces between the words,
  // so a wrapping label can break it.
  std::string reason;
  for (int i = 0; i < 30; ++i) reason += "because-of-something ";
  ASSERT_TRUE(control({{"cmd", "answer"}, {"method", "POST"}, {"path", "/api/login"}, {"status", 403},
                       {"body", json{{"error", "The request failed: " + reason}}.dump()}})["ok"]);
  auto result = open();
  QWidget *dialog = loginButton()->window();
  // The dialog's own widget is found by walking up from the button, because window() may return a
  // larger widget that holds the dialog.
  auto *frame = loginButton()->parentWidget();
  while (frame && !frame->inherits("CustomAlertDialog")) frame = frame->parentWidget();
  ASSERT_NE(frame, nullptr);
  // Measured before the error appears, as the width the dialog has to keep.
  const int widthBefore = frame->width();
  fill(QStringLiteral("ann"), QStringLiteral("wrong"));
  QTest::mouseClick(loginButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return passwordError().startsWith(QStringLiteral("The request failed")); }));
  settle(100);
  auto *edit = shown<QLineEdit>(QStringLiteral("cvLoginPassword"));
  ASSERT_NE(edit, nullptr);
  QLabel *error = nullptr;
  // Several fields can own a label of this name, so only a visible one counts.
  for (auto *l : dialog->findChildren<QLabel *>(QStringLiteral("cvFieldError")))
    if (l->isVisible()) error = l;
  ASSERT_NE(error, nullptr);
  // A dialog that started narrower than 500 pixels may grow up to that width; a wider one may not
  // grow at all.
  EXPECT_LE(frame->width(), std::max(widthBefore, 500)) << "the dialog keeps its width, was " << widthBefore;
  // A label that does not wrap is about one line high. More than two lines, together with the
  // width limit above, shows that the text went downwards and not sideways.
  EXPECT_GT(error->height(), 2 * error->fontMetrics().height()) << "the text wraps";
  // mapTo turns the label's corner into the frame's coordinates; its own geometry is relative to
  // its direct parent and could not be compared with the frame's rectangle.
  EXPECT_TRUE(frame->rect().contains(QRect(error->mapTo(frame, QPoint()), error->size()))) << "all of it inside the frame";
  QWidget *eye = nullptr;
  for (auto *b : dialog->findChildren<QToolButton *>(QStringLiteral("cvPasswordEye")))
    if (b->isVisible()) eye = b;
  ASSERT_NE(eye, nullptr);
  // Both middles are taken in the dialog's coordinates, so they can be compared whatever layouts
  // the two widgets sit in. Three pixels are left for rounding.
  const int eyeMid = eye->mapTo(dialog, eye->rect().center()).y();
  const int editMid = edit->mapTo(dialog, edit->rect().center()).y();
  EXPECT_LE(std::abs(eyeMid - editMid), 3) << "the eye beside the field";
  dialogs().dismissAll();
  cvtest::waitUntil([&] { return result.isFinished(); });
}

// The way most people sign in: the name, Tab, the password, Enter. After the Tab the Enter did
// nothing.
TEST_F(LoginDialogTest, TabToThePasswordAndEnterSignsIn) {
  control({{"cmd", "account"}, {"name", "kim"}, {"password", "kims-pw"}});
  auto result = open();
  clearField(QStringLiteral("cvLoginUsername"));
  typeInto(QStringLiteral("cvLoginUsername"), QStringLiteral("kim"));
  auto *userEdit = shown<QLineEdit>(QStringLiteral("cvLoginUsername"));
  ASSERT_NE(userEdit, nullptr);
  key(userEdit, Qt::Key_Tab);  // from here on Enter is no longer the dialog's own
  auto *passwordEdit = shown<QLineEdit>(QStringLiteral("cvLoginPassword"));
  ASSERT_NE(passwordEdit, nullptr);
  // The keys go straight to the given edit, without a click that could move the focus the Tab has
  // set.
  QTest::keyClicks(passwordEdit, QStringLiteral("kims-pw"));
  key(passwordEdit, Qt::Key_Return);
  ASSERT_TRUE(cvtest::waitUntil([&] { return result.isFinished(); }));
  EXPECT_EQ(result.result(), std::optional<bool>(true));
  EXPECT_EQ(user().userName->value(), QStringLiteral("kim"));
}

// Shift+Tab went forward like Tab (from the password to "Login", where typing was lost), and a
// click on the dialog's own background took the keyboard from the field that had it.
TEST_F(LoginDialogTest, ShiftTabGoesBackAndABackgroundClickKeepsTheField) {
  // QApplication::focusWidget() reports a widget only in the active window, so without this the
  // focus checks below would see null.
  QApplication::setActiveWindow(w->widget.get());
  ASSERT_TRUE(cvtest::waitUntil([&] { return w->widget->isActiveWindow(); }));
  auto result = open();
  auto *userEdit = shown<QLineEdit>(QStringLiteral("cvLoginUsername"));
  auto *passwordEdit = shown<QLineEdit>(QStringLiteral("cvLoginPassword"));
  ASSERT_TRUE(userEdit && passwordEdit);
  clearField(QStringLiteral("cvLoginUsername"));
  // The name is left one letter short on purpose: the m typed after coming back completes it and
  // shows that the field really takes text again.
  typeInto(QStringLiteral("cvLoginUsername"), QStringLiteral("ki"));
  QTest::keyClick(userEdit, Qt::Key_Tab);
  ASSERT_EQ(QApplication::focusWidget(), passwordEdit);
  QTest::keyClick(passwordEdit, Qt::Key_Backtab, Qt::ShiftModifier);  // what X11 sends for Shift+Tab
  ASSERT_EQ(QApplication::focusWidget(), userEdit);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_End);  // reached with the keyboard, the text is selected
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("m"));
  EXPECT_EQ(userEdit->text(), QStringLiteral("kim"));

  // A click beside the fields, on the dialog itself.
  auto *dialog = userEdit->parentWidget();
  while (dialog && !qobject_cast<CustomAlertDialog *>(dialog)) dialog = dialog->parentWidget();
  ASSERT_NE(dialog, nullptr);
  // Three pixels inside the right edge at half the height: a dialog of 400 by 300 is clicked at
  // 397,150.
  const QPoint background(dialog->width() - 3, dialog->height() / 2);
  QWidget *under = dialog->childAt(background);
  // No child at the point is fine, and so is one that takes no focus. If a layout change puts a
  // focusable widget there, the test stops here and does not report a misleading focus error.
  ASSERT_TRUE(!under || under->focusPolicy() == Qt::NoFocus) << "the point is on the dialog's background";
  QTest::mouseClick(dialog, Qt::LeftButton, {}, background);
  EXPECT_EQ(QApplication::focusWidget(), userEdit);
  // Typed into whatever has the focus and not into userEdit directly, so a focus lost to the click
  // would show in the text. The cursor is still at the end, hence "kim!".
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("!"));
  EXPECT_EQ(userEdit->text(), QStringLiteral("kim!"));
  dismiss(result);
}

// The account has a second factor, so the right password alone leads to the code dialog and the
// login future stays open. Only a correct code finishes it; a cancel leads back to the login
// dialog.
TEST_F(LoginDialogTest, TheCodeStepOpensOverTheLoginDialogAndItsSuccessSignsIn) {
  control({{"cmd", "account"}, {"name", "tess"}, {"password", "pw"}, {"tfa_code", "246810"}});
  auto result = open();
  fill(QStringLiteral("tess"), QStringLiteral("pw"));
  key(shown<QLineEdit>(QStringLiteral("cvLoginPassword")), Qt::Key_Return);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvTwoFactorCode")) != nullptr; }));
  EXPECT_EQ(dialogs().tags().size(), 2) << "the code dialog opens over the login dialog";
  // The e-mail field belongs to the other kind of code and must not show for this one.
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvVerifyEmail")), nullptr);
  // Cancel: the login dialog stays and can sign in again.
  QTest::mouseClick(button(QStringLiteral("Cancel")), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return loginButton() && loginButton()->isEnabled(); }));
  EXPECT_FALSE(result.isFinished());
  EXPECT_EQ(dialogs().tags().size(), 1);

  // Nothing is typed again: the name and password left in the dialog serve the second attempt.
  QTest::mouseClick(loginButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvTwoFactorCode")) != nullptr; }));
  // The code field takes the keyboard a moment after it shows.
  cvtest::waitUntil([&] { return QApplication::focusWidget() == shown<QLineEdit>(QStringLiteral("cvTwoFactorCode")); });
  // Kept in a variable so that a failure can name the widget that had the focus instead.
  QWidget *focus = QApplication::focusWidget();
  ASSERT_EQ(focus, shown<QLineEdit>(QStringLiteral("cvTwoFactorCode")))
      << (focus ? focus->objectName().toStdString() + " " + focus->metaObject()->className() : std::string("none"));
  QTest::keyClicks(focus, QStringLiteral("24681"));
  // Five digits are not a complete code, so there is nothing to verify yet.
  EXPECT_FALSE(shown<QPushButton>(QStringLiteral("cvVerifyButton"))->isEnabled());
  QTest::keyClicks(focus, QStringLiteral("0"));  // the sixth digit sends it, no click
  ASSERT_TRUE(cvtest::waitUntil([&] { return result.isFinished(); }));
  EXPECT_EQ(result.result(), std::optional<bool>(true)) << "a sign-in finished with a code answers true";
  EXPECT_FALSE(local("access_token").isEmpty());
  const auto logins = requestsTo("/api/login");
  // Three requests: the password before the cancel, the password again after it, and the code. A
  // code sent twice, by the sixth digit and once more, would make four.
  ASSERT_EQ(logins.size(), 3u);
  // The code request has the type email_code even though this account's code is not an e-mailed
  // one, and it does not repeat the password.
  EXPECT_EQ(logins.back()["body"]["type"], "email_code");
  EXPECT_FALSE(logins.back()["body"].contains("password"));
  for (const QString &line : logLines) EXPECT_FALSE(line.contains(QStringLiteral("246810"))) << line.toStdString();
}

TEST_F(LoginDialogTest, AWrongCodeShowsTheServerErrorAndAnEmailedCodeIsSentAsTyped) {
  // The code is six characters long counting its two spaces, so a field that stripped them would
  // send a different and shorter text.
  control({{"cmd", "account"}, {"name", "eve"}, {"password", "pw"}, {"email_code", "a b 12"}});
  auto result = open();
  fill(QStringLiteral("eve"), QStringLiteral("pw"));
  QTest::mouseClick(loginButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvEmailCode")) != nullptr; }));
  // The sixth character sends the code without a click, as it does for digits.
  typeInto(QStringLiteral("cvEmailCode"), QStringLiteral("zzzzzz"));  // six letters are complete
  ASSERT_TRUE(cvtest::waitUntil([&] { return errorUnder(QStringLiteral("cvEmailCode")) == QStringLiteral("Wrong code"); }));
  EXPECT_FALSE(result.isFinished());
  // Editing takes the server's error away at once.
  QTest::keyClick(shown<QLineEdit>(QStringLiteral("cvEmailCode")), Qt::Key_Backspace);
  // No wait here: the message has to be gone as soon as the key is handled.
  EXPECT_EQ(errorUnder(QStringLiteral("cvEmailCode")), QString());
  QTest::mouseClick(button(QStringLiteral("Cancel")), Qt::LeftButton);

  // The wrong code used the server's secret up: sign in again and type the code with its spaces.
  ASSERT_TRUE(cvtest::waitUntil([&] { return loginButton() && loginButton()->isEnabled(); }));
  QTest::mouseClick(loginButton(), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLineEdit>(QStringLiteral("cvEmailCode")) != nullptr; }));
  typeInto(QStringLiteral("cvEmailCode"), QStringLiteral("a b 12"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return result.isFinished(); }));
  EXPECT_EQ(result.result(), std::optional<bool>(true));
  const auto logins = requestsTo("/api/login");
  ASSERT_FALSE(logins.empty());
  EXPECT_EQ(logins.back()["body"]["verificationCode"], "***") << "the server's record masks it";
  // An e-mailed code travels as verificationCode, and the field for the other kind has to be
  // absent.
  EXPECT_FALSE(logins.back()["body"].contains("tfaCode"));
}

TEST_F(LoginDialogTest, ProviderBlockRetryAndEmptyLists) {
  // No "or" for an empty list.
  control({{"cmd", "login_options"}, {"options", json::array()}});
  // The server's record also holds fetches made earlier, so the wait below looks for growth past
  // this number.
  const size_t fetches = requestsTo("/api/login-options").size();
  auto result = open();
  // The list has been asked for and its answer handled: only then can its absence show anything.
  ASSERT_TRUE(cvtest::waitUntil([&] { return requestsTo("/api/login-options").size() > fetches; }));
  settle(100);
  EXPECT_EQ(shown<QLabel>(QStringLiteral("cvLoginOr")), nullptr);
  EXPECT_EQ(shown<QPushButton>(QStringLiteral("cvProviderButton")), nullptr);
  dismiss(result);

  // A failing fetch shows the retry block; Retry shows only a progress bar while it loads.
  control({{"cmd", "answer"}, {"method", "GET"}, {"path", "/api/login-options"}, {"status", 500}, {"body", "{}"}});
  // The two scripted replies are used in order: the first fetch gets the 500, the retry gets this
  // list. The delay of 400 ms keeps the progress bar up long enough to be seen.
  control({{"cmd", "answer"}, {"method", "GET"}, {"path", "/api/login-options"}, {"status", 200}, {"delay_ms", 400},
           {"body", R"(["oidc/github","oidc/Example"])"}});
  result = open();
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QPushButton>(QStringLiteral("cvLoginRetry")) != nullptr; }));
  auto *error = shown<QLabel>(QStringLiteral("cvLoginOptionsError"));
  ASSERT_NE(error, nullptr);
  EXPECT_TRUE(error->text().startsWith(QStringLiteral("RequestException, statusCode: 500"))) << error->text().toStdString();
  EXPECT_EQ(shown<QLabel>(QStringLiteral("cvLoginNetworkTip")), nullptr) << "the server answered: no network tip";
  EXPECT_TRUE(loginButton()->isEnabled()) << "the password sign-in stays usable";
  QTest::mouseClick(shown<QPushButton>(QStringLiteral("cvLoginRetry")), Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QProgressBar>(QStringLiteral("cvLoginOptionsProgress")) != nullptr; }));
  // The retry button stays on screen while the list loads but cannot be pressed, so one press
  // starts one fetch.
  EXPECT_FALSE(shown<QPushButton>(QStringLiteral("cvLoginRetry"))->isEnabled());
  EXPECT_EQ(shown<QLabel>(QStringLiteral("cvLoginOptionsError")), nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLabel>(QStringLiteral("cvLoginOr")) != nullptr; }));
  const auto providers = allShown<QPushButton>(QStringLiteral("cvProviderButton"));
  ASSERT_EQ(providers.size(), 2);
  // The oidc/ prefix is dropped and github gets its usual spelling; a name without a special
  // spelling, such as Example, is shown as it came.
  EXPECT_EQ(providers[0]->text(), QStringLiteral("Continue with GitHub"));
  EXPECT_EQ(providers[1]->text(), QStringLiteral("Continue with Example"));
  dismiss(result);

  // Bad lists: not a list, entries without a name; the dialog stays usable.
  struct Bad {
    const char *name;
    const char *body;
    int buttons;
    bool error;
  };
  // A list of the wrong shape counts as a failed fetch and brings the retry block. In a proper
  // list bad entries are only skipped: of the three in the last case one has no name, one has a
  // number for a name, and okta alone gets a button.
  const Bad bad[] = {
      {"an object", R"({"oidc":"x"})", 0, true},
      {"common options that are no list", R"(["common-oidc/{\"name\":\"x\"}"])", 0, true},
      {"entries without a name", R"(["common-oidc/[{\"icon\":\"x\"},{\"name\":7},{\"name\":\"okta\"}]"])", 1, false},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.name);
    control({{"cmd", "answer"}, {"method", "GET"}, {"path", "/api/login-options"}, {"body", b.body}});
    result = open();
    // Each bad list ends in something shown (a retry block or the named entries); wait for it.
    EXPECT_TRUE(cvtest::waitUntil([&] {
      return allShown<QPushButton>(QStringLiteral("cvProviderButton")).size() == b.buttons &&
             (shown<QPushButton>(QStringLiteral("cvLoginRetry")) != nullptr) == b.error;
    }));
    // The wait above only says that something did not match; asking again tells which part
    // differs.
    EXPECT_EQ(allShown<QPushButton>(QStringLiteral("cvProviderButton")).size(), b.buttons);
    EXPECT_EQ(shown<QPushButton>(QStringLiteral("cvLoginRetry")) != nullptr, b.error);
    EXPECT_TRUE(loginButton()->isEnabled());
    dismiss(result);
  }
}

TEST_F(LoginDialogTest, ThePasswordSignInDisablesTheProvidersAndLogOutAsksFirst) {
  // The 400 ms before the refusal hold the sign-in open, so the disabled buttons can be looked at.
  control({{"cmd", "answer"}, {"method", "POST"}, {"path", "/api/login"}, {"delay_ms", 400},
           {"body", R"({"error":"Slow no"})"}});
  auto result = open();
  // The providers arrive from the server after the dialog has opened; without this wait there
  // might be no button to check.
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QPushButton>(QStringLiteral("cvProviderButton")) != nullptr; }));
  fill(QStringLiteral("demo"), QStringLiteral("x"));
  QTest::mouseClick(loginButton(), Qt::LeftButton);
  // The progress bar shows that the request is under way, and only then do the checks for disabled
  // buttons mean anything.
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QProgressBar>(QStringLiteral("cvLoginProgress")) != nullptr; }));
  EXPECT_FALSE(shown<QPushButton>(QStringLiteral("cvProviderButton"))->isEnabled());
  EXPECT_FALSE(loginButton()->isEnabled());
  // A refused sign-in has to give back both ways in, the password and the providers.
  ASSERT_TRUE(cvtest::waitUntil([&] { return loginButton()->isEnabled(); }));
  EXPECT_TRUE(shown<QPushButton>(QStringLiteral("cvProviderButton"))->isEnabled());
  EXPECT_EQ(passwordError(), QStringLiteral("Slow no"));
  dialogs().dismissAll();
  cvtest::waitUntil([&] { return result.isFinished(); });

  // Sign-out: Cancel keeps the account, OK signs out.
  signIn();
  // Cancel has to come first, since after OK there is no account left to keep.
  for (bool ok : {false, true}) {
    auto closed = logOutConfirmDialog(w->ctx);
    ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QLabel>(QStringLiteral("cvLogOutTip")) != nullptr; }));
    EXPECT_EQ(shown<QLabel>(QStringLiteral("cvLogOutTip"))->text(), QStringLiteral("Are you sure you want to log out?"));
    QTest::mouseClick(button(ok ? QStringLiteral("OK") : QStringLiteral("Cancel")), Qt::LeftButton);
    ASSERT_TRUE(cvtest::waitUntil([&] { return closed.isFinished(); }));
    // The token may go a moment after the dialog closes, so the OK round waits for it. The Cancel
    // round needs no wait, as the token must still be there.
    if (ok)
      EXPECT_TRUE(cvtest::waitUntil([&] { return local("access_token").isEmpty(); }));
    else
      EXPECT_FALSE(local("access_token").isEmpty());
    settle(100);
  }
  // One request for two rounds: OK sent it and Cancel sent none.
  EXPECT_EQ(requestsTo("/api/logout").size(), 1u);
}

}  // namespace
