// The runner: handshake with the core, first window, one main window per application name and user.
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QUuid>
#include <QTest>
#include <csignal>
#include <functional>
#include <QDir>
#include <QFileInfo>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <cerrno>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <map>

#include <nlohmann/json.hpp>

#include "core_fixture.h"
#include "program_env.h"
#include "corvane_abi.h"
#include "runner_core.h"
#include "scoped_env.h"
#include "window_context.h"

using namespace cvrunner;

namespace {

// A core whose handshake exports are plain functions with scripted answers.
struct FakeCore {
  static inline int32_t countOnEntry = -1;
  static inline std::vector<std::string> args;
  static inline bool returnNull = false;
  static inline int mainCalls = 0;
  static inline int freeCalls = 0;
  static inline int32_t freedCount = -1;
  static inline char **handedOut = nullptr;
  static inline char **freed = nullptr;
  static inline int32_t disableInstallation = 0;
  static inline int32_t nameResult = 0;
  static inline std::u16string name;

  static void reset() {
    countOnEntry = -1;
    args.clear();
    returnNull = false;
    mainCalls = freeCalls = 0;
    freedCount = -1;
    handedOut = freed = nullptr;
    disableInstallation = 0;
    nameResult = 0;
    name.clear();
  }

  static char **mainArgs(int32_t *count) {
    ++mainCalls;
    countOnEntry = *count;
    if (returnNull) return nullptr;
    *count = static_cast<int32_t>(args.size());
    handedOut = static_cast<char **>(std::calloc(args.size() + 1, sizeof(char *)));
    for (size_t i = 0; i < args.size(); ++i) handedOut[i] = strdup(args[i].c_str());
    return handedOut;
  }
  static void freeArgs(char **list, int32_t count) {
    ++freeCalls;
    freed = list;
    freedCount = count;
    for (int32_t i = 0; i < count; ++i) std::free(list[i]);
    std::free(list);
  }
  static int32_t isDisableInstallation() { return disableInstallation; }
  static int32_t appName(uint16_t *buffer, int32_t capacity) {
    for (size_t i = 0; i < name.size() && i < size_t(capacity); ++i) buffer[i] = name[i];
    return nameResult;
  }

  // The lookup of a library that has every export except those in `missing`.
  static Lookup lookup(std::vector<std::string> missing = {}) {
    return [missing](const char *n) -> void * {
      for (const auto &m : missing)
        if (m == n) return nullptr;
      const std::map<std::string, void *> exports = {
          {"corvane_core_main_args", reinterpret_cast<void *>(&mainArgs)},
          {"free_c_args", reinterpret_cast<void *>(&freeArgs)},
          {"corvane_is_disable_installation", reinterpret_cast<void *>(&isDisableInstallation)},
          {"get_corvane_app_name", reinterpret_cast<void *>(&appName)},
      };
      auto it = exports.find(n);
      return it == exports.end() ? nullptr : it->second;
    };
  }
};

QStringList list(std::initializer_list<const char *> items) {
  QStringList out;
  for (const char *i : items) out << QString::fromUtf8(i);
  return out;
}

class RunnerHandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override { FakeCore::reset(); }
};

}  // namespace

