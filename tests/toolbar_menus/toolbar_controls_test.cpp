// The Control menu's entries: which appear for a session, and what the screenshot, OS-password,
// block-input and clipboard entries do.
#include <QClipboard>
#include <QGuiApplication>

#include "common/translate.h"
#include "common/widgets/toolbar_controls.h"
#include "log.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "toolbar_fixture.h"

using namespace toolbartest;

namespace {

// This id goes to the fixture, to toolbarControls and to the simulator's "peer" command. They must
// agree, or a test would script one peer and build the menu of another.
const QString kControlsPeer = QStringLiteral("controls-peer");

// A menu is a list built from the session's state at the moment toolbarControls is called. The
// tests therefore change the model or the scripted core first, build the list, press an entry
// through onPressed, and build again where they expect another state.
class ToolbarControlsTest : public ToolbarSessionTest {
 protected:
  ToolbarControlsTest() : ToolbarSessionTest(kControlsPeer) {}

  // Flattens a freshly built menu to its keys in menu order, with "-" for a divider, so one list
  // comparison checks presence, order and divider places together.
  QStringList keys() {
    QStringList out;
    for (const TTextMenu &e : toolbarControls(w->ctx, kControlsPeer, ffi)) out << (e.divider ? QStringLiteral("-") : e.key);
    return out;
  }
  // Returns the first entry with this key, or null. The pointer leads into the caller's vector:
  // once that vector is assigned a new menu the old pointer dangles, and the entry has to be
  // looked up again.
  const TTextMenu *find(std::vector<TTextMenu> &entries, const QString &key) {
    for (auto &e : entries)
      if (e.key == key) return &e;
    return nullptr;
  }
};

// The run of entries that sits between input entries and action entries in the table's
// default-connection rows. It carries its own closing divider, so the rows don't list one.
const QStringList kConnectEntries{QStringLiteral("Transfer file"), QStringLiteral("View camera"), QStringLiteral("Terminal"),
                                  QStringLiteral("TCP tunneling"), QStringLiteral("Note"), QStringLiteral("-")};

// One row of the table below. Rows are filled by position, so the order of the fields matters: the
// two neighbouring bools are view-only first, then sas, and swapping them would still compile.
struct ControlsCase {
  const char *name;
  ConnType kind;
  const char *platform;
  const char *version;
  PermissionMap permissions;
  bool viewOnly;
  bool sas;
  int sessions;  // what the core counts for this peer and kind
  QStringList expected;
};

// Puts the connect block between the two parts. For the android row, {os} and {lock, refresh,
// shot} give 1 + 6 + 3 = 10 keys, the divider being the seventh.
QStringList withConnect(QStringList head, QStringList tail) { return head + kConnectEntries + tail; }

}  // namespace

