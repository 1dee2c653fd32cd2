// The status line against scripted answers of the stand-in core.
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "desktop/pages/online_status_widget.h"
#include "models/native_model.h"

using nlohmann::json;

namespace {

// Checks what an OnlineStatusWidget shows, and what it leaves in the StateGlobal of its window
// context, for given answers of the core. A test scripts replies by call name, lets the widget
// poll through the CorvaneImpl bound to the context, then reads the label, dot and buttons by
// object name. The bridge is bound, and the stop flag registered where a test uses one, before the
// widget is built. A poll finishes asynchronously, so its results are checked only after a wait.
class OnlineStatusTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
  }

  QString text(OnlineStatusWidget &w) { return w.findChild<QLabel *>(QStringLiteral("statusText"))->text(); }
  QColor dot(OnlineStatusWidget &w) {
    return w.findChild<QLabel *>(QStringLiteral("statusDot"))->property("dotColor").value<QColor>();
  }
  // isVisibleTo tells whether the button would show if the widget itself did, so the answer does
  // not depend on w.show().
  bool shown(OnlineStatusWidget &w, const char *name) {
    return w.findChild<QPushButton *>(QString::fromUtf8(name))->isVisibleTo(&w);
  }
  // The task stays in t until it is ready, so checks after poll() see a finished update. A
  // time-out ends only this helper, not the calling test.
  void poll(OnlineStatusWidget &w) {
    QCoro::Task<> t = w.updateStatus();
    ASSERT_TRUE(cvtest::waitUntil([&] { return t.isReady(); }));
  }

  cv::WindowContext context;
};

// 0xAARRGGBB with full alpha, to compare directly with QColor::rgba(): 0xFFF5853B is red 245,
// green 133, blue 59.
constexpr QRgb kOrange = 0xFFF5853B, kRed = 0xFFE04F5F, kGreen = 0xFF32BEA6;

// The guide button needs both a ready status and the public server. The stop flag wins over status
// 1, and status 2 reads as not ready just like -1.
TEST_F(OnlineStatusTest, ShowsWhatTheCoreReports) {
  struct Row {
    json status;
    bool publicServer;
    bool stopped;
    const char *text;
    QRgb color;
    bool startLink;
    bool guide;
  } rows[] = {
      {{{"status_num", 1}, {"video_conn_count", 2}}, true, false, "Ready", kGreen, false, true},
      {{{"status_num", 1}, {"video_conn_count", 2}}, false, false, "Ready", kGreen, false, false},
      {{{"status_num", 0}, {"video_conn_count", 2}}, true, false, "connecting_status", kOrange, false, false},
      {{{"status_num", -1}, {"video_conn_count", 2}}, true, false, "not_ready_status", kRed, false, false},
      {{{"status_num", 2}, {"video_conn_count", 2}}, true, false, "not_ready_status", kRed, false, false},
      {{{"status_num", 1}, {"video_conn_count", 2}}, true, true, "Service is not running", kOrange, true, false},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.status.dump() + (row.stopped ? " stopped" : "") + (row.publicServer ? " public" : ""));
    // A context of its own gives each row its own StateGlobal, so the count of 2 awaited below
    // cannot be left over from the row before.
    cv::WindowContext ctx;
    PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
    ctx.registry().put(std::make_shared<cv::Observable<bool>>(row.stopped), OnlineStatusWidget::stopServiceTag());
    core().clearScripts();
    core().script("main_get_connect_status", {{"value", row.status.dump()}});
    core().script("main_is_using_public_server", {{"value", row.publicServer}});
    int built = 0;
    OnlineStatusHooks hooks;
    hooks.onStatusBuilt = [&] { ++built; };
    OnlineStatusWidget w(ctx, hooks);
    w.show();
    // The whole poll has run once the count of video connections is written, its last step.
    ASSERT_TRUE(cvtest::waitUntil([&] { return StateGlobal::instance(ctx).videoConnCount() == 2; }));
    EXPECT_EQ(text(w), QString::fromUtf8(row.text));
    EXPECT_EQ(dot(w).rgba(), row.color);
    EXPECT_EQ(shown(w, "startService"), row.startLink);
    EXPECT_EQ(shown(w, "serverGuide"), row.guide);
    EXPECT_GE(built, 1);
  }
}

