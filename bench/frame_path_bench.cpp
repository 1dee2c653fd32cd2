// The frame paths against a plain memcpy of the same frame, the two figures of one size side by
// side: the bitmap path, from the core's frame notice to a painted view, and the texture path, from
// the core's write into a display's texture to the view painted with it. Run with a Release build.
//
// Without arguments the program runs each ratio case in fresh processes (10, or
// CV_FRESH_PROCESSES) and prints the median and maximum ratio over them: where a process's buffers
// land decides some figures, so one process shows one case of them. With arguments (any Google
// Benchmark flag) it runs in this process.
#include <QApplication>
#include <QBackingStore>
#include <QDeadlineTimer>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
#include <vector>

#include "bench_main.h"
#include "corvane_abi.h"
#include "desktop/widgets/remote_image_view.h"
#include "fresh_processes.h"
#include "generated_bridge.h"
#include "models/canvas_model.h"
#include "models/image_model.h"
#include "models/texture_model.h"
#include "native_library.h"
#include "pixelbuffer_texture.h"
#include "window_context.h"

namespace {

// A core that always has the same frame ready.
class StillFrameSource : public FrameSource {
 public:
  StillFrameSource(int w, int h) : bytes(size_t(w) * h * 4) {
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7);
  }
  uint64_t getRgbaSize(const QUuid &, int) override { return bytes.size(); }
  std::span<const uint8_t> getRgba(const QUuid &, int, uint64_t size) override { return {bytes.data(), size}; }
  void nextRgba(const QUuid &, int) override { ++released; }
  std::vector<uint8_t> bytes;
  int64_t released = 0;
};

class FixedWindow : public CanvasHost {
 public:
  FixedWindow(QSize view, QSize display) : view_(view), display_(display) {}
  QSizeF windowSize() const override { return QSizeF(view_.width(), view_.height() + CanvasModel::kTabBarHeight); }
  double devicePixelRatio() const override { return 1.0; }
  bool fullScreen() const override { return false; }
  std::optional<QSize> displaySize() const override { return display_; }

 private:
  QSize view_;
  QSize display_;
};

const QSize kSizes[] = {{1920, 1080}, {3840, 2160}};

// Processor time of this process in milliseconds: on a busy machine it is steadier than the clock.
double cpuMillis() { return 1000.0 * double(std::clock()) / CLOCKS_PER_SEC; }

// A plain memcpy of one frame's bytes between two buffers of their own, timed in processor time.
class MemcpyBaseline {
 public:
  explicit MemcpyBaseline(size_t n) : src_(n, 1), dst_(n, 0) {
    std::memcpy(dst_.data(), src_.data(), n);  // fault the pages in first
  }
  // Runs `rounds` copies back to back and adds their time.
  void run(int rounds) {
    const double start = cpuMillis();
    for (int i = 0; i < rounds; ++i) {
      std::memcpy(dst_.data(), src_.data(), src_.size());
      benchmark::DoNotOptimize(dst_.data());
      benchmark::ClobberMemory();
    }
    spent_ += cpuMillis() - start;
    rounds_ += rounds;
  }
  double millisPerCopy() const { return rounds_ ? spent_ / rounds_ : 0; }

 private:
  std::vector<uint8_t> src_, dst_;
  double spent_ = 0;
  int64_t rounds_ = 0;
};

// A frame source, the image model on it and the view painting it at scale 1 in a window of the
// frame's size.
struct ScaleOneView {
  explicit ScaleOneView(QSize size)
      : source(size.width(), size.height()), image(session, source), window(size, size),
        canvas(session, nullptr, &window), view(image, canvas) {
    image.setDisplaySizeProvider([size](int) { return size; });
    canvas.applyViewStyle(kViewStyleOriginal, 1.0);
    view.resize(size);
  }
  const QUuid session = QUuid::createUuid();
  StillFrameSource source;
  ImageModel image;
  FixedWindow window;
  CanvasModel canvas;
  RemoteImageView view;
};

