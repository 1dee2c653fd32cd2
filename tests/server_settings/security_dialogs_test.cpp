// "Change ID", the whitelists, "Set PIN" and the PIN check against the stand-in core.
#include <QDateTime>
#include <QPlainTextEdit>
#include <QProgressBar>

#include "common/widgets/security_dialogs.h"
#include "dialog_fixture.h"

namespace {

// Runs the security dialogs as a user would, by typing, clicking and pressing keys, then compares
// the visible messages with the calls the core received. TearDown empties both whitelists and the
// PIN while the window's binding still exists, so that one test's stored values do not reach the
// next.
class SecurityDialogTest : public securitytest::DialogTest {
 protected:
  void TearDown() override {
    for (const char *k : {"whitelist", "id-whitelist"}) setGlobal(k, QString());
    bind().mainSetUnlockPin(QString());
    DialogTest::TearDown();
  }
  // Reads the state of the rule chips from a property, in the order letter, length, allowed
  // characters. A chip without the property would read as unmet, and without an open dialog the
  // list is empty.
  QStringList chipStates() {
    QStringList out;
    if (current)
      for (QLabel *chip : current->findChildren<QLabel *>(QStringLiteral("cvIdRule")))
        out << (chip->property("cvRuleMet").toBool() ? QStringLiteral("met") : QStringLiteral("unmet"));
    return out;
  }
};

TEST_F(SecurityDialogTest, ChangeIdChecksTheRulesBeforeAskingTheCore) {
  changeIdDialog(w->ctx);
  ASSERT_TRUE(dialogNamed("cvChangeIdDialog"));
  QLineEdit *field = child("cvNewId");
  ASSERT_TRUE(field);
  EXPECT_EQ(field->maxLength(), 16);
  // The focus arrives through the event loop, so it has to be waited for before keys are sent.
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == field; }));
  EXPECT_EQ(chipStates(), (QStringList{QStringLiteral("unmet"), QStringLiteral("unmet"), QStringLiteral("unmet")}));
  // An empty field names every rule.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(errorOf(field), QStringLiteral("Prompt:  starts with a letter, length 6 to 16, allowed characters"));
  struct Case {
    const char *typed;
    const char *message;
    QStringList chips;
  };
  const QString met = QStringLiteral("met"), unmet = QStringLiteral("unmet");
  // Each text breaks exactly one rule: "abc12" has 5 characters where 6 are needed, "1abcdef"
  // starts with a digit, and "abc.def" contains a dot.
  const Case cases[] = {
      {"abc12", "Prompt:  length 6 to 16", {met, unmet, met}},
      {"1abcdef", "Prompt:  starts with a letter", {unmet, met, met}},
      {"abc.def", "Prompt:  allowed characters", {met, met, unmet}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.typed);
    field->clear();
    QTest::keyClicks(field, QString::fromUtf8(c.typed));
    EXPECT_EQ(errorOf(field), QString()) << "typing clears the message";
    // The chips follow the typing at once, while the message under the field comes back only when
    // OK is clicked.
    EXPECT_EQ(chipStates(), c.chips);
    click(button("cvChangeIdOk"));
    EXPECT_EQ(errorOf(field), QString::fromUtf8(c.message));
  }
  // None of the failed attempts may have reached the core.
  EXPECT_TRUE(core().callsOf("main_change_id").empty());
  // The count follows the trimmed text.
  field->clear();
  QTest::keyClicks(field, QStringLiteral(" abcd "));
  // Six characters are typed, but the blanks at both ends do not count, which leaves 4.
  EXPECT_EQ(child<QLabel>("cvNewIdCount")->text(), QStringLiteral("4/16"));
}