TEST_F(RunnerHandshakeTest, MissingRequiredExportsEndTheLaunchWithTheirMessage) {
  struct Case {
    std::vector<std::string> missing;
    const char *message;
  };
  const std::vector<Case> cases = {
      {{"corvane_core_main_args"}, "Failed to get corvane_core_main."},
      {{"free_c_args"}, "Failed to get free_c_args."},
      {{"corvane_core_main_args", "free_c_args"}, "Failed to get corvane_core_main."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    FakeCore::reset();
    const Handshake h = coreHandshake(FakeCore::lookup(c.missing), list({"--connect", "1"}));
    EXPECT_EQ(h.exitCode, 1);
    EXPECT_EQ(h.failure, QString::fromLatin1(c.message));
    EXPECT_EQ(FakeCore::mainCalls, 0);
    EXPECT_EQ(FakeCore::freeCalls, 0);
  }
}

TEST_F(RunnerHandshakeTest, ACoreThatHandledTheLaunchEndsItQuietly) {
  FakeCore::returnNull = true;
  const Handshake h = coreHandshake(FakeCore::lookup(), list({"--service"}));
  EXPECT_EQ(h.exitCode, 0);
  EXPECT_TRUE(h.failure.isEmpty());
  EXPECT_EQ(FakeCore::countOnEntry, 0);
  EXPECT_EQ(FakeCore::freeCalls, 0);
}

TEST_F(RunnerHandshakeTest, TheCoresArgumentsAreCopiedThenGivenBackOnce) {
  for (const std::vector<std::string> &coreArgs : {std::vector<std::string>{}, std::vector<std::string>{"--a", "ü b"}}) {
    SCOPED_TRACE(coreArgs.size());
    FakeCore::reset();
    FakeCore::args = coreArgs;
    const Handshake h = coreHandshake(FakeCore::lookup(), list({"--connect", "1"}));
    EXPECT_FALSE(h.exitCode.has_value());
    EXPECT_EQ(FakeCore::countOnEntry, 0);
    EXPECT_EQ(FakeCore::freeCalls, 1);
    EXPECT_EQ(FakeCore::freed, FakeCore::handedOut);
    EXPECT_EQ(FakeCore::freedCount, static_cast<int32_t>(coreArgs.size()));
    QStringList expected;
    for (const auto &a : coreArgs) expected << QString::fromStdString(a);
    EXPECT_EQ(h.coreArgs, expected);
    EXPECT_EQ(h.processArgs, list({"--connect", "1"}));
  }
}

TEST_F(RunnerHandshakeTest, DisabledInstallationRemovesEveryInstallArgument) {
  struct Case {
    const char *name;
    int32_t disabled;
    bool exported;
    QStringList expected;
  };
  const QStringList given = list({"--install", "--installer", "x", "--install", " --install"});
  const std::vector<Case> cases = {
      {"disabled", 1, true, list({"--installer", "x", " --install"})},
      {"disabled (any non-zero)", -7, true, list({"--installer", "x", " --install"})},
      {"enabled", 0, true, given},
      {"no export", 1, false, given},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeCore::reset();
    FakeCore::disableInstallation = c.disabled;
    FakeCore::args = {"--install"};  // the core's own arguments are left alone
    std::vector<std::string> missing;
    if (!c.exported) missing.push_back("corvane_is_disable_installation");
    const Handshake h = coreHandshake(FakeCore::lookup(missing), given);
    EXPECT_EQ(h.processArgs, c.expected);
    EXPECT_EQ(h.coreArgs, list({"--install"}));
  }
}

TEST_F(RunnerHandshakeTest, TheCoreMayNameTheApplication) {
  struct Case {
    const char *name;
    std::u16string written;
    int32_t result;
    bool exported;
    QString expected;
  };
  const std::vector<Case> cases = {
      {"named", u"Corvane Büro", 0, true, QStringLiteral("Corvane Büro")},
      {"refused though written", u"Other", 1, true, QStringLiteral("TAVERON")},
      {"no export", u"", 0, false, QStringLiteral("TAVERON")},
      {"empty name", u"", 0, true, QStringLiteral("TAVERON")},
      {"fills the whole buffer", std::u16string(512, u'n'), 0, true, QString(511, QLatin1Char('n'))},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeCore::reset();
    FakeCore::name = c.written;
    FakeCore::nameResult = c.result;
    std::vector<std::string> missing;
    if (!c.exported) missing.push_back("get_corvane_app_name");
    EXPECT_EQ(coreHandshake(FakeCore::lookup(missing), {}).appName, c.expected);
  }
}

// The stand-in names the application in the handshake, with the name its app-name operation gives,
// so the runner's own windows (connection manager, installer) carry the same name as the others.
TEST(RunnerHandshakeWithCoreTest, TheStandInNamesTheApplicationAsItsAppNameOperationDoes) {
  cvtest::Core &core = cvtest::Core::get();
  core.clearScripts();
  ASSERT_NE(core.resolve("get_corvane_app_name"), nullptr);
  const Handshake h = coreHandshake([&core](const char *name) { return core.resolve(name); }, list({"--cm"}));
  ASSERT_FALSE(h.exitCode.has_value());
  EXPECT_EQ(h.appName, QStringLiteral("Taveron"));
  cv::WindowContext context(0);
  CorvaneImpl bind(context, core.lookup());
  EXPECT_EQ(bind.mainGetAppNameSync(), h.appName);
  EXPECT_EQ(windowTitle(h.appName, windowKindOf(h.processArgs)), QStringLiteral("Taveron - Connection Manager"));

  // A buffer too small for the name is refused and left as the runner gave it.
  auto fn = reinterpret_cast<get_corvane_app_name_fn>(core.resolve("get_corvane_app_name"));
  uint16_t small[4] = {};
  EXPECT_NE(fn(small, 4), 0);
  EXPECT_EQ(small[0], 0);
}

TEST(RunnerStartTest, ArgumentsAreDecodedAsUtf8AndBadOnesBecomeEmpty) {
  const char *argv[] = {"/opt/taveron/Taveron", "--connect", "", "Grüße", "bad\xff\xfe", "end"};
  EXPECT_EQ(decodeArguments(6, argv), (QStringList{QStringLiteral("--connect"), QString(), QStringLiteral("Grüße"),
                                                    QString(), QStringLiteral("end")}));
}

TEST(RunnerStartTest, TheFirstArgumentGivesTitleAndTaskbarButton) {
  struct Case {
    QStringList args;
    const char *title;
    bool taskbar;
  };
#if defined(Q_OS_WIN)
  const bool cmTaskbar = false;
#else
  const bool cmTaskbar = true;  // else a minimised connection manager could not be brought back
#endif
  const std::vector<Case> cases = {
      {{}, "Corvane", true},
      {list({"--cm"}), "Corvane - Connection Manager", cmTaskbar},
      {list({"--cm-extra"}), "Corvane - Connection Manager", cmTaskbar},
      {list({"--install"}), "Corvane - Install", true},
      {list({"--installx", "--cm"}), "Corvane - Install", true},
      {list({"--connect", "--cm"}), "Corvane", true},
  };
  for (const auto &c : cases) {
    const WindowKind kind = windowKindOf(c.args);
    EXPECT_EQ(windowTitle(QStringLiteral("Corvane"), kind), QString::fromUtf8(c.title)) << c.args.join(QLatin1Char(' ')).toStdString();
    EXPECT_EQ(showsInTaskbar(kind), c.taskbar);
  }
}

TEST(RunnerStartTest, TheFirstWindowIsPlacedInsideTheWorkArea) {
  struct Case {
    const char *name;
    QList<ScreenArea> screens;
    QRect expected;
  };
  const std::vector<Case> cases = {
      {"no screens", {}, QRect(10, 10, 800, 600)},
      {"plain screen", {{QRect(0, 0, 1920, 1080), QRect(0, 0, 1920, 1040)}}, QRect(10, 10, 800, 600)},
      {"panel on top", {{QRect(0, 0, 1920, 1080), QRect(0, 40, 1920, 1040)}}, QRect(10, 50, 800, 600)},
      {"narrow work area", {{QRect(0, 0, 700, 500), QRect(0, 0, 700, 500)}}, QRect(10, 10, 690, 490)},
      {"screen left of the primary",
       {{QRect(-1280, 0, 1280, 1024), QRect(-1280, 0, 1280, 1000)}, {QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1050)}},
       QRect(10, 40, 800, 600)},
      {"no screen at the origin", {{QRect(100, 100, 1600, 900), QRect(100, 100, 1600, 860)}}, QRect(110, 110, 800, 600)},
  };
  for (const auto &c : cases) EXPECT_EQ(initialGeometry(c.screens), c.expected) << c.name;
}

