// The simulated peer's file service against real folders: reads, transfers both ways, overwrite
// questions, removal, rename, cancel, resume, and paths that try to leave the shared folder.
#include <QElapsedTimer>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "sim_fixture.h"

using namespace simtest;
namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path &p, const std::string &content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

std::string readFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Relative path -> content ("<dir>" for a folder) of everything below `root`.
std::map<std::string, std::string> tree(const fs::path &root) {
  std::map<std::string, std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : readFile(e.path());
  return out;
}

class FilesSimTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    base = fs::path(Paths::get().root) / ("files-" + std::to_string(++counter));
    peerRoot = base / "peer";
    local = base / "local";
    outside = base / "outside";
    fs::create_directories(peerRoot);
    fs::create_directories(local);
    fs::create_directories(outside);
    writeFile(outside / "secret", "secret");
    ASSERT_EQ(sim({{"cmd", "files_root"}, {"peer", "500600700"}, {"path", peerRoot.string()}})["ok"], true);
    s = &open(QStringLiteral("500600700"), QString(), true);
    ASSERT_TRUE(waitFor(*s, "connection_ready"));
  }
  void TearDown() override {
    SimTest::TearDown();
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  QString q(const fs::path &p) { return QString::fromStdString(p.string()); }
  QString q(const std::string &p) { return QString::fromStdString(p); }

  // The first event of that name and job id arriving after index `from`.
  const json *event(const std::string &name, int id, size_t from = 0) {
    for (size_t i = from; i < s->events.size(); ++i)
      if (s->events[i].value("name", "") == name && s->events[i].value("id", "") == std::to_string(id))
        return &s->events[i];
    return nullptr;
  }
  const json *waitEvent(const std::string &name, int id, int ms = 5000) {
    cvtest::waitUntil([&] { return event(name, id) != nullptr; }, ms);
    return event(name, id);
  }
  // The job's totals from its "update_folder_files", which names the job inside its "info".
  std::optional<json> totals(int id) {
    for (const auto &e : s->events)
      if (e.value("name", "") == "update_folder_files") {
        const json info = json::parse(e["info"].get<std::string>());
        if (info["id"] == id) return info;
      }
    return std::nullopt;
  }
  // Waits for the end of job `id`: "job_done" or "job_error".
  std::string finished(int id, int ms = 10000) {
    cvtest::waitUntil([&] { return event("job_done", id) || event("job_error", id); }, ms);
    if (event("job_done", id)) return "done";
    if (auto *e = event("job_error", id)) return (*e)["err"].get<std::string>();
    return "timeout";
  }
  void send(int id, const fs::path &from, const fs::path &to, bool download, bool dir) {
    cvtest::await(impl.sessionSendFiles(s->id, id, q(from), q(to), 0, true, download, dir));
  }

  static inline int counter = 0;
  fs::path base, peerRoot, local, outside;
  Session *s = nullptr;
};

