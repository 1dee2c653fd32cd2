// Two-factor set-up, the bot token and the trusted-device list against the stand-in core, which
// checks authenticator codes and keeps the devices.
#include <QCheckBox>
#include <QDateTime>
#include <QHeaderView>
#include <QScrollBar>
#include <QTableView>

#include "common/widgets/code_fields.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/two_factor_dialogs.h"
#include "dialog_fixture.h"
#include "models/trusted_devices.h"
#include "totp_code.h"

namespace {

// Opens the two-factor, bot and trusted-device dialogs, types and clicks in them like a user, and
// compares the widgets with what the core holds afterwards. The lookups work on the dialog in
// current, which dialogNamed() moves on, so a nested dialog has to put the outer one back. Answers
// from the core arrive later, which is why results are awaited and the absence of a call is
// checked only after pending tasks have run. Two-factor state, bot and devices are kept by the
// core, so they are reset around each test.
class TwoFactorDialogTest : public securitytest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    reset();
    // Has to follow reset(), which itself clears the trusted devices; that call would spoil the
    // tests that count main_clear_trusted_devices.
    core().clearCalls();
  }
  void TearDown() override {
    reset();
    DialogTest::TearDown();
  }
  void reset() {
    setGlobal("2fa", QString());
    setGlobal("bot", QString());
    // Awaited, because a clear still under way could remove devices that the test trusts next.
    cvtest::await(bind().mainClearTrustedDevices());
  }
  // The age decides both the place in the table and the days left. A failed ASSERT here leaves
  // only this helper, not the calling test.
  void trust(const char *id, int daysAgo) {
    ASSERT_EQ(sim({{"cmd", "trusted_device"}, {"id", id}, {"name", "user"}, {"platform", "Linux"}, {"days_ago", daysAgo}})["ok"],
              true);
  }
  // Column 2 holds the ID. A missing table gives an empty list too, just like a table without
  // rows.
  QStringList tableIds() {
    QStringList ids;
    auto *table = child<QTableView>("cvTrustedDevices");
    for (int r = 0; table && r < table->model()->rowCount(); ++r) ids << table->model()->index(r, 2).data().toString();
    return ids;
  }
  // Answers the question that appears on top of the device list. dialogNamed() and closed() then
  // refer to the confirmation, so current is set back to the list for the checks that follow.
  void confirm() {
    // A QPointer becomes null if the list is destroyed in the meantime, where a plain pointer
    // would dangle.
    QPointer<QWidget> list = current;
    ASSERT_TRUE(dialogNamed("cvConfirmDialog"));
    EXPECT_EQ(child<QLabel>("cvConfirmText")->text(), QStringLiteral("Confirm Delete?"));
    click(button("cvConfirmOk"));
    ASSERT_TRUE(closed());
    current = list;
  }
};

