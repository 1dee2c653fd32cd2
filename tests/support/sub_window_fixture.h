// A main window and the sub-windows a test opens through the real Qt multi-window facility, each
// started as the window start-up starts one: its own binding to the stand-in core, its window type,
// its parameters with its window id, and a top widget that refuses to close until the test ends.
// The program's log lines are collected.
#pragma once

#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "core_fixture.h"
#include "log.h"
#include "models/native_model.h"
#include "multi_window.h"
#include "window_env.h"

namespace cvtest {

class SubWindowFixture : public CoreTest {
 protected:
  explicit SubWindowFixture(WindowType type) : type_(type) {}

  // Fills the top widget of a window just started with `params` (its "windowId" added).
  virtual void buildWindow(cv::WindowContext &ctx, const nlohmann::json &params, QWidget *top) = 0;

  void SetUp() override {
    CoreTest::SetUp();
    logSink = cv::addLogSink([this](const QString &line) { logs << line; });
    mainContext.attach(&mainWidget);
    PlatformFFI::of(mainContext).setBind(std::make_unique<CorvaneImpl>(mainContext, core().lookup()));
    facility->attachMainWindow(mainContext);
    facility->setMethodHandler(0, [](const QString &, const QVariant &, int) { return cv::readyReply(); });
    facility->setWindowStart([this](cv::WindowContext &ctx, const QStringList &args) {
      PlatformFFI::of(ctx).setBind(std::make_unique<CorvaneImpl>(ctx, core().lookup()));
      WindowEnv::of(ctx).currentWindowType = type_;  // as the entry routine sets it
      nlohmann::json params = nlohmann::json::parse(args.value(2).toStdString());
      params["windowId"] = ctx.windowId();
      auto *top = new QWidget;
      ctx.attach(top);
      facility->setPreventClose(ctx.windowId(), true);
      buildWindow(ctx, params, top);
    });
    sim({{"cmd", "reset"}});
  }
  // A fixture ends its windows' sessions first, then calls this.
  void TearDown() override {
    facility->setWindowStart(nullptr);
    for (int id : facility->subWindowIds()) {
      facility->setPreventClose(id, false);
      facility->hide(id);  // no window of this test stands in front of the next test's windows
    }
    cv::removeLogSink(logSink);
    CoreTest::TearDown();
  }

  // Opens a window the way the entry routine does: built, then shown.
  int openWindow(const nlohmann::json &params) {
    const int id = facility->createWindow(QString::fromStdString(params.dump()));
    facility->show(id);
    return id;
  }
  cv::WindowContext &ctxOf(int id) { return *facility->contextOf(id); }
  // A call of the main window to a sub-window, answered.
  QVariant call(int id, const QString &method, const QVariant &arg = {}) {
    return await(facility->invoke(0, id, method, arg));
  }
  bool loggedContaining(const QString &needle) const {
    return std::any_of(logs.begin(), logs.end(), [&](const QString &l) { return l.contains(needle); });
  }
  // A visible label of the window that shows exactly `text`.
  QLabel *labelWithText(int win, const QString &text) {
    for (auto *l : ctxOf(win).window()->findChildren<QLabel *>())
      if (l->text() == text && l->isVisible()) return l;
    return nullptr;
  }

  QWidget mainWidget;
  cv::WindowContext mainContext{0};
  std::shared_ptr<cv::QtMultiWindow> facility = cv::QtMultiWindow::create();
  QStringList logs;
  int logSink = 0;

 private:
  WindowType type_;
};

}  // namespace cvtest