TEST_F(OnlineStatusTest, GarbledAnswersEndThePollAndAMissingCountKeepsTheOldOne) {
  core().script("main_get_connect_status", {{"value", R"({"status_num":1,"video_conn_count":3})"}});
  core().script("main_is_using_public_server", {{"value", false}});
  OnlineStatusWidget w(context);
  // With the timer stopped, no timed poll can fall between a change of scripts and the checks that
  // follow it.
  w.pollTimer()->stop();
  poll(w);
  auto *state = &StateGlobal::instance(context);
  ASSERT_EQ(state->svcStatus(), SvcStatus::ready);
  ASSERT_EQ(state->videoConnCount(), 3);
  ASSERT_FALSE(w.usingPublicServer());

  // Answers that say nothing usable change nothing, not even the public-server flag.
  for (const char *bad : {"not json", "[1]", R"({"status_num":"1"})", R"({"video_conn_count":0})", ""}) {
    SCOPED_TRACE(bad);
    core().clearScripts();
    core().script("main_get_connect_status", {{"value", bad}});
    // Scripted as the opposite of the present flag, so a poll that took this answer despite the
    // bad status would show.
    core().script("main_is_using_public_server", {{"value", true}});
    poll(w);
    EXPECT_EQ(state->svcStatus(), SvcStatus::ready);
    EXPECT_EQ(state->videoConnCount(), 3);
    EXPECT_FALSE(w.usingPublicServer());
  }

  // Without a usable count the status still takes effect and the count stays.
  core().clearScripts();
  core().script("main_is_using_public_server", {{"value", true}});
  // The count is text here, not a number: the status moves from 1 to 0 while the count stays 3.
  core().script("main_get_connect_status", {{"value", R"({"status_num":0,"video_conn_count":"7"})"}});
  poll(w);
  EXPECT_EQ(state->svcStatus(), SvcStatus::connecting);
  EXPECT_EQ(state->videoConnCount(), 3);
  EXPECT_TRUE(w.usingPublicServer());
  EXPECT_EQ(text(w), QStringLiteral("connecting_status"));

  // A failing core call is logged and leaves everything as it was.
  core().clearScripts();
  core().script("main_get_connect_status", {{"error", {{"code", "X"}, {"message", "down"}}}});
  poll(w);
  EXPECT_EQ(state->svcStatus(), SvcStatus::connecting);
}

TEST_F(OnlineStatusTest, PollsEverySecondAndStartServiceTurnsTheStopOptionOff) {
  auto stopped = std::make_shared<cv::Observable<bool>>(true);
  context.registry().put(stopped, OnlineStatusWidget::stopServiceTag());
  core().script("main_get_connect_status", {{"value", R"({"status_num":-1})"}});
  OnlineStatusWidget w(context);
  w.show();
  EXPECT_EQ(w.pollTimer()->interval(), 1000);
  // Two calls show that polling repeats; the long limit leaves room for a slow machine.
  EXPECT_TRUE(cvtest::waitUntil([&] { return core().callsOf("main_get_connect_status").size() >= 2; }, 30000));

  ASSERT_TRUE(shown(w, "startService"));
  w.findChild<QPushButton *>(QStringLiteral("startService"))->click();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("main_set_option").empty(); }));
  EXPECT_EQ(core().callsOf("main_set_option").front(), (json{{"key", "stop-service"}, {"value", ""}}));
  // The click only sends the option. The button goes when the shared flag changes, and at once, as
  // the checks below do not wait for a poll.
  stopped->set(false);  // the home page's next refresh of the flag
  EXPECT_FALSE(shown(w, "startService"));
  EXPECT_EQ(text(w), QStringLiteral("not_ready_status"));
}

}  // namespace