TEST_F(SecurityDialogTest, ChangeIdPollsUntilTheCoreDecides) {
  // The call itself returns nothing; its outcome is read by asking main_get_async_status
  // repeatedly. A single blank means still working, an empty text means done, and other text is
  // the reason for a refusal.
  core().script("main_change_id", {{"value", nullptr}});
  // The core's refusal: shown under the field, translated, after "Prompt: ".
  core().script("main_get_async_status", {{"value", " "}, {"once", true}});
  core().script("main_get_async_status", {{"value", "Invalid ID"}, {"once", true}});
  changeIdDialog(w->ctx);
  ASSERT_TRUE(dialogNamed("cvChangeIdDialog"));
  QLineEdit *field = child("cvNewId");
  // Eleven characters typed, within the field's limit of 16. The blanks are cut before sending, so
  // the core must receive "newid42".
  QTest::keyClicks(field, QStringLiteral("  newid42  "));
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_TRUE(child<QProgressBar>("cvChangeIdProgress")->isVisibleTo(current));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !errorOf(field).isEmpty(); }));
  EXPECT_EQ(errorOf(field), QStringLiteral("Prompt: Invalid ID"));
  EXPECT_FALSE(child<QProgressBar>("cvChangeIdProgress")->isVisibleTo(current));
  const auto asked = core().callsOf("main_change_id");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["newId"], "newid42");

  // " " twice, then "": polled every 100 ms, then closed.
  core().clearCalls();
  core().script("main_get_async_status", {{"value", " "}, {"once", true}});
  core().script("main_get_async_status", {{"value", " "}, {"once", true}});
  // The last answer has no once flag and would serve further polls too, so the count of 3 below
  // shows that polling stops at the first empty answer.
  core().script("main_get_async_status", {{"value", ""}});
  QElapsedTimer timer;
  timer.start();
  // The dialog stayed open after the refusal and kept its text, so OK sends the same ID again.
  click(button("cvChangeIdOk"));
  ASSERT_TRUE(closed());
  EXPECT_EQ(core().callsOf("main_get_async_status").size(), 3u);
  // Three polls have at least two pauses of 100 ms between them. The limit is 190 instead of 200
  // to allow for timers that fire slightly early.
  EXPECT_GE(timer.elapsed(), 190);
}

TEST_F(SecurityDialogTest, WhitelistsStoreTheCheckedList) {
  int changes = 0;
  setGlobal("whitelist", QStringLiteral("1.1.1.1,2.2.2.0/24"));
  // Forgets the store made by the setup above, so that the later check for no main_set_option call
  // sees the dialog's calls alone.
  core().clearCalls();
  changeWhiteList(w->ctx, [&] { ++changes; });
  ASSERT_TRUE(dialogNamed("cvIpWhitelistDialog"));
  auto *text = child<QPlainTextEdit>("cvWhitelistText");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->toPlainText(), QStringLiteral("1.1.1.1\n2.2.2.0/24"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == text; }));
  // Enter starts a new line instead of submitting.
  text->moveCursor(QTextCursor::End);
  QTest::keyClick(text, Qt::Key_Return);
  // Mixes separators, a line break before and a semicolon with a blank here. The last entry is
  // refused for the leading zero in "010", and the message names that entry alone.
  QTest::keyClicks(text, QStringLiteral("3.3.3.3; 010.0.0.1"));
  EXPECT_TRUE(current->isVisible());
  // Tab goes on through the dialog: it types no tab into the list.
  QTest::keyClick(text, Qt::Key_Tab);
  EXPECT_NE(QApplication::focusWidget(), text);
  EXPECT_EQ(text->toPlainText(), QStringLiteral("1.1.1.1\n2.2.2.0/24\n3.3.3.3; 010.0.0.1"));
  click(button("cvWhitelistOk"));
  auto *error = child<QLabel>("cvWhitelistError");
  EXPECT_EQ(error->text(), QStringLiteral("Invalid IP 010.0.0.1"));
  EXPECT_TRUE(core().callsOf("main_set_option").empty());
  // A trailing comma names the empty entry.
  text->setPlainText(QStringLiteral("3.3.3.3,"));
  click(button("cvWhitelistOk"));
  EXPECT_EQ(error->text(), QStringLiteral("Invalid IP "));
  text->setPlainText(QStringLiteral("3.3.3.3\n::1 3.3.3.3"));
  click(button("cvWhitelistOk"));
  ASSERT_TRUE(closed());
  EXPECT_EQ(globalOption("whitelist"), QStringLiteral("3.3.3.3,::1,3.3.3.3"));
  // The callback runs after a successful store; the two refused attempts did not call it.
  EXPECT_EQ(changes, 1);

  // The ID list: the trailing comma is dropped; Clear stores the empty form whatever is typed.
  changeIdWhiteList(w->ctx, [&] { ++changes; });
  ASSERT_TRUE(dialogNamed("cvIdWhitelistDialog"));
  // The earlier editor belonged to the closed dialog, so it must be looked up again in the new
  // one.
  text = child<QPlainTextEdit>("cvWhitelistText");
  QTest::keyClicks(text, QStringLiteral("abc*,"));
  click(button("cvWhitelistOk"));
  ASSERT_TRUE(closed());
  EXPECT_EQ(globalOption("id-whitelist"), QStringLiteral("abc*"));
  changeIdWhiteList(w->ctx, [&] { ++changes; });
  ASSERT_TRUE(dialogNamed("cvIdWhitelistDialog"));
  click(button("cvWhitelistClear"));
  ASSERT_TRUE(closed());
  EXPECT_EQ(globalOption("id-whitelist"), QString());
  // One call for the IP list, one for the ID list and one for Clear, which counts as a change like
  // OK.
  EXPECT_EQ(changes, 3);
}

