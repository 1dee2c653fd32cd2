// The connection messages of a session: every message type leads to its prompt or action, the
// automatic reconnect waits double each time (within a timer's range), and the waiting-for-image box;
// then the overlay implementation of the prompts that the window's start-up installs.
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/toast.h"
#include "core_fixture.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/reconnect_backoff.h"
#include "models/session_ffi.h"
#include "overlay_host.h"
#include "recording_prompts.h"

using nlohmann::json;

namespace {

using cvtest::RecordingPrompts;
using Kind = RecordingPrompts::Kind;

// The session's model against a recording fake of the window's prompts: what each message asks for.
class ConnectionMessagesTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    context.attach(&window);
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    prompts = RecordingPrompts::installIn(context);
    ffi = FFI::create(context);
    ffi->id = QStringLiteral("123456789");
    model = ffi->ffiModel();
    model->reconnectUnitMs = 10;
    model->restartReconnectDelayMs = 50;
    model->privacyFailedDelayMs = 10;
    model->waitForImageDelayMs = 20;
  }
  void TearDown() override {
    ffi.reset();
    CoreTest::TearDown();
  }

  QString sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces); }
  void msg(const QString &type, const QString &title, const QString &text, bool retry = false) {
    model->handleMsgBox(json{{"type", type.toStdString()},
                             {"title", title.toStdString()},
                             {"text", text.toStdString()},
                             {"link", ""},
                             {"hasRetry", retry ? "true" : "false"}},
                        ffi->sessionId);
  }
  bool isOpen(const QString &tag) const { return prompts->open.contains(tag); }
  bool busyConnecting() const {
    for (const auto &r : prompts->of(Kind::busy))
      if (r.text == QStringLiteral("Connecting...") && r.onCancel) return true;
    return false;
  }
  static QStringList labels(const ChoicePrompt &choice) {
    QStringList out;
    for (const auto &a : choice.actions) out << a.label;
    return out;
  }

  QWidget window;
  cv::WindowContext context{3};
  std::shared_ptr<RecordingPrompts> prompts;
  std::shared_ptr<FFI> ffi;
  FfiModel *model = nullptr;
};