// The rows share one session, so each row has to overwrite everything the menu depends on: kind,
// peer information, permissions, view mode and session count. A new condition in the menu needs
// its own field and its own assignment in the loop.
TEST_F(ToolbarControlsTest, EntriesFollowKindPlatformVersionPermissionsAndViewMode) {
  const QString os = QStringLiteral("OS Password"), clip = QStringLiteral("Send clipboard keystrokes"),
                elev = QStringLiteral("Request Elevation"), cad = QStringLiteral("Insert Ctrl + Alt + Del"),
                restart = QStringLiteral("Restart remote device"), lock = QStringLiteral("Insert Lock"),
                block = QStringLiteral("block-input"), sides = QStringLiteral("Switch Sides"),
                refresh = QStringLiteral("Refresh"), shot = QStringLiteral("Take screenshot");
  // An empty map means nothing is denied. It must also undo an earlier denial: "view only" comes
  // after "keyboard denied" and expects the OS password and clipboard entries to be back.
  const PermissionMap none;
  const PermissionMap noKeyboard{{QStringLiteral("keyboard"), false}};
  const PermissionMap noRestartNoBlock{{QStringLiteral("restart"), false}, {QStringLiteral("block_input"), false}};
  // Neighbouring rows differ in few fields, so they show what each condition decides. On Windows,
  // sas swaps the elevation entry for Ctrl + Alt + Del, while Linux gets the latter without sas.
  // On Mac OS, 1.1.9 lacks "Switch Sides" and 1.2.0 has it, which fixes the limit as inclusive; a
  // second session to the peer removes it again, and an empty version also loses "Refresh".
  const std::vector<ControlsCase> cases{
      {"windows without sas", ConnType::defaultConn, "Windows", "1.3.0", none, false, false, 1,
       withConnect({elev, os, clip}, {restart, lock, block, sides, refresh, shot})},
      {"windows with sas", ConnType::defaultConn, "Windows", "1.3.0", none, false, true, 1,
       withConnect({os, clip}, {cad, restart, lock, block, sides, refresh, shot})},
      {"keyboard denied", ConnType::defaultConn, "Windows", "1.3.0", noKeyboard, false, false, 1,
       withConnect({}, {restart, refresh, shot})},
      {"view only", ConnType::defaultConn, "Linux", "1.3.0", none, true, false, 1,
       withConnect({os, clip}, {restart, sides, refresh, shot})},
      {"linux gets ctrl alt del", ConnType::defaultConn, "Linux", "1.3.0", none, false, false, 1,
       withConnect({os, clip}, {cad, restart, lock, sides, refresh, shot})},
      {"restart and block denied", ConnType::defaultConn, "Windows", "1.3.0", noRestartNoBlock, false, true, 1,
       withConnect({os, clip}, {cad, lock, sides, refresh, shot})},
      {"android", ConnType::defaultConn, "Android", "1.3.0", none, false, false, 1,
       withConnect({os}, {lock, refresh, shot})},
      {"version below switch sides", ConnType::defaultConn, "Mac OS", "1.1.9", none, false, false, 1,
       withConnect({os, clip}, {restart, lock, refresh, shot})},
      {"version exactly 1.2.0", ConnType::defaultConn, "Mac OS", "1.2.0", none, false, false, 1,
       withConnect({os, clip}, {restart, lock, sides, refresh, shot})},
      {"two sessions to the peer", ConnType::defaultConn, "Mac OS", "1.3.0", none, false, false, 2,
       withConnect({os, clip}, {restart, lock, refresh, shot})},
      {"empty version", ConnType::defaultConn, "Mac OS", "", none, false, false, 1,
       withConnect({os, clip}, {restart, lock, shot})},
      {"camera", ConnType::viewCamera, "Windows", "1.3.0", none, false, false, 1, {refresh, shot}},
  };
  for (const auto &c : cases) {
    // The comparison sits on one line for the whole table, so the row's name is what tells a
    // failing case from the others.
    SCOPED_TRACE(c.name);
    ffi->connType = c.kind;
    setPeer(QString::fromLatin1(c.platform), QString::fromLatin1(c.version), c.sas);
    ffi->ffiModel()->setPermissions(c.permissions);
    ffi->ffiModel()->viewOnly = c.viewOnly;
    // The previous row's session count is dropped before this row's is scripted, so the
    // two-session answer cannot leak into the rows after it.
    core().clearScripts();
    core().script("peer_get_sessions_count", {{"value", c.sessions}});
    EXPECT_EQ(keys(), c.expected);
  }
  // The last row leaves the session as a camera connection. The kind is put back before TearDown
  // closes the session.
  ffi->connType = ConnType::defaultConn;
}

