// The option stores through the real bridge: round trips, separation, persistence, file safety.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>
#include <QThread>
#include <link.h>
#include <sys/stat.h>

#include "options_fixture.h"

using cvtest::await;
using nlohmann::json;

namespace {

// A sanitized test program runs sanitized helpers, and their sanitizer runtime must be the first
// library loaded: the path of the runtime this process loaded, empty in a plain build.
QString loadedSanitizerRuntime() {
  QString found;
  dl_iterate_phdr(
      [](dl_phdr_info *info, size_t, void *out) {
        const QString path = QString::fromLocal8Bit(info->dlpi_name);
        const QString name = QFileInfo(path).fileName();
        if (!name.startsWith(QLatin1String("libasan.so")) && !name.startsWith(QLatin1String("libclang_rt.asan")))
          return 0;
        *static_cast<QString *>(out) = path;
        return 1;
      },
      &found);
  return found;
}

class OptionStoresTest : public cvtest::OptionsTest {
 protected:
  struct StoreOps {
    const char *name;
    std::function<void(const QString &key, const QString &value)> write;
    std::function<QString(const QString &key)> read;
  };
  // Every store, written the way the app writes it and read back synchronously and (where the
  // store has one) asynchronously; both reads must agree.
  std::vector<StoreOps> stores() {
    auto both = [](QString syncValue, QString asyncValue) {
      EXPECT_EQ(syncValue, asyncValue);
      return syncValue;
    };
    const QString peer = QStringLiteral("123456789");
    return {
        {"global", [this](auto k, auto v) { await(impl.mainSetOption(k, v)); },
         [this, both](auto k) { return both(impl.mainGetOptionSync(k), await(impl.mainGetOption(k))); }},
        {"local", [this](auto k, auto v) { await(impl.mainSetLocalOption(k, v)); },
         [this](auto k) { return impl.mainGetLocalOption(k); }},
        {"local ui", [this](auto k, auto v) { await(impl.setLocalUiOption(k, v)); },
         [this](auto k) { return impl.getLocalUiOption(k); }},
        {"user default", [this](auto k, auto v) { await(impl.mainSetUserDefaultOption(k, v)); },
         [this](auto k) { return impl.mainGetUserDefaultOption(k); }},
        {"peer", [this, peer](auto k, auto v) { await(impl.mainSetPeerOption(peer, k, v)); },
         [this, peer, both](auto k) {
           return both(impl.mainGetPeerOptionSync(peer, k), await(impl.mainGetPeerOption(peer, k)));
         }},
        {"peer ui", [this, peer](auto k, auto v) { impl.mainSetPeerUiOptionSync(peer, k, v); },
         [this, peer](auto k) { return impl.mainGetPeerUiOptionSync(peer, k); }},
    };
  }
};

TEST_F(OptionStoresTest, EveryStoreRoundTripsItsOwnValuesAndUnsetKeysReadEmpty) {
  const QString key = QStringLiteral("round-trip-key");
  auto all = stores();
  for (auto &s : all) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.read(QStringLiteral("never-written-key")), QString());
    EXPECT_EQ(s.read(key), QString());
    // Each store gets a value of its own under the same key.
    s.write(key, QStringLiteral("value of ") + qs(s.name) + QStringLiteral(" \"ü\" 🙂"));
  }
  for (auto &s : all) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.read(key), QStringLiteral("value of ") + qs(s.name) + QStringLiteral(" \"ü\" 🙂"));
    s.write(key, QString());
    EXPECT_EQ(s.read(key), QString());
  }
}

// The defaults for new sessions that the user never chose read as what a new session then uses,
// so that the settings show them chosen; a stored value wins, and clearing it brings them back.
TEST_F(OptionStoresTest, UnchosenSessionDefaultsReadAsTheOnesSessionsUse) {
  const std::pair<const char *, const char *> builtIn[] = {
      {"view_style", "original"}, {"image_quality", "balanced"}, {"scroll_style", "scrollauto"}, {"codec-preference", "auto"}};
  for (const auto &[key, value] : builtIn) {
    SCOPED_TRACE(key);
    const QString k = QString::fromLatin1(key);
    EXPECT_EQ(impl.mainGetUserDefaultOption(k), QString::fromLatin1(value));
    await(impl.mainSetUserDefaultOption(k, QStringLiteral("chosen")));
    EXPECT_EQ(impl.mainGetUserDefaultOption(k), QStringLiteral("chosen"));
    await(impl.mainSetUserDefaultOption(k, QString()));
    EXPECT_EQ(impl.mainGetUserDefaultOption(k), QString::fromLatin1(value));
  }
}