TEST_F(TwoFactorDialogTest, SetUpTakesOnlyTheCodeOfTheShownSecret) {
  int refreshed = 0;
  // With two-factor off this opens the set-up dialog; the same call further down, with it on,
  // switches it off directly. The callback runs after either change.
  change2fa(w->ctx, [&] { ++refreshed; });
  ASSERT_TRUE(dialogNamed("cvEnable2faDialog"));
  auto *qr = current->findChild<QrCodeView *>(QStringLiteral("cvTwoFactorQr"));
  ASSERT_TRUE(qr);
  EXPECT_FALSE(qr->image().isNull());
  EXPECT_EQ(qr->size(), QSize(160, 160));
  const QString secret = child<QLabel>("cvTwoFactorSecret")->text();
  // The test plays the authenticator app: it decodes the secret shown in the label and computes
  // the code for the current time from it.
  const auto key = cvtest::base32Key(secret);
  ASSERT_TRUE(key && !key->isEmpty()) << secret.toStdString();
  const QString right = cvtest::totpAt(*key, QDateTime::currentSecsSinceEpoch());
  // Keeps the wrong code wrong even in the rare case that the right one happens to be 000000.
  const QString wrong = right == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000");

  QLineEdit *code = child("cvTwoFactorCode");
  QPushButton *ok = button("cvEnable2faOk");
  ASSERT_TRUE(code && ok);
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == code; }));
  EXPECT_FALSE(ok->isEnabled());
  // Six digits verify at once; a wrong code is named under the field.
  QTest::keyClicks(code, wrong);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !errorOf(code).isEmpty(); }));
  EXPECT_EQ(errorOf(code), QStringLiteral("Can't verify the code. Check that the code and the local time settings are correct"));
  EXPECT_TRUE(current->isVisible());
  EXPECT_FALSE(bind().mainHasValid2FaSync());
  // The next change clears it; a seventh digit disables OK.
  QTest::keyClicks(code, QStringLiteral("1"));
  EXPECT_NE(errorOf(code), QStringLiteral("Can't verify the code. Check that the code and the local time settings are correct"));
  EXPECT_FALSE(ok->isEnabled());
  // A seventh digit typed while the core still weighs the six: its late verdict leaves the field's
  // own word on the seven digits in place.
  code->selectAll();
  // Two answers, each used once and held back by 400 ms: the first for the dialog's check, the
  // second for the question the test asks itself below.
  core().script("main_verify2fa", {{"value", false}, {"delay_ms", 400}, {"once", true}});
  core().script("main_verify2fa", {{"value", false}, {"delay_ms", 400}, {"once", true}});
  QTest::keyClicks(code, wrong);
  // The first wrong code already made one call, so the second one means that the delayed check has
  // begun.
  ASSERT_TRUE(cvtest::waitUntil([&] { return core().callsOf("main_verify2fa").size() >= 2; }));
  QTest::keyClicks(code, QStringLiteral("1"));
  const QString own = errorOf(code);
  EXPECT_FALSE(own.isEmpty());
  // A second question asked after the dialog's: once it is answered, so is the dialog's.
  cvtest::await(bind().mainVerify2Fa(wrong));
  // Lets the dialog act on its late verdict before the text under the field is compared.
  cvtest::drainPendingTasks(50);
  EXPECT_EQ(errorOf(code), own);
  // From here on the core judges codes itself again, which the right code needs.
  core().clearScripts();
  code->selectAll();
  // The six digits replace the selected seven and close the dialog without a click on OK.
  QTest::keyClicks(code, right);
  ASSERT_TRUE(closed());
  EXPECT_EQ(refreshed, 1);
  EXPECT_TRUE(bind().mainHasValid2FaSync());

  // Switching it off needs no dialog and forgets the trusted devices.
  trust("dev-a", 1);
  change2fa(w->ctx, [&] { ++refreshed; });
  ASSERT_TRUE(cvtest::waitUntil([&] { return refreshed == 2; }));
  EXPECT_FALSE(bind().mainHasValid2FaSync());
  EXPECT_TRUE(cvtest::await(bind().mainGetTrustedDevices()).isEmpty());
}

TEST_F(TwoFactorDialogTest, TheBotTokenIsCheckedByTheCore) {
  int refreshed = 0;
  changeBot(w->ctx, [&] { ++refreshed; });
  ASSERT_TRUE(dialogNamed("cvBotDialog"));
  QLineEdit *token = child("cvBotToken");
  ASSERT_TRUE(token);
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == token; }));
  // Nothing typed (or blanks only): OK does nothing.
  QTest::keyClicks(token, QStringLiteral("   "));
  click(button("cvBotOk"));
  // A check started by mistake would get the time to show up in the call log.
  cvtest::drainPendingTasks(50);
  EXPECT_TRUE(core().callsOf("main_verify_bot").empty());
  // A refused token: the core's answer, translated, stays on screen.
  QTest::keyClicks(token, QStringLiteral("not-a-token"));
  click(button("cvBotOk"));
  auto *error = child<QLabel>("cvBotError");
  ASSERT_TRUE(cvtest::waitUntil([&] { return error->isVisibleTo(current); }));
  EXPECT_EQ(error->text(), QStringLiteral("The bot token is not valid"));
  // After a refusal OK must be there for another try.
  EXPECT_TRUE(button("cvBotOk")->isVisibleTo(current));
  EXPECT_FALSE(bind().mainHasValidBotSync());
  token->clear();
  // The blanks around the token must not make the check fail.
  QTest::keyClicks(token, QStringLiteral(" 123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr "));
  click(button("cvBotOk"));
  ASSERT_TRUE(closed());
  EXPECT_EQ(refreshed, 1);
  EXPECT_TRUE(bind().mainHasValidBotSync());
  // With a valid bot in place the same call removes it and opens no dialog.
  changeBot(w->ctx, [&] { ++refreshed; });
  ASSERT_TRUE(cvtest::waitUntil([&] { return refreshed == 2; }));
  EXPECT_FALSE(bind().mainHasValidBotSync());
}