TEST_F(FilesSimTest, ReadsBothSidesAsListings) {
  writeFile(peerRoot / "docs" / "a.txt", "hello");
  writeFile(peerRoot / ".hidden", "x");
  fs::create_directories(peerRoot / "docs" / "empty" / "deeper");
  writeFile(local / "l.bin", "12345678");

  const json localListing = json::parse(cvtest::await(impl.sessionReadLocalDirSync(s->id, q(local), false)).toStdString());
  EXPECT_EQ(localListing["id"], 0);
  EXPECT_EQ(localListing["path"], local.string());
  ASSERT_EQ(localListing["entries"].size(), 1u);
  EXPECT_EQ(localListing["entries"][0]["name"], "l.bin");
  EXPECT_EQ(localListing["entries"][0]["size"], 8);
  EXPECT_EQ(localListing["entries"][0]["entry_type"], 4);

  // The home read answers under the real path; hidden entries only when asked.
  cvtest::await(impl.sessionReadRemoteDir(s->id, QString(), false));
  ASSERT_TRUE(cvtest::waitUntil([&] { return s->indexOf("file_dir") >= 0; }));
  const json &dir = *s->first("file_dir");
  EXPECT_EQ(dir["is_local"], "false");
  const json home = json::parse(dir["value"].get<std::string>());
  EXPECT_EQ(home["path"], fs::canonical(peerRoot).string());
  ASSERT_EQ(home["entries"].size(), 1u);
  EXPECT_EQ(home["entries"][0]["name"], "docs");
  EXPECT_LT(home["entries"][0]["entry_type"].get<int>(), 3);

  cvtest::await(impl.sessionReadRemoteEmptyDirsRecursiveSync(s->id, QStringLiteral("docs"), true));
  ASSERT_TRUE(cvtest::waitUntil([&] { return s->indexOf("empty_dirs") >= 0; }));
  const json empty = json::parse((*s->first("empty_dirs"))["value"].get<std::string>());
  EXPECT_EQ(empty["path"], "docs");
  ASSERT_EQ(empty["empty_dirs"].size(), 1u);
  EXPECT_EQ(empty["empty_dirs"][0]["path"], fs::canonical(peerRoot).string() + "/docs/empty/deeper");
}

TEST_F(FilesSimTest, FoldersAndFilesGoBothWaysIntact) {
  const fs::path src = local / "tree";
  writeFile(src / "one.txt", "one");
  writeFile(src / "sub" / "two.txt", std::string(300000, 'z'));
  fs::create_directories(src / "emptyA" / "emptyB");
  fs::create_directories(src / "sub" / "emptyC");

  send(1, src, fs::canonical(peerRoot) / "tree", false, true);
  ASSERT_EQ(finished(1), "done");
  EXPECT_EQ(tree(src), tree(peerRoot / "tree"));
  ASSERT_GE(s->indexOf("update_folder_files"), 0);
  const json folder = json::parse((*s->first("update_folder_files"))["info"].get<std::string>());
  EXPECT_EQ(folder["num_entries"], 2);
  EXPECT_TRUE(folder["total_size"].is_number_float());
  EXPECT_EQ(folder["total_size"].get<double>(), 300003.0);

  // And back, into another local folder; a single file with a relative peer path too.
  send(2, "tree", local / "back", true, true);
  ASSERT_EQ(finished(2), "done");
  EXPECT_EQ(tree(src), tree(local / "back"));
  send(3, "tree/sub/two.txt", local / "two.txt", true, false);
  ASSERT_EQ(finished(3), "done");
  EXPECT_EQ(readFile(local / "two.txt"), std::string(300000, 'z'));
  for (const auto &e : fs::recursive_directory_iterator(base))
    EXPECT_EQ(e.path().string().find(".corvane-part"), std::string::npos) << e.path();
}