TEST_F(OptionStoresTest, PeerValuesBelongToTheirPeer) {
  await(impl.mainSetPeerOption(QStringLiteral("111"), QStringLiteral("alias"), QStringLiteral("Office")));
  impl.mainSetPeerUiOptionSync(QStringLiteral("111"), QStringLiteral("wm_RemoteDesktop"), QStringLiteral("{}"));
  EXPECT_EQ(impl.mainGetPeerOptionSync(QStringLiteral("111"), QStringLiteral("alias")), QStringLiteral("Office"));
  EXPECT_EQ(impl.mainGetPeerOptionSync(QStringLiteral("222"), QStringLiteral("alias")), QString());
  EXPECT_EQ(impl.mainGetPeerUiOptionSync(QStringLiteral("222"), QStringLiteral("wm_RemoteDesktop")), QString());
  EXPECT_EQ(impl.mainGetPeerUiOptionSync(QStringLiteral("111"), QStringLiteral("alias")), QString());
}

TEST_F(OptionStoresTest, AllGlobalOptionsComeAsOneJsonObject) {
  await(impl.mainSetOption(QStringLiteral("custom-rendezvous-server"), QStringLiteral("id.example.org")));
  await(impl.mainSetOption(QStringLiteral("relay-server"), QStringLiteral("relay.example.org")));
  await(impl.mainSetOption(QStringLiteral("relay-server"), QString()));
  const json all = json::parse(await(impl.mainGetOptions()).toStdString());
  ASSERT_TRUE(all.is_object());
  EXPECT_EQ(all.value("custom-rendezvous-server", ""), "id.example.org");
  EXPECT_FALSE(all.contains("relay-server"));  // emptied: missing, which the app reads as empty
  for (const auto &[k, v] : all.items()) EXPECT_TRUE(v.is_string()) << k;
}

TEST_F(OptionStoresTest, WritesInOrderFromBothThreadsLastOneWins) {
  const QString key = QStringLiteral("ordered-key");
  QList<QFuture<void>> writes;
  for (int i = 0; i < 50; ++i) writes.push_back(impl.mainSetOption(key, QString::number(i)));
  // Synchronous reads on this thread meanwhile must always see a whole value.
  for (int i = 0; i < 50; ++i) {
    const QString v = impl.mainGetOptionSync(key);
    EXPECT_TRUE(v.isEmpty() || (v.toInt() >= 0 && v.toInt() < 50)) << v.toStdString();
  }
  for (auto &w : writes) await(w);
  EXPECT_EQ(impl.mainGetOptionSync(key), QStringLiteral("49"));
}

TEST_F(OptionStoresTest, ValuesSurviveAReloadInPrivateFiles) {
  const QString key = QStringLiteral("persisted-key");
  auto all = stores();
  for (auto &s : all) s.write(key, QStringLiteral("kept by ") + qs(s.name));
  reloadOptions();
  for (auto &s : all) {
    SCOPED_TRACE(s.name);
    EXPECT_EQ(s.read(key), QStringLiteral("kept by ") + qs(s.name));
  }

  const QDir dir(configDir() + QStringLiteral("/options"));
  const QStringList files = dir.entryList(QDir::Files | QDir::Hidden);
  EXPECT_GE(files.size(), 6) << files.join(QLatin1Char(',')).toStdString();
  for (const QString &f : files) {
    SCOPED_TRACE(f.toStdString());
    EXPECT_FALSE(f.contains(QStringLiteral(".tmp")));  // no temporary file left behind
    struct stat st {};
    ASSERT_EQ(::stat(dir.filePath(f).toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }
}

TEST_F(OptionStoresTest, ADamagedFileReadsEmptyIsKeptAsideAndIsReplacedByTheNextWrite) {
  await(impl.mainSetOption(QStringLiteral("before-damage"), QStringLiteral("x")));
  const QString path = configDir() + QStringLiteral("/options/global.json");
  {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{\"before-damage\": \"x\", trunc");
  }
  reloadOptions();
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("before-damage")), QString());
  const QDir options(configDir() + QStringLiteral("/options"));
  const QStringList keptFilter{QStringLiteral("global.json.corrupt.*")};
  EXPECT_EQ(options.entryList(keptFilter, QDir::Files).size(), 1);

  await(impl.mainSetOption(QStringLiteral("after-damage"), QStringLiteral("y")));
  reloadOptions();
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("after-damage")), QStringLiteral("y"));

  // A second damage, and one nested too deep to be read safely, are kept beside the first rather
  // than over it.
  const QList<QByteArray> damages = {QByteArray("[1, 2"), QByteArray(100000, '[') + QByteArray(100000, ']')};
  for (const QByteArray &damage : damages) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(damage);
    f.close();
    reloadOptions();
    EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("after-damage")), QString());
    await(impl.mainSetOption(QStringLiteral("after-damage"), QStringLiteral("y")));
  }
  const QStringList kept = options.entryList(keptFilter, QDir::Files);
  ASSERT_EQ(kept.size(), 3) << kept.join(QLatin1Char(',')).toStdString();
  QFile last(options.filePath(kept.last()));
  ASSERT_TRUE(last.open(QIODevice::ReadOnly));
  EXPECT_TRUE(last.readAll().startsWith("[[[")) << "each damaged file kept as it was";
}

