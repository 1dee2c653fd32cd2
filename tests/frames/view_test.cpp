// The remote image view: what it paints where, its scroll bars, and textures written by the core.
#include <QFuture>
#include <QPainter>
#include <QPromise>
#include <QScrollBar>
#include <QLabel>
#include <QPixmap>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <thread>

#include "core_fixture.h"
#include "desktop/widgets/remote_image_view.h"
#include "generated_bridge.h"
#include "models/canvas_model.h"
#include "models/image_model.h"
#include "models/texture_model.h"
#include "pixelbuffer_texture.h"

namespace {

class Window : public CanvasHost {
 public:
  QSizeF window;
  std::optional<QSize> display;
  QSizeF windowSize() const override { return window; }
  double devicePixelRatio() const override { return 1.0; }
  bool fullScreen() const override { return true; }
  std::optional<QSize> displaySize() const override { return display; }
};

// A core that hands out one prepared frame.
class OneFrame : public FrameSource {
 public:
  std::vector<uint8_t> bytes;
  uint64_t getRgbaSize(const QUuid &, int) override { return bytes.size(); }
  std::span<const uint8_t> getRgba(const QUuid &, int, uint64_t n) override { return {bytes.data(), size_t(n)}; }
  void nextRgba(const QUuid &, int) override {}
};

// Every pixel tells where it is: red = x, green = y.
std::vector<uint8_t> coordinateFrame(int w, int h) {
  std::vector<uint8_t> out(size_t(w) * h * 4);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t *p = &out[(size_t(y) * w + x) * 4];
      p[0] = uint8_t(x);
      p[1] = uint8_t(y);
      p[2] = 77;
      p[3] = 255;
    }
  return out;
}

QImage render(QWidget &w) {
  QImage out(w.size(), QImage::Format_RGB32);
  out.fill(Qt::magenta);
  w.render(&out);
  return out;
}

struct Session {
  QUuid id = QUuid::createUuid();
  OneFrame source;
  ImageModel image{id, source};
  Window window;
  CanvasModel canvas{id, nullptr, &window};

  Session(QSize view, QSize display) {
    window.window = view;
    window.display = display;
    source.bytes = coordinateFrame(display.width(), display.height());
    image.setDisplaySizeProvider([display](int) { return display; });
  }
};

class Peer : public TextureModelHost {
 public:
  int displays = 3;
  int current = 0;
  bool multi = false;
  QString peerId() const override { return QStringLiteral("123456789"); }
  int displayCount() const override { return displays; }
  int curDisplayCount() const override { return displays; }
  bool isSupportMultiUiSession() const override { return multi; }
  int currentDisplayState() const override { return current; }
};

class FakeGpu : public GpuTextureRenderer {
 public:
  std::vector<std::string> calls;
  static QFuture<std::optional<int64_t>> ready(std::optional<int64_t> v) {
    QPromise<std::optional<int64_t>> p;
    p.start();
    p.addResult(v);
    p.finish();
    return p.future();
  }
  QFuture<std::optional<int64_t>> registerTexture() override {
    calls.push_back("register");
    return ready(int64_t(40 + calls.size()));
  }
  QFuture<std::optional<int64_t>> output(int64_t id) override {
    calls.push_back("output " + std::to_string(id));
    return ready(id * 1000);
  }
  QFuture<void> unregisterTexture(int64_t id) override {
    calls.push_back("unregister " + std::to_string(id));
    QPromise<void> p;
    p.start();
    p.finish();
    return p.future();
  }
};

}  // namespace

TEST(RemoteImageView, ScrollBarsOnlyWhenTheImageExceedsTheViewAndTheStyleAsksForThem) {
  struct Case {
    QSize view, display;
    ScrollStyle scroll;
    bool h, v;
  };
  const Case cases[] = {
      {{400, 300}, {300, 200}, ScrollStyle::scrollbar, false, false},
      {{400, 300}, {600, 200}, ScrollStyle::scrollbar, true, false},
      {{400, 300}, {300, 500}, ScrollStyle::scrollbar, false, true},
      {{400, 300}, {600, 500}, ScrollStyle::scrolledge, true, true},
      {{400, 300}, {600, 500}, ScrollStyle::scrollauto, false, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.display.width() << "x" << c.display.height() << " "
                                    << scrollStyleToString(c.scroll).toStdString());
    Session s(c.view, c.display);
    RemoteImageView view(s.image, s.canvas);
    view.resize(c.view);
    s.canvas.setScrollStyle(c.scroll);
    s.canvas.applyViewStyle(kViewStyleOriginal, 1);
    EXPECT_EQ(view.horizontalScrollBar()->isVisibleTo(&view), c.h);
    EXPECT_EQ(view.verticalScrollBar()->isVisibleTo(&view), c.v);
    if (c.h) {
      EXPECT_EQ(view.horizontalScrollBar()->maximum(), c.display.width() - c.view.width());
    }
  }
}

