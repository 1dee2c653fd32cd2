// The Display menu's entry builders: which entries a session gets, their state and what choosing
// them asks of the core.
#include <QStringList>
#include <gtest/gtest.h>

#include "../session/session_fixture.h"
#include "models/display_menu_entries.h"
#include "models/ffi_model.h"
#include "models/quality_monitor_model.h"
#include "recording_prompts.h"

using namespace sessiontest;

namespace {

// One id serves the session, the stored options and the state lookups. If they differed, an option
// set by a test would not reach the entries it builds.
const QString kEntriesPeer = QStringLiteral("424242001");

// Runs a builder's coroutine to its end from plain test code. An inner coroutine awaits it and
// leaves the result or the exception in locals here, while waitUntil waits for the flag.
template <typename T>
T runTask(QCoro::Task<T> task) {
  std::optional<T> out;
  bool done = false;
  std::exception_ptr error;
  // The lambda captures nothing and gets pointers as parameters. Parameters are copied into the
  // coroutine's frame, while captures would live in the temporary lambda, which is gone once this
  // statement ends although the coroutine may still be suspended.
  [](QCoro::Task<T> t, std::optional<T> *o, bool *d, std::exception_ptr *e) -> QCoro::Task<> {
    try {
      *o = co_await std::move(t);
    } catch (...) {
      *e = std::current_exception();
    }
    *d = true;
  }(std::move(task), &out, &done, &error);
  // The flag is set after a result and after an exception alike, so a builder that throws ends the
  // wait at once and does not use up the timeout.
  if (!cvtest::waitUntil([&] { return done; })) throw std::runtime_error("builder did not finish");
  // This must come before the result is read: after an exception the optional is empty.
  if (error) std::rethrow_exception(error);
  return *out;
}

// Keeps the order of the entries, so comparing with a list of labels also checks their order in
// the menu.
template <typename M>
QStringList labelsOf(const std::vector<M> &entries) {
  QStringList out;
  for (const auto &e : entries) out << e.child;
  return out;
}

// Returns the first entry with this label, or null when there is none. The pointer leads into the
// given vector, so it must not be used after that vector is assigned anew or destroyed.
template <typename M>
const M *entry(const std::vector<M> &entries, const QString &label) {
  for (const auto &e : entries)
    if (e.child == label) return &e;
  return nullptr;
}

// The defaults describe a plain peer, and a case names only what differs. Designated initializers
// must follow the order of declaration, so moving a field here breaks the cases that name it.
struct PeerShape {
  QString platform = QStringLiteral("Linux");
  QString version = QStringLiteral("1.3.0");
  int displays = 1;
  json additions = json::object();
  bool multiUi = false;
  // Counts from 0, so 1 is the display that users see as Display 2; -1 stands for all displays
  // shown together.
  int current = 0;
};

class DisplayEntriesTest : public QuietPeerTest {
 protected:
  DisplayEntriesTest() : QuietPeerTest(kEntriesPeer) {}
  // The recorder is installed before the session starts, so prompts from then on land in it. The
  // shape comes last because it writes into the session's own peer info.
  void SetUp() override {
    QuietPeerTest::SetUp();
    win = &window(1);
    prompts = cvtest::RecordingPrompts::installIn(win->ctx);
    ffi = startQuiet(win->ctx);
    shape(PeerShape{});
  }
  // The session is let go first and the tasks still pending are run to their end before the base
  // class takes down what they may use.
  void TearDown() override {
    ffi.reset();
    cvtest::drainPendingTasks();
    QuietPeerTest::TearDown();
  }
  // Writes straight into the live peer info and sets each of these fields, so nothing of an
  // earlier shape remains. Permissions, view-only and stored options are not touched and carry
  // over between the cases of a test.
  void shape(const PeerShape &p) {
    PeerInfo &pi = *ffi->ffiModel()->peerInfo();
    pi.platform = p.platform;
    pi.version = p.version;
    QList<RemoteDisplay> displays;
    // The displays stand side by side: the second starts at x = 1920, where the first ends.
    for (int i = 0; i < p.displays; ++i) displays.append(RemoteDisplay{1920.0 * i, 0, 1920, 1080});
    pi.setDisplays(displays);
    pi.platformAdditions = p.additions;
    pi.isSupportMultiUiSession = p.multiUi;
    pi.currentDisplay = p.current;
  }
  // Stores the option on the simulated core without going through a menu entry. A failing ASSERT
  // leaves only this helper, and the test itself goes on.
  void toggleOn(const char *key, bool on = true) {
    ASSERT_TRUE(sim({{"cmd", "set_option"}, {"store", "toggle"}, {"peer", kEntriesPeer.toStdString()}, {"key", key}, {"value", on}})
                    .value("ok", false));
  }
  // Only the calls made for this test's session, so counts are not disturbed by calls for others.
  std::vector<json> calls(const std::string &op) { return callsFor(op, ffi->sessionId); }