// A folder send keeps permission bits, and whatever it leaves out (links, hidden entries it was
// not asked for, names the other side cannot take, unreadable entries) is counted with its reason
// while every other entry still arrives, also after the entry that could not go.
TEST_F(FilesSimTest, FolderSendKeepsModesAndCountsWhatItLeavesOut) {
  const fs::path src = local / "docs";
  writeFile(src / "run.sh", "#!/bin/sh\n");
  fs::permissions(src / "run.sh", fs::perms(0750));
  writeFile(src / "a.txt", "a");
  fs::permissions(src / "a.txt", fs::perms(0604));
  writeFile(src / std::string("bad\x01name"), "bad");
  writeFile(src / "z.txt", "after the bad name");
  writeFile(src / ".hidden", "h");
  writeFile(src / "private" / "p.txt", "p");
  fs::permissions(src / "private", fs::perms(0700));
  fs::create_symlink("a.txt", src / "link-a");
  fs::create_symlink("/etc", src / "private" / "link-etc");

  struct Row {
    const char *what;
    bool download, includeHidden;
    const char *skipped;
    std::vector<std::string> reasons;
  };
  const Row rows[] = {
      {"upload without hidden entries", false, false, "4",
       {"symbolic links are not followed: 2", "hidden entries are not included: 1", "invalid file name: 1"}},
      {"download with hidden entries", true, true, "3", {"symbolic links are not followed: 2", "invalid file name: 1"}},
  };
  int id = 70;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    ++id;
    fs::path from = src, to = fs::canonical(peerRoot) / ("up" + std::to_string(id));
    if (row.download) {
      fs::remove_all(peerRoot / "docs");
      fs::copy(src, peerRoot / "docs", fs::copy_options::recursive | fs::copy_options::copy_symlinks);
      fs::permissions(peerRoot / "docs" / "private", fs::perms(0700));
      from = fs::canonical(peerRoot) / "docs";
      to = local / ("down" + std::to_string(id));
    }
    cvtest::await(impl.sessionSendFiles(s->id, id, q(from), q(to), 0, row.includeHidden, row.download, true));
    ASSERT_EQ(finished(id), "done");
    const json &done = *event("job_done", id);
    EXPECT_EQ(done.value("skipped", ""), row.skipped);
    const std::string reasons = done.value("skip_reasons", "");
    for (const auto &r : row.reasons) EXPECT_NE(reasons.find(r), std::string::npos) << reasons;

    EXPECT_EQ(readFile(to / "z.txt"), "after the bad name");
    EXPECT_EQ(fs::status(to / "run.sh").permissions() & fs::perms::all, fs::perms(0750));
    EXPECT_EQ(fs::status(to / "a.txt").permissions() & fs::perms::all, fs::perms(0604));
    EXPECT_EQ(fs::status(to / "private").permissions() & fs::perms::all, fs::perms(0700));
    EXPECT_EQ(readFile(to / "private" / "p.txt"), "p");
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / "link-a")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(to / "private" / "link-etc")));
    EXPECT_FALSE(fs::exists(to / std::string("bad\x01name")));
    EXPECT_EQ(fs::exists(to / ".hidden"), row.includeHidden);
  }
}

