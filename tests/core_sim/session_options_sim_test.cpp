// The stand-in's session options: where toggles, valued and UI options live, what the simulated
// peer answers when privacy mode or input blocking is switched, how the login password is kept out
// of every log and shared file, and the set_option / options control commands.
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "sim_fixture.h"

using namespace simtest;

namespace {

// Copies the file through its stream buffer, so the text arrives with its whitespace and line ends
// intact. A file that cannot be opened gives an empty string, and a search in that finds nothing.
std::string fileText(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Both helpers go through the session's id, as the application does. `toggle` waits for its call
// to finish, so a `toggled` straight after it already reads the new state.
class SessionOptionsSimTest : public SimTest {
 protected:
  bool toggled(Session &s, const char *key) { return impl.sessionGetToggleOptionSync(s.id, QString::fromLatin1(key)); }
  // Flips the stored state and takes no target value: a second call with the same key undoes the
  // first.
  void toggle(Session &s, const char *key) { cvtest::await(impl.sessionToggleOption(s.id, QString::fromLatin1(key))); }
};

}  // namespace

TEST_F(SessionOptionsSimTest, TogglesAndValuesBelongToThePeerAndOutliveTheSession) {
  Session &a = open(QStringLiteral("111222333"));
  // The baseline: a toggle nobody has touched reads as off, so the change below can only come from
  // the call under test.
  EXPECT_FALSE(toggled(a, "show-remote-cursor"));
  toggle(a, "show-remote-cursor");
  EXPECT_TRUE(toggled(a, "show-remote-cursor"));
  EXPECT_EQ(cvtest::await(impl.sessionGetToggleOption(a.id, QStringLiteral("show-remote-cursor"))), std::optional(true));
  cvtest::await(impl.sessionPeerOption(a.id, QStringLiteral("codec-preference"), QStringLiteral("vp9")));
  cvtest::await(impl.sessionSetUiOption(a.id, QStringLiteral("custom_scale_percent"), QStringLiteral("150")));
  // An option that was never set and has no default answers nullopt, unlike `codec-preference`
  // further down, which falls back to one.
  EXPECT_EQ(cvtest::await(impl.sessionGetOption(a.id, QStringLiteral("custom-fps"))), std::nullopt);
  // Closing before the peer is opened again means the values read below come from the peer's
  // stores and not from a live session.
  close(a);

  // A later session to the same peer finds them; another peer does not.
  Session &again = open(QStringLiteral("111222333"));
  EXPECT_TRUE(toggled(again, "show-remote-cursor"));
  EXPECT_EQ(cvtest::await(impl.sessionGetOption(again.id, QStringLiteral("codec-preference"))), QStringLiteral("vp9"));
  EXPECT_EQ(cvtest::await(impl.sessionGetPeerOption(again.id, QStringLiteral("codec-preference"))), QStringLiteral("vp9"));
  EXPECT_EQ(cvtest::await(impl.sessionGetUiOption(again.id, QStringLiteral("custom_scale_percent"))), QStringLiteral("150"));
  Session &other = open(QStringLiteral("444555666"));
  EXPECT_FALSE(toggled(other, "show-remote-cursor"));
  // A peer without a codec of its own runs with the user's default: the built-in "auto", or what
  // the settings chose.
  EXPECT_EQ(cvtest::await(impl.sessionGetOption(other.id, QStringLiteral("codec-preference"))), QStringLiteral("auto"));
  // The default changes while `other` is open and shows on its next read, so it is looked up at
  // each query and not copied when the session starts. `again` keeps "vp9" because a peer's own
  // value wins over the default.
  cvtest::await(impl.mainSetUserDefaultOption(QStringLiteral("codec-preference"), QStringLiteral("av1")));
  EXPECT_EQ(cvtest::await(impl.sessionGetOption(other.id, QStringLiteral("codec-preference"))), QStringLiteral("av1"));
  EXPECT_EQ(cvtest::await(impl.sessionGetOption(again.id, QStringLiteral("codec-preference"))), QStringLiteral("vp9"));
  cvtest::await(impl.mainSetUserDefaultOption(QStringLiteral("codec-preference"), QString()));

  // UI-only values go to the peer's UI store, the others to its option store.
  const json shown = sim({{"cmd", "options"}, {"peer", "111222333"}});
  // Stops the test on a refused command, because `operator[]` on a const json must not be given a
  // key that is missing.
  ASSERT_TRUE(shown.value("ok", false)) << shown.dump();
  EXPECT_EQ(shown["peer"].value("codec-preference", ""), "vp9");
  // A toggle that is on lies among the peer's ordinary options as the text "Y".
  EXPECT_EQ(shown["peer"].value("show-remote-cursor", ""), "Y");
  EXPECT_EQ(shown["peer_ui"].value("custom_scale_percent", ""), "150");
  EXPECT_FALSE(shown["peer"].contains("custom_scale_percent"));

  // Flipped through the second session, the toggle goes from the stored on to off, so either
  // session works on the same value.
  toggle(again, "show-remote-cursor");
  EXPECT_FALSE(toggled(again, "show-remote-cursor"));
}

TEST_F(SessionOptionsSimTest, ScreenshotsAreOfferedForDesktopSessionsOnly) {
  const struct {
    const char *peer;
    bool fileTransfer;
    // The reply is text, not a bool: "true" or "false" for a known key, and nullopt for a key the
    // core does not know.
    std::optional<QString> answer;
  } cases[] = {
      {"700800900", false, QStringLiteral("true")},
      {"700800901", true, QStringLiteral("false")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.peer);
    // Each case uses a peer of its own, and the third argument opens the session for file transfer
    // instead of the desktop.
    Session &s = open(QString::fromLatin1(c.peer), QString(), c.fileTransfer);
    EXPECT_EQ(impl.sessionGetCommonSync(s.id, QStringLiteral("is_screenshot_supported"), QString()), c.answer);
    EXPECT_EQ(impl.sessionGetCommonSync(s.id, QStringLiteral("something-else"), QString()), std::nullopt);
  }
  // The answer to the insecure-connection question is recorded.
  Session &s = open(QStringLiteral("700800902"));
  cvtest::await(impl.sessionSetCommon(s.id, QStringLiteral("continue-insecure-connection"), QStringLiteral("N")));
  // The queries in the loop are not logged under this name, so exactly one entry is expected. The
  // size is asserted before `calls[0]` is touched.
  const auto calls = core().callsOf("session_set_common");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].value("value", ""), "N");
}

