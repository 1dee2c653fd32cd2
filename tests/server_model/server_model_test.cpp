// The server model against the real stand-in core: its reaction to the core's events, its poll,
// the password field, the client list, and that its poll ends with its owner.
#include <QThread>

#include "core_fixture.h"
#include "log.h"
#include "models/native_model.h"
#include "models/server_model.h"

using cvtest::waitUntil;
using nlohmann::json;

namespace {

// Builds a complete client record in the form the model decodes. Just the id, the peer, the
// authorized flag and the privacy flag vary; the name is made from the peer, so "peerA" gives
// "user-peerA". Tests that need a broken record start from this one and spoil a single field.
json record(int id, const char *peer, bool authorized, bool privacy = false) {
  return json{{"id", id},           {"authorized", authorized}, {"is_file_transfer", false}, {"is_view_camera", false},
              {"is_terminal", false}, {"port_forward", ""},       {"name", std::string("user-") + peer},
              {"avatar", ""},         {"peer_id", peer},          {"keyboard", true},         {"clipboard", true},
              {"audio", true},        {"file", true},             {"restart", false},         {"recording", false},
              {"block_input", false}, {"privacy_mode", privacy},  {"disconnected", false},    {"from_switch", false},
              {"in_voice_call", false}, {"incoming_voice_call", false}};
}

// The client travels as JSON text inside the JSON event, so it is encoded twice. The model
// therefore has two things that can fail: parsing the inner text, and reading the fields of the
// parsed record.
json clientEvent(const json &client) { return json{{"client", client.dump()}}; }

class ServerModelTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    resetScripts();
    PlatformFFI::of(context).setBind(std::make_unique<CorvaneImpl>(context, core().lookup()));
    logSink = cv::addLogSink([this](const QString &line) { logLines << line; });
  }
  void TearDown() override {
    // The sink's lambda writes to logLines through this, so it has to be gone before the fixture
    // is destroyed.
    cv::removeLogSink(logSink);
    CoreTest::TearDown();
  }

  // No refresh at construction: the tests drive the model.
  static void resetScripts() {
    // Tests that loop over cases call this again for each case, so that an answer left unused by
    // one case cannot be taken by the next.
    core().clearScripts();
    core().script("option_synced", {{"value", false}});
  }

  // A model whose poll is stopped: the tests drive it.
  std::unique_ptr<ServerModel> makeModel(bool cmWindow = false) {
    // All hooks append to the same list, which lets a test check the order between different hooks
    // as well as their arguments. For example, a new client 1 from peerA must give "addTab:1",
    // then "chat:peerA:1".
    ServerModelShell shell;
    shell.addTab = [this](const std::shared_ptr<Client> &c) { calls << QStringLiteral("addTab:%1").arg(c->id); };
    shell.removeTab = [this](int i) { calls << QStringLiteral("removeTab:%1").arg(i); };
    shell.clearTabs = [this] { calls << QStringLiteral("clearTabs"); };
    shell.jumpToTab = [this](int i) { calls << QStringLiteral("jumpToTab:%1").arg(i); };
    shell.showCmWindow = [this] { calls << QStringLiteral("show"); };
    shell.hideCmWindow = [this] { calls << QStringLiteral("hide"); };
    shell.closeWindow = [this] { calls << QStringLiteral("close"); };
    shell.minimiseWindow = [this] { calls << QStringLiteral("minimise"); };
    shell.windowOnTop = [this] { calls << QStringLiteral("onTop"); };
    shell.updateConnIdOfKey = [this](const QString &peer, int id) { calls << QStringLiteral("chat:%1:%2").arg(peer).arg(id); };
    shell.updateEventListener = [this] { calls << QStringLiteral("listen"); };
    auto m = std::make_unique<ServerModel>(context, nullptr, shell);
    // The constructor leaves the timer running. A QTimer fires from the event loop, so stopping it
    // here, before the loop runs again, means that no tick gets in ahead of the test.
    m->pollTimer()->stop();
    m->isCmWindow = cmWindow;
    // Connected after construction, so signals sent by the constructor are not counted. The
    // counter is not reset between steps; tests compare it with a value taken just before the
    // step.
    QObject::connect(m.get(), &ServerModel::changed, [this] { ++notifications; });
    return m;
  }

  // The condition is never true, so this waits for the whole time while events are handled. Tests
  // use it to let delayed work happen, or to show that nothing more comes.
  static void processEvents(int ms = 20) { waitUntil([] { return false; }, ms); }
  int count(const QString &call) const { return static_cast<int>(calls.count(call)); }
  // Matches the start of a line, because the text after these prefixes depends on the error that
  // was caught.
  bool logged(const QString &prefix) const {
    return std::any_of(logLines.begin(), logLines.end(), [&](const QString &l) { return l.startsWith(prefix); });
  }

  cv::WindowContext context;
  QStringList calls;
  QStringList logLines;
  int notifications = 0;
  int logSink = 0;
};

