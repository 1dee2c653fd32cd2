// The stand-in core's identity family through the real bridge: own ID, passwords, PIN, proxy,
// ID-server link, server checks, and that no secret reaches the core's call log.
#include <pwd.h>
#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QPasswordDigestor>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <unistd.h>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "core_fixture.h"
#include "loopback_http.h"
#include "loopback_socks.h"
#include "corvane_test_identity.h"
#include "utils/secret_compare.h"

using cvtest::await;
using nlohmann::json;

namespace {

// Checks how the core keeps an identity and its secrets, by calling it through CorvaneImpl and
// then looking at the files in the folder that CORVANE_CONFIG_DIR names. A common path is to
// change a value, reload the core's state from disk and ask again, so that a value held only in
// memory cannot pass. Other tests first put a damaged, unreadable or older file in place and
// reload, so that the core meets it. Helper processes stand in for a second program on the same
// files. Folder and options are shared between tests, so SetUp clears them.
class IdentityTest : public cvtest::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    reload(true);
    // Damaged files kept aside by an earlier test.
    QDir dir(qEnvironmentVariable("CORVANE_CONFIG_DIR"));
    // Tests count these copies and expect exactly one or none, so a leftover would fail them.
    for (const QString &f : dir.entryList({QStringLiteral("*.corrupt.*")}, QDir::Files)) dir.remove(f);
    for (const char *key : {"temporary-password-length", "allow-numeric-one-time-password", "stop-service",
                            "api-server", "custom-rendezvous-server"})
      setOption(key, "");
  }

  // Without wipe the core takes up the files as they now are, which stands in for a restart; with
  // it, a test starts from nothing.
  static void reload(bool wipe) {
    reinterpret_cast<corvane_test_identity_reload_fn>(core().resolve("corvane_test_identity_reload"))(wipe ? 1 : 0);
  }
  static void setOption(const char *key, const char *value) {
    reinterpret_cast<corvane_test_identity_set_option_fn>(core().resolve("corvane_test_identity_set_option"))(key,
                                                                                                             value);
  }
  // Asks the core's own check instead of comparing hashes. A match can have a side effect: a
  // record in the older scheme is rewritten by it.
  static bool checkPermanent(const std::string &pw) {
    return reinterpret_cast<corvane_test_identity_check_permanent_password_fn>(
               core().resolve("corvane_test_identity_check_permanent_password"))(pw.c_str()) != 0;
  }
  // The variable is read at each call, so paths follow a test that points it at another folder.
  static QString configFile(const char *name) { return qEnvironmentVariable("CORVANE_CONFIG_DIR") + QLatin1Char('/') + QLatin1String(name); }
  // The mask drops the file type and keeps the rights: 0100600 becomes 0600. A missing file gives
  // 0, which equals none of the modes expected here.
  static unsigned modeOf(const QString &path) {
    struct stat st {};
    if (::stat(path.toLocal8Bit().constData(), &st) != 0) return 0;
    return st.st_mode & 0777;
  }
  // Full paths of the copies named after the file, such as identity.json.corrupt.*, ready to be
  // passed to contentOf.
  static QStringList corruptCopies(const char *name) {
    QDir dir(qEnvironmentVariable("CORVANE_CONFIG_DIR"));
    QStringList out;
    for (const QString &f : dir.entryList({QLatin1String(name) + QStringLiteral(".corrupt.*")}, QDir::Files))
      out << dir.filePath(f);
    return out;
  }
  // A missing, unreadable or empty file all give an empty array, so tests that build on the
  // content check first that there is some.
  static QByteArray contentOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }
  // Polls an operation that answers " " while the core is working, as callers do.
  template <typename F>
  static auto pollWhilePending(F ask) {
    auto answer = ask();
    // The blank is converted to the answer's own type, so the same helper serves a QString and an
    // optional QString.
    const auto working = [&answer] { return answer == std::decay_t<decltype(answer)>(QStringLiteral(" ")); };
    // However long a busy machine makes the work take; the test's own time-out ends a hang.
    cvtest::waitUntil([&] {
      // Asks again only while the last answer was the blank, so a final answer is not asked for
      // twice.
      if (working()) answer = ask();
      return !working();
    }, 120000);
    // After a time-out this is still the blank, and the caller's comparison then fails.
    return answer;
  }

  cv::WindowContext context;
  // Declared after context because it is built from it; members are built in this order and
  // destroyed in reverse.
  CorvaneImpl impl{context, core().lookup()};
};