TEST_F(FilesSimTest, SparseFileKeepsItsHoles) {
  const fs::path src = local / "sparse.img";
  {
    const int fd = ::open(src.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(::pwrite(fd, "tail", 4, 64 << 20), 4);
    ASSERT_EQ(::ftruncate(fd, (128 << 20)), 0);
    ::close(fd);
  }
  send(1, src, peerRoot / "sparse.img", false, false);
  ASSERT_EQ(finished(1), "done");
  struct stat st {};
  ASSERT_EQ(::stat((peerRoot / "sparse.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 128 << 20);
  EXPECT_LT(st.st_blocks * 512, 16 << 20);  // not written out in full
  EXPECT_EQ(readFile(peerRoot / "sparse.img"), readFile(src));
}

TEST_F(FilesSimTest, ExistingTargetsAskAndFollowTheAnswer) {
  // Each row: what the user answers for an existing file, and what the target holds afterwards.
  struct Row {
    const char *what;
    bool over, remember;
    const char *expected;
    const char *result;
  };
  const Row rows[] = {
      {"OK overwrites", true, false, "new", "done"},
      {"Skip keeps the old file", false, false, "old", "skipped"},
  };
  int id = 10;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.what);
    ++id;
    writeFile(local / "f.txt", "new");
    writeFile(peerRoot / "f.txt", "old");
    send(id, local / "f.txt", peerRoot / "f.txt", false, false);
    const json *ask = waitEvent("override_file_confirm", id);
    ASSERT_TRUE(ask);
    EXPECT_EQ((*ask)["is_identical"], "false");
    EXPECT_EQ((*ask)["is_upload"], "true");
    EXPECT_EQ((*ask)["file_num"], "0");
    // The question names the file where it lies, so the user sees which folder it is in.
    EXPECT_EQ((*ask)["read_path"], (peerRoot / "f.txt").string());
    cvtest::await(impl.sessionSetConfirmOverrideFile(s->id, id, 0, row.over, row.remember, true));
    EXPECT_EQ(finished(id), row.result);
    EXPECT_EQ(readFile(peerRoot / "f.txt"), row.expected);
  }

  // An identical file says so; Cancel leaves the old file and no temporary file.
  writeFile(local / "g.txt", "same");
  writeFile(peerRoot / "g.txt", "same");
  send(20, local / "g.txt", peerRoot / "g.txt", false, false);
  const json *ask = waitEvent("override_file_confirm", 20);
  ASSERT_TRUE(ask);
  EXPECT_EQ((*ask)["is_identical"], "true");
  cvtest::await(impl.sessionCancelJob(s->id, 20));
  EXPECT_EQ(readFile(peerRoot / "g.txt"), "same");
  EXPECT_FALSE(fs::exists(peerRoot / "g.txt.corvane-part"));

  // "Do this for all conflicts" with Skip over a folder of three existing files asks once.
  for (const char *n : {"a", "b", "c"}) {
    writeFile(local / "three" / n, "new");
    writeFile(peerRoot / "three" / n, "old");
  }
  send(21, local / "three", peerRoot / "three", false, true);
  ASSERT_TRUE(waitEvent("override_file_confirm", 21));
  EXPECT_EQ((*event("override_file_confirm", 21))["read_path"], (peerRoot / "three" / "a").string());
  cvtest::await(impl.sessionSetConfirmOverrideFile(s->id, 21, 0, false, true, true));
  EXPECT_EQ(finished(21), "done");
  // The files kept are reported as left out: the job did not write them.
  EXPECT_EQ(event("job_done", 21)->value("skipped", ""), "3");
  EXPECT_EQ(event("job_done", 21)->value("skip_reasons", ""), "existing files are not overwritten: 3");
  int asked = 0;
  for (const auto &e : s->events) asked += e.value("name", "") == "override_file_confirm" && e.value("id", "") == "21";
  EXPECT_EQ(asked, 1);
  for (const char *n : {"a", "b", "c"}) EXPECT_EQ(readFile(peerRoot / "three" / n), "old");
}

TEST_F(FilesSimTest, RemovesRenamesAndCreatesFolders) {
  for (const char *n : {"x/1", "x/2", "x/sub/3"}) writeFile(peerRoot / n, n);
  fs::create_directories(peerRoot / "x" / "sub" / "empty");

  cvtest::await(impl.sessionReadDirToRemoveRecursive(s->id, 30, QStringLiteral("x"), true, true));
  ASSERT_TRUE(cvtest::waitUntil([&] { return s->indexOf("file_dir") >= 0; }));
  const json listing = json::parse((*s->first("file_dir"))["value"].get<std::string>());
  EXPECT_EQ(listing["id"], 30);
  ASSERT_EQ(listing["entries"].size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const std::string path = listing["path"].get<std::string>() + "/" + listing["entries"][i]["name"].get<std::string>();
    cvtest::await(impl.sessionRemoveFile(s->id, 30, q(path), i, true));
    ASSERT_TRUE(cvtest::waitUntil([&] {
      for (const auto &e : s->events)
        if (e.value("name", "") == "job_done" && e.value("file_num", "") == std::to_string(i)) return true;
      return false;
    }));
  }
  cvtest::await(impl.sessionRemoveAllEmptyDirs(s->id, 30, QStringLiteral("x"), true));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !fs::exists(peerRoot / "x"); }));

  // Rename: a clash and a path as the new name are refused and reported.
  writeFile(peerRoot / "r1", "1");
  writeFile(peerRoot / "r2", "2");
  cvtest::await(impl.sessionRenameFile(s->id, 31, QStringLiteral("r1"), QStringLiteral("r2"), true));
  EXPECT_EQ(finished(31), "File exists");
  cvtest::await(impl.sessionRenameFile(s->id, 32, QStringLiteral("r1"), QStringLiteral("../r3"), true));
  EXPECT_EQ(finished(32), "invalid file name");
  cvtest::await(impl.sessionRenameFile(s->id, 33, QStringLiteral("r1"), QStringLiteral("r3"), true));
  EXPECT_EQ(finished(33), "done");
  EXPECT_EQ(readFile(peerRoot / "r3"), "1");

  cvtest::await(impl.sessionCreateDir(s->id, 34, QStringLiteral("made/deep"), true));
  EXPECT_EQ(finished(34), "done");
  EXPECT_TRUE(fs::is_directory(peerRoot / "made" / "deep"));
}

