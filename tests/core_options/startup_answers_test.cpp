// Start-up, environment and small system answers of the core, through the real bridge.
#include <QRegularExpression>

#include "options_fixture.h"

using cvtest::await;
using cvtest::TestWindow;
using nlohmann::json;

namespace {

// Each test calls the bridge object impl, directly where the answer is immediate and through await
// where it is a future, and compares the result with a fixed text, an ordering or a value taken
// from the process environment. The language option, the home folder and the core's environment
// values last longer than the call that sets them, so the tests here put them back to empty. The
// last test opens windows of its own, because theme and language changes are announced as global
// events and not as return values.
class StartupAnswersTest : public cvtest::OptionsTest {
 protected:
  // A chosen language beats the locale passed to translate, so one left behind would break the
  // table of locales in the translation test. The option is written before the base teardown runs.
  void TearDown() override {
    await(impl.mainSetLocalOption(QStringLiteral("lang"), QString()));
    OptionsTest::TearDown();
  }
};

TEST_F(StartupAnswersTest, IdentityAnswersAgree) {
  EXPECT_EQ(impl.mainGetAppNameSync(), QStringLiteral("Taveron"));
  EXPECT_EQ(await(impl.mainGetAppName()), impl.mainGetAppNameSync());
  EXPECT_TRUE(impl.mainUriPrefixSync().contains(QStringLiteral("corvane")));
  EXPECT_TRUE(impl.mainUriPrefixSync().endsWith(QStringLiteral("://")));
  const QString version = await(impl.mainGetVersion());
  // A text without a number converts to 0, so a positive result shows that the core's own version
  // text could be read.
  EXPECT_GT(impl.versionToNumber(version), 0);
  EXPECT_TRUE(impl.isSupportMultiUiSession(version));
  EXPECT_FALSE(impl.isSupportMultiUiSession(QStringLiteral("1.1.9")));
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}$"))
                  .match(await(impl.mainGetBuildDate()))
                  .hasMatch());
  EXPECT_EQ(impl.getDoubleClickTime(), 500);
  EXPECT_EQ(impl.peerGetSessionsCount(QStringLiteral("123"), 0), 0u);
  EXPECT_EQ(await(impl.mainGetAsyncStatus()), QString());
}

TEST_F(StartupAnswersTest, VersionNumbersOrderVersionTexts) {
  struct Case {
    const char *higher;
    const char *lower;
  };
  // Parts compare as numbers, not as text: 10 beats 9 in the first pair although "1.2.10" sorts
  // before "1.2.9". A fourth part still counts, and a leading "v" does not spoil the parse.
  const Case ordered[] = {
      {"1.2.10", "1.2.9"}, {"1.10.0", "1.9.99"}, {"2.0", "1.99.99"}, {"1.2.3", "1.2"},
      {"1.2.3.1", "1.2.3"}, {"v1.3.0", "1.2.9"}, {"0.0.1", ""},      {"1.0", "beta"},
  };
  for (const auto &c : ordered)
    EXPECT_GT(impl.versionToNumber(qs(c.higher)), impl.versionToNumber(qs(c.lower))) << c.higher << " > " << c.lower;
  // The two fields are simply the two sides here. Missing trailing parts count as zero, a suffix
  // after a dash and a leading space are ignored, and texts without numbers are equal.
  const Case same[] = {{"1.2.0", "1.2"}, {"1.2.3-beta", "1.2.3"}, {" 1.4.0", "1.4.0"}, {"", "x.y"}};
  for (const auto &c : same)
    EXPECT_EQ(impl.versionToNumber(qs(c.higher)), impl.versionToNumber(qs(c.lower))) << c.higher << " = " << c.lower;
  EXPECT_EQ(impl.versionToNumber(QString()), 0);
}