// ---- The host side of the application's method channel ----

TEST(RunnerHostTest, BumpMouseMovesTheCursorByTheGivenDelta) {
  const std::vector<std::pair<QVariant, QPoint>> deltas = {
      {QVariantMap{{QStringLiteral("dx"), 5}, {QStringLiteral("dy"), -3}}, QPoint(5, -3)},
      {QVariantList{7, 8}, QPoint(7, 8)},
      {QVariantMap{{QStringLiteral("dy"), 2}}, QPoint(0, 2)},
      {QVariantMap{{QStringLiteral("dx"), QStringLiteral("4")}, {QStringLiteral("dy"), 1.5}}, QPoint(0, 0)},
      {QVariantList{9}, QPoint(9, 0)},
      {QVariant(), QPoint(0, 0)},
  };
  for (const auto &[arguments, delta] : deltas) EXPECT_EQ(bumpMouseDelta(arguments), delta) << arguments.toString().toStdString();

  QCursor::setPos(100, 100);
  const QVariant reply =
      cvtest::await(serveHostMethod(QStringLiteral("bumpMouse"), QVariantMap{{QStringLiteral("dx"), 5}, {QStringLiteral("dy"), -3}}));
  EXPECT_EQ(reply, QVariant(true));
  EXPECT_EQ(QCursor::pos(), QPoint(105, 97));
  EXPECT_FALSE(cvtest::await(serveHostMethod(QStringLiteral("other"), {})).isValid());
}

