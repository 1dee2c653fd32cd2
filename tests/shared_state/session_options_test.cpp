// The readers of a session's stored options: each rule as a table of stored texts, and the
// readers that ask the stand-in first.
#include <QUuid>

#include "core_fixture.h"
#include "models/session_options.h"

namespace {

// Checks how stored option texts of a session become usable values such as a scale, a frame rate
// or a toolbar place. The rule tests hand texts straight to static functions, and t turns a null
// pointer into an option that was never stored, as opposed to an empty text. The core tests open a
// session, write options through CorvaneImpl and read them back through coroutines that must apply
// the same rules. The session is added before a test and closed after it, and run brings a
// coroutine's value or exception into the test body.
std::optional<QString> t(const char *s) { return s ? std::optional<QString>(QString::fromUtf8(s)) : std::nullopt; }

// One text goes through both rules, which treat numbers out of range differently. The scale is
// clamped to 5..1000, so "4" gives 5 and "5000" gives 1000. The frame rate is not clamped: outside
// 5..120 it falls back to 30, as "4" and "121" show. "4.9" is no whole number and gives both
// defaults, while spaces around "45" do no harm.
TEST(SessionOptionsRules, ScaleAndFrameRateFallBackToTheirDefaults) {
  const struct {
    const char *stored;
    int percent;
    int fps;
  } cases[] = {
      {nullptr, 100, 30}, {"", 100, 30},      {"abc", 100, 30}, {"4", 5, 30},    {"5", 5, 5},
      {"5000", 1000, 30}, {"150", 150, 30},   {"60", 60, 60},   {"200", 200, 30}, {"4.9", 100, 30},
      {"120", 120, 120},  {"121", 121, 30},   {"nan", 100, 30}, {" 45 ", 45, 45},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored ? c.stored : "(null)");
    EXPECT_EQ(SessionOptions::customScalePercent(t(c.stored)), c.percent);
    EXPECT_EQ(SessionOptions::customFps(t(c.stored)), c.fps);
  }
}

TEST(SessionOptionsRules, ToolbarEdgeAndPositionFollowTheDockingRules) {
  EXPECT_EQ(SessionOptions::toolbarEdge(t("left"), true), ToolbarEdge::left);
  EXPECT_EQ(SessionOptions::toolbarEdge(t("bottom"), true), ToolbarEdge::bottom);
  EXPECT_EQ(SessionOptions::toolbarEdge(t("diagonal"), true), ToolbarEdge::top);
  EXPECT_EQ(SessionOptions::toolbarEdge(std::nullopt, true), ToolbarEdge::top);
  // With a single edge a valid stored edge is passed over as well.
  EXPECT_EQ(SessionOptions::toolbarEdge(t("left"), false), ToolbarEdge::top);  // single-edge docking

  const SessionOptions::Bounds open{0, 1};
  // With these bounds 0.9 on the top edge becomes 0.8 and 0.05 on the bottom edge becomes 0.2,
  // while 0.9 on the right edge stays as it is.
  const SessionOptions::Bounds narrow{0.2, 0.8};
  const struct {
    const char *name;
    ToolbarEdge edge;
    bool multi;
    const char *frac;
    const char *dragX;
    SessionOptions::Bounds bounds;
    double expected;
  } cases[] = {
      {"fraction in use", ToolbarEdge::right, true, "0.3", "0.9", open, 0.3},
      {"empty fraction, top edge: drag-x", ToolbarEdge::top, true, "", "0.7", open, 0.7},
      {"empty fraction, other edge: middle", ToolbarEdge::left, true, nullptr, "0.7", open, 0.5},
      {"single edge: drag-x only", ToolbarEdge::left, false, "0.1", "0.6", open, 0.6},
      {"single edge, nothing stored", ToolbarEdge::top, false, nullptr, nullptr, open, 0.5},
      {"top edge clamped to the drag bounds", ToolbarEdge::top, true, "0.9", nullptr, narrow, 0.8},
      {"bottom edge clamped below", ToolbarEdge::bottom, true, "0.05", nullptr, narrow, 0.2},
      {"side edges use 0..1", ToolbarEdge::right, true, "0.9", nullptr, narrow, 0.9},
      {"above 1 on a side edge", ToolbarEdge::left, true, "3", nullptr, narrow, 1.0},
      {"bounds given upside down", ToolbarEdge::top, true, "0.95", nullptr, {0.8, 0.2}, 0.8},
      {"not a number", ToolbarEdge::right, true, "abc", nullptr, open, 0.5},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // A null frac or dragX reaches the rule as an option never stored. With a single edge a stored
    // fraction has no say: 0.1 is passed over for the drag-x of 0.6.
    EXPECT_DOUBLE_EQ(SessionOptions::toolbarFraction(c.edge, c.multi, t(c.frac), t(c.dragX), c.bounds), c.expected);
  }

  // The local bounds: unparsable texts read as 0 and 1, and they are put in order.
  const auto ordered = SessionOptions::dragBounds(QStringLiteral("0.9"), QStringLiteral("0.1"));
  EXPECT_DOUBLE_EQ(ordered.lower, 0.1);
  EXPECT_DOUBLE_EQ(ordered.upper, 0.9);
  const auto defaults = SessionOptions::dragBounds(QStringLiteral("x"), QString());
  // Each end has its own default, so a bad lower text and an empty upper one still leave the full
  // range.
  EXPECT_DOUBLE_EQ(defaults.lower, 0.0);
  EXPECT_DOUBLE_EQ(defaults.upper, 1.0);
}