TEST_F(FilesSimTest, PathsLeavingTheSharedFolderAreRefused) {
  fs::create_symlink(outside, peerRoot / "link");
  fs::create_symlink(outside / "secret", peerRoot / "filelink");
  const std::string root = fs::canonical(peerRoot).string();
  struct Row {
    std::string path;
    const char *err;
  };
  const Row rows[] = {
      {"../x", "invalid file name"},
      {"/etc/passwd", "path outside the shared folder"},
      {"link/secret", "symbolic links are not followed"},
      {"filelink", "symbolic links are not followed"},
      {std::string("a\0b", 3), "invalid file name"},
      {"\x01", "invalid file name"},
      {"..", "invalid file name"},
      {root + "/../outside/secret", "invalid file name"},
  };
  int id = 40;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.path);
    const QString path = QString::fromUtf8(row.path.data(), static_cast<qsizetype>(row.path.size()));
    // Download from, upload to, remove, rename and create there: each refused with its reason.
    send(++id, row.path, local / "got", true, false);
    EXPECT_EQ(finished(id), row.err);
    send(++id, outside / "secret", fs::path(row.path) / "up", false, false);
    EXPECT_NE(finished(id), "done");
    cvtest::await(impl.sessionRemoveFile(s->id, ++id, path, 0, true));
    EXPECT_EQ(finished(id), row.err);
    cvtest::await(impl.sessionCreateDir(s->id, ++id, path + QStringLiteral("/d"), true));
    EXPECT_NE(finished(id), "done");
  }
  EXPECT_FALSE(fs::exists(local / "got"));
  EXPECT_EQ(tree(outside), (std::map<std::string, std::string>{{"secret", "secret"}}));
}

TEST_F(FilesSimTest, ALocalTargetThatIsNotAFileIsRefusedWithWhatItIs) {
  writeFile(peerRoot / "a.txt", "from the peer");
  writeFile(outside / "kept", "kept");
  fs::create_symlink(outside / "kept", local / "linked.txt");
  fs::create_directories(local / "folder.txt");
  ASSERT_EQ(::mkfifo((local / "pipe.txt").c_str(), 0600), 0);
  const struct {
    const char *target;
    const char *err;
  } rows[] = {
      {"linked.txt", "a symbolic link of that name exists; it is not followed"},
      {"folder.txt", "a folder of that name exists"},
      {"pipe.txt", "something other than a file of that name exists"},
  };
  int id = 90;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.target);
    send(++id, "a.txt", local / row.target, true, false);
    EXPECT_EQ(finished(id), row.err);
  }
  EXPECT_EQ(readFile(outside / "kept"), "kept");  // never written through the link
}