// ---- One main window per application name and user ----

TEST(SingleInstanceTest, OnlyWholeInstallOrCmArgumentsBypassTheRunningWindow) {
  const std::vector<std::pair<QStringList, bool>> cases = {
      {{}, false},
      {list({"--connect", "1"}), false},
      {list({"--connect", "--cm"}), true},
      {list({"x", "--install"}), true},
      {list({"--cm-x", "--installer"}), false},
  };
  for (const auto &[args, bypass] : cases) EXPECT_EQ(bypassesSingleInstance(args), bypass) << args.join(QLatin1Char(' ')).toStdString();
  EXPECT_NE(instanceServerName(QStringLiteral("A"), QStringLiteral("1000")),
            instanceServerName(QStringLiteral("A"), QStringLiteral("1001")));
  EXPECT_NE(instanceServerName(QStringLiteral("A"), QStringLiteral("1000")),
            instanceServerName(QStringLiteral("B"), QStringLiteral("1000")));
}

TEST(SingleInstanceTest, ALaterLaunchHandsItsArgumentsToTheRunningWindow) {
  const QString name = instanceServerName(QUuid::createUuid().toString(), currentUserKey());
  EXPECT_FALSE(handOverToRunningInstance(name, {}, 300));  // nobody runs yet

  InstanceServer running(name);
  ASSERT_TRUE(running.listen());
  InstanceServer second(name);
  EXPECT_FALSE(second.listen());  // the name is taken while the first one lives

  QSignalSpy shown(&running, &InstanceServer::showRequested);
  QSignalSpy handed(&running, &InstanceServer::argumentsReceived);
  EXPECT_TRUE(handOverToRunningInstance(name, {}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return shown.count() == 1; }));
  EXPECT_EQ(handed.count(), 0);

  const QStringList args = list({"--connect", "123", "Grüße", ""});
  EXPECT_TRUE(handOverToRunningInstance(name, args));
  ASSERT_TRUE(cvtest::waitUntil([&] { return handed.count() == 1; }));
  EXPECT_EQ(handed.at(0).at(0).toStringList(), args);
  EXPECT_EQ(shown.count(), 1);
}

namespace {

constexpr uid_t kNobody = 65534;

// Runs `job` in a child process that has become another user (needs root); returns its pid. The
// child uses plain system calls only and ends with the job's result as its exit code.
pid_t runAsAnotherUser(const std::function<int()> &job) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(99);
    ::_exit(job());
  }
  return pid;
}

// The child's exit code, spinning the event loop meanwhile; -1 when it did not end in time.
int exitCodeOf(pid_t pid, int ms = 10000) {
  int status = 0;
  int code = -1;
  cvtest::waitUntil([&] {
    if (::waitpid(pid, &status, WNOHANG) != pid) return false;
    code = WIFEXITED(status) ? WEXITSTATUS(status) : 98;
    return true;
  }, ms);
  if (code == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
  }
  return code;
}

