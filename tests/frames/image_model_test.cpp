// Frame notices: every notice is released exactly once, whatever happens to its frame.
#include <QSignalSpy>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

#include "core_fixture.h"
#include "generated_bridge.h"
#include "models/frame_source.h"
#include "models/image_model.h"

namespace {

// A core whose frames and failures the test decides; it records what the model asked.
class FakeFrameSource : public FrameSource {
 public:
  std::map<int, std::vector<uint8_t>> frames;  // display → frame bytes
  std::map<int, uint64_t> reportedSize;        // overrides the byte size the core reports
  // Makes the size read throw, the way a failed core call does.
  bool sizeThrows = false;
  // Reports a size as usual but maps an empty span.
  bool mapNothing = false;
  std::vector<std::string> log;
  std::map<int, int> releases;
  // Runs inside the release call, while the model is still busy with that frame, so a test can
  // send it another notice from there.
  std::function<void(int)> onRelease;

  uint64_t getRgbaSize(const QUuid &, int d) override {
    // Logged before the throw below, so a failed read shows up in the log too.
    log.push_back("size " + std::to_string(d));
    if (sizeThrows) throw CoreCallError(QStringLiteral("EXECUTE_SYNC"), QStringLiteral("gone"));
    // An override wins over the stored frame, which lets a test claim fewer bytes than there are.
    if (reportedSize.count(d)) return reportedSize[d];
    return frames.count(d) ? frames[d].size() : 0;
  }
  std::span<const uint8_t> getRgba(const QUuid &, int d, uint64_t size) override {
    log.push_back("map " + std::to_string(d));
    if (mapNothing || !frames.count(d)) return {};
    // The span has the length the caller asked for, not the vector's, so a `reportedSize` must not
    // exceed the bytes stored in `frames`.
    return {frames[d].data(), size_t(size)};
  }
  void nextRgba(const QUuid &, int d) override {
    log.push_back("release " + std::to_string(d));
    ++releases[d];
    // Called after the log entry and the count, so the callback's own notices are logged behind
    // this release.
    if (onRelease) onRelease(d);
  }
};

// Builds tightly packed RGBA rows of one opaque colour, four bytes a pixel: 2 x 2 gives 16 bytes.
// Starting the product with size_t keeps it out of int arithmetic.
std::vector<uint8_t> solidFrame(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (size_t i = 0; i < out.size(); i += 4) {
    out[i] = r;
    out[i + 1] = g;
    out[i + 2] = b;
    out[i + 3] = 255;
  }
  return out;
}

}  // namespace

