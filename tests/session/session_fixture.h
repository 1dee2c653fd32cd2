// Session objects against the stand-in core's simulated peer, in windows that can call each other.
#pragma once

#include <QApplication>
#include <QList>
#include <QWidget>
#include <qcoro/qcorotask.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>

#include "common/widgets/overlay_session_prompts.h"
#include "core_fixture.h"
#include "models/native_model.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "multi_window.h"
#include "window_context.h"
#include "window_env.h"

namespace sessiontest {

using nlohmann::json;

inline QCoro::Task<> awaitInto(QCoro::Task<> task, bool *done, std::exception_ptr *error) {
  try {
    co_await std::move(task);
  } catch (...) {
    *error = std::current_exception();
  }
  *done = true;
}

// Runs a started task to its end (spinning the event loop) and rethrows its failure.
inline void run(QCoro::Task<> task, int ms = 30000) {
  bool done = false;
  std::exception_ptr error;
  awaitInto(std::move(task), &done, &error);
  if (!cvtest::waitUntil([&] { return done; }, ms)) throw std::runtime_error("task did not finish in time");
  if (error) std::rethrow_exception(error);
}

// Calls between the test's windows, answered by handlers the test installs; everything else does
// nothing.
class FakeMultiWindow : public cv::MultiWindow {
 public:
  std::map<int, cv::WindowContext *> contexts;
  std::map<int, MethodHandler> handlers;
  struct Call {
    int from, to;
    QString method;
    QVariant argument;
  };
  QList<Call> calls;

  int createWindow(const QString &) override { return -1; }
  QList<int> subWindowIds() const override { return {}; }
  std::vector<std::pair<int, QRectF>> setFrames;  // what was asked of setFrame, in order
  void setFrame(int id, const QRectF &frame) override { setFrames.emplace_back(id, frame); }
  std::map<int, QRectF> frames;  // window frames the test gives; empty otherwise
  QRectF getFrame(int id) const override {
    auto it = frames.find(id);
    return it == frames.end() ? QRectF() : it->second;
  }
  void center(int) override {}
  void setTitle(int, const QString &) override {}
  void setBackgroundColor(int, const QColor &) override {}
  void show(int) override {}
  void hide(int) override {}
  void focus(int) override {}
  void minimize(int) override {}
  void maximize(int) override {}
  void unmaximize(int) override {}
  bool isMaximized(int) const override { return false; }
  void setFullScreen(int, bool) override {}
  bool isFullScreen(int) const override { return false; }
  void startDragging(int) override {}
  void setPreventClose(int, bool) override {}
  void close(int) override {}
  void setTitleBarVisible(int, bool) override {}
  void restore() override {}
  void setResizable(bool) override {}
  bool isResizable() const override { return true; }
  void setOpacity(double) override {}
  void setSize(const QSizeF &) override {}
  void setAlwaysOnTop(bool) override {}
  QFuture<QVariant> invoke(int from, int to, const QString &method, const QVariant &argument) override {
    calls.append({from, to, method, argument});
    auto it = handlers.find(to);
    if (it == handlers.end()) return cv::readyReply();
    return it->second(method, argument, from);
  }
  void setMethodHandler(int windowId, MethodHandler handler) override { handlers[windowId] = std::move(handler); }
  int addEventListener(int, EventListener) override { return 0; }
  void removeEventListener(int) override {}
};

// One window: its context over the real core, a shown top-level widget and a window kind.
struct Window {
  cv::WindowContext ctx;
  std::unique_ptr<QWidget> widget;
  Window(int id, DesktopType kind, const std::shared_ptr<FakeMultiWindow> &facility, cvtest::Core &core)
      : ctx(id) {
    PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core.lookup()));
    widget = std::make_unique<QWidget>();
    widget->resize(1000, 700);
    ctx.attach(widget.get());
    WindowEnv::of(ctx).currentDesktopType = kind;
    cv::MultiWindow::install(ctx, facility);
    facility->contexts[id] = &ctx;
    // Prompts show as overlay dialogs, as the window's start-up installs them.
    installOverlaySessionPrompts(ctx);
  }
};

class SessionTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    sim({{"cmd", "reset"}});
  }
  void TearDown() override {
    sim({{"cmd", "reset"}});
    CoreTest::TearDown();
  }

  Window &window(int id, DesktopType kind = DesktopType::remote) {
    windows.push_back(std::make_unique<Window>(id, kind, facility, core()));
    return *windows.back();
  }

  // Frames come as RGBA notices: the core is not given the pixel-buffer textures.
  void rgbaFrames() { core().script("session_register_pixelbuffer_texture", {{"value", nullptr}}); }

  // The calls of `op` whose session id is the session's.
  std::vector<json> callsFor(const std::string &op, const QUuid &sessionId) {
    std::vector<json> out;
    const std::string id = sessionId.toString(QUuid::WithoutBraces).toStdString();
    for (const auto &c : core().callsOf(op))
      if (c.value("sessionId", "") == id) out.push_back(c);
    return out;
  }

  std::shared_ptr<FakeMultiWindow> facility = std::make_shared<FakeMultiWindow>();
  std::vector<std::unique_ptr<Window>> windows;
};

// Sessions with a simulated peer that sends nothing of its own: each test posts the events it needs.
class QuietPeerTest : public SessionTest {
 protected:
  explicit QuietPeerTest(QString peer) : quietPeer_(std::move(peer)) {}
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", quietPeer_.toStdString()}, {"quiet", true}})["ok"]);
  }
  // A session with the quiet peer in `ctx`, its shared states fresh.
  std::shared_ptr<FFI> startQuiet(cv::WindowContext &ctx) {
    initSharedStates(ctx, quietPeer_);
    auto ffi = FFI::create(ctx);
    ffi->start(quietPeer_);
    return ffi;
  }

 private:
  QString quietPeer_;
};

}  // namespace sessiontest
