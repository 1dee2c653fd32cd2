// The session object against the simulated peer: starting in its three ways, the stream, the
// hand-over of a moved session, the first image and closing.
#include <QTest>
#include <QTimer>

#include "main_entry.h"

#include "log.h"
#include "models/chat_model.h"
#include "models/ffi_model.h"
#include "models/image_model.h"
#include "models/peer_states.h"
#include "models/terminal_model.h"
#include "session_fixture.h"

using namespace sessiontest;

namespace {

QString tagOf(const QUuid &id) { return id.toString(QUuid::WithoutBraces); }

struct LogWatch {
  QStringList lines;
  int id;
  LogWatch() : id(cv::addLogSink([this](const QString &l) { lines << l; })) {}
  ~LogWatch() { cv::removeLogSink(id); }
  bool has(const QString &part) const {
    for (const auto &l : lines)
      if (l.contains(part)) return true;
    return false;
  }
};

}  // namespace

TEST_F(SessionTest, StartedSessionReachesPeerInfoWithTwoDisplaysAndFirstImage) {
  Window &w = window(1);
  rgbaFrames();
  initSharedStates(w.ctx, QStringLiteral("peer-a"));
  auto ffi = FFI::create(w.ctx);
  EXPECT_EQ(ffi->sessionId.version(), QUuid::Random);
  QStringList firstImagePeers;
  ffi->imageModel()->addCallbackOnFirstImage([&](const QString &peer) { firstImagePeers << peer; });
  ffi->start(QStringLiteral("peer-a"));
  EXPECT_EQ(ffi->id, QStringLiteral("peer-a"));
  EXPECT_EQ(ffi->connType, ConnType::defaultConn);

  FfiModel *m = ffi->ffiModel();
  ASSERT_TRUE(cvtest::waitUntil([&] { return m->peerInfo()->isSet(); }));
  const PeerInfo *pi = m->peerInfo();
  EXPECT_EQ(pi->displays.size(), 2);
  EXPECT_EQ(pi->displaysCount(), 2);
  EXPECT_EQ(pi->currentDisplay, 0);
  EXPECT_EQ(pi->primaryDisplay, 0);
  EXPECT_EQ(pi->hostname, QStringLiteral("sim-host"));
  EXPECT_EQ(pi->displays[1].x, 1920);
  EXPECT_FALSE(pi->resolutions.isEmpty());
  ASSERT_TRUE(cvtest::waitUntil([&] { return m->rect.has_value(); }));
  EXPECT_EQ(*m->rect, QRectF(0, 0, 1920, 1080));

  // The core heard the session's size, and frames became the first image.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !callsFor("session_set_size", ffi->sessionId).empty(); }));
  EXPECT_EQ(callsFor("session_set_size", ffi->sessionId).front()["width"], 1920);
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi->imageModel()->hasImage() && !m->waitForFirstImage(); }));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !firstImagePeers.isEmpty(); }));
  EXPECT_EQ(firstImagePeers, QStringList{QStringLiteral("peer-a")});
  // Connection type, permissions and the cursor reached the model.
  EXPECT_EQ(m->secure, true);
  EXPECT_TRUE(m->keyboard());
  EXPECT_TRUE(m->permissions().contains(QStringLiteral("clipboard")));
  EXPECT_EQ(findPeerState<CurrentDisplayState>(w.ctx, QStringLiteral("peer-a"))->value(), 0);
  run((ffi->close()));
}

