// The connection manager's rules against the stand-in: chat keys, the click-time guard, the audio
// input picker and the file-action log's payloads.
#include <QComboBox>
#include <QHash>
#include <QLabel>

#include "cm_fixture.h"
#include "common/cm_click_time.h"
#include "common/widgets/audio_input.h"

using namespace cmtest;

// Pins down three rules of the connection manager: which message keys count as one conversation,
// when a press counts as the local user's own, and what the audio picker lists and stores. The key
// test compares plain values. The other two run on the CmWindowTest fixture: they put the
// simulated core into a state, run the coroutine under test to its end, then compare its result
// with the calls the core recorded or the values read back. State has to be set before each run,
// because rows share one core.
TEST(MessageKeyTest, KeysOfOnePeerOnOneSideAreEqualWhateverTheirConnection) {
  const QString p1 = QStringLiteral("p1"), p2 = QStringLiteral("p2");
  struct Row {
    const char *what;
    MessageKey a, b;
    bool equal;
  } rows[] = {
      {"same peer, two incoming connections", {p1, 5}, {p1, 7}, true},
      {"same peer, same connection", {p1, 5}, {p1, 5}, true},
      {"same peer, controlling and controlled side", {p1, -1}, {p1, 5}, false},
      {"two peers, same connection", {p1, 5}, {p2, 5}, false},
      {"both on the controlling side", {p1, -1}, {p1, -1}, true},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(r.a == r.b, r.equal) << r.what;
    if (r.equal) {
      // Equal keys with different hashes would make QHash miss an entry that is there. Unequal
      // keys may share a hash, so nothing is asked of them.
      EXPECT_EQ(qHash(r.a), qHash(r.b)) << r.what;
    }
  }
  QHash<MessageKey, int> h;
  h.insert(MessageKey{p1, 5}, 1);
  // Connection 9 finds the value stored under 5, since both ids lie on the controlled side; -1 is
  // the other side and finds nothing.
  EXPECT_EQ(h.value(MessageKey{p1, 9}), 1);
  EXPECT_FALSE(h.contains(MessageKey{p1, -1}));
}

TEST_F(CmWindowTest, ThePressActsOnlyWhenItComesMoreThan120MsAfterTheClientsClick) {
  const int id = connect("p-400", "Dan");
  const json click = sim({{"cmd", "client_click"}, {"conn_id", id}});
  ASSERT_TRUE(click["ok"]);
  // Offsets count from the time the core reports for the click, so the result does not depend on
  // how fast the test runs.
  const double clickedAt = click["time"].get<double>();
  struct Row {
    const char *what;
    double pressOffsetMs;
    const char *option;
    bool acts;
    bool asksCore;
  } rows[] = {
      {"120 ms after the click: the client's own press", 120, "", false, true},
      {"121 ms after: the local user's", 121, "", true, true},
      {"remote changes allowed: at once, nothing asked", 0, "Y", true, false},
  };
  for (const auto &r : rows) {
    cvtest::await(PlatformFFI::of(context).bind().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"),
                                                                     QString::fromLatin1(r.option)));
    // Cleared after the option is stored and before the check runs, so the counts below belong to
    // this row alone.
    core().clearCalls();
    bool acted = false;
    // The injected clock makes the limit exact without waiting: an offset of 120 is not more than
    // 120 and is refused, 121 passes.
    ClickTimeClock clock{[&] { return clickedAt + r.pressOffsetMs; }, 120};
    const bool ran = shelltest::runTask(checkClickTime(context, id, [&] { acted = true; }, clock));
    // The returned flag and the callback are checked apart, so a guard that reports success
    // without running the action fails here.
    EXPECT_EQ(ran, r.acts) << r.what;
    EXPECT_EQ(acted, r.acts) << r.what;
    EXPECT_EQ(core().callsOf("cm_check_click_time").size(), r.asksCore ? 1u : 0u) << r.what;
    EXPECT_EQ(core().callsOf("cm_get_click_time").size(), r.asksCore ? 1u : 0u) << r.what;
    if (r.asksCore) {
      EXPECT_EQ(core().callsOf("cm_check_click_time")[0]["connId"], id) << r.what;
    }
  }
  // The last row leaves the option at "Y", which lets each press through; the empty text takes
  // that back.
  cvtest::await(PlatformFFI::of(context).bind().mainSetLocalOption(QStringLiteral("allow-remote-cm-modification"), QString()));
}