TEST_F(ServerModelTest, ConnectionsGoFromWaitingToAuthorizedToDisconnectedToRemoved) {
  auto m = makeModel(true);
  // Shortens the delay before the window minimises itself, which this test waits for after the
  // client is authorized.
  m->cmHiddenDelayMs = 20;

  m->handleEvent(QStringLiteral("add_connection"), clientEvent(record(1, "peerA", false)));
  ASSERT_EQ(m->clients().size(), 1);
  const auto waiting = m->clients()[0];
  // These three hooks run inside handleEvent, in this order. Bringing the window to the front
  // comes later, which is why the events are processed before that is checked.
  EXPECT_EQ(calls, (QStringList{QStringLiteral("addTab:1"), QStringLiteral("chat:peerA:1"), QStringLiteral("show")}));
  EXPECT_EQ(notifications, 1);
  processEvents();
  EXPECT_EQ(count(QStringLiteral("onTop")), 1);  // the new tab brings the window to the front
  EXPECT_EQ(m->cmHiddenTimer(), nullptr);        // a waiting client keeps the window up

  // The same waiting connection again: only its privacy-mode flag changes.
  calls.clear();
  m->addConnection(clientEvent(record(1, "peerA", false, true)));
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_TRUE(waiting->privacyMode);
  EXPECT_EQ(notifications, 2);

  // Authorized by the core: the existing record turns authorized, its tab is selected again, and
  // the window minimises itself a moment later.
  m->addConnection(clientEvent(record(1, "peerA", true, false)));
  ASSERT_EQ(m->clients().size(), 1);
  // Compares the shared pointers, not the contents: the record must be updated in place, so that a
  // tab holding it sees the new state.
  EXPECT_EQ(m->clients()[0], waiting);
  EXPECT_TRUE(waiting->authorized);
  EXPECT_FALSE(waiting->privacyMode);
  // calls was emptied before the previous step, so this is the second addTab for connection 1. For
  // a listed client the same hook serves to select its tab.
  EXPECT_EQ(count(QStringLiteral("addTab:1")), 1);
  // The timer exists only while the minimise is pending: it is null for a waiting client, set
  // here, and null again once it has fired.
  ASSERT_NE(m->cmHiddenTimer(), nullptr);
  EXPECT_TRUE(waitUntil([&] { return count(QStringLiteral("minimise")) == 1; }, 30000));
  EXPECT_EQ(m->cmHiddenTimer(), nullptr);

  // Already authorized: again only the privacy-mode flag.
  calls.clear();
  m->addConnection(clientEvent(record(1, "peerA", true, true)));
  EXPECT_TRUE(calls.isEmpty());
  EXPECT_TRUE(waiting->privacyMode);

  // Ended without close: the entry and its tab stay, marked disconnected.
  m->onClientRemove(json{{"id", "1"}, {"close", "false"}});
  EXPECT_TRUE(waiting->disconnected);
  EXPECT_EQ(m->clients().size(), 1);
  EXPECT_EQ(count(QStringLiteral("removeTab:0")), 0);

  // A new connection of the same peer replaces the disconnected entry and its tab.
  m->addConnection(clientEvent(record(2, "peerA", false)));
  ASSERT_EQ(m->clients().size(), 1);
  // The order of the hooks matters: the tab for connection 2 is added while the old one is still
  // at index 0, and then index 0 is removed. The tab list does not run empty in between. Looking
  // at the first three calls leaves out whatever the window does afterwards.
  EXPECT_EQ(m->clients()[0]->id, 2);
  EXPECT_EQ(calls.mid(0, 3), (QStringList{QStringLiteral("addTab:2"), QStringLiteral("chat:peerA:2"),
                                          QStringLiteral("removeTab:0")}));

  // Closed: removed with its tab; no client left hides the window.
  calls.clear();
  const int before = notifications;
  m->onClientRemove(json{{"id", "2"}, {"close", "true"}});
  EXPECT_TRUE(m->clients().isEmpty());
  EXPECT_EQ(calls, (QStringList{QStringLiteral("removeTab:0"), QStringLiteral("hide")}));
  EXPECT_EQ(notifications, before + 1);
}