// A link picked itself for sending is left out and counted like a link inside a folder: neither
// the link nor what it points to (a whole folder, perhaps the home folder) reaches the peer.
TEST_F(FilesSimTest, ALocalLinkPickedForSendingIsCountedAsSkippedAndNotFollowed) {
  writeFile(outside / "tree" / "deep" / "f.txt", "followed");
  fs::create_directories(outside / "tree" / "empty");
  fs::create_symlink(outside / "secret", local / "file-link");
  fs::create_symlink(outside / "tree", local / "folder-link");
  const struct {
    const char *picked, *name;
    bool dir;
  } rows[] = {{"file-link", "file-link", false}, {"folder-link", "folder-link", true}, {"folder-link/", "folder-link", true}};
  int id = 95;
  for (const auto &row : rows) {
    SCOPED_TRACE(row.picked);
    const std::string name = row.name;
    send(++id, local.string() + "/" + row.picked, fs::canonical(peerRoot) / name, false, row.dir);
    ASSERT_EQ(finished(id), "done");
    const json &done = *event("job_done", id);
    EXPECT_EQ(done.value("skipped", ""), "1");
    EXPECT_EQ(done.value("skip_reasons", ""), "symbolic links are not followed: 1");
    const auto sent = totals(id);
    ASSERT_TRUE(sent);
    EXPECT_EQ((*sent)["num_entries"], 0);
    EXPECT_EQ((*sent)["total_size"].get<double>(), 0.0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(peerRoot / name)));
    // Nor are the linked folder's empty folders offered for making on the other side.
    if (row.dir) {
      EXPECT_EQ(cvtest::await(impl.sessionReadLocalEmptyDirsRecursiveSync(s->id, q(local.string() + "/" + row.picked), true)),
                QStringLiteral("[]"));
    }
  }
  EXPECT_EQ(tree(peerRoot), (std::map<std::string, std::string>{}));
  EXPECT_EQ(readFile(outside / "secret"), "secret");
}

TEST_F(FilesSimTest, CancelMidTransferLeavesNothingAndResumeFinishes) {
  const std::string content = [] {
    std::string c(4 << 20, '\0');
    for (size_t i = 0; i < c.size(); ++i) c[i] = static_cast<char>(i * 7 + i / 4096);
    return c;
  }();
  writeFile(local / "big.bin", content);
  ASSERT_EQ(sim({{"cmd", "throttle"}, {"bytes_per_second", 4 << 20}})["ok"], true);

  send(50, local / "big.bin", peerRoot / "big.bin", false, false);
  ASSERT_TRUE(waitEvent("job_progress", 50));
  const json jobs = sim({{"cmd", "jobs"}});
  ASSERT_EQ(jobs["jobs"].size(), 1u);
  EXPECT_EQ(jobs["jobs"][0]["state"], "running");
  EXPECT_GT(jobs["jobs"][0]["bytes"].get<uint64_t>(), 0u);
  cvtest::await(impl.sessionCancelJob(s->id, 50));
  EXPECT_FALSE(fs::exists(peerRoot / "big.bin"));
  EXPECT_FALSE(fs::exists(peerRoot / "big.bin.corvane-part"));

  // Interrupted by the end of the session: remembered, announced next time, resumed to the end.
  send(51, local / "big.bin", peerRoot / "big.bin", false, false);
  ASSERT_TRUE(waitEvent("job_progress", 51));
  close(*s);
  ASSERT_TRUE(fs::exists(peerRoot / "big.bin.corvane-part"));
  const auto partial = fs::file_size(peerRoot / "big.bin.corvane-part");
  EXPECT_GT(partial, 0u);
  EXPECT_LT(partial, content.size());

  sim({{"cmd", "throttle"}, {"bytes_per_second", 0}});
  s = &open(QStringLiteral("500600700"), QString(), true);
  ASSERT_TRUE(waitFor(*s, "load_last_job"));
  const json last = json::parse((*s->first("load_last_job"))["value"].get<std::string>());
  EXPECT_EQ(last["remote"], (peerRoot / "big.bin").string());
  EXPECT_EQ(last["to"], (local / "big.bin").string());
  EXPECT_EQ(last["is_remote"], false);
  EXPECT_EQ(last["id"], 51);
  cvtest::await(impl.sessionAddJob(s->id, 60, q(last["to"].get<std::string>()), q(last["remote"].get<std::string>()),
                                   last["file_num"].get<int>(), last["show_hidden"].get<bool>(), false));
  // The re-created job's row learns the file's count and size, and what was sent before, while
  // it still waits for the user's Resume.
  ASSERT_TRUE(cvtest::waitUntil([&] { return totals(60) && event("job_progress", 60); }));
  const json remembered = *totals(60);
  EXPECT_EQ(remembered["num_entries"], 1);
  EXPECT_TRUE(remembered["total_size"].is_number_float());
  EXPECT_EQ(remembered["total_size"].get<double>(), static_cast<double>(content.size()));
  EXPECT_EQ((*event("job_progress", 60))["finished_size"], std::to_string(partial));
  EXPECT_EQ((*event("job_progress", 60))["file_num"], "0");
  EXPECT_TRUE(fs::exists(peerRoot / "big.bin.corvane-part"));  // announced, not yet sent
  cvtest::await(impl.sessionResumeJob(s->id, 60, false));
  ASSERT_EQ(finished(60), "done");
  EXPECT_TRUE(readFile(peerRoot / "big.bin") == content);
  EXPECT_FALSE(fs::exists(peerRoot / "big.bin.corvane-part"));
}

