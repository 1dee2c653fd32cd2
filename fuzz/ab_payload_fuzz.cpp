// The address books' outside texts: the account server's list and write answers, the legacy
// book's blob, shared profiles, and the cache the core hands back at start. Each reader either
// takes the text or fails with its own error; none crashes or hangs.
#include <QCoreApplication>
#include <QTemporaryDir>

#include "common/kivs/account_payloads.h"
#include "core_fixture.h"
#include "fuzz_entry.h"
#include "models/ab_model.h"
#include "models/native_model.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

struct AbFuzz {
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<QTemporaryDir> configDir;
  std::unique_ptr<cv::WindowContext> ctx;
  std::unique_ptr<AbModel> model;
  std::shared_ptr<LegacyAb> legacy;
};

AbFuzz &abFuzz() {
  static auto *s = new AbFuzz;
  return *s;
}

template <typename F>
void abReads(F &&f) {
  try {
    f();
  } catch (const std::exception &) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  AbFuzz &s = abFuzz();
  s.configDir = std::make_unique<QTemporaryDir>();
  qputenv("CORVANE_CONFIG_DIR", s.configDir->path().toUtf8());
  s.app = std::make_unique<QCoreApplication>(*argc, *argv);
  s.ctx = std::make_unique<cv::WindowContext>(0);
  PlatformFFI::of(*s.ctx).setBind(std::make_unique<CorvaneImpl>(*s.ctx, cvtest::Core::get().lookup()));
  s.model = std::make_unique<AbModel>(*s.ctx);
  s.legacy = std::make_shared<LegacyAb>(s.ctx.get(), s.model.get(), 2);
  return 0;
}

extern "C" void CorvaneFuzzReplayDone() {
  AbFuzz &s = abFuzz();
  cvtest::drainPendingTasks();
  s.legacy.reset();
  s.model.reset();
  s.ctx.reset();
  s.app.reset();
  s.configDir.reset();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  AbFuzz &s = abFuzz();
  const QByteArray body(reinterpret_cast<const char *>(data), qsizetype(size));
  for (int status : {200, 401, 500}) {
    abReads([&] { (void)AbModel::jsonDecodeRespList(body, status); });
    abReads([&] { (void)AbModel::jsonDecodeRespMap(body, status); });
    (void)AbModel::jsonDecodeActionResp(status, body);
  }
  nlohmann::json v;
  try {
    v = parseBoundedJson(body.toStdString());
  } catch (const std::exception &) {
    return 0;
  }
  abReads([&] { s.legacy->deserialize(v); });
  abReads([&] { (void)s.legacy->serialize().dump(); });
  abReads([&] { s.model->deserializeCache(v); });
  (void)s.model->allPeers();
  abReads([&] { s.model->saveCache(); });
  const nlohmann::json items = v.is_array() ? v : nlohmann::json::array({v});
  for (const auto &item : items) abReads([&] { (void)AbProfile::fromJson(item); });
  // The blob inside a legacy answer, as the pull reads it.
  if (v.is_object() && v.contains("data") && v["data"].is_string())
    abReads([&] { s.legacy->deserialize(parseBoundedJson(v["data"].get<std::string>())); });
  return 0;
}
