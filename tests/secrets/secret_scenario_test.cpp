// A user's secrets in one sitting — a password to connect, links with a password (plain and
// percent-encoded keys), an OS password, a 2FA code, a proxy with credentials — and afterwards none
// of them is found in the program's stderr or stdout, the core's call log or any file under the
// config folder. The account sign-in too: its password, an authenticator code and an e-mailed code.
#include <QDateTime>
#include <QDir>
#include <QUrlQuery>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "../session/session_fixture.h"
#include "account_server.h"
#include "models/user_model.h"
#include "common/links.h"
#include "log.h"
#include "loopback_socks.h"
#include "totp_code.h"

using namespace sessiontest;

namespace {

// Sends fd 1 and 2 to files while alive.
class CapturedOutput {
 public:
  explicit CapturedOutput(const QString &dir) {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {1, 2}) {
      const QByteArray path = (dir + QStringLiteral("/fd%1").arg(fd)).toUtf8();
      saved_[fd - 1] = ::dup(fd);
      const int f = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(f, fd);
      ::close(f);
      paths_[fd - 1] = QString::fromUtf8(path);
    }
  }
  ~CapturedOutput() { restore(); }
  void restore() {
    std::fflush(stdout);
    std::fflush(stderr);
    for (int i = 0; i < 2; ++i)
      if (saved_[i] >= 0) {
        ::dup2(saved_[i], i + 1);
        ::close(saved_[i]);
        saved_[i] = -1;
      }
  }
  QString path(int fd) const { return paths_[fd - 1]; }

 private:
  int saved_[2] = {-1, -1};
  QString paths_[2];
};

