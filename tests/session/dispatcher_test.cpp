// The session's event dispatcher: each event name, posted on the real session stream, reaches its
// handler and has its observable effect.
#include <QClipboard>
#include <QGuiApplication>
#include <QTest>
#include <functional>

#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "log.h"
#include "main_entry.h"
#include "models/ab_model.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/cursor_model.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/file_model.h"
#include "models/image_model.h"
#include "models/input_model.h"
#include "models/peer_states.h"
#include "models/quality_monitor_model.h"
#include "models/recording_model.h"
#include "models/server_model.h"
#include "models/terminal_model.h"
#include "session_fixture.h"

using namespace sessiontest;

namespace {

// Feeds events to a session and looks for their effect in its models, its dialogs and the states
// kept per peer in the window context. post() sends an event through the core's stream, so its
// effect comes later and is awaited. Running dispatch() directly finishes before the next line,
// which suits checks that something did not happen or that an exception gets out. Each test starts
// its session with startQuiet() and closes it at the end.
const QString kPeer = QStringLiteral("quiet-peer");

// One row of the event table. effect is polled until it returns true, so it may run many times and
// should only look, not change anything.
struct Case {
  const char *name;
  json event;
  std::function<bool(FFI &, cv::WindowContext &)> effect;
  // Runs just before the event is posted, to set up what the event should undo. Left empty, it is
  // skipped.
  std::function<void(FFI &, cv::WindowContext &)> before = {};
};

class DispatcherTest : public QuietPeerTest {
 protected:
  DispatcherTest() : QuietPeerTest(kPeer) {}

  // Sets up the connection type for the peer before the session starts, because the
  // connection_ready case looks that state up and reads it.
  std::shared_ptr<FFI> startQuiet(cv::WindowContext &ctx) {
    ConnectionTypeState::init(ctx, kPeer);
    return QuietPeerTest::startQuiet(ctx);
  }

  void post(const FFI &ffi, const json &event) {
    // QUuid puts braces around its text by default; the core is given the ID without them.
    ASSERT_EQ(core().postSessionEvent(ffi.sessionId.toString(QUuid::WithoutBraces).toStdString(), event), 1);
  }
};

// Reads the current value of one kind of peer state. The result of the lookup is used directly, so
// the state must already exist for kPeer.
template <typename S>
auto stateOf(cv::WindowContext &ctx) {
  return findPeerState<S>(ctx, kPeer)->value();
}

}  // namespace