// Shows the view and returns once its window is on screen at the frame's size and painted: on a
// window system the window appears only when the server has mapped it, and what it shows cannot be
// read before. Returns the reason when it never does.
const char *showOnScreen(QWidget &view, QSize size) {
  view.show();
  const QDeadlineTimer deadline(30000);
  QTimer wake;  // the wait below returns at least this often, so the deadline is seen
  wake.start(100);
  while (!(view.windowHandle() && view.windowHandle()->isExposed() && view.size() == size)) {
    if (deadline.hasExpired())
      return view.windowHandle() && view.windowHandle()->isExposed()
                 ? "the window was not given the frame's size (is the screen large enough?)"
                 : "the window was never exposed";
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  QCoreApplication::processEvents();
  return nullptr;
}

// The baseline runs in bursts between bursts of frames, so that both figures see the same state of
// a busy machine; a burst is long enough for each side to find its own buffers in the cache again.
constexpr int kBurst = 16;

// Times frames through `step` (one notice and whatever puts it on screen) in processor time, with
// memcpy bursts in between, and reports both per frame side by side.
template <typename Step>
void timeAgainstMemcpy(benchmark::State &state, StillFrameSource &source, QSize size, const char *what, Step step,
                       bool checkReleased = true) {
  source.released = 0;
  MemcpyBaseline baseline(source.bytes.size());
  double spent = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const double start = cpuMillis();
    step();
    spent += cpuMillis() - start;
    if (++frames % kBurst == 0) {
      state.PauseTiming();
      baseline.run(kBurst);
      state.ResumeTiming();
    }
  }
  if (checkReleased && source.released != int64_t(state.iterations()))
    state.SkipWithError("a frame was not released once");
  if (frames < kBurst) baseline.run(kBurst);
  // The baseline beside the figure, so the ratio is read in one line.
  const double pathMs = spent / double(state.iterations());
  const double copyMs = baseline.millisPerCopy();
  state.counters["path_ms"] = pathMs;
  state.counters["memcpy_ms"] = copyMs;
  state.counters["ratio"] = pathMs / copyMs;
  state.counters["fps_one_core"] = 1000.0 / pathMs;
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.bytes.size()));
  state.SetLabel(QStringLiteral("%1x%2 %3").arg(size.width()).arg(size.height()).arg(QLatin1String(what)).toStdString());
}

// The view on screen (the window's buffer on the platform in use): notice → frame converted into the
// view's image and the window in one pass, during the view's immediate paint → frame released.
void BM_FramePath(benchmark::State &state) {
  const QSize size = kSizes[state.range(0)];
  ScaleOneView fixture(size);
  if (const char *failure = showOnScreen(fixture.view, size)) {
    state.SkipWithError(failure);
    return;
  }
  // Warm up: the first frame allocates the image and faults its pages in.
  fixture.image.onRgba(0);
  // The window must show the frame, or the figure would not include the paint.
  const QImage shown = fixture.view.screen()->grabWindow(fixture.view.winId()).toImage();
  const QPoint corner(size.width() - 1, size.height() - 1);
  if (shown.size() != size || shown.pixel(corner) != fixture.image.image().pixel(corner)) {
    state.SkipWithError("the frame did not reach the window");
    return;
  }
  if (qEnvironmentVariableIsSet("CV_FRAME_ADDRESSES")) {
    // Where the three buffers of the pass lie: the frame read, the image and the window written.
    const auto *window = static_cast<const QImage *>(fixture.view.backingStore()->paintDevice());
    std::fprintf(stderr, "addresses: frame %p image %p window %p\n", static_cast<const void *>(fixture.source.bytes.data()),
                 static_cast<const void *>(fixture.image.image().constBits()), static_cast<const void *>(window->constBits()));
  }
  timeAgainstMemcpy(state, fixture.source, size, "notice+convert+paint+release", [&] { fixture.image.onRgba(0); });
}

// The view not on screen: the frame is converted into the image at the notice and copied into the
// target by a later paint, two passes.
void BM_FramePathPaintedLater(benchmark::State &state) {
  const QSize size = kSizes[state.range(0)];
  ScaleOneView fixture(size);
  QImage target(size, QImage::Format_RGB32);
  fixture.image.onRgba(0);
  fixture.view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
  timeAgainstMemcpy(state, fixture.source, size, "notice+convert+release, paint", [&] {
    fixture.image.onRgba(0);
    fixture.view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(target.constBits());
  });
}

cv::NativeLibrary &core() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(QString::fromUtf8(CORVANE_CORE_PATH));
  return lib;
}

