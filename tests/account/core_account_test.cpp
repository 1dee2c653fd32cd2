// The stand-in core's account operations: the sealed token, two-factor codes, the bot, trusted
// devices and the sign-in through a provider of the account server.
#include <QDateTime>
#include <QDir>
#include <QFile>

#include "account_fixture.h"
#include "corvane_test_options.h"
#include "totp_code.h"

namespace {

using accounttest::AccountTest;
using nlohmann::json;

// Exercises account state through the core's bindings, then looks behind them at the options file
// and the call log to see that secrets do not appear there in clear. Sealed values are therefore
// read both ways: readable through the getter, absent from the stored text. The provider test also
// needs the account server, which plays the user's answer on the page. The teardown empties the
// 2fa, bot and trusted device entries before the base one runs, so a test starts without another's
// leftovers.
class CoreAccountTest : public AccountTest {
 protected:
  void TearDown() override {
    setGlobal("2fa", QString());
    setGlobal("bot", QString());
    cvtest::await(core_().mainClearTrustedDevices());
    AccountTest::TearDown();
  }
  // Reads the file afresh on each call. A file that cannot be opened gives an empty array, so a
  // check that something is absent means more beside one that something is present.
  QByteArray localFile() {
    QFile f(qEnvironmentVariable("CORVANE_CONFIG_DIR") + QStringLiteral("/options/local.json"));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Makes the core take up a file rewritten behind its back. The hook is looked up by name, so the
  // cast must match its declared type.
  void reloadOptions() {
    reinterpret_cast<corvane_test_reload_options_fn>(core().resolve("corvane_test_reload_options"))();
  }
};

TEST_F(CoreAccountTest, TheTokenIsKeptSealedAndAnEarlierClearOneIsSealedAtItsFirstRead) {
  setLocal("access_token", "tok-SEALED-7f2");
  EXPECT_EQ(local("access_token"), QStringLiteral("tok-SEALED-7f2"));
  EXPECT_FALSE(localFile().contains("tok-SEALED-7f2"));
  EXPECT_TRUE(localFile().contains("access_token_sealed"));

  // A file written before tokens were sealed.
  json old = json::parse(localFile().toStdString());
  old.erase("access_token_sealed");
  old["access_token"] = "tok-CLEAR-31a";
  {
    // The inner scope closes the file, and so flushes it, before the reload reads it.
    QFile f(qEnvironmentVariable("CORVANE_CONFIG_DIR") + QStringLiteral("/options/local.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(old.dump()));
  }
  reloadOptions();
  EXPECT_EQ(local("access_token"), QStringLiteral("tok-CLEAR-31a"));
  // The read just above does the sealing, so this check has to follow it; the next read shows that
  // the sealed copy opens to the same token.
  EXPECT_FALSE(localFile().contains("tok-CLEAR-31a"));
  EXPECT_EQ(local("access_token"), QStringLiteral("tok-CLEAR-31a"));
  setLocal("access_token", "");
  // The searched name is also the start of access_token_sealed, so this covers both keys at once.
  EXPECT_FALSE(localFile().contains("access_token"));
}

TEST_F(CoreAccountTest, AuthenticatorCodesAreTakenWithinOneStep) {
  EXPECT_FALSE(core_().mainHasValid2FaSync());
  const QString uri = cvtest::await(core_().mainGenerate2Fa());
  EXPECT_TRUE(uri.startsWith(QStringLiteral("otpauth://totp/Taveron:"))) << uri.toStdString();
  const auto key = cvtest::keyOfUri(uri);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 20);
  // Taken once, so the cases share one base time. With 30-second steps, 60 seconds off is exactly
  // two steps wherever in its step the current second falls, and 30 seconds off is exactly one.
  const qint64 now = QDateTime::currentSecsSinceEpoch();
  struct Case {
    const char *name;
    QString code;
    bool taken;
  } cases[] = {
      {"two steps back", cvtest::totpAt(*key, now - 60), false},
      {"two steps ahead", cvtest::totpAt(*key, now + 60), false},
      {"not six digits", QStringLiteral("12345"), false},
      {"now, with blanks", QStringLiteral("  ") + cvtest::totpAt(*key, now) + QStringLiteral(" "), true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.code == cvtest::totpAt(*key, now) && !c.taken) continue;  // the rare code that repeats
    EXPECT_EQ(cvtest::await(core_().mainVerify2Fa(c.code)), c.taken);
  }
  EXPECT_TRUE(core_().mainHasValid2FaSync());
  EXPECT_TRUE(cvtest::await(core_().mainVerify2Fa(cvtest::totpAt(*key, now - 30))) ||
              cvtest::totpAt(*key, now - 30) == cvtest::totpAt(*key, now))
      << "one step back is taken";
  // Cuts the secret out of the uri: from "?secret=ABC&issuer=X" the first section gives
  // "ABC&issuer" and the second "ABC". This relies on the secret being the first parameter.
  EXPECT_FALSE(cvtest::await(core_().mainGetOption(QStringLiteral("2fa"))).contains(uri.section(QLatin1Char('='), 1, 1).section(QLatin1Char('&'), 0, 0)))
      << "the secret is kept sealed";
  setGlobal("2fa", QString());
  EXPECT_FALSE(core_().mainHasValid2FaSync());
  for (const auto &c : core().callsOf("main_verify2fa")) EXPECT_EQ(c["code"], "***");
}

TEST_F(CoreAccountTest, BotTokensOfTheRightShapeAreTaken) {
  struct Case {
    const char *token;
    // The taken tokens have digits, a colon and 35 characters; the second also shows that outer
    // blanks and an underscore are accepted. The fourth has the right length and fails on its
    // letters before the colon.
    bool taken;
  } cases[] = {
      {"123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr", true},
      {" 12345:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQ_ ", true},
      {"123456789:short", false},
      {"abc:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr", false},
      {"", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.token);
    // Without this, a token taken in an earlier case would still make mainHasValidBotSync() true
    // for a refused one.
    setGlobal("bot", QString());
    const QString answer = cvtest::await(core_().mainVerifyBot(QString::fromUtf8(c.token)));
    // An empty answer means the token was taken; a refusal comes back as text.
    EXPECT_EQ(answer.isEmpty(), c.taken);
    EXPECT_EQ(core_().mainHasValidBotSync(), c.taken);
  }
}

TEST_F(CoreAccountTest, TrustedDevicesKeepTheirDayAndGoAsAsked) {
  for (int days : {91, 0, 89}) {
    const json r = sim({{"cmd", "trusted_device"}, {"id", "1000" + std::to_string(days)}, {"name", "u"},
                        {"platform", "Linux"}, {"days_ago", days}});
    ASSERT_TRUE(r["ok"]) << r.dump();
  }
  EXPECT_FALSE(sim({{"cmd", "trusted_device"}, {"days_ago", -1}})["ok"]);
  EXPECT_FALSE(sim({{"cmd", "trusted_device"}, {"name", 5}})["ok"]);
  const json list = json::parse(cvtest::await(core_().mainGetTrustedDevices()).toStdString());
  // Three, so the two malformed requests stored nothing, and the device from 91 days ago is still
  // listed.
  ASSERT_EQ(list.size(), 3u);
  const int64_t now = QDateTime::currentMSecsSinceEpoch();
  std::map<std::string, int64_t> remaining;  // days left of 90, rounded
  for (const auto &d : list) {
    // 7776000000 ms is 90 days. Ages of 91, 0 and 89 days leave -1, 90 and 1; the negative one is
    // shown as 0, and rounding absorbs the moments passed since the devices were added.
    const double left = (d["time"].get<int64_t>() + 7776000000LL - now) / 86400000.0;
    remaining[d["id"]] = left < 0 ? 0 : std::llround(left);
  }
  EXPECT_EQ(remaining, (std::map<std::string, int64_t>{{"100091", 0}, {"10000", 90}, {"100089", 1}}));
  // Removal goes by hwid, passed as a JSON array, and not by the id used in the map above.
  cvtest::await(core_().mainRemoveTrustedDevices(QString::fromStdString(json::array({list[0]["hwid"]}).dump())));
  EXPECT_EQ(json::parse(cvtest::await(core_().mainGetTrustedDevices()).toStdString()).size(), 2u);
  cvtest::await(core_().mainClearTrustedDevices());
  // A cleared list comes back as empty text, not as "[]", so it is not parsed here.
  EXPECT_TRUE(cvtest::await(core_().mainGetTrustedDevices()).isEmpty());
}

TEST_F(CoreAccountTest, AProviderSignInEndsAsThePageAnswers) {
  for (const char *action : {"approve", "deny"}) {
    SCOPED_TRACE(action);
    // Both rounds start clean: the approved round leaves a token and a finished result that the
    // denied one would otherwise find.
    setLocal("access_token", "");
    cvtest::await(core_().mainAccountAuthCancel());
    cvtest::await(core_().mainAccountAuth(QStringLiteral("Example"), true));
    json state;
    auto poll = [&] {
      const QString text = cvtest::await(core_().mainAccountAuthResult());
      // Parsing empty text would throw, so it becomes a null value; the first wait therefore tests
      // is_object() before calling value().
      state = text.isEmpty() ? json() : json::parse(text.toStdString());
    };
    ASSERT_TRUE(cvtest::waitUntil([&] {
      poll();
      return state.is_object() && !state.value("url", "").empty();
    }, 30000)) << state.dump();
    EXPECT_EQ(state["state_msg"], "Requesting account auth");
    EXPECT_EQ(state["url_launched"], false);
    EXPECT_TRUE(QString::fromStdString(state["url"]).startsWith(server.base() + QStringLiteral("/oidc/page?code=")));
    ASSERT_TRUE(control({{"cmd", "provider"}, {"action", action}})["ok"]);
    ASSERT_TRUE(cvtest::waitUntil([&] {
      poll();
      // Indexing with [] adds a missing key as null, so an absent auth_body and a null one both
      // mean still waiting.
      return !state["auth_body"].is_null() || !state.value("failed_msg", "").empty();
    }, 30000)) << state.dump();
    if (std::string(action) == "approve") {
      EXPECT_EQ(state["auth_body"]["type"], "access_token");
      // The core stores the token and user_info itself; the test only polls.
      EXPECT_EQ(local("access_token").toStdString(), state["auth_body"]["access_token"]);
      EXPECT_EQ(json::parse(local("user_info").toStdString())["name"], "demo");
    } else {
      EXPECT_EQ(state["failed_msg"], "Denied by the user");
      EXPECT_TRUE(local("access_token").isEmpty());
    }
  }
  cvtest::await(core_().mainAccountAuthCancel());
  EXPECT_TRUE(cvtest::await(core_().mainAccountAuthResult()).isEmpty());
}

}  // namespace
