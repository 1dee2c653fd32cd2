// The call machinery against the real stand-in core.
#include <QThread>
#include <QUuid>
#include <cstdlib>
#include <map>

#include "core_fixture.h"
#include "log.h"

using cvtest::await;
using nlohmann::json;

namespace {

class BridgeTest : public cvtest::CoreTest {
 protected:
  cv::WindowContext context;
  CorvaneImpl impl{context, core().lookup()};
};

// A lookup that hides some exports and counts the frees of synchronous results.
struct CountingLookup {
  static inline int frees = 0;
  static inline void (*realFree)(WireSyncReturn) = nullptr;
  static void countingFree(WireSyncReturn r) {
    ++frees;
    realFree(r);
  }
  static CorvaneWire::Lookup make(std::vector<std::string> hidden = {}) {
    realFree = reinterpret_cast<void (*)(WireSyncReturn)>(cvtest::Core::get().resolve("free_WireSyncReturn"));
    return [hidden](const char *name) -> void * {
      for (const auto &h : hidden)
        if (h == name) return nullptr;
      if (std::string(name) == "free_WireSyncReturn") return reinterpret_cast<void *>(&countingFree);
      return cvtest::Core::get().resolve(name);
    };
  }
};

void freeList(wire_uint_8_list *l) {
  if (!l) return;
  std::free(l->ptr);
  std::free(l);
}

}  // namespace

TEST_F(BridgeTest, TextsTravelAsUtf8BytesAndArriveIntact) {
  const QString text = QStringLiteral("Grüße, 你好 🙂");
  wire_uint_8_list *l = impl.platform().api2wire_String(text);
  EXPECT_EQ(l->len, text.toUtf8().size());
  EXPECT_NE(l->len, text.size());
  freeList(l);

  impl.mainGetOptionSync(text);
  auto calls = core().callsOf("main_get_option_sync");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0]["key"], text.toStdString());
}

TEST_F(BridgeTest, EmptyAndAbsentValuesHaveTheirNativeForms) {
  wire_uint_8_list *empty = impl.platform().api2wire_String(QString());
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->len, 0);
  freeList(empty);
  EXPECT_EQ(impl.platform().api2wire_opt_String(std::nullopt), nullptr);
  wire_StringList *list = impl.platform().api2wire_StringList({});
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->len, 0);
  std::free(list->ptr);
  std::free(list);

  // Through the core: an absent optional text arrives as null, an empty list as [].
  await(impl.mainHttpRequest(QStringLiteral("http://x"), QStringLiteral("GET"), std::nullopt, QString()));
  EXPECT_TRUE(core().callsOf("main_http_request").at(0)["body"].is_null());
  const QUuid id = QUuid::createUuid();
  impl.sessionGetRgbaSize(id, 1);
  EXPECT_EQ(core().callsOf("session_get_rgba_size").at(0)["sessionId"],
            id.toString(QUuid::WithoutBraces).toStdString());
}

TEST_F(BridgeTest, Int32ListsAreCopiedIntoTheCoresBuffer) {
  QList<int32_t> values{1, -2, 2147483647};
  wire_int_32_list *l = impl.platform().api2wire_int_32_list(values);
  ASSERT_EQ(l->len, 3);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(l->ptr) % 4, 0u);
  EXPECT_EQ(l->ptr[1], -2);
  EXPECT_EQ(l->ptr[2], 2147483647);
  std::free(l->ptr);
  std::free(l);
}

