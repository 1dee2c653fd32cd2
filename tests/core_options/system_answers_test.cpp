// Installation, update check, the common channel's status values and actions, through the bridge.
#include <QElapsedTimer>

#include "options_fixture.h"

using cvtest::await;
using cvtest::TestWindow;
using nlohmann::json;

namespace {

// The tests set up the core's state with the test controls and the simulator's commands, then ask
// for the result through the bridge. Status values are returned by the call, while update checks,
// downloads and printer installations answer later with global events. A test therefore opens its
// TestWindow before it starts such an action and waits for the window's event list to grow. That
// list is never emptied, so a second answer is awaited as size 2 and read at index 1.
class SystemAnswersTest : public cvtest::OptionsTest {
 protected:
  // Installation and password records are stored in the core and survive a reload. Left in place,
  // they would break the tests that begin by expecting nothing installed and no password set.
  void TearDown() override {
    setUpdate("", "");
    for (const char *key : {"installed", "install-path", "install-options", "installed-version", "permanent-password"})
      setPrivateOption(key, "");
    OptionsTest::TearDown();
  }
};

TEST_F(SystemAnswersTest, InstallationIsRecordedAndSurvivesARestart) {
  EXPECT_FALSE(impl.mainIsInstalled());
  EXPECT_FALSE(impl.mainIsInstalledLowerVersion());
  EXPECT_FALSE(impl.installShowRunWithoutInstall());
  EXPECT_FALSE(impl.installInstallPath().isEmpty());
  EXPECT_EQ(json::parse(impl.installInstallOptions().toStdString()), json::object());  // both boxes checked

  // The options text names the boxes that are checked. Only "startmenu" is given, so the start
  // menu entry reads "1" below and the desktop one "0", unlike the empty object before, which
  // stands for both.
  await(impl.installInstallMe(QStringLiteral(" startmenu"), QStringLiteral("/opt/Apps/Taveron")));
  // Loading the options again stands in for the restart, so the answers that follow must come from
  // what was stored.
  reloadOptions();
  EXPECT_TRUE(impl.mainIsInstalled());
  EXPECT_FALSE(impl.mainIsInstalledLowerVersion());
  EXPECT_EQ(impl.installInstallPath(), QStringLiteral("/opt/Apps/Taveron"));
  const json options = json::parse(impl.installInstallOptions().toStdString());
  EXPECT_EQ(options.value("STARTMENUSHORTCUTS", ""), "1");
  EXPECT_EQ(options.value("DESKTOPSHORTCUTS", ""), "0");

  // An older copy installed earlier is reported, and upgrading it clears that.
  setPrivateOption("installed-version", "1.0.0");
  EXPECT_TRUE(impl.mainIsInstalledLowerVersion());
  impl.mainUpdateMe();
  EXPECT_FALSE(impl.mainIsInstalledLowerVersion());
}

TEST_F(SystemAnswersTest, UpdateCheckAnswersTheMainWindowsWithTheFoundAddress) {
  TestWindow mainWindow(QStringLiteral("main"));
  // This window exists to show that the answer stays away from windows that are not main ones.
  TestWindow remote(QStringLiteral("remote,3"));
  await(mainWindow.impl.mainGetSoftwareUpdateUrl());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !mainWindow.named("check_software_update_finish").empty(); }));
  EXPECT_EQ(mainWindow.named("check_software_update_finish")[0]["url"], "");  // nothing found
  EXPECT_EQ(impl.mainGetNewVersion(), QString());

  setUpdate("https://example.org/releases/tag/1.5.0", "1.5.0");
  await(mainWindow.impl.mainGetSoftwareUpdateUrl());
  // The first answer is still in the list, so waiting for a non-empty list would succeed before
  // the second check had ended.
  ASSERT_TRUE(cvtest::waitUntil([&] { return mainWindow.named("check_software_update_finish").size() == 2; }));
  EXPECT_EQ(mainWindow.named("check_software_update_finish")[1]["url"], "https://example.org/releases/tag/1.5.0");
  EXPECT_EQ(impl.mainGetNewVersion(), QStringLiteral("1.5.0"));
  EXPECT_TRUE(remote.named("check_software_update_finish").empty());
}

