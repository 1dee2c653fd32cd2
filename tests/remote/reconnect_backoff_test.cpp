// The timing rules of automatic reconnects: the doubling wait with its ceiling and the offline
// retry window.
#include <gtest/gtest.h>

#include <QTimer>

#include "models/reconnect_backoff.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The result is fed back in, as a run of failed attempts would do.
TEST(ReconnectBackoffTest, DoublesFromOneAndNeverLeavesATimersRange) {
  int t = 1;
  std::vector<int> waits;
  for (int i = 0; i < 4; ++i) {
    waits.push_back(t);
    t = doubledReconnectTimeout(t);
  }
  EXPECT_EQ(waits, (std::vector<int>{1, 2, 4, 8}));

  // An endless run of failures: the wait grows, then stays at the ceiling, never wraps round.
  int last = 0;
  t = 1;
  // Plain doubling from 1 would pass the range of a 32-bit int at step 31, so 200 steps go far
  // beyond the ceiling. Equal neighbours are allowed because the value stays there.
  for (int i = 0; i < 200; ++i) {
    ASSERT_GE(t, last) << "step " << i;
    ASSERT_GT(reconnectDelayMs(t), 0) << "step " << i;
    last = t;
    t = doubledReconnectTimeout(t);
  }
  EXPECT_EQ(t, kMaxReconnectTimeoutSeconds);
  QTimer timer;
  timer.setInterval(reconnectDelayMs(t));
  EXPECT_EQ(timer.interval(), reconnectDelayMs(t));
  // 20 days are 1,728,000,000 ms, which still fits in an int; its limit is just under 25 days.
  EXPECT_GT(timer.interval(), 20 * 86400 * 1000) << "the ceiling is still more than 20 days";

  // Shortened units (tests) and odd inputs stay in range too.
  EXPECT_EQ(reconnectDelayMs(4, 10), 40);
  // The product would not fit in an int and is cut to its maximum. Below, a negative wait becomes
  // 0, and 0 doubles as if it were 1.
  EXPECT_EQ(reconnectDelayMs(kMaxReconnectTimeoutSeconds, 5000), std::numeric_limits<int>::max());
  EXPECT_EQ(reconnectDelayMs(-3), 0);
  EXPECT_EQ(doubledReconnectTimeout(0), 2);
}

TEST(ReconnectBackoffTest, OfflinePeerIsRetriedOnlyForThirtySecondsAfterItsInformationCame) {
  const QString err = QStringLiteral("error"), title = QStringLiteral("Connection Error"),
                offline = QStringLiteral("Remote desktop is offline");
  struct Case {
    QString type, title, text;
    bool peerInfo;
    bool expected;
  };
  // Each row after the first changes one input, so every condition is shown to be needed by
  // itself.
  const Case cases[] = {
      {err, title, offline, true, true},
      {err, title, offline, false, false},
      {QStringLiteral("error-x"), title, offline, true, false},
      {err, QStringLiteral("Error"), offline, true, false},
      {err, title, QStringLiteral("Connection refused"), true, false},
  };
  for (const auto &c : cases)
    EXPECT_EQ(isRetriableOfflineError(c.type, c.title, c.text, c.peerInfo), c.expected)
        << c.type.toStdString() << " / " << c.title.toStdString() << " / " << c.text.toStdString();

  // Times are passed in, so nothing sleeps.
  const auto t0 = Clock::time_point{} + 1000s;
  // The first call fills this with its own time; later calls only compare against it.
  std::optional<Clock::time_point> start;
  EXPECT_TRUE(offlineRetryAllowed(start, t0));
  EXPECT_EQ(start, t0);
  // The end is exclusive: 29.999 s is allowed, 30 s is not.
  EXPECT_TRUE(offlineRetryAllowed(start, t0 + 29s + 999ms));
  EXPECT_FALSE(offlineRetryAllowed(start, t0 + 30s));
  EXPECT_FALSE(offlineRetryAllowed(start, t0 + 45s));
  EXPECT_EQ(start, t0) << "later calls do not move the window";
  start.reset();
  EXPECT_TRUE(offlineRetryAllowed(start, t0 + 60s)) << "a reset opens a new window";
}
