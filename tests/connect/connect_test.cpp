// Opening sessions: the connect routine in the main window and in sub-windows, the choice of opener,
// and links bound to the manager's openers. Over a scripted window facility and the stand-in core.
#include <QApplication>
#include <QCoroTask>
#include <QLineEdit>
#include <QVBoxLayout>

#include "../windows/fake_multi_window.h"
#include "common/connect.h"
#include "common/text_controllers.h"
#include "core_fixture.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/multi_window_manager.h"
#include "window_env.h"

namespace {

using ojson = nlohmann::ordered_json;

// Also keeps the arguments of calls and how often the core's environment was set when each window
// was created.
class RecordingFacility : public cvtest::FakeMultiWindow {
 public:
  QList<QVariant> invokeArguments;
  QList<size_t> envCallsAtCreate;

  // The argument is noted before the fake handles the call, so entry 0 of invokeArguments belongs
  // to the first invoke, and the journal lines the tests count are left to the base class.
  QFuture<QVariant> invoke(int from, int target, const QString &method, const QVariant &argument) override {
    invokeArguments << argument;
    return FakeMultiWindow::invoke(from, target, method, argument);
  }
  bool failCreate = false;
  int createWindow(const QString &argument) override {
    envCallsAtCreate << cvtest::Core::get().callsOf("main_set_env").size();
    if (failCreate) throw cv::MultiWindowError(QStringLiteral("no window"));
    return FakeMultiWindow::createWindow(argument);
  }
};

class ConnectTest : public cvtest::CoreTest {
 protected:
  // The base fixture is set up before core() is used. The facility is installed before a test body
  // runs, so windows opened through this context end up in the fake's journal.
  void SetUp() override {
    CoreTest::SetUp();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    cv::MultiWindow::install(context, fake);
  }

  // This type decides which way connect goes: as the main window it opens the session itself, as a
  // remote window it sends the request on to the main window.
  void asWindow(DesktopType type) { WindowEnv::of(context).currentDesktopType = type; }
  // Scripts what the core returns for the ID connect asks about. The same ID back leaves the relay
  // unforced; a different one forces it and takes the ID's place.
  void relayAnswer(const QString &id) { core().script("main_handle_relay_id", {{"value", id.toStdString()}}); }

  // The options of every window created so far, as the opener wrote them.
  std::vector<ojson> created() const {
    std::vector<ojson> out;
    for (const auto &l : fake->linesOf(QStringLiteral("create "))) {
      // A journal line holds some text and then the options as JSON, so parsing starts at the
      // first brace.
      const qsizetype brace = l.indexOf(QLatin1Char('{'));
      out.push_back(ojson::parse(l.mid(brace).toStdString()));
    }
    // The result covers the whole journal. A test that opens windows in several rounds must clear
    // the journal between them, or earlier windows are counted again.
    return out;
  }

  // Blocks in an event loop until the coroutine has finished, so the checks after it see the final
  // state.
  void run(QCoro::Task<> task) { QCoro::waitFor(std::move(task)); }
  // Whether the task failed; the failure is caught inside a coroutine so the wait always ends.
  static QCoro::Task<bool> failedTask(QCoro::Task<> task) {
    // Any exception type counts as a failure, because the tests ask only whether the request
    // failed and not how.
    try {
      co_await std::move(task);
    } catch (...) {
      co_return true;
    }
    co_return false;
  }
  // The task is moved into the coroutine's own parameter, so it stays alive until the wait is
  // over.
  bool fails(QCoro::Task<> task) { return QCoro::waitFor(failedTask(std::move(task))); }

