// Sessions with a quiet simulated peer for the toolbar's menu logic: the test sets the peer's
// information, permissions and view mode itself.
#pragma once

#include <QCoreApplication>
#include <QList>
#include <QStringList>

#include "../session/session_fixture.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/session_toolbar_dialogs.h"
#include "recording_prompts.h"

namespace toolbartest {

using namespace sessiontest;

// Records the toolbar dialogs asked for.
class RecordingToolbarDialogs : public SessionToolbarDialogs {
 public:
  // Dialogs in the order they were asked for, as short texts. Tests compare the whole list, so an
  // extra dialog fails them too.
  QStringList asked;
  // The close callback of the latest OS password dialog. It is kept and not run: the dialog counts
  // as open until the test calls it.
  std::function<void()> lastOnClose;
  bool loginAnswer = false;
  void showRequestElevationDialog(const std::shared_ptr<FFI> &) override { asked << QStringLiteral("elevation"); }
  void showSetOSPassword(const std::shared_ptr<FFI> &, bool login, std::optional<QString> text,
                         std::function<void()> onClose) override {
    // A missing text is written as "<stored>", which keeps it apart from an empty one.
    asked << (login ? QStringLiteral("os-password login text=") + text.value_or(QStringLiteral("<stored>"))
                    : QStringLiteral("os-password edit text=") + text.value_or(QStringLiteral("<stored>")));
    lastOnClose = std::move(onClose);
  }
  void showConfirmSwitchSidesDialog(const std::shared_ptr<FFI> &, const QString &) override {
    asked << QStringLiteral("switch sides");
  }
  void showRestartRemoteDevice(const std::shared_ptr<FFI> &, const QString &) override { asked << QStringLiteral("restart"); }
  void showAuditDialog(const std::shared_ptr<FFI> &) override { asked << QStringLiteral("note"); }
  QFuture<std::optional<bool>> loginDialog() override {
    asked << QStringLiteral("login");
    // The future is already finished, so code waiting for the login goes on without a user.
    return QtFuture::makeReadyFuture(std::optional<bool>(loginAnswer));
  }
  void trackpadSpeedDialog(const std::shared_ptr<FFI> &) override { asked << QStringLiteral("trackpad speed"); }
};

class ToolbarSessionTest : public QuietPeerTest {
 protected:
  // The base class is initialised before peer_, so it gets the name before the move empties the
  // parameter.
  explicit ToolbarSessionTest(QString peer) : QuietPeerTest(peer), peer_(std::move(peer)) {}
  // The recorders go in before the session starts, so that boxes and dialogs from its start on
  // reach them. The peer then begins as Windows 1.3.0 without sas.
  void SetUp() override {
    QuietPeerTest::SetUp();
    w = &window(1);
    ConnectionTypeState::init(w->ctx, peer_);
    prompts = cvtest::RecordingPrompts::installIn(w->ctx);
    dialogs = std::make_shared<RecordingToolbarDialogs>();
    SessionToolbarDialogs::install(w->ctx, dialogs);
    ffi = startQuiet(w->ctx);
    setPeer(QStringLiteral("Windows"), QStringLiteral("1.3.0"));
  }
  // The order matters: the close is awaited, the fixture's reference dropped, and leftover tasks
  // run while the base fixture still stands.
  void TearDown() override {
    run(ffi->close());
    ffi.reset();
    cvtest::drainPendingTasks();
    QuietPeerTest::TearDown();
  }
  // Writes the model directly, with no peer event, so the elevation model has to be told by hand.
  // Defaults reset sas and Wayland on each call.
  void setPeer(const QString &platform, const QString &version, bool sas = false, bool wayland = false) {
    PeerInfo *info = ffi->ffiModel()->peerInfo();
    info->platform = platform;
    info->version = version;
    info->sasEnabled = sas;
    info->platformAdditions = wayland ? nlohmann::json{{"is_wayland", true}} : nlohmann::json::object();
    ffi->elevationModel()->onPeerInfo(*info);
  }
  std::string sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces).toStdString(); }

  QString peer_;
  Window *w = nullptr;
  std::shared_ptr<cvtest::RecordingPrompts> prompts;
  std::shared_ptr<RecordingToolbarDialogs> dialogs;
  std::shared_ptr<FFI> ffi;
};

}  // namespace toolbartest
