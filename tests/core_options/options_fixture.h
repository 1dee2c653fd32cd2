// Shared setup of the core option tests: a window's bridge over the real stand-in core, its
// option test controls, and windows that listen to their global event streams.
#pragma once

#include <QList>
#include <memory>

#include "core_fixture.h"
#include "corvane_test_options.h"

namespace cvtest {

// A window with its own bridge and its global event stream.
struct TestWindow {
  explicit TestWindow(const QString &appType) : impl(context, Core::get().lookup()) {
    stream = impl.startGlobalEventStream(appType);
    stream->listen([this](const QString &item) {
      events.push_back(nlohmann::json::parse(item.toStdString(), nullptr, false));
    });
  }
  // The events named `name` received so far.
  std::vector<nlohmann::json> named(const std::string &name) const {
    std::vector<nlohmann::json> out;
    for (const auto &e : events)
      if (e.is_object() && e.value("name", "") == name) out.push_back(e);
    return out;
  }

  cv::WindowContext context;
  CorvaneImpl impl;
  std::unique_ptr<CoreStream<QString>> stream;
  std::vector<nlohmann::json> events;
};

class OptionsTest : public CoreTest {
 protected:
  template <typename F>
  static F control(const char *name) {
    auto fn = reinterpret_cast<F>(core().resolve(name));
    if (!fn) throw std::runtime_error(std::string("missing test control ") + name);
    return fn;
  }
  static void reloadOptions() { control<corvane_test_reload_options_fn>("corvane_test_reload_options")(); }
  static int setBuildSwitch(const char *name, bool on) {
    return control<corvane_test_set_build_switch_fn>("corvane_test_set_build_switch")(name, on ? 1 : 0);
  }
  static void setUpdate(const char *url, const char *version) {
    control<corvane_test_set_update_fn>("corvane_test_set_update")(url, version);
  }
  static void setPrivateOption(const char *key, const char *value) {
    control<corvane_test_set_private_option_fn>("corvane_test_set_private_option")(key, value);
  }
  static QString configDir() { return qEnvironmentVariable("CORVANE_CONFIG_DIR"); }
  static QString qs(const char *s) { return QString::fromUtf8(s); }

  cv::WindowContext context;
  CorvaneImpl impl{context, core().lookup()};
};

}  // namespace cvtest
