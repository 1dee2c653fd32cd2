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
#include "models/task_helpers.h"
#include "multi_window.h"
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

class SubWindowTest : public cvtest::CoreTest {
 protected:
  using RootBuilder = std::function<QWidget *(cv::WindowContext &, const json &)>;
  SubWindowTest(WindowType type, RootBuilder builder) : type_(type), builder_(std::move(builder)) {}

  void SetUp() override {
    CoreTest::SetUp();
    logSink = cv::addLogSink([this](const QString &line) { logs << line; });
    mainContext.attach(&mainWidget);
    PlatformFFI::of(mainContext).setBind(std::make_unique<CorvaneImpl>(mainContext, core().lookup()));
    facility->attachMainWindow(mainContext);
    facility->setMethodHandler(0, [](const QString &, const QVariant &, int) { return cv::readyReply(); });
    facility->setWindowStart([this](cv::WindowContext &ctx, const QStringList &args) {
      PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
      WindowEnv::of(ctx).currentWindowType = type_;
      WindowEnv::of(ctx).currentWindowId = ctx.windowId();
      json params = json::parse(args.value(2).toStdString());
      params["windowId"] = ctx.windowId();
      auto *w = new QWidget;
      ctx.attach(w);
      facility->setPreventClose(ctx.windowId(), true);
      auto *lay = new QVBoxLayout(w);
      cv::WindowContext *c = &ctx;
      auto builder = builder_;
      lay->addWidget(new RefreshWrapper([c, params, builder](QWidget *) { return builder(*c, params); }, w));
      w->resize(900, 560);
    });
    sim(json{{"cmd", "reset"}});
  }
  void TearDown() override {
    beforeTearDown();
    cvtest::drainPendingTasks(300);
    facility->setWindowStart(nullptr);
    for (int id : facility->subWindowIds()) {
      facility->setPreventClose(id, false);
      facility->hide(id);
    }
    sim(json{{"cmd", "reset"}});
    for (const char *key : {"enable-confirm-closing-tabs", "allow-terminal-clipboard-write"})
      sim(json{{"cmd", "set_option"}, {"store", "local"}, {"key", key}, {"value", ""}});
    cv::removeLogSink(logSink);
    CoreTest::TearDown();
  }
  virtual void beforeTearDown() {}

  int openWindow(const json &params) {
    const int id = facility->createWindow(QString::fromStdString(params.dump()));
    facility->show(id);
    return id;
  }
  cv::WindowContext &ctxOf(int id) { return *facility->contextOf(id); }
  QVariant call(int id, const QString &method, const QVariant &arg = {}) {
    return cvtest::await(facility->invoke(0, id, method, arg));
  }
  size_t sessionsAdded(const std::string &peer) {
    size_t n = 0;
    for (auto &c : core().callsOf("session_add_sync"))
      if (c.value("id", std::string()) == peer) ++n;
    return n;
  }
  bool loggedContaining(const QString &needle) const {
    return std::any_of(logs.begin(), logs.end(), [&](const QString &l) { return l.contains(needle); });
  }
  QLabel *labelWithText(int win, const QString &text) {
    for (auto *l : ctxOf(win).window()->findChildren<QLabel *>())
      if (l->text() == text && l->isVisible()) return l;
    return nullptr;
  }
  QPushButton *buttonWithText(int win, const QString &text) {
    for (auto *b : ctxOf(win).window()->findChildren<QPushButton *>())
      if (b->text() == text && b->isVisible()) return b;
    return nullptr;
  }

  QWidget mainWidget;
  cv::WindowContext mainContext{0};
  std::shared_ptr<cv::QtMultiWindow> facility = cv::QtMultiWindow::create();
  QStringList logs;
  int logSink = 0;

 private:
  WindowType type_;
  RootBuilder builder_;
};

}  // namespace twtest
