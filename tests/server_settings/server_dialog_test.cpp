// The "ID/Relay Server" dialog and its clipboard buttons, typed into and clicked as a user would.
#include <QClipboard>
#include <QGuiApplication>
#include <QToolButton>

#include "common/server_config.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/server_settings_dialog.h"
#include "dialog_fixture.h"
#include "log.h"

namespace {

// Opens the server settings dialog on the session's dialogs and drives it through its widgets,
// then compares fields, messages, stored options and core calls. The four server options are
// emptied before and after a test, so no value leaks into the next one. Log lines are collected
// from SetUp on through a sink that captures the fixture, which is why TearDown has to remove it
// before the fixture is destroyed. Tests call open() first, since the field helpers look for
// widgets by name.
class ServerDialogTest : public securitytest::DialogTest {
 protected:
  void SetUp() override {
    DialogTest::SetUp();
    clearServers();
    // Comes after clearServers(), so that nothing done while emptying the options is left in the
    // record the tests look at.
    core().clearCalls();
    sink = cv::addLogSink([this](const QString &l) { logLines << l; });
  }
  void TearDown() override {
    cv::removeLogSink(sink);
    clearServers();
    DialogTest::TearDown();
  }
  void clearServers() {
    for (const char *k : {"custom-rendezvous-server", "relay-server", "api-server", "key"}) setGlobal(k, QString());
  }
  QWidget *open(std::function<void()> refresh = {}) {
    showServerSettings(sessionDialogs(*global), std::move(refresh));
    return dialogNamed("cvServerSettingsDialog");
  }
  // Select and Delete come first because keyClicks() inserts at the cursor. They also make an
  // empty text work: no key is typed then, yet the field ends up cleared. A failed ASSERT here
  // leaves this helper but not the calling test.
  void retype(const char *name, const QString &text) {
    QLineEdit *e = child(name);
    ASSERT_TRUE(e);
    e->selectAll();
    QTest::keyClick(e, Qt::Key_Delete);
    QTest::keyClicks(e, text);
  }
  // The order is ID, relay, API, key, and the tests compare by it. A missing field gives "?", so
  // it cannot pass for an empty one.
  QStringList shown() {
    QStringList out;
    for (const char *n : {"cvIdServer", "cvRelayServer", "cvApiServer", "cvServerKey"}) out << (child(n) ? child(n)->text() : QStringLiteral("?"));
    return out;
  }
  QStringList logLines;
  int sink = 0;
};

TEST_F(ServerDialogTest, OpensWithTheStoredValuesAndStoresTrimmedOnes) {
  setGlobal("custom-rendezvous-server", QStringLiteral("old.example.com"));
  setGlobal("key", QStringLiteral("oldkey"));
  // Drops what setting up the old values recorded; the check for main_set_option below must see
  // just the dialog's own calls.
  core().clearCalls();
  int refreshed = 0;
  ASSERT_TRUE(open([&] { ++refreshed; }));
  EXPECT_EQ(shown(), (QStringList{QStringLiteral("old.example.com"), QString(), QString(), QStringLiteral("oldkey")}));
  // The ID field has the keyboard: typing goes there at once.
  ASSERT_TRUE(cvtest::waitUntil([&] { return QApplication::focusWidget() == child("cvIdServer"); }));
  // Enter and Escape neither store nor close.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
  // Gives a delayed close or store the time to happen, since the next two checks expect that
  // nothing did.
  cvtest::drainPendingTasks(50);
  EXPECT_TRUE(current && current->isVisible());
  EXPECT_TRUE(core().callsOf("main_set_option").empty());

  retype("cvIdServer", QStringLiteral("  127.0.0.2/ "));
  retype("cvRelayServer", QStringLiteral("127.0.0.3:21117"));
  retype("cvApiServer", QStringLiteral("api.example.com"));
  click(button("cvServerSettingsOk"));
  // A bad API address: its error under the field, "Failed", nothing stored, still open.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !toasts().isEmpty(); }));
  EXPECT_EQ(toasts(), QStringList{QStringLiteral("Failed")});
  EXPECT_EQ(errorOf(child("cvApiServer")), QStringLiteral("API Server: must start with http:// or https://"));
  // The new ID was acceptable, yet the old one is still stored: one bad field holds back the whole
  // set, so no mix of old and new servers is left behind.
  EXPECT_EQ(globalOption("custom-rendezvous-server"), QStringLiteral("old.example.com"));
  EXPECT_TRUE(current->isVisible());

  retype("cvApiServer", QStringLiteral("https://api.example.com/"));
  click(button("cvServerSettingsOk"));
  ASSERT_TRUE(closed());
  EXPECT_EQ(toasts().last(), QStringLiteral("Successful"));
  // OK was clicked twice by now, and the refused click must not have called the refresh.
  EXPECT_EQ(refreshed, 1);
  EXPECT_EQ(globalOption("custom-rendezvous-server"), QStringLiteral("127.0.0.2"));
  EXPECT_EQ(globalOption("relay-server"), QStringLiteral("127.0.0.3:21117"));
  EXPECT_EQ(globalOption("api-server"), QStringLiteral("https://api.example.com"));
  EXPECT_EQ(globalOption("key"), QStringLiteral("oldkey"));
}

// Export reads the fields as typed, without OK, and import writes to both fields and options.
// Messages pile up over the test, so waiting for a size of 2 and then 3 tells the failed import
// from the successful one.
TEST_F(ServerDialogTest, ExportThenImportCarriesTheFourValues) {
  ASSERT_TRUE(open());
  retype("cvIdServer", QStringLiteral(" 127.0.0.2 "));
  retype("cvRelayServer", QStringLiteral("127.0.0.3"));
  retype("cvApiServer", QStringLiteral("http://api.example.com/"));
  retype("cvServerKey", QStringLiteral("Secret+Key="));
  auto *exportButton = current->findChild<QToolButton *>(QStringLiteral("cvExportServerConfig"));
  auto *importButton = current->findChild<QToolButton *>(QStringLiteral("cvImportServerConfig"));
  ASSERT_TRUE(exportButton && importButton);
  EXPECT_EQ(exportButton->toolTip(), QStringLiteral("Export Server Config"));
  EXPECT_EQ(importButton->toolTip(), QStringLiteral("Import server config"));
  QTest::mouseClick(exportButton, Qt::LeftButton);
  const QString text = QGuiApplication::clipboard()->text();
  // Export trims blanks but keeps the closing slash of the API address; the slash goes on import,
  // as the last checks show.
  EXPECT_EQ(ServerConfig::decode(text), ServerConfig(QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                                                     QStringLiteral("http://api.example.com/"), QStringLiteral("Secret+Key=")));
  EXPECT_EQ(toasts(), QStringList{QStringLiteral("Export server configuration successfully")});
  EXPECT_TRUE(core().callsOf("main_set_option").empty()) << "exporting stores nothing";
  // The key never reaches the log, neither as the text nor inside it.
  for (const QString &line : logLines) {
    EXPECT_FALSE(line.contains(text)) << line.toStdString();
    // Looks for the key without its final "=", so a line that cuts the padding off is caught as
    // well.
    EXPECT_FALSE(line.contains(QStringLiteral("Secret+Key"))) << line.toStdString();
  }

  // Garbage on the clipboard: a clear message, the fields and options untouched.
  QGuiApplication::clipboard()->setText(QStringLiteral("no configuration"));
  QTest::mouseClick(importButton, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return toasts().size() == 2; }));
  EXPECT_EQ(toasts().last(), QStringLiteral("Invalid server configuration"));
  // The blanks around the address are still there, which shows that the field was not even
  // rewritten with a cleaned value.
  EXPECT_EQ(shown()[0], QStringLiteral(" 127.0.0.2 "));

  // The exported text imported into emptied fields: the cleaned values are shown and stored at once.
  for (const char *n : {"cvIdServer", "cvRelayServer", "cvApiServer", "cvServerKey"}) retype(n, QString());
  QGuiApplication::clipboard()->setText(text);
  QTest::mouseClick(importButton, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return toasts().size() == 3; }));
  EXPECT_EQ(toasts().last(), QStringLiteral("Import server configuration successfully"));
  EXPECT_EQ(shown(), (QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("127.0.0.3"),
                                  QStringLiteral("http://api.example.com"), QStringLiteral("Secret+Key=")}));
  // OK was not clicked in this test, so the value can have come into the options through the
  // import alone.
  EXPECT_EQ(globalOption("api-server"), QStringLiteral("http://api.example.com"));
  EXPECT_EQ(globalOption("key"), QStringLiteral("Secret+Key="));
  EXPECT_TRUE(current->isVisible()) << "the import leaves the dialog open";
}

TEST_F(ServerDialogTest, UnreadableOptionsOpenAnEmptyDialog) {
  // The scripted reply is cut-off JSON, so reading the stored options fails while the dialog is
  // being opened.
  core().script("main_get_options", {{"value", "{not json"}});
  ASSERT_TRUE(open());
  // Four empty texts: the fields exist, as a missing one would read "?", and hold nothing.
  EXPECT_EQ(shown(), QStringList(4));
  bool noted = false;
  // Compares the start of the line, as the rest may carry details of the parse error.
  for (const QString &l : logLines) noted |= l.startsWith(QStringLiteral("Invalid server config: "));
  EXPECT_TRUE(noted);
}

}  // namespace