TEST_F(ConnectionMessagesTest, EveryMessageTypeLeadsToItsPromptOrAction) {
  struct Case {
    const char *type, *title, *text;
    bool retry;
    Kind kind;                          // what the model must ask for
    std::optional<SignInPrompt> signIn;  // which sign-in question
    const char *tagSuffix;  // the tag it is filed under (the session id is put in front), or ""
    QStringList actions;    // the buttons of a choice, in order
    const char *coreOp;     // an operation the message must have sent, or null
  };
  const QString relay = QStringLiteral("Connect via relay");
  const QString close = QStringLiteral("Close"), retry = QStringLiteral("Retry");
  auto q = [](const char *s) { return QString::fromUtf8(s); };
  const Case cases[] = {
      {"input-password", "Password Required", "", false, Kind::signIn, SignInPrompt::password, "", {}, nullptr},
      {"re-input-password", "Wrong Password", "Wrong Password", false, Kind::signIn, SignInPrompt::wrongPassword, "", {}, nullptr},
      {"input-2fa", "2FA", "", false, Kind::signIn, SignInPrompt::twoFactor, "", {}, nullptr},
      {"terminal-admin-login", "Login", "", false, Kind::signIn, SignInPrompt::osLogin, "", {}, nullptr},
      {"terminal-admin-login-password", "Login", "", false, Kind::signIn, SignInPrompt::osLoginAndPassword, "", {}, nullptr},
      {"restarting-show", "Restarting", "", false, Kind::busy, {}, "", {}, "session_reconnect"},
      {"wait-remote-accept-nook", "Prompt", "Please wait", false, Kind::signIn, SignInPrompt::waitAccept, "", {}, nullptr},
      // The elevation dialogs are filed under the session id and their own names.
      {"on-uac", "Prompt", "uac", false, Kind::elevation, {}, "-on-uac", {}, nullptr},
      {"on-foreground-elevated", "Prompt", "fg", false, Kind::elevation, {}, "-on-foreground-elevated", {}, nullptr},
      {"wait-uac", "", "", false, Kind::elevation, {}, "-wait-uac", {}, nullptr},
      {"elevation-error", "Elevation Error", "failed", false, Kind::elevation, {}, "-elevation-error", {}, nullptr},
      {"relay-hint", "Connection Error", "Timeout", false, Kind::choice, {}, "-relay-hint", {close, relay, retry}, nullptr},
      {"relay-hint2", "Connection Error", "Timeout", false, Kind::choice, {}, "-relay-hint2", {close, retry, relay}, nullptr},
      {"success", "Successful", "Connected, waiting for image...", false, Kind::choice, {}, "-waiting-for-image", {QStringLiteral("Cancel")}, "session_on_waiting_for_image_dialog_show"},
      {"error", "Connection Error", "Reset", true, Kind::messageBox, {}, "-error-Connection Error-Reset-", {}, nullptr},
      {"info", "Note", "Hello", false, Kind::messageBox, {}, "-info-Note-Hello-", {}, nullptr},
  };
  model->reconnectUnitMs = 1000;  // the retried box stays while it is checked
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " / " + c.text);
    prompts->clear();
    core().clearCalls();
    msg(q(c.type), q(c.title), q(c.text), c.retry);
    const auto *shown = prompts->lastShown();
    ASSERT_NE(shown, nullptr) << "a box is open";
    EXPECT_EQ(shown->kind, c.kind);
    EXPECT_EQ(shown->session, ffi->sessionId);
    EXPECT_EQ(shown->signIn, c.signIn);
    if (*c.tagSuffix) {
      EXPECT_TRUE(isOpen(sid() + q(c.tagSuffix))) << prompts->open.join(QLatin1Char('|')).toStdString();
    }
    if (c.kind == Kind::choice) {
      EXPECT_EQ(labels(shown->choice), c.actions);
    }
    if (c.kind == Kind::busy) {
      EXPECT_TRUE(busyConnecting());
    }
    if (c.coreOp) {
      EXPECT_TRUE(cvtest::waitUntil([&] { return !core().callsOf(c.coreOp).empty(); }));
    }
  }
  // The wrong-password box carries the message's texts; only a retried box offers a reconnect.
  prompts->clear();
  msg(QStringLiteral("re-input-password"), QStringLiteral("Wrong Password"), QStringLiteral("Try again"));
  EXPECT_EQ(prompts->lastShown()->box.text, QStringLiteral("Try again"));
  // So does the two-factor question asked again after a wrong code.
  msg(QStringLiteral("input-2fa"), QStringLiteral("2FA"), QStringLiteral("Wrong 2FA Code"));
  EXPECT_EQ(prompts->lastShown()->signIn, std::optional(SignInPrompt::twoFactor));
  EXPECT_EQ(prompts->lastShown()->box.text, QStringLiteral("Wrong 2FA Code"));
  msg(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Reset"), true);
  EXPECT_TRUE(prompts->lastShown()->box.reconnect);
  EXPECT_EQ(prompts->lastShown()->box.reconnectTimeoutSeconds, std::optional<int>(1));
  msg(QStringLiteral("info"), QStringLiteral("Note"), QStringLiteral("Hello"));
  EXPECT_FALSE(prompts->lastShown()->box.reconnect);

  // The privacy-mode failure waits before its box.
  prompts->clear();
  msg(QStringLiteral("error"), QStringLiteral("Privacy mode"), QStringLiteral("failed"));
  EXPECT_TRUE(prompts->open.isEmpty());
  EXPECT_TRUE(cvtest::waitUntil([&] { return isOpen(sid() + QStringLiteral("-error-Privacy mode-failed-")); }));

  // A restart reconnects silently once and shows nothing.
  prompts->clear();
  core().clearCalls();
  msg(QStringLiteral("restarting"), QStringLiteral("Restarting"), QString());
  msg(QStringLiteral("restarting"), QStringLiteral("Restarting"), QString());
  EXPECT_TRUE(prompts->open.isEmpty());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_reconnect").empty(); }));
  EXPECT_EQ(core().callsOf("session_reconnect").size(), 1u);
  // After the restart wait the visible reconnect shows "Connecting...".
  EXPECT_TRUE(cvtest::waitUntil([&] { return core().callsOf("session_reconnect").size() == 2u; }));
  EXPECT_TRUE(busyConnecting());

  // Small events: a cancel_msgbox closes the tagged box; a toast with a bad duration fails its event.
  msg(QStringLiteral("success"), QString(), QStringLiteral("Connected, waiting for image..."));
  ASSERT_TRUE(isOpen(sid() + QStringLiteral("-waiting-for-image")));
  model->cancelMsgBox(json{{"tag", "waiting-for-image"}}, ffi->sessionId);
  EXPECT_FALSE(isOpen(sid() + QStringLiteral("-waiting-for-image")));
  EXPECT_THROW(model->handleToast(json{{"text", "x"}, {"dur_msec", "soon"}}), std::exception);
  model->_handlePortableServiceRunning(json{{"running", "true"}});
}

