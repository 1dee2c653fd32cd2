// The quality panel's figures and visibility, the recording request, and when elevation may be
// requested: the three small models a session object makes with its others.
#include <QSignalSpy>
#include <array>

#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/peer_info.h"
#include "models/quality_monitor_model.h"
#include "models/recording_model.h"
#include "session_fixture.h"

namespace {

using nlohmann::json;
using sessiontest::run;

class QualityModelsTest : public sessiontest::SessionTest {
 protected:
  // Makes a session object that is not started and fills its peer info by hand, so no peer takes
  // part. Each call takes the next window number, which lets one test make several sessions.
  // current is the index of the shown display; -1 means that all are shown.
  std::shared_ptr<FFI> session(int displays, int current) {
    Window &w = window(static_cast<int>(windows.size()) + 1);
    auto ffi = FFI::create(w.ctx);
    PeerInfo *p = ffi->ffiModel()->peerInfo();
    QList<RemoteDisplay> list;
    for (int i = 0; i < displays; ++i) list << RemoteDisplay{};
    p->setDisplays(list);
    p->currentDisplay = current;
    return ffi;
  }
};

TEST_F(QualityModelsTest, FiguresKeepTheirLastNonEmptyValueAndStopAtTheFirstBadOne) {
  struct Case {
    const char *name;
    int displays, current;
    json before;  // an update applied first (null: none)
    json event;
    std::array<const char *, 6> want;  // speed, fps, delay, target bitrate, codec, chroma; null: none
    bool notified;
  };
  // The rates are keyed by display index, and a rate may be a number or a text. With three
  // displays, all shown, this gives "30 25 0".
  const auto fps2 = R"({"0":30,"1":"25"})";
  // A bad figure stops the update where it stands: with delay given as the number 9, the speed
  // before it is stored, the chroma after it is not, and no change is signalled. An empty text, or
  // a map without the shown display, is no error: the old value stays and the update still
  // signals.
  const std::vector<Case> cases = {
      {"one display shown: its own rate", 3, 1, nullptr, {{"fps", fps2}}, {nullptr, "25", nullptr, nullptr, nullptr, nullptr}, true},
      {"all displays shown: every rate, 0 for a missing one", 3, -1, nullptr, {{"fps", fps2}},
       {nullptr, "30 25 0", nullptr, nullptr, nullptr, nullptr}, true},
      {"all shown and an empty map: the rate stays", 3, -1, {{"fps", fps2}}, {{"fps", "{}"}},
       {nullptr, "30 25 0", nullptr, nullptr, nullptr, nullptr}, true},
      {"the shown display missing from the map: the rate stays", 3, 2, {{"fps", R"({"2":12})"}}, {{"fps", fps2}},
       {nullptr, "12", nullptr, nullptr, nullptr, nullptr}, true},
      {"an empty speed keeps the stored one", 1, 0, {{"speed", "5kb/s"}}, {{"speed", ""}, {"delay", "40ms"}},
       {"5kb/s", nullptr, "40ms", nullptr, nullptr, nullptr}, true},
      {"all six figures", 1, 0, nullptr,
       {{"speed", "1kb/s"}, {"fps", R"({"0":60})"}, {"delay", "9ms"}, {"target_bitrate", "2000k"},
        {"codec_format", "VP9"}, {"chroma", "4:2:0"}},
       {"1kb/s", "60", "9ms", "2000k", "VP9", "4:2:0"}, true},
      {"a figure that is not a text ends the update after the ones before it", 1, 0, nullptr,
       {{"speed", "1kb/s"}, {"delay", 9}, {"chroma", "4:4:4"}}, {"1kb/s", nullptr, nullptr, nullptr, nullptr, nullptr}, false},
      {"an fps that is not an object ends the update", 1, 0, nullptr, {{"speed", "2kb/s"}, {"fps", "[1]"}, {"delay", "1ms"}},
       {"2kb/s", nullptr, nullptr, nullptr, nullptr, nullptr}, false},
      {"an fps that is not JSON ends the update", 1, 0, nullptr, {{"fps", "{"}, {"delay", "1ms"}}, {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto ffi = session(c.displays, c.current);
    QualityMonitorModel *m = ffi->qualityMonitorModel();
    if (!c.before.is_null()) m->updateQualityStatus(c.before);
    // The spy starts after the preparing update, so it counts the signal of the tested event
    // alone.
    QSignalSpy spy(m, &QualityMonitorModel::changed);
    m->updateQualityStatus(c.event);
    // A null pointer becomes nullopt, which differs from an empty text in the comparison below.
    const auto text = [](const char *v) { return v ? std::optional<QString>(QString::fromUtf8(v)) : std::nullopt; };
    const QualityMonitorData want{text(c.want[0]), text(c.want[1]), text(c.want[2]),
                                  text(c.want[3]), text(c.want[4]), text(c.want[5])};
    EXPECT_EQ(m->data, want);
    EXPECT_EQ(spy.count(), c.notified ? 1 : 0);
  }
}

TEST_F(QualityModelsTest, TheRateIsDroppedOnceTheSessionObjectIsGone) {
  auto ffi = session(1, 0);
  // This model stands apart from the one the session object owns, so it can outlive that object.
  QualityMonitorModel model(ffi);
  model.updateQualityStatus({{"fps", R"({"0":30})"}});
  ASSERT_EQ(model.data.fps, QStringLiteral("30"));
  ffi.reset();
  // The rate depends on which displays the session shows, so without the session it becomes empty
  // instead of keeping 30. The speed needs no session and is still stored.
  model.updateQualityStatus({{"fps", R"({"0":31})"}, {"speed", "3kb/s"}});
  EXPECT_FALSE(model.data.fps.has_value());
  EXPECT_EQ(model.data.speed, QStringLiteral("3kb/s"));
}

TEST_F(QualityModelsTest, PanelFollowsTheToggleOnlyWhenChecked) {
  auto ffi = session(1, 0);
  QualityMonitorModel *m = ffi->qualityMonitorModel();
  QSignalSpy spy(m, &QualityMonitorModel::changed);
  // notifications is a running total: the second true changes nothing and adds none, null counts
  // as off and brings it to 2, and the false after it adds none.
  const struct {
    json answer;
    bool show;
    int notifications;
  } steps[] = {{true, true, 1}, {true, true, 1}, {nullptr, false, 2}, {false, false, 2}};
  for (const auto &s : steps) {
    core().script("session_get_toggle_option", {{"value", s.answer}, {"once", true}});
    run(m->checkShowQualityMonitor(ffi->sessionId));
    EXPECT_EQ(m->show, s.show) << s.answer.dump();
    EXPECT_EQ(spy.count(), s.notifications) << s.answer.dump();
  }
  const auto asked = callsFor("session_get_toggle_option", ffi->sessionId);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(asked.back().value("arg", ""), "show-quality-monitor");
}

TEST_F(QualityModelsTest, RecordingStartRefreshesTheVideoFirstAndWaitsForTheCore) {
  auto ffi = session(2, -1);
  RecordingModel *rec = ffi->recordingModel();
  core().clearCalls();
  run(rec->toggle());
  std::vector<std::string> order;
  for (const auto &c : core().calls())
    if (c["op"] == "session_refresh" || c["op"] == "session_record_screen") order.push_back(c["op"]);
  // Two displays, both shown, give one refresh each, and both must come before the record request.
  EXPECT_EQ(order, (std::vector<std::string>{"session_refresh", "session_refresh", "session_record_screen"}));
  auto requests = callsFor("session_record_screen", ffi->sessionId);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["start"], true);
  EXPECT_FALSE(rec->start) << "only record_status changes the state";

  // Plays the part of the core's report. With start now true, the next toggle asks for a stop.
  rec->updateStatus(true);
  core().clearCalls();
  run(rec->toggle());
  EXPECT_TRUE(core().callsOf("session_refresh").empty()) << "a stop needs no fresh picture";
  requests = callsFor("session_record_screen", ffi->sessionId);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["start"], false);

  // An empty weak_ptr acts like a session that is gone: toggle must finish without asking the
  // core.
  RecordingModel orphan{std::weak_ptr<FFI>()};
  core().clearCalls();
  run(orphan.toggle());
  EXPECT_TRUE(core().callsOf("session_record_screen").empty());
}

TEST_F(QualityModelsTest, ElevationIsOfferedForWindowsPeersWithoutSas) {
  const struct {
    const char *platform;
    bool sas, canElevate;
  } cases[] = {{"Windows", false, true}, {"Windows", true, false}, {"Linux", false, false}, {"Mac OS", false, false}};
  for (const auto &c : cases) {
    PeerInfo p;
    p.platform = QString::fromLatin1(c.platform);
    p.sasEnabled = c.sas;
    ElevationModel m;
    // Set beforehand so that the reset by onPeerInfo can be seen.
    m.running = true;
    QSignalSpy spy(&m, &ElevationModel::changed);
    m.onPeerInfo(p);
    EXPECT_EQ(m.canElevate, c.canElevate) << c.platform << c.sas;
    EXPECT_FALSE(m.running) << "a new peer_info starts without the portable service";
    // onPeerInfo updates its fields without emitting changed, even though running went from true
    // to false.
    EXPECT_EQ(spy.count(), 0);
  }
}

}  // namespace