sockaddr_un unixAddress(const QByteArray &path) {
  sockaddr_un addr {};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.constData(), sizeof(addr.sun_path) - 1);
  return addr;
}

// Where a local socket of that name lives (a bare name lands in the temporary folder).
QByteArray socketPath(const QString &name) {
  return QFile::encodeName(name.startsWith(QLatin1Char('/')) ? name : QDir::tempPath() + QLatin1Char('/') + name);
}

bool isPrivateFolderOfMine(const QString &path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0;
}

}  // namespace

TEST(SingleInstanceTest, TheSocketLivesInAFolderOnlyTheUserCanEnter) {
  const QString name = instanceServerName(QStringLiteral("A"), currentUserKey());
  ASSERT_TRUE(name.startsWith(QLatin1Char('/'))) << name.toStdString();  // a full path, not a name in the shared temp folder
  EXPECT_TRUE(isPrivateFolderOfMine(QFileInfo(name).path())) << name.toStdString();
}

TEST(SingleInstanceTest, AFolderOthersCanReachIsRefused) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const ScopedEnv tmpdir("TMPDIR", QFile::encodeName(tmp.path()));
  const QString own = tmp.path() + QStringLiteral("/corvane-") + QString::number(::geteuid());
  const QByteArray ownPath = QFile::encodeName(own);
  const QByteArray open = QFile::encodeName(tmp.filePath(QStringLiteral("open")));
  const QByteArray closed = QFile::encodeName(tmp.filePath(QStringLiteral("closed")));
  ASSERT_EQ(::mkdir(open.constData(), 0700), 0);
  ASSERT_EQ(::chmod(open.constData(), 0777), 0);
  ASSERT_EQ(::mkdir(closed.constData(), 0700), 0);

  {  // no runtime folder: our own folder is made, private
    const ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
    EXPECT_EQ(privateSocketFolder(), own);
    EXPECT_TRUE(isPrivateFolderOfMine(own));
  }
  {  // a runtime folder others can enter is not used
    const ScopedEnv runtime("XDG_RUNTIME_DIR", open);
    EXPECT_EQ(privateSocketFolder(), own);
  }
  {  // a private runtime folder is
    const ScopedEnv runtime("XDG_RUNTIME_DIR", closed);
    EXPECT_EQ(privateSocketFolder(), QFile::decodeName(closed));
  }
  const ScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
  // Someone made our folder open to all, or put a link to a folder of theirs in its place: the
  // user's own cache folder is used instead, never the taken name.
  const QString cache = tmp.filePath(QStringLiteral("home/.cache"));
  const QString fallback = cache + QStringLiteral("/corvane-") + QString::number(::geteuid());
  const ScopedEnv cacheHome("XDG_CACHE_HOME", QByteArray());
  const ScopedEnv home("HOME", QFile::encodeName(tmp.filePath(QStringLiteral("home"))));
  ASSERT_EQ(::chmod(ownPath.constData(), 0777), 0);
  EXPECT_EQ(privateSocketFolder(), fallback);
  EXPECT_TRUE(isPrivateFolderOfMine(fallback));
  EXPECT_TRUE(instanceServerName(QStringLiteral("A"), currentUserKey()).startsWith(fallback + QLatin1Char('/')));
  ASSERT_EQ(::rmdir(ownPath.constData()), 0);
  ASSERT_EQ(::symlink(closed.constData(), ownPath.constData()), 0);
  EXPECT_EQ(privateSocketFolder(), fallback);
  // And when that one is not ours either, there is none: the launch runs on its own.
  ASSERT_EQ(::chmod(QFile::encodeName(fallback).constData(), 0755), 0);
  EXPECT_EQ(privateSocketFolder(), QString());
  EXPECT_EQ(instanceServerName(QStringLiteral("A"), currentUserKey()), QString());
  EXPECT_FALSE(handOverToRunningInstance(QString(), list({"--connect", "1"}), 100));
}