  Window *win = nullptr;
  std::shared_ptr<cvtest::RecordingPrompts> prompts;
  std::shared_ptr<FFI> ffi;
};

}  // namespace

// A camera view keeps only the quality monitor row. Denied audio takes away Mute, denied clipboard
// its row, denied keyboard both the clipboard and the lock row, and an Android peer has no lock
// row.
TEST_F(DisplayEntriesTest, DisplayTogglesFollowKindPermissionsViewOnlyAndVersion) {
  const QString q = QStringLiteral("Show quality monitor"), mute = QStringLiteral("Mute"),
                file = QStringLiteral("Enable file copy and paste"), clip = QStringLiteral("Disable clipboard"),
                lock = QStringLiteral("Lock after session end");
  const struct {
    const char *name;
    ConnType kind;
    PermissionMap perms;
    PeerShape peer;
    // The file row appears when the peer reports has_file_clipboard, even as false, and this side
    // supports it. The older Windows peer reports nothing and gets the row even with this set to
    // false.
    bool localFileClipboard;
    QStringList labels;
  } cases[] = {
      {"plain linux peer", ConnType::defaultConn, {}, {}, true, {q, mute, clip, lock}},
      {"file clipboard reported", ConnType::defaultConn, {}, {.additions = {{"has_file_clipboard", false}}}, true,
       {q, mute, file, clip, lock}},
      {"no local file clipboard", ConnType::defaultConn, {}, {.additions = {{"has_file_clipboard", true}}}, false,
       {q, mute, clip, lock}},
      {"older windows peer", ConnType::defaultConn, {}, {.platform = QStringLiteral("Windows"), .version = QStringLiteral("1.2.3")},
       false, {q, mute, file, clip, lock}},
      {"older linux peer", ConnType::defaultConn, {}, {.version = QStringLiteral("1.2.3")}, true, {q, mute, clip, lock}},
      {"audio and clipboard denied", ConnType::defaultConn,
       {{QStringLiteral("audio"), false}, {QStringLiteral("clipboard"), false}}, {}, true, {q, lock}},
      {"keyboard denied", ConnType::defaultConn, {{QStringLiteral("keyboard"), false}}, {}, true, {q, mute}},
      {"android peer", ConnType::defaultConn, {}, {.platform = QStringLiteral("Android")}, true, {q, mute, clip}},
      {"camera view", ConnType::viewCamera, {}, {}, true, {q}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Changes this side's own ability, which must be in place before the builder runs.
    ASSERT_TRUE(sim({{"cmd", "local"}, {"file_clipboard", c.localFileClipboard}}).value("ok", false));
    ffi->connType = c.kind;
    // The map replaces the one before, and what it does not name is granted: "keyboard denied"
    // follows a case without audio, yet expects Mute again.
    ffi->ffiModel()->setPermissions(c.perms);
    shape(c.peer);
    EXPECT_EQ(labelsOf(runTask(toolbarDisplayToggle(kEntriesPeer, ffi))), c.labels);
  }
}

TEST_F(DisplayEntriesTest, ViewOnlyChecksDisableClipboardAndDisablesTheRest) {
  // The file option is stored as on beforehand, so the checks below can tell a row that is locked
  // from one that has lost its value.
  toggleOn("enable-file-copy-paste");
  shape({.additions = {{"has_file_clipboard", true}}});
  for (bool viewOnly : {false, true}) {
    SCOPED_TRACE(viewOnly);
    ffi->ffiModel()->viewOnly = viewOnly;
    const auto rows = runTask(toolbarDisplayToggle(kEntriesPeer, ffi));
    const auto *clip = entry(rows, QStringLiteral("Disable clipboard"));
    ASSERT_NE(clip, nullptr);
    // No clipboard option is stored here, so the check mark follows view-only itself: false in the
    // first round, true in the second.
    EXPECT_EQ(clip->value, std::optional(viewOnly));
    EXPECT_EQ(clip->enabled(), !viewOnly);
    // View-only locks this row but leaves its stored value on show.
    EXPECT_EQ(entry(rows, QStringLiteral("Enable file copy and paste"))->value, std::optional(true));
    EXPECT_EQ(entry(rows, QStringLiteral("Enable file copy and paste"))->enabled(), !viewOnly);
    EXPECT_EQ(entry(rows, QStringLiteral("Lock after session end"))->enabled(), !viewOnly);
    // Mute is not among the locked rows: it can still be changed in view-only.
    EXPECT_TRUE(entry(rows, QStringLiteral("Mute"))->enabled());
  }
}

TEST_F(DisplayEntriesTest, MultiDisplayAndTrueColorRowsAndWhatTheySend) {
  // This side gets two displays as well as the peer, as one of the rows offers to use all of them.
  ASSERT_TRUE(sim({{"cmd", "local"}, {"displays", {{0, 0, 1920, 1080}, {1920, 0, 1920, 1080}}}}).value("ok", false));
  // Awaited so that the default is stored before the builder reads it.
  cvtest::await(PlatformFFI::of(win->ctx).bind().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QStringLiteral("Y")));
  shape({.version = QStringLiteral("1.2.4"), .displays = 2, .multiUi = true});
  ffi->qualityMonitorModel()->data.codecFormat = QStringLiteral("VP9");
  auto rows = runTask(toolbarDisplayToggle(kEntriesPeer, ffi));
  // The first four rows are the ones a plain Linux peer gets: quality monitor, mute, clipboard and
  // lock. Only what follows them is of interest here.
  EXPECT_EQ(labelsOf(rows).mid(4), (QStringList{QStringLiteral("Show displays as individual windows"),
                                                QStringLiteral("Use all my displays for the remote session"),
                                                QStringLiteral("True color (4:4:4)")}));

  // The two window rows turn their bool into the texts "Y" and "N", as the checks below show.
  entry(rows, QStringLiteral("Show displays as individual windows"))->onChanged(true);
  entry(rows, QStringLiteral("Use all my displays for the remote session"))->onChanged(false);
  entry(rows, QStringLiteral("Mute"))->onChanged(std::nullopt);  // no value: nothing
  entry(rows, QStringLiteral("True color (4:4:4)"))->onChanged(true);
  // The true-color row stores its option and also has the codec chosen anew. Waiting for that
  // second call lets the checks below read a finished record.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !calls("session_change_prefer_codec").empty(); }));
  EXPECT_EQ(calls("session_set_displays_as_individual_windows").at(0)["value"], "Y");
  EXPECT_EQ(calls("session_set_use_all_my_displays_for_the_remote_session").at(0)["value"], "N");
  const auto toggles = calls("session_toggle_option");
  // Exactly one toggle: the true-color one. Mute, called without a value, has added none.
  ASSERT_EQ(toggles.size(), 1u);
  EXPECT_EQ(toggles[0]["value"], "i444");

  // The individual-windows row goes in privacy mode that forbids switching, and without the user default.
  PrivacyModeState::find(win->ctx, kEntriesPeer)->set(QStringLiteral("privacy_mode_impl_mag"));
  // The peer is a Linux one, for which privacy mode rules out switching displays, so the row goes
  // although the user default is still on.
  rows = runTask(toolbarDisplayToggle(kEntriesPeer, ffi));
  EXPECT_EQ(entry(rows, QStringLiteral("Show displays as individual windows")), nullptr);
  // Privacy mode is cleared before the default is, so the next missing row is due to the default
  // alone.
  PrivacyModeState::find(win->ctx, kEntriesPeer)->set(QString());
  cvtest::await(PlatformFFI::of(win->ctx).bind().mainSetUserDefaultOption(QStringLiteral("show_monitors_toolbar"), QString()));
  // The true-color row depends on the running codec: present with VP9 above, gone with H264.
  ffi->qualityMonitorModel()->data.codecFormat = QStringLiteral("H264");
  rows = runTask(toolbarDisplayToggle(kEntriesPeer, ffi));
  EXPECT_EQ(entry(rows, QStringLiteral("Show displays as individual windows")), nullptr);
  EXPECT_EQ(entry(rows, QStringLiteral("True color (4:4:4)")), nullptr);
}

