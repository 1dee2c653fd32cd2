// A window's handle on the core: start-up against the stand-in, global events, frames, host channel.
#include <QCoroTimer>
#include <QPromise>
#include <chrono>
#include <set>

#include "models/native_model.h"
#include "shell_test_util.h"
#include "utils/platform_channel.h"
#include "window_env.h"

using nlohmann::json;
using shelltest::LogRecorder;
using shelltest::runTask;

namespace {

class PlatformFFITest : public cvtest::CoreTest {
 protected:
  // A remote-desktop window with an id of its own per test, so that events reach only this window.
  static int nextId() {
    // The counter is static, so it runs on across tests: the first window gets 101, the next 102.
    // A window started as "remote" then listens on "remote,101", a name no earlier window from
    // here has used.
    static int id = 100;
    return ++id;
  }

  // The system info has to be set before init, which reads the machine's name, build and folders
  // from it. runTask spins the event loop until init ends and rethrows what escapes it, so a
  // failure surfaces in the calling test.
  PlatformFFI &initWindow(cv::WindowContext &ctx, const QString &appType = QStringLiteral("remote")) {
    auto &ffi = PlatformFFI::of(ctx);
    ffi.setSystemInfo(info);
    runTask(ffi.init(appType));
    return ffi;
  }

  // The core's calls of the start-up operations, in order, as "op args".
  std::vector<std::string> startUpCalls() {
    // Operations outside this set are ignored, so the order checks don't depend on other calls
    // that a window makes during init.
    static const std::set<std::string> ops = {"cm_init", "main_device_id", "main_device_name", "main_set_home_dir",
                                              "main_init", "start_global_event_stream"};
    std::vector<std::string> out;
    // Arguments are compared as dumped text. nlohmann::json sorts object keys, so an expected
    // string must list them alphabetically, such as appDir before customClientConfig.
    for (const auto &c : core().calls())
      if (ops.count(c["op"].get<std::string>())) out.push_back(c["op"].get<std::string>() + " " + c["args"].dump());
    return out;
  }

  // Shared with every window the test initialises, so a flag changed here affects the next init.
  // GoogleTest builds a new fixture for each test, which puts the flags back to their defaults.
  std::shared_ptr<shelltest::FakeSystemInfo> info = std::make_shared<shelltest::FakeSystemInfo>();
};

// A handler that records its tag and the event's name.
PlatformFFI::EventHandler recorder(std::vector<std::string> &seen, std::string tag) {
  // The vector is captured by reference and must outlive every event that can still reach the
  // handler. The tag is copied. There is no suspension in the body, so the entry is written before
  // the task is handed back.
  return [&seen, tag](json event) -> QCoro::Task<> {
    // A missing name and a name that isn't a string both become "?": {"name":5} with the tag
    // "fallback" is recorded as "fallback:?". Checking the type first keeps get from throwing.
    const bool named = event.contains("name") && event["name"].is_string();
    seen.push_back(tag + ":" + (named ? event["name"].get<std::string>() : std::string("?")));
    co_return;
  };
}

}  // namespace

TEST_F(PlatformFFITest, InitTellsTheCoreAboutThisMachineInOrder) {
  cv::WindowContext ctx(nextId());
  // Created before init so that the first start-up line is caught too.
  LogRecorder log;
  PlatformFFI &ffi = initWindow(ctx, QStringLiteral("main"));

  // The stream opens before the other calls, and main_init comes last, after the id, name and home
  // folder are known to the core.
  const std::vector<std::string> expected = {
      R"(start_global_event_stream {"appType":"main"})",
      R"(main_device_id {"id":"box-7"})",
      R"(main_device_name {"name":"box-7"})",
      R"(main_set_home_dir {"home":""})",
      R"(main_init {"appDir":"/home/u/Documents","customClientConfig":""})",
  };
  EXPECT_EQ(startUpCalls(), expected);
  EXPECT_TRUE(ffi.hasBind());
  EXPECT_EQ(ffi.windowsBuildNumber(), 19045);
  EXPECT_EQ(ffi.documentsDirectory(), QStringLiteral("/home/u/Documents"));
  // Comparing the whole list also proves that the line was logged exactly once.
  EXPECT_EQ(log.startingWith(QStringLiteral("initializing FFI ")), QStringList{QStringLiteral("initializing FFI main")});
  EXPECT_EQ(log.startingWith(QStringLiteral("_appType:")),
            QStringList{QStringLiteral("_appType:main,info1-id:box-7,info2-name:box-7,dir:/home/u/Documents")});
  EXPECT_TRUE(log.startingWith(QStringLiteral("initialize failed: ")).isEmpty());
}