// All cases share one session and run in table order, so each starts from what the earlier ones
// left. The voice call rows need this: on_voice_call_closed expects notStarted, which says
// something only because the rows before it set another status.
TEST_F(DispatcherTest, EveryEventNameReachesItsHandler) {
  Window &w = window(1, DesktopType::remote);
  auto ffi = startQuiet(w.ctx);
  QStringList fileEvents;
  // File events are reported by the file model and by its job controller; both feed one list. It
  // is not cleared between cases, which works because each case waits for a name of its own.
  QObject::connect(ffi->fileModel(), &FileModel::handled, [&](const QString &e) { fileEvents << e; });
  QObject::connect(&ffi->fileModel()->jobController, &JobController::handled, [&](const QString &e) { fileEvents << e; });
  QStringList chats;
  // Stored as "id:text", so one string checks both parts. A message in client mode comes with the
  // ID -1, giving "-1:hi".
  QObject::connect(ffi->chatModel(), &ChatModel::messageReceived,
                   [&](int id, const QString &text) { chats << QString::number(id) + QStringLiteral(":") + text; });
  // An incoming voice call is recorded only by a connection manager's chat model.
  ffi->chatModel()->cmMode = true;
  // The number 7 matches the terminal_id of the terminal_response case; the model has to be
  // registered under it for the response to arrive there.
  auto terminal = std::make_shared<TerminalModel>(ffi, 7);
  ffi->registerTerminalModel(7, terminal);
  // Answers for handlers that have to ask the core. The update_privacy_mode event, for one,
  // carries no value, so the state it sets cannot come from the event itself.
  core().script("session_get_toggle_option_sync", {{"value", true}});
  core().script("session_get_option", {{"value", nullptr}});

  const std::vector<Case> cases = {
      {"connection_ready",
       {{"name", "connection_ready"}, {"secure", "true"}, {"direct", "false"}},
       [](FFI &f, cv::WindowContext &ctx) {
         // The flags arrive as the strings "true" and "false" and must end up as booleans in the
         // model and as words in the peer state: secure gives "secure", not direct gives "_relay".
         // The event names no stream type, so that stays empty in the state and in the cache.
         auto ct = ConnectionTypeState::find(ctx, kPeer);
         return f.ffiModel()->secure == true && f.ffiModel()->direct == false && ct->secure() == QStringLiteral("secure") &&
                ct->direct() == QStringLiteral("_relay") && ct->streamType().isEmpty() && ct->isValid() &&
                f.ffiModel()->cachedPeerData.streamType.isEmpty();
       }},
      {"permission",
       {{"name", "permission"}, {"keyboard", "false"}, {"clipboard", "true"}},
       [](FFI &f, cv::WindowContext &ctx) {
         // The lost keyboard permission must show in the model and in the peer state that other
         // parts read. Both entries are cached, the refused one included, hence a size of 2.
         return !f.ffiModel()->keyboard() && f.ffiModel()->permissions().value(QStringLiteral("clipboard")) &&
                !stateOf<KeyboardEnabledState>(ctx) && f.ffiModel()->cachedPeerData.permissions->size() == 2;
       }},
      {"fingerprint",
       {{"name", "fingerprint"}, {"fingerprint", "12:34"}},
       [](FFI &, cv::WindowContext &ctx) { return stateOf<FingerprintState>(ctx) == QStringLiteral("12:34"); }},
      {"clipboard",
       {{"name", "clipboard"}, {"content", "from the peer"}},
       [](FFI &, cv::WindowContext &) { return QGuiApplication::clipboard()->text() == QStringLiteral("from the peer"); }},
      {"update_block_input_state",
       {{"name", "update_block_input_state"}, {"input_state", "on"}},
       [](FFI &, cv::WindowContext &ctx) { return stateOf<BlockInputState>(ctx); }},
      {"update_privacy_mode",
       {{"name", "update_privacy_mode"}},
       [](FFI &, cv::WindowContext &ctx) { return stateOf<PrivacyModeState>(ctx) == QStringLiteral("privacy_mode_impl_mag"); }},
      {"cursor_data",
       {{"name", "cursor_data"}, {"id", "9"}, {"width", "1"}},
       [](FFI &f, cv::WindowContext &) {
         // The event carries just an ID and a width; even so the ID becomes the current one and
         // the event is kept in the cache.
         return f.cursorModel()->id == QStringLiteral("9") && f.ffiModel()->cachedPeerData.cursorDataList.size() == 1;
       }},
      {"cursor_id",
       {{"name", "cursor_id"}, {"id", "9"}},
       [](FFI &f, cv::WindowContext &) { return f.ffiModel()->cachedPeerData.lastCursorId.value("id", "") == "9"; }},
      {"cursor_position",
       {{"name", "cursor_position"}, {"x", 40}, {"y", 50}},
       [](FFI &f, cv::WindowContext &) { return f.cursorModel()->x == 40 && f.cursorModel()->y == 50; }},
      {"chat_client_mode",
       {{"name", "chat_client_mode"}, {"text", "hi"}},
       [&](FFI &, cv::WindowContext &) { return chats.contains(QStringLiteral("-1:hi")); }},
      {"chat_server_mode",
       {{"name", "chat_server_mode"}, {"id", "5"}, {"text", "yo"}},
       [&](FFI &, cv::WindowContext &) { return chats.contains(QStringLiteral("5:yo")); }},
      {"terminal_response",
       {{"name", "terminal_response"}, {"terminal_id", "7"}, {"type", "opened"}, {"success", true}},
       [&](FFI &, cv::WindowContext &) { return terminal->opened(); }},
      {"file_dir", {{"name", "file_dir"}}, [&](FFI &, cv::WindowContext &) { return fileEvents.contains(QStringLiteral("file_dir")); }},
      {"empty_dirs", {{"name", "empty_dirs"}}, [&](FFI &, cv::WindowContext &) { return fileEvents.contains(QStringLiteral("empty_dirs")); }},
      {"job_progress", {{"name", "job_progress"}}, [&](FFI &, cv::WindowContext &) { return fileEvents.contains(QStringLiteral("job_progress")); }},
      {"job_error", {{"name", "job_error"}}, [&](FFI &, cv::WindowContext &) { return fileEvents.contains(QStringLiteral("job_error")); }},
      {"override_file_confirm",
       {{"name", "override_file_confirm"}},
       [&](FFI &, cv::WindowContext &) { return fileEvents.contains(QStringLiteral("override_file_confirm")); }},
      {"load_last_job", {{"name", "load_last_job"}}, [&](FFI &, cv::WindowContext &) { return fileEvents.contains(QStringLiteral("load_last_job")); }},
      {"update_folder_files",
       {{"name", "update_folder_files"}},
       [&](FFI &, cv::WindowContext &) { return fileEvents.contains(QStringLiteral("update_folder_files")); }},
      {"job_done of a job without a row refreshes both sides",
       {{"name", "job_done"}},
       [&](FFI &, cv::WindowContext &) { return fileEvents.contains(QStringLiteral("refresh_all")); }},
      {"update_quality_status",
       {{"name", "update_quality_status"}, {"speed", "1kb/s"}},
       [](FFI &f, cv::WindowContext &) { return f.qualityMonitorModel()->data.speed == QStringLiteral("1kb/s"); }},
      {"show_elevation",
       {{"name", "show_elevation"}, {"show", "true"}},
       [](FFI &f, cv::WindowContext &) { return f.serverModel()->showElevation(); }},
      {"cancel_msgbox",
       {{"name", "cancel_msgbox"}, {"tag", "custom-tag"}},
       [](FFI &f, cv::WindowContext &) { return !sessionDialogs(f).existing(f.sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-custom-tag")); },
       [](FFI &f, cv::WindowContext &) {
         // Opens an empty dialog for the event to close. Its tag is the session ID plus
         // "-custom-tag", while the event says only "custom-tag", so the handler has to add the
         // session's part itself.
         sessionDialogs(f).show([](auto, auto, QWidget *) { return new QWidget(); },
                                {f.sessionId.toString(QUuid::WithoutBraces) + QStringLiteral("-custom-tag")});
       }},
      {"portable_service_running",
       {{"name", "portable_service_running"}, {"running", "true"}},
       [](FFI &f, cv::WindowContext &) { return f.elevationModel()->running; }},
      {"on_voice_call_waiting",
       {{"name", "on_voice_call_waiting"}},
       [](FFI &f, cv::WindowContext &) { return f.chatModel()->voiceCallStatus() == VoiceCallStatus::waitingForResponse; }},
      {"on_voice_call_started",
       {{"name", "on_voice_call_started"}},
       [](FFI &f, cv::WindowContext &) { return f.chatModel()->voiceCallStatus() == VoiceCallStatus::connected; }},
      {"on_voice_call_incoming",
       {{"name", "on_voice_call_incoming"}},
       [](FFI &f, cv::WindowContext &) { return f.chatModel()->voiceCallStatus() == VoiceCallStatus::incoming; }},
      {"on_voice_call_closed",
       {{"name", "on_voice_call_closed"}, {"reason", "x"}},
       [](FFI &f, cv::WindowContext &) { return f.chatModel()->voiceCallStatus() == VoiceCallStatus::notStarted; }},
      {"record_status in a remote window",
       {{"name", "record_status"}, {"start", "true"}},
       [](FFI &f, cv::WindowContext &) { return f.recordingModel()->start; }},
      {"use_texture_render",
       {{"name", "use_texture_render"}, {"v", "Y"}},
       [](FFI &f, cv::WindowContext &) {
         // Switching the renderer makes the session wait for a first image again, so both waiting
         // flags must be up along with the new setting.
         return f.imageModel()->useTextureRender() && f.ffiModel()->waitingAfterRenderSwitch && f.ffiModel()->waitForFirstImage();
       }},
      {"exit_relative_mouse_mode",
       {{"name", "exit_relative_mouse_mode"}},
       [](FFI &f, cv::WindowContext &) { return !f.inputModel()->relativeMouseMode(); },
       [](FFI &f, cv::WindowContext &) { f.inputModel()->setRelativeMouseMode(true); }},
      {"switch_back",
       {{"name", "switch_back"}, {"peer_id", "quiet-peer"}},
       [this](FFI &f, cv::WindowContext &) { return !callsFor("session_switch_sides", f.sessionId).empty(); }},
      {"msgbox",
       {{"name", "msgbox"}, {"type", "info"}, {"title", "T"}, {"text", "Some text"}, {"link", ""}},
       [](FFI &f, cv::WindowContext &) { return !sessionDialogs(f).tags().isEmpty(); }},
  };

  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Has to come before post(): set up afterwards, the state could miss the event that is meant
    // to change it.
    if (c.before) c.before(*ffi, w.ctx);
    post(*ffi, c.event);
    // EXPECT and not ASSERT, so that one event without effect does not keep the remaining rows
    // from being tried.
    EXPECT_TRUE(cvtest::waitUntil([&] { return c.effect(*ffi, w.ctx); }, 30000)) << c.name;
  }
  run(ffi->close());
}

TEST_F(DispatcherTest, UnknownAndNamelessEventsOnlyLog) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  QStringList lines;
  // An unhandled event leaves its trace in the log, so the test listens there.
  const int sink = cv::addLogSink([&](const QString &l) { lines << l; });
  post(*ffi, {{"name", "no_such_event"}});
  post(*ffi, {{"text", "without a name"}});
  ASSERT_TRUE(cvtest::waitUntil([&] {
    // contains() on a string list compares whole lines. The second text, which ends where the name
    // would stand, is therefore not satisfied by the line about no_such_event.
    return lines.contains(QStringLiteral("Event is not handled in the fixed branch: no_such_event")) &&
           lines.contains(QStringLiteral("Event is not handled in the fixed branch: "));
  }));
  cv::removeLogSink(sink);
  run(ffi->close());
}