// Covers both ways a screenshot wait can end. First the peer is set to "never" and a 300 ms wait
// runs out; then the wait is made long and a posted answer ends it.
TEST_F(ToolbarControlsTest, ScreenshotBlocksTheEntryUntilTheAnswerOrTheWait) {
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", kControlsPeer.toStdString()}, {"quiet", true}, {"screenshot", "never"}})["ok"]);
  ffi->ffiModel()->screenshotWaitMs = 300;
  auto entries = toolbarControls(w->ctx, kControlsPeer, ffi);
  const TTextMenu *shot = find(entries, QStringLiteral("Take screenshot"));
  ASSERT_TRUE(shot && shot->enabled());
  shot->onPressed();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !callsFor("session_take_screenshot", ffi->sessionId).empty(); }));
  // The enabled flag and the label are checked on a newly built menu. The assignment replaces the
  // entries that shot pointed into, hence the second lookup.
  entries = toolbarControls(w->ctx, kControlsPeer, ffi);
  shot = find(entries, QStringLiteral("Take screenshot"));
  ASSERT_TRUE(shot);
  EXPECT_FALSE(shot->enabled());
  EXPECT_EQ(shot->label, translate(w->ctx, QStringLiteral("Taking screenshot")) + QStringLiteral(" ..."));
  // The wait ends: the entry is offered again; one request was sent.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    // The menu is rebuilt at each poll. The pointer is used before the lambda returns, because the
    // vector it leads into is local to it.
    auto again = toolbarControls(w->ctx, kControlsPeer, ffi);
    const TTextMenu *e = find(again, QStringLiteral("Take screenshot"));
    return e && e->enabled();
  }));
  // Offering the entry again must not repeat the request: the one call counted here is the one
  // from the press.
  EXPECT_EQ(callsFor("session_take_screenshot", ffi->sessionId).size(), 1u);

  // The peer's answer ends the wait at once.
  ffi->ffiModel()->screenshotWaitMs = 30000;
  // Calling takeScreenshot directly skips the menu. With a wait of 30 s, a timer that is gone soon
  // after the event was ended by the answer and not by running out.
  takeScreenshot(ffi);
  ASSERT_TRUE(ffi->ffiModel()->screenshotTimer);
  core().postSessionEvent(sid(), {{"name", "screenshot"}, {"msg", ""}});
  EXPECT_TRUE(cvtest::waitUntil([&] { return !ffi->ffiModel()->screenshotTimer; }));
}

// With currentDisplay at -1 no request goes out and no timer starts, so the entry is not left
// waiting for an answer that nobody was asked for. The user gets one message box instead.
TEST_F(ToolbarControlsTest, ScreenshotOfAllDisplaysIsRefusedWithABox) {
  ffi->ffiModel()->peerInfo()->currentDisplay = -1;
  takeScreenshot(ffi);
  QCoreApplication::processEvents();
  EXPECT_TRUE(callsFor("session_take_screenshot", ffi->sessionId).empty());
  const auto boxes = prompts->of(cvtest::RecordingPrompts::Kind::messageBox);
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0].box.type, QStringLiteral("custom-nook-nocancel-hasclose-info"));
  EXPECT_EQ(boxes[0].box.text, QStringLiteral("screenshot-merged-screen-not-supported-tip"));
  EXPECT_FALSE(ffi->ffiModel()->screenshotTimer);
}