TEST_F(StartupAnswersTest, TranslateUsesTheChosenLanguageOrTheLocale) {
  struct Case {
    const char *key;
    const char *locale;
    const char *text;
  };
  // Both "_" and "-" may separate the region, which is ignored like the encoding. An unknown
  // locale falls back to English, an unknown key comes back as it is, and the braces around the
  // name are dropped even when the fallback is used.
  const Case cases[] = {
      {"Connect", "de_DE", "Verbinden"},
      {"Connect", "fr-FR", "Se connecter"},
      {"Connect", "en_US.UTF-8", "Connect"},
      {"Connect", "xx", "Connect"},
      {"No such text here", "de", "No such text here"},
      {"new-version-of-{Taveron}-tip", "de", "Eine neue Version von Taveron ist verfügbar"},
      {"new-version-of-{Taveron}-tip", "es", "A new version of Taveron is available"},
      {"Downloading {Taveron}", "ja", "Downloading Taveron"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(impl.translate(qs(c.key), qs(c.locale)), qs(c.text)) << c.key << " in " << c.locale;

  // The language picked in the settings wins over the platform's locale; "default" does not.
  await(impl.mainSetLocalOption(QStringLiteral("lang"), QStringLiteral("fr")));
  EXPECT_EQ(impl.translate(QStringLiteral("Connect"), QStringLiteral("de_DE")), QStringLiteral("Se connecter"));
  await(impl.mainSetLocalOption(QStringLiteral("lang"), QStringLiteral("default")));
  EXPECT_EQ(impl.translate(QStringLiteral("Connect"), QStringLiteral("de_DE")), QStringLiteral("Verbinden"));
}

TEST_F(StartupAnswersTest, LanguageListIsPairsOfCodeAndName) {
  // With exceptions off, broken JSON gives a value that is no array, so the next check fails
  // cleanly instead of throwing.
  const json langs = json::parse(await(impl.mainGetLangs()).toStdString(), nullptr, false);
  ASSERT_TRUE(langs.is_array());
  ASSERT_GE(langs.size(), 2u);
  for (const auto &entry : langs) {
    ASSERT_TRUE(entry.is_array() && entry.size() == 2) << entry.dump();
    EXPECT_TRUE(entry[0].is_string() && !entry[0].get<std::string>().empty());
    EXPECT_TRUE(entry[1].is_string() && !entry[1].get<std::string>().empty());
  }
  EXPECT_EQ(langs[0], json::array({"en", "English"}));
}

TEST_F(StartupAnswersTest, EnvironmentIsReadAtStartAndChangedOnlyInsideTheCore) {
  EXPECT_EQ(impl.mainGetEnv(QStringLiteral("PATH")), qEnvironmentVariable("PATH"));
  EXPECT_EQ(impl.mainGetEnv(QStringLiteral("CORVANE_TEST_ENV_KEY")), QString());
  impl.mainSetEnv(QStringLiteral("CORVANE_TEST_ENV_KEY"), QStringLiteral("Y"));
  EXPECT_EQ(impl.mainGetEnv(QStringLiteral("CORVANE_TEST_ENV_KEY")), QStringLiteral("Y"));
  // The process environment is never written: other threads read it without a lock.
  EXPECT_FALSE(qEnvironmentVariableIsSet("CORVANE_TEST_ENV_KEY"));
  // An empty value takes the entry back to how an unset one reads.
  impl.mainSetEnv(QStringLiteral("CORVANE_TEST_ENV_KEY"), QString());
  EXPECT_EQ(impl.mainGetEnv(QStringLiteral("CORVANE_TEST_ENV_KEY")), QString());
  // A name must not be empty or hold "=", which separates name from value in an environment entry.
  // The refusal is thrown from the call itself.
  for (const QString &bad : {QString(), QStringLiteral("A=B")}) {
    EXPECT_THROW(impl.mainSetEnv(bad, QStringLiteral("x")), CoreCallError) << bad.toStdString();
  }
}

TEST_F(StartupAnswersTest, CountersOnlyGoUp) {
  const int32_t t1 = impl.getNextTextureKey();
  const int32_t t2 = impl.getNextTextureKey();
  EXPECT_GT(t2, t1);
  const qint64 j1 = impl.mainGetCommonSync(QStringLiteral("transfer-job-id")).toLongLong();
  // The immediate and the awaited form must draw from one counter, or the two could hand out the
  // same job id.
  const qint64 j2 = await(impl.mainGetCommon(QStringLiteral("transfer-job-id"))).toLongLong();
  EXPECT_GT(j1, 0);
  EXPECT_GT(j2, j1);
}

TEST_F(StartupAnswersTest, HomeFolderIsTheUsersUnlessTheWindowSetOne) {
  await(impl.mainSetHomeDir(QString()));
  EXPECT_EQ(await(impl.mainGetHomeDir()), qEnvironmentVariable("HOME"));
  await(impl.mainSetHomeDir(QStringLiteral("/srv/home")));
  EXPECT_EQ(await(impl.mainGetHomeDir()), QStringLiteral("/srv/home"));
  await(impl.mainSetHomeDir(QString()));
}

TEST_F(StartupAnswersTest, ThemeAndLanguageChangesReachEveryOtherWindow) {
  TestWindow mainWindow(QStringLiteral("main"));
  TestWindow remote(QStringLiteral("remote,1"));
  TestWindow cm(QStringLiteral("cm"));
  await(mainWindow.impl.mainChangeTheme(QStringLiteral("dark")));
  await(mainWindow.impl.mainChangeLanguage(QStringLiteral("de")));
  // The theme was changed first, so once the language event has arrived the theme event must
  // already be there, exactly once, and needs no wait of its own.
  for (TestWindow *w : {&remote, &cm}) {
    ASSERT_TRUE(cvtest::waitUntil([&] { return !w->named("language").empty(); }));
    ASSERT_EQ(w->named("theme").size(), 1u);
    EXPECT_EQ(w->named("theme")[0].value("dark", ""), "dark");
    EXPECT_EQ(w->named("language")[0].value("lang", ""), "de");
  }
  // Absence cannot be waited for. Flushing the core and running the event queue gives a wrongly
  // sent event the chance to arrive before the sender's lists are checked.
  core().flush();
  QCoreApplication::processEvents();
  EXPECT_TRUE(mainWindow.named("theme").empty());
  EXPECT_TRUE(mainWindow.named("language").empty());
}

}  // namespace