TEST_F(PlatformFFITest, TheConnectionManagerWindowInitialisesItsSideFirst) {
  cv::WindowContext ctx(nextId());
  // Set before init, because the desktop type decides whether cm_init is sent.
  WindowEnv::of(ctx).currentDesktopType = DesktopType::cm;
  initWindow(ctx, QStringLiteral("cm"));
  const auto calls = startUpCalls();
  // Stops the test here if calls are missing, as the indexing below would otherwise read past the
  // end.
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0], R"(start_global_event_stream {"appType":"cm"})");
  EXPECT_EQ(calls[1], "cm_init {}");
  EXPECT_EQ(calls[2], R"(main_device_id {"id":"box-7"})");
}

TEST_F(PlatformFFITest, FailuresDuringInitAreLoggedAndStartUpGoesOn) {
  struct Case {
    const char *name;
    bool documentsFail;
    bool deviceFail;
    std::string failingOp;  // scripted to fail in the core
    const char *logPrefix;
    // Start-up calls without the stream call, which is removed before comparing. A refused call is
    // still listed, because the core records it: with main_device_name failing, the list ends at
    // that call and neither main_set_home_dir nor main_init follows.
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"no documents folder", true, false, "", "Failed to get documents directory: ",
       {R"(main_device_id {"id":"box-7"})", R"(main_device_name {"name":"box-7"})", R"(main_set_home_dir {"home":""})",
        R"(main_init {"appDir":"","customClientConfig":""})"}},
      {"no device information", false, true, "", "get windows device info failed: ",
       {R"(main_device_id {"id":"unknown"})", R"(main_device_name {"name":"unknown"})",
        R"(main_set_home_dir {"home":""})", R"(main_init {"appDir":"/home/u/Documents","customClientConfig":""})"}},
      {"core refuses the device name", false, false, "main_device_name", "initialize failed: ",
       {R"(main_device_id {"id":"box-7"})", R"(main_device_name {"name":"box-7"})"}},
      {"core refuses to initialise", false, false, "main_init", "initialize failed: ",
       {R"(main_device_id {"id":"box-7"})", R"(main_device_name {"name":"box-7"})", R"(main_set_home_dir {"home":""})",
        R"(main_init {"appDir":"/home/u/Documents","customClientConfig":""})"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The core outlives each window, so a scripted refusal or recorded call from the previous case
    // would leak into this one.
    core().clearScripts();
    core().clearCalls();
    if (!c.failingOp.empty()) core().script(c.failingOp, {{"error", {{"code", "E"}, {"message", "refused"}}}});
    info->documentsFail = c.documentsFail;
    info->deviceFail = c.deviceFail;
    // A new recorder for each case keeps the failure count below to this case's lines.
    LogRecorder log;
    cv::WindowContext ctx(nextId());
    PlatformFFI &ffi = initWindow(ctx);

    auto calls = startUpCalls();
    ASSERT_FALSE(calls.empty());
    calls.erase(calls.begin());  // the event stream opens first in every case
    EXPECT_EQ(calls, c.expected);
    const QStringList failures = log.startingWith(QString::fromLatin1(c.logPrefix));
    // Exactly one line with this prefix: the failure is reported once, and init still returned
    // normally, or initWindow would have thrown.
    ASSERT_EQ(failures.size(), 1);
    if (!c.failingOp.empty()) {
      EXPECT_TRUE(failures[0].contains(QStringLiteral("refused"))) << failures[0].toStdString();
    }
    // What was built stays: the bridge answers and the event stream delivers.
    EXPECT_TRUE(ffi.hasBind());
    bool heard = false;
    ffi.registerEventHandler(QStringLiteral("ping"), QStringLiteral("t"), [&heard](json) -> QCoro::Task<> {
      heard = true;
      co_return;
    });
    core().postGlobalEvent("remote," + std::to_string(ctx.windowId()), json{{"name", "ping"}});
    EXPECT_TRUE(cvtest::waitUntil([&] { return heard; }));
  }
}

TEST_F(PlatformFFITest, ACoreLibraryThatCannotBeOpenedStopsInitBeforeAnythingElse) {
  // The variable is process-wide and the core fixture reads it when first built, so it is put back
  // before any check that could end the test or touch the core.
  const QByteArray saved = qgetenv("CORVANE_CORE_LIBRARY");
  qputenv("CORVANE_CORE_LIBRARY", "/nonexistent/folder/libcorvane.so");
  LogRecorder log;
  cv::WindowContext ctx(nextId());
  auto &ffi = PlatformFFI::of(ctx);
  EXPECT_THROW(runTask(ffi.init(QStringLiteral("main"))), CoreBridgeError);
  // qgetenv gives an empty array for an unset variable as well as an empty one; both are restored
  // as unset.
  if (saved.isEmpty())
    qunsetenv("CORVANE_CORE_LIBRARY");
  else
    qputenv("CORVANE_CORE_LIBRARY", saved);

  EXPECT_FALSE(ffi.hasBind());
  EXPECT_TRUE(startUpCalls().empty());
  EXPECT_TRUE(log.startingWith(QStringLiteral("initializing FFI")).isEmpty());
}

TEST_F(PlatformFFITest, EachWindowListensOnItsOwnGlobalStream) {
  // For "remote" the window id is appended, giving "remote,3" for window 3, while the other two
  // types use their bare name.
  const std::vector<std::pair<QString, std::string>> cases = {
      {QStringLiteral("remote"), "remote,3"},
      {QStringLiteral("file transfer"), "file transfer"},
      {QStringLiteral("terminal"), "terminal"},
  };
  for (const auto &[appType, expected] : cases) {
    SCOPED_TRACE(expected);
    core().clearCalls();
    // The id is fixed because the expected text contains it.
    cv::WindowContext ctx(3);
    initWindow(ctx, appType);
    const auto streams = core().callsOf("start_global_event_stream");
    ASSERT_EQ(streams.size(), 1u);
    EXPECT_EQ(streams[0]["appType"], expected);
  }
}

TEST_F(PlatformFFITest, HandlersRunByNameInRegistrationOrderAndReplaceInPlace) {
  cv::WindowContext ctx(nextId());
  PlatformFFI &ffi = initWindow(ctx);
  std::vector<std::string> seen;
  std::vector<std::string> fallback;
  ffi.setEventCallback(recorder(fallback, "fallback"));

  EXPECT_TRUE(ffi.registerEventHandler(QStringLiteral("evt"), QStringLiteral("a"), recorder(seen, "a1")));
  EXPECT_TRUE(ffi.registerEventHandler(QStringLiteral("evt"), QStringLiteral("b"), recorder(seen, "b")));
  // Without the replace flag, a second handler under the same event and key is refused and the
  // first one stays.
  EXPECT_FALSE(ffi.registerEventHandler(QStringLiteral("evt"), QStringLiteral("a"), recorder(seen, "ignored")));
  // Replacing keeps the position: a2 takes the slot of a1 and so still runs before b, though it
  // was registered later.
  EXPECT_TRUE(ffi.registerEventHandler(QStringLiteral("evt"), QStringLiteral("a"), recorder(seen, "a2"), true));
  EXPECT_TRUE(ffi.registerEventHandler(QStringLiteral("other"), QStringLiteral("a"), recorder(seen, "other")));

  core().postGlobalEvent("remote," + std::to_string(ctx.windowId()), json{{"name", "evt"}, {"x", 1}});
  // Two entries are the expected total. The flush and event pass that follow give a wrong third
  // call the chance to show up before the exact comparison.
  ASSERT_TRUE(cvtest::waitUntil([&] { return seen.size() >= 2; }));
  core().flush();
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, (std::vector<std::string>{"a2:evt", "b:evt"}));
  EXPECT_TRUE(fallback.empty());
}

