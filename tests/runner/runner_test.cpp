// The runner: handshake with the core, first window, one main window per application name and user.
#include <QCoreApplication>
#include <QCursor>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QUuid>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core_fixture.h"
#include "corvane_abi.h"
#include "runner_core.h"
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
  const std::vector<Case> cases = {
      {{}, "Corvane", true},
      {list({"--cm"}), "Corvane - Connection Manager", false},
      {list({"--cm-extra"}), "Corvane - Connection Manager", false},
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
  // A copy of the program in a folder without the core, started where a core lies around and with
  // the library search path pointing at it: the launch must fail rather than pick that one up.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString copy = dir.filePath(QStringLiteral("Taveron"));
  ASSERT_TRUE(QFile::copy(program(), copy));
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
  ASSERT_TRUE(cvtest::waitUntil([&] { return p.state() == QProcess::NotRunning; }, 20000));
  EXPECT_EQ(p.exitCode(), 1);
  ASSERT_TRUE(cvtest::waitUntil([&] { return handed.count() == 1; }));
  EXPECT_EQ(handed.at(0).at(0).toStringList(), list({"--connect", "42"}));
}