TEST_F(ServerModelTest, HiddenConnectionManagerStaysHiddenExceptForAnIncomingCall) {
  auto m = makeModel(true);
  m->hideCm = true;
  // The client is already authorized, and still neither the immediate show nor the delayed
  // bring-to-front may happen while hideCm is set. The events are processed first so that a
  // delayed call would have been recorded.
  m->addConnection(clientEvent(record(5, "peerB", true)));
  processEvents();
  EXPECT_EQ(count(QStringLiteral("show")), 0);
  EXPECT_EQ(count(QStringLiteral("onTop")), 0);

  // The update carries a whole client record, not just the two call flags. The incoming flag is
  // the one that differs from the listed client.
  json call = record(5, "peerB", true);
  call["in_voice_call"] = false;
  call["incoming_voice_call"] = true;
  const int before = notifications;
  m->handleEvent(QStringLiteral("update_voice_call_state"), clientEvent(call));
  EXPECT_TRUE(m->clients()[0]->incomingVoiceCall);
  EXPECT_EQ(notifications, before + 1);
  processEvents();
  EXPECT_EQ(count(QStringLiteral("onTop")), 1);

  // A voice-call update for a connection that is not listed changes nothing.
  m->updateVoiceCallState(clientEvent(record(99, "peerZ", true)));
  EXPECT_EQ(notifications, before + 1);
}

TEST_F(ServerModelTest, ShowElevationFollowsTheTextFormOfItsValue) {
  auto m = makeModel();
  // The order of the rows is part of the test, since each row starts from the state the one before
  // left. The expected values run true, true, false, false, true, false from an initial false, so
  // rows 1, 3, 5 and 6 notify and rows 2 and 4 do not.
  const std::pair<json, bool> cases[] = {
      {json{{"show", "true"}}, true}, {json{{"show", true}}, true},   {json{{"show", "1"}}, false},
      {json{{"show", "True"}}, false}, {json{{"show", true}}, true}, {json::object(), false},
  };
  bool last = false;
  for (const auto &[event, expected] : cases) {
    const int before = notifications;
    EXPECT_TRUE(m->handleEvent(QStringLiteral("show_elevation"), event));
    EXPECT_EQ(m->showElevation(), expected) << event.dump();
    EXPECT_EQ(notifications, before + (expected != last ? 1 : 0)) << event.dump();  // only changes notify
    last = expected;
  }
  // The return value tells the caller whether the model took the event. The name chat_client_mode
  // is not one of its own, so it must answer false.
  EXPECT_FALSE(m->handleEvent(QStringLiteral("chat_client_mode"), json::object()));
}