TEST_F(IdentityTest, OwnIdIsNineDigitsKeptPrivatelyAndSurvivesAReload) {
  const QString id = await(impl.mainGetMyId());
  const QString uuid = await(impl.mainGetUuid());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{8}$")).match(id).hasMatch()) << id.toStdString();
  // The form of a random (version 4) UUID: the third group starts with 4, and the fourth with 8,
  // 9, a or b, whose top two bits are 10.
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"))
                  .match(uuid)
                  .hasMatch())
      << uuid.toStdString();
  EXPECT_EQ(modeOf(configFile("identity.json")), 0600u);

  // From here on the answers have to come from the file, not from what the core still held.
  reload(false);
  EXPECT_EQ(await(impl.mainGetMyId()), id);
  EXPECT_EQ(await(impl.mainGetUuid()), uuid);

  // A damaged file is replaced by a fresh identity rather than answering garbage, and kept aside.
  QFile f(configFile("identity.json"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // The closing brace is missing, so this is not valid JSON, and the ID is a number instead of
  // text.
  f.write("{\"id\": 42");
  // Closed before the reload, so that the buffered bytes are in the file when the core reads it.
  f.close();
  reload(false);
  const QString fresh = await(impl.mainGetMyId());
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^[1-9][0-9]{8}$")).match(fresh).hasMatch());
  EXPECT_NE(fresh, id);
  const QStringList kept = corruptCopies("identity.json");
  ASSERT_EQ(kept.size(), 1) << kept.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(contentOf(kept[0]), QByteArray("{\"id\": 42"));
}

// An identity or key file that is there but cannot be read fails what needs it and is never
// written over: a new ID, UUID or key would be for good (a new key opens no sealed secret).
// A directory in its place is an unreadable file even to root; a damaged file is kept aside.
TEST_F(IdentityTest, AnIdentityOrKeyThatCannotBeReadIsNeverReplacedAndADamagedOneIsKept) {
  const QString id = await(impl.mainGetMyId());
  const QString uuid = await(impl.mainGetUuid());
  // Sealing a PIN needs a key, so this makes sure secret.key exists and that something depends on
  // it before the files are disturbed.
  ASSERT_EQ(impl.mainSetUnlockPin(QStringLiteral("4711")), QString());
  const QByteArray identityText = contentOf(configFile("identity.json"));
  const QByteArray keyText = contentOf(configFile("secret.key"));
  const QByteArray pinText = contentOf(configFile("unlock_pin.json"));
  ASSERT_FALSE(keyText.isEmpty());

  for (const char *name : {"identity.json", "secret.key"}) {
    SCOPED_TRACE(name);
    const QString path = configFile(name), aside = path + QStringLiteral(".aside");
    // The real file is only moved aside, because the same bytes must come back at the end of the
    // round.
    ASSERT_TRUE(QFile::rename(path, aside));
    ASSERT_TRUE(QDir().mkdir(path));
    // Without a reload the core could go on answering from memory and never meet the directory.
    reload(false);
    if (QByteArray(name) == "identity.json") {
      EXPECT_THROW(await(impl.mainGetMyId()), CoreCallError);
      EXPECT_THROW(await(impl.mainGetUuid()), CoreCallError);
      // A change of ID does not write one either.
      await(impl.mainChangeId(QStringLiteral("abcdef1")));
      // The call for a new ID does not carry the outcome; that is reported through the
      // asynchronous status, as an error text or an empty one.
      EXPECT_EQ(pollWhilePending([&] { return await(impl.mainGetAsyncStatus()); }),
                QStringLiteral("The identity file cannot be read"));
    } else {
      // The ID does not depend on the key, so losing the key must not take it away. Only what has
      // to be sealed fails.
      EXPECT_EQ(await(impl.mainGetMyId()), id);
      EXPECT_FALSE(impl.mainSetUnlockPin(QStringLiteral("9999")).isEmpty()) << "nothing sealed under a new key";
      EXPECT_EQ(contentOf(configFile("unlock_pin.json")), pinText);
    }
    EXPECT_TRUE(QFileInfo(path).isDir()) << "left as it is";
    EXPECT_TRUE(corruptCopies(name).isEmpty());
    // rmdir removes only an empty directory, so this also shows that the core wrote nothing into
    // it.
    ASSERT_TRUE(QDir().rmdir(path));
    ASSERT_TRUE(QFile::rename(aside, path));
    // Readable again: the same identity and key as before, without a restart for the ID.
    EXPECT_EQ(await(impl.mainGetMyId()), id);
    reload(false);
    EXPECT_EQ(await(impl.mainGetUuid()), uuid);
    // The PIN was sealed under the original key, so reading it back proves that this key is in use
    // again.
    EXPECT_EQ(impl.mainGetUnlockPin(), QStringLiteral("4711"));
  }
  EXPECT_EQ(contentOf(configFile("identity.json")), identityText);
  EXPECT_EQ(contentOf(configFile("secret.key")), keyText);

  // A damaged key is kept aside before a new one is made.
  {
    // The block ends the file object's life, which closes and flushes it before the reload.
    QFile f(configFile("secret.key"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // This parses as JSON, but the key is just two bytes in hex, 00 and ff. It has to count as
    // damaged all the same.
    f.write("{\"key\": \"00ff\"}");
  }
  reload(false);
  // Setting a PIN is the step that needs the key, and so the one that makes the core put the
  // damaged file aside.
  EXPECT_EQ(impl.mainSetUnlockPin(QStringLiteral("2580")), QString());
  const QStringList kept = corruptCopies("secret.key");
  ASSERT_EQ(kept.size(), 1) << kept.join(QLatin1Char(',')).toStdString();
  EXPECT_EQ(contentOf(kept[0]), QByteArray("{\"key\": \"00ff\"}"));
  EXPECT_NE(contentOf(configFile("secret.key")), keyText);
  // After this reload the PIN opens only if the new key was really saved, not just held in memory.
  reload(false);
  EXPECT_EQ(impl.mainGetUnlockPin(), QStringLiteral("2580"));
}

TEST_F(IdentityTest, TemporaryPasswordRefreshFollowsTheConfiguredLengthAndAlphabet) {
  struct Case {
    const char *length;
    const char *numeric;
    int expectedLength;
    const char *pattern;
  };
  // Each pattern repeats the expected length and adds the alphabet: letters with the digits 2 to
  // 9, or all ten digits for "Y". "N" keeps the letters.
  const Case cases[] = {
      {"", "", 6, "^[a-z2-9]{6}$"},         {"8", "", 8, "^[a-z2-9]{8}$"},
      {"10", "N", 10, "^[a-z2-9]{10}$"},     {"7", "", 6, "^[a-z2-9]{6}$"},  // unknown lengths read as 6
      {"8", "Y", 8, "^[0-9]{8}$"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string("length '") + c.length + "' numeric '" + c.numeric + "'");
    setOption("temporary-password-length", c.length);
    setOption("allow-numeric-one-time-password", c.numeric);
    // Read after the options are set but before the refresh, so it may still have the form of the
    // case before. It serves only to show that the refresh changed the text.
    const QString before = await(impl.mainGetTemporaryPassword());
    await(impl.mainUpdateTemporaryPassword());
    const QString after = await(impl.mainGetTemporaryPassword());
    EXPECT_EQ(after.size(), c.expectedLength);
    EXPECT_TRUE(QRegularExpression(QLatin1String(c.pattern)).match(after).hasMatch()) << after.toStdString();
    // Two draws could be equal by chance, but six characters out of 34 already allow 34^6, about
    // 1.5 billion, texts.
    EXPECT_NE(after, before);
    EXPECT_EQ(await(impl.mainGetTemporaryPassword()), after);  // stable until the next refresh
  }
}

// The patterns in the test above cannot notice a character that is never drawn, so this one
// collects what turns up. Digits keep the alphabet small enough to be covered in a few draws.
TEST_F(IdentityTest, TemporaryPasswordsDrawEveryCharacterOfTheirAlphabet) {
  setOption("temporary-password-length", "8");
  setOption("allow-numeric-one-time-password", "Y");
  QSet<QChar> seen;
  for (int i = 0; i < 40; ++i) {
    await(impl.mainUpdateTemporaryPassword());
    for (QChar c : await(impl.mainGetTemporaryPassword())) seen.insert(c);
  }
  // 320 digits drawn: a fair draw misses one of the ten with a chance of about 1e-14.
  EXPECT_EQ(seen.size(), 10);
}

TEST_F(IdentityTest, PermanentPasswordIsStoredOnlyAsAPrivateSaltedHash) {
  const std::string pw = "Correct-Horse-42";
  EXPECT_TRUE(await(impl.mainSetPermanentPasswordWithResult(QString::fromStdString(pw))));
  EXPECT_TRUE(checkPermanent(pw));
  EXPECT_FALSE(checkPermanent("Correct-Horse-43"));
  EXPECT_FALSE(checkPermanent(""));

  const QString file = configFile("permanent_password.json");
  EXPECT_EQ(modeOf(file), 0600u);
  const QByteArray stored = contentOf(file);
  EXPECT_FALSE(stored.isEmpty());
  // Checked after the file is known to have content, since an empty one would contain no password
  // either.
  EXPECT_FALSE(stored.contains(QByteArray::fromStdString(pw)));
  const json parsed = json::parse(stored.toStdString());
  EXPECT_EQ(parsed["scheme"], "argon2id");
  // rfind with position 0 looks only at the start of the text, so this is a prefix test: the hash
  // must begin with the scheme's own marker.
  EXPECT_EQ(parsed["hash"].get<std::string>().rfind("$argon2id$", 0), 0u) << parsed.dump();

  // The same password set again gets a new salt, so equal passwords do not show as equal files.
  EXPECT_TRUE(await(impl.mainSetPermanentPasswordWithResult(QString::fromStdString(pw))));
  EXPECT_NE(json::parse(contentOf(file).toStdString())["hash"], parsed["hash"]);

  // Now the check has to work from the stored hash alone.
  reload(false);
  EXPECT_TRUE(checkPermanent(pw));

  // Too long for the core's limit: refused, the old password stays.
  const auto limit = impl.mainMaxEncryptLen();
  // One character more than the core's limit, so this is the shortest text of this kind that must
  // be refused.
  EXPECT_FALSE(await(impl.mainSetPermanentPasswordWithResult(QString(static_cast<qsizetype>(limit) + 1, QLatin1Char('x')))));
  EXPECT_TRUE(checkPermanent(pw));

  // The empty text removes it.
  EXPECT_TRUE(await(impl.mainSetPermanentPasswordWithResult(QString())));
  EXPECT_FALSE(checkPermanent(pw));
  // Removal deletes the record itself instead of leaving one behind that matches nothing.
  EXPECT_FALSE(QFile::exists(file));
  EXPECT_FALSE(await(impl.isPresetPassword()));
}

TEST_F(IdentityTest, AnOldPbkdf2RecordIsCheckedOnceThenRewrittenAsArgon2id) {
  const std::string pw = "Old-Record-7";
  const QByteArray salt = QByteArray::fromHex("00112233445566778899aabbccddeeff");
  // The hash is made with Qt, independently of the core: 20000 rounds giving 32 bytes, which the
  // record holds as 64 hex digits next to a salt of 32.
  const QByteArray hash =
      QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256, QByteArray::fromStdString(pw), salt, 20000, 32);
  const QString file = configFile("permanent_password.json");
  const json legacy{{"scheme", "pbkdf2-sha256"}, {"iterations", 20000}, {"salt", salt.toHex().toStdString()},
                    {"hash", hash.toHex().toStdString()}};
  {
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(QByteArray::fromStdString(legacy.dump()));
  }
  reload(false);
  // The wrong password has to come first. The right one rewrites the record, and the old form
  // would then be gone.
  EXPECT_FALSE(checkPermanent("Old-Record-8"));
  EXPECT_EQ(json::parse(contentOf(file).toStdString()), legacy);  // a wrong password rewrites nothing
  EXPECT_TRUE(checkPermanent(pw));
  // Read directly after the check, with no reload between: the successful check itself rewrites
  // the record.
  const json rewritten = json::parse(contentOf(file).toStdString());
  EXPECT_EQ(rewritten["scheme"], "argon2id");
  EXPECT_EQ(modeOf(file), 0600u);
  // The old record no longer exists, so both answers now rest on the Argon2id hash.
  reload(false);
  EXPECT_TRUE(checkPermanent(pw));
  EXPECT_FALSE(checkPermanent("Old-Record-8"));
}

TEST_F(IdentityTest, UnlockPinAndProxyAreKeptPrivatelyAndReadBack) {
  EXPECT_EQ(impl.mainGetUnlockPin(), QString());
  // The setter answers with an error text when it refuses and with an empty one when it has saved.
  EXPECT_FALSE(impl.mainSetUnlockPin(QStringLiteral("12")).isEmpty());  // too short
  EXPECT_EQ(impl.mainSetUnlockPin(QStringLiteral("4711")), QString());
  EXPECT_EQ(modeOf(configFile("unlock_pin.json")), 0600u);
  EXPECT_FALSE(contentOf(configFile("unlock_pin.json")).contains("4711"));
  reload(false);
  EXPECT_EQ(impl.mainGetUnlockPin(), QStringLiteral("4711"));
  EXPECT_EQ(impl.mainSetUnlockPin(QString()), QString());
  EXPECT_EQ(impl.mainGetUnlockPin(), QString());
  // An earlier file with the PIN in clear is read, then sealed.
  {
    QFile legacy(configFile("unlock_pin.json"));
    ASSERT_TRUE(legacy.open(QIODevice::WriteOnly));
    legacy.write(R"({"pin":"8642"})");
  }
  reload(false);
  EXPECT_EQ(impl.mainGetUnlockPin(), QStringLiteral("8642"));
  // Looked at once the PIN has been read, by which time the clear text must have left the file.
  EXPECT_FALSE(contentOf(configFile("unlock_pin.json")).contains("8642"));
  EXPECT_EQ(impl.mainSetUnlockPin(QString()), QString());

  EXPECT_TRUE(await(impl.mainGetSocks()).isEmpty());
  EXPECT_FALSE(await(impl.mainGetProxyStatus()));
  await(impl.mainSetSocks(QStringLiteral("proxy.lan:1080"), QStringLiteral("ann"), QStringLiteral("s0cks")));
  EXPECT_EQ(modeOf(configFile("socks.json")), 0600u);
  reload(false);
  EXPECT_EQ(await(impl.mainGetSocks()),
            (QStringList{QStringLiteral("proxy.lan:1080"), QStringLiteral("ann"), QStringLiteral("s0cks")}));
  EXPECT_TRUE(await(impl.mainGetProxyStatus()));
  // The address decides: user name and password are given here but do not make a proxy by
  // themselves.
  await(impl.mainSetSocks(QString(), QStringLiteral("ann"), QStringLiteral("s0cks")));  // no address: no proxy
  EXPECT_TRUE(await(impl.mainGetSocks()).isEmpty());
}

TEST_F(IdentityTest, TheProxyPasswordIsNeverInAFileInClear) {
  auto fileText = [](const char *name) {
    QFile f(configFile(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  };
  await(impl.mainSetSocks(QStringLiteral("proxy.lan:1080"), QStringLiteral("ann"), QStringLiteral("pr0xy-pw")));
  EXPECT_FALSE(fileText("socks.json").contains("pr0xy-pw"));
  // The field's presence shows that the password was kept in sealed form and not simply dropped,
  // which the check before would also accept.
  EXPECT_TRUE(fileText("socks.json").contains("password_sealed"));

  // A file of the earlier form, with the password in clear, is read and sealed at once.
  {
    QFile f(configFile("socks.json"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"proxy":"old.lan:1080","username":"bob","password":"0ld-pw"})");
  }
  reload(false);
  EXPECT_EQ(await(impl.mainGetSocks()),
            (QStringList{QStringLiteral("old.lan:1080"), QStringLiteral("bob"), QStringLiteral("0ld-pw")}));
  EXPECT_FALSE(fileText("socks.json").contains("0ld-pw"));
  // The first answer could come from the clear text just read. After this reload only the sealed
  // form is left to open.
  reload(false);
  EXPECT_EQ(await(impl.mainGetSocks()).value(2), QStringLiteral("0ld-pw"));
  await(impl.mainSetSocks(QString(), QString(), QString()));
  EXPECT_FALSE(await(impl.mainGetProxyStatus()));
}

// ---- Files shared by two processes ----

namespace {

// Starts the helper without waiting, so that two can run side by side. The process has no parent
// object; outputOf takes it over and deletes it. The default environment hands on this process's
// CORVANE_CONFIG_DIR.
QProcess *startHelper(const QStringList &args, const QProcessEnvironment &env = QProcessEnvironment::systemEnvironment()) {
  auto *p = new QProcess;
  p->setProcessEnvironment(env);
  p->start(QStringLiteral(CORVANE_CORE_HELPER), args);
  return p;
}

// Waits for the helper, checks its exit code and frees it, so it may be called once for each
// process. Trimming drops the last line break: "12\n34\n" gives two entries, not three.
QStringList outputOf(QProcess *p) {
  EXPECT_TRUE(p->waitForFinished(60000));
  EXPECT_EQ(p->exitCode(), 0) << p->readAllStandardError().toStdString();
  const QString out = QString::fromUtf8(p->readAllStandardOutput()).trimmed();
  delete p;
  return out.split(QLatin1Char('\n'));
}

}  // namespace

TEST_F(IdentityTest, TwoProcessesStartingAtOnceShareOneNewId) {
  QTemporaryDir root;
  QStringList dirs;
  // Twenty empty folders give the two processes twenty chances to meet while creating an ID, where
  // a single one might pass by luck.
  for (int i = 0; i < 20; ++i) {
    dirs << root.filePath(QString::number(i));
    ASSERT_TRUE(QDir().mkpath(dirs.last()));
  }
  // Both helpers get the folders in the same order and print one line for each, so entry i of
  // either output belongs to dirs[i]. Both are started before either is waited for.
  QProcess *a = startHelper(QStringList{QStringLiteral("ids")} + dirs);
  QProcess *b = startHelper(QStringList{QStringLiteral("ids")} + dirs);
  const QStringList idsA = outputOf(a), idsB = outputOf(b);
  ASSERT_EQ(idsA.size(), dirs.size());
  ASSERT_EQ(idsB.size(), dirs.size());
  for (int i = 0; i < dirs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(idsA[i], idsB[i]);  // both processes answer the ID that is in the file
    EXPECT_EQ(json::parse(contentOf(dirs[i] + QStringLiteral("/identity.json")).toStdString())["id"],
              idsA[i].toStdString());
  }
}

TEST_F(IdentityTest, TwoProcessesWritingThePinNeverReplaceEachOthersFile) {
  const QString dir = qEnvironmentVariable("CORVANE_CONFIG_DIR");
  // Each helper saves 150 PINs built from its own prefix, so whichever writes last, the file must
  // end with one helper's complete value.
  QProcess *a = startHelper({QStringLiteral("pins"), QStringLiteral("1111"), QStringLiteral("150")});
  QProcess *b = startHelper({QStringLiteral("pins"), QStringLiteral("2222"), QStringLiteral("150")});
  // The helper prints how many settings failed.
  EXPECT_EQ(outputOf(a), QStringList{QStringLiteral("0")});  // every setting was saved
  EXPECT_EQ(outputOf(b), QStringList{QStringLiteral("0")});
  // Parsing without exceptions turns a half-written file into a value that is no object, which the
  // next line reports as an ordinary failure.
  const json pin = json::parse(contentOf(configFile("unlock_pin.json")).toStdString(), nullptr, false);
  ASSERT_TRUE(pin.is_object());
  // One whole value ("1111149" or "2222149"), sealed: nonce, tag and seven bytes, in hex.
  EXPECT_EQ(pin.value("pin_sealed", std::string()).size(), 2u * (24 + 16 + 7));
  EXPECT_FALSE(pin.contains("pin"));  // sealed, never in clear
  reload(false);
  EXPECT_EQ(impl.mainGetUnlockPin().size(), 7);
  // Hidden files are listed too, so a temporary file whose name starts with a dot is not missed.
  const QStringList left = QDir(dir).entryList({QStringLiteral("*.tmp*")}, QDir::Files | QDir::Hidden);
  EXPECT_TRUE(left.isEmpty()) << left.join(QLatin1Char(',')).toStdString();
}

// The same with the files' rights taken away (mode 000), as a user other than root, for whom
// those rights hold: as root the check runs a second process as nobody where there is one.
TEST_F(IdentityTest, FilesWithoutReadRightsAreNeitherReplacedNorUsed) {
  const QString id = await(impl.mainGetMyId());
  ASSERT_EQ(impl.mainSetUnlockPin(QStringLiteral("4711")), QString());
  QTemporaryDir root;
  QString dir = qEnvironmentVariable("CORVANE_CONFIG_DIR");
  // Root can read a file whatever its mode says, so the check would prove nothing in this process.
  const bool asNobody = ::geteuid() == 0;
  if (asNobody) {
    if (::getpwuid(65534) == nullptr)
      GTEST_SKIP() << "no nobody user to run as";
    // The temporary folder is private to its owner. Mode 0711 lets the other user pass through to
    // cfg without listing the folder.
    ASSERT_EQ(::chmod(QFile::encodeName(root.path()).constData(), 0711), 0);
    dir = root.filePath(QStringLiteral("cfg"));
    ASSERT_TRUE(QDir().mkpath(dir));
    for (const char *name : {"identity.json", "secret.key", "unlock_pin.json"})
      ASSERT_TRUE(QFile::copy(configFile(name), dir + QLatin1Char('/') + QLatin1String(name)));
    // The empty name stands for the folder itself. It has to change owner as well, because the
    // core refuses a config folder that belongs to someone else.
    for (const char *name : {"", "/identity.json", "/secret.key", "/unlock_pin.json"})
      ASSERT_EQ(::chown(QFile::encodeName(dir + QLatin1String(name)).constData(), 65534, 65534), 0);
  }
  QMap<QString, QByteArray> before;
  for (const char *name : {"identity.json", "secret.key"}) {
    const QString p = dir + QLatin1Char('/') + QLatin1String(name);
    // The content is taken before the rights go, to compare with at the end.
    before[p] = contentOf(p);
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0), 0);
  }
  // Both branches fill this alike: first the answer to the ID question, then the outcome of
  // setting the PIN.
  QStringList answers;
  if (asNobody) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("CORVANE_CONFIG_DIR"), dir);
    auto *p = new QProcess;
    p->setProcessEnvironment(env);
    p->setChildProcessModifier([] {
      // Runs in the child before the helper starts. The group has to change first, since after
      // setuid the process may no longer do so. Exit code 97 makes outputOf report a failed
      // switch.
      if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(97);
    });
    p->start(QStringLiteral(CORVANE_CORE_HELPER), {QStringLiteral("identity"), QStringLiteral("9999")});
    answers = outputOf(p);
  } else {
    reload(false);
    // The error is caught and written with the prefix "error ", so one set of checks below serves
    // both branches.
    try {
      answers << await(impl.mainGetMyId());
    } catch (const CoreCallError &e) {
      answers << QStringLiteral("error ") + e.toString();
    }
    const QString pin = impl.mainSetUnlockPin(QStringLiteral("9999"));
    answers << (pin.isEmpty() ? QStringLiteral("saved") : pin);
  }
  ASSERT_EQ(answers.size(), 2) << answers.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(answers[0].startsWith(QStringLiteral("error ")) &&
              answers[0].contains(QStringLiteral("The identity file cannot be read")))
      << answers[0].toStdString();
  EXPECT_NE(answers[1], QStringLiteral("saved"));
  for (auto it = before.cbegin(); it != before.cend(); ++it) {
    // The rights are given back first, because the content could not be read for the comparison
    // otherwise.
    ASSERT_EQ(::chmod(QFile::encodeName(it.key()).constData(), 0600), 0);
    EXPECT_EQ(contentOf(it.key()), it.value()) << it.key().toStdString();
  }
  EXPECT_TRUE(QDir(dir).entryList({QStringLiteral("*.corrupt.*")}, QDir::Files).isEmpty());
  reload(false);
  // As root the files were changed only in a copied folder, so there is nothing in this one to
  // recover from.
  if (!asNobody) {
    EXPECT_EQ(await(impl.mainGetMyId()), id);
    EXPECT_EQ(impl.mainGetUnlockPin(), QStringLiteral("4711"));
  }
}