TEST(SingleInstanceTest, AnotherUserCannotTakeTheNameFirst) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  const QByteArray path = socketPath(instanceServerName(QUuid::createUuid().toString(), currentUserKey()));
  const pid_t pid = runAsAnotherUser([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = unixAddress(path);
    const bool bound = ::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) == 0;
    if (bound) ::unlink(path.constData());
    return bound ? 0 : 1;
  });
  EXPECT_EQ(exitCodeOf(pid), 1) << "another user bound " << path.constData();
}

TEST(SingleInstanceTest, BothSidesDropAPeerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // A folder everyone may use, standing for a socket another user could reach.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);

  // The running window's side: a launch from another user is not heard.
  const QString ours = dir.filePath(QStringLiteral("ours"));
  InstanceServer running(ours);
  ASSERT_TRUE(running.listen());
  ASSERT_EQ(::chmod(QFile::encodeName(ours).constData(), 0777), 0);
  QSignalSpy handed(&running, &InstanceServer::argumentsReceived);
  const QByteArray oursPath = QFile::encodeName(ours);
  const pid_t launcher = runAsAnotherUser([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = unixAddress(oursPath);
    if (::connect(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0) return 2;
    const char line[] = "{\"args\":[\"--connect\",\"666\"]}\n";
    // The window may already have dropped this connection: a refused write is fine, a signal is not.
    if (::send(fd, line, sizeof(line) - 1, MSG_NOSIGNAL) > 0) return 0;
    return errno == EPIPE || errno == ECONNRESET ? 0 : 3;
  });
  EXPECT_EQ(exitCodeOf(launcher), 0);
  // The connection and its line are in the socket: the window's next turns take and drop them.
  cvtest::settle();
  EXPECT_EQ(handed.count(), 0);

  // The launching side: a listener of another user gets nothing, and the launch goes on alone.
  const QByteArray theirs = QFile::encodeName(dir.filePath(QStringLiteral("theirs")));
  const QByteArray listening = theirs + ".listening";
  const pid_t listener = runAsAnotherUser([&] {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = unixAddress(theirs);
    if (::bind(fd, reinterpret_cast<const sockaddr *>(&addr), sizeof(addr)) != 0 || ::listen(fd, 1) != 0) return 2;
    // Only now can a launch reach it: the socket file alone appears before listen().
    ::close(::open(listening.constData(), O_CREAT | O_WRONLY, 0600));
    pollfd waiting{fd, POLLIN, 0};
    if (::poll(&waiting, 1, 3000) <= 0) return 1;  // nobody came: nothing received
    const int client = ::accept(fd, nullptr, nullptr);
    pollfd p{client, POLLIN, 0};
    char buf[256];
    const bool got = ::poll(&p, 1, 2000) > 0 && ::read(client, buf, sizeof(buf)) > 0;
    return got ? 0 : 1;
  });
  ASSERT_TRUE(cvtest::waitUntil([&] { return QFile::exists(QFile::decodeName(listening)); }));
  EXPECT_FALSE(handOverToRunningInstance(QFile::decodeName(theirs), list({"--connect", "1", "--password", "pw"})));
  EXPECT_EQ(exitCodeOf(listener), 1) << "the other user's listener received the arguments";
}

// ---- The program itself ----

namespace {
QString program() { return QCoreApplication::applicationDirPath() + QStringLiteral("/Taveron"); }
}  // namespace

TEST(RunnerProgramTest, ACoreLibraryThatCannotBeLoadedEndsTheLaunch) {
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("CORVANE_CORE_LIBRARY"), QStringLiteral("/nonexistent/folder/libcorvane.so"));
  p.setProcessEnvironment(env);
  p.start(program(), {});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_EQ(p.readAllStandardOutput(), QByteArray("Failed to load libcorvane.so.\n"));
}

