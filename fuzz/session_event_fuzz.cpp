// Session events as the core sends them: the input is the text of one stream item of a live session
// (with a quiet simulated peer), which the session parses and hands to FfiModel's dispatcher.
#include <QApplication>
#include <QTemporaryDir>
#include <QWidget>

#include "../tests/session/session_fixture.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "fuzz_entry.h"
#include "models/native_model.h"

namespace {

struct Session {
  std::unique_ptr<QApplication> app;
  std::unique_ptr<QTemporaryDir> configDir;
  std::shared_ptr<sessiontest::FakeMultiWindow> facility = std::make_shared<sessiontest::FakeMultiWindow>();
  std::unique_ptr<sessiontest::Window> window;
  std::shared_ptr<FFI> ffi;
};

// The holder itself is never destroyed: under libFuzzer the process exits with the session still
// open, and the core's threads may still post to the window meanwhile. The replay tears its
// contents down (CorvaneFuzzReplayDone).
Session &session() {
  static auto *s = new Session;
  return *s;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  Session &s = session();
  s.configDir = std::make_unique<QTemporaryDir>();
  qputenv("CORVANE_CONFIG_DIR", s.configDir->path().toUtf8());
  s.app = std::make_unique<QApplication>(*argc, *argv);
  cvtest::Core &core = cvtest::Core::get();
  const QString peer = QStringLiteral("fuzz-peer");
  core.sim({{"cmd", "peer"}, {"peer", "fuzz-peer"}, {"quiet", true}});
  s.window = std::make_unique<sessiontest::Window>(1, DesktopType::remote, s.facility, core);
  ConnectionTypeState::init(s.window->ctx, peer);
  initSharedStates(s.window->ctx, peer);
  s.ffi = FFI::create(s.window->ctx);
  s.ffi->start(peer);
  cvtest::waitUntil([] { return false; }, 200);
  return 0;
}

// The session is closed and everything made in the set-up goes in reverse order: the toolkit
// releases its font configuration only with the application, and a replay is expected to end
// without leaks.
extern "C" void CorvaneFuzzReplayDone() {
  Session &s = session();
  sessiontest::run(s.ffi->close());
  s.ffi.reset();
  cvtest::drainPendingTasks();
  s.window.reset();
  s.app.reset();
  s.configDir.reset();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Session &s = session();
  s.ffi->onStreamItem(EventToUI_Event{QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size))});
  QCoreApplication::processEvents();
  // A large event is parsed on a worker thread: the input is done only once it was dispatched.
  while (s.ffi->eventsPending()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  // Dialogs an input opened are closed again, as a user would: otherwise every input adds to a
  // stack of open dialogs that all later inputs wade through.
  sessionDialogs(*s.ffi).dismissAll();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return 0;
}
