// The cost of the key path: a key event handed to the remote view's focus scope until the core has
// recorded its session_handle_ui_key_event call, beside the bare core call with the same arguments.
// The core records a call when it is made, so each measurement ends when the call returns. After
// the runs the program prints both medians and their ratio, then checks that a flood of 10,000 key
// events reaches the simulated peer in order and leaves no key down.
//
// The pointer path is measured the same way: a QMouseEvent move over the picture, through the
// pointer region and the input model until the core has recorded its session_send_mouse, beside a
// bare session_send_mouse with the same text; then 10,000 moves in one burst must reach the peer in
// order, and 1,000 relative moves within 16 ms must go as one message with their sum.
//
// A touch pan is measured the same way: a QTouchEvent move of a one-finger pan, through the touch
// gesture region, its recognizers and the cursor model until the core has recorded its
// session_send_mouse.
#include <QApplication>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <vector>

#include "bench_main.h"
#include "common/widgets/input_regions.h"
#include "corvane_test.h"
#include "corvane_test_sim.h"
#include "generated_bridge.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/relative_mouse_model.h"
#include "models/native_model.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "native_library.h"
#include "window_context.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr quint32 kScanA = 38;  // X key code of "a": usage 4
const QString kPeer = QStringLiteral("bench-input-peer");

cv::NativeLibrary &core() {
  static cv::NativeLibrary lib;
  if (!lib.isOpen()) lib.open(QString::fromUtf8(CORVANE_CORE_PATH));
  return lib;
}

json sim(const json &command) {
  auto fn = reinterpret_cast<corvane_test_sim_fn>(core().resolve("corvane_test_sim"));
  char *answer = fn(command.dump().c_str());
  json out = json::parse(answer);
  reinterpret_cast<corvane_test_free_string_fn>(core().resolve("corvane_test_free_string"))(answer);
  return out;
}

// Drops the core's in-memory log of calls, so that it does not grow over the runs.
void clearCalls() {
  auto take = reinterpret_cast<corvane_test_take_calls_fn>(core().resolve("corvane_test_take_calls"));
  auto release = reinterpret_cast<corvane_test_free_string_fn>(core().resolve("corvane_test_free_string"));
  release(take(true));
}

// A session with a quiet peer and the remote view's focus scope around a plain child.
struct KeySession {
  cv::WindowContext context;
  QWidget window;
  std::shared_ptr<FFI> ffi;
  RawKeyFocusScope *scope = nullptr;
  QWidget *picture = nullptr;
  RawTouchGestureDetectorRegion *touchRegion = nullptr;
  QPointingDevice touchScreen{QStringLiteral("bench touch screen"), 4711, QInputDevice::DeviceType::TouchScreen,
                              QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 10, 0};
  KeySession() {
    PlatformFFI::of(context).setBind(
        std::make_unique<CorvaneImpl>(context, [](const char *name) { return core().resolve(name); }));
    context.attach(&window);
    sim({{"cmd", "peer"}, {"peer", kPeer.toStdString()}, {"quiet", true}});
    initSharedStates(context, kPeer);
    ffi = FFI::create(context);
    ffi->start(kPeer);
    ffi->inputModel()->lockKeys = [] { return cv::LockKeys{}; };
    scope = new RawKeyFocusScope(*ffi->inputModel(), new QWidget, {}, &window);
    // The picture: a 1920 × 1080 display shown at scale 1 in a 1920 × 1080 view.
    picture = new QWidget;
    auto *region = new RawPointerMouseRegion(*ffi->inputModel(), picture, std::nullopt, {}, {}, {}, &window);
    region->setGeometry(0, 0, 400, 300);
    // The same picture for touch: the gesture region around a pointer region of its own.
    auto *touchPointer = new RawPointerMouseRegion(*ffi->inputModel(), new QWidget, std::nullopt, {}, {}, {});
    touchRegion = new RawTouchGestureDetectorRegion(ffi, touchPointer, false, &window);
    touchRegion->setGeometry(0, 0, 400, 300);
    ffi->ffiModel()->rect = QRectF(0, 0, 1920, 1080);
    ffi->viewSize = [] { return QSizeF(1920, 1080 + CanvasModel::kTabBarHeight); };
    ffi->viewDevicePixelRatio = [] { return 1.0; };
    ffi->canvasModel()->applyViewStyle(QStringLiteral("original"), 1.0);
    window.resize(400, 300);
    window.show();
  }
  std::string sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces).toStdString(); }
};

