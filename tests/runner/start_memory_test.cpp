// The start's heap warm-up and the skipped session-bus launch.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <QTemporaryDir>

#include "scoped_env.h"
#include "start_memory.h"

namespace {

std::string busAddress() {
  const char *value = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  return value ? value : "(unset)";
}

void makeFile(const std::string &path, mode_t mode) {
  const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, mode);
  ASSERT_GE(fd, 0) << path;
  ::close(fd);
  ::chmod(path.c_str(), mode);
}

}  // namespace

#if defined(__GLIBC__) && defined(__linux__)
// The warmed stretch goes back to the heap with its pages present, and the allocations that follow
// land in it (had its blocks been mapped apart from the heap, freeing them would have unmapped them).
TEST(HeapWarmupTest, TheAllocationsThatFollowLandInItsPagesAlreadyPresent) {
  cvrunner::HeapWarmup warmup(1024 * 1024);
  ASSERT_EQ(warmup.bytes(), 1024u * 1024u);
  const auto begin = reinterpret_cast<std::uintptr_t>(warmup.begin());
  const auto end = reinterpret_cast<std::uintptr_t>(warmup.end());
  // In a fresh process (as the test runner starts each test) the blocks come one after the other
  // from the heap's top; after other tests in the same process they may fill scattered holes.
  if (end - begin >= std::uintptr_t(1100 * 1024)) GTEST_SKIP() << "the heap is fragmented: the blocks lie apart";
  warmup.warm();
  EXPECT_EQ(warmup.bytes(), 0u);

  const auto page = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t firstPage = (begin + page - 1) & ~(page - 1);
  const std::size_t pages = (end - firstPage) / page;
  std::vector<unsigned char> resident(pages);
  ASSERT_EQ(::mincore(reinterpret_cast<void *>(firstPage), pages * page, resident.data()), 0);
  std::size_t present = 0;
  for (unsigned char r : resident) present += r & 1;
  EXPECT_EQ(present, pages);

  std::vector<void *> small;
  std::size_t inside = 0;
  for (int i = 0; i < 2000; ++i) {  // about 400 KiB
    small.push_back(std::malloc(200));
    const auto at = reinterpret_cast<std::uintptr_t>(small.back());
    inside += at >= begin && at < end;
  }
  EXPECT_GT(inside, 1900u);  // a few may come from smaller free chunks the heap already had
  for (void *p : small) std::free(p);
}

// The heap's own count of the bytes in use (glibc's): what a kept block leaves behind.
std::size_t heapBytesInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

TEST(HeapWarmupTest, NeverWarmedItsBlocksAreStillFreed) {
  const std::size_t before = heapBytesInUse();
  std::size_t held = 0;
  {
    cvrunner::HeapWarmup warmup(256 * 1024);
    EXPECT_EQ(warmup.bytes(), 256u * 1024u);
    held = heapBytesInUse();
  }
  const std::size_t after = heapBytesInUse();
  // A sanitizer's allocator keeps its own books, which glibc's counters do not see: there only the
  // sanitizer's leak checker finds kept blocks.
  if (held < before + 256 * 1024) GTEST_SKIP() << "the heap's counters do not see the blocks; a leak checker checks this";
  EXPECT_LT(after, before + 64 * 1024) << "the destructor kept blocks: " << after - before << " bytes more in use";
}
#endif

#if defined(__linux__)
// Which places of a session bus let the attempt go on, and which make it be skipped.
TEST(SessionBusLaunchTest, SkippedOnlyWhereNoBusIsNamedListeningOrLaunchable) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const std::string root = dir.path().toStdString();
  const std::string runtimeWithBus = root + "/run-bus", runtimeEmpty = root + "/run-empty";
  const std::string launcherFolder = root + "/bin", plainFolder = root + "/nothing";
  for (const std::string &folder : {runtimeWithBus, runtimeEmpty, launcherFolder, plainFolder})
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  makeFile(runtimeWithBus + "/bus", 0600);
  makeFile(launcherFolder + "/dbus-launch", 0755);
  makeFile(plainFolder + "/dbus-launch", 0644);  // not executable: not a launcher
  if (::access("/usr/bin/dbus-launch", X_OK) == 0 || ::access("/bin/dbus-launch", X_OK) == 0)
    GTEST_SKIP() << "a launcher is installed on this machine";

  struct Case {
    const char *what;
    QByteArray address, runtime, path;  // null: unset
    std::string expected;
  };
  const std::string none = "(unset)";
  const auto q = [](const std::string &text) { return QByteArray::fromStdString(text); };
  const std::vector<Case> cases = {
      {"nothing anywhere", {}, q(runtimeEmpty), q(plainFolder), "disabled:"},
      {"no runtime folder, no path", {}, {}, {}, "disabled:"},
      {"an empty address counts as none", QByteArray(""), q(runtimeEmpty), q(plainFolder), "disabled:"},
      {"an address is kept", QByteArray("unix:path=/x"), q(runtimeEmpty), q(plainFolder), "unix:path=/x"},
      {"the user bus socket is found by the library", {}, q(runtimeWithBus), q(plainFolder), none},
      {"a launcher on the path can start a bus", {}, q(runtimeEmpty), q(plainFolder + ":" + launcherFolder), none},
      {"a launcher after an empty path entry", {}, q(runtimeEmpty), q("::" + launcherFolder), none},
  };
  for (const Case &c : cases) {
    ScopedEnv address("DBUS_SESSION_BUS_ADDRESS", c.address);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    ScopedEnv path("PATH", c.path);
    cvrunner::skipSessionBusLaunchWhereNoneCanStart();
    EXPECT_EQ(busAddress(), c.expected) << c.what;
  }
}
#endif
