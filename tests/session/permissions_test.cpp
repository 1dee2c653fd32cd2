// Permissions and the session's small state: the keyboard permission with its relative-mouse rule,
// the connection type, view-only, and the keyboard mode chosen for the peer.
#include <QLabel>
#include <QSignalSpy>

#include "common/translate.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/peer_states.h"
#include "common/state_model.h"
#include "overlay_host.h"
#include "session_fixture.h"

using namespace sessiontest;

namespace {

const QString kPermPeer = QStringLiteral("perm-peer");

class PermissionsTest : public QuietPeerTest {
 protected:
  PermissionsTest() : QuietPeerTest(kPermPeer) {}
  void SetUp() override {
    QuietPeerTest::SetUp();
    w = &window(1);
    ConnectionTypeState::init(w->ctx, kPermPeer);
    ffi = startQuiet(w->ctx);
    ffi->ffiModel()->peerInfo()->version = QStringLiteral("1.3.0");
  }
  void TearDown() override {
    run(ffi->close());
    ffi.reset();
    QuietPeerTest::TearDown();
  }
  int toasts(const QString &text) {
    cv::OverlayHost *host = cv::OverlayHost::existing(w->widget.get());
    if (!host) return 0;
    int n = 0;
    for (QWidget *p : host->passiveWidgets()) {
      const auto labels = p->findChildren<QLabel *>();
      for (QLabel *l : labels) n += l->text() == text;
      if (auto *l = qobject_cast<QLabel *>(p)) n += l->text() == text;
    }
    return n;
  }
  // Chooses the keyboard mode with the window's input source, then answers what the app set.
  std::vector<std::string> modesSet(const QString &source) {
    core().script("main_get_input_source", {{"value", source.toStdString()}});
    StateGlobal::instance(w->ctx).getInputSource(true);
    core().clearScripts();
    core().clearCalls();
    run(ffi->ffiModel()->checkDesktopKeyboardMode());
    QCoreApplication::processEvents();
    std::vector<std::string> out;
    for (const auto &c : callsFor("session_set_keyboard_mode", ffi->sessionId)) out.push_back(c["value"]);
    return out;
  }

  Window *w = nullptr;
  std::shared_ptr<FFI> ffi;
};

}  // namespace

TEST_F(PermissionsTest, APeerCannotGrowThePermissionsWithoutEnd) {
  FfiModel &m = *ffi->ffiModel();
  m.updatePermission({{"name", "permission"}, {"keyboard", "true"}, {"clipboard", "false"}}, kPermPeer);
  // Thousands of made-up names, one event each, and an over-long one: only the first few dozen are
  // kept, and the permissions already known still change.
  for (int i = 0; i < 2000; ++i) m.updatePermission({{"name", "permission"}, {"p" + std::to_string(i), "true"}}, kPermPeer);
  m.updatePermission({{"name", "permission"}, {std::string(65, 'x'), "true"}, {"clipboard", "true"}}, kPermPeer);
  EXPECT_EQ(m.permissions().size(), 64);
  EXPECT_FALSE(m.permissions().contains(QString(65, QLatin1Char('x'))));
  EXPECT_TRUE(m.permissions().value(QStringLiteral("clipboard")));
  m.updatePermission({{"name", "permission"}, {"keyboard", "false"}}, kPermPeer);
  EXPECT_FALSE(m.keyboard());
}

