// Sessions against the stand-in core's simulated peer, through the real bridge.
#pragma once

#include <QUuid>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core_fixture.h"

namespace simtest {

using nlohmann::json;

// Where this test program keeps its files; set before the core is first used.
struct Paths {
  std::string root, config, control;
  static const Paths &get();
};

// What one session's stream delivered.
struct Session {
  QUuid id;
  QString peer;
  std::unique_ptr<CoreStream<EventToUI>> stream;
  std::vector<json> events;      // decoded event items
  std::vector<int64_t> frames;   // display of each frame notice
  std::vector<std::pair<int64_t, bool>> textures;
  bool done = false;

  std::string idText() const { return id.toString(QUuid::WithoutBraces).toStdString(); }
  // Index of the first event with that name (and msgbox type), -1 when none.
  int indexOf(const std::string &name, const std::string &type = "") const;
  const json *first(const std::string &name, const std::string &type = "") const;
  size_t framesOf(int64_t display) const;
};

class SimTest : public cvtest::CoreTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Adds and starts a session; the stream is listened to at once.
  Session &open(const QString &peer, const QString &password = QString(), bool fileTransfer = false);
  void attach(Session &s, std::unique_ptr<CoreStream<EventToUI>> stream);
  bool waitFor(Session &s, const std::string &name, const std::string &type = "", int ms = 30000);
  // Spins the event loop for a while and reports whether `what` stayed false.
  static bool staysFalse(const std::function<bool()> &what, int ms);
  void close(Session &s);
  const uint8_t *rgba(const Session &s, int32_t display);

  cv::WindowContext context;
  CorvaneImpl impl{context, core().lookup()};
  std::vector<std::unique_ptr<Session>> sessions;
};

}  // namespace simtest