// Follow and focus need more than one display, a single one in view and a peer that is neither old
// nor on Wayland. Zoom needs a view style other than the original one. A Wayland peer loses the
// show row, an Android peer all of them.
TEST_F(DisplayEntriesTest, CursorRowsAndTheirLocks) {
  const QString show = QStringLiteral("Show remote cursor"), follow = QStringLiteral("Follow remote cursor"),
                focus = QStringLiteral("Follow remote window focus"), zoom = QStringLiteral("Zoom cursor");
  const struct {
    const char *name;
    PeerShape peer;
    const char *viewStyle;
    QStringList labels;
  } cases[] = {
      {"one display, original", {}, "original", {show}},
      {"two displays, adaptive", {.displays = 2}, "adaptive", {show, follow, focus, zoom}},
      {"two displays, all shown", {.displays = 2, .current = -1}, "original", {show}},
      {"older peer", {.version = QStringLiteral("1.2.3"), .displays = 2}, "original", {show}},
      {"wayland peer", {.displays = 2, .additions = {{"is_wayland", true}}}, "custom", {zoom}},
      {"android peer", {.platform = QStringLiteral("Android"), .displays = 2}, "adaptive", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    shape(c.peer);
    // The style is stored through the bridge and awaited, because the builder reads it back from
    // there.
    cvtest::await(PlatformFFI::of(win->ctx).bind().sessionSetViewStyle(ffi->sessionId, QString::fromLatin1(c.viewStyle)));
    EXPECT_EQ(labelsOf(runTask(toolbarCursor(kEntriesPeer, ffi))), c.labels);
  }

  // Following the remote cursor turns showing it on and locks it.
  shape({.displays = 2});
  toggleOn("follow-remote-cursor");
  // Building the rows does more than list them: it also brings the lock and show states in line
  // with the stored option, and the next two checks rely on that.
  const auto rows = runTask(toolbarCursor(kEntriesPeer, ffi));
  EXPECT_TRUE(ShowRemoteCursorLockState::find(win->ctx, kEntriesPeer)->value());
  EXPECT_TRUE(ShowRemoteCursorState::find(win->ctx, kEntriesPeer)->value());
  EXPECT_FALSE(entry(rows, show)->enabled());
  // Turning the option off releases the lock only after asynchronous work, hence the wait.
  entry(rows, follow)->onChanged(false);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !ShowRemoteCursorLockState::find(win->ctx, kEntriesPeer)->value(); }));
  EXPECT_TRUE(ShowRemoteCursorState::find(win->ctx, kEntriesPeer)->value()) << "stopping to follow leaves it shown";
}