TEST_F(SecurityDialogTest, AFixedWhitelistIsReadOnly) {
  // Makes the core treat the whitelist as fixed by its build. The last line of the test switches
  // this off again, as later tests store a whitelist of their own.
  ASSERT_EQ(sim({{"cmd", "build"}, {"fixed", "whitelist"}, {"on", true}})["ok"], true);
  changeWhiteList(w->ctx, {});
  ASSERT_TRUE(dialogNamed("cvIpWhitelistDialog"));
  EXPECT_FALSE(child<QPlainTextEdit>("cvWhitelistText")->isEnabled());
  // The buttons are absent, not just disabled: button returns null when there is no such child.
  EXPECT_FALSE(button("cvWhitelistOk"));
  EXPECT_FALSE(button("cvWhitelistClear"));
  EXPECT_TRUE(buttonLabelled(QStringLiteral("Cancel")));
  sim({{"cmd", "build"}, {"fixed", "whitelist"}, {"on", false}});
}

TEST_F(SecurityDialogTest, SetPinNeedsTheSameTextTwiceAndStartsWithTheCurrentPinHidden) {
  int changes = 0;
  changeUnlockPinDialog(w->ctx, QString(), [&] { ++changes; });
  ASSERT_TRUE(dialogNamed("cvSetPinDialog"));
  QLineEdit *pin = child("cvUnlockPin");
  QLineEdit *confirm = child("cvUnlockPinConfirm");
  ASSERT_TRUE(pin && confirm);
  EXPECT_EQ(pin->echoMode(), QLineEdit::Password);
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == pin; }));
  QTest::keyClicks(pin, QStringLiteral(" 2468 "));
  QTest::keyClicks(confirm, QStringLiteral("1357"));
  QTest::keyClick(confirm, Qt::Key_Return);
  EXPECT_EQ(errorOf(confirm), QStringLiteral("The confirmation is not identical."));
  // The two texts are compared in the dialog first, so a mismatch does not reach the core.
  EXPECT_TRUE(core().callsOf("main_set_unlock_pin").empty());
  // The core refuses: its answer under the PIN, the confirmation's error gone.
  core().script("main_set_unlock_pin", {{"value", "Too short"}, {"once", true}});
  confirm->clear();
  QTest::keyClicks(confirm, QStringLiteral("2468"));
  QTest::keyClick(confirm, Qt::Key_Return);
  // A non-empty answer from the core is a refusal, and its text is shown as it is. The scripted
  // answer serves one call, so the later attempt gets the core's normal reply.
  EXPECT_EQ(errorOf(pin), QStringLiteral("Too short"));
  EXPECT_EQ(errorOf(confirm), QString());
  // A mismatch again clears the PIN's error.
  QTest::keyClick(confirm, Qt::Key_Backspace);
  QTest::keyClick(confirm, Qt::Key_Return);
  EXPECT_EQ(errorOf(pin), QString());
  EXPECT_EQ(errorOf(confirm), QStringLiteral("The confirmation is not identical."));
  // Backspace had left "246"; this makes it "2468  ". Both fields are trimmed before they are
  // compared, so it matches the " 2468 " typed in the PIN field, and "2468" is what gets stored.
  QTest::keyClicks(confirm, QStringLiteral("8  "));
  QTest::keyClick(confirm, Qt::Key_Return);
  ASSERT_TRUE(closed());
  EXPECT_EQ(bind().mainGetUnlockPin(), QStringLiteral("2468"));
  EXPECT_EQ(changes, 1);

  // With a PIN set both fields start with it, hidden; OK at once stores the same PIN again.
  core().clearCalls();
  changeUnlockPinDialog(w->ctx, bind().mainGetUnlockPin(), [&] { ++changes; });
  ASSERT_TRUE(dialogNamed("cvSetPinDialog"));
  for (const char *name : {"cvUnlockPin", "cvUnlockPinConfirm"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(child(name)->text(), QStringLiteral("2468"));
    EXPECT_EQ(child(name)->echoMode(), QLineEdit::Password);
  }
  click(button("cvUnlockPinOk"));
  ASSERT_TRUE(closed());
  ASSERT_EQ(core().callsOf("main_set_unlock_pin").size(), 1u);
  EXPECT_EQ(bind().mainGetUnlockPin(), QStringLiteral("2468"));
  EXPECT_EQ(changes, 2);
  // Emptying both fields removes it.
  changeUnlockPinDialog(w->ctx, bind().mainGetUnlockPin(), [&] { ++changes; });
  ASSERT_TRUE(dialogNamed("cvSetPinDialog"));
  child("cvUnlockPin")->clear();
  child("cvUnlockPinConfirm")->clear();
  click(button("cvUnlockPinOk"));
  ASSERT_TRUE(closed());
  // Two empty fields match, and storing the empty text is how a PIN is removed.
  EXPECT_EQ(bind().mainGetUnlockPin(), QString());
  EXPECT_EQ(changes, 3);
  // Escape cancels.
  changeUnlockPinDialog(w->ctx, QString(), {});
  ASSERT_TRUE(dialogNamed("cvSetPinDialog"));
  QTest::keyClick(child("cvUnlockPin"), Qt::Key_Escape);
  EXPECT_TRUE(closed());
}