TEST(RunnerProgramTest, OnlyTheCoreInTheProgramsFolderIsLoaded) {
  // A copy of the program (with its app library) in a folder without the core, started where a core
  // lies around and with the library search path pointing at it: the launch must fail rather than
  // pick that one up.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString copy = dir.filePath(QStringLiteral("Taveron"));
  ASSERT_TRUE(QFile::copy(program(), copy));
  ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QStringLiteral("/libtaveron-app.so"),
                          dir.filePath(QStringLiteral("libtaveron-app.so"))));
  const QString planted = QCoreApplication::applicationDirPath();
  ASSERT_TRUE(QFile::exists(planted + QStringLiteral("/libcorvane.so")));

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("CORVANE_CORE_LIBRARY"));
  env.insert(QStringLiteral("LD_LIBRARY_PATH"), planted);
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(planted);
  p.start(copy, {});
  ASSERT_TRUE(p.waitForFinished(20000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_EQ(p.readAllStandardOutput(), QByteArray("Failed to load libcorvane.so.\n"));
}

TEST(RunnerProgramTest, ASecondLaunchIsHandedToTheRunningMainWindow) {
  // The program keys its one main window on the name the core gives in the handshake.
  cvtest::Core &core = cvtest::Core::get();
  const QString appName = coreHandshake([&core](const char *name) { return core.resolve(name); }, {}).appName;
  ASSERT_EQ(appName, QStringLiteral("Taveron"));
  InstanceServer running(instanceServerName(appName, currentUserKey()));
  if (!running.listen()) GTEST_SKIP() << "a Taveron main window already runs for this user";
  QSignalSpy handed(&running, &InstanceServer::argumentsReceived);

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  p.setProcessEnvironment(env);
  p.start(program(), list({"--connect", "42"}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 30000));
  EXPECT_EQ(p.exitCode(), 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return handed.count() == 1; }));
  EXPECT_EQ(handed.at(0).at(0).toStringList(), list({"--connect", "42"}));
}

TEST(RunnerProgramTest, TheLogShowsTheLaunchRequestWithoutItsPassword) {
  // Passwords the old masking let through: words after a space or comma, and a percent-encoded key.
  const std::vector<std::pair<QStringList, std::vector<const char *>>> cases = {
      {list({"--connect", "123456789", "--password", "first second,third"}), {"first", "second", "third"}},
      {list({"corvane://connect/123456789?pass%77ord=hidden%20words"}), {"hidden"}},
      {list({"corvane://connect/123456789?password=a,b%20c"}), {"a,b", "b c"}},
  };
  for (const auto &[args, secrets] : cases) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcess p;
    p.setProcessEnvironment(cvtest::ownProgramEnvironment(home.path(), QStringLiteral("offscreen")));
    p.start(program(), args);
    QByteArray err;
    cvtest::waitUntil([&] {
      err += p.readAllStandardError();
      const qsizetype at = err.indexOf("launch args:");
      return at >= 0 && err.indexOf('\n', at) >= 0;
    }, 30000);
    p.kill();
    p.waitForFinished(5000);
    err += p.readAllStandardError() + p.readAllStandardOutput();
    const QByteArray line = err.mid(err.indexOf("launch args:")).split('\n').first();
    EXPECT_TRUE(line.contains("123456789")) << line.constData();
    EXPECT_TRUE(line.contains("--password, ***")) << line.constData();
    for (const char *secret : secrets) EXPECT_FALSE(err.contains(secret)) << secret << " in " << err.constData();
  }
}

