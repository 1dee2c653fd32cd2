// A main-window context on the real stand-in core for the settings tests: build switches, build-in
// and fixed options set through the control commands and put back after each test, option
// helpers, and finding widgets by name.
#pragma once

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "core_fixture.h"
#include "corvane_test.h"
#include "desktop/pages/settings/setting_widgets.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace settingstest {

using cvtest::sim;
using nlohmann::json;

// Runs each settings test on one window and one context bound to the core of the base fixture.
// Helpers that change a build setting or an option note its name in a list, and TearDown walks
// those lists to undo the changes, so a test that goes around the helpers leaves its change
// behind. Widgets go in through show(), are driven with click(), and their effect is read back
// from the stores or from the recorded calls.
class SettingsTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    context.attach(&window);
    window.resize(900, 700);
    layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  // Undoing needs the core and the binding, so the base class is torn down last. Options are
  // blanked rather than given back an earlier value, and a key listed twice is just blanked twice.
  void TearDown() override {
    window.hide();
    for (const auto &s : switches) sim({{"cmd", "build"}, {"switch", s}, {"on", false}});
    for (const auto &b : buildins) sim({{"cmd", "build"}, {"buildin", b}, {"value", ""}});
    for (const auto &f : fixed) sim({{"cmd", "build"}, {"fixed", f}, {"on", false}});
    // Sent after every test, which is why installed() records nothing.
    sim({{"cmd", "build"}, {"installed", false}});
    sim({{"cmd", "reset"}});
    for (const auto &[key, local] : touched) {
      if (local)
        cvtest::await(bind().mainSetLocalOption(QString::fromStdString(key), QString()));
      else
        cvtest::await(bind().mainSetOption(QString::fromStdString(key), QString()));
    }
    for (const auto &key : touchedDefaults) cvtest::await(bind().mainSetUserDefaultOption(QString::fromStdString(key), QString()));
    cvtest::drainPendingTasks();
    CoreTest::TearDown();
  }

  CorvaneImpl &bind() { return PlatformFFI::of(context).bind(); }
  // The assertion leaves only this helper: after a timeout the test is marked failed but its next
  // lines still run.
  static void run(QCoro::Task<> task) {
    cvtest::waitUntil([&] { return task.isReady(); });
    ASSERT_TRUE(task.isReady());
  }

  // Recorded only once the core has accepted the command. TearDown turns the switch off even if
  // the test had set it with `on` false.
  void buildSwitch(const std::string &name, bool on = true) {
    ASSERT_EQ(sim({{"cmd", "build"}, {"switch", name}, {"on", on}})["ok"], true);
    switches.push_back(name);
  }
  void buildin(const std::string &key, const std::string &value) {
    ASSERT_EQ(sim({{"cmd", "build"}, {"buildin", key}, {"value", value}})["ok"], true);
    buildins.push_back(key);
  }
  void fix(const std::string &key) {
    ASSERT_EQ(sim({{"cmd", "build"}, {"fixed", key}, {"on", true}})["ok"], true);
    fixed.push_back(key);
  }
  void installed(bool on = true) { ASSERT_EQ(sim({{"cmd", "build"}, {"installed", on}})["ok"], true); }

  // The key is noted before the write, so it is cleared even when the write goes wrong.
  void setLocal(const std::string &key, const QString &value) {
    touched.emplace_back(key, true);
    cvtest::await(bind().mainSetLocalOption(QString::fromStdString(key), value));
  }
  void setGlobal(const std::string &key, const QString &value) {
    touched.emplace_back(key, false);
    cvtest::await(bind().mainSetOption(QString::fromStdString(key), value));
  }
  void setDefault(const std::string &key, const QString &value) {
    touchedDefaults.push_back(key);
    cvtest::await(bind().mainSetUserDefaultOption(QString::fromStdString(key), value));
  }
  // Keys a test expects the program to write: cleared afterwards.
  void willWriteLocal(const std::string &key) { touched.emplace_back(key, true); }
  void willWriteGlobal(const std::string &key) { touched.emplace_back(key, false); }
  void willWriteDefault(const std::string &key) { touchedDefaults.push_back(key); }
  QString local(const char *key) { return bind().mainGetLocalOption(QString::fromLatin1(key)); }
  QString global(const char *key) { return bind().mainGetOptionSync(QString::fromLatin1(key)); }
  QString userDefault(const char *key) { return bind().mainGetUserDefaultOption(QString::fromLatin1(key)); }

  // The layout makes the window the parent, so the window deletes the widget unless the test does
  // so first. Repeated calls stack widgets downwards.
  void show(QWidget *w) {
    layout->addWidget(w);
    window.show();
    QCoreApplication::processEvents();
  }

  template <typename T = QWidget>
  static T *find(QWidget *root, const QString &name) {
    // Searches all levels below `root` but not `root` itself.
    return root ? root->findChild<T *>(name) : nullptr;
  }
  // Clicks the middle of a widget with the real mouse events.
  static void click(QWidget *w) {
    ASSERT_NE(w, nullptr);
    QTest::mouseClick(w, Qt::LeftButton, {}, w->rect().center());
  }
  // The calls of one operation whose "key" argument is `key`, each call's "value".
  std::vector<std::string> writesOf(const std::string &op, const std::string &key) {
    // Keeps call order. With key "a", the calls a=Y, b=N, a="" give {"Y", ""}; a call lacking
    // "value" also counts as "".
    std::vector<std::string> out;
    for (const json &args : core().callsOf(op))
      if (args.value("key", std::string()) == key) out.push_back(args.value("value", std::string()));
    return out;
  }

  // Declared before the window so that it is destroyed after it: widgets in the window may hold a
  // reference to this context.
  cv::WindowContext context;
  QWidget window;
  QVBoxLayout *layout = nullptr;
  std::vector<std::string> switches, buildins, fixed, touchedDefaults;
  // The flag picks the store to clear: true for local options, false for global ones.
  std::vector<std::pair<std::string, bool>> touched;
};

}  // namespace settingstest