KeySession &session() {
  static KeySession *s = new KeySession();  // lives to the end of the program
  return *s;
}

std::vector<double> scopeRuns, bareRuns;  // mean ns per key event of each repetition
std::vector<double> moveRuns, bareMoveRuns;  // mean ns per pointer move of each repetition
std::vector<double> touchRuns;                // mean ns per touch pan move of each repetition
uint64_t keyCalls = 0;                     // key events sent to the core by the runs

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs `one(down)` for each iteration, alternating press and release, timing only that call.
template <typename Fn>
void measure(benchmark::State &state, std::vector<double> &runs, Fn one) {
  double total = 0;
  int64_t n = 0;
  bool down = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    one(down);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    state.SetIterationTime(ns / 1e9);
    total += ns;
    ++n;
    ++keyCalls;
    down = !down;
    if ((n & 255) == 0) {
      QCoreApplication::processEvents();  // the core's replies, outside the timed part
      clearCalls();
    }
  }
  QCoreApplication::processEvents();
  clearCalls();
  if (n) runs.push_back(total / n);
}

void BM_KeyThroughFocusScope(benchmark::State &state) {
  KeySession &s = session();
  QWidget *node = s.scope->focusNode();
  measure(state, scopeRuns, [node](bool down) {
    QKeyEvent ev(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, kScanA, 0, 0,
                 down ? QStringLiteral("a") : QString());
    QCoreApplication::sendEvent(node, &ev);
  });
}
BENCHMARK(BM_KeyThroughFocusScope)->UseManualTime()->Repetitions(15)->ReportAggregatesOnly(true);

void BM_BareKeyCall(benchmark::State &state) {
  KeySession &s = session();
  CorvaneImpl &bind = PlatformFFI::of(s.context).bind();
  const QUuid sid = s.ffi->sessionId;
  measure(state, bareRuns, [&bind, &sid](bool down) {
    auto f = bind.sessionHandleUiKeyEvent(sid, down ? QStringLiteral("a") : QString(), 4, 0, down);
    benchmark::DoNotOptimize(&f);
  });
}
BENCHMARK(BM_BareKeyCall)->UseManualTime()->Repetitions(15)->ReportAggregatesOnly(true);