TEST_F(OptionStoresTest, TemporaryFilesOfWritersThatDiedAreRemovedAtTheNextStart) {
  // Left by writers killed between their write and their rename; a process id that cannot exist
  // stands for a dead writer, this test's own for a live one.
  const QString dead = QStringLiteral("2147483000");
  const QString alive = QString::number(QCoreApplication::applicationPid());
  const QString options = configDir() + QStringLiteral("/options");
  ASSERT_TRUE(QDir().mkpath(options));
  const QStringList stale = {options + QStringLiteral("/global.json.tmp.") + dead + QStringLiteral(".0.123"),
                             configDir() + QStringLiteral("/peers.json.tmp.") + dead + QStringLiteral(".7.99")};
  const QStringList keep = {options + QStringLiteral("/local.json.tmp.") + alive + QStringLiteral(".1.5"),
                            options + QStringLiteral("/notes.tmp.") + dead};
  for (const QString &f : stale + keep) {
    QFile file(f);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << f.toStdString();
    file.write("{}");
  }
  QProcess helper;
  helper.start(QStringLiteral(CORVANE_CORE_HELPER), {QStringLiteral("option"), QStringLiteral("after-start"), QStringLiteral("1")});
  ASSERT_TRUE(helper.waitForFinished(60000));
  ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
  for (const QString &f : stale) EXPECT_FALSE(QFileInfo::exists(f)) << f.toStdString();
  for (const QString &f : keep) EXPECT_TRUE(QFileInfo::exists(f)) << f.toStdString();
  for (const QString &f : keep) QFile::remove(f);
}

TEST_F(OptionStoresTest, AnotherProcesssWritesAreSeenAndKept) {
  await(impl.mainSetOption(QStringLiteral("ours-before"), QStringLiteral("1")));
  // Another process of the program (the connection manager) replaces the file meanwhile.
  const QString path = configDir() + QStringLiteral("/options/global.json");
  {
    QSaveFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(R"({"ours-before": "1", "theirs": "2"})");
    ASSERT_TRUE(f.commit());
  }
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("theirs")), QStringLiteral("2"));
  await(impl.mainSetOption(QStringLiteral("ours-after"), QStringLiteral("3")));
  reloadOptions();
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("ours-before")), QStringLiteral("1"));
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("theirs")), QStringLiteral("2"));
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("ours-after")), QStringLiteral("3"));
}

TEST_F(OptionStoresTest, AWriteThatCannotBeSavedFailsAndChangesNothing) {
  // A config folder whose option folder is a plain file cannot take any option file.
  QTemporaryDir broken;
  {
    QFile blocker(broken.filePath(QStringLiteral("options")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  }
  const QByteArray saved = qgetenv("CORVANE_CONFIG_DIR");
  qputenv("CORVANE_CONFIG_DIR", broken.path().toUtf8());
  reloadOptions();
  EXPECT_THROW(await(impl.mainSetOption(QStringLiteral("unsaved"), QStringLiteral("x"))), CoreCallError);
  EXPECT_THROW(impl.mainSetPeerUiOptionSync(QStringLiteral("111"), QStringLiteral("unsaved"), QStringLiteral("x")),
               CoreCallError);
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("unsaved")), QString());
  EXPECT_EQ(impl.mainGetPeerUiOptionSync(QStringLiteral("111"), QStringLiteral("unsaved")), QString());
  qputenv("CORVANE_CONFIG_DIR", saved);
  reloadOptions();
}