// The three stages depend on their order: nothing stored, then a stored password with the edit
// dialog open, then the same password with the dialog closed. The last stage types it.
TEST_F(ToolbarControlsTest, OsPasswordTypesTheStoredOneAndTheEditIconNeverTypes) {
  QStringList logs;
  // The sink writes into a local list by reference, so it has to be removed before that list goes
  // out of scope.
  const int sink = cv::addLogSink([&](const QString &line) { logs << line; });
  // Nothing stored: the dialog in login mode.
  run(handleOsPasswordAction(ffi));
  // The recorder writes "<stored>" when it is given no text. Nothing after "text=" therefore means
  // that an empty text was passed, which is how the login dialog starts blank.
  ASSERT_EQ(dialogs->asked, QStringList{QStringLiteral("os-password login text=")});
  EXPECT_TRUE(callsFor("session_input_os_password", ffi->sessionId).empty());
  dialogs->asked.clear();

  // The icon opens the edit dialog; the press the menu also reports on the entry does nothing.
  core().script("session_get_option", {{"value", "hunter2"}});
  handleOsPasswordEditIcon(ffi);
  run(handleOsPasswordAction(ffi));
  EXPECT_EQ(dialogs->asked, QStringList{QStringLiteral("os-password edit text=<stored>")});
  EXPECT_TRUE(callsFor("session_input_os_password", ffi->sessionId).empty());
  // Runs the close callback the recorder kept, as a real dialog would on closing. Until then a
  // press on the entry counts as part of the icon's click and is dropped.
  dialogs->lastOnClose();

  // With the dialog closed, the entry types the stored password (masked in the log of calls).
  run(handleOsPasswordAction(ffi));
  const auto typed = callsFor("session_input_os_password", ffi->sessionId);
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0]["value"], "***");
  // The call log shows the masked value, so the peer's own count is what confirms that one
  // password arrived.
  EXPECT_EQ(sim({{"cmd", "input"}, {"session_id", sid()}})["os_password_count"], 1);
  cv::removeLogSink(sink);
  for (const QString &line : logs) EXPECT_FALSE(line.contains(QStringLiteral("hunter2"))) << line.toStdString();
}

TEST_F(ToolbarControlsTest, BlockInputLabelFollowsTheStateAndPressSendsTheOppositeToggle) {
  // The fixture prepares ConnectionTypeState but not this state, so the test sets it up before the
  // menu is built.
  BlockInputState::init(w->ctx, kControlsPeer);
  auto entries = toolbarControls(w->ctx, kControlsPeer, ffi);
  const TTextMenu *block = find(entries, QStringLiteral("block-input"));
  ASSERT_TRUE(block && block->labelChanged);
  EXPECT_EQ(block->currentLabel(), translate(w->ctx, QStringLiteral("Block user input")));
  block->onPressed();
  // Unlike the screenshot entry, this one is not rebuilt: currentLabel reads the state live. The
  // label has turned as soon as onPressed returns, before the test waits for the calls to reach
  // the core.
  EXPECT_EQ(block->currentLabel(), translate(w->ctx, QStringLiteral("Unblock user input")));
  block->onPressed();
  // Both presses are waited for before the order is checked. The first sends "block-input" from
  // the unblocked state, the second "unblock-input".
  ASSERT_TRUE(cvtest::waitUntil([&] { return callsFor("session_toggle_option", ffi->sessionId).size() == 2; }));
  const auto toggles = callsFor("session_toggle_option", ffi->sessionId);
  EXPECT_EQ(toggles[0]["value"], "block-input");
  EXPECT_EQ(toggles[1]["value"], "unblock-input");
}

TEST_F(ToolbarControlsTest, ClipboardKeystrokesTypeTheTextAndAnEmptyClipboardSendsNothing) {
  QStringList logs;
  const int sink = cv::addLogSink([&](const QString &line) { logs << line; });
  setPeer(QStringLiteral("Linux"), QStringLiteral("1.3.0"));
  QGuiApplication::clipboard()->setText(QString());
  run(sendClipboardKeystrokes(ffi, kControlsPeer));
  EXPECT_TRUE(callsFor("session_input_string", ffi->sessionId).empty());
  // Fifty characters: ten digits, 26 small letters and the capitals A to N.
  const QString long50 = QStringLiteral("0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN");
  QGuiApplication::clipboard()->setText(long50);
  run(sendClipboardKeystrokes(ffi, kControlsPeer));
  const auto typed = callsFor("session_input_string", ffi->sessionId);
  ASSERT_EQ(typed.size(), 1u);
  EXPECT_EQ(typed[0]["value"], "***");  // the text is a secret argument in the log of calls
  // The peer reports the first 40 of the 50 characters: the digits and small letters make 36, and
  // A to D complete them.
  EXPECT_EQ(sim({{"cmd", "input"}, {"session_id", sid()}})["typed"], long50.left(40).toStdString());
  cv::removeLogSink(sink);
  // The search uses a 13-character beginning of the text, so a shortened copy in the log would be
  // found as well.
  for (const QString &line : logs) EXPECT_FALSE(line.contains(QStringLiteral("0123456789abc"))) << line.toStdString();
}