// A resumed transfer's speed and pace count only the bytes this run sends: three quarters of the
// file already in its part made the speed four times too high (without a limit, "124.80 GB/s"),
// and under a limit the run first waited for the time those bytes would have taken.
TEST_F(FilesSimTest, AResumedTransferCountsOnlyWhatThisRunSends) {
  constexpr size_t kSize = 4 << 20, kDone = 3 << 20;
  constexpr uint64_t kLimit = 1 << 20;
  std::string content(kSize, '\0');
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + i / 997);
  writeFile(local / "resumed.bin", content);
  writeFile(peerRoot / "resumed.bin.corvane-part", content.substr(0, kDone));
  ASSERT_EQ(sim({{"cmd", "throttle"}, {"bytes_per_second", kLimit}})["ok"], true);
  cvtest::await(impl.sessionAddJob(s->id, 70, q(local / "resumed.bin"), q(peerRoot / "resumed.bin"), 0, true, false));
  QElapsedTimer clock;
  clock.start();
  cvtest::await(impl.sessionResumeJob(s->id, 70, false));
  ASSERT_EQ(finished(70), "done");
  const double seconds = clock.elapsed() / 1000.0;
  sim({{"cmd", "throttle"}, {"bytes_per_second", 0}});
  EXPECT_TRUE(readFile(peerRoot / "resumed.bin") == content);
  const double speed = std::stod((*event("job_done", 70))["speed"].get<std::string>());
  // The last megabyte at one megabyte a second.
  EXPECT_LT(seconds, 2.5);
  EXPECT_GT(speed, kLimit * 0.5);
  EXPECT_LT(speed, kLimit * 1.5);
  // Also every speed the row showed on the way, the first (at once, with the part's size) included.
  int rows = 0;
  for (const json &e : s->events)
    if (e.value("name", "") == "job_progress" && e.value("id", "") == "70") {
      ++rows;
      EXPECT_LT(std::stod(e["speed"].get<std::string>()), kLimit * 1.5) << e.dump();
    }
  EXPECT_GT(rows, 1);
}

}  // namespace

namespace {

std::string peersFileText() { return readFile(Paths::get().config + "/peers.json"); }

json lastJobInPeersFile(const std::string &peer) {
  const json doc = json::parse(peersFileText(), nullptr, false);
  if (doc.is_object() && doc.contains("recent"))
    for (const auto &r : doc["recent"])
      if (r.value("id", "") == peer) return r.value("last_job", json());
  return json();
}

// The threads of this process of that name.
int threadsNamed(const std::string &name) {
  int n = 0;
  for (const auto &task : fs::directory_iterator("/proc/self/task")) {
    std::string comm = readFile(task.path() / "comm");
    while (!comm.empty() && comm.back() == '\n') comm.pop_back();
    if (comm == name) ++n;
  }
  return n;
}

}  // namespace