TEST_F(OptionStoresTest, AFileThatCannotBeReadIsAnErrorNotAnEmptyStore) {
  await(impl.mainSetOption(QStringLiteral("before-unreadable"), QStringLiteral("x")));
  // Something is there but cannot be read as a file (here a folder stands in its place): a write
  // must fail rather than replace it with a store that holds only the new value.
  const QString path = configDir() + QStringLiteral("/options/global.json");
  const QString aside = path + QStringLiteral(".aside");
  ASSERT_TRUE(QFile::rename(path, aside));
  ASSERT_TRUE(QDir().mkpath(path));
  reloadOptions();
  EXPECT_THROW(await(impl.mainSetOption(QStringLiteral("while-unreadable"), QStringLiteral("y"))), CoreCallError);
  EXPECT_TRUE(QFileInfo(path).isDir());  // left where it was, not moved aside or replaced
  ASSERT_TRUE(QDir(path).removeRecursively());
  ASSERT_TRUE(QFile::rename(aside, path));
  reloadOptions();
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("before-unreadable")), QStringLiteral("x"));
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("while-unreadable")), QString());
}

TEST_F(OptionStoresTest, AWriteFlushesTheFolderAfterItsRename) {
  // A rename is only durable once the folder is flushed too; a probe in a helper process notes
  // every folder flushed while it writes one option.
  QTemporaryDir dir;
  const QString log = dir.filePath(QStringLiteral("flushed"));
  QProcess helper;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  const QString runtime = loadedSanitizerRuntime();
  const QString probe = QStringLiteral(CORVANE_FSYNC_PROBE);
  env.insert(QStringLiteral("LD_PRELOAD"), runtime.isEmpty() ? probe : runtime + QLatin1Char(':') + probe);
  env.insert(QStringLiteral("CORVANE_FSYNC_PROBE_LOG"), log);
  helper.setProcessEnvironment(env);
  helper.start(QStringLiteral(CORVANE_CORE_HELPER), {QStringLiteral("option"), QStringLiteral("flushed-key"), QStringLiteral("1")});
  ASSERT_TRUE(helper.waitForFinished(60000));
  ASSERT_EQ(helper.exitCode(), 0) << helper.readAllStandardError().toStdString();
  QFile f(log);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "no folder was flushed";
  const QStringList flushed = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  EXPECT_TRUE(flushed.contains(QFileInfo(configDir() + QStringLiteral("/options")).canonicalFilePath()))
      << flushed.join(QLatin1Char(',')).toStdString();
  reloadOptions();
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("flushed-key")), QStringLiteral("1"));
}

TEST_F(OptionStoresTest, SecretValuesNeverReachTheCallLog) {
  const QString secret = QStringLiteral("s3cr3t-value");
  await(impl.mainSetLocalOption(QStringLiteral("access_token"), secret));
  await(impl.mainSetPeerOption(QStringLiteral("111"), QStringLiteral("rdp_password"), secret));
  await(impl.mainSetOption(QStringLiteral("2fa"), secret));
  EXPECT_EQ(core().calls().dump().find(secret.toStdString()), std::string::npos);
  EXPECT_EQ(impl.mainGetLocalOption(QStringLiteral("access_token")), secret);
}

