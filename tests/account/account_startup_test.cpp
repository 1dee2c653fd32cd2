// The main window's account start-up (both caches, then the refresh), the refresh asked for by
// another window, and the network-error panel's Retry.
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "account_fixture.h"
#include "common/widgets/shared_views.h"
#include "desktop/main_window.h"

namespace {

using accounttest::AccountTest;
using nlohmann::json;

// Both tests sign in through the fixture, set off a refresh and judge it from two ends: the
// requests the loopback server counted and the state left in the global user and group models. The
// first sends HTTP through the core, so cache reads and requests land in one ordered call log; the
// second goes directly and swaps the server's answer between two refreshes. Refreshes finish in
// their own time, so the checks wait on a model or a request first.
class AccountStartupTest : public AccountTest {};

TEST_F(AccountStartupTest, CachesAreReadBeforeTheRefreshAsksTheServer) {
  throughCore();
  signIn();
  control({{"cmd", "devices"}, {"count", 2}});
  // The digest comes from the token signIn() stores, so the cache belongs to this account. It
  // holds one device against the server's two, which lets the final size tell pulled data from
  // cached.
  const json cache{{"access_token", accountCacheTokenDigest(QStringLiteral("tok-demo-1")).toStdString()},
                   {"peers", json::array({{{"id", "cached-1"}}})}};
  cvtest::await(core_().mainSaveGroup(QString::fromStdString(cache.dump())));
  // Drops the calls made by the preparation above, so the log begins with startAccount().
  core().clearCalls();
  sessiontest::run(startAccount(w->ctx));
  ASSERT_TRUE(cvtest::waitUntil([&] { return group().initialized; }, 30000));
  const json calls = core().calls();
  std::vector<std::string> order;
  for (const auto &c : calls)
    if (c["op"] == "main_load_group" || c["op"] == "main_http_request") order.push_back(c["op"]);
  ASSERT_FALSE(order.empty());
  EXPECT_EQ(order.front(), "main_load_group");
  EXPECT_EQ(requestsTo("/api/currentUser").size(), 1u);
  EXPECT_EQ(group().peers->value().size(), 2) << "the pull replaced the cached devices";
  for (const auto &c : core().callsOf("main_http_request")) {
    EXPECT_EQ(c["header"], "***");
  }
}

TEST_F(AccountStartupTest, AnotherWindowAsksForARefreshAndRetryAsksAgain) {
  signIn();
  sessiontest::run([](cv::WindowContext *c) -> QCoro::Task<> {
    co_await handleMainWindowCall(*c, QStringLiteral("refresh_current_user"), QVariant(), 2);
  }(&w->ctx));
  ASSERT_TRUE(cvtest::waitUntil([&] { return requestsTo("/api/currentUser").size() == 1; }, 30000));
  ASSERT_TRUE(cvtest::waitUntil([&] { return user().isLogin(); }, 30000));

  // Set only after the first refresh has logged the user in; any earlier and that refresh could
  // receive this error itself.
  control({{"cmd", "answer"}, {"path", "/api/currentUser"}, {"body", R"({"error":"Maintenance"})"}});
  std::unique_ptr<QWidget> panel(netWorkErrorWidget(w->ctx, accountNetworkErrorSource(w->ctx)));
  panel->show();
  auto *retry = panel->findChild<QPushButton *>(QStringLiteral("cvNetworkErrorRetry"));
  ASSERT_NE(retry, nullptr);
  QTest::mouseClick(retry, Qt::LeftButton);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !user().networkError->value().isEmpty(); }, 30000));
  EXPECT_EQ(panel->findChild<QLabel *>(QStringLiteral("cvNetworkErrorText"))->text(), QStringLiteral("Maintenance"));
  EXPECT_FALSE(panel->findChild<QLabel *>(QStringLiteral("cvNetworkErrorTip"))->isVisible())
      << "a server's error hides the network tip";
  // One request from the window call and one from the click; building and showing the panel adds
  // none.
  EXPECT_EQ(requestsTo("/api/currentUser").size(), 2u);
  cvtest::drainPendingTasks(100);
}

}  // namespace
