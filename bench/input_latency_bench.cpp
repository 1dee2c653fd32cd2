// The cost of the key path: a key event handed to the remote view's focus scope until the input
// model has handed it to the core (its session_handle_ui_key_event call has returned), beside the
// bare core call with the same arguments, in the same form (no future, a failure logged). Every key
// carries a window-system time stamp, as keys of a real window system do, so a release takes the
// path that tells a real release from half of an auto-repeat pair; presses and releases are timed
// apart and printed side by side. A release that the model holds back is timed until it has gone
// out. After the runs the program prints the medians and their ratios, then checks that a flood of
// 10,000 key events reaches the simulated peer in order and leaves no key down.
//
// On the xcb platform the focused view has the X server send auto-repeat as presses alone, as the
// program does, so a release goes at once; the view waits until it has the keyboard before the
// runs, and the lock keys are read from the X server's keyboard indicators as the program reads
// them. The offscreen platform has no such mode and no way to ask whether a key is held or which
// lock keys are on, so there a stand-in answers "released" (what the X server says of a key that
// was let go) and "all off"; the summary says which it measured.
//
// The pointer path is measured the same way: a QMouseEvent move over the picture, through the
// pointer region and the input model until the core has recorded its session_send_mouse, beside a
// bare session_send_mouse with the text the path itself sent for that point, in the same form of
// the call (no future, a failure logged). The core's replies are handled after every call, outside
// the timed part, on both sides, as the event loop handles them between events. Then 10,000 moves in one burst must reach the peer in order, each at the point
// the view maps it to (x and y), and 1,000 relative moves within 16 ms must go as one message with
// their sum.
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
#include "lock_keys.h"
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
    // On xcb the lock keys are read as the program reads them; without a window system to ask
    // (offscreen) a stand-in says all are off, and a key that was let go is reported as released.
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
      ffi->inputModel()->lockKeys = [] { return cv::LockKeys{}; };
      ffi->inputModel()->keyHeldDown = [](uint32_t) { return std::optional<bool>(false); };
    }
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
    // The view's own size: the tab bar lies outside it.
    ffi->viewSize = [] { return QSizeF(1920, 1080); };
    ffi->viewDevicePixelRatio = [] { return 1.0; };
    ffi->canvasModel()->applyViewStyle(QStringLiteral("original"), 1.0);
    window.resize(400, 300);
    window.show();
    window.activateWindow();
    const auto giveUp = Clock::now() + std::chrono::seconds(3);
    while (!scope->focusNode()->hasFocus() && Clock::now() < giveUp) QCoreApplication::processEvents();
  }
  std::string sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces).toStdString(); }
};

KeySession &session() {
  static KeySession *s = new KeySession();  // lives to the end of the program
  return *s;
}

// Mean ns per key press and per key release of each repetition.
std::vector<double> pressRuns, releaseRuns, barePressRuns, bareReleaseRuns;
std::vector<double> moveRuns, bareMoveRuns;  // mean ns per pointer move of each repetition
std::vector<double> touchRuns;                // mean ns per touch pan move of each repetition
uint64_t keyCalls = 0;                     // key events sent to the core by the runs
uint64_t keyStamp = 1000;                  // the window system's time stamp of the last key, ms

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The core's replies to the calls made so far: handled as the event loop would handle them
// between two input events, outside the timed part.
void handleReplies() {
  QCoreApplication::processEvents();
  clearCalls();
}

// Runs `one(down)` for each iteration, alternating press and release, timing only that call; the
// mean of the presses goes to `downRuns`, that of the releases to `upRuns` (the same vector for
// moves, whose two halves are alike).
template <typename Fn>
void measure(benchmark::State &state, std::vector<double> &downRuns, std::vector<double> &upRuns, Fn one) {
  double total[2] = {0, 0};
  int64_t n[2] = {0, 0};
  bool down = true;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    one(down);
    const double ns = std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
    state.SetIterationTime(ns / 1e9);
    total[down] += ns;
    ++n[down];
    ++keyCalls;
    down = !down;
    handleReplies();
  }
  handleReplies();
  if (&downRuns == &upRuns) {
    if (n[0] + n[1]) downRuns.push_back((total[0] + total[1]) / double(n[0] + n[1]));
    return;
  }
  if (n[1]) downRuns.push_back(total[1] / double(n[1]));
  if (n[0]) upRuns.push_back(total[0] / double(n[0]));
}

