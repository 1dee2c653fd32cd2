// The connection messages of a session: every message type leads to its dialog or action, the
// automatic reconnect waits double each time (within a timer's range), and the waiting-for-image box.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "core_fixture.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/reconnect_backoff.h"
#include "models/session_ffi.h"
#include "overlay_host.h"

using nlohmann::json;

namespace {

class ConnectionMessagesTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    context.attach(&window);
    window.resize(800, 600);
    window.show();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    ffi = FFI::create(context);
    ffi->id = QStringLiteral("123456789");
    model = ffi->ffiModel();
    model->reconnectUnitMs = 10;
    model->restartReconnectDelayMs = 50;
    model->privacyFailedDelayMs = 10;
    model->waitForImageDelayMs = 20;
  }
  void TearDown() override {
    ffi->dialogManager().dismissAll();
    ffi.reset();
    CoreTest::TearDown();
  }

  OverlayDialogManager &dialogs() { return ffi->dialogManager(); }
  QString sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces); }
  void msg(const QString &type, const QString &title, const QString &text, bool retry = false) {
    model->handleMsgBox(json{{"type", type.toStdString()},
                             {"title", title.toStdString()},
                             {"text", text.toStdString()},
                             {"link", ""},
                             {"hasRetry", retry ? "true" : "false"}},
                        ffi->sessionId);
  }
  template <typename W>
  W *shown(const QString &name) {
    cv::OverlayHost *host = cv::OverlayHost::existing(&window);
    return host ? host->findChild<W *>(name) : nullptr;
  }
  bool hasButton(const QString &text) {
    cv::OverlayHost *host = cv::OverlayHost::existing(&window);
    if (!host) return false;
    for (auto *b : host->findChildren<QPushButton *>())
      if (b->text() == text && b->isVisibleTo(host)) return true;
    return false;
  }

  QWidget window;
  cv::WindowContext context{3};
  std::shared_ptr<FFI> ffi;
  FfiModel *model = nullptr;
};

TEST_F(ConnectionMessagesTest, EveryMessageTypeLeadsToItsBoxOrAction) {
  struct Case {
    const char *type, *title, *text;
    bool retry;
    // What must be open afterwards: a tag (the session id is put in front), a field, or a button.
    const char *tagSuffix, *field, *button;
    const char *coreOp;  // an operation the message must have sent, or null
  };
  const QString wait = QStringLiteral("Connected, waiting for image...");
  auto q = [](const char *s) { return QString::fromUtf8(s); };
  const Case cases[] = {
      {"input-password", "Password Required", "", false, "", "cvConnectionPassword", "OK", nullptr},
      {"re-input-password", "Wrong Password", "Wrong Password", false, "", "", "Retry", nullptr},
      {"input-2fa", "2FA", "", false, "", "cvTwoFactorCode", "OK", nullptr},
      {"terminal-admin-login", "Login", "", false, "", "cvOsUsername", "OK", nullptr},
      {"terminal-admin-login-password", "Login", "", false, "", "cvConnectionPassword", "OK", nullptr},
      {"restarting-show", "Restarting", "", false, "", "", "Cancel", "session_reconnect"},
      {"wait-remote-accept-nook", "Prompt", "Please wait", false, "-wait-remote-accept-nook-Prompt-Please wait-", "", "", nullptr},
      {"on-uac", "Prompt", "uac", false, "-on-uac-Prompt-uac-", "", "", nullptr},
      {"on-foreground-elevated", "Prompt", "fg", false, "-on-foreground-elevated-Prompt-fg-", "", "", nullptr},
      {"wait-uac", "", "", false, "", "", "", nullptr},
      {"elevation-error", "Elevation Error", "failed", false, "-elevation-error-Elevation Error-failed-", "", "", nullptr},
      {"relay-hint", "Connection Error", "Timeout", false, "-relay-hint", "", "Connect via relay", nullptr},
      {"relay-hint2", "Connection Error", "Timeout", false, "-relay-hint2", "", "Connect via relay", nullptr},
      {"success", "Successful", "Connected, waiting for image...", false, "-waiting-for-image", "", "Cancel", "session_on_waiting_for_image_dialog_show"},
      {"error", "Connection Error", "Reset", true, "-error-Connection Error-Reset-", "", "", nullptr},
      {"info", "Note", "Hello", false, "-info-Note-Hello-", "", "", nullptr},
  };
  model->reconnectUnitMs = 1000;  // the retried box stays while it is checked
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " / " + c.text);
    dialogs().dismissAll();
    cvtest::waitUntil([] { return false; }, 20);
    core().clearCalls();
    msg(q(c.type), q(c.title), q(c.text), c.retry);
    cvtest::waitUntil([] { return false; }, 20);
    EXPECT_FALSE(dialogs().tags().isEmpty()) << "a box is open";
    if (*c.tagSuffix) {
      EXPECT_TRUE(dialogs().existing(sid() + q(c.tagSuffix))) << dialogs().tags().join(QLatin1Char('|')).toStdString();
    }
    if (*c.field) {
      EXPECT_NE(shown<QLineEdit>(q(c.field)), nullptr);
    }
    if (*c.button) {
      EXPECT_TRUE(hasButton(q(c.button)));
    }
    if (c.coreOp) {
      EXPECT_TRUE(cvtest::waitUntil([&] { return !core().callsOf(c.coreOp).empty(); }));
    }
  }
  // The wait-for-UAC box keeps its own type.
  dialogs().dismissAll();
  msg(QStringLiteral("wait-uac"), QString(), QString());
  EXPECT_TRUE(dialogs().existing(msgBoxTag(ffi->sessionId, QStringLiteral("wait-uac"), QStringLiteral("Wait"),
                                           QStringLiteral("wait_accept_uac_tip"), QString())));

  // The privacy-mode failure waits before its box.
  dialogs().dismissAll();
  msg(QStringLiteral("error"), QStringLiteral("Privacy mode"), QStringLiteral("failed"));
  EXPECT_TRUE(dialogs().tags().isEmpty());
  EXPECT_TRUE(cvtest::waitUntil([&] { return dialogs().existing(sid() + QStringLiteral("-error-Privacy mode-failed-")); }));

  // A restart reconnects silently once and shows nothing.
  dialogs().dismissAll();
  core().clearCalls();
  msg(QStringLiteral("restarting"), QStringLiteral("Restarting"), QString());
  msg(QStringLiteral("restarting"), QStringLiteral("Restarting"), QString());
  EXPECT_TRUE(dialogs().tags().isEmpty());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_reconnect").empty(); }));
  EXPECT_EQ(core().callsOf("session_reconnect").size(), 1u);
  // After the restart wait the visible reconnect shows "Connecting...".
  EXPECT_TRUE(cvtest::waitUntil([&] { return core().callsOf("session_reconnect").size() == 2u; }));
  EXPECT_TRUE(hasButton(QStringLiteral("Cancel")));

  // Small events: a cancel_msgbox closes the tagged box; a toast with a bad duration fails its event.
  msg(QStringLiteral("success"), QString(), wait);
  ASSERT_TRUE(dialogs().existing(sid() + QStringLiteral("-waiting-for-image")));
  model->cancelMsgBox(json{{"tag", "waiting-for-image"}}, ffi->sessionId);
  EXPECT_FALSE(dialogs().existing(sid() + QStringLiteral("-waiting-for-image")));
  EXPECT_THROW(model->handleToast(json{{"text", "x"}, {"dur_msec", "soon"}}), std::exception);
  model->_handlePortableServiceRunning(json{{"running", "true"}});
}