TEST_F(ConnectionMessagesTest, ToastsOfTheCoreKeepTheirDurationAndMarkErrors) {
  struct Case {
    json event;
    QString text;
    int durationMs;
    bool error;
  };
  const Case cases[] = {
      {{{"text", "Saved"}}, QStringLiteral("Saved"), kCoreToastDefaultMs, false},
      {{{"text", "Broken"}, {"type", "custom-error"}, {"dur_msec", 5000}}, QStringLiteral("Broken"), 5000, true},
      // An empty text says it is loading, never in red; a huge duration stays within a timer's range.
      {{{"type", "error"}, {"dur_msec", 1LL << 40}}, QStringLiteral("Loading..."), std::numeric_limits<int>::max(), false},
      {{{"text", "Soon"}, {"dur_msec", -5}}, QStringLiteral("Soon"), 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.event.dump());
    prompts->clear();
    model->handleToast(c.event);
    ASSERT_EQ(prompts->requests.size(), 1);
    const ToastPrompt &t = prompts->requests[0].toast;
    EXPECT_EQ(t.text, c.text);
    EXPECT_EQ(t.durationMs, c.durationMs);
    EXPECT_EQ(t.error, c.error);
    EXPECT_TRUE(t.fromCore);
  }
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
  prompts->clear();
  msg(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Reset"), true);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_reconnect").empty(); }));
  EXPECT_TRUE(busyConnecting());
  EXPECT_EQ(prompts->open, QStringList{QStringLiteral("busy")});

  // The box's own Reconnect asks the core too, forcing the relay when told to.
  core().clearCalls();
  msg(QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Reset"), true);
  prompts->lastShown()->box.reconnect(true);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_reconnect").empty(); }));
  const json call = core().callsOf("session_reconnect")[0];
  EXPECT_EQ(call.value("forceRelay", json()), json(true)) << call.dump();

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
  ASSERT_TRUE(isOpen(sid() + QStringLiteral("-waiting-for-image")));
  EXPECT_TRUE(prompts->lastShown()->choice.selectableText);
  EXPECT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_input_os_password").empty(); }));

  // An image already arrived: no box at all.
  prompts->clear();
  core().clearCalls();
  model->waitForFirstImage.set(false);
  msg(QStringLiteral("success"), QStringLiteral("Successful"), wait);
  EXPECT_FALSE(isOpen(sid() + QStringLiteral("-waiting-for-image")));
  cvtest::settle();
  EXPECT_TRUE(core().callsOf("session_input_os_password").empty());
}

// The overlay implementation: each request becomes its dialog in the session's overlay.
class OverlayPromptsTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    context.attach(&window);
    window.resize(800, 600);
    window.show();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    installOverlaySessionPrompts(context);
    ffi = FFI::create(context);
    ffi->id = QStringLiteral("123456789");
  }
  void TearDown() override {
    dialogs().dismissAll();
    ffi.reset();
    CoreTest::TearDown();
  }

  OverlayDialogManager &dialogs() { return sessionDialogs(*ffi); }
  SessionPrompts &prompts() { return SessionPrompts::of(context); }
  PromptSession session() { return PromptSession{ffi, ffi->sessionId}; }
  QString sid() const { return ffi->sessionId.toString(QUuid::WithoutBraces); }
  template <typename W>
  W *shown(const QString &name) {
    cv::OverlayHost *host = cv::OverlayHost::existing(&window);
    return host ? host->findChild<W *>(name) : nullptr;
  }
  QPushButton *button(const QString &text) {
    cv::OverlayHost *host = cv::OverlayHost::existing(&window);
    if (!host) return nullptr;
    for (auto *b : host->findChildren<QPushButton *>())
      if (b->text() == text && b->isVisibleTo(host)) return b;
    return nullptr;
  }
  bool hasButton(const QString &text) { return button(text) != nullptr; }

  QWidget window;
  cv::WindowContext context{3};
  std::shared_ptr<FFI> ffi;
};

