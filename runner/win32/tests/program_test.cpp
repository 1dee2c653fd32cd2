// Taveron.exe end to end under wine, with the test core (libcorvane.dll answering from the
// environment) and the test engine recording what it was asked into a file.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win32_test_support.h"
#include "win32_window.h"

using cvwin32test::fileExists;
using cvwin32test::readFile;
using cvwin32test::waitUntil;

namespace {

using Env = std::map<std::wstring, std::wstring>;

// Builds one command-line argument that the started program splits back into the same text: p w
// becomes "p w" in quotes, while --connect stays bare. An empty argument needs its quotes, or it
// would disappear from the line.
std::wstring quoted(const std::wstring &arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos) return arg;
  std::wstring out = L"\"";
  for (const wchar_t c : arg) {
    if (c == L'"') out += L'\\';
    out += c;
  }
  return out + L"\"";
}

// The current environment with `changes` on top (an empty value removes a variable).
std::vector<wchar_t> environmentBlock(const Env &changes) {
  Env all;
  wchar_t *strings = GetEnvironmentStringsW();
  // The strings lie one after another, each ended by a NUL, and an empty string ends the list.
  for (const wchar_t *p = strings; *p; p += wcslen(p) + 1) {
    const std::wstring entry(p);
    // The search starts at index 1 because Windows keeps per-drive folders in entries whose names
    // begin with "=", such as "=C:=C:\work". From index 0 the name would come out empty.
    const size_t eq = entry.find(L'=', 1);
    if (eq != std::wstring::npos) all[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  FreeEnvironmentStringsW(strings);
  for (const auto &[name, value] : changes) {
    if (value.empty())
      all.erase(name);
    else
      all[name] = value;
  }
  // Rebuilds the layout CreateProcessW expects: NAME=value with a NUL after each entry and one
  // more NUL at the end. The map has already put the names in order.
  std::vector<wchar_t> block;
  for (const auto &[name, value] : all) {
    const std::wstring entry = name + L"=" + value;
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(0);
  }
  block.push_back(0);
  return block;
}

// A started copy of the program, with its standard output on a pipe.
class Launch {
 public:
  // Creates the pipe, starts the program in `folder` with the changed environment, and keeps the
  // read end. A failed start is not reported here but through started().
  Launch(const std::wstring &program, const std::vector<std::wstring> &args, const Env &env, const std::wstring &folder) {
    SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
    HANDLE write = nullptr;
    CreatePipe(&read_, &write, &inherit, 0);
    // The pipe was made with inheritable handles, and the child needs only the write end.
    SetHandleInformation(read_, HANDLE_FLAG_INHERIT, 0);
    std::wstring commandLine = quoted(program);
    for (const auto &a : args) commandLine += L" " + quoted(a);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = write;
    si.hStdError = write;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    auto block = environmentBlock(env);
    // CreateProcessW may write into the command line, so it gets the string's own buffer. The
    // Unicode flag is required because the block holds wide characters.
    started_ = CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT,
                              block.data(), folder.c_str(), &si, &process_);
    // Our copy of the write end is dropped so that the pipe closes when the child ends.
    CloseHandle(write);
  }
  ~Launch() {
    // A test that stops early would otherwise leave a runner with its window behind. The exit code
    // 99 tells this forced end from the runner's own 0 and 1.
    if (started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process_.hProcess, 99);
    if (started_) {
      CloseHandle(process_.hProcess);
      CloseHandle(process_.hThread);
    }
    CloseHandle(read_);
  }
  bool started() const { return started_; }
  bool running() const { return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT; }
  // The exit code once the process ended within `ms`; nothing when it still runs.
  std::optional<DWORD> exitCode(int ms = 30000) {
    // Waiting goes through waitUntil, which keeps this thread's messages moving. With `ms` 0 the
    // state is still checked once.
    if (!waitUntil([&] { return !running(); }, ms)) return std::nullopt;
    DWORD code = 0;
    GetExitCodeProcess(process_.hProcess, &code);
    return code;
  }
  // Everything the process wrote (call after it ended), without carriage returns.
  std::string output() {
    std::string out;
    char buffer[4096];
    DWORD n = 0;
    DWORD available = 0;
    // Peeking first avoids a ReadFile that blocks on an empty pipe while a write end is open.
    while (PeekNamedPipe(read_, nullptr, 0, nullptr, &available, nullptr) && available > 0 &&
           ReadFile(read_, buffer, sizeof(buffer), &n, nullptr) && n > 0) {
      for (DWORD i = 0; i < n; ++i)
        if (buffer[i] != '\r') out += buffer[i];
    }
    return out;
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION process_{};
  HANDLE read_ = nullptr;
};

// Gives each test a fresh folder to install into. Launch objects local to a test body are
// destroyed before TearDown, so their processes no longer hold files there when the folder is
// removed.
class RunnerProgramTest : public ::testing::Test {
 protected:
  void SetUp() override { folder = cvwin32test::makeTempFolder(); }
  void TearDown() override { cvwin32test::removeFolder(folder); }

  // A copy of the program (and, when asked, the test core) in `into`.
  std::wstring install(const std::wstring &into, bool withCore) {
    // The runner takes its core from its own folder, so copying both files decides whether a
    // launch finds one. `into` must end with a separator.
    const std::wstring from = cvwin32test::programFolder();
    EXPECT_TRUE(CopyFileW((from + L"Taveron.exe").c_str(), (into + L"Taveron.exe").c_str(), FALSE));
    if (withCore) {
      EXPECT_TRUE(CopyFileW((from + L"libcorvane.dll").c_str(), (into + L"libcorvane.dll").c_str(), FALSE));
    }
    return into + L"Taveron.exe";
  }

  std::wstring folder;
};

// Windows are found by title, so the process id and tick count keep a test from meeting the window
// of another run.
std::wstring uniqueAppName() {
  return L"Taveron Test " + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetTickCount64());
}

// The whole title must match, so searching for the bare name does not find the " - Connection
// Manager" window.
HWND findRunnerWindow(const std::wstring &title) { return FindWindowW(cvrunner::win32::kWindowClassName, title.c_str()); }

}  // namespace

