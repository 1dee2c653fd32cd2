// The account server's answers as the account client reads them: each record decoder, the core's
// HTTP result, and a sign-in answer through UserModel (which applies its user). The input is one
// JSON text; every decoder either gives a record or throws its own error, never anything else.
#include <QCoreApplication>
#include <QTemporaryDir>

#include "common/http_service.h"
#include "common/kivs/account_payloads.h"
#include "models/peer_model.h"
#include "core_fixture.h"
#include "fuzz_entry.h"
#include "models/native_model.h"
#include "models/user_model.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

struct AccountFuzz {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<QTemporaryDir> configDir;
  std::unique_ptr<cv::WindowContext> ctx;
  std::unique_ptr<UserModel> user;
};

// The holder is allocated once and never deleted, so no destructor runs at exit; the members are
// freed only by the explicit resets in CorvaneFuzzReplayDone.
AccountFuzz &accountFuzz() {
  static auto *s = new AccountFuzz;
  return *s;
}

// Only the two listed error types are swallowed. Any other exception leaves the entry point
// uncaught and ends the run, which is how a wrong error type shows up.
template <typename F>
void decodes(F &&f) {
  try {
    f();
  } catch (const PayloadError &) {
  } catch (const nlohmann::json::exception &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  AccountFuzz &s = accountFuzz();
  s.configDir = std::make_unique<QTemporaryDir>();
  // Set before the application, context and core binding are made, so that none of them starts
  // with the user's real config folder.
  qputenv("CORVANE_CONFIG_DIR", s.configDir->path().toUtf8());
  s.app = std::make_unique<QCoreApplication>(*argc, *argv);
  s.ctx = std::make_unique<cv::WindowContext>(0);
  PlatformFFI::of(*s.ctx).setBind(std::make_unique<CorvaneImpl>(*s.ctx, cvtest::Core::get().lookup()));
  s.user = std::make_unique<UserModel>(*s.ctx);
  return 0;
}

extern "C" void CorvaneFuzzReplayDone() {
  AccountFuzz &s = accountFuzz();
  // Runs while the user model and context still exist, since a pending task may refer to them.
  cvtest::drainPendingTasks();
  s.user.reset();
  s.ctx.reset();
  s.app.reset();
  s.configDir.reset();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  AccountFuzz &s = accountFuzz();
  const std::string text(reinterpret_cast<const char *>(data), size);
  try {
    HttpService::parseCoreResult(QString::fromStdString(text));
  } catch (const HttpRequestError &) {
  }
  // Called outside any try: for this reader, every exception counts as a failure.
  LoginRequest::deviceInfoFrom(QString::fromStdString(text));
  nlohmann::json v;
  try {
    v = parseBoundedJson(text);
  } catch (const std::exception &) {
    return 0;
  }
  // A lone value is wrapped so that one loop serves both shapes: {"os":1} gives one item, [1,2]
  // gives two, and [] gives none, so no decoder runs.
  const nlohmann::json items = v.is_array() ? v : nlohmann::json::array({v});
  for (const auto &item : items) {
    decodes([&] { (void)UserPayload::fromJson(item).toJson().dump(); });
    decodes([&] { (void)PeerPayload::toPeer(PeerPayload::fromJson(item)); });
    decodes([&] { (void)DeviceGroupPayload::fromJson(item); });
    decodes([&] { (void)LoginResponse::fromJson(item); });
    decodes([&] { (void)s.user->getLoginResponseFromAuthBody(item); });
    // The item is const, and operator[] on a const object needs the key to exist, hence the
    // contains check. The value may be of any JSON type.
    if (item.is_object() && item.contains("os")) PeerPayload::platformFromOs(item["os"]);
  }
  return 0;
}