// A peer's or a new session's sign-in password is sealed in its store in any spelling of its key,
// and read back whole; the account server's address keeps its user info and query out of the
// file and the call log, yet is answered whole.
TEST_F(OptionStoresTest, SignInPasswordsAndTheAccountServersSecretsAreNeverInClear) {
  const QString peer = QStringLiteral("123456789");
  struct Case {
    const char *name;
    const char *key;
    const char *file;
    std::function<void(const QString &key, const QString &value)> write;
    std::function<QString(const QString &key)> read;
  };
  auto peerWrite = [&](auto k, auto v) { await(impl.mainSetPeerOption(peer, k, v)); };
  auto peerRead = [&](auto k) { return impl.mainGetPeerOptionSync(peer, k); };
  auto defaultWrite = [&](auto k, auto v) { await(impl.mainSetUserDefaultOption(k, v)); };
  auto defaultRead = [&](auto k) { return impl.mainGetUserDefaultOption(k); };
  const Case cases[] = {
      {"peer", "os-password", "peers.json", peerWrite, peerRead},
      {"peer, other case", "OS-Password", "peers.json", peerWrite, peerRead},
      {"user default", "os-password", "user_default.json", defaultWrite, defaultRead},
      {"user default, other case", "Os-PASSWORD", "user_default.json", defaultWrite, defaultRead},
  };
  auto fileText = [&](const char *name) {
    QFile f(configDir() + QStringLiteral("/options/") + QLatin1String(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    core().clearCalls();
    const QString secret = QStringLiteral("Sign-In-") + QString::fromLatin1(c.key);
    c.write(qs(c.key), secret);
    EXPECT_FALSE(fileText(c.file).contains(secret.toUtf8()));
    EXPECT_EQ(c.read(qs(c.key)), secret);
    reloadOptions();
    EXPECT_EQ(c.read(qs(c.key)), secret);
    EXPECT_EQ(core().calls().dump().find(secret.toStdString()), std::string::npos);
    c.write(qs(c.key), QString());
    EXPECT_EQ(c.read(qs(c.key)), QString());
  }

  const QString api = QStringLiteral("https://ann:Srv-Secret-1@acct.example/api?key=Srv-Secret-2");
  const char *masked = "https://***@acct.example/api?key=***";
  core().clearCalls();
  await(impl.mainSetOption(QStringLiteral("api-server"), api));
  const std::string calls = core().calls().dump();
  EXPECT_EQ(calls.find("Srv-Secret"), std::string::npos) << calls;
  EXPECT_NE(calls.find(masked), std::string::npos) << calls;
  EXPECT_FALSE(fileText("global.json").contains("Srv-Secret"));
  EXPECT_TRUE(fileText("global.json").contains(masked));
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("api-server")), api);
    EXPECT_EQ(await(impl.mainGetApiServer()), api);
    const json all = json::parse(await(impl.mainGetOptions()).toStdString());
    EXPECT_EQ(all.value("api-server", ""), api.toStdString());
    EXPECT_FALSE(all.contains("api-server_sealed"));
    reloadOptions();
  }
  // An address without secrets stays as it is, with nothing sealed beside it.
  await(impl.mainSetOption(QStringLiteral("api-server"), QStringLiteral("https://acct.example")));
  EXPECT_EQ(impl.mainGetOptionSync(QStringLiteral("api-server")), QStringLiteral("https://acct.example"));
  EXPECT_FALSE(fileText("global.json").contains("api-server_sealed"));
  await(impl.mainSetOption(QStringLiteral("api-server"), QString()));
}

TEST_F(OptionStoresTest, BuildSwitchesAreOffUntilATestTurnsOneOn) {
  const std::vector<std::pair<const char *, std::function<bool()>>> switches = {
      {"is_custom_client", [this] { return impl.isCustomClient(); }},
      {"is_disable_ab", [this] { return impl.isDisableAb(); }},
      {"is_disable_account", [this] { return impl.isDisableAccount(); }},
      {"is_disable_group_panel", [this] { return impl.isDisableGroupPanel(); }},
      {"is_disable_installation", [this] { return impl.isDisableInstallation(); }},
      {"is_disable_settings", [this] { return impl.isDisableSettings(); }},
      {"is_incoming_only", [this] { return impl.isIncomingOnly(); }},
      {"is_outgoing_only", [this] { return impl.isOutgoingOnly(); }},
  };
  for (const auto &[name, read] : switches) EXPECT_FALSE(read()) << name;
  for (const auto &[name, read] : switches) {
    SCOPED_TRACE(name);
    ASSERT_EQ(setBuildSwitch(name, true), 1);
    for (const auto &[other, readOther] : switches) EXPECT_EQ(readOther(), std::string(other) == name) << other;
    setBuildSwitch(name, false);
    EXPECT_FALSE(read());
  }
  EXPECT_EQ(setBuildSwitch("is_no_such_switch", true), 0);
}

TEST_F(OptionStoresTest, BuildInAndFixedOptionsFollowTheBuild) {
  EXPECT_EQ(impl.mainGetBuildinOption(QStringLiteral("hide-help-cards")), QString());
  EXPECT_FALSE(impl.mainIsOptionFixed(QStringLiteral("enable-keyboard")));
  control<corvane_test_set_buildin_option_fn>("corvane_test_set_buildin_option")("hide-help-cards", "Y");
  control<corvane_test_set_option_fixed_fn>("corvane_test_set_option_fixed")("enable-keyboard", 1);
  EXPECT_EQ(impl.mainGetBuildinOption(QStringLiteral("hide-help-cards")), QStringLiteral("Y"));
  EXPECT_TRUE(impl.mainIsOptionFixed(QStringLiteral("enable-keyboard")));
  EXPECT_FALSE(impl.mainIsOptionFixed(QStringLiteral("enable-audio")));
  control<corvane_test_set_buildin_option_fn>("corvane_test_set_buildin_option")("hide-help-cards", "");
  control<corvane_test_set_option_fixed_fn>("corvane_test_set_option_fixed")("enable-keyboard", 0);
  EXPECT_TRUE(await(impl.optionSynced()));
}

}  // namespace