// The three ways start adds a session, as the core's call log shows them.
TEST_F(SessionTest, StartAddsNewMovedAndDisplaySessionsDifferently) {
  Window &oldWindow = window(1);
  Window &newWindow = window(2);
  auto original = FFI::create(oldWindow.ctx);
  original->start(QStringLiteral("peer-b"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return original->ffiModel()->peerInfo()->isSet(); }));
  // Its frames go to the pixel-buffer texture; the texture notice is its first image.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !original->ffiModel()->waitForFirstImage(); }));
  EXPECT_FALSE(original->imageModel()->hasImage());
  // The old window answers the hand-over with its cached data.
  QList<QString> askedWith;
  facility->setMethodHandler(1, [&](const QString &method, const QVariant &arg, int) {
    if (method == QStringLiteral("get_cached_session_data")) {
      askedWith << arg.toString();
      return cv::readyReply(original->ffiModel()->cachedPeerData.toString());
    }
    return cv::readyReply();
  });
  ASSERT_EQ(callsFor("session_add_sync", original->sessionId).size(), 1u);
  EXPECT_EQ(callsFor("session_add_sync", original->sessionId)[0]["id"], "peer-b");
  EXPECT_EQ(callsFor("session_start", original->sessionId).size(), 1u);

  // A display opened in a window of its own attaches to the running session for its displays.
  {
    auto display = FFI::create(newWindow.ctx);
    FfiStartOptions o;
    o.tabWindowId = 1;
    o.display = 1;
    o.displays = QList<int>{1};
    display->start(QStringLiteral("peer-b"), o);
    EXPECT_TRUE(callsFor("session_add_sync", display->sessionId).empty());
    const auto existed = callsFor("session_add_existed_sync", display->sessionId);
    ASSERT_EQ(existed.size(), 1u);
    EXPECT_EQ(existed[0]["id"], "peer-b");
    EXPECT_EQ(existed[0]["displays"], json::array({1}));
    const auto withDisplays = callsFor("session_start_with_displays", display->sessionId);
    ASSERT_EQ(withDisplays.size(), 1u);
    EXPECT_EQ(withDisplays[0]["displays"], json::array({1}));
    EXPECT_TRUE(callsFor("session_start", display->sessionId).empty());
    EXPECT_EQ(display->ffiModel()->peerInfo()->currentDisplay, 1);
    ASSERT_TRUE(cvtest::waitUntil([&] { return !askedWith.isEmpty(); }));
    EXPECT_EQ(json::parse(askedWith.first().toStdString()), (json{{"id", "peer-b"}, {"close", false}}));
    ASSERT_TRUE(cvtest::waitUntil([&] { return display->ffiModel()->peerInfo()->isSet(); }));
    run(display->close());
  }

  // A moved tab adds nothing and restarts the same session id.
  askedWith.clear();
  core().clearCalls();
  auto moved = FFI::create(newWindow.ctx, original->sessionId);
  EXPECT_EQ(moved->sessionId, original->sessionId);
  FfiStartOptions o;
  o.tabWindowId = 1;
  moved->start(QStringLiteral("peer-b"), o);
  EXPECT_TRUE(core().callsOf("session_add_sync").empty());
  EXPECT_TRUE(core().callsOf("session_add_existed_sync").empty());
  EXPECT_EQ(callsFor("session_start", original->sessionId).size(), 1u);
  // The first stream item asks the old window for its state, closing the old tab.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !askedWith.isEmpty(); }));
  EXPECT_EQ(json::parse(askedWith.first().toStdString()), (json{{"id", "peer-b"}, {"close", true}}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return moved->ffiModel()->peerInfo()->isSet(); }));
  EXPECT_EQ(moved->ffiModel()->peerInfo()->displays.size(), 2);
  // The replayed state came with the permissions and the request for the display's messages.
  EXPECT_TRUE(moved->ffiModel()->permissions().contains(QStringLiteral("keyboard")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !callsFor("session_request_new_display_init_msgs", original->sessionId).empty(); }));
  EXPECT_FALSE(callsFor("session_refresh", original->sessionId).empty());
  run((moved->close()));
  run((original->close(false)));
}

TEST_F(SessionTest, DisplayTakeOverWithoutDisplayListStartsNothing) {
  Window &w = window(2);
  auto ffi = FFI::create(w.ctx);
  LogWatch log;
  FfiStartOptions o;
  o.tabWindowId = 1;
  o.display = 1;
  ffi->start(QStringLiteral("peer-c"), o);
  EXPECT_TRUE(log.has(QStringLiteral(", the displays is null while display is 1")));
  EXPECT_TRUE(callsFor("session_start", ffi->sessionId).empty());
  EXPECT_TRUE(callsFor("session_start_with_displays", ffi->sessionId).empty());
  EXPECT_TRUE(ffi->id.isEmpty());
}