TEST_F(DispatcherTest, WindowKindDecidesRecordStatusAndAddressBookEvents) {
  // A file-transfer window ignores the recording state.
  Window &files = window(2, DesktopType::fileTransfer);
  auto ffi = startQuiet(files.ctx);
  // Dispatched directly and run to its end, so the flag can be checked at once; with a posted
  // event, an unchanged flag might only mean that it had not arrived yet.
  run(ffi->ffiModel()->dispatch({{"name", "record_status"}, {"start", "true"}}, ffi->sessionId, kPeer));
  EXPECT_FALSE(ffi->recordingModel()->start);

  // The password hash goes to the main window's global address book, only with both keys.
  Window &main = window(0, DesktopType::main);
  // Creates the main window's own session object, which is then taken from that window's registry.
  // Its address book and file log are the ones watched below.
  initGlobalFFI(main.ctx);
  auto global = main.ctx.registry().find<FFI>();
  ASSERT_TRUE(global);
  QStringList stored;
  QObject::connect(global->abModel(), &AbModel::personalHashPasswordChanged, [&](const QString &id) { stored << id; });
  int cmLogs = 0;
  QObject::connect(global->cmFileModel(), &CmFileModel::logReceived, [&] { ++cmLogs; });
  // Without a hash there is nothing to store, so this event must be dropped.
  run(global->ffiModel()->dispatch({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "p1"}}, global->sessionId, {}));
  run(global->ffiModel()->dispatch({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "p1"}, {"hash", "h"}},
                                   global->sessionId, {}));
  // The event is complete, but it is dispatched in the file-transfer window, so p2 must not reach
  // the address book.
  run(ffi->ffiModel()->dispatch({{"name", "sync_peer_hash_password_to_personal_ab"}, {"id", "p2"}, {"hash", "h"}},
                                ffi->sessionId, kPeer));
  // Of the three events only the second counts. An accepted event without a hash would put p1 in
  // the list twice, and one taken from the file-transfer window would add p2.
  EXPECT_EQ(stored, QStringList{QStringLiteral("p1")});
  run(ffi->ffiModel()->dispatch({{"name", "cm_file_transfer_log"}}, ffi->sessionId, kPeer));
  EXPECT_EQ(cmLogs, 0);  // the file-transfer window has no global session object of its own
  run(global->ffiModel()->dispatch({{"name", "cm_file_transfer_log"}}, global->sessionId, {}));
  EXPECT_EQ(cmLogs, 1);
  run(ffi->close());
}

