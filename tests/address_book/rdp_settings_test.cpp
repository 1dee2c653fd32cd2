// The RDP settings of a peer typed into for real: the port filter, the three values stored in
// order, a stored password that never comes back into the dialog, and Cancel storing nothing.
#include "ab_fixture.h"
#include "common/widgets/rdp_settings_dialog.h"
#include "drawn_colors.h"

namespace {

using nlohmann::json;

class RdpSettingsTest : public logintest::LoginTest {
 protected:
  const QString peer = QStringLiteral("424242");
  void openDialog() {
    RdpSettingsDialog::open(w->ctx, peer);
    ASSERT_TRUE(cvtest::waitUntil([&] { return shown<QWidget>(QStringLiteral("cvRdpSettingsDialog")) != nullptr; }, 30000));
  }
  void clickButton(const QString &objectName) {
    auto *b = shown<QPushButton>(objectName);
    ASSERT_NE(b, nullptr) << objectName.toStdString();
    QTest::mouseClick(b, Qt::LeftButton);
  }
  bool closed() {
    return cvtest::waitUntil([&] { return shown<QWidget>(QStringLiteral("cvRdpSettingsDialog")) == nullptr; }, 30000);
  }
  // key=value of each main_set_peer_option call for the peer, in order.
  QStringList stored() {
    QStringList out;
    for (const auto &c : core().callsOf("main_set_peer_option"))
      if (c.value("id", std::string()) == peer.toStdString())
        out << QString::fromStdString(c.value("key", std::string()) + "=" + c.value("value", std::string()));
    return out;
  }
  QString option(const char *key) {
    return cvtest::await(core_().mainGetPeerOption(peer, QString::fromUtf8(key)));
  }
};

TEST_F(RdpSettingsTest, ThePortFieldKeepsOnlyAWholePortNumber) {
  openDialog();
  struct Case {
    const char *typed;
    const char *kept;
  } cases[] = {{"65535", "65535"}, {"0", "0"}, {"65536", ""}, {"08", ""}, {"12a", ""}, {"3390", "3390"}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.typed);
    clearField(QStringLiteral("cvRdpPort"));
    typeInto(QStringLiteral("cvRdpPort"), QString::fromUtf8(c.typed));
    EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvRdpPort"))->text(), QString::fromUtf8(c.kept));
  }
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvRdpPort"))->placeholderText(), QStringLiteral("3389"));
  EXPECT_EQ(RdpSettingsDialog::filterPort(QStringLiteral(" 1")), QString());
}

// With a password stored, the empty password field's placeholder is the only thing that says so
// and how to replace it: it was cut after "A password is sto".
TEST_F(RdpSettingsTest, TheStoredPasswordTipIsShownWhole) {
  auto kept = core_().mainSetPeerOption(peer, QStringLiteral("rdp_password"), QStringLiteral("kept"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return kept.isFinished(); }));
  openDialog();
  auto *password = shown<QLineEdit>(QStringLiteral("cvRdpPassword"));
  ASSERT_NE(password, nullptr);
  const QString tip = password->placeholderText();
  ASSERT_FALSE(tip.isEmpty());
  // The field gets its width from the dialog's layout.
  const int whole = QFontMetrics(password->font()).horizontalAdvance(tip) - 1;
  cvtest::waitUntil([&] { return cvtest::shownTextWidth(password, tip) >= whole; });
  EXPECT_GE(cvtest::shownTextWidth(password, tip), whole) << tip.toStdString();
  clickButton(QStringLiteral("cvRdpCancel"));
  ASSERT_TRUE(closed());
}

