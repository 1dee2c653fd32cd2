// A simulated peer that runs Windows shows its shared folder as drive C: and "/" as its drives.
#include <filesystem>
#include <fstream>

#include "sim_fixture.h"

using namespace simtest;
namespace fsw = std::filesystem;

namespace {

// Each test gets a fresh folder tree, a simulated peer with the platform "Windows" and an open
// session to it. Tests act through readRemote and transfer, which send a request and then read its
// outcome from the events the session has recorded.
class WindowsPeerFilesTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    base = fsw::path(Paths::get().root) / "files-windows-peer";
    // An old b.txt left by an interrupted run would make the later exists check pass without any
    // transfer.
    fsw::remove_all(base);
    fsw::create_directories(base / "peer" / "docs");
    fsw::create_directories(base / "local");
    std::ofstream(base / "peer" / "docs" / "a.txt", std::ios::binary) << "from the peer";
    std::ofstream(base / "local" / "b.txt", std::ios::binary) << "to the peer";
    ASSERT_EQ(sim({{"cmd", "peer"}, {"peer", kWinPeer}, {"platform", "Windows"}})["ok"], true);
    // s is still null here. A fatal failure in SetUp makes GoogleTest skip the test body, so no
    // test goes on to use it.
    ASSERT_EQ(sim({{"cmd", "files_root"}, {"peer", kWinPeer}, {"path", (base / "peer").string()}})["ok"], true);
    s = &open(QString::fromLatin1(kWinPeer), QString(), true);
    ASSERT_TRUE(waitFor(*s, "connection_ready"));
  }
  void TearDown() override {
    SimTest::TearDown();
    sim({{"cmd", "reset"}});
    // The error_code overload keeps a failed removal from throwing out of the teardown.
    std::error_code ignored;
    fsw::remove_all(base, ignored);
  }
  // The listing the peer answers for `path`.
  json readRemote(const QString &path) {
    // Only events after this count are looked at, so the answer to an earlier listing is not taken
    // for this one.
    const size_t before = s->events.size();
    cvtest::await(impl.sessionReadRemoteDir(s->id, path, false));
    const json *found = nullptr;
    cvtest::waitUntil([&] {
      for (size_t i = before; i < s->events.size(); ++i)
        if (s->events[i].value("name", "") == "file_dir" || s->events[i].value("name", "") == "job_error") found = &s->events[i];
      return found != nullptr;
    });
    if (!found) return json();
    if ((*found)["name"] == "job_error") return json{{"error", (*found)["err"]}};
    // The listing is JSON text inside the event's "value" string, hence the second parse.
    return json::parse((*found)["value"].get<std::string>());
  }
  // Give each transfer in a session a new id: the scan starts at the first event, so a reused id
  // would find the old job's result at once.
  std::string transfer(int id, const QString &from, const QString &to, bool download) {
    cvtest::await(impl.sessionSendFiles(s->id, id, from, to, 0, false, download, false));
    std::string result = "timeout";
    cvtest::waitUntil([&] {
      for (const auto &e : s->events)
        if (e.value("id", "") == std::to_string(id)) {
          if (e.value("name", "") == "job_done") result = "done";
          if (e.value("name", "") == "job_error") result = e.value("err", "");
        }
      return result != "timeout";
    }, 30000);
    return result;
  }

  static constexpr const char *kWinPeer = "800900100";
  fsw::path base;
  Session *s = nullptr;
};

TEST_F(WindowsPeerFilesTest, TheSharedFolderIsDriveC) {
  EXPECT_EQ(cvtest::await(impl.sessionGetPlatform(s->id, true)), QStringLiteral("Windows"));
  EXPECT_EQ(cvtest::await(impl.sessionGetPlatform(s->id, false)), QStringLiteral("Linux"));

  const json home = readRemote(QString());
  EXPECT_EQ(home["path"], "C:\\");
  const json drives = readRemote(QStringLiteral("/"));
  EXPECT_EQ(drives["path"], "/");
  ASSERT_EQ(drives["entries"].size(), 1u);
  EXPECT_EQ(drives["entries"][0]["name"], "C:");
  EXPECT_EQ(drives["entries"][0]["entry_type"], 3);
  const json docs = readRemote(QStringLiteral("C:\\docs"));
  EXPECT_EQ(docs["path"], "C:\\docs");
  ASSERT_EQ(docs["entries"].size(), 1u);
  EXPECT_EQ(docs["entries"][0]["name"], "a.txt");

  // Both ways with drive paths; paths off the drive are refused.
  const QString local = QString::fromStdString((base / "local").string());
  EXPECT_EQ(transfer(1, QStringLiteral("C:\\docs\\a.txt"), local + QStringLiteral("/a.txt"), true), "done");
  std::ifstream got(base / "local" / "a.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(got), {}), "from the peer");
  EXPECT_EQ(transfer(2, local + QStringLiteral("/b.txt"), QStringLiteral("C:\\docs\\b.txt"), false), "done");
  EXPECT_TRUE(fsw::exists(base / "peer" / "docs" / "b.txt"));
  EXPECT_EQ(transfer(3, QStringLiteral("D:\\x.txt"), local + QStringLiteral("/x.txt"), true), "path outside the shared folder");
  // The first ".." undoes docs and the second would climb above the shared folder. The refusal is
  // about the name here, unlike the D: path, which is refused as outside the folder.
  EXPECT_EQ(transfer(4, QStringLiteral("C:\\docs\\..\\..\\x"), local + QStringLiteral("/y.txt"), true), "invalid file name");
}

}  // namespace