// Enter in the token field did nothing; it verifies like OK, once while the check runs.
TEST_F(TwoFactorDialogTest, EnterInTheBotTokenFieldVerifies) {
  int refreshed = 0;
  changeBot(w->ctx, [&] { ++refreshed; });
  ASSERT_TRUE(dialogNamed("cvBotDialog"));
  QLineEdit *token = child("cvBotToken");
  ASSERT_TRUE(token);
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == token; }));
  QTest::keyClicks(token, QStringLiteral("123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr"));
  QTest::keyClick(token, Qt::Key_Return);
  QTest::keyClick(token, Qt::Key_Return);  // again while the first check runs
  ASSERT_TRUE(closed());
  EXPECT_EQ(refreshed, 1);
  EXPECT_TRUE(bind().mainHasValidBotSync());
  // Two presses of Enter, one question to the core: the second press must not start another check.
  EXPECT_EQ(core().callsOf("main_verify_bot").size(), 1u);
}

TEST_F(TwoFactorDialogTest, DeletingEveryDeviceClearsThemInOneCall) {
  trust("dev-old", 30);
  trust("dev-new", 1);
  trust("dev-mid", 10);
  manageTrustedDeviceDialog(w->ctx);
  ASSERT_TRUE(dialogNamed("cvTrustedDevicesDialog"));
  // The newest comes first: 1, 10 and 30 days ago. The devices were trusted in another order, so
  // this is not just the order of adding.
  EXPECT_EQ(tableIds(), (QStringList{QStringLiteral("dev-new"), QStringLiteral("dev-mid"), QStringLiteral("dev-old")}));
  auto *table = child<QTableView>("cvTrustedDevices");
  // Column 4 holds the days left: trusted 1 day ago with 89 to go, so 90 in all.
  EXPECT_EQ(table->model()->index(0, 4).data().toString(), QStringLiteral("89"));
  QPushButton *del = button("cvTrustedDelete");
  auto *all = child<QCheckBox>("cvTrustedSelectAll");
  ASSERT_TRUE(del && all);
  EXPECT_FALSE(del->isEnabled());
  // Every row chosen by hand switches select-all on; one taken back switches it off.
  for (int r = 0; r < 3; ++r) table->model()->setData(table->model()->index(r, 0), Qt::Checked, Qt::CheckStateRole);
  EXPECT_TRUE(all->isChecked());
  table->model()->setData(table->model()->index(1, 0), Qt::Unchecked, Qt::CheckStateRole);
  EXPECT_FALSE(all->isChecked());
  EXPECT_TRUE(del->isEnabled());
  // One row is still unchecked here, so the click has to select that one as well for everything to
  // be deleted.
  QTest::mouseClick(all, Qt::LeftButton);
  EXPECT_TRUE(all->isChecked());
  click(del);
  confirm();
  ASSERT_TRUE(cvtest::waitUntil([&] { return tableIds().isEmpty(); }));
  // With all devices selected the list is cleared as a whole, and no removal by ID is sent.
  EXPECT_EQ(core().callsOf("main_clear_trusted_devices").size(), 1u);
  EXPECT_TRUE(core().callsOf("main_remove_trusted_devices").empty());
  EXPECT_TRUE(cvtest::await(bind().mainGetTrustedDevices()).isEmpty());
  EXPECT_FALSE(del->isEnabled());
}