TEST_F(SecurityDialogTest, TheCheckUnlocksOnlyOnTheRightPinAndWaitsLongerAfterEachWrongOne) {
  int unlocked = 0;
  checkUnlockPinDialog(w->ctx, QStringLiteral("2468"), [&] { ++unlocked; });
  ASSERT_TRUE(dialogNamed("cvCheckPinDialog"));
  QLineEdit *pin = child("cvCheckPin");
  ASSERT_TRUE(pin);
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == pin; }));
  QPushButton *ok = button("cvCheckPinOk");
  QTest::keyClicks(pin, QStringLiteral("2469"));
  QTest::keyClick(pin, Qt::Key_Return);
  EXPECT_EQ(errorOf(pin), QStringLiteral("Wrong PIN"));
  EXPECT_FALSE(ok->isEnabled()) << "a wrong PIN makes the next try wait";
  // While it waits, even the right PIN is not taken.
  pin->clear();
  QTest::keyClicks(pin, QStringLiteral("2468"));
  QTest::keyClick(pin, Qt::Key_Return);
  // Enter must respect the wait just as the disabled button does, otherwise the keyboard would get
  // round it.
  EXPECT_EQ(unlocked, 0);
  QElapsedTimer timer;
  timer.start();
  ASSERT_TRUE(cvtest::waitUntil([&] { return ok->isEnabled(); }, 30000));
  const qint64 first = timer.elapsed();
  pin->clear();
  QTest::keyClicks(pin, QStringLiteral("246"));
  click(ok);
  timer.restart();
  ASSERT_TRUE(cvtest::waitUntil([&] { return ok->isEnabled(); }, 30000));
  // The waits grow from 1 s to 2 s, as the messages in the next test show. Asking for half a
  // second more leaves room for slow timers on either measurement.
  EXPECT_GT(timer.elapsed(), first + 500) << "the second wait is longer";
  // The right PIN, with blanks around it.
  pin->clear();
  QTest::keyClicks(pin, QStringLiteral(" 2468 "));
  click(ok);
  ASSERT_TRUE(closed());
  EXPECT_EQ(unlocked, 1);
}