TEST_F(PlatformFFITest, TheFallbackGetsOnlyEventsThatNobodyTook) {
  cv::WindowContext ctx(nextId());
  PlatformFFI &ffi = initWindow(ctx);
  std::vector<std::string> seen;
  std::vector<std::string> fallback;
  ffi.setEventCallback(recorder(fallback, "first"));
  ffi.setEventCallback(recorder(fallback, "fallback"));  // the last one installed wins
  // A handler that ignores the event still takes it.
  ffi.registerEventHandler(QStringLiteral("taken"), QStringLiteral("t"), [](json) -> QCoro::Task<> { co_return; });
  ffi.registerEventHandler(QStringLiteral("gone"), QStringLiteral("t"), recorder(seen, "gone"));
  ffi.unregisterEventHandler(QStringLiteral("gone"), QStringLiteral("t"));

  const std::string appType = "remote," + std::to_string(ctx.windowId());
  // Five events go out and four reach the fallback: "taken" has a handler, "gone" lost its only
  // one, "nobody" never had one, and the other two carry no usable name.
  for (const json &e : {json{{"name", "taken"}}, json{{"name", "gone"}}, json{{"nameless", true}},
                        json{{"name", "nobody"}}, json{{"name", 5}}})
    core().postGlobalEvent(appType, e);
  ASSERT_TRUE(cvtest::waitUntil([&] { return fallback.size() >= 4; }));
  core().flush();
  QCoreApplication::processEvents();
  EXPECT_EQ(fallback, (std::vector<std::string>{"fallback:gone", "fallback:?", "fallback:nobody", "fallback:?"}));
  EXPECT_TRUE(seen.empty());

  // Without a fallback, an event nobody takes is dropped; tryHandle says so.
  EXPECT_FALSE(runTask(ffi.tryHandle(json{{"name", "nobody"}})));
  // The result tells whether a handler was found, not whether it did anything with the event.
  EXPECT_TRUE(runTask(ffi.tryHandle(json{{"name", "taken"}})));
}