// What is painted under a view point is the remote pixel the pointer maps that point to.
TEST(RemoteImageView, PaintsWhereThePointerMapsForOffsetsAndScrolling) {
  struct Case {
    QSize view, display;
    ScrollStyle scroll;
    int scrollTo;  // horizontal scroll bar value, -1 for none
  };
  const Case cases[] = {
      {{200, 150}, {120, 100}, ScrollStyle::scrollauto, -1},  // centred with a margin
      {{101, 81}, {150, 100}, ScrollStyle::scrollauto, -1},   // negative, odd offsets
      {{100, 120}, {200, 100}, ScrollStyle::scrollbar, 37},   // scrolled horizontally
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.view.width() << " " << c.display.width());
    Session s(c.view, c.display);
    RemoteImageView view(s.image, s.canvas);
    view.resize(c.view);
    s.canvas.setScrollStyle(c.scroll);
    s.canvas.applyViewStyle(kViewStyleOriginal, 1);
    ASSERT_EQ(s.image.onRgba(0), ImageModel::FrameResult::Shown);
    if (c.scrollTo >= 0) view.horizontalScrollBar()->setValue(c.scrollTo);
    const QImage shown = render(view);
    const ImagePlacement p = s.canvas.placement();
    int checked = 0;
    for (int y = 0; y < c.view.height() - RemoteImageView::kScrollBarThickness; y += 7)
      for (int x = 0; x < c.view.width() - RemoteImageView::kScrollBarThickness; x += 5) {
        const QPointF remote = p.toImage(QPointF(x, y));
        const int rx = int(std::floor(remote.x())), ry = int(std::floor(remote.y()));
        if (rx < 0 || ry < 0 || rx >= c.display.width() || ry >= c.display.height()) {
          EXPECT_EQ(shown.pixel(x, y), qRgb(0, 0, 0)) << "outside the image at " << x << "," << y;
          continue;
        }
        ASSERT_EQ(shown.pixel(x, y), qRgb(rx, ry, 77)) << "at view " << x << "," << y;
        ++checked;
      }
    EXPECT_GT(checked, 50);
  }
}

TEST(RemoteImageView, SizeChangesReachTheCanvasOncePerTurnWithTheLastSize) {
  Session s({100, 100}, {50, 50});
  RemoteImageView view(s.image, s.canvas);
  view.show();
  QCoreApplication::processEvents();
  QSignalSpy sizes(&view, &RemoteImageView::viewSizeChanged);
  view.resize(200, 100);
  view.resize(300, 100);
  view.resize(320, 240);
  EXPECT_EQ(sizes.count(), 0);
  ASSERT_TRUE(cvtest::waitUntil([&] { return sizes.count() > 0; }));
  QCoreApplication::processEvents();
  ASSERT_EQ(sizes.count(), 1);
  EXPECT_EQ(sizes[0][0].toSize(), QSize(320, 240));
}

class TextureTest : public cvtest::CoreTest {
 protected:
  cv::WindowContext context;
  CorvaneImpl impl{context, core().lookup()};
  cv::PixelbufferTextures textures;
  Peer peer;
  Session s{{64, 48}, {64, 48}};

  // The native pointer the core was last given for a display.
  uint64_t registeredPointer(int display) {
    uint64_t ptr = 0;
    for (const auto &c : core().callsOf("session_register_pixelbuffer_texture"))
      if (c["display"] == display) ptr = c["ptr"].get<uint64_t>();
    return ptr;
  }
};