TEST_F(DispatcherTest, WrongKeyTypesEndOnlyThatEvent) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  // The content is a number where text is expected. Called directly, dispatch() lets the exception
  // through to the test.
  EXPECT_ANY_THROW(run(ffi->ffiModel()->dispatch({{"name", "clipboard"}, {"content", 5}}, ffi->sessionId, kPeer)));
  // Here the ID is a string, as it should be, but "x" cannot be read as a number.
  EXPECT_ANY_THROW(run(ffi->ffiModel()->dispatch({{"name", "chat_server_mode"}, {"id", "x"}}, ffi->sessionId, kPeer)));
  // The stream goes on.
  post(*ffi, {{"name", "fingerprint"}, {"fingerprint", "after"}});
  // A later event still takes effect, so the failures have not left the session unable to handle
  // the next one.
  EXPECT_TRUE(cvtest::waitUntil([&] { return stateOf<FingerprintState>(w.ctx) == QStringLiteral("after"); }));
  run(ffi->close());
}

TEST_F(DispatcherTest, CursorCacheKeepsTheLatestEventOfEachIdInFirstArrivalOrder) {
  Window &w = window(1);
  auto ffi = startQuiet(w.ctx);
  auto *m = ffi->ffiModel();
  // 50 rounds of three IDs make 150 events, which must leave just three entries; without the
  // replacement the cache would grow with every cursor change.
  for (int round = 0; round < 50; ++round) {
    // Deliberately not in numeric order, so that a list sorted by ID would fail the checks below.
    for (const char *id : {"3", "1", "2"})
      run(m->dispatch({{"name", "cursor_data"}, {"id", id}, {"round", round}}, ffi->sessionId, kPeer));
  }
  const auto &list = m->cachedPeerData.cursorDataList;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "3");
  EXPECT_EQ(list[1]["id"], "1");
  EXPECT_EQ(list[2]["id"], "2");
  // Rounds run from 0 to 49, so 49 marks the newest event: it took over the old entry's place
  // instead of moving to the end.
  EXPECT_EQ(list[2]["round"], 49);
  run(ffi->close());
}