TEST_F(PlatformFFITest, BadEventsAndFailingHandlersAreLoggedAndTheStreamGoesOn) {
  cv::WindowContext ctx(nextId());
  PlatformFFI &ffi = initWindow(ctx);
  LogRecorder log;
  std::vector<std::string> seen;
  ffi.registerEventHandler(QStringLiteral("boom"), QStringLiteral("t"), [](json) -> QCoro::Task<> {
    // The co_return after the throw is never reached, but it makes the lambda a coroutine, so the
    // exception is kept in the task and appears when the task is awaited.
    throw std::runtime_error("handler broke");
    co_return;
  });
  ffi.registerEventHandler(QStringLiteral("ok"), QStringLiteral("t"), recorder(seen, "ok"));

  const std::string appType = "remote," + std::to_string(ctx.windowId());
  // postGlobalEvent sends a JSON string as its raw text, so this arrives as malformed JSON and the
  // next one as a valid array that is not an event object.
  core().postGlobalEvent(appType, json("not json {"));
  core().postGlobalEvent(appType, json("[1, 2]"));
  core().postGlobalEvent(appType, json{{"name", "boom"}});
  core().postGlobalEvent(appType, json{{"name", "ok"}});
  // The good event is posted last, so its arrival shows that the stream outlived the three bad
  // ones.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !seen.empty(); }));
  const QStringList failures = log.startingWith(QStringLiteral("json.decode fail(): "));
  // One line each for the malformed text, the array and the throwing handler, in posting order,
  // which makes the handler's message the third.
  ASSERT_EQ(failures.size(), 3);
  EXPECT_TRUE(failures[2].contains(QStringLiteral("handler broke")));
  EXPECT_EQ(seen, std::vector<std::string>{"ok:ok"});
}