TEST_F(SessionOptionsSimTest, PrivacyModeAndInputBlockingAreAnsweredByThePeer) {
  Session &s = open(QStringLiteral("123123123"));
  // The peer has to be connected first, since it is the one that answers the switches below.
  ASSERT_TRUE(waitFor(s, "connection_ready"));

  toggle(s, "privacy-mode");
  ASSERT_TRUE(waitFor(s, "update_privacy_mode"));
  EXPECT_TRUE(toggled(s, "privacy-mode"));
  toggle(s, "privacy-mode");
  EXPECT_FALSE(toggled(s, "privacy-mode"));

  // The implementation key switches privacy mode for a peer that reports no implementations.
  toggle(s, "privacy_mode_impl_mag");
  // Privacy mode was switched off just above, so the on state read here is due to the
  // implementation key alone.
  EXPECT_TRUE(toggled(s, "privacy-mode"));
  EXPECT_EQ(cvtest::await(impl.sessionGetOption(s.id, QStringLiteral("privacy-mode-impl-key"))),
            QStringLiteral("privacy_mode_impl_mag"));

  // Blocking is an action: nothing is stored, the peer reports the state.
  for (auto [key, state] : {std::pair{"block-input", "on"}, std::pair{"unblock-input", "off"}}) {
    SCOPED_TRACE(key);
    // Both rounds wait for an event of the same name. Searching only from this index keeps the
    // "off" round from being satisfied by the "on" event of the round before.
    const size_t before = s.events.size();
    toggle(s, key);
    ASSERT_TRUE(cvtest::waitUntil([&] {
      for (size_t i = before; i < s.events.size(); ++i)
        if (s.events[i].value("name", "") == "update_block_input_state") return true;
      return false;
    }));
    // Takes the newest event, which relies on the state report being the last one received.
    const json &e = s.events.back();
    EXPECT_EQ(e.value("input_state", ""), state);
    EXPECT_FALSE(toggled(s, key));
  }
}