TEST(SessionOptionsRules, NullsReadAsTheirDocumentedValues) {
  EXPECT_EQ(SessionOptions::codecPreference(std::nullopt), QString());
  EXPECT_EQ(SessionOptions::codecPreference(t("av1")), QStringLiteral("av1"));
  EXPECT_EQ(SessionOptions::privacyModeImplKey(std::nullopt), QStringLiteral("privacy_mode_impl_mag"));
  EXPECT_EQ(SessionOptions::privacyModeImplKey(t("privacy_mode_impl_virtual_display")),
            QStringLiteral("privacy_mode_impl_virtual_display"));
  // A null toggle right after a toggle keeps the state the user chose.
  EXPECT_FALSE(SessionOptions::toggle(std::nullopt));
  EXPECT_TRUE(SessionOptions::toggle(std::nullopt, true));
  // A stored answer wins over the second argument, which counts only when the first is null.
  EXPECT_FALSE(SessionOptions::toggle(false, true));
  const struct {
    const char *local;
    const char *session;
    bool on;
  } touch[] = {{"Y", nullptr, true}, {"", "Y", true}, {"", nullptr, false}, {"N", "Y", false}, {"", "", false}};
  // The local text decides when it is not empty, so "N" keeps touch mode off although the session
  // says "Y". Only an empty local text lets the session's option count.
  for (const auto &c : touch) {
    SCOPED_TRACE(std::string(c.local) + "/" + (c.session ? c.session : "(null)"));
    EXPECT_EQ(SessionOptions::touchMode(QString::fromUtf8(c.local), t(c.session)), c.on);
  }
}

class SessionOptionsCoreTest : public cvtest::CoreTest {
 protected:
  // The base set-up runs first and the base tear-down last, so the session is opened and closed
  // between them.
  void SetUp() override {
    CoreTest::SetUp();
    EXPECT_EQ(impl.sessionAddSync(id, QStringLiteral("313131313"), false, false, false, false, false, QString(), false,
                                  QString(), false, std::nullopt),
              QString());
  }
  void TearDown() override {
    cvtest::await(impl.sessionClose(id));
    CoreTest::TearDown();
  }
  // Drives a coroutine to its end from a plain test body. A small wrapper awaits the task and
  // leaves its value or its exception in the locals, and waitUntil polls until one of them is
  // filled. The exception is thrown again here, so that EXPECT_THROW can see it.
  template <typename T>
  T run(QCoro::Task<T> task) {
    std::optional<T> out;
    std::exception_ptr error;
    // Captures nothing and takes what it needs as parameters. Those are kept in the coroutine's
    // own frame, whereas captures would go with the temporary lambda at the end of this statement,
    // possibly while the coroutine is still suspended.
    [](QCoro::Task<T> task, std::optional<T> *out, std::exception_ptr *error) -> QCoro::Task<> {
      try {
        *out = co_await std::move(task);
      } catch (...) {
        *error = std::current_exception();
      }
    }(std::move(task), &out, &error);
    cvtest::waitUntil([&] { return out.has_value() || error; });
    if (error) std::rethrow_exception(error);
    // Neither a value nor an exception came within the wait, and there is no T to return.
    if (!out) throw std::runtime_error("no answer");
    return *out;
  }

  // Declared before impl, which is built from it: members are built in this order and destroyed in
  // reverse, so the context outlives impl.
  cv::WindowContext context;
  CorvaneImpl impl{context, core().lookup()};
  QUuid id = QUuid::createUuid();
};

TEST_F(SessionOptionsCoreTest, ReadersAskTheCoreAndApplyTheirRules) {
  // Nothing is stored in the new session yet, so these are the answers for missing options.
  EXPECT_EQ(run(SessionOptions::getCustomScalePercent(impl, id)), 100);
  EXPECT_EQ(run(SessionOptions::getCustomFps(impl, id)), 30);
  EXPECT_EQ(run(SessionOptions::getPrivacyModeImplKey(impl, id)), QStringLiteral("privacy_mode_impl_mag"));

  // The scale is written as a UI option, the other two as peer options.
  cvtest::await(impl.sessionSetUiOption(id, QStringLiteral("custom_scale_percent"), QStringLiteral("4")));
  cvtest::await(impl.sessionPeerOption(id, QStringLiteral("custom-fps"), QStringLiteral("200")));
  cvtest::await(impl.sessionPeerOption(id, QStringLiteral("codec-preference"), QStringLiteral("h264")));
  // The readers apply the rules to what was stored: 4 is raised to 5 percent, and 200 frames are
  // out of range and give 30.
  EXPECT_EQ(run(SessionOptions::getCustomScalePercent(impl, id)), 5);
  EXPECT_EQ(run(SessionOptions::getCustomFps(impl, id)), 30);
  EXPECT_EQ(run(SessionOptions::getCodecPreference(impl, id)), QStringLiteral("h264"));

  // A failing read reaches the caller.
  core().script("session_get_ui_option", {{"error", {{"code", "E"}, {"message", "no session"}}}});
  // Odd texts fall back to 100 percent, but an error from the core must not be hidden behind that
  // default.
  EXPECT_THROW(run(SessionOptions::getCustomScalePercent(impl, id)), CoreCallError);
}

}  // namespace