TEST_F(SystemAnswersTest, DownloadRunsToItsEndAndIsGoneOnceCancelled) {
  TestWindow mainWindow(QStringLiteral("main"));
  const QString file = impl.mainGetCommonSync(QStringLiteral("download-file-1.5.0"));
  EXPECT_FALSE(file.startsWith(QStringLiteral("error:")));
  EXPECT_TRUE(file.contains(QStringLiteral("1.5.0")));
  // The version becomes part of a file name, so an empty one or one with a slash is answered with
  // an error text.
  for (const char *bad : {"download-file-../../etc/passwd", "download-file-", "download-file-1.5/x"})
    EXPECT_TRUE(impl.mainGetCommonSync(qs(bad)).startsWith(QStringLiteral("error:"))) << bad;

  // The download is really fetched: from a closed port it ends with its error, and once cancelled
  // it is gone.
  await(mainWindow.impl.mainSetCommon(QStringLiteral("download-new-version"),
                                      QStringLiteral("http://127.0.0.1:1/releases/download/1.5.0/") + file));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !mainWindow.named("download-new-version").empty(); }));
  const json started = mainWindow.named("download-new-version")[0];
  ASSERT_TRUE(started.contains("id")) << started.dump();
  // The id from the start event is the only handle on this download: it forms the key for its
  // progress and is also the value that cancels it.
  const QString dataKey = QStringLiteral("download-data-") + QString::fromStdString(started["id"].get<std::string>());
  json data;
  // The error field stays null while the download runs, so polling stops once the failure has been
  // recorded. The last answer read remains in data for the check below.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    data = json::parse(impl.mainGetCommonSync(dataKey).toStdString());
    return !data["error"].is_null();
  }));
  EXPECT_TRUE(data["downloaded_size"].is_number_integer());

  // The cancel comes from another bridge than the one that started the download, which works
  // because the id is known to the core and not tied to a window. Even a download that has already
  // ended is forgotten this way.
  await(impl.mainSetCommon(QStringLiteral("cancel-downloader"), QString::fromStdString(started["id"].get<std::string>())));
  EXPECT_EQ(await(impl.mainGetCommon(dataKey)), QStringLiteral("error:Downloader not found"));

  // Only web addresses are downloaded.
  await(mainWindow.impl.mainSetCommon(QStringLiteral("download-new-version"), QStringLiteral("file:///etc/shadow")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return mainWindow.named("download-new-version").size() == 2; }));
  // A refused address is answered by the same event name, with an error field in it.
  EXPECT_TRUE(mainWindow.named("download-new-version")[1].contains("error"));
}

TEST_F(SystemAnswersTest, CommonStatusValuesFollowTheCoresState) {
  for (const char *key : {"permanent-password-set", "local-permanent-password-set"})
    EXPECT_EQ(await(impl.mainGetCommon(qs(key))), QStringLiteral("false")) << key;
  ASSERT_TRUE(await(impl.mainSetPermanentPasswordWithResult(QStringLiteral("Perm4nent-pw"))));
  EXPECT_EQ(await(impl.mainGetCommon(qs("permanent-password-set"))), QStringLiteral("true"));
  EXPECT_EQ(impl.mainGetCommonSync(QStringLiteral("is-printer-installed")), QStringLiteral("false"));
  // An unknown key reads as empty, without the "error:" prefix that a bad download key gets.
  EXPECT_EQ(impl.mainGetCommonSync(QStringLiteral("no-such-status")), QString());

  TestWindow mainWindow(QStringLiteral("main"));
  await(mainWindow.impl.mainSetCommon(QStringLiteral("install-printer"), QString()));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !mainWindow.named("install-printer-res").empty(); }));
  // No printer driver has been set up in this test, so the installation must fail and say why in
  // msg.
  const json res = mainWindow.named("install-printer-res")[0];
  EXPECT_EQ(res["success"], false);
  EXPECT_FALSE(res.value("msg", "").empty());
}