TEST_F(ServerModelTest, BrokenEventsAreLoggedAndLeaveTheListAlone) {
  auto m = makeModel();
  m->addConnection(clientEvent(record(3, "peerC", false)));
  const int before = notifications;
  // Three kinds of damage are tried on records: valid JSON without a required key, text that does
  // not parse at all, and, for the voice call, JSON that parses but is an array instead of an
  // object.
  json noPeer = record(4, "peerD", false);
  noPeer.erase("peer_id");
  m->handleEvent(QStringLiteral("add_connection"), clientEvent(noPeer));
  m->handleEvent(QStringLiteral("add_connection"), json{{"client", "{broken"}});
  EXPECT_TRUE(logged(QStringLiteral("Failed to call loginRequest,error:")));
  // Two ways for the id to fail: text that is not a number, and no id at all. Both must be caught
  // inside the model and not thrown at the caller.
  m->handleEvent(QStringLiteral("on_client_remove"), json{{"id", "three"}, {"close", "true"}});
  m->handleEvent(QStringLiteral("on_client_remove"), json{{"close", "true"}});
  EXPECT_TRUE(logged(QStringLiteral("onClientRemove failed,error:")));
  m->handleEvent(QStringLiteral("update_voice_call_state"), json{{"client", "[]"}});
  EXPECT_TRUE(logged(QStringLiteral("updateVoiceCallState failed: ")));
  ASSERT_EQ(m->clients().size(), 1);
  EXPECT_EQ(m->clients()[0]->id, 3);
  // Covers every broken event above at once: a change signal from any of them would have raised
  // the counter.
  EXPECT_EQ(notifications, before);
}