// Without a list from the peer, or with one pair, there is a single entry with the general label;
// two pairs show their own labels. An empty list gives no entry, unlike a missing one.
TEST_F(DisplayEntriesTest, PrivacyModeEntriesByListAndPermission) {
  // Each pair holds the implementation's key, which is sent and kept as the state, and then the
  // label to show.
  const json one = json::array({json::array({"privacy_mode_impl_virtual_display", "Virtual display"})});
  const json two = json::array({json::array({"privacy_mode_impl_mag", "Magnifier"}),
                                json::array({"privacy_mode_impl_virtual_display", "Virtual display"})});
  const struct {
    const char *name;
    json additions;
    bool permitted;
    // The key of the implementation that is on, empty when off. Without permission only the entry
    // that is on remains, so privacy mode can still be ended.
    QString state;
    QStringList labels;
    std::vector<bool> enabled;
  } cases[] = {
      {"absent list", json::object(), true, {}, {QStringLiteral("Privacy mode")}, {true}},
      {"absent list, not permitted, off", json::object(), false, {}, {}, {}},
      {"absent list, not permitted, on", json::object(), false, QStringLiteral("privacy_mode_impl_mag"),
       {QStringLiteral("Privacy mode")}, {true}},
      {"empty list", {{"supported_privacy_mode_impl", json::array()}}, true, {}, {}, {}},
      {"one pair", {{"supported_privacy_mode_impl", one}}, true, {}, {QStringLiteral("Privacy mode")}, {true}},
      {"two pairs", {{"supported_privacy_mode_impl", two}}, true, {},
       {QStringLiteral("Magnifier"), QStringLiteral("Virtual display")}, {true, true}},
      {"two pairs, not permitted, one on", {{"supported_privacy_mode_impl", two}}, false,
       QStringLiteral("privacy_mode_impl_virtual_display"), {QStringLiteral("Virtual display")}, {true}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    shape({.additions = c.additions});
    ffi->ffiModel()->setPermissions({{QStringLiteral("privacy_mode"), c.permitted}});
    // This builder returns its entries directly, so it needs no runTask.
    const auto rows = toolbarPrivacyMode(c.state, ffi);
    EXPECT_EQ(labelsOf(rows), c.labels);
    std::vector<bool> enabled;
    for (const auto &r : rows) enabled.push_back(r.enabled());
    EXPECT_EQ(enabled, c.enabled);
  }
  // View-only disables every entry.
  ffi->ffiModel()->viewOnly = true;
  shape({.additions = {{"supported_privacy_mode_impl", two}}});
  for (const auto &r : toolbarPrivacyMode(QString(), ffi)) EXPECT_FALSE(r.enabled());
}

// The entry has the general label, yet it must send the key from the peer's list. Each step builds
// its entries anew, so they reflect the state and the display of that moment.
TEST_F(DisplayEntriesTest, PrivacyModeSendsTheImplementationOrAsksForDisplayOne) {
  const json one = json::array({json::array({"privacy_mode_impl_virtual_display", "Virtual display"})});
  shape({.displays = 2, .additions = {{"supported_privacy_mode_impl", one}}});
  const QDateTime before = TogglePrivacyModeTime::get(win->ctx);
  // Before the first toggle the stored time lies about an hour back. The range of 3500 to 3700
  // seconds leaves room for a slow run.
  EXPECT_LT(before.secsTo(QDateTime::currentDateTime()), 3700);
  EXPECT_GT(before.secsTo(QDateTime::currentDateTime()), 3500);
  toolbarPrivacyMode(QString(), ffi).at(0).onChanged(true);
  auto sent = calls("session_toggle_privacy_mode");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["implKey"], "privacy_mode_impl_virtual_display");
  EXPECT_EQ(sent[0]["on"], true);
  // Sending the request also moves the time forward, from an hour ago to now.
  EXPECT_GT(TogglePrivacyModeTime::get(win->ctx), before);

  // Display 2 shown: turning on is refused with a box, turning off never is.
  ffi->ffiModel()->peerInfo()->currentDisplay = 1;
  toolbarPrivacyMode(QString(), ffi).at(0).onChanged(true);
  // Still the one call from before: the refused request never reached the core.
  EXPECT_EQ(calls("session_toggle_privacy_mode").size(), 1u);
  const auto boxes = prompts->of(cvtest::RecordingPrompts::Kind::messageBox);
  ASSERT_EQ(boxes.size(), 1);
  EXPECT_EQ(boxes[0].box.type, QStringLiteral("custom-nook-nocancel-hasclose"));
  EXPECT_EQ(boxes[0].box.title, QStringLiteral("info"));
  EXPECT_EQ(boxes[0].box.text, QStringLiteral("Please switch to Display 1 first"));
  // The state names the implementation that is on, and the second display is still in view. The
  // request goes out all the same, so the display check holds only for turning on.
  toolbarPrivacyMode(QStringLiteral("privacy_mode_impl_virtual_display"), ffi).at(0).onChanged(false);
  sent = calls("session_toggle_privacy_mode");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1]["on"], false);

  // Which peers may switch displays while privacy mode is on.
  const struct {
    QString platform, version, key;
    bool allowed;
  } rules[] = {
      {QStringLiteral("Mac OS"), QStringLiteral("1.0.0"), QStringLiteral("anything"), true},
      {QStringLiteral("Windows"), QStringLiteral("1.4.8"), QStringLiteral("privacy_mode_impl_mag"), true},
      {QStringLiteral("Windows"), QStringLiteral("1.4.8"), QStringLiteral("privacy_mode_impl_exclude_from_capture"), true},
      {QStringLiteral("Windows"), QStringLiteral("1.4.7"), QStringLiteral("privacy_mode_impl_mag"), false},
      {QStringLiteral("Windows"), QStringLiteral("1.5.0"), QStringLiteral("privacy_mode_impl_virtual_display"), false},
      {QStringLiteral("Linux"), QStringLiteral("1.5.0"), QStringLiteral("privacy_mode_impl_mag"), false},
  };
  for (const auto &r : rules) {
    PeerInfo pi;
    pi.platform = r.platform;
    pi.version = r.version;
    EXPECT_EQ(allowDisplaySwitchInPrivacyMode(win->ctx, pi, r.key), r.allowed) << r.platform.toStdString() << r.version.toStdString();
  }
}

