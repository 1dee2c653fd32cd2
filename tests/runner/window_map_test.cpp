// The program's main window on a real X server whose window manager loses the first map request,
// as one that is starting can: the window must still come up.
#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "core_fixture.h"
#include "private_x_server.h"
#include "program_env.h"

#ifdef CORVANE_TEST_XCB
#include <xcb/xcb.h>

namespace {

// A window manager of the test's own: it takes the screen's redirection as any manager does,
// drops the first map request of each window, and maps a window at every later request.
struct ForgetfulWindowManager {
  xcb_connection_t *c = nullptr;
  // Counts the map requests of each window, the dropped one included, while mapped holds the
  // windows the server has reported as mapped. The test needs both to tell a repeated request from
  // a window that became visible some other way.
  std::map<xcb_window_t, int> requests;
  std::set<xcb_window_t> mapped;

  // Selecting substructure redirection on the root is what makes a client the window manager, and
  // X grants it to one client at a time. The checked request waits for the server's answer, so a
  // refusal makes this return false.
  bool start(const QString &display) {
    c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    if (xcb_connection_has_error(c)) return false;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_generic_error_t *error = xcb_request_check(c, xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask));
    free(error);
    return !error;
  }
  // xcb_connect returns a connection object even when connecting failed, so a failed start is
  // released here too.
  ~ForgetfulWindowManager() {
    if (c) xcb_disconnect(c);
  }
  // Handles what has arrived.
  void handleEvents() {
    while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
      // The top bit only marks events sent by another client, so it is masked off before comparing
      // types.
      switch (event->response_type & 0x7f) {
        case XCB_MAP_REQUEST: {
          const xcb_window_t window = reinterpret_cast<xcb_map_request_event_t *>(event)->window;
          // A window's first request raises its count to 1 and is dropped; the second raises it to
          // 2 and maps the window.
          if (++requests[window] > 1) xcb_map_window(c, window);
          break;
        }
        case XCB_MAP_NOTIFY: mapped.insert(reinterpret_cast<xcb_map_notify_event_t *>(event)->window); break;
        default: break;
      }
      free(event);
    }
    // xcb_map_window only queues its request; without the flush it could sit in the buffer while
    // the test waits.
    xcb_flush(c);
  }
  QString name(xcb_window_t window) {
    // The length is counted in 4-byte units, so 256 reads up to 1024 bytes of the title. The value
    // has no terminating zero, hence the explicit length below.
    xcb_get_property_reply_t *reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
    if (!reply) return {};
    const QString text = QString::fromUtf8(static_cast<const char *>(xcb_get_property_value(reply)),
                                           xcb_get_property_value_length(reply));
    free(reply);
    return text;
  }
};

TEST(RunnerWindowSystemTest, AMainWindowWhoseFirstMapRequestTheWindowManagerLostStillComesUp) {
  cvtest::PrivateXServer server;
  if (!server.start()) GTEST_SKIP() << "no private X server (Xvfb)";
  ForgetfulWindowManager manager;
  // The redirection must be in place before the program starts, or its first map request would
  // take effect directly and nothing would be lost.
  ASSERT_TRUE(manager.start(server.display));

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  QProcess program;
  QProcessEnvironment env = cvtest::ownProgramEnvironment(home.path(), QStringLiteral("xcb"));
  env.insert(QStringLiteral("DISPLAY"), server.display);
  env.insert(QStringLiteral("HOME"), home.path());
  program.setProcessEnvironment(env);
  program.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/Taveron"), {});
  ASSERT_TRUE(program.waitForStarted(20000));

  xcb_window_t shown = 0;
  // The condition doubles as the manager's event loop: requests are answered only when it is
  // polled.
  const bool up = cvtest::waitUntil([&] {
    manager.handleEvents();
    for (const auto &[window, count] : manager.requests)
      if (count > 1 && manager.mapped.count(window)) shown = window;
    // A program that exits ends the wait early with shown still 0, which is why the check below
    // needs both values.
    return shown != 0 || program.state() != QProcess::Running;
  }, 60000);
  EXPECT_TRUE(up && shown) << "the window whose request was lost was never asked for again; requests: "
                           << manager.requests.size();
  if (shown) EXPECT_EQ(manager.name(shown), QStringLiteral("Taveron"));
  EXPECT_EQ(program.state(), QProcess::Running);
  program.kill();
  program.waitForFinished(10000);
}

}  // namespace
#endif