TEST_F(SessionTest, CloseRunsItsStepsAndTheCoreSeesSessionClose) {
  Window &w = window(1);
  rgbaFrames();
  auto ffi = FFI::create(w.ctx);
  ffi->start(QStringLiteral("peer-d"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi->imageModel()->hasImage(); }));
  auto terminal = std::make_shared<TerminalModel>(ffi, 3);
  ffi->registerTerminalModel(3, terminal);
  bool chatClosed = false;
  QObject::connect(ffi->chatModel(), &ChatModel::changed, [&] { chatClosed = true; });
  ffi->ffiModel()->lastSelectedMonitor = 1;
  LogWatch log;

  run((ffi->close()));
  EXPECT_TRUE(ffi->closed);
  EXPECT_TRUE(ffi->id.isEmpty());
  EXPECT_TRUE(chatClosed);
  EXPECT_TRUE(terminal->disposed());
  EXPECT_TRUE(ffi->terminalModels().empty());
  EXPECT_FALSE(ffi->imageModel()->hasImage());
  EXPECT_FALSE(ffi->ffiModel()->peerInfo()->isSet());
  EXPECT_FALSE(ffi->ffiModel()->lastSelectedMonitor.has_value());
  EXPECT_TRUE(ffi->ffiModel()->permissions().isEmpty());
  EXPECT_TRUE(ffi->ffiModel()->cachedPeerData.permissions->isEmpty());
  // The canvas was stored, then the core session closed.
  const auto canvas = callsFor("session_set_ui_option", ffi->sessionId);
  ASSERT_FALSE(canvas.empty());
  EXPECT_EQ(canvas.back()["k"], "canvas");
  EXPECT_EQ(callsFor("session_close", ffi->sessionId).size(), 1u);
  EXPECT_TRUE(log.has(QStringLiteral("model peer-d closed")));
}

TEST_F(SessionTest, CloseWithoutClosingTheSessionKeepsTheCoreSessionAndReleasesLaterFrames) {
  Window &w = window(1);
  rgbaFrames();
  auto ffi = FFI::create(w.ctx);
  ffi->start(QStringLiteral("peer-e"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi->imageModel()->hasImage(); }));
  run((ffi->close(false)));
  EXPECT_TRUE(callsFor("session_close", ffi->sessionId).empty());
  EXPECT_TRUE(ffi->closed);

  // A frame notice that arrives after close is handed back once and never read.
  core().clearCalls();
  auto post = reinterpret_cast<int (*)(const char *, int32_t)>(core().resolve("corvane_test_post_rgba_notice"));
  ASSERT_NE(post(tagOf(ffi->sessionId).toUtf8().constData(), 0), 0);
  ASSERT_TRUE(cvtest::waitUntil([&] {
    for (const auto &c : callsFor("session_next_rgba", ffi->sessionId))
      if (c["display"] == 0) return true;
    return false;
  }));
  EXPECT_TRUE(callsFor("session_get_rgba_size", ffi->sessionId).empty());
  EXPECT_FALSE(ffi->imageModel()->hasImage());
  sim({{"cmd", "pause"}, {"session_id", tagOf(ffi->sessionId).toStdString()}});
  cvtest::await(PlatformFFI::of(w.ctx).bind().sessionClose(ffi->sessionId));
}