// VP9 is not part of the answer but is listed as soon as another codec is offered: "h265" alone
// gives Auto, VP9 and H265. With all of them false there is no choice to make and the group is
// empty.
TEST_F(DisplayEntriesTest, CodecGroupFromTheAlternatives) {
  const struct {
    // A JSON string whose content is itself JSON text, as the core would answer it. Broken text or
    // a value that is not a bool gives an empty group and no exception.
    json answer;
    QStringList labels;
  } cases[] = {
      {R"({"vp8":true,"av1":false,"h264":true,"h265":false})", {QStringLiteral("Auto"), QStringLiteral("VP8"), QStringLiteral("VP9"), QStringLiteral("H264")}},
      {R"({"h265":true})", {QStringLiteral("Auto"), QStringLiteral("VP9"), QStringLiteral("H265")}},
      {R"({"vp8":false,"av1":false,"h264":false,"h265":false})", {}},
      {"not json", {}},
      {R"({"vp8":"yes"})", {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.answer.dump());
    // The script of the case before is removed first, so each case sees its own answer alone.
    core().clearScripts();
    core().script("session_alternative_codecs", {{"value", c.answer}});
    EXPECT_EQ(labelsOf(runTask(toolbarCodec(ffi))), c.labels);
  }
  core().clearScripts();
  // The running codec follows "Auto" only while the preference is "auto"; a choice is stored, then announced.
  ffi->qualityMonitorModel()->data.codecFormat = QStringLiteral("AV1");
  // The preference is stored before the rows are built, since both the label and the selection of
  // "Auto" come from it.
  cvtest::await(PlatformFFI::of(win->ctx).bind().sessionPeerOption(ffi->sessionId, QStringLiteral("codec-preference"), QStringLiteral("auto")));
  auto rows = runTask(toolbarCodec(ffi));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].child, QStringLiteral("Auto (AV1)"));
  EXPECT_TRUE(rows[0].selected());
  entry(rows, QStringLiteral("VP9"))->onChanged(QStringLiteral("vp9"));
  // The announcement comes after the choice is stored, so once it is seen the rebuilt rows can be
  // relied on to show the new preference.
  ASSERT_TRUE(cvtest::waitUntil([&] { return !calls("session_change_prefer_codec").empty(); }));
  rows = runTask(toolbarCodec(ffi));
  // The running codec is still AV1. Its name is gone only because the preference is no longer
  // "auto".
  EXPECT_EQ(rows[0].child, QStringLiteral("Auto"));
  EXPECT_TRUE(entry(rows, QStringLiteral("VP9"))->selected());
}

