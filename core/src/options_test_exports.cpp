// The corvane_test_* controls of the option stores, the build configuration and system answers.
#include "app_state.h"
#include "core.h"
#include "corvane_test_options.h"
#include "options_store.h"

using cvcore::AppState;
using cvcore::BuildConfig;
using cvcore::Options;

namespace {
// Constructing a std::string from a null pointer is undefined, so a null argument is read as the
// empty text.
std::string text(const char *s) { return s ? s : ""; }
}  // namespace

extern "C" {

// Drops the slots in memory; the next read of a store loads its file again.
CORVANE_EXPORT void corvane_test_reload_options(void) { Options::instance().reload(); }

// Any nonzero `on` counts as on; the answer is 1 when setSwitch() reports success, else 0.
CORVANE_EXPORT int corvane_test_set_build_switch(const char *name, int on) {
  return BuildConfig::instance().setSwitch(text(name), on != 0) ? 1 : 0;
}

CORVANE_EXPORT void corvane_test_set_buildin_option(const char *key, const char *value) {
  BuildConfig::instance().setBuildinOption(text(key), text(value));
}

CORVANE_EXPORT void corvane_test_set_option_fixed(const char *key, int fixed) {
  BuildConfig::instance().setFixed(text(key), fixed != 0);
}

CORVANE_EXPORT void corvane_test_set_update(const char *url, const char *version) {
  AppState::instance().setUpdate(text(url), text(version));
}

// A null or empty value removes the key, as Options::set() does for empty text. OpError is caught
// here because C callers cannot handle a C++ exception.
CORVANE_EXPORT void corvane_test_set_private_option(const char *key, const char *value) {
  try {
    Options::instance().set(cvcore::Store::Private, text(key), text(value));
  } catch (const cvcore::OpError &) {
    // A test that needs the value sees it missing.
  }
}

CORVANE_EXPORT void corvane_test_set_async_status(const char *status) {
  AppState::instance().setAsyncStatus(text(status));
}

CORVANE_EXPORT void corvane_test_set_mouse_time(double ms) { AppState::instance().recordMouseInput(ms); }

}  // extern "C"