  cv::WindowContext context{0};
  // Given to the context in SetUp and kept here as well, so a test can read the journal and the
  // arguments after the call.
  std::shared_ptr<RecordingFacility> fake = std::make_shared<RecordingFacility>();
};

TEST_F(ConnectTest, EmptyIdDoesNothing) {
  asWindow(DesktopType::main);
  auto idField = context.registry().put(std::make_shared<IDTextEditingController>());
  // The text is there to be lost: if connect wrote the empty ID to the field, the last check would
  // see it.
  idField->setText(QStringLiteral("typed"));
  run(connect(context, QString(), {}));
  EXPECT_TRUE(core().callsOf("main_handle_relay_id").empty());
  EXPECT_TRUE(fake->journal.isEmpty());
  EXPECT_EQ(idField->text(), QStringLiteral("typed"));
}

// The spaces must go before the core is asked and before its answer is compared: "123 456 789" is
// asked as "123456789", the answer is equal, and forceRelay stays false. Compared with its spaces,
// the ID would look changed and force the relay.
TEST_F(ConnectTest, MainWindowStripsSpacesShowsTheFormattedIdAndOpensARemoteDesktop) {
  asWindow(DesktopType::main);
  auto idField = context.registry().put(std::make_shared<IDTextEditingController>());
  auto plainField = context.registry().put(std::make_shared<TextEditingController>());
  relayAnswer(QStringLiteral("123456789"));
  ConnectOptions o;
  o.password = QStringLiteral("pw");
  o.isSharedPassword = true;
  o.connToken = QStringLiteral("token");
  run(connect(context, QStringLiteral("123 456 789"), o));

  // Both registered controllers receive the grouped form, while the core and the new window get
  // the bare digits.
  EXPECT_EQ(idField->text(), formatID(QStringLiteral("123456789")));
  EXPECT_EQ(plainField->text(), formatID(QStringLiteral("123456789")));
  const auto asked = core().callsOf("main_handle_relay_id");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0]["id"], "123456789");
  const auto windows = created();
  ASSERT_EQ(windows.size(), 1u);
  // The options hold the window type as a number, hence indexOf on the expected side here and in
  // the tests below.
  EXPECT_EQ(windows[0]["type"], indexOf(WindowType::RemoteDesktop));
  EXPECT_EQ(windows[0]["id"], "123456789");
  EXPECT_EQ(windows[0]["forceRelay"], false);
  EXPECT_EQ(windows[0]["isSharedPassword"], true);
  EXPECT_FALSE(windows[0].contains("connToken"));  // a remote desktop never carries the token
}

// "123456789/r" is asked and "123456789" comes back. The two differ, so the window gets the answer
// as its ID, with the relay forced.
TEST_F(ConnectTest, ADifferentCoreAnswerForcesTheRelayAndBecomesTheId) {
  asWindow(DesktopType::main);
  relayAnswer(QStringLiteral("123456789"));
  run(connect(context, QStringLiteral("123456789/r"), {}));
  const auto windows = created();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(windows[0]["id"], "123456789");
  EXPECT_EQ(windows[0]["forceRelay"], true);
}

// One row of the table: the flags requested together and the single window type they must lead to.
// An empty isRDP means that the field is not looked at.
struct KindCase {
  const char *name;
  ConnectOptions options;
  WindowType opened;
  std::optional<bool> isRDP;  // written only for port forwards
};

// The rows with two flags fix the order of precedence: file transfer before terminal, camera
// before tunnel, RDP before terminal. RDP has no window type of its own; it is a port forward with
// isRDP true.
TEST_F(ConnectTest, TheFirstRequestedKindChoosesTheOpener) {
  asWindow(DesktopType::main);
  relayAnswer(QStringLiteral("42424"));
  ConnectOptions ft, ftAndTerminal, cameraAndTunnel, rdpOnly, tunnel, terminal, terminalAndRdp;
  ft.isFileTransfer = true;
  ftAndTerminal.isFileTransfer = ftAndTerminal.isTerminal = true;
  cameraAndTunnel.isViewCamera = cameraAndTunnel.isTcpTunneling = true;
  rdpOnly.isRDP = true;
  tunnel.isTcpTunneling = true;
  terminal.isTerminal = true;
  terminalAndRdp.isTerminal = terminalAndRdp.isRDP = true;
  const std::vector<KindCase> cases = {
      {"file transfer", ft, WindowType::FileTransfer, {}},
      {"file transfer wins over terminal", ftAndTerminal, WindowType::FileTransfer, {}},
      {"camera wins over tunnel", cameraAndTunnel, WindowType::ViewCamera, {}},
      {"only RDP: a port forward in RDP mode", rdpOnly, WindowType::PortForward, true},
      {"tunnel", tunnel, WindowType::PortForward, false},
      {"RDP wins over terminal", terminalAndRdp, WindowType::PortForward, true},
      {"terminal", terminal, WindowType::Terminal, {}},
  };
  // Taken by value because the token is added to the row's options below.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.options.connToken = QStringLiteral("tok");
    // Windows of the previous row are closed first and the journal cleared second, so that neither
    // the old create lines nor anything written while closing is left for created() to read.
    CorvaneMultiWindowManager::of(context).closeAllSubWindows();
    fake->journal.clear();
    run(connect(context, QStringLiteral("42424"), c.options));
    const auto windows = created();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["type"], indexOf(c.opened));
    // Each kind in this table passes the token on, unlike the remote desktop above.
    EXPECT_EQ(windows[0]["connToken"], "tok");
    // This asks whether a value is given, not whether it is true: the tunnel row holds false and
    // is still compared.
    if (c.isRDP) {
      EXPECT_EQ(windows[0]["isRDP"], *c.isRDP);
    }
  }
}