TEST_F(RunnerProgramTest, WithoutACoreBesideItTheProgramEndsEvenWithOneInTheCurrentFolder) {
  const std::wstring programFolder = folder + L"program\\";
  const std::wstring planted = folder + L"planted\\";
  CreateDirectoryW(programFolder.c_str(), nullptr);
  CreateDirectoryW(planted.c_str(), nullptr);
  const std::wstring program = install(programFolder, false);
  ASSERT_TRUE(CopyFileW((cvwin32test::programFolder() + L"libcorvane.dll").c_str(), (planted + L"libcorvane.dll").c_str(), FALSE));
  wchar_t path[8192] = {};
  GetEnvironmentVariableW(L"PATH", path, 8192);
  // The planted folder is both the current folder and the first entry of PATH, two places an
  // ordinary library search would look in. The program must still report that it has no core.
  Launch launch(program, {}, {{L"PATH", planted + L";" + path}, {L"CORVANE_TEST_ENGINE_LOG", folder + L"engine.log"}},
                planted);
  ASSERT_TRUE(launch.started());
  EXPECT_EQ(launch.exitCode(), 1u);
  EXPECT_EQ(launch.output(), "Failed to load libcorvane.dll.\n");
  // Creating an engine host writes a "created" record, so a missing log shows that start-up ended
  // before that point.
  EXPECT_FALSE(fileExists(folder + L"engine.log"));
}

TEST_F(RunnerProgramTest, ACoreThatHandledTheLaunchEndsItWithoutAWindow) {
  const std::wstring program = install(folder, true);
  const std::wstring name = uniqueAppName();
  // The null list from the core means that the launch is already dealt with, which ends the runner
  // with code 0 and no message.
  Launch launch(program, {L"--service"},
                {{L"CORVANE_TEST_CORE_NULL", L"1"}, {L"CORVANE_TEST_CORE_APP_NAME", name},
                 {L"CORVANE_TEST_ENGINE_LOG", folder + L"engine.log"}},
                folder);
  ASSERT_TRUE(launch.started());
  EXPECT_EQ(launch.exitCode(), 0u);
  EXPECT_EQ(launch.output(), "");
  EXPECT_FALSE(fileExists(folder + L"engine.log")) << "no engine, no window";
  EXPECT_EQ(findRunnerWindow(name), nullptr);
}