// OK closed the dialog before its writes: a write that failed lost what was typed. It stays open
// with the typed values, writes nothing after the failed one, and OK then stores them all.
TEST_F(RdpSettingsTest, AFailedWriteKeepsTheDialogOpenWithWhatWasTyped) {
  openDialog();
  typeInto(QStringLiteral("cvRdpPort"), QStringLiteral("3391"));
  typeInto(QStringLiteral("cvRdpUsername"), QStringLiteral("ops"));
  typeInto(QStringLiteral("cvRdpPassword"), QStringLiteral("RdpPw-2"));
  core().clearCalls();
  // The port is written; the user name fails.
  core().script("main_set_peer_option", {{"value", nullptr}, {"once", true}});
  core().script("main_set_peer_option", {{"error", {{"code", "io"}, {"message", "disk full"}}}, {"once", true}});
  clickButton(QStringLiteral("cvRdpOk"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return prompts->of(cvtest::RecordingPrompts::Kind::toast).size() == 1; }));
  EXPECT_EQ(prompts->of(cvtest::RecordingPrompts::Kind::toast)[0].toast.text, QStringLiteral("Failed"));
  // A write after the failed one would be a call to the core, made and answered by the end of the
  // settling.
  cvtest::settle();
  EXPECT_EQ(stored().size(), 2) << "nothing after the failed write";
  ASSERT_NE(shown<QWidget>(QStringLiteral("cvRdpSettingsDialog")), nullptr) << "the dialog stays open";
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvRdpPort"))->text(), QStringLiteral("3391"));
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvRdpUsername"))->text(), QStringLiteral("ops"));
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvRdpPassword"))->text(), QStringLiteral("RdpPw-2"));

  core().clearCalls();
  clickButton(QStringLiteral("cvRdpOk"));
  ASSERT_TRUE(closed());
  ASSERT_TRUE(cvtest::waitUntil([&] { return stored().size() == 3; }));
  EXPECT_EQ(option("rdp_port"), QStringLiteral("3391"));
  EXPECT_EQ(option("rdp_username"), QStringLiteral("ops"));
  EXPECT_EQ(option("rdp_password"), QStringLiteral("RdpPw-2"));
  // The next test starts from a peer without stored values.
  for (const char *key : {"rdp_port", "rdp_username", "rdp_password"})
    cvtest::await(core_().mainSetPeerOption(peer, QString::fromUtf8(key), QString()));
}

TEST_F(RdpSettingsTest, ValuesAreStoredInOrderAndTheStoredPasswordStaysOutOfTheDialog) {
  // First time: everything typed is stored, the password masked in the call log.
  openDialog();
  typeInto(QStringLiteral("cvRdpPort"), QStringLiteral("3390"));
  typeInto(QStringLiteral("cvRdpUsername"), QStringLiteral(" admin"));
  typeInto(QStringLiteral("cvRdpPassword"), QStringLiteral("RdpPw-1"));
  core().clearCalls();
  clickButton(QStringLiteral("cvRdpOk"));
  ASSERT_TRUE(closed());
  ASSERT_TRUE(cvtest::waitUntil([&] { return stored().size() == 3; }));
  EXPECT_EQ(stored(), (QStringList{QStringLiteral("rdp_port=3390"), QStringLiteral("rdp_username= admin"),
                                   QStringLiteral("rdp_password=***")}));
  EXPECT_EQ(option("rdp_password"), QStringLiteral("RdpPw-1"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return prompts->of(cvtest::RecordingPrompts::Kind::toast).size() == 1; }));
  EXPECT_EQ(prompts->of(cvtest::RecordingPrompts::Kind::toast)[0].toast.text, QStringLiteral("Successful"));

  // Again: the stored values come back, except the password, whose empty field says one is kept.
  openDialog();
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvRdpPort"))->text(), QStringLiteral("3390"));
  EXPECT_EQ(shown<QLineEdit>(QStringLiteral("cvRdpUsername"))->text(), QStringLiteral(" admin"));
  auto *password = shown<QLineEdit>(QStringLiteral("cvRdpPassword"));
  EXPECT_EQ(password->text(), QString());
  EXPECT_EQ(password->placeholderText(), QStringLiteral("A password is stored; type a new one to replace it"));
  EXPECT_EQ(password->maxLength(), int(qMin<quint64>(core_().mainMaxEncryptLen(), 4096)));
  // The eye shows nothing but what is typed.
  auto *eye = shown<QToolButton>(QStringLiteral("cvPasswordEye"));
  ASSERT_NE(eye, nullptr);
  QTest::mouseClick(eye, Qt::LeftButton);
  EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
  EXPECT_EQ(password->displayText(), QString());
  core().clearCalls();
  clickButton(QStringLiteral("cvRdpOk"));  // untouched: the stored password is kept
  ASSERT_TRUE(closed());
  ASSERT_TRUE(cvtest::waitUntil([&] { return stored().size() == 2; }));
  // A password write would follow the two as a call to the core, made by the end of the settling.
  cvtest::settle();
  EXPECT_EQ(stored(), (QStringList{QStringLiteral("rdp_port=3390"), QStringLiteral("rdp_username= admin")}));
  EXPECT_EQ(option("rdp_password"), QStringLiteral("RdpPw-1"));

  // Cancel stores nothing, whatever was typed.
  openDialog();
  typeInto(QStringLiteral("cvRdpPort"), QStringLiteral("1"));
  typeInto(QStringLiteral("cvRdpPassword"), QStringLiteral("other"));
  core().clearCalls();
  clickButton(QStringLiteral("cvRdpCancel"));
  ASSERT_TRUE(closed());
  // A write would be a call to the core, made and answered by the end of the settling.
  cvtest::settle();
  EXPECT_TRUE(stored().isEmpty());
  EXPECT_EQ(option("rdp_password"), QStringLiteral("RdpPw-1"));
}

}  // namespace