TEST_F(SessionTest, StreamCloseTextStopsHandlingAndBadEventsAreLoggedWithoutTheirText) {
  Window &w = window(1);
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", "quiet-f"}, {"quiet", true}})["ok"]);
  auto ffi = FFI::create(w.ctx);
  ffi->start(QStringLiteral("quiet-f"));
  const std::string sid = tagOf(ffi->sessionId).toStdString();
  auto postText = [&](const std::string &text) {
    auto post = reinterpret_cast<int (*)(const char *, const char *)>(core().resolve("corvane_test_post_session_event"));
    ASSERT_EQ(post(sid.c_str(), text.c_str()), 1);
  };
  LogWatch log;
  postText("{\"name\":\"clipboard\",\"content\":\"hunter2-secret\"");
  ASSERT_TRUE(cvtest::waitUntil([&] { return log.has(QStringLiteral("json.decode fail1(): ")); }));
  EXPECT_FALSE(log.has(QStringLiteral("hunter2")));

  core().postSessionEvent(sid, {{"name", "fingerprint"}, {"fingerprint", "ab:cd"}});
  initSharedStates(w.ctx, QStringLiteral("quiet-f"));
  core().postSessionEvent(sid, {{"name", "fingerprint"}, {"fingerprint", "ab:cd"}});
  ASSERT_TRUE(cvtest::waitUntil(
      [&] { return findPeerState<FingerprintState>(w.ctx, QStringLiteral("quiet-f"))->value() == QStringLiteral("ab:cd"); }));

  postText("close");
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi->closed; }));
  EXPECT_TRUE(log.has(QStringLiteral("Exit session event loop")));
  core().postSessionEvent(sid, {{"name", "fingerprint"}, {"fingerprint", "ef"}});
  cvtest::settle();
  EXPECT_EQ(findPeerState<FingerprintState>(w.ctx, QStringLiteral("quiet-f"))->value(), QStringLiteral("ab:cd"));
  run((ffi->close()));
}

TEST_F(SessionTest, GlobalSessionObjectIsRegisteredForTheWindowsLife) {
  Window &w = window(0, DesktopType::main);
  initGlobalFFI(w.ctx);
  auto global = w.ctx.registry().find<FFI>();
  ASSERT_TRUE(global);
  EXPECT_TRUE(global->serverModel());
  EXPECT_TRUE(global->recentPeersModel());
  // Permanent: a later registration does not replace it, and removal is refused.
  w.ctx.registry().put(FFI::create(w.ctx), {}, false);
  EXPECT_EQ(w.ctx.registry().find<FFI>(), global);
  EXPECT_FALSE(w.ctx.registry().remove<FFI>());
}

TEST_F(SessionTest, FrameAndTextureNoticesAndTheFirstImage) {
  Window &w = window(1);
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", "quiet-g"}, {"quiet", true}})["ok"]);
  auto ffi = FFI::create(w.ctx);
  ffi->start(QStringLiteral("quiet-g"));
  const std::string sid = tagOf(ffi->sessionId).toStdString();
  FfiModel *m = ffi->ffiModel();
  auto rgba = reinterpret_cast<int (*)(const char *, int32_t)>(core().resolve("corvane_test_post_rgba_notice"));
  auto texture = reinterpret_cast<int (*)(const char *, int32_t, int)>(core().resolve("corvane_test_post_texture_notice"));
  LogWatch log;

  // No frame behind the notice: released at once, not a first image.
  ASSERT_EQ(rgba(sid.c_str(), 0), 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !callsFor("session_next_rgba", ffi->sessionId).empty(); }));
  EXPECT_EQ(callsFor("session_next_rgba", ffi->sessionId).size(), 1u);
  EXPECT_TRUE(m->waitForFirstImage());

  // A GPU texture without GPU rendering is ignored; a pixel-buffer texture is the first image.
  ASSERT_EQ(texture(sid.c_str(), 0, 1), 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return log.has(QStringLiteral("the gpuTexture is not supported.")); }));
  EXPECT_TRUE(m->waitForFirstImage());
  m->pendingMonitorRestore = 5;  // beyond the display list: dropped by the first image
  ASSERT_EQ(texture(sid.c_str(), 0, 0), 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !m->waitForFirstImage(); }));
  EXPECT_FALSE(m->waitForImageDialogShow());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !m->pendingMonitorRestore.has_value(); }));
  EXPECT_TRUE(callsFor("session_switch_display", ffi->sessionId).empty());
  run(ffi->close());
}