TEST_F(PlatformFFITest, HandlersOfOneEventRunInSequenceWhileOtherEventsGoAhead) {
  cv::WindowContext ctx(nextId());
  PlatformFFI &ffi = initWindow(ctx);
  std::vector<std::string> seen;
  ffi.registerEventHandler(QStringLiteral("slow"), QStringLiteral("1"), [&seen](json) -> QCoro::Task<> {
    seen.push_back("slow-1 start");
    // Long enough for "fast" to be delivered while this handler is suspended. Only the second
    // "slow" handler waits for it.
    co_await QCoro::sleepFor(std::chrono::milliseconds(150));
    seen.push_back("slow-1 end");
  });
  ffi.registerEventHandler(QStringLiteral("slow"), QStringLiteral("2"), recorder(seen, "slow-2"));
  ffi.registerEventHandler(QStringLiteral("fast"), QStringLiteral("1"), recorder(seen, "fast"));

  const std::string appType = "remote," + std::to_string(ctx.windowId());
  core().postGlobalEvent(appType, json{{"name", "slow"}});
  core().postGlobalEvent(appType, json{{"name", "fast"}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return seen.size() == 4; }));
  // If events were handled strictly one after another, "fast:fast" would come last; if the
  // handlers of one event ran side by side, "slow-2:slow" would come before "slow-1 end".
  EXPECT_EQ(seen, (std::vector<std::string>{"slow-1 start", "fast:fast", "slow-1 end", "slow-2:slow"}));
}

TEST_F(PlatformFFITest, AHandlerRemovedWhileItRunsFinishesSafely) {
  cv::WindowContext ctx(nextId());
  PlatformFFI &ffi = initWindow(ctx);
  std::vector<std::string> seen;
  auto marker = std::make_shared<std::string>("captured state");
  ffi.registerEventHandler(QStringLiteral("e"), QStringLiteral("1"), [&ffi, &seen, marker](json) -> QCoro::Task<> {
    // Removes itself and the handler due next, then suspends, so the code after the sleep runs
    // when the registry no longer holds this closure.
    ffi.unregisterEventHandler(QStringLiteral("e"), QStringLiteral("1"));
    ffi.unregisterEventHandler(QStringLiteral("e"), QStringLiteral("2"));
    co_await QCoro::sleepFor(std::chrono::milliseconds(20));
    seen.push_back(*marker);  // the closure must still be alive here
  });
  ffi.registerEventHandler(QStringLiteral("e"), QStringLiteral("2"), recorder(seen, "second"));
  // Drops the test's own reference, leaving the string alive only through the closure's capture.
  marker.reset();
  // The event counts as taken although its handlers were removed during the run. The second one
  // never runs, since it was gone before its turn.
  EXPECT_TRUE(runTask(ffi.tryHandle(json{{"name", "e"}})));
  EXPECT_EQ(seen, std::vector<std::string>{"captured state"});
}