TEST_F(SessionOptionsSimTest, TheLoginPasswordNeverReachesALogOrASharedFile) {
  Session &s = open(QStringLiteral("987987987"));
  cvtest::await(impl.sessionPeerOption(s.id, QStringLiteral("os-password"), QStringLiteral("Hunter2-secret")));
  // The session itself still reads the password in clear; masking applies to what is logged or
  // shown.
  EXPECT_EQ(cvtest::await(impl.sessionGetOption(s.id, QStringLiteral("os-password"))), QStringLiteral("Hunter2-secret"));

  const auto calls = core().callsOf("session_peer_option");
  ASSERT_EQ(calls.size(), 1u);
  // The call stays in the log with its option name, and only the value is replaced.
  EXPECT_EQ(calls[0].value("value", ""), "***");
  EXPECT_EQ(calls[0].value("name", ""), "os-password");
  // Searches the whole log for just the first part of the password, so a shortened copy would be
  // found too.
  EXPECT_EQ(core().calls().dump().find("Hunter2"), std::string::npos);

  const std::string options = Paths::get().config + "/options/";
  EXPECT_EQ(fileText(options + "peers.json").find("Hunter2"), std::string::npos);
  // Kept in the core's private store, sealed: not in clear in any file.
  const std::string privateText = fileText(options + "private.json");
  // Entries are keyed by option name and peer id. Finding this one proves that the file was read
  // and holds the password's entry, which gives the search for the clear text below its meaning.
  EXPECT_NE(privateText.find("os-password/987987987"), std::string::npos);
  EXPECT_EQ(privateText.find("Hunter2"), std::string::npos);
  // The `struct` keyword is needed because `stat` also names the function called on the next line.
  struct stat st {};
  ASSERT_EQ(::stat((options + "private.json").c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const json shown = sim({{"cmd", "options"}, {"peer", "987987987"}});
  EXPECT_EQ(shown["peer"].value("os-password", ""), "***");
  EXPECT_EQ(shown.dump().find("Hunter2"), std::string::npos);
}

TEST_F(SessionOptionsSimTest, SetOptionCommandWritesEachStore) {
  const struct {
    const char *name;
    json command;
    // `section` is where the options answer must show the value, which is not always the store
    // written to: the toggle case writes `true` to "toggle" and is found under "peer" as "Y".
    std::string section, key, shown;
  } cases[] = {
      {"global",
       {{"store", "global"}, {"key", "custom-rendezvous-server"}, {"value", "id.example"}},
       "global",
       "custom-rendezvous-server",
       "id.example"},
      {"local", {{"store", "local"}, {"key", "theme"}, {"value", "dark"}}, "local", "theme", "dark"},
      {"peer", {{"store", "peer"}, {"peer", "55"}, {"key", "custom-fps"}, {"value", "60"}}, "peer", "custom-fps", "60"},
      {"peer ui", {{"store", "peer_ui"}, {"peer", "55"}, {"key", "canvas"}, {"value", "{}"}}, "peer_ui", "canvas", "{}"},
      {"toggle", {{"store", "toggle"}, {"peer", "55"}, {"key", "view-only"}, {"value", true}}, "peer", "view-only", "Y"},
      {"secret", {{"store", "global"}, {"key", "proxy-password"}, {"value", "pw"}}, "global", "proxy-password", "***"},
      {"address with credentials",
       {{"store", "global"}, {"key", "api-server"}, {"value", "https://user:pw@127.0.0.1:9/api?token=abc"}},
       "global",
       "api-server",
       "https://***@127.0.0.1:9/api?token=***"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    json command = c.command;
    // Added to a copy, since the cases are const and list only the command's own arguments.
    command["cmd"] = "set_option";
    // The message after `<<` is evaluated only on failure, so the command is sent a second time
    // only then, to show its answer.
    ASSERT_TRUE(sim(command).value("ok", false)) << sim(command).dump();
    // Global and local values are listed without naming a peer; the peer sections need one.
    const json shown = sim(c.section == "global" || c.section == "local" ? json{{"cmd", "options"}}
                                                                         : json{{"cmd", "options"}, {"peer", "55"}});
    // Secrets are compared in masked form. "pw" under `proxy-password` shows as "***", while the
    // address loses only its user part and its token value and keeps host, port and path.
    EXPECT_EQ(shown[c.section].value(c.key, ""), c.shown) << shown.dump();
  }
  // The peer's toggle is what a session to it reads.
  Session &s = open(QStringLiteral("55"));
  // All these values were written before any session to peer 55 existed, so the command and the
  // session must share one store.
  EXPECT_TRUE(toggled(s, "view-only"));
  EXPECT_EQ(cvtest::await(impl.sessionGetOption(s.id, QStringLiteral("custom-fps"))), QStringLiteral("60"));

  // In turn: an unknown store, a peer store without a peer, no key, and a number as value. The
  // toggle case above shows that `true` is accepted for its store.
  for (const json &bad : {json{{"cmd", "set_option"}, {"store", "nowhere"}, {"key", "k"}},
                          json{{"cmd", "set_option"}, {"store", "peer"}, {"key", "k"}, {"value", "v"}},
                          json{{"cmd", "set_option"}, {"store", "global"}},
                          json{{"cmd", "set_option"}, {"store", "global"}, {"key", "k"}, {"value", 3}}}) {
    SCOPED_TRACE(bad.dump());
    const json answer = sim(bad);
    // The fallback is `true`, so an answer without an "ok" field fails here instead of passing as
    // a refusal.
    EXPECT_FALSE(answer.value("ok", true));
    EXPECT_FALSE(answer.value("error", "").empty());
  }
}