TEST_F(ConnectionMessagesTest, RetriedErrorsReconnectAfterDoublingWaitsThatStayInRange) {
  std::vector<int> intervals;
  for (int i = 0; i < 3; ++i) {
    msg(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Reset"), true);
    ASSERT_TRUE(model->retryReconnectTimer);
    intervals.push_back(model->retryReconnectTimer->interval());
  }
  EXPECT_EQ(intervals, (std::vector<int>{10, 20, 40}));
  EXPECT_EQ(model->reconnectTimeout, 8);

  // A box without retry starts the sequence again and cancels the pending reconnect.
  msg(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Refused"), false);
  EXPECT_FALSE(model->retryReconnectTimer);
  EXPECT_EQ(model->reconnectTimeout, 1);

  // The pending reconnect runs: the core is asked and "Connecting..." replaces the box.
  core().clearCalls();
  msg(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Reset"), true);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_reconnect").empty(); }));
  EXPECT_TRUE(hasButton(QStringLiteral("Cancel")));

  // However long the run of failures, the wait never leaves a timer's range.
  model->reconnectUnitMs = 1000;
  model->reconnectTimeout = kMaxReconnectTimeoutSeconds / 2 + 7;
  msg(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Reset"), true);
  EXPECT_EQ(model->reconnectTimeout, kMaxReconnectTimeoutSeconds);
  msg(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Reset"), true);
  EXPECT_EQ(model->reconnectTimeout, kMaxReconnectTimeoutSeconds);
  ASSERT_TRUE(model->retryReconnectTimer);
  EXPECT_GT(model->retryReconnectTimer->interval(), 1000 * 1000 * 1000);
  EXPECT_TRUE(model->retryReconnectTimer->isActive());
}

TEST_F(ConnectionMessagesTest, AnOfflinePeerIsRetriedOnlyOnceItHadAnswered) {
  const QString offline = QStringLiteral("Remote desktop is offline");
  msg(QStringLiteral("error"), QStringLiteral("Connection Error"), offline);
  EXPECT_FALSE(model->retryReconnectTimer) << "no peer information yet: shown without retry";
  model->peerInfo()->isSet.set(true);
  msg(QStringLiteral("error"), QStringLiteral("Connection Error"), offline);
  EXPECT_TRUE(model->retryReconnectTimer);
  // Outside the window it is shown without retry again.
  model->offlineRetryStart = std::chrono::steady_clock::now() - std::chrono::seconds(31);
  msg(QStringLiteral("error"), QStringLiteral("Connection Error"), offline);
  EXPECT_FALSE(model->retryReconnectTimer);
}

TEST_F(ConnectionMessagesTest, WaitingForImageSendsAnEmptyOsPasswordUnlessAnImageCame) {
  const QString wait = QStringLiteral("Connected, waiting for image...");
  msg(QStringLiteral("success"), QStringLiteral("Successful"), wait);
  ASSERT_TRUE(dialogs().existing(sid() + QStringLiteral("-waiting-for-image")));
  EXPECT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_input_os_password").empty(); }));

  // An image already arrived: no box at all.
  dialogs().dismissAll();
  core().clearCalls();
  model->waitForFirstImage.set(false);
  msg(QStringLiteral("success"), QStringLiteral("Successful"), wait);
  EXPECT_FALSE(dialogs().existing(sid() + QStringLiteral("-waiting-for-image")));
  cvtest::waitUntil([] { return false; }, 60);
  EXPECT_TRUE(core().callsOf("session_input_os_password").empty());
}

}  // namespace