TEST(ImageModel, EveryPathReleasesTheFrameExactlyOnce) {
  using R = ImageModel::FrameResult;
  struct Case {
    const char *name;
    // Changes one thing in an otherwise good setup of a 4 x 4 frame on a 4 x 4 display.
    std::function<void(FakeFrameSource &, ImageModel &)> arrange;
    R result;
    bool shown;
  };
  // NoFrame means no bytes were obtained: size 0, a failed size read or an empty mapping. Dropped
  // means the frame could not be shown: 48 bytes where 4 x 4 needs 64, a 4 x 5 display needing 80
  // of the 64 there are, an empty display size, a throwing provider or a closed session.
  const Case cases[] = {
      {"decoded", [](FakeFrameSource &, ImageModel &) {}, R::Shown, true},
      {"size 0", [](FakeFrameSource &s, ImageModel &) { s.frames.clear(); }, R::NoFrame, false},
      {"no frame mapped", [](FakeFrameSource &s, ImageModel &) { s.mapNothing = true; }, R::NoFrame, false},
      {"size read fails", [](FakeFrameSource &s, ImageModel &) { s.sizeThrows = true; }, R::NoFrame, false},
      {"fewer bytes than the display needs", [](FakeFrameSource &s, ImageModel &) { s.reportedSize[0] = 4 * 3 * 4; },
       R::Dropped, false},
      {"display without a rectangle",
       [](FakeFrameSource &, ImageModel &m) { m.setDisplaySizeProvider([](int) { return QSize(); }); }, R::Dropped,
       false},
      {"display larger than the frame",
       [](FakeFrameSource &, ImageModel &m) { m.setDisplaySizeProvider([](int) { return QSize(4, 5); }); },
       R::Dropped, false},
      {"decoding fails",
       [](FakeFrameSource &, ImageModel &m) {
         // The exception must not leave onRgba, or the release after it would be skipped.
         m.setDisplaySizeProvider([](int) -> QSize { throw std::runtime_error("peer info gone"); });
       },
       R::Dropped, false},
      {"session closed", [](FakeFrameSource &, ImageModel &m) { m.close(); }, R::Dropped, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    FakeFrameSource source;
    source.frames[0] = solidFrame(4, 4, 10, 20, 30);
    ImageModel model(QUuid::createUuid(), source);
    model.setDisplaySizeProvider([](int) { return QSize(4, 4); });
    c.arrange(source, model);
    // Created after `arrange`, so that only signals from handling the frame are counted.
    QSignalSpy changed(&model, &ImageModel::changed);
    EXPECT_EQ(model.onRgba(0), c.result);
    // One release is due even where no frame was obtained, since it answers the notice and not the
    // bytes.
    EXPECT_EQ(source.releases[0], 1);
    EXPECT_EQ(source.log.back(), "release 0") << "the frame is released last, after its bytes were used";
    EXPECT_EQ(model.hasImage(), c.shown);
    EXPECT_EQ(changed.count(), c.shown ? 1 : 0);
  }
}

TEST(ImageModel, DecodedFrameHasThePixelsAndOnlyTheFirstFrameIsAFirstImage) {
  FakeFrameSource source;
  ImageModel model(QUuid::createUuid(), source);
  model.setDisplaySizeProvider([](int) { return QSize(3, 2); });
  QSignalSpy first(&model, &ImageModel::firstImage);
  QSignalSpy changed(&model, &ImageModel::changed);

  source.frames[1] = solidFrame(3, 2, 200, 100, 50);
  EXPECT_EQ(model.onRgba(1), ImageModel::FrameResult::Shown);
  // The last pixel of the 3 x 2 image is read, which a wrong row length would misplace.
  EXPECT_EQ(model.image().pixel(2, 1), qRgb(200, 100, 50));
  EXPECT_EQ(model.imageDisplay(), 1);

  source.frames[1] = solidFrame(3, 2, 1, 2, 3);
  // constBits() does not detach the image, and the address is only compared later, never read
  // through.
  const uchar *buffer = model.image().constBits();
  model.onRgba(1);
  EXPECT_EQ(model.image().pixel(0, 0), qRgb(1, 2, 3));
  EXPECT_EQ(model.image().constBits(), buffer) << "frames of one size reuse the image";
  EXPECT_EQ(first.count(), 1);
  EXPECT_EQ(changed.count(), 2);

  // A dropped frame keeps the previous image and is counted.
  source.reportedSize[1] = 8;
  // 8 bytes are reported where 3 x 2 x 4 = 24 are needed.
  EXPECT_EQ(model.onRgba(1), ImageModel::FrameResult::Dropped);
  EXPECT_EQ(model.image().pixel(0, 0), qRgb(1, 2, 3));
  EXPECT_EQ(model.droppedFrames(), 1u);

  // After disposal the next frame is a first image again.
  source.reportedSize.clear();
  // The size override is cleared before this; otherwise the next frame would be dropped and no
  // first image could follow.
  model.disposeImage();
  model.onRgba(1);
  EXPECT_EQ(first.count(), 2);
}

TEST(ImageModel, ClosedSessionDropsItsImageSilentlyAndStillReleasesLaterFrames) {
  FakeFrameSource source;
  source.frames[0] = solidFrame(2, 2, 9, 9, 9);
  ImageModel model(QUuid::createUuid(), source);
  model.setDisplaySizeProvider([](int) { return QSize(2, 2); });
  model.onRgba(0);
  // The spy starts after the shown frame, so a count of 0 covers both the closing and the later
  // notice.
  QSignalSpy changed(&model, &ImageModel::changed);
  model.close();
  EXPECT_FALSE(model.hasImage());
  EXPECT_EQ(model.onRgba(0), ImageModel::FrameResult::Dropped);
  EXPECT_FALSE(model.hasImage());
  EXPECT_EQ(changed.count(), 0);
  // One release for the frame shown before closing and one for the frame dropped after it.
  EXPECT_EQ(source.releases[0], 2);
}

// A notice that arrives while another is being handled (something spun the event loop) waits for
// it and keeps its own release.
TEST(ImageModel, NoticeDuringAHandlingIsHandledAfterItWithItsOwnRelease) {
  FakeFrameSource source;
  source.frames[0] = solidFrame(2, 2, 1, 1, 1);
  source.frames[1] = solidFrame(2, 2, 2, 2, 2);
  ImageModel model(QUuid::createUuid(), source);
  model.setDisplaySizeProvider([](int) { return QSize(2, 2); });
  // Display 0 is released twice in this test. Without the flag its second release would queue both
  // notices again, and the handling would never end.
  bool nested = false;
  source.onRelease = [&](int d) {
    if (d == 0 && !nested) {
      nested = true;
      // The nested call returns at once with Queued; its frame is read only after the running one
      // is released.
      EXPECT_EQ(model.onRgba(1), ImageModel::FrameResult::Queued);
      EXPECT_EQ(model.onRgba(0), ImageModel::FrameResult::Queued);
    }
  };
  // The outer call reports its own frame's result, yet returns only after the queue is empty: the
  // log is checked right after it, with no event loop in between.
  EXPECT_EQ(model.onRgba(0), ImageModel::FrameResult::Shown);
  // Queued notices run in order of arrival, 1 before 0, and each size, map and release group is
  // complete before the next begins.
  const std::vector<std::string> expected{"size 0", "map 0", "release 0", "size 1", "map 1",
                                          "release 1", "size 0", "map 0", "release 0"};
  EXPECT_EQ(source.log, expected);
  EXPECT_EQ(source.releases[0], 2);
  EXPECT_EQ(source.releases[1], 1);
}

// Over the real stand-in core: the size and release go through the bridge, the frame through the
// core's direct export.
class CoreFrameSourceTest : public cvtest::CoreTest {
 protected:
  // Each member is built from the ones above it, so this order has to stay.
  cv::WindowContext context;
  CorvaneImpl impl{context, core().lookup()};
  CoreFrameSource source{impl};
  QUuid session = QUuid::createUuid();
};

TEST_F(CoreFrameSourceTest, CoreIsToldOnceForEmptyAndUnmappedFrames) {
  ImageModel model(session, source);
  model.setDisplaySizeProvider([](int) { return QSize(2, 2); });
  EXPECT_EQ(model.onRgba(2), ImageModel::FrameResult::NoFrame);  // the core reports size 0
  // 16 bytes is just what a 2 x 2 display needs, so the size passes and the empty mapping alone
  // gives NoFrame.
  core().script("session_get_rgba_size", {{"value", 16}});
  EXPECT_EQ(model.onRgba(3), ImageModel::FrameResult::NoFrame);  // the core maps no frame

  const auto sizes = core().callsOf("session_get_rgba_size");
  const auto releases = core().callsOf("session_next_rgba");
  ASSERT_EQ(sizes.size(), 2u);
  // Two notices, two releases: neither the empty frame nor the unmapped one is released twice or
  // forgotten.
  ASSERT_EQ(releases.size(), 2u);
  EXPECT_EQ(releases[0]["display"], 2);
  EXPECT_EQ(releases[1]["display"], 3);
  // The core gets the session id as text without braces.
  EXPECT_EQ(releases[0]["sessionId"], session.toString(QUuid::WithoutBraces).toStdString());
}