void BM_KeyThroughFocusScope(benchmark::State &state) {
  KeySession &s = session();
  QWidget *node = s.scope->focusNode();
  InputModel &model = *s.ffi->inputModel();
  measure(state, pressRuns, releaseRuns, [node, &model, &state](bool down) {
    QKeyEvent ev(down ? QEvent::KeyPress : QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, kScanA, 0, 0,
                 down ? QStringLiteral("a") : QString());
    // A window system stamps every key, and a press never shares the stamp of the release before it
    // unless the two are an auto-repeat pair.
    keyStamp += 3;
    ev.setTimestamp(keyStamp);
    QCoreApplication::sendEvent(node, &ev);
    // Done once the model has handed the key to the core: a release it holds back counts until it
    // has gone out.
    const auto giveUp = Clock::now() + std::chrono::seconds(1);
    while (model.keysDown().contains(4) != down) {
      if (Clock::now() > giveUp) {
        state.SkipWithError("a key never reached the core");
        return;
      }
      QCoreApplication::processEvents();
    }
  });
}
BENCHMARK(BM_KeyThroughFocusScope)->UseManualTime()->Repetitions(15)->ReportAggregatesOnly(true);

void BM_BareKeyCall(benchmark::State &state) {
  KeySession &s = session();
  CorvaneImpl &bind = PlatformFFI::of(s.context).bind();
  const QUuid sid = s.ffi->sessionId;
  // The same form of the call as the key path's: no future, a failure logged.
  measure(state, barePressRuns, bareReleaseRuns, [&bind, &sid](bool down) {
    bind.sessionHandleUiKeyEvent(ForgetLogged{}, sid, down ? QStringLiteral("a") : QString(), 4, 0, down);
  });
}
BENCHMARK(BM_BareKeyCall)->UseManualTime()->Repetitions(15)->ReportAggregatesOnly(true);