TEST_F(ConnectTest, AFailingRelayQuestionFailsTheRequestAndOpensNothing) {
  asWindow(DesktopType::main);
  // An "error" in place of a "value" makes the core call itself fail, and that failure has to
  // travel through connect to its caller.
  core().script("main_handle_relay_id", {{"error", {{"code", "x"}, {"message", "down"}}}});
  EXPECT_TRUE(fails(connect(context, QStringLiteral("123"), {})));
  EXPECT_TRUE(created().empty());
  EXPECT_TRUE(fake->linesOf(QStringLiteral("invoke")).isEmpty());
}

// The sub-window settles the relay question and sends the result. The second half then hands the
// very same map to a context playing the main window.
TEST_F(ConnectTest, ASubWindowSendsTheRequestToTheMainWindowAndLeavesItsFieldsAlone) {
  asWindow(DesktopType::remote);
  auto idField = context.registry().put(std::make_shared<IDTextEditingController>());
  relayAnswer(QStringLiteral("555666"));
  ConnectOptions o;
  o.isTerminal = true;
  o.password = QStringLiteral("pw");
  o.connToken = QStringLiteral("tok");
  run(connect(context, QStringLiteral("555 666/r"), o));

  EXPECT_TRUE(idField->text().isEmpty());
  EXPECT_TRUE(created().empty());
  ASSERT_EQ(fake->linesOf(QStringLiteral("invoke")).size(), 1);
  // Target 0 is the main window, and "connect" is the method that handleConnectCall answers there.
  EXPECT_TRUE(fake->linesOf(QStringLiteral("invoke"))[0].startsWith(QStringLiteral("invoke 0 connect")));
  const QVariantMap sent = fake->invokeArguments.at(0).toMap();
  // Options that were not set are sent too, as false or null, so the count notices a key that is
  // added or dropped. The administrator flag is not among the ten, since it is added only on
  // request.
  EXPECT_EQ(sent.keys().size(), 10);
  EXPECT_EQ(sent.value(QStringLiteral("id")).toString(), QStringLiteral("555666"));
  EXPECT_TRUE(sent.value(QStringLiteral("forceRelay")).toBool());
  EXPECT_TRUE(sent.value(QStringLiteral("isTerminal")).toBool());
  EXPECT_FALSE(sent.value(QStringLiteral("isFileTransfer")).toBool());
  EXPECT_EQ(sent.value(QStringLiteral("password")).toString(), QStringLiteral("pw"));
  // Null keeps "not given" apart from an explicit false.
  EXPECT_TRUE(sent.value(QStringLiteral("isSharedPassword")).isNull());
  EXPECT_EQ(sent.value(QStringLiteral("connToken")).toString(), QStringLiteral("tok"));

  // The main window opens exactly what was sent, keeping the sender's relay decision.
  cv::WindowContext mainContext{0};
  PlatformFFI::of(mainContext).setBind(std::make_unique<CorvaneImpl>(mainContext, core().lookup()));
  auto mainFacility = std::make_shared<RecordingFacility>();
  cv::MultiWindow::install(mainContext, mainFacility);
  // Both contexts share one core, so the sender's own relay question is dropped from the record
  // before the receiver runs.
  core().clearCalls();
  QCoro::waitFor(handleConnectCall(mainContext, sent));
  // A second question would undo the decision: asked about "555666" the core would answer
  // "555666", the two would match, and the forced relay would be lost.
  EXPECT_TRUE(core().callsOf("main_handle_relay_id").empty());
  const auto line = mainFacility->linesOf(QStringLiteral("create "));
  ASSERT_EQ(line.size(), 1);
  // Parsed by hand because created() reads the fixture's facility, not the one made for this
  // context.
  const auto j = ojson::parse(line[0].mid(line[0].indexOf(QLatin1Char('{'))).toStdString());
  EXPECT_EQ(j["type"], indexOf(WindowType::Terminal));
  EXPECT_EQ(j["id"], "555666");
  EXPECT_EQ(j["forceRelay"], true);
  EXPECT_EQ(j["connToken"], "tok");
}