TEST_F(OverlayPromptsTest, EachSignInQuestionShowsItsFieldAndButton) {
  struct Case {
    SignInPrompt kind;
    const char *field, *button;
  };
  const Case cases[] = {
      {SignInPrompt::password, "cvConnectionPassword", "OK"},
      {SignInPrompt::wrongPassword, "", "Retry"},
      {SignInPrompt::twoFactor, "cvTwoFactorCode", "OK"},
      {SignInPrompt::osLogin, "cvOsUsername", "OK"},
      {SignInPrompt::osLoginAndPassword, "cvConnectionPassword", "OK"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    dialogs().dismissAll();
    cvtest::settle();
    prompts().signIn(session(), c.kind,
                     MessageBoxPrompt{QStringLiteral("re-input-password"), QStringLiteral("Wrong Password"),
                                      QStringLiteral("Wrong Password"), {}, {}, {}, {}});
    cvtest::settle();
    EXPECT_EQ(dialogs().tags().size(), 1) << "the question replaces the session's other dialogs";
    if (*c.field) {
      EXPECT_NE(shown<QLineEdit>(QString::fromUtf8(c.field)), nullptr);
    }
    EXPECT_TRUE(hasButton(QString::fromUtf8(c.button)));
  }
}

TEST_F(OverlayPromptsTest, BoxesChoicesAndBusyBoxesAreFiledUnderTheirTags) {
  // A message box is filed under its box tag and replaces what was open.
  prompts().busy(session(), QStringLiteral("Connecting..."), {});
  const MessageBoxPrompt info{QStringLiteral("info"), QStringLiteral("Note"), QStringLiteral("Hello"), {}, {}, {}, {}};
  QFuture<QVariant> box = prompts().messageBox(session(), info);
  EXPECT_EQ(dialogs().tags(), QStringList{sid() + QStringLiteral("-info-Note-Hello-")});
  EXPECT_TRUE(hasButton(QStringLiteral("OK")));
  prompts().dismissAll(session());
  EXPECT_TRUE(dialogs().tags().isEmpty());
  EXPECT_TRUE(cvtest::waitUntil([&] { return box.isFinished(); })) << "the future completes once the box is gone";

  // A retried connection error counts down its Reconnect, which hands the choice back to the model.
  bool relayed = true;
  int reconnects = 0;
  MessageBoxPrompt error{QStringLiteral("error"), QStringLiteral("Connection Error"), QStringLiteral("Reset"), {}, {}, {}, {}};
  error.reconnect = [&](bool forceRelay) {
    ++reconnects;
    relayed = forceRelay;
  };
  error.reconnectTimeoutSeconds = 5;
  prompts().messageBox(session(), error);
  ASSERT_NE(shown<QPushButton>(QStringLiteral("cvMsgBoxReconnect")), nullptr);
  shown<QPushButton>(QStringLiteral("cvMsgBoxReconnect"))->click();
  EXPECT_EQ(reconnects, 1);
  EXPECT_FALSE(relayed);

  // A choice: its buttons in order; pressing one closes it, then runs the action.
  int pressed = 0;
  ChoicePrompt choice;
  choice.tag = sessionTag(ffi->sessionId, QStringLiteral("relay-hint"));
  choice.type = QStringLiteral("relay-hint");
  choice.title = QStringLiteral("Connection Error");
  choice.text = QStringLiteral("Timeout");
  choice.actions = {PromptAction{QStringLiteral("Close"), false, {}, {}},
                    PromptAction{QStringLiteral("Connect via relay"), true, {}, [&] { ++pressed; }}};
  prompts().choice(session(), choice);
  EXPECT_TRUE(dialogs().existing(sid() + QStringLiteral("-relay-hint")));
  ASSERT_TRUE(hasButton(QStringLiteral("Connect via relay")));
  EXPECT_TRUE(hasButton(QStringLiteral("Close")));
  button(QStringLiteral("Connect via relay"))->click();
  EXPECT_EQ(pressed, 1);
  EXPECT_FALSE(dialogs().existing(sid() + QStringLiteral("-relay-hint")));

  // A busy box shows Cancel, which closes everything and runs the caller's cancel.
  int cancelled = 0;
  prompts().dismissAll(session());
  prompts().choice(session(), choice);
  prompts().busy(session(), QStringLiteral("Connecting..."), [&] { ++cancelled; });
  EXPECT_EQ(dialogs().tags().size(), 2);
  ASSERT_TRUE(hasButton(QStringLiteral("Cancel")));
  button(QStringLiteral("Cancel"))->click();
  EXPECT_EQ(cancelled, 1);
  EXPECT_TRUE(dialogs().tags().isEmpty());

  // Dismissing by tag closes only that dialog.
  prompts().messageBox(session(), info);
  prompts().choice(session(), choice);
  prompts().dismiss(session(), sid() + QStringLiteral("-relay-hint"));
  EXPECT_EQ(dialogs().tags(), QStringList{sid() + QStringLiteral("-info-Note-Hello-")});
}

// A failure a model reports is the red toast of every failure; a plain note stays the plain toast.
TEST_F(OverlayPromptsTest, AFailureToastIsTheRedToast) {
  struct Case {
    const char *text;
    bool error;
  } cases[] = {{"Tag name cannot be \"Untagged\"", true}, {"Successful", false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    ToastPrompt toast;
    toast.text = QString::fromUtf8(c.text);
    toast.error = c.error;
    prompts().toast(toast);
    QLabel *shownToast = nullptr;
    cv::OverlayHost *host = cv::OverlayHost::existing(&window);
    ASSERT_NE(host, nullptr);
    for (QWidget *p : host->passiveWidgets())
      if (auto *label = qobject_cast<QLabel *>(p); label && label->text() == toast.text) shownToast = label;
    ASSERT_NE(shownToast, nullptr);
    EXPECT_EQ(shownToast->property("cvRedToast").toBool(), c.error);
    host->remove(shownToast);
  }
}

}  // namespace