TEST_F(IdentityTest, NoHomeMeansNoFilesRatherThanASharedFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A user without a usable home and no config variables: the old fallback was /tmp/corvane,
  // a folder any other user could have made (and read).
  const bool sharedFolderExisted = QFileInfo::exists(QStringLiteral("/tmp/corvane"));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // Each of these could give the helper a folder, so all three have to go.
  for (const char *name : {"CORVANE_CONFIG_DIR", "XDG_CONFIG_HOME", "HOME"}) env.remove(QString::fromLatin1(name));
  auto *p = new QProcess;
  p->setProcessEnvironment(env);
  p->setChildProcessModifier([] {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(97);
  });
  p->start(QStringLiteral(CORVANE_CORE_HELPER), {QStringLiteral("pins"), QStringLiteral("5555"), QStringLiteral("1")});
  EXPECT_EQ(outputOf(p), QStringList{QStringLiteral("1")});  // the one setting failed
  if (!sharedFolderExisted) {
    EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/tmp/corvane")));
  }
}

TEST_F(IdentityTest, AConfigFolderOfAnotherUserIsRefusedAndOursIsClosed) {
  QTemporaryDir root;
  // The environment belongs to the whole process, so the old folder is restored at the end for the
  // tests that follow.
  const QByteArray saved = qgetenv("CORVANE_CONFIG_DIR");
  const QString ours = root.filePath(QStringLiteral("ours"));
  ASSERT_TRUE(QDir().mkpath(ours));
  // Open to everyone at first, so that the 0700 checked below must be the core's doing.
  ASSERT_EQ(::chmod(QFile::encodeName(ours).constData(), 0777), 0);
  qputenv("CORVANE_CONFIG_DIR", QFile::encodeName(ours));
  reload(false);
  EXPECT_EQ(impl.mainSetUnlockPin(QStringLiteral("4711")), QString());
  EXPECT_EQ(modeOf(ours), 0700u);  // closed to everyone else before anything is written in it

  // Only root can give a folder to another user, so this half is left out for ordinary users.
  if (::geteuid() == 0) {
    const QString theirs = root.filePath(QStringLiteral("theirs"));
    ASSERT_TRUE(QDir().mkpath(theirs));
    ASSERT_EQ(::chown(QFile::encodeName(theirs).constData(), 65534, 65534), 0);
    qputenv("CORVANE_CONFIG_DIR", QFile::encodeName(theirs));
    reload(false);
    EXPECT_FALSE(impl.mainSetUnlockPin(QStringLiteral("4711")).isEmpty());
    EXPECT_FALSE(QFile::exists(theirs + QStringLiteral("/unlock_pin.json")));
  }
  qputenv("CORVANE_CONFIG_DIR", saved);
  reload(false);
}