TEST_F(SecurityDialogTest, AReopenedPinCheckWaitsOutTheWaitOfTheOneBefore) {
  int unlocked = 0;
  auto open = [&] {
    checkUnlockPinDialog(w->ctx, QStringLiteral("2468"), [&] { ++unlocked; });
    return dialogNamed("cvCheckPinDialog");
  };
  // Looks in current at every call, because reopening creates a new dialog with a new label.
  auto waitCue = [&]() -> QLabel * { return current ? current->findChild<QLabel *>(QStringLiteral("cvCheckPinWait")) : nullptr; };
  ASSERT_TRUE(open());
  EXPECT_TRUE(button("cvCheckPinOk")->isEnabled());
  ASSERT_NE(waitCue(), nullptr);
  EXPECT_FALSE(waitCue()->isVisible()) << "no wait before the first wrong try";
  QTest::keyClicks(child("cvCheckPin"), QStringLiteral("1111"));
  QTest::keyClick(child("cvCheckPin"), Qt::Key_Return);
  EXPECT_EQ(errorOf(child("cvCheckPin")), QStringLiteral("Wrong PIN"));
  EXPECT_TRUE(waitCue()->isVisible());
  EXPECT_EQ(waitCue()->text(), QStringLiteral("Wait 1 s before the next try."));
  QTest::keyClick(child("cvCheckPin"), Qt::Key_Escape);
  ASSERT_TRUE(closed());

  // Reopened at once: still waiting, and neither OK nor Enter tries the PIN.
  ASSERT_TRUE(open());
  // The old button went with the closed dialog. The new one must start disabled, since the wait
  // belongs to the count of wrong tries and not to the dialog that showed it.
  QPushButton *ok = button("cvCheckPinOk");
  EXPECT_FALSE(ok->isEnabled());
  EXPECT_TRUE(waitCue()->isVisible());
  QTest::keyClicks(child("cvCheckPin"), QStringLiteral("2468"));
  QTest::keyClick(child("cvCheckPin"), Qt::Key_Return);
  EXPECT_EQ(unlocked, 0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return ok->isEnabled(); }, 30000));
  EXPECT_FALSE(waitCue()->isVisible());
  // A second wrong try in the reopened dialog waits longer: the count went on too.
  child("cvCheckPin")->clear();
  QTest::keyClicks(child("cvCheckPin"), QStringLiteral("1111"));
  click(ok);
  // The first wrong try was made in the closed dialog and cost 1 s. This is counted as the second
  // and costs 2 s; a count kept by the dialog would have shown 1 s again.
  EXPECT_EQ(waitCue()->text(), QStringLiteral("Wait 2 s before the next try."));
  ASSERT_TRUE(cvtest::waitUntil([&] { return ok->isEnabled(); }, 30000));
  child("cvCheckPin")->clear();
  QTest::keyClicks(child("cvCheckPin"), QStringLiteral("2468"));
  click(ok);
  ASSERT_TRUE(closed());
  EXPECT_EQ(unlocked, 1);
  // The right PIN ends the count, in the local store too.
  EXPECT_TRUE(cvtest::waitUntil([&] { return bind().mainGetLocalOption(QStringLiteral("unlock-pin-tries")).isEmpty(); }));
}