TEST_F(ToolbarControlsTest, ConnectEntriesCarryTheSessionsToken) {
  // The token is scripted before the menu is built, so it is in place whether it is read while
  // building or on the press.
  core().script("session_get_conn_token", {{"value", "tok-123"}});
  std::vector<QVariant> sent;
  // Keeps the arguments of "connect" and ignores other methods, but answers them all with a
  // finished reply, so no sender is left waiting.
  facility->handlers[0] = [&](const QString &method, const QVariant &arg, int) {
    if (method == QLatin1String("connect")) sent.push_back(arg);
    return cv::readyReply();
  };
  auto entries = toolbarControls(w->ctx, kControlsPeer, ffi);
  const TTextMenu *camera = find(entries, QStringLiteral("View camera"));
  ASSERT_TRUE(camera);
  camera->onPressed();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !sent.empty(); }));
  const QVariantMap map = sent[0].toMap();
  EXPECT_EQ(map.value(QStringLiteral("connToken")).toString(), QStringLiteral("tok-123"));
  // The kind of connection travels as flags in the same map as the token. Checking one that is set
  // and one that is not shows that the camera entry asks for a camera session alone.
  EXPECT_TRUE(map.value(QStringLiteral("isViewCamera")).toBool());
  EXPECT_FALSE(map.value(QStringLiteral("isFileTransfer")).toBool());
}

// Checks the simulator that the tests above lean on: what it accepts as a screenshot setting, when
// its screen locks and unlocks, and that it answers by itself.
TEST_F(ToolbarControlsTest, TheSimulatedPeerLocksUntilInputAndAnswersScreenshots) {
  // An unknown word, a negative number and a delay given as text. Each must be refused with "ok"
  // false, so that a mistyped setting fails in the test that made it.
  const json bad[] = {"sometimes", -5, json{{"delay", "soon"}}};
  for (const auto &b : bad)
    EXPECT_FALSE(sim({{"cmd", "peer"}, {"peer", kControlsPeer.toStdString()}, {"quiet", true}, {"screenshot", b}})["ok"])
        << b.dump();
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", kControlsPeer.toStdString()}, {"quiet", true}, {"screenshot", 50}})["ok"]);
  auto entries = toolbarControls(w->ctx, kControlsPeer, ffi);
  find(entries, QStringLiteral("Insert Lock"))->onPressed();
  ASSERT_TRUE(cvtest::waitUntil([&] { return sim({{"cmd", "input"}, {"session_id", sid()}})["locked"] == true; }));
  // Sent through the binding because a Windows peer without sas has no menu entry for it. The
  // mouse press that follows is the input that unlocks the screen.
  PlatformFFI::of(w->ctx).bind().sessionCtrlAltDel(ffi->sessionId);
  ffi->inputModel()->sendMouse(QStringLiteral("down"), QStringLiteral("left"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return sim({{"cmd", "input"}, {"session_id", sid()}})["locked"] == false; }));
  EXPECT_EQ(sim({{"cmd", "input"}, {"session_id", sid()}})["ctrl_alt_del_count"], 1);
  // The screenshot is answered by the peer and ends the wait.
  takeScreenshot(ffi);
  ASSERT_TRUE(ffi->ffiModel()->screenshotTimer);
  EXPECT_TRUE(cvtest::waitUntil([&] { return !ffi->ffiModel()->screenshotTimer; }));
  // A peer without screenshots: no entry.
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", kControlsPeer.toStdString()}, {"quiet", true}, {"screenshot", false}})["ok"]);
  // keys() builds a new menu, so the changed peer setting is seen without starting the session
  // again.
  EXPECT_FALSE(keys().contains(QStringLiteral("Take screenshot")));
}