TEST_F(SystemAnswersTest, VirtualPrinterFollowsThePrintersCommandAndInstallsASecondLater) {
  auto common = [&](const char *key) { return impl.mainGetCommonSync(qs(key)); };
  // A bad field changes nothing, not even the good fields beside it.
  for (const json &bad : {json{{"cmd", "printers"}}, json{{"cmd", "printers"}, {"driver", "yes"}},
                          json{{"cmd", "printers"}, {"names", {"P1"}}, {"installed", 1}},
                          json{{"cmd", "printers"}, {"names", {"P1"}}, {"install", false}}}) {
    EXPECT_EQ(cvtest::sim(bad)["ok"], false) << bad.dump();
  }
  // Two of the refused commands carried a valid names field with "P1". The default names still
  // being there shows that a command is checked whole before it is applied.
  EXPECT_EQ(json::parse(impl.mainGetPrinterNames().toStdString()), json({"Office Printer", "Label Printer"}));

  // The install field sets how a later installation will end and installs nothing itself, which is
  // why the printer still reads as not installed two lines on.
  ASSERT_EQ(cvtest::sim({{"cmd", "printers"}, {"driver", true}, {"install", "ok"}})["ok"], true);
  EXPECT_EQ(common("is-support-printer-driver"), QStringLiteral("true"));
  EXPECT_EQ(common("is-printer-installed"), QStringLiteral("false"));
  TestWindow mainWindow(QStringLiteral("main"));
  QElapsedTimer clock;
  clock.start();
  await(mainWindow.impl.mainSetCommon(QStringLiteral("install-printer"), QString()));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !mainWindow.named("install-printer-res").empty(); }, 30000));
  // The clock was started before the request, so it covers the whole delay. The bound of 900 ms
  // sits a little under the second to allow for timer tolerance.
  EXPECT_GE(clock.elapsed(), 900);
  EXPECT_EQ(mainWindow.named("install-printer-res")[0]["success"], true);
  EXPECT_EQ(common("is-printer-installed"), QStringLiteral("true"));

  // Any text here other than "ok" makes the installation fail, as "Access denied" does, and it
  // comes back unchanged as msg. The installed flag is set back first, so the last check can tell
  // that the failed attempt left it false.
  ASSERT_EQ(cvtest::sim({{"cmd", "printers"}, {"installed", false}, {"install", "Access denied"}})["ok"], true);
  await(mainWindow.impl.mainSetCommon(QStringLiteral("install-printer"), QString()));
  ASSERT_TRUE(cvtest::waitUntil([&] { return mainWindow.named("install-printer-res").size() == 2; }, 30000));
  EXPECT_EQ(mainWindow.named("install-printer-res")[1]["success"], false);
  EXPECT_EQ(mainWindow.named("install-printer-res")[1]["msg"], "Access denied");
  EXPECT_EQ(common("is-printer-installed"), QStringLiteral("false"));

  ASSERT_EQ(cvtest::sim({{"cmd", "reset"}})["ok"], true);
  EXPECT_EQ(common("is-support-printer-driver"), QStringLiteral("false"));
}

TEST_F(SystemAnswersTest, WaylandRestoreTokenIsReadAndCleared) {
  const QString key = QStringLiteral("wayland-restore-token");
  setPrivateOption("wayland-restore-token", "token-1");
  EXPECT_EQ(await(impl.mainHandleWaylandScreencastRestoreToken(key, QStringLiteral("get"))), QStringLiteral("token-1"));
  EXPECT_EQ(await(impl.mainHandleWaylandScreencastRestoreToken(key, QStringLiteral("clear"))), QString());
  EXPECT_EQ(await(impl.mainHandleWaylandScreencastRestoreToken(key, QStringLiteral("get"))), QString());
  // An unknown key gives a non-empty text, which keeps it apart from a known key whose token is
  // empty.
  EXPECT_FALSE(await(impl.mainHandleWaylandScreencastRestoreToken(QStringLiteral("other"), QStringLiteral("get"))).isEmpty());
}

}  // namespace