// The tries count for the process and are kept in the local store: a check in another window, or
// after a restart (the count in memory forgotten), still waits and goes on counting.
TEST_F(SecurityDialogTest, WrongPinTriesHoldInEveryWindowAndAfterARestart) {
  int unlocked = 0;
  auto waitCue = [&]() -> QLabel * { return current ? current->findChild<QLabel *>(QStringLiteral("cvCheckPinWait")) : nullptr; };
  // Replaces whatever is in the field and submits with Enter. During a wait this neither unlocks
  // nor counts as a try, so callers that want a counted try must wait for OK first.
  auto tryPin = [&](const char *typed) {
    child("cvCheckPin")->clear();
    QTest::keyClicks(child("cvCheckPin"), QString::fromLatin1(typed));
    QTest::keyClick(child("cvCheckPin"), Qt::Key_Return);
  };
  checkUnlockPinDialog(w->ctx, QStringLiteral("2468"), [&] { ++unlocked; });
  ASSERT_TRUE(dialogNamed("cvCheckPinDialog"));
  tryPin("1111");
  ASSERT_TRUE(waitCue() && waitCue()->isVisible());
  QTest::keyClick(child("cvCheckPin"), Qt::Key_Escape);
  ASSERT_TRUE(closed());
  // The stored text is the count of wrong tries, a colon, and the time when the wait ends in
  // milliseconds. It is written in the background, hence the wait.
  EXPECT_TRUE(cvtest::waitUntil(
      [&] { return bind().mainGetLocalOption(QStringLiteral("unlock-pin-tries")).startsWith(QStringLiteral("1:")); }));

  // Another window (the settings opened anew): the same wait, then the second try waits longer.
  sessiontest::Window *first = w;
  sessiontest::Window &second = window(1, DesktopType::main);
  // The dialogs use the session object registered for their window, so the second window needs its
  // own.
  auto secondGlobal = FFI::create(second.ctx);
  second.ctx.registry().put(secondGlobal, {}, true);
  second.widget->show();
  // dialogNamed and bind both go through w, so it has to point at the second window while that one
  // is tested. It is set back afterwards for the steps on the first window.
  w = &second;
  checkUnlockPinDialog(second.ctx, QStringLiteral("2468"), [&] { ++unlocked; });
  ASSERT_TRUE(dialogNamed("cvCheckPinDialog"));
  // A try made during the wait would be ignored and the count would stay at 1.
  ASSERT_TRUE(cvtest::waitUntil([&] { return button("cvCheckPinOk")->isEnabled(); }, 30000));
  tryPin("1111");
  EXPECT_EQ(waitCue()->text(), QStringLiteral("Wait 2 s before the next try.")) << "the count went on";
  QTest::keyClick(child("cvCheckPin"), Qt::Key_Escape);
  ASSERT_TRUE(closed());
  w = first;
  ASSERT_TRUE(cvtest::waitUntil(
      [&] { return bind().mainGetLocalOption(QStringLiteral("unlock-pin-tries")).startsWith(QStringLiteral("2:")); }));

  // A restart: nothing in memory, the count and the wait's end come from the local store. An end
  // further off than a wait of that count (a clock set back) is cut to that wait.
  const qint64 farOff = QDateTime::currentMSecsSinceEpoch() + 600000;
  // Awaited so that the value is in the store before the memory is cleared and the dialog reads
  // it. The end lies 600 s ahead, while five wrong tries are worth 16 s.
  cvtest::await(bind().mainSetLocalOption(QStringLiteral("unlock-pin-tries"), QStringLiteral("5:") + QString::number(farOff)));
  forgetUnlockPinTriesInMemory();
  checkUnlockPinDialog(w->ctx, QStringLiteral("2468"), [&] { ++unlocked; });
  ASSERT_TRUE(dialogNamed("cvCheckPinDialog"));
  EXPECT_FALSE(button("cvCheckPinOk")->isEnabled()) << "the wait goes on after the restart";
  ASSERT_TRUE(waitCue()->isVisible());
  // Doubling from 1 s gives 16 s for the fifth try. The cue may already have dropped to 15 by the
  // time it is read, so both are accepted.
  EXPECT_TRUE(waitCue()->text() == QStringLiteral("Wait 16 s before the next try.") ||
              waitCue()->text() == QStringLiteral("Wait 15 s before the next try."))
      << waitCue()->text().toStdString();
  tryPin("2468");
  EXPECT_EQ(unlocked, 0);
  QTest::keyClick(child("cvCheckPin"), Qt::Key_Escape);
  ASSERT_TRUE(closed());

  // With the store emptied (as after a right PIN) a new process starts with no wait.
  cvtest::await(bind().mainSetLocalOption(QStringLiteral("unlock-pin-tries"), QString()));
  // Both places must be empty for a fresh start; a count left in memory would still impose the
  // wait.
  forgetUnlockPinTriesInMemory();
  checkUnlockPinDialog(w->ctx, QStringLiteral("2468"), [&] { ++unlocked; });
  ASSERT_TRUE(dialogNamed("cvCheckPinDialog"));
  EXPECT_TRUE(button("cvCheckPinOk")->isEnabled());
  tryPin("2468");
  ASSERT_TRUE(closed());
  EXPECT_EQ(unlocked, 1);
  // Releases the second session object before the fixture's TearDown takes the windows down.
  secondGlobal.reset();
}

}  // namespace