// Counts the paints of a widget.
class PaintCounter : public QObject {
 public:
  int64_t paints = 0;
  bool eventFilter(QObject *, QEvent *event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The texture path with the view on screen (the window's buffer on the platform in use): the core's
// write converts the frame into the texture's back buffer and swaps it to the front, its notice
// reaches the GUI thread, and the view paints the front buffer into the window. Timed from the
// write until the view's paint is done. The core writes from its own thread in the program; here
// the write runs on the GUI thread, so that one thread's processor time holds both passes.
void BM_TexturePath(benchmark::State &state) {
  const QSize size = kSizes[state.range(0)];
  ScaleOneView fixture(size);
  cv::WindowContext context;
  CorvaneImpl bind(context, [](const char *name) { return core().resolve(name); });
  cv::PixelbufferTextures textures;
  TextureModel model(fixture.session, bind, textures, nullptr, nullptr);
  const int64_t textureId = textures.create(1);
  model.ensureControl(0).setRgbaTextureId(textureId);
  auto *record = reinterpret_cast<CorvanePixelbufferTexture *>(textures.pointer(1));
  fixture.view.setTextureModel(&model, &textures);
  fixture.view.setTextureDisplays({{0, QRectF(QPointF(0, 0), QSizeF(size)), 1.0}}, QRectF(QPointF(0, 0), QSizeF(size)),
                                  false, false);
  fixture.image.setUseTextureRender(true);
  PaintCounter counter;
  fixture.view.installEventFilter(&counter);
  if (const char *failure = showOnScreen(fixture.view, size)) {
    state.SkipWithError(failure);
    return;
  }
  const uint8_t *rgba = fixture.source.bytes.data();
  bool stuck = false;
  // One frame: the write, then the GUI's turns until the view has painted it.
  const auto frame = [&] {
    const int64_t before = counter.paints;
    record->write(record->user, rgba, size.width(), size.height(), size.width() * 4);
    for (int turn = 0; counter.paints == before; ++turn) {
      if (turn > 1000) {
        stuck = true;
        return;
      }
      QCoreApplication::processEvents();
    }
  };
  frame();  // warm up: the first frames allocate the buffers and fault their pages in
  frame();
  {
    // Checked in a scope of its own: a copy of the front buffer held through the runs would make
    // every other write take a fresh buffer.
    const QImage shown = fixture.view.screen()->grabWindow(fixture.view.winId()).toImage();
    const QPoint corner(size.width() - 1, size.height() - 1);
    const QImage front = textures.byId(textureId)->frame();
    if (stuck || shown.size() != size || front.size() != size || shown.pixel(corner) != front.pixel(corner) ||
        shown.pixel(corner) == qRgb(0, 0, 0)) {
      state.SkipWithError("the frame did not reach the window");
      return;
    }
  }
  timeAgainstMemcpy(state, fixture.source, size, "write+convert+notice+paint", frame, false);
  if (stuck) state.SkipWithError("a frame was not painted");
}

// The same frame through the converter alone (the per-pixel part of the path).
void BM_ConvertOnly(benchmark::State &state) {
  const QSize size = kSizes[state.range(0)];
  StillFrameSource source(size.width(), size.height());
  ImageModel image(QUuid::createUuid(), source);
  image.setDisplaySizeProvider([size](int) { return size; });
  image.onRgba(0);  // warm up
  for (auto _ : state) {
    image.onRgba(0);
    benchmark::DoNotOptimize(image.image().constBits());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.bytes.size()));
  state.SetLabel(QStringLiteral("%1x%2 notice+convert+release").arg(size.width()).arg(size.height()).toStdString());
}

// The paint of the view alone at scale 1 (the frame is already in the image).
void BM_PaintOnly(benchmark::State &state) {
  const QSize size = kSizes[state.range(0)];
  ScaleOneView fixture(size);
  StillFrameSource &source = fixture.source;
  ImageModel &image = fixture.image;
  RemoteImageView &view = fixture.view;
  image.onRgba(0);
  QImage target(size, QImage::Format_RGB32);
  for (auto _ : state) {
    view.render(&target, QPoint(), QRegion(), QWidget::DrawChildren);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(source.bytes.size()));
}

// Baseline: one plain copy of the frame.
void BM_Memcpy(benchmark::State &state) {
  const QSize size = kSizes[state.range(0)];
  const size_t n = size_t(size.width()) * size.height() * 4;
  std::vector<uint8_t> src(n, 1), dst(n, 0);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), n);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(n));
  state.SetLabel(QStringLiteral("%1x%2 memcpy").arg(size.width()).arg(size.height()).toStdString());
}

// A 1×1 frame: the fixed per-frame cost of the path without the pixels.
void BM_FramePathFixedCost(benchmark::State &state) {
  StillFrameSource source(1, 1);
  ImageModel image(QUuid::createUuid(), source);
  image.setDisplaySizeProvider([](int) { return QSize(1, 1); });
  for (auto _ : state) image.onRgba(0);
}

}  // namespace

// path_ms and memcpy_ms are processor times per frame; ratio = path_ms / memcpy_ms. The two paths
// run several times, each with a fresh view and frame, and report the mean, median and spread: a
// shared machine's cache, which the memcpy of a 1920×1080 frame fits in and the path does not
// always, moves a single figure by up to a factor of two.
BENCHMARK(BM_FramePath)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_FramePathPaintedLater)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_TexturePath)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PaintOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConvertOnly)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FramePathFixedCost)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
  if (argc > 1) return runBenchmarks(argc, argv, BenchApp::Widgets);
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QCoreApplication app(argc, argv);
  bool ok = false;
  int processes = qEnvironmentVariableIntValue("CV_FRESH_PROCESSES", &ok);
  if (!ok || processes < 1) processes = 10;
  std::printf("ratio = processor time per frame / per memcpy of the frame, median of 5 repetitions per process\n");
  return runInFreshProcesses({{"^BM_FramePath/0/", 1.5},
                              {"^BM_FramePath/1/", 1.5},
                              {"^BM_TexturePath/0/", 2.0},
                              {"^BM_TexturePath/1/", 2.0},
                              {"^BM_FramePathPaintedLater/0/", 2.0},
                              {"^BM_FramePathPaintedLater/1/", 2.0}},
                             "ratio", processes, 5);
}
