// Sub-windows of the program over real Qt windows and the real stand-in core, started the way the
// window start-up starts them: a window type, the window's parameters, and its root builder.
#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "common/widgets/refresh_wrapper.h"
#include "core_fixture.h"
#include "log.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "multi_window.h"
#include "sub_window_fixture.h"
#include "window_env.h"

namespace twtest {

using nlohmann::json;

// Starts the task; the flag turns true when it has ended.
inline std::shared_ptr<bool> startTask(QCoro::Task<> task) {
  auto done = std::make_shared<bool>(false);
  [](QCoro::Task<> t, std::shared_ptr<bool> d) -> QCoro::Task<> {
    co_await std::move(t);
    *d = true;
  }(std::move(task), done);
  return done;
}

// Runs the task to its end on the event loop (at most `ms`); whether it ended.
inline bool runTask(QCoro::Task<> task, int ms = 30000) {
  auto done = startTask(std::move(task));
  return cvtest::waitUntil([&] { return *done; }, ms);
}

class SubWindowTest : public cvtest::SubWindowFixture {
 protected:
  using RootBuilder = std::function<QWidget *(cv::WindowContext &, const json &)>;
  SubWindowTest(WindowType type, RootBuilder builder) : SubWindowFixture(type), builder_(std::move(builder)) {}

  void buildWindow(cv::WindowContext &ctx, const json &params, QWidget *top) override {
    WindowEnv::of(ctx).currentWindowId = ctx.windowId();
    auto *lay = new QVBoxLayout(top);
    cv::WindowContext *c = &ctx;
    auto builder = builder_;
    lay->addWidget(new RefreshWrapper([c, params, builder](QWidget *) { return builder(*c, params); }, top));
    top->resize(900, 560);
  }
  void TearDown() override {
    beforeTearDown();
    cvtest::drainPendingTasks(300);
    sim(json{{"cmd", "reset"}});
    for (const char *key : {"enable-confirm-closing-tabs", "allow-terminal-clipboard-write"})
      sim(json{{"cmd", "set_option"}, {"store", "local"}, {"key", key}, {"value", ""}});
    SubWindowFixture::TearDown();
  }
  virtual void beforeTearDown() {}

  size_t sessionsAdded(const std::string &peer) {
    size_t n = 0;
    for (auto &c : core().callsOf("session_add_sync"))
      if (c.value("id", std::string()) == peer) ++n;
    return n;
  }
  QPushButton *buttonWithText(int win, const QString &text) {
    for (auto *b : ctxOf(win).window()->findChildren<QPushButton *>())
      if (b->text() == text && b->isVisible()) return b;
    return nullptr;
  }

 private:
  RootBuilder builder_;
};

}  // namespace twtest