TEST_F(ConnectTest, FocusInsideTheCallingViewIsDropped) {
  asWindow(DesktopType::main);
  relayAnswer(QStringLiteral("777888"));
  QWidget view;
  auto *field = new QLineEdit(&view);
  (new QVBoxLayout(&view))->addWidget(field);
  view.show();
  view.activateWindow();
  field->setFocus();
  cvtest::waitUntil([&] { return field->hasFocus(); }, 30000);
  // Without this skip the last check would pass on a platform that never gave the field focus,
  // proving nothing.
  if (!field->hasFocus()) GTEST_SKIP() << "no focus on this platform";
  run(connect(context, QStringLiteral("777888"), {}, &view));
  EXPECT_FALSE(field->hasFocus());
}

TEST_F(ConnectTest, TheConnectionPageSeamOpensTheChosenKind) {
  asWindow(DesktopType::main);
  relayAnswer(QStringLiteral("31337"));
  // The page's function gives the test no task to wait on, so the test polls the journal until the
  // window appears.
  connectionPageConnect(context)(QStringLiteral("31337"), ConnectKind::rdp);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !created().empty(); }));
  EXPECT_EQ(created()[0]["type"], indexOf(WindowType::PortForward));
  EXPECT_EQ(created()[0]["isRDP"], true);
}

TEST(ConnectKindOptions, EachKindSetsOnlyItsFlag) {
  struct Case {
    ConnectKind kind;
    bool ft, camera, terminal, tunnel, rdp;
  };
  // After the kind, the columns follow the struct: file transfer, camera, terminal, tunnel, RDP. A
  // plain remote session is the row with no flag at all.
  const Case cases[] = {{ConnectKind::remote, 0, 0, 0, 0, 0},       {ConnectKind::fileTransfer, 1, 0, 0, 0, 0},
                        {ConnectKind::viewCamera, 0, 1, 0, 0, 0},   {ConnectKind::terminal, 0, 0, 1, 0, 0},
                        {ConnectKind::tcpTunneling, 0, 0, 0, 1, 0}, {ConnectKind::rdp, 0, 0, 0, 0, 1}};
  for (const auto &c : cases) {
    const ConnectOptions o = connectOptionsFor(c.kind);
    SCOPED_TRACE(static_cast<int>(c.kind));
    EXPECT_EQ(o.isFileTransfer, c.ft);
    EXPECT_EQ(o.isViewCamera, c.camera);
    EXPECT_EQ(o.isTerminal, c.terminal);
    EXPECT_EQ(o.isTcpTunneling, c.tunnel);
    EXPECT_EQ(o.isRDP, c.rdp);
    // These test for presence, so even an empty password or a shared flag of false would fail
    // here.
    EXPECT_FALSE(o.password || o.connToken || o.isSharedPassword);
  }
}

// Only the fields named in expected are compared; other options of the created window may hold
// anything.
struct LinkCase {
  const char *name;
  QStringList args;
  WindowType opened;
  ojson expected;  // fields the created window's options must hold
};

TEST_F(ConnectTest, LinksOpenTheirSessionThroughTheManager) {
  asWindow(DesktopType::main);
  const auto S = [](const char *s) { return QString::fromUtf8(s); };
  const std::vector<LinkCase> cases = {
      {"remote desktop with password, relay and switch id",
       {S("--connect"), S("123"), S("--password"), S("pw"), S("--switch_uuid"), S("u1"), S("--relay")},
       WindowType::RemoteDesktop,
       {{"id", "123"}, {"forceRelay", true}, {"switch_uuid", "u1"}}},
      {"file transfer", {S("--file-transfer"), S("9")}, WindowType::FileTransfer, {{"id", "9"}, {"forceRelay", false}}},
      {"camera", {S("--view-camera"), S("9"), S("--relay")}, WindowType::ViewCamera, {{"forceRelay", true}}},
      {"port forward", {S("--port-forward"), S("9")}, WindowType::PortForward, {{"isRDP", false}}},
      {"rdp", {S("--rdp"), S("9")}, WindowType::PortForward, {{"isRDP", true}}},
      {"terminal", {S("--terminal"), S("9")}, WindowType::Terminal, {{"id", "9"}}},
      {"last action wins", {S("--file-transfer"), S("1"), S("--connect"), S("2")}, WindowType::RemoteDesktop, {{"id", "2"}}},
  };
  // One target serves all the rows, so it must carry nothing over from one link to the next.
  const LinkTarget target = managerLinkTarget(context);
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    CorvaneMultiWindowManager::of(context).closeAllSubWindows();
    fake->journal.clear();
    ASSERT_TRUE(handleUriLink(target, QStringLiteral("corvane://"), c.args));
    // An accepted link does not mean the window is there yet, so the creation is waited for
    // separately.
    ASSERT_TRUE(cvtest::waitUntil([&] { return !created().empty(); }));
    const auto windows = created();
    // Exactly one window also matters for the row with two actions: "--file-transfer 1 --connect
    // 2" must open ID 2 and nothing for ID 1.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]["type"], indexOf(c.opened));
    for (const auto &[k, v] : c.expected.items()) EXPECT_EQ(windows[0][k], v) << k;
    // The switch ID belongs to remote desktops; in other windows the key must be missing, not
    // merely empty.
    if (c.opened != WindowType::RemoteDesktop) {
      EXPECT_FALSE(windows[0].contains("switch_uuid"));
    }
  }
  EXPECT_TRUE(core().callsOf("main_set_env").empty());  // no administrator terminal was asked for
}