TEST(RunnerProgramTest, TheConnectionManagerOnAScriptedCorePollsItsClientsAndEndsAfterThirteenEmptyPolls) {
  // The start-up script makes the core report one client for a few polls, then none: the window
  // reloads its list, shows the client, and the process ends by itself after 13 empty polls.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const nlohmann::json client{{"id", 3}, {"authorized", true}, {"is_file_transfer", false}, {"is_view_camera", false},
                              {"is_terminal", false}, {"port_forward", ""}, {"name", "visitor"}, {"avatar", ""},
                              {"peer_id", "123456789"}, {"keyboard", true}, {"clipboard", true}, {"audio", true},
                              {"file", true}, {"restart", false}, {"recording", false}, {"block_input", false},
                              {"privacy_mode", false}, {"disconnected", false}, {"from_switch", false},
                              {"in_voice_call", false}, {"incoming_voice_call", false}};
  auto script = [](const char *op, const nlohmann::json &answer) {
    return nlohmann::json{{"cmd", "script"}, {"op", op}, {"answer", answer}}.dump() + "\n";
  };
  std::string lines = "# the connection manager's clients\n\n";
  lines += script("cm_check_clients_length", {{"value", "1"}, {"once", true}});
  for (int i = 0; i < 3; ++i) lines += script("cm_check_clients_length", {{"value", nullptr}, {"once", true}});
  lines += script("cm_check_clients_length", {{"value", "0"}, {"once", true}});
  lines += script("cm_check_clients_length", {{"value", nullptr}});
  lines += script("cm_get_clients_state", {{"value", "[]"}, {"once", true}});  // the window's first read
  lines += script("cm_get_clients_state", {{"value", nlohmann::json::array({client}).dump()}, {"once", true}});
  lines += script("cm_get_clients_state", {{"value", "[]"}});
  lines += "{\"cmd\":\"script\",\"op\":\"cm_get_config\",\"answer\":{\"error\":{\"code\":5}}}\n";  // refused, reported
  QFile scriptFile(dir.filePath(QStringLiteral("cm.script")));
  ASSERT_TRUE(scriptFile.open(QIODevice::WriteOnly));
  scriptFile.write(QByteArray::fromStdString(lines));
  scriptFile.close();

  // A copy of the program and its two libraries under another name: a machine-wide clean-up of
  // running program windows (by name) does not end this one. Started from another current folder
  // with no library path, it finds both libraries beside itself.
  const QString copy = dir.filePath(QStringLiteral("cm-under-test"));
  ASSERT_TRUE(QFile::copy(program(), copy));
  for (const char *library : {"libcorvane.so", "libtaveron-app.so"}) {
    const QString name = QString::fromLatin1(library);
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + QLatin1Char('/') + name, dir.filePath(name)));
  }

  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.remove(QStringLiteral("CORVANE_CORE_LIBRARY"));
  env.insert(QStringLiteral("CORVANE_CONFIG_DIR"), dir.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("CORVANE_CORE_CALL_LOG"), dir.filePath(QStringLiteral("calls.jsonl")));
  env.insert(QStringLiteral("CORVANE_CORE_SCRIPT"), scriptFile.fileName());
  env.remove(QStringLiteral("CORVANE_CORE_CONTROL"));
  env.remove(QStringLiteral("LD_LIBRARY_PATH"));
  p.setProcessEnvironment(env);
  p.setWorkingDirectory(QDir::rootPath());
  p.start(copy, list({"--cm"}));
  ASSERT_TRUE(p.waitForFinished(30000)) << "the connection manager did not end by itself";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 0);
  const QByteArray errors = p.readAllStandardError();
  EXPECT_TRUE(errors.contains(":12: error.code must be a text")) << errors.toStdString();

  QFile log(dir.filePath(QStringLiteral("calls.jsonl")));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  std::vector<int> lengths;
  int polls = 0, trailingEmpty = 0, reloads = 0;
  for (const QByteArray &line : log.readAll().split('\n')) {
    if (line.isEmpty()) continue;
    const auto call = nlohmann::json::parse(line.toStdString());
    if (call["op"] == "cm_get_clients_state") ++reloads;
    if (call["op"] != "cm_check_clients_length") continue;
    ++polls;
    const int n = call["args"]["length"].get<int>();
    trailingEmpty = n == 0 ? trailingEmpty + 1 : 0;
    if (lengths.empty() || lengths.back() != n) lengths.push_back(n);
  }
  EXPECT_EQ(lengths, (std::vector<int>{0, 1, 0}));
  EXPECT_GE(reloads, 2);
  // 13 polls that found no client (one more may have been under way when the window closed).
  EXPECT_GE(trailingEmpty, 13) << polls << " polls";
  EXPECT_LE(trailingEmpty, 14) << polls << " polls";
}