TEST_F(IdentityTest, NoSecretReachesTheCallLog) {
  QTemporaryDir dir;
  const QByteArray logPath = (dir.path() + QStringLiteral("/calls.log")).toLocal8Bit();
  qputenv("CORVANE_CORE_CALL_LOG", logPath);
  // One secret for each way into the core: permanent password, PIN, proxy password, authorization
  // header and request body. All are distinct, so a failure names the one that was logged.
  const QString secrets[] = {QStringLiteral("Perm-Secret-1"), QStringLiteral("9876"), QStringLiteral("SocksSecret"),
                             QStringLiteral("Bearer-Token-xyz"), QStringLiteral("Login-Secret-2")};
  await(impl.mainSetPermanentPasswordWithResult(secrets[0]));
  impl.mainSetUnlockPin(secrets[1]);
  await(impl.mainSetSocks(QStringLiteral("p:1"), QStringLiteral("u"), secrets[2]));
  // Whether the request succeeds does not matter here, only that its header and body pass through
  // the logged call.
  await(impl.mainHttpRequest(QStringLiteral("http://127.0.0.1:9/api/login"), QStringLiteral("post"),
                             QStringLiteral("{\"username\":\"ann\",\"password\":\"%1\"}").arg(secrets[4]),
                             QStringLiteral("{\"Authorization\":\"%1\"}").arg(secrets[3])));
  qunsetenv("CORVANE_CORE_CALL_LOG");

  const QByteArray memoryLog = QByteArray::fromStdString(core().calls().dump());
  const QByteArray fileLog = contentOf(QString::fromLocal8Bit(logPath));
  // Proves that calls were written to the file at all. Without it, an empty log would pass the
  // checks for absence.
  EXPECT_TRUE(fileLog.contains("main_set_socks"));
  for (const QString &s : secrets) {
    EXPECT_FALSE(memoryLog.contains(s.toUtf8())) << s.toStdString();
    EXPECT_FALSE(fileLog.contains(s.toUtf8())) << s.toStdString();
  }
  await(impl.mainSetPermanentPasswordWithResult(QString()));
  impl.mainSetUnlockPin(QString());
  await(impl.mainSetSocks(QString(), QString(), QString()));
}

