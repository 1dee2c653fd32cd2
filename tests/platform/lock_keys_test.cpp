// The local keyboard's lock keys as the X server's keyboard indicators show them, read without a
// request to the server per reading. Runs against a private X server; the reading's connection
// is opened once per process, so this suite has its process to itself under ctest.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>

#include "core_fixture.h"
#include "lock_keys.h"
#include "private_x_server.h"

#ifdef CORVANE_TEST_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

using cvtest::PrivateXServer;
using cvtest::waitUntil;

TEST(LockKeysX11, IndicatorsFollowTheKeyboardAndAReadingNeverWaitsForTheServer) {
  PrivateXServer server;
  if (!server.start()) GTEST_SKIP() << "no private X server (Xvfb) to read indicators from";
  qputenv("DISPLAY", server.display.toLocal8Bit());
  // The keyboard: a second client locks and unlocks modifiers as a user's lock keys do.
  Display *keyboard = XOpenDisplay(server.display.toLocal8Bit().constData());
  ASSERT_NE(keyboard, nullptr);
  const auto lock = [&](unsigned mask, bool on) {
    XkbLockModifiers(keyboard, XkbUseCoreKbd, mask, on ? mask : 0);
    XSync(keyboard, False);
  };
  lock(LockMask, true);
  // The first reading opens the connection and reads the state in force.
  EXPECT_TRUE(cv::systemLockKeys().capsLock);
  EXPECT_FALSE(cv::systemLockKeys().numLock);

  struct Step {
    const char *what;
    unsigned mask;
    bool on;
    bool cv::LockKeys::*field;
  } steps[] = {{"caps off", LockMask, false, &cv::LockKeys::capsLock},
               {"num on", Mod2Mask, true, &cv::LockKeys::numLock},
               {"caps on", LockMask, true, &cv::LockKeys::capsLock},
               {"num off", Mod2Mask, false, &cv::LockKeys::numLock}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    lock(s.mask, s.on);
    EXPECT_TRUE(waitUntil([&] { return cv::systemLockKeys().*s.field == s.on; }, 30000));
  }

  // With the server stopped, a reading that asked it would never come back.
  ASSERT_EQ(::kill(static_cast<pid_t>(server.process.processId()), SIGSTOP), 0);
  auto readings = std::async(std::launch::async, [] {
    bool caps = true;
    for (int i = 0; i < 1000; ++i) caps = caps && cv::systemLockKeys().capsLock;
    return caps;
  });
  const bool done = readings.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
  ::kill(static_cast<pid_t>(server.process.processId()), SIGCONT);
  ASSERT_TRUE(done) << "a reading waited for the X server";
  EXPECT_TRUE(readings.get());
  XCloseDisplay(keyboard);
}

}  // namespace
#endif