TEST_F(TextureTest, FrameWrittenFromTheCoreThreadShowsUpInTheView) {
  TextureModel model(s.id, impl, textures, nullptr, &peer);
  model.updateCurrentDisplay(0);
  const uint64_t ptr = registeredPointer(0);
  ASSERT_NE(ptr, 0u);
  RemoteImageView view(s.image, s.canvas);
  view.resize(64, 48);
  view.setTextureModel(&model, &textures);
  view.setTextureDisplays({{0, QRectF(0, 0, 64, 48), 1.0}}, QRectF(0, 0, 64, 48), false, false);
  s.image.setUseTextureRender(true);
  s.canvas.applyViewStyle(kViewStyleOriginal, 1);
  const QImage before = render(view);
  EXPECT_EQ(before.pixel(10, 10), qRgb(0, 0, 0));

  auto *texture = textures.byId(model.control(0)->textureId.value());
  ASSERT_NE(texture, nullptr);
  QSignalSpy ready(texture, &cv::PixelbufferTexture::frameReady);
  const auto frame = coordinateFrame(64, 48);
  std::thread core([ptr, &frame] {
    auto *record = reinterpret_cast<CorvanePixelbufferTexture *>(uintptr_t(ptr));
    for (int i = 0; i < 3; ++i) record->write(record->user, frame.data(), 64, 48, 64 * 4);
  });
  core.join();
  ASSERT_TRUE(cvtest::waitUntil([&] { return ready.count() > 0; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(ready.count(), 1) << "three frames before the GUI turned: one repaint";
  const QImage after = render(view);
  EXPECT_EQ(after.pixel(10, 20), qRgb(10, 20, 77));
  EXPECT_EQ(after.pixel(63, 47), qRgb(63, 47, 77));
}

TEST_F(TextureTest, SwitchingDisplaysUnregistersThenReleasesAfterThePause) {
  core().script("get_next_texture_key", {{"value", 7}});
  core().script("get_next_texture_key", {{"value", 8}});
  cv::PixelbufferTexture::setReleaseGrace(std::chrono::milliseconds(300));
  QTest::qWait(350);  // records earlier tests released are freed by then
  const size_t keptBefore = cv::PixelbufferTexture::keptRecords();
  TextureModel model(s.id, impl, textures, nullptr, &peer);
  model.unregisterWait = std::chrono::milliseconds(30);
  model.updateCurrentDisplay(0);
  const int64_t oldId = model.control(0)->textureId.value();
  const uint64_t oldPtr = registeredPointer(0);
  model.updateCurrentDisplay(2);
  EXPECT_TRUE(model.hasPixelbufferTexture(2));
  EXPECT_FALSE(model.hasPixelbufferTexture(0));
  EXPECT_FALSE(model.hasPixelbufferTexture(1));
  EXPECT_EQ(model.control(0), nullptr);
  EXPECT_EQ(registeredPointer(0), 0u) << "the core is told first";
  EXPECT_NE(textures.byId(oldId), nullptr) << "released only after the pause";
  ASSERT_TRUE(cvtest::waitUntil([&] { return textures.byId(oldId) == nullptr; }));
  // A late write through the old handle finds nothing and does no harm.
  const auto frame = coordinateFrame(2, 2);
  auto *record = reinterpret_cast<CorvanePixelbufferTexture *>(uintptr_t(oldPtr));
  record->write(record->user, frame.data(), 2, 2, 8);
  // The core was told: the old record is freed once the grace period is over, display 2's stays.
  ASSERT_TRUE(cvtest::waitUntil([&] { return cv::PixelbufferTexture::keptRecords() == keptBefore + 1; }));

  // Page closed after the tab moved away: released without telling the core.
  core().clearCalls();
  bool done = false;
  [&]() -> QCoro::Task<> {
    co_await model.onRemotePageDispose(false);
    done = true;
  }();
  ASSERT_TRUE(cvtest::waitUntil([&] { return done; }));
  EXPECT_TRUE(core().callsOf("session_register_pixelbuffer_texture").empty());
  ASSERT_NE(model.control(2), nullptr);
  EXPECT_EQ(textures.byId(model.control(2)->textureId.value()), nullptr);
  // The core was not told, so it may still write: that record is kept past the grace period.
  QTest::qWait(400);
  EXPECT_EQ(cv::PixelbufferTexture::keptRecords(), keptBefore + 1);
  cv::PixelbufferTexture::setReleaseGrace(std::chrono::seconds(5));
}

TEST_F(TextureTest, GpuTexturesOnlyWhenTheCoreRendersOnTheGpu) {
  FakeGpu gpu;
  {
    TextureModel model(s.id, impl, textures, &gpu, &peer);
    model.updateCurrentDisplay(0);
    EXPECT_TRUE(model.hasGpuTexture(0));
    EXPECT_TRUE(gpu.calls.empty()) << "the stand-in reports no GPU rendering";
  }
  core().script("main_has_gpu_texture_render", {{"value", true}});
  TextureModel model(s.id, impl, textures, &gpu, &peer);
  model.updateCurrentDisplay(1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_register_gpu_texture").empty(); }));
  EXPECT_EQ(gpu.calls, (std::vector<std::string>{"register", "output 41"}));
  EXPECT_EQ(core().callsOf("session_register_gpu_texture")[0]["ptr"], 41000);

  // A GPU notice for display 1 from a peer without several UI sessions while 0 is shown switches
  // both controls.
  peer.current = 0;
  model.setRgbaTextureId(0, 5);
  model.setTextureType(1, true);
  EXPECT_EQ(model.control(1)->textureId.value(), 41);
  EXPECT_TRUE(model.control(0)->isGpuTexture);
  model.setRgbaTextureId(1, 9);
  EXPECT_EQ(model.control(1)->textureId.value(), 41) << "a late pixel-buffer id keeps the GPU id shown";
}

// A Linux peer's decoded frame holds its display's physical pixels: at a display scale above 1 it
// is drawn at the display's logical size, as its texture would be; other peers and scale 1 keep
// the frame's own size.
TEST(RemoteImageView, ALinuxPeersFrameIsDrawnAtItsDisplaysScale) {
  struct Case {
    bool linux;
    double displayScale;
    int shownWidth;  // of the 120 × 100 frame, at view scale 1
  };
  for (const Case &c : {Case{true, 2.0, 60}, Case{true, 1.0, 120}, Case{false, 2.0, 120}}) {
    SCOPED_TRACE(testing::Message() << "linux " << c.linux << ", display scale " << c.displayScale);
    Session s({200, 150}, {120, 100});
    RemoteImageView view(s.image, s.canvas);
    view.resize(200, 150);
    view.setTextureDisplays({{0, QRectF(0, 0, 120, 100), c.displayScale}}, QRectF(0, 0, 120, 100), false, c.linux);
    s.canvas.applyViewStyle(kViewStyleOriginal, 1);
    ASSERT_EQ(s.image.onRgba(0), ImageModel::FrameResult::Shown);
    const QImage shown = render(view);
    // The frame starts at the canvas offset (40, 25); every frame pixel is 77 blue, the rest black.
    const int y = 25 + 20;
    EXPECT_EQ(qBlue(shown.pixel(40 + 1, y)), 77);
    EXPECT_EQ(qBlue(shown.pixel(40 + c.shownWidth - 2, y)), 77);
    if (40 + c.shownWidth + 1 < 200) EXPECT_EQ(shown.pixel(40 + c.shownWidth + 1, y), qRgb(0, 0, 0));
    EXPECT_EQ(shown.pixel(40 + 1, 25 + int(100 * c.shownWidth / 120.0) + 1), qRgb(0, 0, 0));
  }
}

TEST(RemoteImageView, SmoothsOnlyWhenScaled) {
  // Columns alternate black and white; scaled up 2.5 times, a smoothed edge shows a grey.
  const auto stripes = [](int w, int h) {
    std::vector<uint8_t> out(size_t(w) * h * 4);
    for (int i = 0; i < w * h; ++i) {
      const uint8_t v = (i % w) % 2 ? 255 : 0;
      out[size_t(i) * 4] = out[size_t(i) * 4 + 1] = out[size_t(i) * 4 + 2] = v;
      out[size_t(i) * 4 + 3] = 255;
    }
    return out;
  };
  const auto greys = [](const QImage &img, int y) {
    int n = 0;
    for (int x = 0; x < img.width(); ++x) {
      const int g = qGray(img.pixel(x, y));
      if (g > 20 && g < 235) ++n;
    }
    return n;
  };
  for (const bool scaled : {false, true}) {
    Session s(scaled ? QSize(50, 50) : QSize(20, 20), {20, 20});
    s.source.bytes = stripes(20, 20);
    RemoteImageView view(s.image, s.canvas);
    view.resize(s.window.window.toSize());
    s.canvas.applyViewStyle(kViewStyleAdaptive, 1);
    ASSERT_EQ(s.image.onRgba(0), ImageModel::FrameResult::Shown);
    const QImage shown = render(view);
    if (scaled) {
      EXPECT_DOUBLE_EQ(s.canvas.scale(), 2.5);
      EXPECT_GT(greys(shown, 25), 0);
    } else {
      EXPECT_EQ(greys(shown, 10), 0);
      EXPECT_EQ(shown.pixel(1, 10), qRgb(255, 255, 255));
    }
  }
}

namespace {

// The frame at scale 1, placed at the view's top left.
struct UnitScaleView {
  explicit UnitScaleView(QSize size) : s(size, size), view(s.image, s.canvas) {
    view.resize(size);
    s.canvas.applyViewStyle(kViewStyleOriginal, 1);
    EXPECT_EQ(s.image.onRgba(0), ImageModel::FrameResult::Shown);
    EXPECT_EQ(s.canvas.placement().origin, QPointF(0, 0));
  }
  Session s;
  RemoteImageView view;
};

}  // namespace

// At scale 1 the frame is copied into raster targets directly when that is a plain copy: whatever
// the target's format, offset, exposed region or painter state, the result must be what drawing
// would give, nothing outside the exposed part may change, and an image sharing the target's
// pixels must stay untouched.
TEST(RemoteImageView, UnitScalePaintMatchesDrawingForEveryKindOfTarget) {
  const QSize size(64, 48);
  UnitScaleView u(size);
  const QPoint offset(7, 5);
  const QRegion exposed = QRegion(QRect(3, 2, 20, 30)) + QRegion(QRect(40, 10, 17, 9));
  struct Case {
    const char *name;
    QImage::Format format;
    bool wholeView;
  };
  const Case cases[] = {{"rgb32", QImage::Format_RGB32, true},
                        {"argb32 premultiplied", QImage::Format_ARGB32_Premultiplied, true},
                        {"rgb32 exposed part at an offset", QImage::Format_RGB32, false},
                        {"argb32 exposed part at an offset", QImage::Format_ARGB32, false},
                        {"rgb888 (drawn)", QImage::Format_RGB888, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QImage target(size + QSize(20, 20), c.format);
    target.fill(Qt::magenta);
    const QImage before = target;  // shares the pixels until the paint detaches the target
    const QPoint at = c.wholeView ? QPoint() : offset;
    u.view.render(&target, at, c.wholeView ? QRegion() : exposed);
    EXPECT_EQ(before.pixel(0, 0), QColor(Qt::magenta).rgb());
    EXPECT_EQ(before.pixel(at.x() + 30, at.y() + 20), QColor(Qt::magenta).rgb());
    // The exposed region's top left lands at the target offset.
    const QPoint shift = c.wholeView ? QPoint() : at - exposed.boundingRect().topLeft();
    const QRegion painted = (c.wholeView ? QRegion(QRect(QPoint(), size)) : exposed).translated(shift);
    for (int y = 0; y < target.height(); ++y)
      for (int x = 0; x < target.width(); ++x) {
        const QRgb expected =
            painted.contains(QPoint(x, y)) ? qRgb(x - shift.x(), y - shift.y(), 77) : QColor(Qt::magenta).rgb();
        ASSERT_EQ(target.pixel(x, y), expected) << "at " << x << "," << y;
      }
  }
}

TEST(RemoteImageView, UnitScalePaintHonoursThePaintersOpacityAndClip) {
  const QSize size(40, 30);
  UnitScaleView u(size);
  QImage target(size, QImage::Format_RGB32);
  target.fill(Qt::white);
  {
    QPainter p(&target);
    p.setOpacity(0.5);
    p.setClipRect(QRect(0, 0, 20, 30));
    u.view.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  }
  // Half the frame over white inside the clip, white outside it.
  const QColor inside = target.pixelColor(10, 12);
  EXPECT_NEAR(inside.red(), (10 + 255) / 2, 2);
  EXPECT_NEAR(inside.green(), (12 + 255) / 2, 2);
  EXPECT_EQ(target.pixel(30, 12), qRgb(255, 255, 255));
}

namespace {

// Counts the paints a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget *w) { w->installEventFilter(this); }
  int paints = 0;
  bool eventFilter(QObject *, QEvent *e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

QImage windowContents(QWidget &w) {
  return w.screen()->grabWindow(w.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Every pixel of `image` is the coordinate frame's pixel it should be, shifted by `add` (the second
// frame of a test adds to red).
void expectWholeFrame(const QImage &image, QSize size, int add) {
  ASSERT_EQ(image.size(), size);
  for (int y = 0; y < size.height(); ++y)
    for (int x = 0; x < size.width(); ++x)
      ASSERT_EQ(image.pixel(x, y), qRgb((x + add) & 0xFF, y, 77)) << "kept pixel " << x << "," << y;
}

}  // namespace

// A frame for a view on screen is painted while it is converted: in the window at once, the whole
// frame kept for later paints, and no second paint for its change notice. Wherever the view cannot
// take it that way (hidden, scaled, partly under a child) the frame still ends up kept and shown.
TEST(RemoteImageView, FrameOnScreenIsPaintedWhileConvertedOrShownByTheNextPaint) {
  struct Case {
    const char *name;
    QSize view, display;
    QString style;
    bool shown, covered;
    int scrollTo;
    bool immediate;  // painted during the notice (in one pass where uncovered), nothing left for later
  };
  const Case cases[] = {
      {"same size", {64, 48}, {64, 48}, kViewStyleOriginal, true, false, -1, true},
      {"centred in a larger view", {100, 80}, {64, 48}, kViewStyleOriginal, true, false, -1, true},
      {"scrolled in a smaller view", {50, 40}, {64, 48}, kViewStyleOriginal, true, false, 9, true},
      {"partly under a child", {64, 48}, {64, 48}, kViewStyleOriginal, true, true, -1, true},
      {"scaled", {128, 96}, {64, 48}, kViewStyleAdaptive, true, false, -1, false},
      {"hidden", {64, 48}, {64, 48}, kViewStyleOriginal, false, false, -1, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Session s(c.view, c.display);
    s.canvas.setScrollStyle(ScrollStyle::scrollbar);
    auto view = std::make_unique<RemoteImageView>(s.image, s.canvas);
    view->resize(c.view);
    s.canvas.applyViewStyle(c.style, 1);
    if (c.covered) {
      auto *child = new QLabel(view.get());
      child->setAutoFillBackground(true);
      child->setGeometry(10, 10, 20, 15);
    }
    if (c.scrollTo >= 0) view->horizontalScrollBar()->setValue(c.scrollTo);
    if (c.shown) {
      view->show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    }
    PaintCounter counter(view.get());
    for (const int add : {0, 100}) {
      SCOPED_TRACE(add);
      for (size_t i = 0; i < s.source.bytes.size(); i += 4)
        s.source.bytes[i] = uint8_t(((i / 4) % size_t(c.display.width())) + add);
      counter.paints = 0;
      ASSERT_EQ(s.image.onRgba(0), ImageModel::FrameResult::Shown);
      EXPECT_EQ(counter.paints, c.immediate ? 1 : 0);
      QCoreApplication::processEvents();
      EXPECT_EQ(counter.paints, c.shown ? 1 : 0) << "painted once, by the notice or by the event loop";
      expectWholeFrame(s.image.image(), c.display, add);
      if (c.style == kViewStyleAdaptive) {
        // Smoothed: the window must show what a paint from the kept frame gives.
        EXPECT_EQ(windowContents(*view), render(*view));
        continue;
      }
      // The window (or, hidden, a paint of the view) shows what the pointer maps each point to.
      const QImage on = c.shown ? windowContents(*view) : render(*view);
      const ImagePlacement p = s.canvas.placement();
      int checked = 0;
      for (int y = 0; y < c.view.height() - RemoteImageView::kScrollBarThickness; y += 3)
        for (int x = 0; x < c.view.width() - RemoteImageView::kScrollBarThickness; x += 3) {
          if (c.covered && QRect(10, 10, 20, 15).contains(x, y)) continue;
          const QPointF remote = p.toImage(QPointF(x + 0.5, y + 0.5));
          const int rx = int(std::floor(remote.x())), ry = int(std::floor(remote.y()));
          if (rx < 0 || ry < 0 || rx >= c.display.width() || ry >= c.display.height()) {
            ASSERT_EQ(on.pixel(x, y), qRgb(0, 0, 0)) << "outside the image at " << x << "," << y;
            continue;
          }
          ASSERT_EQ(on.pixel(x, y), s.image.image().pixel(rx, ry)) << "at view " << x << "," << y;
          ++checked;
        }
      EXPECT_GT(checked, 40);
    }
  }
}
