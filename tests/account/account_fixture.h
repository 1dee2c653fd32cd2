// The account client against the stand-in core and the loopback account server, in one window
// whose global session object holds the account models and whose prompts are recorded.
#pragma once

#include <QUrl>

#include "../session/session_fixture.h"
#include "account_server.h"
#include "common/core_helpers.h"
#include "common/http_service.h"
#include "log.h"
#include "models/group_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/user_model.h"
#include "recording_prompts.h"

namespace accounttest {

using nlohmann::json;

class AccountTest : public sessiontest::SessionTest {
 protected:
  void SetUp() override {
    SessionTest::SetUp();
    ASSERT_NE(server.start(), 0);
    w = &window(0, DesktopType::main);
    prompts = std::make_shared<cvtest::RecordingPrompts>();
    SessionPrompts::install(w->ctx, prompts);
    global = FFI::create(w->ctx);
    w->ctx.registry().put(global, {}, true);
    setGlobal("api-server", server.base());
    direct();
    sink = cv::addLogSink([this](const QString &l) { logLines << l; });
  }
  void TearDown() override {
    cv::removeLogSink(sink);
    for (const char *k : {"access_token", "user_info", "access_token_origin", "enable-ui-http-on-core"}) setLocal(k, "");
    setGlobal("api-server", QString());
    cvtest::await(core_().mainClearGroup());
    cvtest::await(core_().mainClearAb());
    cvtest::drainPendingTasks(50);
    global.reset();
    SessionTest::TearDown();
  }

  CorvaneImpl &core_() { return PlatformFFI::of(w->ctx).bind(); }
  void setLocal(const char *key, const QString &value) {
    cvtest::await(core_().mainSetLocalOption(QString::fromUtf8(key), value));
  }
  void setLocal(const char *key, const char *value) { setLocal(key, QString::fromUtf8(value)); }
  void setGlobal(const char *key, const QString &value) { cvtest::await(core_().mainSetOption(QString::fromUtf8(key), value)); }
  QString local(const char *key) { return core_().mainGetLocalOption(QString::fromUtf8(key)); }
  // Requests go directly (no proxy, the core path off) or through the core.
  void direct() { setLocal("enable-ui-http-on-core", "N"); }
  void throughCore() { setLocal("enable-ui-http-on-core", ""); }

  json control(const json &c) { return server.control(c); }
  json requests() { return control({{"cmd", "requests"}})["requests"]; }
  // The requests to `path` (query left out), in order.
  std::vector<json> requestsTo(const std::string &path) {
    std::vector<json> out;
    for (const auto &r : requests()) {
      const std::string p = r["path"];
      if (p.substr(0, p.find('?')) == path) out.push_back(r);
    }
    return out;
  }
  // Signs the demo account in: the server knows the token, the core keeps it.
  QString signIn(const char *token = "tok-demo-1") {
    control({{"cmd", "account"}, {"name", "demo"}, {"password", "demo-pass"}, {"display_name", "Demo User"},
             {"admin", true}, {"token", token}});
    setLocal("access_token", token);
    setLocal("access_token_origin", urlOrigin(QUrl(server.base())));
    return QString::fromUtf8(token);
  }
  UserModel &user() { return *global->userModel(); }
  GroupModel &group() { return *global->groupModel(); }
  bool logged(const QString &part) const {
    for (const QString &l : logLines)
      if (l.contains(part)) return true;
    return false;
  }

  AccountServer server;
  sessiontest::Window *w = nullptr;
  std::shared_ptr<cvtest::RecordingPrompts> prompts;
  std::shared_ptr<FFI> global;
  QStringList logLines;
  int sink = 0;
};

}  // namespace accounttest