TEST_F(TwoFactorDialogTest, TheDeviceTableShrinksToShowEveryColumnInTheDialogsWidth) {
  // trust() gives every device the name "user"; this test needs names of different length.
  auto trustNamed = [](const char *id, const char *name) {
    ASSERT_EQ(sim({{"cmd", "trusted_device"}, {"id", id}, {"name", name}, {"platform", "Linux"}, {"days_ago", 1}})["ok"], true);
  };
  struct Case {
    const char *name;
    const char *id;
    const char *user;
    bool shrinks;
  } cases[] = {{"short entries", "dev-1", "user", false},
               {"a long ID and user name", "workstation-second-floor-42", "a-rather-long-directory-user-name", true}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    cvtest::await(bind().mainClearTrustedDevices());
    trustNamed(c.id, c.user);
    manageTrustedDeviceDialog(w->ctx);
    ASSERT_TRUE(dialogNamed("cvTrustedDevicesDialog"));
    auto *table = child<QTableView>("cvTrustedDevices");
    ASSERT_NE(table, nullptr);
    // Lets pending layout work finish, since the geometry is measured right after.
    cvtest::drainPendingTasks(50);
    QHeaderView *header = table->horizontalHeader();
    const int last = table->model()->columnCount() - 1;
    // The width the last column needs is the larger of its heading and its widest cell. The cast
    // is there because QTableView makes sizeHintForColumn protected, while the base class has it
    // public.
    const int want = std::max(header->sectionSizeHint(last), static_cast<QAbstractItemView *>(table)->sizeHintForColumn(last));
    EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
    // The column's left edge plus the needed width must lie within the viewport; the hidden scroll
    // bar alone would not show a cut-off cell.
    EXPECT_LE(header->sectionPosition(last) + want, table->viewport()->width()) << "the last column is whole";
    EXPECT_GE(header->sectionSize(last), want);
    // QFontInfo gives the size actually used in pixels, so the table and its parent can be
    // compared however their fonts were set. Short entries must keep the normal size.
    EXPECT_EQ(QFontInfo(table->font()).pixelSize() < QFontInfo(table->parentWidget()->font()).pixelSize(), c.shrinks);
    click(button("cvTrustedClose"));
    ASSERT_TRUE(closed());
  }
}

TEST_F(TwoFactorDialogTest, AnUnreadableListIsNeverClearedWhole) {
  trust("dev-a", 1);
  trust("dev-b", 2);
  trust("dev-c", 3);
  // The core's list with an entry the table cannot read between the others.
  nlohmann::json stored = nlohmann::json::parse(cvtest::await(bind().mainGetTrustedDevices()).toStdString());
  // Reading stops at the second of three entries, so the table shows one device although the core
  // holds three.
  stored[1].erase("platform");
  // Used once, for the dialog's first reading; later questions get the core's real list.
  core().script("main_get_trusted_devices", {{"value", stored.dump()}, {"once", true}});
  manageTrustedDeviceDialog(w->ctx);
  ASSERT_TRUE(dialogNamed("cvTrustedDevicesDialog"));
  ASSERT_EQ(tableIds().size(), 1) << "the entries before the unreadable one are listed";
  QTest::mouseClick(child<QCheckBox>("cvTrustedSelectAll"), Qt::LeftButton);
  click(button("cvTrustedDelete"));
  confirm();
  ASSERT_TRUE(cvtest::waitUntil([&] { return tableIds().isEmpty(); }));
  // Select-all covers every row shown, yet clearing would also drop the two devices that the user
  // never saw. The removal has to name the listed one.
  EXPECT_TRUE(core().callsOf("main_clear_trusted_devices").empty());
  ASSERT_EQ(core().callsOf("main_remove_trusted_devices").size(), 1u);
  const auto left = parseTrustedDevices(cvtest::await(bind().mainGetTrustedDevices()));
  EXPECT_EQ(left.devices.size(), 2) << "only the listed device went";
}

TEST_F(TwoFactorDialogTest, ConfirmationTakesEnterAndEscape) {
  int confirmed = 0;
  // Escape closes the dialog without running the callback and Return runs it, so two rounds must
  // count 1.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    CommonConfirmDialog(sessionDialogs(*global), QStringLiteral("cancel-2fa-confirm-tip"), [&] { ++confirmed; });
    ASSERT_TRUE(dialogNamed("cvConfirmDialog"));
    QTest::keyClick(current, key);
    ASSERT_TRUE(closed());
  }
  EXPECT_EQ(confirmed, 1);
}

}  // namespace