TEST_F(ServerModelTest, PasswordFieldShowsTheOneTimePasswordOnlyWhereItCanBeUsed) {
  // method, approve and stop are the raw option texts the core returns, temporary is the core's
  // current one-time password, and shown is what the field must display.
  struct Case {
    const char *what;
    const char *method, *approve, *stop;
    const char *temporary;
    const char *shown;
  };
  // In rows three to five the core does have a password, but one thing makes it unusable: the
  // service is stopped, the method is permanent only, or approval is by click. Each must give a
  // dash. In the last row the password could be used but is still empty, which gives the waiting
  // text instead.
  const Case cases[] = {
      {"both methods", "use-both-passwords", "", "", "k3x9pz", "k3x9pz"},
      {"temporary only", "use-temporary-password", "password", "N", "k3x9pz", "k3x9pz"},
      {"service stopped", "use-both-passwords", "", "Y", "k3x9pz", "-"},
      {"permanent only", "use-permanent-password", "", "", "k3x9pz", "-"},
      {"click approval", "use-both-passwords", "click", "", "k3x9pz", "-"},
      {"no password yet", "use-both-passwords", "", "", "", "Generating ..."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    resetScripts();
    auto m = makeModel();
    core().script("main_get_temporary_password", {{"value", c.temporary}});
    // The answers are matched by position, not by option name: the model reads the method, the
    // length, the approve mode, the numeric flag and the stop flag in this order. Each answer
    // serves one read. If updatePasswordModel reads its options in another order, this list and
    // the two like it below must change too.
    for (const char *v : {c.method, "6", c.approve, "", c.stop}) core().script("main_get_option", {{"value", v}, {"once", true}});
    auto task = m->updatePasswordModel();
    ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
    EXPECT_EQ(m->serverPassword(), QLatin1String(c.shown));
    EXPECT_EQ(m->approveMode(), QLatin1String(c.approve));
  }
  // The one-time password never reaches the log.
  for (const QString &line : std::as_const(logLines)) EXPECT_FALSE(line.contains(QStringLiteral("k3x9pz")));
}

TEST_F(ServerModelTest, ANewPasswordLengthAsksForANewPasswordExceptAtTheFirstRefresh) {
  auto m = makeModel();
  // Runs one complete refresh with a chosen length and numeric flag, which are the second and
  // fourth of the five options read. The other three stay the same, so a difference between two
  // refreshes comes from these two.
  auto refresh = [&](const char *length, const char *numeric) {
    for (const char *v : {"use-both-passwords", length, "", numeric, ""})
      core().script("main_get_option", {{"value", v}, {"once", true}});
    auto task = m->updatePasswordModel();
    EXPECT_TRUE(waitUntil([&] { return task.isReady(); }));
    core().flush();
  };
  refresh("8", "");
  // The first refresh takes over the stored length "8" without asking the core for a new password;
  // otherwise starting the program would replace a password that is still in use.
  EXPECT_EQ(core().callsOf("main_update_temporary_password").size(), 0u);
  EXPECT_EQ(m->temporaryPasswordLength(), QStringLiteral("8"));
  const int afterFirst = notifications;
  refresh("8", "");
  EXPECT_EQ(notifications, afterFirst);  // nothing changed, nothing said
  refresh("10", "");
  EXPECT_TRUE(waitUntil([] { return cvtest::Core::get().callsOf("main_update_temporary_password").size() == 1u; }));
  EXPECT_EQ(m->temporaryPasswordLength(), QStringLiteral("10"));
  refresh("10", "Y");
  EXPECT_TRUE(m->allowNumericOneTimePassword());
  // Calls are not cleared between refreshes, so this is a running total: 0 after the first "8", 1
  // after the change to "10", and still 1 here, because the numeric flag changed but the length
  // did not.
  EXPECT_EQ(core().callsOf("main_update_temporary_password").size(), 1u);
}

TEST_F(ServerModelTest, StoredOptionsReadThroughTheirNormalisation) {
  // Each row holds the stored method, the method read back, the stored length and the length read
  // back. Unknown text falls back to a default: the method is compared with its case, so the
  // upper-case form becomes "use-both-passwords", and a length of "7" or an empty one becomes "6".
  const std::tuple<const char *, const char *, const char *, const char *> cases[] = {
      {"use-temporary-password", "use-temporary-password", "8", "8"},
      {"use-permanent-password", "use-permanent-password", "10", "10"},
      {"", "use-both-passwords", "", "6"},
      {"USE-PERMANENT-PASSWORD", "use-both-passwords", "7", "6"},
  };
  for (const auto &[method, readMethod, length, readLength] : cases) {
    resetScripts();
    auto m = makeModel();
    for (const char *v : {method, length, "", "", ""}) core().script("main_get_option", {{"value", v}, {"once", true}});
    auto task = m->updatePasswordModel();
    ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
    EXPECT_EQ(m->verificationMethod(), QLatin1String(readMethod)) << method;
    EXPECT_EQ(m->temporaryPasswordLength(), QLatin1String(readLength)) << length;
  }
}

TEST_F(ServerModelTest, ConnectionManagerPollHidesAnEmptyWindowAndClosesItOnThe13thEmptyTick) {
  // The status comes as JSON text inside the value. These answers have no once flag, so they serve
  // every tick of the poll.
  core().script("main_get_connect_status", {{"value", R"({"status_num": 2})"}});
  core().script("cm_check_clients_length", {{"value", nullptr}});
  core().script("main_get_option", {{"value", ""}});
  auto m = makeModel(true);
  m->pollTimer()->setInterval(5);
  m->pollTimer()->start();
  // Waits two ticks past the 13th, so that a close repeated on tick 14 or 15 would make the count
  // below 2 instead of 1. Hiding, in contrast, is repeated on the empty ticks, hence at least 13
  // of them.
  ASSERT_TRUE(waitUntil([&] { return m->emptyClientTicks() >= 15; }));
  EXPECT_EQ(count(QStringLiteral("close")), 1);
  EXPECT_GE(count(QStringLiteral("hide")), 13);
  EXPECT_EQ(m->connectStatus(), 2);
  EXPECT_EQ(svcStatusFromNum(m->connectStatus()), SvcStatus::notReady);

  // A client resets the count at the next matching tick, and the window is shown.
  m->addConnection(clientEvent(record(8, "peerE", false)));
  ASSERT_TRUE(waitUntil([&] { return m->emptyClientTicks() == 0; }));
  EXPECT_GE(count(QStringLiteral("show")), 1);
}

TEST_F(ServerModelTest, AClientCountMismatchReloadsTheListSkippingBrokenRecords) {
  // Only the type of the id is wrong, text in place of a number. That is enough to make this
  // record undecodable while its neighbours stay good.
  json bad = record(11, "peerG", true);
  bad["id"] = "11";
  core().script("main_get_connect_status", {{"value", R"({"status_num": 1})"}});
  // The core reports two clients while the model's list is empty. This mismatch makes the poll
  // fetch the whole list; of the three records in the answer one is broken, so two remain and the
  // counts agree.
  core().script("cm_check_clients_length", {{"value", "2"}});
  core().script("main_get_option", {{"value", ""}});
  core().script("cm_get_clients_state", {{"value", json::array({record(10, "peerF", true), bad, record(12, "peerH", false)}).dump()}});
  auto m = makeModel(true);
  m->pollTimer()->setInterval(5);
  m->pollTimer()->start();
  ASSERT_TRUE(waitUntil([&] { return m->clients().size() == 2; }));
  // Stopped before the scripts are replaced below, so that no tick runs against the new answers.
  m->pollTimer()->stop();
  EXPECT_EQ(m->connectStatus(), 1);
  EXPECT_TRUE(logged(QStringLiteral("clients not match!")));
  EXPECT_TRUE(logged(QStringLiteral("Failed to decode clientJson '")));
  EXPECT_EQ(m->clients()[0]->id, 10);
  EXPECT_EQ(m->clients()[1]->id, 12);
  // Looks for the first clearTabs because earlier ticks may have recorded other calls. The old
  // tabs must go before the tab of the first reloaded client is added.
  const int firstClear = static_cast<int>(calls.indexOf(QStringLiteral("clearTabs")));
  ASSERT_GE(firstClear, 0);
  EXPECT_EQ(calls.mid(firstClear, 2), (QStringList{QStringLiteral("clearTabs"), QStringLiteral("addTab:10")}));

  // A list the core reports as undecodable leaves the old one in place.
  resetScripts();
  core().script("cm_get_clients_state", {{"value", "not json"}});
  auto task = m->updateClientState();
  ASSERT_TRUE(waitUntil([&] { return task.isReady(); }));
  // Undecodable text must not be treated as an empty list, or one bad answer would drop the tabs
  // of clients that are still connected.
  EXPECT_EQ(m->clients().size(), 2);
  EXPECT_TRUE(logged(QStringLiteral("Failed to decode clientsJson: 'not json', error ")));
}

TEST_F(ServerModelTest, LoginAnswersAndCloseAllReachTheCore) {
  auto m = makeModel();
  m->addConnection(clientEvent(record(21, "p1", false)));
  m->addConnection(clientEvent(record(22, "p2", false)));
  m->addConnection(clientEvent(record(23, "p3", false)));

  auto accept = m->sendLoginResponse(m->clients()[0], true);
  // The client is marked authorized as soon as the call returns, without waiting for the core to
  // receive the answer.
  EXPECT_TRUE(m->clients()[0]->authorized);
  calls.clear();
  const int before = notifications;
  auto refuse = m->sendLoginResponse(m->clients()[1], false);
  EXPECT_EQ(m->clients().size(), 2);
  // Client 22 is second in the list 21, 22, 23, so its tab index is 1. Refusing removes the entry
  // and its tab at once but sends no changed signal.
  EXPECT_EQ(calls, QStringList{QStringLiteral("removeTab:1")});
  EXPECT_EQ(notifications, before);
  ASSERT_TRUE(waitUntil([&] { return core().callsOf("cm_login_res").size() == 2u; }));
  const auto answers = core().callsOf("cm_login_res");
  EXPECT_EQ(answers[0], (json{{"connId", 21}, {"res", true}}));
  EXPECT_EQ(answers[1], (json{{"connId", 22}, {"res", false}}));

  m->jumpTo(23);
  m->jumpTo(99);
  // After the refusal the list is 21, 23, so connection 23 is now at index 1. An unknown
  // connection is passed to the hook as -1. The first recorded call is skipped, being the
  // removeTab from before.
  EXPECT_EQ(calls.mid(1), (QStringList{QStringLiteral("jumpToTab:1"), QStringLiteral("jumpToTab:-1")}));

  auto close = m->closeAll();
  ASSERT_TRUE(waitUntil([&] { return close.isReady(); }));
  EXPECT_TRUE(m->clients().isEmpty());
  EXPECT_EQ(calls.last(), QStringLiteral("clearTabs"));
  // One close for each of the two clients left, 21 and 23. Closing the connections must not also
  // close the connection manager's window.
  EXPECT_EQ(core().callsOf("cm_close_connection").size(), 2u);
  EXPECT_EQ(core().callsOf("cm_close_connection_window").size(), 0u);
}

TEST_F(ServerModelTest, FetchIdAndStartServiceNotifyOnChanges) {
  core().script("main_get_my_id", {{"value", "123456789"}});
  auto m = makeModel();
  EXPECT_EQ(m->serverId(), m->idPlaceholder());
  auto first = m->fetchID();
  ASSERT_TRUE(waitUntil([&] { return first.isReady(); }));
  EXPECT_EQ(m->serverId(), QStringLiteral("123456789"));
  EXPECT_EQ(notifications, 1);
  auto second = m->fetchID();
  ASSERT_TRUE(waitUntil([&] { return second.isReady(); }));
  // The core gives the same ID again, so the counter stays at 1.
  EXPECT_EQ(notifications, 1);

  core().script("cm_get_clients_state", {{"value", "[]"}});
  auto start = m->startService();
  EXPECT_TRUE(m->serviceStarted());
  // The listener hook is the first call recorded, and it has run by the time startService returns.
  // The client list is fetched afterwards, which is why that needs a wait.
  EXPECT_EQ(calls.value(0), QStringLiteral("listen"));
  ASSERT_TRUE(waitUntil([&] { return core().callsOf("cm_get_clients_state").size() == 1u; }));
  EXPECT_EQ(core().callsOf("main_start_service").size(), 1u);
}

TEST_F(ServerModelTest, ThePollEndsWhenItsOwnerIsDisposedOrDestroyed) {
  core().script("main_get_connect_status", {{"value", R"({"status_num": 1})"}});
  core().script("main_get_option", {{"value", ""}});
  auto pollCalls = [] { return cvtest::Core::get().callsOf("main_get_connect_status").size(); };

  auto m = makeModel();
  m->pollTimer()->setInterval(5);
  m->pollTimer()->start();
  // Shows that the poll really runs before it is stopped. Without this the zero counts below would
  // prove nothing.
  ASSERT_TRUE(waitUntil([&] { return pollCalls() >= 3u; }));
  m->dispose();
  EXPECT_FALSE(m->pollTimer()->isActive());
  // A tick already under way may still make its calls, so these get 50 ms to finish before the
  // record is cleared. The next 100 ms would hold about 20 ticks at the 5 ms interval if the poll
  // were still running.
  processEvents(50);
  core().clearCalls();
  processEvents(100);
  EXPECT_EQ(pollCalls(), 0u);
  EXPECT_TRUE(core().callsOf("main_get_temporary_password").empty());

  // An owner that goes away takes the model and its poll with it.
  auto *owner = new QObject;
  // The QObject parent owns this model, so deleting the owner deletes it and the test must not do
  // so itself. Its timer is not started here: the constructor has done that.
  auto *child = new ServerModel(context, owner);
  child->pollTimer()->setInterval(5);
  ASSERT_TRUE(waitUntil([&] { return pollCalls() >= 2u; }));
  delete owner;
  processEvents(50);
  core().clearCalls();
  processEvents(100);
  EXPECT_EQ(pollCalls(), 0u);

  // A model that outlives its window's context (a session still closing) stops with the context.
  auto window = std::make_unique<cv::WindowContext>(7);
  PlatformFFI::of(*window).setBind(std::make_unique<CorvaneImpl>(*window, core().lookup()));
  auto orphan = std::make_unique<ServerModel>(*window, nullptr);
  orphan->pollTimer()->setInterval(5);
  ASSERT_TRUE(waitUntil([&] { return pollCalls() >= 2u; }));
  window.reset();
  // Checked before any events are handled: the timer must stop during the destruction of the
  // context, since a later tick would reach for a context that no longer exists.
  EXPECT_FALSE(orphan->pollTimer()->isActive());
  processEvents(50);
  core().clearCalls();
  processEvents(100);
  EXPECT_EQ(pollCalls(), 0u);
}

}  // namespace