TEST_F(PermissionsTest, LosingTheKeyboardEndsRelativeMouseModeWithOneToast) {
  FfiModel &m = *ffi->ffiModel();
  EXPECT_TRUE(m.keyboard());  // nothing known yet: every permission counts as granted
  const QString tip = translate(w->ctx, QStringLiteral("rel-mouse-permission-lost-tip"));
  // A peer that supports the mode and a laid-out image: the mode turns on.
  m.peerInfo()->version = QStringLiteral("1.4.5");
  m.peerInfo()->platform = QStringLiteral("Windows");
  ffi->inputModel()->updateImageWidgetSize(QSize(800, 600));
  ASSERT_TRUE(ffi->inputModel()->setRelativeMouseMode(true));
  ASSERT_TRUE(cvtest::waitUntil([&] { return ffi->inputModel()->relativeMouseMode(); }));
  m.updatePermission({{"name", "permission"}, {"keyboard", "false"}}, kPermPeer);
  EXPECT_FALSE(ffi->inputModel()->relativeMouseMode());
  EXPECT_FALSE(findPeerState<KeyboardEnabledState>(w->ctx, kPermPeer)->value());
  EXPECT_EQ(toasts(tip), 1);
  ffi->inputModel()->setRelativeMouseMode(true);
  m.updatePermission({{"name", "permission"}, {"keyboard", "false"}}, kPermPeer);
  EXPECT_EQ(toasts(tip), 1);  // it was denied already
  m.updatePermission({{"name", "permission"}, {"keyboard", "true"}, {"clipboard", "yes"}}, kPermPeer);
  EXPECT_TRUE(findPeerState<KeyboardEnabledState>(w->ctx, kPermPeer)->value());
  EXPECT_FALSE(m.permissions().value(QStringLiteral("clipboard")));  // only "true" grants
  EXPECT_EQ(toasts(tip), 1);
}

TEST_F(PermissionsTest, ConnectionReadyWithoutStreamTypeIsValid) {
  ffi->ffiModel()->setConnectionType(kPermPeer, true, false, QString());
  auto ct = ConnectionTypeState::find(w->ctx, kPermPeer);
  EXPECT_EQ(ct->secure(), QStringLiteral("secure"));
  EXPECT_EQ(ct->direct(), QStringLiteral("_relay"));
  EXPECT_EQ(ct->streamType(), QString());
  EXPECT_TRUE(ct->isValid());
}

TEST_F(PermissionsTest, ViewOnlyFollowsThePeerVersionAndTheRemoteCursorToggle) {
  FfiModel &m = *ffi->ffiModel();
  auto shown = findPeerState<ShowRemoteCursorState>(w->ctx, kPermPeer);
  QSignalSpy changed(&m, &FfiModel::changed);
  m.peerInfo()->version = QStringLiteral("1.1.9");
  m.setViewOnly(kPermPeer, true);
  EXPECT_FALSE(m.viewOnly);
  EXPECT_EQ(changed.count(), 0);

  m.peerInfo()->version = QStringLiteral("1.3.0");
  m.setViewOnly(kPermPeer, true);
  EXPECT_TRUE(m.viewOnly);
  EXPECT_TRUE(shown->value());
  core().script("session_get_toggle_option_sync", {{"value", false}});
  m.setViewOnly(kPermPeer, false);
  EXPECT_FALSE(m.viewOnly);
  EXPECT_FALSE(shown->value());
  EXPECT_EQ(changed.count(), 2);
}

TEST_F(PermissionsTest, KeyboardModeIsTheFirstSupportedForTheInputSource) {
  // The quiet peer supports every mode until told otherwise.
  EXPECT_EQ(modesSet(QStringLiteral("Input source 2")), std::vector<std::string>{"map"});
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", kPermPeer.toStdString()}, {"quiet", true}, {"keyboard_modes", {"legacy"}}})["ok"]);
  EXPECT_EQ(modesSet(QStringLiteral("Input source 2")), std::vector<std::string>{"legacy"});
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", kPermPeer.toStdString()}, {"quiet", true}, {"keyboard_modes", json::array()}})["ok"]);
  EXPECT_TRUE(modesSet(QStringLiteral("Input source 2")).empty());

  // Another source keeps a supported current mode, else takes the first of map, translate, legacy.
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", kPermPeer.toStdString()}, {"quiet", true}, {"keyboard_modes", {"translate", "legacy"}}})["ok"]);
  cvtest::await(PlatformFFI::of(w->ctx).bind().sessionSetKeyboardMode(ffi->sessionId, QStringLiteral("translate")));
  EXPECT_TRUE(modesSet(QStringLiteral("Input source 1")).empty());
  cvtest::await(PlatformFFI::of(w->ctx).bind().sessionSetKeyboardMode(ffi->sessionId, QStringLiteral("map")));
  EXPECT_EQ(modesSet(QStringLiteral("Input source 1")), std::vector<std::string>{"translate"});
}