// Runs one main process throughout and starts later ones against it, all sharing an application
// name. The order matters: the main window must be found and its engine recording before anything
// is handed over, and it must stay hidden until the launch without arguments shows it.
TEST_F(RunnerProgramTest, OneMainWindowPerNameTakesLaterLaunchesAndCmStartsItsOwn) {
  const std::wstring program = install(folder, true);
  const std::wstring name = uniqueAppName();
  const std::wstring log = folder + L"main.log";
  const Env common = {{L"CORVANE_TEST_CORE_APP_NAME", name}, {L"CORVANE_TEST_CORE_ARGS", L"--from-core"}};
  auto with = [&](Env extra) {
    Env env = common;
    // insert keeps entries that already exist, so `extra` can add variables but not replace the
    // common ones.
    env.insert(extra.begin(), extra.end());
    return env;
  };

  Launch main(program, {}, with({{L"CORVANE_TEST_ENGINE_LOG", log}}), folder);
  ASSERT_TRUE(main.started());
  HWND mainWindow = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (mainWindow = findRunnerWindow(name)) != nullptr; }, 30000)) << readFile(log);
  EXPECT_FALSE(IsWindowVisible(mainWindow)) << "the application shows its window, not the runner";
  // The window exists before its engine: wait for the engine's first record.
  EXPECT_TRUE(waitUntil([&] { return readFile(log).find("channel ") != std::string::npos; }, 10000)) << readFile(log);
  EXPECT_NE(readFile(log).find("created "), std::string::npos);
  // The main launch had no arguments of its own, so its entry arguments are just the core's.
  EXPECT_NE(readFile(log).find("[\"--from-core\"]"), std::string::npos) << readFile(log);

  // A later launch with arguments hands them over and ends; its own engine never starts.
  Launch second(program, {L"--connect", L"123", L"--password", L"p w"}, with({{L"CORVANE_TEST_ENGINE_LOG", folder + L"second.log"}}),
                folder);
  // 1 is the runner's exit code when it finds a running main window, also after a successful
  // hand-over.
  EXPECT_EQ(second.exitCode(), 1u);
  EXPECT_EQ(second.output(), "") << "the arguments are never printed";
  EXPECT_FALSE(fileExists(folder + L"second.log"));
  // The record is written by the main process, so it is waited for. The line feed in the searched
  // text makes sure the list ends there with nothing after it.
  EXPECT_TRUE(waitUntil([&] { return readFile(log).find("handover [\"--connect\",\"123\",\"--password\",\"p w\"]\n") != std::string::npos; }, 10000))
      << readFile(log);

  // With installation disabled, "--install" is taken out before the test and the rest handed over.
  Launch install(program, {L"--install", L"x"}, with({{L"CORVANE_TEST_CORE_DISABLE_INSTALL", L"1"}}), folder);
  EXPECT_EQ(install.exitCode(), 1u);
  EXPECT_TRUE(waitUntil([&] { return readFile(log).find("handover [\"x\"]\n") != std::string::npos; }, 10000)) << readFile(log);

  // A later launch without arguments shows the running window.
  Launch show(program, {}, common, folder);
  EXPECT_EQ(show.exitCode(), 1u);
  // The window was hidden at the earlier check, so becoming visible is the effect of this launch.
  EXPECT_TRUE(waitUntil([&] { return IsWindowVisible(mainWindow) != 0; }, 10000));

  // "--cm" starts a window of its own, titled for its kind, with the core's arguments after its own.
  const std::wstring cmLog = folder + L"cm.log";
  // The process's own arguments come first because the window kind is taken from the first of
  // them.
  Launch cm(program, {L"--cm"}, with({{L"CORVANE_TEST_ENGINE_LOG", cmLog}}), folder);
  HWND cmWindow = nullptr;
  ASSERT_TRUE(waitUntil([&] { return (cmWindow = findRunnerWindow(name + L" - Connection Manager")) != nullptr; }, 30000))
      << readFile(cmLog) << " exit " << (cm.running() ? -1 : int(*cm.exitCode(0)));
  EXPECT_TRUE(waitUntil([&] { return readFile(cmLog).find("channel ") != std::string::npos; }, 10000)) << readFile(cmLog);
  EXPECT_NE(readFile(cmLog).find("[\"--cm\",\"--from-core\"]"), std::string::npos) << readFile(cmLog);
  // The second window must not have ended or replaced the main process.
  EXPECT_TRUE(main.running());

  // Closing a window ends its process with code 0.
  PostMessageW(cmWindow, WM_CLOSE, 0, 0);
  // Posting returns at once, and each process handles the close in its own message loop.
  PostMessageW(mainWindow, WM_CLOSE, 0, 0);
  EXPECT_EQ(cm.exitCode(), 0u);
  EXPECT_EQ(main.exitCode(), 0u);
  // The host's destructor writes this record before the process ends, so no wait is needed after
  // exitCode().
  EXPECT_NE(readFile(log).find("released"), std::string::npos);
}