// A hover move over the picture, alternating between two points a few pixels apart.
void BM_MoveThroughPointerRegion(benchmark::State &state) {
  KeySession &s = session();
  QWidget *picture = s.picture;
  measure(state, moveRuns, moveRuns, [picture](bool flip) {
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
  measure(state, touchRuns, touchRuns, [&s](bool flip) {
    sendTouch(s, QEvent::TouchUpdate, QEventPoint::State::Updated, QPointF(flip ? 163 : 160, 50));
  });
}
BENCHMARK(BM_TouchPanThroughRegion)->UseManualTime()->Repetitions(15)->ReportAggregatesOnly(true);

// The texts the pointer path sends for the two points of BM_MoveThroughPointerRegion, taken from
// what reached the peer, so that the bare call carries exactly what the path sends.
const std::pair<QString, QString> &pathMoveTexts() {
  static const std::pair<QString, QString> texts = [] {
    KeySession &s = session();
    QString sent[2];
    for (int i = 0; i < 2; ++i) {
      const QPointF at(i == 0 ? 100 : 103, 50);
      QMouseEvent ev(QEvent::MouseMove, at, s.picture->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QCoreApplication::sendEvent(s.picture, &ev);
      reinterpret_cast<corvane_test_flush_fn>(core().resolve("corvane_test_flush"))();
      const json state = sim({{"cmd", "input"}, {"session_id", s.sid()}});
      const json &kept = state["mouse_messages"];
      if (!kept.empty()) sent[i] = QString::fromStdString(kept.back().get<std::string>());
    }
    handleReplies();
    return std::pair<QString, QString>(sent[0], sent[1]);
  }();
  return texts;
}

void BM_BareMouseCall(benchmark::State &state) {
  KeySession &s = session();
  CorvaneImpl &bind = PlatformFFI::of(s.context).bind();
  const QUuid sid = s.ffi->sessionId;
  const QString &a = pathMoveTexts().first;
  const QString &b = pathMoveTexts().second;
  if (a.isEmpty() || b.isEmpty() || a == b) {
    state.SkipWithError("the pointer path sent no text to copy");
    return;
  }
  // The same form of the call as the path's: no future, a failure logged.
  measure(state, bareMoveRuns, bareMoveRuns, [&bind, &sid, &a, &b](bool flip) {
    bind.sessionSendMouse(ForgetLogged{}, sid, flip ? a : b);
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
    handleReplies();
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
  // The picture shows the display at scale 1 from its top-left corner: a point of the picture is
  // the same pixel of the display.
  const json &kept = state["mouse_messages"];
  bool ordered = true;
  for (size_t j = 0; j < kept.size(); ++j) {
    const int i = kMoves - int(kept.size()) + int(j);
    const std::string want = "\"x\":\"" + std::to_string(20 + (i % 300)) + "\",\"y\":\"" +
                             std::to_string(10 + (i / 300) % 200) + "\"";
    if (kept[j].get<std::string>().find(want) == std::string::npos) {
      if (ordered) std::printf("pointer move %d sent %s, want %s\n", i, kept[j].get<std::string>().c_str(), want.c_str());
      ordered = false;
    }
  }
  std::printf("flood of 10000 pointer moves: %llu reached the peer, %s, peer pointer at (%g, %g), want (%g, %g)\n",
              static_cast<unsigned long long>(count), ordered ? "in order, each at its point" : "OUT OF ORDER OR MISPLACED", state.value("x", 0.0),
              state.value("y", 0.0), wantX, wantY);
  return count == kMoves && ordered && state.value("x", 0.0) == wantX && state.value("y", 0.0) == wantY;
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
    keyStamp += 3;
    ev.setTimestamp(keyStamp);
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
  const double press = median(pressRuns), release = median(releaseRuns);
  const double barePress = median(barePressRuns), bareRelease = median(bareReleaseRuns);
  const char *releases = QGuiApplication::platformName() != QLatin1String("xcb") ? "stand-in, no window system"
                         : cv::detectableAutoRepeatOn() ? "X server, auto-repeat as presses alone"
                                                        : "X server asked per release";
  const char *locks = QGuiApplication::platformName() != QLatin1String("xcb") ? "stand-in, all off" : "X server's indicators";
  printBenchContext(argc, argv);
  std::printf("key handed to the core, median of %zu runs (releases: %s; lock keys: %s)\n", pressRuns.size(), releases, locks);
  std::printf("             through the focus scope   bare core call   ratio (target <= 1.50)\n");
  if (barePress > 0)
    std::printf("  press      %10.0f ns          %10.0f ns    %.2f\n", press, barePress, press / barePress);
  if (bareRelease > 0)
    std::printf("  release    %10.0f ns          %10.0f ns    %.2f\n", release, bareRelease, release / bareRelease);
  if (press > 0)
    std::printf("  release / press through the focus scope: %.2f (target <= 1.50)\n", release / press);
  const auto spread = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? std::pair<double, double>(0, 0) : std::pair<double, double>(v.front(), v.back());
  };
  const auto [pLo, pHi] = spread(pressRuns);
  const auto [rLo, rHi] = spread(releaseRuns);
  std::printf("  spread of the runs: press %.0f-%.0f ns, release %.0f-%.0f ns\n", pLo, pHi, rLo, rHi);
  const double c = median(moveRuns), d = median(bareMoveRuns);
  if (c > 0 && d > 0) {
    std::printf("pointer move median: through the pointer region %.0f ns, bare core call %.0f ns, ratio %.2f (target <= 1.50)\n",
                c, d, c / d);
    const auto [mLo, mHi] = spread(moveRuns);
    const auto [bLo, bHi] = spread(bareMoveRuns);
    std::printf("  spread of the runs: through the region %.0f-%.0f ns, bare %.0f-%.0f ns\n", mLo, mHi, bLo, bHi);
  }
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