TEST_F(SessionTest, TerminalResponsesGoToTheirTerminalOnly) {
  Window &w = window(1, DesktopType::terminal);
  auto ffi = FFI::create(w.ctx);
  auto one = std::make_shared<TerminalModel>(ffi, 1);
  auto two = std::make_shared<TerminalModel>(ffi, 2);
  ffi->registerTerminalModel(1, one);
  ffi->registerTerminalModel(2, two);
  // Each answer reaches only the model of its id: an error line shows on that terminal alone.
  auto errorFor = [](const json &id, const char *message) {
    return json{{"terminal_id", id}, {"type", "error"}, {"message", message}};
  };
  ffi->routeTerminalResponse(errorFor(2, "for two"));
  ffi->routeTerminalResponse(errorFor("1", "for one"));
  ffi->routeTerminalResponse(errorFor(9, "for nobody"));
  ffi->routeTerminalResponse({{"type", "error"}, {"message", "no id"}});
  auto shown = [](TerminalModel &m) {
    QString all;
    for (const auto &c : m.outputChunks()) all += c;
    return all;
  };
  EXPECT_EQ(shown(*one), QStringLiteral("\r\nTerminal error: for one\r\n"));
  EXPECT_EQ(shown(*two), QStringLiteral("\r\nTerminal error: for two\r\n"));
  ffi->unregisterTerminalModel(2);
  ffi->unregisterTerminalModel(2);
  EXPECT_EQ(ffi->terminalModels().size(), 1u);
  EXPECT_FALSE(cvtest::await(ffi->invokeMethod(QStringLiteral("anything"))));
}

TEST_F(SessionTest, TexturesAreGivenToTheCoreOnlyWhileTextureRenderingIsOn) {
  Window &w = window(1);
  core().script("main_get_use_texture_render", {{"value", false}});
  auto ffi = FFI::create(w.ctx);
  const QUuid sid = ffi->sessionId;
  LogWatch textureLog;
  ffi->start(QStringLiteral("peer-t"));
  // The texture made while the session starts already names its peer.
  EXPECT_TRUE(textureLog.has(QStringLiteral("create pixelbuffer texture: peerId: peer-t display:0")));
  auto handles = [&] {
    std::vector<uint64_t> out;  // the pointers the core was told for display 0, in order
    for (const json &c : callsFor("session_register_pixelbuffer_texture", sid))
      if (c["display"] == 0) out.push_back(c["ptr"].get<uint64_t>());
    return out;
  };
  auto released = [&] { return callsFor("session_next_rgba", sid).size(); };

  // Off from the start: the flag was read before any texture was made, and the core was told none,
  // so the frames come as RGBA and reach the picture.
  const auto asked = core().calls();
  size_t flagAt = 0, textureAt = 0;
  for (size_t i = 0; i < asked.size(); ++i) {
    if (asked[i]["op"] == "main_get_use_texture_render" && !flagAt) flagAt = i + 1;
    if (asked[i]["op"] == "get_next_texture_key" && !textureAt) textureAt = i + 1;
  }
  ASSERT_NE(flagAt, 0u);
  ASSERT_NE(textureAt, 0u);
  EXPECT_LT(flagAt, textureAt);
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi->imageModel()->hasImage(); }, 30000));
  EXPECT_TRUE(handles().empty());
  EXPECT_FALSE(ffi->textureModel()->texturesRegistered());

  // On: the core gets the texture and stops sending RGBA frames.
  ASSERT_EQ(core().postSessionEvent(tagOf(sid).toStdString(), {{"name", "use_texture_render"}, {"v", "Y"}}), 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !handles().empty(); }));
  EXPECT_NE(handles().back(), 0u);
  cvtest::drainPendingTasks(150);
  const size_t whileOn = released();
  cvtest::drainPendingTasks(300);
  EXPECT_LE(released(), whileOn + 1) << "RGBA frames kept coming while the texture was registered";

  // Off again: the texture is taken back (pointer 0) and RGBA frames flow again.
  ASSERT_EQ(core().postSessionEvent(tagOf(sid).toStdString(), {{"name", "use_texture_render"}, {"v", "N"}}), 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return handles().back() == 0u; }));
  const size_t afterOff = released();
  EXPECT_TRUE(cvtest::waitUntil([&] { return released() >= afterOff + 3; }, 30000));
  run(ffi->close());
}