TEST_F(DisplayEntriesTest, ImageQualityAndViewStyleGroups) {
  std::vector<QString> opened;
  // The seam takes the place of the real dialog and notes the peer it was asked for, so openings
  // can be counted without a window.
  CustomImageQualityDialogSeam::install(win->ctx, [&](const QUuid &, const QString &peer, const std::shared_ptr<FFI> &) {
    opened.push_back(peer);
  });
  auto rows = runTask(toolbarImageQuality(kEntriesPeer, ffi));
  EXPECT_EQ(labelsOf(rows), (QStringList{QStringLiteral("Good image quality"), QStringLiteral("Balanced"),
                                         QStringLiteral("Optimize reaction time"), QStringLiteral("Custom")}));
  // Nothing has been chosen yet, so this is the default quality.
  EXPECT_TRUE(rows[1].selected());
  rows[0].onChanged(QStringLiteral("best"));
  rows[3].onChanged(std::nullopt);  // "Custom" opens its dialog even without a value
  // Both choices must have been sent before the rows are built again; "Custom" stores its choice
  // as well as opening the dialog.
  ASSERT_TRUE(cvtest::waitUntil([&] { return calls("session_set_image_quality").size() == 2; }));
  EXPECT_EQ(opened, std::vector<QString>{kEntriesPeer});
  rows = runTask(toolbarImageQuality(kEntriesPeer, ffi));
  EXPECT_TRUE(rows[3].selected());
  // Choosing the selected entry again must not be ignored, or the custom value could not be edited
  // a second time.
  rows[3].onChanged(QStringLiteral("custom"));
  EXPECT_EQ(opened.size(), 2u) << "opened again while already selected";

  auto styles = runTask(toolbarViewStyle(ffi));
  EXPECT_EQ(labelsOf(styles), (QStringList{QStringLiteral("Scale original"), QStringLiteral("Scale adaptive"),
                                           QStringLiteral("Scale custom")}));
  styles[1].onChanged(QStringLiteral("adaptive"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !calls("session_set_view_style").empty(); }));
  // An entry keeps the selection it was built with, so the group is built again to see the new
  // one.
  EXPECT_TRUE(runTask(toolbarViewStyle(ffi))[1].selected());
}

