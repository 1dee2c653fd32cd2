// What a peer sends is bounded where it enters the application: display sizes, and the nesting
// of the event texts.
#include <QTest>

#include "corvane_abi.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/peer_states.h"
#include "session_fixture.h"
#include "utils/json_limits.h"

using namespace sessiontest;

namespace {

const QString kBoundsPeer = QStringLiteral("quiet-bounds");

// nested(2) gives [[0]]: depth counts the arrays, and inner sits in the innermost one.
std::string nested(int depth, const std::string &inner = "0") {
  return std::string(static_cast<size_t>(depth), '[') + inner + std::string(static_cast<size_t>(depth), ']');
}

class PeerInputBoundsTest : public QuietPeerTest {
 protected:
  PeerInputBoundsTest() : QuietPeerTest(kBoundsPeer) {}
  // Sends the text as it stands, so it may be malformed or too deep. The cast must match the
  // signature of the core's export. A failed ASSERT leaves only this helper; the calling test runs
  // on.
  void postText(const FFI &ffi, const std::string &text) {
    auto post = reinterpret_cast<int (*)(const char *, const char *)>(core().resolve("corvane_test_post_session_event"));
    ASSERT_EQ(post(ffi.sessionId.toString(QUuid::WithoutBraces).toUtf8().constData(), text.c_str()), 1);
  }
  QString fingerprint(cv::WindowContext &ctx) { return findPeerState<FingerprintState>(ctx, kBoundsPeer)->value(); }
};

}  // namespace

TEST(JsonLimitsTest, NestingIsCountedOutsideTextsOnly) {
  const struct {
    const char *name;
    std::string text;
    bool within;
  } cases[] = {
      {"64 levels", nested(64), true},
      {"65 levels", nested(65), false},
      {"objects count too", "{\"a\":" + nested(64) + "}", false},
      {"brackets in a text", json(nested(100)).dump(), true},
      {"an escaped quote keeps the text open", R"(["\"[[[[[[[[", 1])", true},
      {"siblings do not add up", "[" + nested(63) + "," + nested(63) + "]", true},
  };
  // 64 levels is the last depth allowed. An object around 64 arrays makes 65 and fails; 100
  // brackets inside a quoted text add no level; two siblings of 63 in one array reach 64, not 127.
  for (const auto &c : cases) {
    EXPECT_EQ(jsonNestingWithin(c.text), c.within) << c.name;
    if (c.within) {
      EXPECT_NO_THROW(parseBoundedJson(c.text)) << c.name;
    } else {
      // The JSON library's parse_error does not derive from std::runtime_error, so a plain syntax
      // error would not satisfy this check.
      EXPECT_THROW(parseBoundedJson(c.text), std::runtime_error) << c.name;
    }
  }
}

TEST_F(PeerInputBoundsTest, EventsNestedTooDeepAreDroppedAndLogged) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  QStringList lines;
  const int sink = cv::addLogSink([&](const QString &l) { lines << l; });
  // An event whose extra field nests one level too deep is not handled at all.
  postText(*ffi, R"({"name":"fingerprint","fingerprint":"deep","extra":)" + nested(64) + "}");
  // ~200 KB of brackets: handling it would recurse once per level.
  postText(*ffi, R"({"name":"fingerprint","fingerprint":"huge","extra":)" + nested(100000) + "}");
  // The event object is a level of its own: 1 + 63 is the allowed 64, while the 1 + 64 of the
  // first event is one too many.
  postText(*ffi, R"({"name":"fingerprint","fingerprint":"fits","extra":)" + nested(63) + "}");
  // This event was posted last, so once its value shows, the two before it have been dealt with
  // and their log lines can be counted.
  ASSERT_TRUE(cvtest::waitUntil([&] { return fingerprint(w.ctx) == QStringLiteral("fits"); }));
  // The sink writes into a local list, so it has to be removed before the list goes out of scope.
  cv::removeLogSink(sink);
  EXPECT_EQ(lines.filter(QStringLiteral("json.decode fail1(): nested deeper than 64")).size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
  run(ffi->close());
}

TEST_F(PeerInputBoundsTest, DisplaySizesAboveTheLimitAreNotTaken) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  FfiModel *m = ffi->ffiModel();
  core().script("is_support_multi_ui_session", {{"value", false}});
  const int big = CORVANE_MAX_DISPLAY_SIDE + 1;
  const json displays = json::array({
      {{"x", 0}, {"y", 0}, {"width", 1920}, {"height", 1080}},
      {{"x", 1920}, {"y", 0}, {"width", 30000}, {"height", 30000}, {"original_width", 30000}, {"original_height", 30000}},
  });
  // The displays, features, resolutions and platform_additions are JSON texts inside the event,
  // hence their separate dump calls.
  json info = {{"name", "peer_info"},
               {"version", "1.3.0"},
               {"username", "u"},
               {"hostname", "h"},
               {"platform", "Windows"},
               {"sas_enabled", "false"},
               {"current_display", "0"},
               {"displays", displays.dump()},
               {"features", json::object().dump()},
               {"resolutions", json::array({{{"width", big}, {"height", 720}}, {{"width", 1280}, {"height", 720}}}).dump()},
               {"platform_additions", json::object().dump()}};
  run(m->handlePeerInfo(info, kBoundsPeer, false));
  const PeerInfo *pi = m->peerInfo();
  // Both displays stay in the list, so indexes into it still hold. A resolution with one side over
  // the limit is left out whole, which leaves 1280x720 alone.
  ASSERT_EQ(pi->displays.size(), 2);
  for (const auto &d : pi->displays) {
    EXPECT_LE(d.width, CORVANE_MAX_DISPLAY_SIDE);
    EXPECT_LE(d.height, CORVANE_MAX_DISPLAY_SIDE);
    EXPECT_LE(d.originalWidth, CORVANE_MAX_DISPLAY_SIDE);
  }
  EXPECT_EQ(pi->resolutions, (QList<Resolution>{{1280, 720}}));

  // A display switch to a size past the limit leaves the display as it was.
  for (const auto &[width, height] : {std::pair{big, 1080}, std::pair{1920, big}, std::pair{-1920, 1080}}) {
    // Each size has one good side and one bad one, too big or negative, so a single valid side is
    // not enough for the switch to be taken.
    run(m->dispatch({{"name", "switch_display"},
                     {"display", "0"},
                     {"x", "0"},
                     {"y", "0"},
                     {"width", std::to_string(width)},
                     {"height", std::to_string(height)},
                     {"cursor_embedded", "0"}},
                    ffi->sessionId, kBoundsPeer));
    EXPECT_EQ(pi->displays[0].width, 1920) << width << "x" << height;
    EXPECT_EQ(pi->displays[0].height, 1080) << width << "x" << height;
  }
  run(ffi->close());
}