TEST_F(CmWindowTest, TheAudioInputPickerOffersTheCoresDevicesAndStoresTheDefaultAsEmpty) {
  CorvaneImpl &b = PlatformFFI::of(context).bind();
  // With loopback, "System Sound" leads the list and stands in for an empty stored name. Without
  // it the current name stays empty. A stored name is reported even when no listed device matches,
  // as with "Old USB".
  struct Row {
    const char *what;
    json devices;
    bool loopback;
    const char *stored;
    std::vector<const char *> devicesShown;
    const char *current;
  } rows[] = {
      {"loopback, nothing stored", {"Mic A"}, true, "", {"System Sound", "Mic A"}, "System Sound"},
      {"no loopback, nothing stored", {"Mic A", "Mic B"}, false, "", {"Mic A", "Mic B"}, ""},
      {"a stored device the core no longer lists", {"Mic A"}, false, "Old USB", {"Mic A"}, "Old USB"},
      {"nothing at all", json::array(), false, "", {}, ""},
  };
  for (const auto &r : rows) {
    QStringList expectDevices;
    for (const char *d : r.devicesShown) expectDevices << QString::fromUtf8(d);
    const QString expectCurrent = QString::fromUtf8(r.current);
    ASSERT_TRUE(sim({{"cmd", "sound_inputs"}, {"devices", r.devices}, {"loopback", r.loopback}})["ok"]);
    // The same name goes to the general option and to the voice-call device, so one expectation
    // serves both values of voice below.
    cvtest::await(b.mainSetOption(QStringLiteral("audio-input"), QString::fromLatin1(r.stored)));
    cvtest::await(b.setVoiceCallInputDevice(true, QString::fromLatin1(r.stored)));
    for (bool voice : {false, true}) {
      const AudioDevicesInfo info = shelltest::runTask(AudioInput::getDevicesInfo(context, true, voice));
      EXPECT_EQ(info.devices, expectDevices) << r.what << " voice " << voice;
      EXPECT_EQ(info.current, expectCurrent) << r.what << " voice " << voice;
    }
    QStringList built;
    AudioInput view(context, [&](const QStringList &devices, const QString &, std::function<void(const QString &)>) {
      built = devices;
      return new QLabel;
    }, false, false, &widget);
    // The view fetches its devices asynchronously; until it has loaded, a null content says
    // nothing about the list.
    ASSERT_TRUE(cvtest::waitUntil([&] { return view.loaded(); }));
    // With no devices there is no content at all, rather than an empty picker.
    EXPECT_EQ(view.content() != nullptr, !expectDevices.isEmpty()) << r.what;
    EXPECT_EQ(built, expectDevices) << r.what;
  }

  // Choosing the default stores the empty text; the two sides keep their own microphone.
  ASSERT_TRUE(sim({{"cmd", "sound_inputs"}, {"devices", {"Mic A"}}, {"loopback", true}})["ok"]);
  shelltest::runTask(AudioInput::setDevice(context, QStringLiteral("Mic A"), true, true));
  shelltest::runTask(AudioInput::setDevice(context, QStringLiteral("System Sound"), false, true));
  // This call differs from the one before only in its last argument, which turns it from the
  // voice-call device to the audio-input option.
  shelltest::runTask(AudioInput::setDevice(context, QStringLiteral("System Sound"), false, false));
  EXPECT_EQ(cvtest::await(b.getVoiceCallInputDevice(true)), QStringLiteral("Mic A"));
  EXPECT_EQ(cvtest::await(b.getVoiceCallInputDevice(false)), QString());
  EXPECT_EQ(cvtest::await(b.mainGetOption(QStringLiteral("audio-input"))), QString());
  // The core is sent the empty text and not the label "System Sound".
  EXPECT_EQ(core().callsOf("set_voice_call_input_device").back()["device"], "");
}