TEST_F(IdentityTest, ConnectStatusFollowsTheWatchAndTheService) {
  // Asks the core anew at each use, so the same expression follows the status from 0 to 1 and then
  // to -1.
  auto statusNum = [&] { return json::parse(await(impl.mainGetConnectStatus()).toStdString()).at("status_num"); };
  EXPECT_EQ(statusNum(), 0);  // connecting until the start-up asks the core to watch
  await(impl.mainCheckConnectStatus());
  EXPECT_EQ(statusNum(), 1);
  const json full = json::parse(await(impl.mainGetConnectStatus()).toStdString());
  EXPECT_TRUE(full.at("video_conn_count").is_number_integer());
  // The watch is still on, so this shows that the stop option outweighs a working link.
  setOption("stop-service", "Y");
  EXPECT_EQ(statusNum(), -1);
}

TEST_F(IdentityTest, ChangeIdIsPendingThenReportsItsOutcome) {
  // Starts the change and waits until the status is no longer pending, so the text returned is the
  // outcome of this change.
  auto changeTo = [&](const QString &wanted) {
    impl.mainChangeId(wanted);
    return pollWhilePending([&] { return await(impl.mainGetAsyncStatus()); });
  };
  EXPECT_FALSE(changeTo(QStringLiteral("alpha_01")).isEmpty());  // not linked to the ID server yet
  await(impl.mainCheckConnectStatus());
  // Spaces around the wanted ID are cut off: "  alpha_01 " is stored as "alpha_01".
  EXPECT_EQ(changeTo(QStringLiteral("  alpha_01 ")), QString());
  EXPECT_EQ(await(impl.mainGetMyId()), QStringLiteral("alpha_01"));
  // In turn: a digit in front, only three characters, a space inside, and seventeen characters.
  // Each must leave the earlier ID in force.
  for (const char *bad : {"1alpha", "abc", "alpha beta", "abcdefghijklmnopq"}) {
    EXPECT_EQ(changeTo(QLatin1String(bad)), QStringLiteral("Invalid ID")) << bad;
    EXPECT_EQ(await(impl.mainGetMyId()), QStringLiteral("alpha_01"));
  }
  reload(false);
  EXPECT_EQ(await(impl.mainGetMyId()), QStringLiteral("alpha_01"));
}