TEST_F(ConnectTest, AnAdministratorTerminalCarriesItsFlagWithItsOwnRequestOnly) {
  asWindow(DesktopType::main);
  const LinkTarget target = managerLinkTarget(context);
  ASSERT_TRUE(handleUriLink(target, QStringLiteral("corvane://"), {QStringLiteral("--terminal-admin"), QStringLiteral("7")}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return created().size() == 1; }));
  // An administrator terminal is an ordinary terminal window type; only the extra option tells the
  // two apart.
  EXPECT_EQ(created()[0]["type"], indexOf(WindowType::Terminal));
  EXPECT_EQ(created()[0]["isTerminalAdmin"], true);
  // Nothing is left set in the core while the window is made: the window sets it around its add.
  EXPECT_TRUE(core().callsOf("main_set_env").empty());

  // A later action overrides the administrator request; a plain terminal carries no flag.
  CorvaneMultiWindowManager::of(context).closeAllSubWindows();
  // Without this the first window would still be in the journal, and waiting for a count of one
  // could end on it.
  fake->journal.clear();
  ASSERT_TRUE(handleUriLink(target, QStringLiteral("corvane://"),
                            {QStringLiteral("--terminal-admin"), QStringLiteral("7"), QStringLiteral("--terminal"),
                             QStringLiteral("8")}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return created().size() == 1; }));
  EXPECT_FALSE(created()[0].contains("isTerminalAdmin"));
  // The inter-window "connect" carries it too, and only when asked for.
  ConnectOptions admin;
  admin.isTerminal = true;
  admin.isTerminalAdmin = true;
  // A missing key would yield an invalid QVariant, which does not equal true, so this checks
  // presence and value together.
  EXPECT_EQ(connectCallArgument(QStringLiteral("7"), admin, false).value(QStringLiteral("isTerminalAdmin")), QVariant(true));
  EXPECT_FALSE(connectCallArgument(QStringLiteral("7"), ConnectOptions{}, false).contains(QStringLiteral("isTerminalAdmin")));
  EXPECT_TRUE(core().callsOf("main_set_env").empty());
}

// The helper sets the variable to "Y", runs the callable and empties the variable again, on a
// normal return as well as on an exception. With the flag false it runs the callable without
// touching the core's environment.
TEST_F(ConnectTest, TheAdministratorFlagIsSetOnlyAroundTheAddAndClearedWhenItThrows) {
  CorvaneImpl &bind = PlatformFFI::of(context).bind();
  withTerminalAdminFlag(bind, false, [] {});
  EXPECT_TRUE(core().callsOf("main_set_env").empty());
  QString seenInside;
  // The value is read from inside the callable, the only time it is set; the recorded calls show
  // it masked and could not prove the "Y".
  withTerminalAdminFlag(bind, true, [&] { seenInside = bind.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")); });
  EXPECT_EQ(seenInside, QStringLiteral("Y"));
  EXPECT_EQ(bind.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QString());
  // Drops the calls of the run above, so the two counted below are the set and the clear of the
  // throwing run.
  core().clearCalls();
  // The exception must still reach the caller after the variable is cleared, not be swallowed by
  // the clean-up.
  EXPECT_THROW(withTerminalAdminFlag(bind, true, [] { throw std::runtime_error("no session"); }), std::runtime_error);
  const auto env = core().callsOf("main_set_env");
  ASSERT_EQ(env.size(), 2u);
  EXPECT_EQ(env[0]["value"], "***");  // set, masked
  EXPECT_EQ(env[1]["value"], "");
  EXPECT_EQ(bind.mainGetEnv(QStringLiteral("IS_TERMINAL_ADMIN")), QString());
}

}  // namespace