QByteArray readAll(const QString &path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class SecretScenarioTest : public SessionTest {
 protected:
  static void SetUpTestSuite() {
    // Before the core is loaded: the call log is written where this names.
    callLogDir_ = new QTemporaryDir;
    qputenv("CORVANE_CORE_CALL_LOG", (callLogDir_->path() + QStringLiteral("/calls.jsonl")).toUtf8());
  }
  static void TearDownTestSuite() {
    qunsetenv("CORVANE_CORE_CALL_LOG");
    delete callLogDir_;
  }
  static inline QTemporaryDir *callLogDir_ = nullptr;
};

TEST_F(SecretScenarioTest, NoSecretIsLoggedOrStoredInClear) {
  const QString connectPassword = QStringLiteral("Conn pw, with words");
  const QString linkPassword = QStringLiteral("LinkPw-7f3a9");
  const QString encodedKeyPassword = QStringLiteral("EncKeyPw-c41d2");
  const QString osPassword = QStringLiteral("OsPw-88b1e5");
  const QString twoFactorCode = QStringLiteral("736194");
  const QString proxyPassword = QStringLiteral("ProxyPw-2b7c0");
  const QString accessToken = QStringLiteral("AccTok-5d2e19c");
  const QString botToken = QStringLiteral("123456789:AAbbCCddEEffGGhhIIjjKKllMMnnOOppQQr");
  const QString osPasswordOtherCase = QStringLiteral("OsPwCase-51d0a");
  const QString addressBookPassword = QStringLiteral("AbPw-9e1f27");
  const QString groupPassword = QStringLiteral("GroupPw-03c7d1");
  const QString fragmentToken = QStringLiteral("FragTok-6a2e90");
  const QString envValue = QStringLiteral("EnvVal-d8b314");
  const QString spacedLaunchPassword = QStringLiteral("launch pw with spaces");
  const QString sharedAbPassword = QStringLiteral("SharedAbPw-4c1e07");
  const QString peerHash = QStringLiteral("PeerHash-91ad3f");
  const QString meetingToken = QStringLiteral("MeetTok-4c81e2a7");
  const QString unlockPin = QStringLiteral("Pin-6e90c3");
  const QString rdpPassword = QStringLiteral("RdpPw-e05b71");
  QStringList secrets = {rdpPassword, unlockPin, sharedAbPassword, peerHash, connectPassword, QStringLiteral("Conn pw"), linkPassword, encodedKeyPassword,
                         osPassword, twoFactorCode, proxyPassword, accessToken, botToken, osPasswordOtherCase,
                         addressBookPassword, groupPassword, fragmentToken, envValue,
                         QStringLiteral("pw with spaces"), meetingToken};
  const QString peer = QStringLiteral("111222333");
  ASSERT_TRUE(sim({{"cmd", "peer"}, {"peer", peer.toStdString()}, {"password", connectPassword.toStdString()}})["ok"]);

  QTemporaryDir outDir;
  CapturedOutput output(outDir.path());
  {
    Window &w = window(1);
    // Connect with a password; the peer asks for the OS login, which takes the OS password.
    initSharedStates(w.ctx, peer);
    auto ffi = FFI::create(w.ctx);
    FfiStartOptions options;
    options.password = connectPassword;
    ffi->start(peer, options);
    ASSERT_TRUE(cvtest::waitUntil([&] { return !core().callsOf("session_start").empty(); }, 30000));
    ffi->login(QStringLiteral("user"), osPassword, ffi->sessionId, connectPassword, true);
    cvtest::await(PlatformFFI::of(w.ctx).bind().sessionInputOsPassword(ffi->sessionId, osPassword));
    ffi->send2FA(ffi->sessionId, twoFactorCode, true);
    cvtest::await(PlatformFFI::of(w.ctx).bind().sessionPeerOption(ffi->sessionId, QStringLiteral("os-password"), osPassword));
    // The same key in another case is the same secret.
    cvtest::await(
        PlatformFFI::of(w.ctx).bind().sessionPeerOption(ffi->sessionId, QStringLiteral("OS-Password"), osPasswordOtherCase));

    // Address-book texts carry peers' passwords; a link's fragment and an environment value may carry tokens.
    CorvaneImpl &bind = PlatformFFI::of(w.ctx).bind();
    cvtest::await(bind.mainSaveAb(QStringLiteral(R"({"peers":[{"id":"1","password":")") + addressBookPassword +
                                  QStringLiteral(R"("}]})")));
    cvtest::await(bind.mainSaveGroup(QStringLiteral(R"({"users":[{"name":"u","password":")") + groupPassword +
                                     QStringLiteral(R"("}]})")));
    // A shared book's password and a personal book's hash, as an address-book write carries them.
    cvtest::await(bind.mainSaveAb(QStringLiteral(R"({"ab_entries":[{"peers":[{"id":"1","hash":")") + peerHash +
                                  QStringLiteral(R"("}]}]})")));
    cv::log(QStringLiteral(R"(ab write {"id":"1","password":")") + sharedAbPassword + QStringLiteral(R"(","hash":")") +
            peerHash + QStringLiteral(R"("})"));
    cvtest::await(bind.sendUrlScheme(QStringLiteral("corvane://login#access_token=") + fragmentToken));
    bind.mainSetEnv(QStringLiteral("CORVANE_SCENARIO_SECRET"), envValue);
    qunsetenv("CORVANE_SCENARIO_SECRET");
    // A launch password given as one "--password=" argument, spaces and all.
    cv::log(QStringLiteral("launch args: ") +
            launchArgsForLog({QStringLiteral("--connect"), QStringLiteral("444555666"),
                              QStringLiteral("--password=") + spacedLaunchPassword}));

    // Links with a password, under the plain key and under a percent-encoded one.
    QList<LinkRequest> opened;
    LinkTarget target{[] {}, [&](const LinkRequest &r) { opened << r; }};
    const QString prefix = QStringLiteral("corvane://");
    EXPECT_TRUE(handleUriLink(target, prefix, {QStringLiteral("corvane://444555666?password=") + linkPassword}));
    EXPECT_TRUE(handleUriLink(target, prefix, {QStringLiteral("corvane://444555666?pass%77ord=") + encodedKeyPassword}));
    EXPECT_TRUE(handleUriLink(target, prefix, {QStringLiteral("--connect"), QStringLiteral("444555666"),
                                               QStringLiteral("--password"), connectPassword}));
    cvtest::waitUntil([&] { return opened.size() == 3; }, 30000);

    // A proxy with credentials, which the account requests below go through.
    cvtest::LoopbackSocks socks;
    cvtest::await(PlatformFFI::of(w.ctx).bind().mainSetSocks(socks.address(), QStringLiteral("proxyuser"), proxyPassword));

    // The PIN that unlocks the settings, and a log line that carries it.
    EXPECT_EQ(PlatformFFI::of(w.ctx).bind().mainSetUnlockPin(unlockPin), QString());
    EXPECT_EQ(PlatformFFI::of(w.ctx).bind().mainGetUnlockPin(), unlockPin);
    cv::log(QStringLiteral("{\"pin\": \"") + unlockPin + QStringLiteral("\"}"));

    // The account: its token, a two-factor secret confirmed by a code, a notification bot, the
    // caches (which name the token by digest only), and a log line that carries them.
    cvtest::await(bind.mainSetLocalOption(QStringLiteral("access_token"), accessToken));
    const QString uri = cvtest::await(bind.mainGenerate2Fa());
    const auto key = cvtest::keyOfUri(uri);
    ASSERT_TRUE(key.has_value());
    const QString totpSecret = QUrlQuery(QUrl(uri).query()).queryItemValue(QStringLiteral("secret"));
    const QString code = cvtest::totpAt(*key, QDateTime::currentSecsSinceEpoch());
    secrets << totpSecret << code;
    EXPECT_TRUE(cvtest::await(bind.mainVerify2Fa(code)));
    EXPECT_EQ(cvtest::await(bind.mainVerifyBot(botToken)), QString());
    cvtest::await(bind.mainSaveGroup(QStringLiteral("{\"access_token\":\"digest\",\"peers\":[]}")));
    // A peer's RDP password, as the RDP settings store it, and a log line that names it.
    cvtest::await(bind.mainSetPeerOption(peer, QStringLiteral("rdp_password"), rdpPassword));
    EXPECT_EQ(cvtest::await(bind.mainGetPeerOption(peer, QStringLiteral("rdp_password"))), rdpPassword);
    cv::log(QStringLiteral("{\"rdp_password\": \"") + rdpPassword + QStringLiteral("\"}"));
    // The meeting service's shared token: stored by the settings dialog, named in a log line.
    cvtest::await(bind.mainSetLocalOption(QStringLiteral("meeting-service-token"), meetingToken));
    cv::log(QStringLiteral("{\"meeting-service-token\": \"") + meetingToken + QStringLiteral("\"}"));
    // The option keys that carry the two-factor secret and the settings PIN.
    cv::log(QStringLiteral("{\"2fa\": \"") + totpSecret + QStringLiteral("\", \"unlock_pin\": \"") + unlockPin +
            QStringLiteral("\"}"));
    cv::log(QStringLiteral("{\"secret\": \"") + totpSecret + QStringLiteral("\", \"bot\": \"") + botToken +
            QStringLiteral("\", \"access_token\": \"") + accessToken + QStringLiteral("\"}"));
    // The account sign-in: a password answered by a code request, then the authenticator code; and
    // an e-mailed code of a second account. The requests go through the core.
    const QString accountPassword = QStringLiteral("AcctPw-71c0e4");
    const QString accountCode = QStringLiteral("582047");
    const QString emailCode = QStringLiteral("Qm7Zp4");
    secrets << accountPassword << accountCode << emailCode;
    AccountServer accounts;
    ASSERT_NE(accounts.start(), 0);
    accounts.control({{"cmd", "account"}, {"name", "sam"}, {"password", accountPassword.toStdString()},
                      {"tfa_code", accountCode.toStdString()}});
    accounts.control({{"cmd", "account"}, {"name", "sue"}, {"password", accountPassword.toStdString()},
                      {"email_code", emailCode.toStdString()}});
    cvtest::await(bind.mainSetOption(QStringLiteral("api-server"), accounts.base()));
    UserModel account(w.ctx);
    for (const auto &[name, code, tfa] : {std::tuple{"sam", accountCode, true}, std::tuple{"sue", emailCode, false}}) {
      bool signedIn = false;
      run([](UserModel *m, QString user, QString password, QString code, bool tfa, bool *done) -> QCoro::Task<> {
        LoginRequest request;
        request.username = user;
        request.password = password;
        request.type = QStringLiteral("account");
        const LoginResponse asked = co_await m->login(request);
        LoginRequest verify;
        verify.username = user;
        verify.type = QStringLiteral("email_code");
        verify.verificationCode = code;
        if (tfa) verify.tfaCode = code;
        verify.secret = asked.secret;
        const LoginResponse r = co_await m->login(verify);
        *done = r.accessToken.has_value();
      }(&account, QString::fromUtf8(name), accountPassword, code, tfa, &signedIn), 10000);
      EXPECT_TRUE(signedIn) << name;
    }
    cvtest::await(bind.mainSetOption(QStringLiteral("api-server"), QString()));

    run(ffi->close());
    cvtest::settle();
    core().flush();
  }
  output.restore();

  auto check = [&](const QString &what, const QByteArray &content) {
    for (const QString &s : secrets)
      EXPECT_FALSE(content.contains(s.toUtf8())) << what.toStdString() << " holds \"" << s.toStdString() << "\"";
  };
  check(QStringLiteral("stdout"), readAll(output.path(1)));
  check(QStringLiteral("stderr"), readAll(output.path(2)));
  const QByteArray callLog = readAll(callLogDir_->path() + QStringLiteral("/calls.jsonl"));
  EXPECT_TRUE(callLog.contains("session_input_os_password")) << "the call log was written";
  check(QStringLiteral("the call log"), callLog);
  QDirIterator files(qEnvironmentVariable("CORVANE_CONFIG_DIR"), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  int count = 0;
  while (files.hasNext()) {
    const QString f = files.next();
    ++count;
    check(f, readAll(f));
  }
  EXPECT_GT(count, 0);
}

}  // namespace