TEST_F(IdentityTest, ServerAddressesAreCheckedThenResolvedWithoutTheNetwork) {
  // Address literals and "localhost" resolve without a network; ".invalid" names never resolve.
  const QString invalid = QStringLiteral("Invalid server address");
  const QString unresolved = QStringLiteral("Failed to resolve the server's host name");
  // An empty text means accepted. Ports 0 and 65536 lie just outside the usable range of 1 to
  // 65535, and "12ab" shows that a number with a tail is refused. Malformed text gets its own
  // message, different from that of a well-formed name that does not resolve.
  const std::pair<const char *, QString> cases[] = {
      {"localhost", {}},        {"localhost:21116", {}},   {"10.0.0.7", {}},        {"[::1]:80", {}},
      {"[fe80::1]", {}},        {"127.0.0.1:1080", {}},    {"", invalid},           {"bad host", invalid},
      {"host:", invalid},       {"host:0", invalid},       {"host:65536", invalid}, {"host:12ab", invalid},
      {"[::1", invalid},        {"a..b", invalid},         {"-host", invalid},
      {"no-such-host.invalid", unresolved}, {"no-such-host.invalid:21116", unresolved},
  };
  for (const auto &[address, want] : cases)
    EXPECT_EQ(await(impl.mainTestIfValidServer(QLatin1String(address), true)), want) << address;
}