// The menu depends on the driver the peer reports: its own driver gets one check box per display,
// a third-party one only a count with buttons. Peers that are not Windows or not installed get no
// menu.
TEST_F(DisplayEntriesTest, VirtualDisplayEntriesByDriverAndPrivacy) {
  const struct {
    const char *name;
    PeerShape peer;
    QString privacy;
    VirtualDisplayMenu::Kind kind;
    // Own-driver displays are numbered from 1 and there are four boxes, so a report of {2, 3}
    // checks the second and the third.
    std::vector<bool> checked;
    // With no display there is nothing to remove, so only plus is offered; with four, plus is gone
    // and the other two are there. Privacy mode takes away all three but leaves the kind as it is.
    bool minus, plus, plugOut;
  } cases[] = {
      {"linux peer", {.additions = {{"idd_impl", "corvane_idd"}}}, {}, VirtualDisplayMenu::Kind::none, {}, false, false, false},
      {"not installed", {.platform = QStringLiteral("Windows"), .additions = {{"idd_impl", "corvane_idd"}}}, {},
       VirtualDisplayMenu::Kind::none, {}, false, false, false},
      {"own driver", {.platform = QStringLiteral("Windows"),
                      .additions = {{"idd_impl", "corvane_idd"}, {"is_installed", true}, {"corvane_virtual_displays", {2, 3}}}},
       {}, VirtualDisplayMenu::Kind::own, {false, true, true, false}, false, false, true},
      {"third party, none", {.platform = QStringLiteral("Windows"), .additions = {{"idd_impl", "thirdparty_idd"}, {"is_installed", true}}},
       {}, VirtualDisplayMenu::Kind::thirdParty, {}, false, true, false},
      {"third party, four", {.platform = QStringLiteral("Windows"),
                             .additions = {{"idd_impl", "thirdparty_idd"}, {"is_installed", true}, {"thirdparty_virtual_displays", 4}}},
       {}, VirtualDisplayMenu::Kind::thirdParty, {}, true, false, true},
      {"third party, privacy on", {.platform = QStringLiteral("Windows"),
                                   .additions = {{"idd_impl", "thirdparty_idd"}, {"is_installed", true}, {"thirdparty_virtual_displays", 2}}},
       QStringLiteral("privacy_mode_impl_mag"), VirtualDisplayMenu::Kind::thirdParty, {}, false, false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    shape(c.peer);
    // Set for each case, also when empty, so that privacy mode from one case does not reach the
    // next.
    PrivacyModeState::find(win->ctx, kEntriesPeer)->set(c.privacy);
    const VirtualDisplayMenu menu = getVirtualDisplayMenuChildren(ffi, kEntriesPeer);
    EXPECT_EQ(menu.kind, c.kind);
    std::vector<bool> checked;
    for (const auto &d : menu.displays) checked.push_back(d.value.value_or(false));
    EXPECT_EQ(checked, c.checked);
    // These members are callbacks, and an empty one means that the action is not available. The
    // cast tests for presence without running it.
    EXPECT_EQ(static_cast<bool>(menu.minus), c.minus);
    EXPECT_EQ(static_cast<bool>(menu.plus), c.plus);
    EXPECT_EQ(static_cast<bool>(menu.plugOutAll), c.plugOut);
  }
  PrivacyModeState::find(win->ctx, kEntriesPeer)->set(QString());
  // No virtual display is reported here, yet the boxes are there, all unchecked, and can be
  // switched on.
  shape({.platform = QStringLiteral("Windows"), .additions = {{"idd_impl", "corvane_idd"}, {"is_installed", true}}});
  int callbacks = 0;
  const VirtualDisplayMenu menu = getVirtualDisplayMenuChildren(ffi, kEntriesPeer, [&] { ++callbacks; });
  // The vector counts from 0 and the label from 1, and the number sent to the core is the label's:
  // displays[2] sends index 3.
  EXPECT_EQ(menu.displays[2].child, QStringLiteral("Virtual display 3"));
  menu.displays[2].onChanged(true);
  menu.plugOutAll();
  const auto sent = calls("session_toggle_virtual_display");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["index"], 3);
  EXPECT_EQ(sent[0]["on"], true);
  // Removing all takes a single call with index -1 and off, not one call per display.
  EXPECT_EQ(sent[1]["index"], -1);
  EXPECT_EQ(sent[1]["on"], false);
  // The callback has run once for the check box and once for the removal of all.
  EXPECT_EQ(callbacks, 2);
}