// The thread writing the remembered transfers is there only while it has changes to write: it ends
// after a few seconds without any, and the next change brings it back and is written.
TEST_F(FilesSimTest, TheTransferRecordWriterEndsWhenIdleAndReturnsForTheNextChange) {
  ASSERT_EQ(sim({{"cmd", "throttle"}, {"bytes_per_second", 1 << 20}})["ok"], true);
  writeFile(local / "big", std::string(3 << 20, 'b'));
  const fs::path root = fs::canonical(peerRoot);
  // Each send is recorded from its start; the writer's thread ends once nothing is left to write.
  for (const int id : {86, 87}) {
    const fs::path to = root / ("big-" + std::to_string(id));
    send(id, local / "big", to, false, false);
    ASSERT_TRUE(cvtest::waitUntil([&] {
      const json last = lastJobInPeersFile("500600700");
      return last.is_object() && last.value("remote", "") == to.string();
    })) << "send "
        << id << " is not recorded";
    cvtest::await(impl.sessionCancelJob(s->id, id));
    ASSERT_TRUE(cvtest::waitUntil([&] { return threadsNamed("cv-last-job") == 0; }, 30000))
        << "the writer stays after its last change";
  }
}

// A running transfer is kept in the peer's record from its start, so a process killed mid-way
// (which never closes its session) still has it offered by the next one; the resume continues the
// part files it finds and never takes one for a finished file.
TEST_F(FilesSimTest, AnInterruptedSendIsOfferedByTheNextProcessAndNoPartCountsAsFinished) {
  const std::string big(3 << 20, 'b');
  writeFile(local / "set" / "0-first", "first");
  writeFile(local / "set" / "1-big", big);
  writeFile(local / "set" / "2-last", "last");
  ASSERT_EQ(sim({{"cmd", "throttle"}, {"bytes_per_second", 2 << 20}})["ok"], true);
  const fs::path to = fs::canonical(peerRoot) / "set";
  send(80, local / "set", to, false, true);
  ASSERT_TRUE(cvtest::waitUntil([&] { return fs::exists(to / "1-big.corvane-part") && !lastJobInPeersFile("500600700").is_null(); }));
  const json kept = lastJobInPeersFile("500600700");
  EXPECT_EQ(kept["to"], (local / "set").string());
  EXPECT_EQ(kept["remote"], to.string());
  EXPECT_EQ(kept["is_remote"], false);
  // What a killed process leaves behind: this file as it is now.
  const std::string leftBehind = peersFileText();
  close(*s);

  // The next session of this process takes the job; the next process finds it in the file.
  s = &open(QStringLiteral("500600700"), QString(), true);
  ASSERT_TRUE(waitFor(*s, "load_last_job"));
  EXPECT_TRUE(lastJobInPeersFile("500600700").is_null());
  close(*s);
  std::ofstream(Paths::get().config + "/peers.json", std::ios::trunc) << leftBehind;
  sim({{"cmd", "throttle"}, {"bytes_per_second", 0}});
  s = &open(QStringLiteral("500600700"), QString(), true);
  ASSERT_TRUE(waitFor(*s, "load_last_job"));
  const json last = json::parse((*s->first("load_last_job"))["value"].get<std::string>());
  EXPECT_EQ(last["remote"], to.string());

  // Resumed from a later file number than the part file's: the part is still finished first.
  ASSERT_TRUE(fs::exists(to / "1-big.corvane-part"));
  EXPECT_FALSE(fs::exists(to / "1-big"));
  cvtest::await(impl.sessionAddJob(s->id, 90, q(last["to"].get<std::string>()), q(last["remote"].get<std::string>()), 2,
                                   last["show_hidden"].get<bool>(), false));
  cvtest::await(impl.sessionResumeJob(s->id, 90, false));
  ASSERT_EQ(finished(90), "done");
  EXPECT_EQ(tree(local / "set"), tree(to));
  EXPECT_FALSE(fs::exists(to / "1-big.corvane-part"));
  EXPECT_TRUE(cvtest::waitUntil([&] { return lastJobInPeersFile("500600700").is_null(); }, 30000)) << "a finished job is forgotten";
}