TEST_F(IdentityTest, ServerChoicesAndHttpWithoutNetwork) {
  EXPECT_TRUE(await(impl.mainIsUsingPublicServer()));
  setOption("custom-rendezvous-server", "rs.example.org");
  EXPECT_FALSE(await(impl.mainIsUsingPublicServer()));

  EXPECT_EQ(await(impl.mainGetApiServer()), QString());
  setOption("api-server", "https://api.example.org/");
  EXPECT_EQ(await(impl.mainGetApiServer()), QStringLiteral("https://api.example.org/"));
  // The setting ends in a slash and the path begins with one, yet the result has a single slash
  // between them. The setting itself is answered unchanged above.
  EXPECT_EQ(impl.mainResolveAvatarUrl(QStringLiteral("/avatar/7.png")),
            QStringLiteral("https://api.example.org/avatar/7.png"));
  // A full address does not get the server put in front.
  EXPECT_EQ(impl.mainResolveAvatarUrl(QStringLiteral("https://cdn.example.org/a.png")),
            QStringLiteral("https://cdn.example.org/a.png"));

  const json device = json::parse(impl.mainGetLoginDeviceInfo().toStdString());
  EXPECT_TRUE(device.is_object());

  // No network in the stand-in: a request ends as failed, which callers report.
  const QString url = QStringLiteral("http://127.0.0.1:9/x");
  // No request has been made for this address yet. That gives the same answer as a failed one, so
  // the poll below has to wait out the pending blank first.
  EXPECT_EQ(await(impl.mainGetHttpStatus(url)), std::nullopt);
  await(impl.mainHttpRequest(url, QStringLiteral("get"), std::nullopt, QStringLiteral("{}")));
  const auto status = pollWhilePending([&] { return await(impl.mainGetHttpStatus(url)); });
  EXPECT_EQ(status, std::nullopt);
}