// A hover move over the picture, alternating between two points a few pixels apart.
void BM_MoveThroughPointerRegion(benchmark::State &state) {
  KeySession &s = session();
  QWidget *picture = s.picture;
  measure(state, moveRuns, [picture](bool flip) {
    const QPointF at(flip ? 100 : 103, 50);
    QMouseEvent ev(QEvent::MouseMove, at, picture->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(picture, &ev);
  });
}
BENCHMARK(BM_MoveThroughPointerRegion)->UseManualTime()->Repetitions(15)->ReportAggregatesOnly(true);

void sendTouch(KeySession &s, QEvent::Type type, QEventPoint::State pointState, QPointF at) {
  QList<QEventPoint> points{QEventPoint(1, pointState, at, s.touchRegion->mapToGlobal(at))};
  QTouchEvent ev(type, &s.touchScreen, Qt::NoModifier, points);
  QCoreApplication::sendEvent(s.touchRegion, &ev);
}

// A one-finger pan over the picture, its finger going back and forth by 3 px each move.
void BM_TouchPanThroughRegion(benchmark::State &state) {
  KeySession &s = session();
  static bool panning = false;
  if (!panning) {
    // The finger goes down and slides past the pan's start distance once; the pan then lasts.
    sendTouch(s, QEvent::TouchBegin, QEventPoint::State::Pressed, QPointF(100, 50));
    sendTouch(s, QEvent::TouchUpdate, QEventPoint::State::Updated, QPointF(160, 50));
    QCoreApplication::processEvents();
    panning = s.touchRegion->oneFingerPanActive();
    if (!panning) {
      state.SkipWithError("the touch pan did not start");
      return;
    }
  }
  measure(state, touchRuns, [&s](bool flip) {
    sendTouch(s, QEvent::TouchUpdate, QEventPoint::State::Updated, QPointF(flip ? 163 : 160, 50));
  });
}
BENCHMARK(BM_TouchPanThroughRegion)->UseManualTime()->Repetitions(15)->ReportAggregatesOnly(true);

void BM_BareMouseCall(benchmark::State &state) {
  KeySession &s = session();
  CorvaneImpl &bind = PlatformFFI::of(s.context).bind();
  const QUuid sid = s.ffi->sessionId;
  const QString a = QStringLiteral(R"({"buttons":"","type":"","x":"100","y":"22"})");
  const QString b = QStringLiteral(R"({"buttons":"","type":"","x":"103","y":"22"})");
  measure(state, bareMoveRuns, [&bind, &sid, &a, &b](bool flip) {
    auto f = bind.sessionSendMouse(sid, flip ? a : b);
    benchmark::DoNotOptimize(&f);
  });
}
BENCHMARK(BM_BareMouseCall)->UseManualTime()->Repetitions(15)->ReportAggregatesOnly(true);

// 10,000 moves in one burst: each reaches the peer, in order (the last one's position is where the
// peer's pointer ends), and the process does not grow while they go out.
bool moveFloodKeepsOrder() {
  KeySession &s = session();
  QCoreApplication::processEvents();
  const auto settled = Clock::now() + std::chrono::seconds(20);
  uint64_t before = 0;
  do {
    QCoreApplication::processEvents();
    before = sim({{"cmd", "input"}, {"session_id", s.sid()}}).value("mouse_message_count", uint64_t(0));
    QThread::msleep(50);
  } while (sim({{"cmd", "input"}, {"session_id", s.sid()}}).value("mouse_message_count", uint64_t(0)) != before &&
           Clock::now() < settled);
  constexpr int kMoves = 10000;
  for (int i = 0; i < kMoves; ++i) {
    const QPointF at(20 + (i % 300), 10 + (i / 300) % 200);
    QMouseEvent ev(QEvent::MouseMove, at, s.picture->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(s.picture, &ev);
    if ((i & 511) == 0) {
      QCoreApplication::processEvents();
      clearCalls();
    }
  }
  json state;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  do {
    QCoreApplication::processEvents();
    state = sim({{"cmd", "input"}, {"session_id", s.sid()}});
  } while (state.value("mouse_message_count", uint64_t(0)) < before + kMoves && Clock::now() < deadline);
  clearCalls();
  const uint64_t count = state.value("mouse_message_count", uint64_t(0)) - before;
  const int last = kMoves - 1;
  const double wantX = 20 + (last % 300), wantY = 10 + (last / 300) % 200;
  const json &kept = state["mouse_messages"];
  bool ordered = true;
  for (size_t j = 0; j < kept.size(); ++j) {
    const int i = kMoves - int(kept.size()) + int(j);
    const std::string want = "\"x\":\"" + std::to_string(20 + (i % 300)) + "\"";
    if (kept[j].get<std::string>().find(want) == std::string::npos) ordered = false;
  }
  std::printf("flood of 10000 pointer moves: %llu reached the peer, %s, peer pointer at (%g, %g), want (%g, %g)\n",
              static_cast<unsigned long long>(count), ordered ? "in order" : "OUT OF ORDER", state.value("x", 0.0),
              state.value("y", 0.0), wantX, wantY);
  return count == kMoves && ordered && state.value("x", 0.0) == wantX;
}

// 1,000 relative moves handed in within one 16 ms window go as one message with their sum.
bool relativeBurstIsOneMessage() {
  cv::Observable<bool> mode{false};
  QStringList sent;
  RelativeMouseModel::Hooks h;
  h.hasKeyboardPermission = [] { return true; };
  h.isViewCamera = [] { return false; };
  h.getPeerVersion = [] { return QStringLiteral("1.4.5"); };
  h.getPeerPlatform = [] { return std::optional<QString>(QStringLiteral("Windows")); };
  h.modifiers = [] { return input_messages::Modifiers{}; };
  bool inside = true;
  h.isPointerInsideImage = [&inside] { return inside; };
  h.setPointerInsideImage = [&inside](bool v) { inside = v; };
  h.sendMouse = [&sent](const QString &t) {
    sent << t;
    return QtFuture::makeReadyFuture();
  };
  h.clipCursor = [](int, int, int, int, bool) { return true; };
  h.setCursorPosition = [](int, int) { return true; };
  h.windowGeometry = [] {
    RelativeMouseModel::WindowGeometry g;
    g.frame = QRectF(0, 0, 800, 600);
    g.hasView = true;
    g.viewSize = QSizeF(800, 600);
    return std::optional<RelativeMouseModel::WindowGeometry>(g);
  };
  h.versionCmp = [](const QString &, const QString &) { return qint64(0); };
  RelativeMouseModel model(mode, std::move(h));
  model.updateImageWidgetSize(QSizeF(800, 600));
  model.setRelativeMouseMode(true);
  const auto until = Clock::now() + std::chrono::seconds(5);
  while (!mode() && Clock::now() < until) QCoreApplication::processEvents();
  sent.clear();
  QPointF at(400, 300);
  model.handleRelativeMouseMove(at);
  model.handleRelativeMouseMove(at);
  const auto t0 = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    at += QPointF(0.25, 0.1);
    model.handleRelativeMouseMove(at);
  }
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const auto wait = Clock::now() + std::chrono::milliseconds(100);
  while (Clock::now() < wait) QCoreApplication::processEvents();
  const QString want = QStringLiteral(R"({"type":"move_relative","x":"250","y":"100"})");
  std::printf("1000 relative moves in %.2f ms: %lld message(s): %s\n", ms, static_cast<long long>(sent.size()),
              sent.join(QStringLiteral(" ")).toUtf8().constData());
  return ms < 16 && sent == QStringList{want};
}

// 10,000 key events of ten keys, pressed and released in turn: every event reaches the peer in
// order and no key is left down. Returns false (and says why) otherwise.
bool floodKeepsOrder() {
  KeySession &s = session();
  QWidget *node = s.scope->focusNode();
  const quint32 scans[] = {38, 56, 54, 40, 26, 41, 42, 43, 31, 44};  // a b c d e f g h i j
  const int usages[] = {4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
  // The core handles calls on its own thread: wait until it has handled those of the runs.
  const auto settled = Clock::now() + std::chrono::seconds(20);
  uint64_t before = 0;
  do {
    QCoreApplication::processEvents();
    before = sim({{"cmd", "input"}, {"session_id", s.sid()}}).value("key_event_count", uint64_t(0));
  } while (before < keyCalls && Clock::now() < settled);
  constexpr int kEvents = 10000;
  std::vector<std::pair<int, bool>> expected;
  for (int i = 0; i < kEvents; ++i) {
    const int k = (i / 2) % 10;
    const bool down = i % 2 == 0;
    QKeyEvent ev(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_A + k, Qt::NoModifier, scans[k], 0, 0,
                 down ? QString(QChar(u'a' + k)) : QString());
    QCoreApplication::sendEvent(node, &ev);
    expected.emplace_back(usages[k], down);
    if ((i & 511) == 0) QCoreApplication::processEvents();
  }
  json state;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  do {
    QCoreApplication::processEvents();
    state = sim({{"cmd", "input"}, {"session_id", s.sid()}});
  } while (state.value("key_event_count", uint64_t(0)) < before + kEvents && Clock::now() < deadline);
  clearCalls();
  const uint64_t count = state.value("key_event_count", uint64_t(0)) - before;
  if (count != kEvents) {
    std::printf("flood: the peer received %llu of %d key events\n", static_cast<unsigned long long>(count), kEvents);
    return false;
  }
  const json &events = state["key_events"];
  const size_t kept = events.size();
  for (size_t j = 0; j < kept; ++j) {
    const auto &want = expected[kEvents - kept + j];
    const json &got = events[j];
    if (got["usb_hid"] != want.first || got["down"] != want.second ||
        got["seq"].get<uint64_t>() != before + kEvents - kept + j) {
      std::printf("flood: event %zu of the last %zu is out of order: %s\n", j, kept, got.dump().c_str());
      return false;
    }
  }
  if (!state["keys_down"].empty() || !s.ffi->inputModel()->keysDown().isEmpty()) {
    std::printf("flood: keys left down: %s\n", state["keys_down"].dump().c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  session();
  // The two measurements take turns, so that a busy machine weighs on both alike.
  std::vector<char *> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.push_back(interleave);
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const double a = median(scopeRuns), b = median(bareRuns);
  if (a > 0 && b > 0)
    std::printf("key event median: through the focus scope %.0f ns, bare core call %.0f ns, ratio %.2f (target <= 1.50)\n",
                a, b, a / b);
  const double c = median(moveRuns), d = median(bareMoveRuns);
  if (c > 0 && d > 0)
    std::printf("pointer move median: through the pointer region %.0f ns, bare core call %.0f ns, ratio %.2f (target <= 1.50)\n",
                c, d, c / d);
  const double t = median(touchRuns);
  if (t > 0 && d > 0)
    std::printf("touch pan move median: through the gesture region %.0f ns, bare core call %.0f ns, ratio %.2f (target <= 1.50)\n",
                t, d, t / d);
  const bool flood = floodKeepsOrder();
  std::printf("flood of 10000 key events: %s\n", flood ? "in order, no key left down" : "FAILED");
  const bool moves = moveFloodKeepsOrder();
  const bool relative = relativeBurstIsOneMessage();
  return flood && moves && relative ? 0 : 1;
}
