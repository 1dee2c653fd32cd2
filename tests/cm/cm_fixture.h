// A connection-manager window over the real stand-in core, started as `Taveron --cm` starts it,
// whose simulated incoming connections the tests drive with the stand-in's control commands.
#pragma once

#include <QWidget>

#include "../shell_start/shell_test_util.h"
#include "core_fixture.h"
#include "main_entry.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "models/session_ffi.h"

namespace cmtest {

using cvtest::sim;
using nlohmann::json;

// The stand-in's record of one client (with the chat texts it received), or null.
inline json simClient(int connId) {
  const json all = sim({{"cmd", "clients"}});
  for (const auto &c : all["clients"])
    if (c["id"] == connId) return c;
  return json();
}

class CmWindowTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    sim({{"cmd", "reset"}});
    context.attach(&widget);
    PlatformFFI::of(context).setSystemInfo(std::make_shared<shelltest::FakeSystemInfo>());
    core().script("option_synced", {{"value", false}});
    shelltest::runTask(corvaneMain(context, {QStringLiteral("--cm")}));
    global = context.registry().find<FFI>();
    ASSERT_TRUE(global);
    // The tests decide when the window reads the clients again; the read of the shown window's
    // first frame is over before a test's clients arrive (its answer would replace them).
    global->serverModel()->pollTimer()->stop();
    cvtest::waitUntil([&] { return !core().callsOf("cm_get_clients_state").empty(); }, 30000);
    cvtest::drainPendingTasks(30);
    chat()->inputFocusDelayMs = 0;
  }
  void TearDown() override {
    // The page's remote-input checks pause for a moment before they read the mouse time.
    cvtest::drainPendingTasks();
    sim({{"cmd", "reset"}});
    CoreTest::TearDown();
  }

  ChatModel *chat() const { return global->chatModel(); }
  ServerModel *server() const { return global->serverModel(); }
  CmFileModel *fileLog() const { return global->cmFileModel(); }

  // A client arrives; returns its connection id once the window lists it.
  int connect(const std::string &peer, const std::string &name, const std::string &kind = "remote") {
    const json answer = sim({{"cmd", "client_connect"}, {"peer", peer}, {"name", name}, {"kind", kind}});
    EXPECT_TRUE(answer["ok"]) << answer.dump();
    const int id = answer.value("conn_id", -1);
    EXPECT_TRUE(cvtest::waitUntil([&] {
      for (const auto &c : server()->clients())
        if (c->id == id && !c->disconnected) return true;
      return false;
    }));
    return id;
  }
  std::shared_ptr<Client> client(int id) const {
    for (const auto &c : server()->clients())
      if (c->id == id) return c;
    return nullptr;
  }

  shelltest::LogRecorder log;
  cv::WindowContext context{0};
  QWidget widget;  // goes first: its views use the context while they are destroyed
  std::shared_ptr<FFI> global;
};

}  // namespace cmtest