TEST_F(PlatformFFITest, FramesTexturesAndHostCallsWithoutAFrame) {
  const QUuid id = QUuid::createUuid();
  cv::WindowContext bare(nextId());
  EXPECT_FALSE(PlatformFFI::of(bare).getRgba(id, 0, 16).has_value());  // no frame function before init
  // With no host installed, the call completes with an empty result instead of waiting.
  EXPECT_FALSE(cvtest::await(PlatformFFI::of(bare).invokeMethod(QStringLiteral("any"))));

  cv::WindowContext ctx(nextId());
  PlatformFFI &ffi = initWindow(ctx);
  EXPECT_FALSE(ffi.getRgba(id, 0, 16).has_value());  // the core has no frame
  ffi.getRgbaSize(id, 1);
  ffi.nextRgba(id, 1);
  ffi.registerPixelbufferTexture(id, 2, 0x1000);
  ffi.registerGpuTexture(id, 2, 0x2000);
  // toString adds braces by default, while the core receives the id without them.
  const std::string sid = id.toString(QUuid::WithoutBraces).toStdString();
  // at(0) throws if the call was never made, so a missing call fails the test instead of reading
  // an empty vector.
  EXPECT_EQ(core().callsOf("session_get_rgba_size").at(0), (json{{"sessionId", sid}, {"display", 1}}));
  EXPECT_EQ(core().callsOf("session_next_rgba").at(0), (json{{"sessionId", sid}, {"display", 1}}));
  EXPECT_EQ(core().callsOf("session_register_pixelbuffer_texture").at(0),
            (json{{"sessionId", sid}, {"display", 2}, {"ptr", 0x1000}}));
  EXPECT_EQ(core().callsOf("session_register_gpu_texture").at(0),
            (json{{"sessionId", sid}, {"display", 2}, {"ptr", 0x2000}}));
}

TEST(WindowsTargetTest, BuildNumbersMapToGenerations) {
  // The values come in pairs around each boundary: 22000 is the first w11 build and 21999 the last
  // w10 one. Moving a threshold by one breaks a row.
  const std::vector<std::pair<int, const char *>> cases = {
      {22000, "WindowsTarget.w11"}, {21999, "WindowsTarget.w10"},  {10240, "WindowsTarget.w10"},
      {10239, "WindowsTarget.w8_1"}, {9600, "WindowsTarget.w8_1"}, {9599, "WindowsTarget.w8"},
      {9200, "WindowsTarget.w8"},   {9199, "WindowsTarget.w7"},    {7601, "WindowsTarget.w7"},
      {7600, "WindowsTarget.vista"}, {6002, "WindowsTarget.vista"}, {6001, "WindowsTarget.xp"},
      {0, "WindowsTarget.xp"},
  };
  for (const auto &[build, expected] : cases)
    EXPECT_EQ(toString(getWindowsTarget(build)), QString::fromLatin1(expected)) << build;
}

TEST(PlatformChannelTest, BumpMouseAsksTheHostAndReadsItsReply) {
  cv::WindowContext ctx;
  CvPlatformChannel &channel = CvPlatformChannel::of(ctx);
  EXPECT_FALSE(cvtest::await(channel.bumpMouse(1, 2)));  // no host serves the channel

  QString method;
  QVariant arguments;
  QVariant reply;
  // The lambda reads reply by reference at call time, so changing the variable changes the next
  // answer without installing the host again.
  channel.setHost([&](const QString &m, const QVariant &a) {
    method = m;
    arguments = a;
    return QtFuture::makeReadyFuture(reply);
  });
  reply = true;
  EXPECT_TRUE(cvtest::await(channel.bumpMouse(3, -2)));
  EXPECT_EQ(method, QStringLiteral("bumpMouse"));
  EXPECT_EQ(arguments.toMap(), (QVariantMap{{QStringLiteral("dx"), 3}, {QStringLiteral("dy"), -2}}));
  // Both an invalid QVariant and one holding a null pointer must read as false, not as an error.
  reply = QVariant();
  EXPECT_FALSE(cvtest::await(channel.bumpMouse(0, 0)));
  reply = QVariant::fromValue(nullptr);
  EXPECT_FALSE(cvtest::await(channel.bumpMouse(0, 0)));

  // Replaces the earlier host. The promise must be started before it takes an exception and
  // finished so that the waiting caller resumes; the returned future keeps the shared state after
  // p is destroyed.
  channel.setHost([](const QString &, const QVariant &) {
    QPromise<QVariant> p;
    p.start();
    p.setException(std::make_exception_ptr(CoreBridgeError(QStringLiteral("channel down"))));
    p.finish();
    return p.future();
  });
  // A failing host is not turned into false: the exception passes through bumpMouse to the caller
  // with its type kept.
  EXPECT_THROW(cvtest::await(channel.bumpMouse(1, 1)), CoreBridgeError);
}