TEST_F(BridgeTest, SyncFailuresAreCoreCallErrorsAndTheResultIsFreedOnce) {
  cv::WindowContext ctx;
  CorvaneImpl counted(ctx, CountingLookup::make());
  struct Case {
    const char *name;
    json script;
    const char *code;
    const char *messagePart;
  };
  const std::vector<Case> cases = {
      {"not ok", {{"error", {{"message", "denied"}}}}, "EXECUTE_SYNC", "denied"},
      {"wrong result type", {{"value", 42}}, "EXECUTE_SYNC_ABORT", "String"},
      {"unknown kind", {{"raw", json::array({{{"$kind", 42}}, true})}}, "EXECUTE_SYNC_ABORT",
       "Can't read invalid data type 42"},
      {"not a list", {{"raw", "hello"}}, "EXECUTE_SYNC_ABORT", ""},
      {"ok flag missing", {{"raw", json::array({"v"})}}, "EXECUTE_SYNC_ABORT", "RangeError"},
      {"ok flag not a bool", {{"raw", json::array({"v", 1})}}, "EXECUTE_SYNC_ABORT", "bool"},
      {"failure text not a text", {{"raw", json::array({7, false})}}, "EXECUTE_SYNC_ABORT", "String"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    core().clearScripts();
    core().script("main_get_option_sync", c.script);
    CountingLookup::frees = 0;
    try {
      counted.mainGetOptionSync(QStringLiteral("k"));
      ADD_FAILURE() << "no error";
    } catch (const CoreCallError &e) {
      EXPECT_EQ(e.code, QString::fromLatin1(c.code));
      EXPECT_TRUE(e.message.contains(QString::fromUtf8(c.messagePart))) << e.message.toStdString();
    }
    EXPECT_EQ(CountingLookup::frees, 1);
  }
  // Success frees once too.
  core().clearScripts();
  core().script("main_get_option_sync", {{"value", "v"}});
  CountingLookup::frees = 0;
  EXPECT_EQ(counted.mainGetOptionSync(QStringLiteral("k")), QStringLiteral("v"));
  EXPECT_EQ(CountingLookup::frees, 1);
}

TEST_F(BridgeTest, MissingExportFailsEachCallKindItsOwnWay) {
  cv::WindowContext ctx;
  CorvaneImpl partial(ctx, CountingLookup::make({"wire_main_get_option", "wire_main_get_option_sync",
                                                 "wire_start_global_event_stream"}));
  EXPECT_THROW(partial.mainGetOption(QStringLiteral("k")), CoreBridgeError);
  EXPECT_THROW(partial.mainGetOption(QStringLiteral("k")), CoreBridgeError);  // not remembered as found
  try {
    partial.mainGetOptionSync(QStringLiteral("k"));
    ADD_FAILURE();
  } catch (const CoreCallError &e) {
    EXPECT_EQ(e.code, QStringLiteral("EXECUTE_SYNC_ABORT"));
    EXPECT_TRUE(e.message.contains(QStringLiteral("wire_main_get_option_sync")));
  }
  auto stream = partial.startGlobalEventStream(QStringLiteral("main"));
  QString error;
  bool done = false;
  stream->listen([](const QString &) {}, [&](const std::exception_ptr &e) { error = errorText(e); },
                 [&] { done = true; });
  EXPECT_TRUE(error.contains(QStringLiteral("wire_start_global_event_stream")));
  EXPECT_TRUE(done);
  // Other operations are unaffected.
  EXPECT_EQ(partial.mainGetLocalOption(QStringLiteral("x")), QString());
}

TEST_F(BridgeTest, AsyncRepliesCompleteOrFailTheFuture) {
  core().script("main_get_option", {{"value", "on"}, {"once", true}});
  EXPECT_EQ(await(impl.mainGetOption(QStringLiteral("k"))), QStringLiteral("on"));

  core().script("main_get_option",
                {{"error", {{"code", "E1"}, {"message", "broken"}, {"details", json::array({1, "x"})}}}, {"once", true}});
  try {
    await(impl.mainGetOption(QStringLiteral("k")));
    ADD_FAILURE();
  } catch (const CoreCallError &e) {
    EXPECT_EQ(e.code, QStringLiteral("E1"));
    EXPECT_EQ(e.message, QStringLiteral("broken"));
    EXPECT_EQ(e.details, json::array({1, "x"}));
    EXPECT_EQ(e.toString(), QStringLiteral("CoreCallError(E1, broken, [1,\"x\"])"));
  }

  struct Malformed {
    const char *name;
    json raw;
    const char *error;
  };
  const std::vector<Malformed> malformed = {
      {"unknown action", json::array({7, "x"}), "Unsupported message, action=7 raw=[7, x]"},
      {"unknown kind", json::array({0, {{"$kind", 9}}}), "Can't read invalid data type 9"},
      {"wrong result type", json::array({0, 5}), "String"},
      {"not a list", "oops", "List"},
      {"empty list", json::array(), "RangeError"},
  };
  for (const auto &m : malformed) {
    SCOPED_TRACE(m.name);
    core().script("main_get_option", {{"raw", m.raw}, {"once", true}});
    auto f = impl.mainGetOption(QStringLiteral("k"));
    try {
      await(f);
      ADD_FAILURE();
    } catch (const CoreBridgeError &e) {
      EXPECT_TRUE(e.message.contains(QString::fromUtf8(m.error))) << e.message.toStdString();
    }
  }
}

// The form of a call that makes no future: a failure and a malformed answer become a log line
// naming the operation, a success none.
TEST_F(BridgeTest, CallsWithoutAFutureLogOnlyTheirFailures) {
  QStringList lines;
  const int sink = cv::addLogSink([&lines](const QString &line) { lines << line; });
  struct Case {
    const char *name;
    json answer;
    QStringList logged;
  };
  const std::vector<Case> cases = {
      {"success", {{"value", nullptr}, {"once", true}}, {}},
      {"failure",
       {{"error", {{"code", "E1"}, {"message", "broken"}}}, {"once", true}},
       {QStringLiteral("session_send_mouse failed: CoreCallError(E1, broken, null)")}},
      {"unknown action",
       {{"raw", json::array({7, "x"})}, {"once", true}},
       {QStringLiteral("session_send_mouse failed: Unsupported message, action=7 raw=[7, x]")}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    lines.clear();
    core().script("session_send_mouse", c.answer);
    impl.sessionSendMouse(ForgetLogged{}, QUuid::createUuid(), QStringLiteral("{}"));
    // The core answers in order: once a later call's answer is in, so is the first one's.
    core().script("main_get_option", {{"value", "after"}, {"once", true}});
    EXPECT_EQ(await(impl.mainGetOption(QStringLiteral("k"))), QStringLiteral("after"));
    EXPECT_EQ(lines, c.logged);
  }
  cv::removeLogSink(sink);
}

TEST_F(BridgeTest, ResultDecodersCoverEveryResultKind) {
  core().script("main_get_mouse_time", {{"value", 1.5}, {"once", true}});
  EXPECT_DOUBLE_EQ(await(impl.mainGetMouseTime()), 1.5);
  core().script("version_to_number", {{"value", 5000000000LL}, {"once", true}});
  EXPECT_EQ(impl.versionToNumber(QStringLiteral("1.2")), 5000000000LL);
  core().script("session_get_custom_image_quality", {{"value", json::array({50, 60})}, {"once", true}});
  EXPECT_EQ(await(impl.sessionGetCustomImageQuality(QUuid::createUuid())), (QList<int32_t>{50, 60}));
  EXPECT_EQ(await(impl.sessionGetCustomImageQuality(QUuid::createUuid())), std::nullopt);
  core().script("session_get_toggle_option", {{"value", true}, {"once", true}});
  EXPECT_EQ(await(impl.sessionGetToggleOption(QUuid::createUuid(), QStringLiteral("a"))), std::optional<bool>(true));
  core().script("main_get_sound_inputs", {{"value", json::array({"a", "b"})}, {"once", true}});
  EXPECT_EQ(await(impl.mainGetSoundInputs()), (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  core().script("main_get_sound_inputs", {{"value", json::array({"a", 3})}, {"once", true}});
  EXPECT_THROW(await(impl.mainGetSoundInputs()), CoreBridgeError);
  core().script("peer_get_sessions_count", {{"value", 3}, {"once", true}});
  EXPECT_EQ(impl.peerGetSessionsCount(QStringLiteral("1"), 0), 3u);
}

TEST_F(BridgeTest, ASecondReplyToAClosedPortIsIgnored) {
  core().script("main_get_option", {{"value", "first"}, {"once", true}});
  auto f = impl.mainGetOption(QStringLiteral("k"));
  const int64_t port = core().lastPort("main_get_option");
  ASSERT_NE(port, 0);
  core().postRaw(port, json::array({0, "second"}));  // queued before the first reply is handled
  EXPECT_EQ(await(f), QStringLiteral("first"));
  EXPECT_EQ(f.resultCount(), 1);
  EXPECT_FALSE(cv::MessagePorts::isOpen(port));
  core().postRaw(port, json::array({0, "third"}));
  core().flush();
  QCoreApplication::processEvents();
  EXPECT_EQ(f.result(), QStringLiteral("first"));
}

// A port ends with its owner: a reply that comes later, or that was already queued to the owner,
// is never handled.
TEST(MessagePortOwner, PortsCloseWithTheirOwner) {
  for (bool queuedFirst : {false, true}) {
    SCOPED_TRACE(queuedFirst ? "a message queued before the owner went" : "a message after the owner went");
    int handled = 0;
    auto owner = std::make_unique<QObject>();
    const int64_t oneShot = cv::MessagePorts::open(owner.get(), [&](cv::HostObjectPtr) { ++handled; }, true);
    const int64_t stream = cv::MessagePorts::open(owner.get(), [&](cv::HostObjectPtr) { ++handled; }, false);
    Host_CObject message{};
    message.type = Host_CObject_kNull;
    if (queuedFirst) {
      EXPECT_TRUE(cv::MessagePorts::post(oneShot, &message));
      EXPECT_TRUE(cv::MessagePorts::post(stream, &message));
    }
    owner.reset();
    EXPECT_FALSE(cv::MessagePorts::isOpen(oneShot));
    EXPECT_FALSE(cv::MessagePorts::isOpen(stream));
    EXPECT_FALSE(cv::MessagePorts::post(stream, &message));
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
  }
  // A port of another owner stays.
  QObject other;
  const int64_t kept = cv::MessagePorts::open(&other, [](cv::HostObjectPtr) {}, false);
  {
    QObject gone;
    cv::MessagePorts::open(&gone, [](cv::HostObjectPtr) {}, false);
  }
  EXPECT_TRUE(cv::MessagePorts::isOpen(kept));
  cv::MessagePorts::close(kept);
}

TEST_F(BridgeTest, StreamsEndWithErrorOrCleanly) {
  core().script("start_global_event_stream",
                {{"items", json::array({"a", "b"})}, {"error", {{"code", "C"}, {"message", "M"}}}, {"once", true}});
  auto s1 = impl.startGlobalEventStream(QStringLiteral("main"));
  QStringList items;
  int errors = 0;
  bool done = false;
  s1->listen([&](const QString &i) { items << i; },
             [&](const std::exception_ptr &e) {
               ++errors;
               EXPECT_EQ(errorText(e), QStringLiteral("CoreCallError(C, M, null)"));
             },
             [&] { done = true; });
  ASSERT_TRUE(cvtest::waitUntil([&] { return done; }));
  EXPECT_EQ(items, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
  EXPECT_EQ(errors, 1);
  // Nothing after the end is delivered.
  core().postRaw(core().lastPort("start_global_event_stream"), json::array({0, "late"}));
  core().flush();
  QCoreApplication::processEvents();
  EXPECT_EQ(items.size(), 2);

  core().script("start_global_event_stream", {{"items", json::array({"x"})}, {"once", true}});
  auto s2 = impl.startGlobalEventStream(QStringLiteral("main"));
  errors = 0;
  done = false;
  items.clear();
  s2->listen([&](const QString &i) { items << i; }, [&](const std::exception_ptr &) { ++errors; },
             [&] { done = true; });
  ASSERT_TRUE(cvtest::waitUntil([&] { return done; }));
  EXPECT_EQ(items, QStringList{QStringLiteral("x")});
  EXPECT_EQ(errors, 0);
  EXPECT_NE(s1->portName(), s2->portName());
  EXPECT_TRUE(s1->portName().endsWith(QStringLiteral("start_global_event_stream_0")));
  EXPECT_TRUE(s2->portName().endsWith(QStringLiteral("start_global_event_stream_1")));
  EXPECT_THROW(s2->listen([](const QString &) {}), CoreBridgeError);
}

TEST_F(BridgeTest, StreamsSendNothingUntilListenedTo) {
  auto s = impl.startGlobalEventStream(QStringLiteral("main"));
  EXPECT_TRUE(core().callsOf("start_global_event_stream").empty());
  s->listen([](const QString &) {});
  EXPECT_EQ(core().callsOf("start_global_event_stream").size(), 1u);
}

TEST_F(BridgeTest, SessionStreamDecodesEventToUiItems) {
  core().script("session_start",
                {{"items", json::array({json::array({0, "{\"name\":\"x\"}"}), json::array({1, 2}),
                                        json::array({2, 1, true}), json::array({3, 0})})},
                 {"once", true}});
  auto s = impl.sessionStart(QUuid::createUuid(), QStringLiteral("123"));
  std::vector<EventToUI> items;
  QString error;
  bool done = false;
  s->listen([&](const EventToUI &e) { items.push_back(e); },
            [&](const std::exception_ptr &e) { error = errorText(e); }, [&] { done = true; });
  ASSERT_TRUE(cvtest::waitUntil([&] { return done; }));
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0], EventToUI(EventToUI_Event{QStringLiteral("{\"name\":\"x\"}")}));
  EXPECT_EQ(toString(items[1]), QStringLiteral("EventToUI.rgba(field0: 2)"));
  EXPECT_EQ(toString(items[2]), QStringLiteral("EventToUI.texture(field0: 1, field1: true)"));
  EXPECT_EQ(error, QStringLiteral("unreachable"));
}

TEST_F(BridgeTest, RepliesFromTheCoresThreadArriveOnTheGuiThreadInOrder) {
  for (int i = 0; i < 20; ++i) core().script("main_get_option", {{"value", std::to_string(i)}, {"once", true}});
  QStringList order;
  bool onGuiThread = true;
  QList<QFuture<void>> all;
  for (int i = 0; i < 20; ++i) {
    all << impl.mainGetOption(QStringLiteral("k")).then(&context, [&](const QString &v) {
      onGuiThread = onGuiThread && QThread::currentThread() == qApp->thread();
      order << v;
    });
  }
  ASSERT_TRUE(cvtest::waitUntil([&] { return order.size() == 20; }));
  EXPECT_TRUE(onGuiThread);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(order[i], QString::number(i));
}

TEST_F(BridgeTest, OnePlatformPerWindowContext) {
  EXPECT_THROW(CorvaneImpl(context, core().lookup()), CoreBridgeError);
  cv::WindowContext other;
  EXPECT_NO_THROW(CorvaneImpl(other, core().lookup()));
}

TEST(OperationTable, CountsByFamily) {
  std::map<std::string, int> families;
  for (int i = 0; i < CV_OP_COUNT; ++i) {
    std::string name = cv_ops[i].name;
    std::string family = name.substr(0, name.find('_'));
    if (family == "get" || family == "set") family = "get and set";
    else if (family != "main" && family != "session" && family != "cm" && family != "is" && family != "install")
      family = "others";
    ++families[family];
  }
  EXPECT_EQ(CV_OP_COUNT, 294);
  EXPECT_EQ(families["main"], 134);
  EXPECT_EQ(families["session"], 109);
  EXPECT_EQ(families["cm"], 18);
  EXPECT_EQ(families["is"], 10);
  EXPECT_EQ(families["get and set"], 9);
  EXPECT_EQ(families["install"], 5);
  EXPECT_EQ(families["others"], 9);
}

TEST(OperationTable, EveryOperationIsExportedByTheCore) {
  for (int i = 0; i < CV_OP_COUNT; ++i)
    EXPECT_NE(cvtest::Core::get().resolve((std::string("wire_") + cv_ops[i].name).c_str()), nullptr) << cv_ops[i].name;
  for (const char *support : {"store_host_post_cobject", "new_uint_8_list_0", "new_StringList_0", "new_int_32_list_0",
                              "free_WireSyncReturn", "session_get_rgba"})
    EXPECT_NE(cvtest::Core::get().resolve(support), nullptr) << support;
}