// With a SOCKS5 proxy set, the core's HTTP requests and update downloads go through it, signed in
// with the proxy's user name and password; a proxy that cannot be reached fails them rather than
// letting them go direct.
TEST_F(IdentityTest, HttpRequestsAndDownloadsGoThroughTheSocksProxy) {
  cvtest::LoopbackHttp server;
  server.handler = [](const cvtest::LoopbackHttp::Request &) {
    return std::optional(cvtest::LoopbackHttp::Reply{200, R"({"ok":1})"});
  };
  cvtest::LoopbackSocks proxy;
  // Sends a request and waits for its end. The status starts as the blank that means pending, so a
  // time-out returns the blank and not a result.
  auto request = [&](const QString &url) {
    await(impl.mainHttpRequest(url, QStringLiteral("get"), std::nullopt, QStringLiteral("{}")));
    std::optional<QString> status = QStringLiteral(" ");
    EXPECT_TRUE(cvtest::waitUntil([&] {
      status = await(impl.mainGetHttpStatus(url));
      return status != QStringLiteral(" ");
    }, 30000));
    return status;
  };

  await(impl.mainSetSocks(proxy.address(), QStringLiteral("ann"), QStringLiteral("Proxy-Pw")));
  const auto answer = request(server.base() + QStringLiteral("/api/through"));
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(json::parse(answer->toStdString()).value("status_code", 0), 200);
  // The server would have answered a direct request too, so only the proxy's own record shows
  // which way this one went.
  ASSERT_EQ(proxy.connects.size(), 1);
  EXPECT_EQ(proxy.connects[0].host, QByteArray("127.0.0.1"));
  EXPECT_EQ(proxy.connects[0].port, server.base().section(QLatin1Char(':'), -1).toUShort());
  EXPECT_EQ(proxy.connects[0].user, QByteArray("ann"));
  EXPECT_EQ(proxy.connects[0].password, QByteArray("Proxy-Pw"));

  // A proxy that is not there: the request fails and never reaches the server.
  QTcpServer closed;
  // Listening for a moment makes the system pick a free port. Once closed, nothing answers on it,
  // which gives a proxy address that refuses connections.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  const quint16 closedPort = closed.serverPort();
  closed.close();
  await(impl.mainSetSocks(QStringLiteral("127.0.0.1:") + QString::number(closedPort), QString(), QString()));
  // Compared as a difference, because the server has already seen the request that came through
  // the proxy.
  const qsizetype before = server.requests.size();
  EXPECT_EQ(request(server.base() + QStringLiteral("/api/direct")), std::nullopt);
  EXPECT_EQ(server.requests.size(), before);

  // An update download takes the same way.
  await(impl.mainSetSocks(proxy.address(), QStringLiteral("ann"), QStringLiteral("Proxy-Pw")));
  await(impl.mainSetCommon(QStringLiteral("download-new-version"), server.base() + QStringLiteral("/d/taveron-9.9.9.deb")));
  // The download is recognised by its path reaching the server; its own outcome is not asked for.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    for (const auto &r : server.requests)
      if (r.path == "/d/taveron-9.9.9.deb") return true;
    return false;
  }, 30000));
  // At least two, since a download may open more than one connection. The failed request went to
  // the closed port, so entry 1 belongs to the download.
  ASSERT_GE(proxy.connects.size(), 2);
  EXPECT_EQ(proxy.connects[1].user, QByteArray("ann"));

  // Clearing the proxy ends its use at once, without a reload.
  await(impl.mainSetSocks(QString(), QString(), QString()));
  EXPECT_TRUE(request(server.base() + QStringLiteral("/api/plain")).has_value()) << "no proxy: direct again";
}

TEST(SecretCompare, EqualOnlyForTheSameText) {
  EXPECT_TRUE(secretEquals(QStringLiteral("4711"), QStringLiteral("4711")));
  EXPECT_TRUE(secretEquals(QString(), QString()));
  EXPECT_FALSE(secretEquals(QStringLiteral("4711"), QStringLiteral("4712")));
  // The shorter text is the start of the longer one, so a comparison that stopped at the shorter
  // length would call them equal.
  EXPECT_FALSE(secretEquals(QStringLiteral("4711"), QStringLiteral("47111")));
  EXPECT_FALSE(secretEquals(QStringLiteral("Pin"), QStringLiteral("pin")));
  // Compared as written, with no folding of case, umlauts or sharp s.
  EXPECT_FALSE(secretEquals(QStringLiteral("Grüße"), QStringLiteral("Grusse")));
}

}  // namespace