// Without hooks from its owner the model takes the controlled side's events from the window once
// the service starts (once, however often it starts), and leaves the main window alone.
TEST_F(ServerModelTest, WithoutOwnerHooksTheWindowsEventsReachTheModelAndTheMainWindowStaysPut) {
  auto m = std::make_unique<ServerModel>(context);
  m->pollTimer()->stop();
  QWidget window;
  context.attach(&window);
  window.show();
  // Sends the event through the window's event handling by its name instead of calling the model.
  // This way the test also covers whether, and how often, the model has registered itself there.
  auto dispatch = [this](json event) {
    auto t = PlatformFFI::of(context).tryHandle(std::move(event));
    waitUntil([&] { return t.isReady(); });
  };
  dispatch(json{{"name", "add_connection"}, {"client", record(1, "peerA", true).dump()}});
  // The service has not started yet, so the model has no handler and the event passes it by.
  EXPECT_TRUE(m->clients().isEmpty());

  auto started = m->startService();
  waitUntil([&] { return started.isReady(); });
  started = m->startService();
  waitUntil([&] { return started.isReady(); });
  int changes = 0;
  // Connected after both starts, so the signals they cause are not counted and a single event must
  // give exactly one.
  QObject::connect(m.get(), &ServerModel::changed, [&] { ++changes; });
  dispatch(json{{"name", "add_connection"}, {"client", record(7, "peerB", true).dump()}});
  EXPECT_EQ(changes, 1);  // one handler, not one per start
  ASSERT_EQ(m->clients().size(), 1);
  EXPECT_EQ(m->clients()[0]->id, 7);
  EXPECT_TRUE(logged(QStringLiteral("ServerModel: no connection manager tab for connection 7")));
  dispatch(json{{"name", "show_elevation"}, {"show", "true"}});
  EXPECT_TRUE(m->showElevation());
  dispatch(json{{"name", "on_client_remove"}, {"id", "7"}, {"close", "true"}});
  EXPECT_TRUE(m->clients().isEmpty());

  // The authorized client's minimise and bring-to-front belong to the connection-manager window.
  m->cmHiddenDelayMs = 10;
  dispatch(json{{"name", "add_connection"}, {"client", record(8, "peerC", true).dump()}});
  // Ten times the delay set above, so a minimise aimed at this window would have happened by now.
  processEvents(100);
  EXPECT_FALSE(window.isMinimized());
  EXPECT_TRUE(window.isVisible());
}
