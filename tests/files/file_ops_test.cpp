// The file operations of the browser sides against the stand-in's real file service: sending both
// ways, the overwrite questions and their batches, removal with its per-file dialogs, rename and
// folder creation with their refusals.
#include "file_ops_fixture.h"

using namespace filetest;

namespace {

const QString kOpsPeer = QStringLiteral("file-ops-peer");

// The fixture's `answers` and `textAnswer` play the user. What happened is then read from three
// places: the folders on disk, the job rows, and the calls recorded by the core.
class FileOpsTest : public FileSessionTest {
 protected:
  FileOpsTest() : FileSessionTest(kOpsPeer) {}
  // The peer reports a version that receives empty folders too.
  void peerVersion(const char *version) { ffi->ffiModel()->peerInfo()->version = QString::fromLatin1(version); }
};

TEST_F(FileOpsTest, UploadAndDownloadOfAFolderGiveIdenticalTrees) {
  writeFile(local / "src" / "a.txt", "alpha");
  // The length 9 is given because the content begins with a zero byte; taken as a C string the
  // literal would be empty.
  writeFile(local / "src" / "sub" / "b.bin", std::string("\0\1\2binary", 9));
  // The tree has two folders without content, empty and deep/er. deep comes into being along with
  // er, which is why two creation calls are expected below and not three.
  fs::create_directories(local / "src" / "empty");
  fs::create_directories(local / "src" / "deep" / "er");
  writeFile(local / "top.txt", "top");
  fs::create_directories(local / "dl");
  // The quiet peer sends no peer information, so the version is set by hand, and before the send,
  // which decides by it whether to ask for empty folders.
  peerVersion("1.4.0");
  // Both sides must show their folders first: select() looks the names up in the listing on show,
  // and directoryData() names the folder the files go to.
  openBoth(local, peerRoot);

  // Up: a folder with empty sub-folders and a file, one action, one batch.
  QCoro::waitFor(localSide().sendFiles(select(localSide(), {QStringLiteral("src"), QStringLiteral("top.txt")}),
                                       remoteSide().directoryData()));
  // One row for each picked item: src as a whole and top.txt.
  ASSERT_EQ(jobs().jobTable.size(), 2u);
  ASSERT_TRUE(waitJobs());
  // The rows track the transfers, not the separate calls that make empty folders. Comparing the
  // trees right after waitJobs() could come too early.
  ASSERT_TRUE(cvtest::waitUntil([&] { return fs::exists(peerRoot / "src" / "deep" / "er"); }, 30000));
  EXPECT_EQ(treeOf(peerRoot / "src"), treeOf(local / "src"));
  EXPECT_EQ(readFile(peerRoot / "top.txt"), "top");
  for (const auto &call : core().callsOf("session_send_files")) EXPECT_EQ(call["isRemote"], false);

  // Down, into the folder the local side shows.
  show(localSide(), local / "dl");
  // The remote listing is older than the upload. Without a new read select() would not find src
  // and would add a null entry.
  ASSERT_TRUE(QCoro::waitFor(remoteSide().refresh()));
  // waitJobs() is true only for a table that is not empty, so after clearing it cannot be
  // satisfied by the finished upload row.
  jobs().jobTable.clear();
  QCoro::waitFor(remoteSide().sendFiles(select(remoteSide(), {QStringLiteral("src")}), localSide().directoryData()));
  ASSERT_TRUE(waitJobs());
  ASSERT_TRUE(cvtest::waitUntil([&] { return fs::exists(local / "dl" / "src" / "deep" / "er"); }, 30000));
  EXPECT_EQ(treeOf(local / "dl" / "src"), treeOf(local / "src"));

  // The app asks for the empty folders of what it sent (the transfer makes them too).
  const auto madeFor = [&](const fs::path &root) {
    // The recorded calls cover the whole test, so they are told apart by the start of their path.
    // The roots passed in do not begin with one another, which keeps the counts separate.
    size_t n = 0;
    for (const auto &call : core().callsOf("session_create_dir"))
      n += QString::fromStdString(call["path"].get<std::string>()).startsWith(q(root));
    return n;
  };
  EXPECT_EQ(madeFor(peerRoot / "src"), 2u);
  EXPECT_EQ(madeFor(local / "dl" / "src"), 2u);
  EXPECT_TRUE(prompts->of(Kind::messageBox).isEmpty());  // a race with the transfer is nobody's error

  // From a peer below 1.3.3 the app asks for none.
  peerVersion("1.3.2");
  fs::create_directories(local / "dl2");
  show(localSide(), local / "dl2");
  jobs().jobTable.clear();
  QCoro::waitFor(remoteSide().sendFiles(select(remoteSide(), {QStringLiteral("src")}), localSide().directoryData()));
  ASSERT_TRUE(waitJobs());
  // Zero calls cannot be waited for; this gives a late one time to show up before the count.
  cvtest::settle();
  EXPECT_EQ(readFile(local / "dl2" / "src" / "a.txt"), "alpha");
  EXPECT_EQ(madeFor(local / "dl2"), 0u);
}

TEST_F(FileOpsTest, OverwriteQuestionsFollowTheAnswersAndTheirBatches) {
  // `dialogs` counts the questions the user sees and `confirmCalls` the answers that reach the
  // core. They differ when a ticked answer also settles later files of the batch.
  struct Case {
    const char *what;
    std::vector<QStringList> sends;  // one send action each
    std::deque<Answer> answers;
    size_t dialogs;
    std::vector<std::string> after;  // contents of f1..f3 on the peer
    size_t confirmCalls;
  };
  const QStringList all{QStringLiteral("f1"), QStringLiteral("f2"), QStringLiteral("f3")};
  // Ticked Skip shows one dialog for three files but sends three answers, as the other two are
  // settled without asking. Cancel sends none and cancels the jobs instead. In the last case the
  // tick for the first file also covers the second, while f3, sent by a second action, asks again:
  // two dialogs, three answers.
  const std::vector<Case> cases = {
      {"OK to each", {all}, {kOk, kOk, kOk}, 3, {"new1", "new2", "new3"}, 3},
      {"Skip each", {all}, {kSkip, kSkip, kSkip}, 3, {"old", "old", "old"}, 3},
      {"ticked Skip answers the batch", {all}, {kSkipAll}, 1, {"old", "old", "old"}, 3},
      {"ticked OK answers the batch", {all}, {kOkAll}, 1, {"new1", "new2", "new3"}, 3},
      {"Cancel ends the batch", {all}, {kCancel}, 1, {"old", "old", "old"}, 0},
      {"a ticked answer stays in its batch",
       {{QStringLiteral("f1"), QStringLiteral("f2")}, {QStringLiteral("f3")}},
       {kSkipAll, kOk},
       2,
       {"old", "old", "new3"},
       3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Written anew for each case, since an earlier one may have put the new contents on the peer.
    for (int i = 1; i <= 3; ++i) {
      writeFile(local / ("f" + std::to_string(i)), "new" + std::to_string(i));
      writeFile(peerRoot / ("f" + std::to_string(i)), "old");
    }
    openBoth(local, peerRoot);
    prompts->clear();
    core().clearCalls();
    jobs().jobTable.clear();
    answers = c.answers;
    for (const QStringList &send : c.sends) {
      // Waiting inside the loop ends the first batch before the second begins, so the scripted
      // answers meet the questions in a known order.
      QCoro::waitFor(localSide().sendFiles(select(localSide(), send), remoteSide().directoryData()));
      ASSERT_TRUE(waitJobs());
    }
    cvtest::settle();  // no late question
    EXPECT_EQ(prompts->of(Kind::fileConfirm).size(), c.dialogs);
    for (const auto &r : prompts->of(Kind::fileConfirm)) {
      EXPECT_EQ(r.file.kind, FileConfirmKind::overwrite);
      // The question names the file where it lies on the peer, not its bare name.
      EXPECT_TRUE(r.file.content.startsWith(remoteSide().directory.path + u'/')) << r.file.content.toStdString();
      EXPECT_TRUE(r.file.content.section(u'/', -1).startsWith(u'f')) << r.file.content.toStdString();
    }
    for (int i = 1; i <= 3; ++i)
      EXPECT_EQ(readFile(peerRoot / ("f" + std::to_string(i))), c.after[static_cast<size_t>(i - 1)]) << "f" << i;
    EXPECT_EQ(core().callsOf("session_set_confirm_override_file").size(), c.confirmCalls);
    // A transfer writes to a file with this ending until it is complete. Skipped and cancelled
    // files must not leave one behind either.
    for (const auto &e : fs::directory_iterator(peerRoot))
      EXPECT_EQ(e.path().string().find(".corvane-part"), std::string::npos) << e.path();
    // True for the Cancel case alone. One dialog was shown, yet all three jobs are cancelled,
    // including the two whose questions never came up.
    if (c.confirmCalls == 0) {
      EXPECT_EQ(core().callsOf("session_cancel_job").size(), 3u);
      for (const auto &r : jobs().jobTable) EXPECT_EQ(r.err, QStringLiteral("cancel"));
    }
    // An answer left over would mean that fewer questions were asked than the case provides for.
    EXPECT_TRUE(answers.empty());
  }
}

// What a folder send leaves out reaches its row: "Finished, 2 skipped" and the reasons.
TEST_F(FileOpsTest, AFolderSendsRowSaysHowManyEntriesItLeftOutAndWhy) {
  // Four entries, two of which can go. The name with a tab and the symbolic link are left out, so
  // the row counts 2 skipped beside 2/2 files.
  writeFile(local / "docs" / "a.txt", "a");
  writeFile(local / "docs" / std::string("tab\tname"), "t");
  fs::create_symlink("a.txt", local / "docs" / "link");
  writeFile(local / "docs" / "z.txt", "z");
  peerVersion("1.4.0");
  openBoth(local, peerRoot);
  QCoro::waitFor(localSide().sendFiles(select(localSide(), {QStringLiteral("docs")}), remoteSide().directoryData()));
  ASSERT_TRUE(waitJobs());
  JobProgress row = jobs().jobTable.at(0);
  // Returns the text unchanged, so the status is compared in its untranslated form.
  const Translator tr = [](const QString &t) { return t; };
  EXPECT_EQ(row.state, JobState::done);
  EXPECT_EQ(row.skipped, 2);
  EXPECT_TRUE(row.getStatus(tr).startsWith(QStringLiteral("Finished, 2 skipped, 2/2 files"))) << row.getStatus(tr).toStdString();
  EXPECT_TRUE(row.reasonText(tr).contains(QStringLiteral("symbolic links are not followed: 1")));
  EXPECT_TRUE(row.reasonText(tr).contains(QStringLiteral("invalid file name: 1")));
  // The last file arriving shows that entries left out do not end the send.
  EXPECT_EQ(readFile(peerRoot / "docs" / "z.txt"), "z");
}

// A link picked itself is left out and counted, never followed; a file the user keeps in a folder
// send is counted as left out too. Either way the row does not claim that the file went.
TEST_F(FileOpsTest, ALinkPickedForSendingAndAFileKeptByTheUserAreCountedAsSkipped) {
  // The targets lie outside the two folders on show but below `base`, so TearDown removes them
  // too.
  const fs::path elsewhere = base / "elsewhere";
  writeFile(elsewhere / "target.txt", "target");
  writeFile(elsewhere / "folder" / "inside.txt", "inside");
  // If the search for empty folders followed the link, this one would turn up on the peer.
  fs::create_directories(elsewhere / "folder" / "empty");
  fs::create_symlink(elsewhere / "target.txt", local / "file-link");
  fs::create_symlink(elsewhere / "folder", local / "folder-link");
  writeFile(local / "set" / "kept.txt", "new");
  // Already present on the peer, so sending set raises an overwrite question, which the case
  // answers with Skip.
  writeFile(peerRoot / "set" / "kept.txt", "old");
  peerVersion("1.4.0");
  struct Case {
    const char *picked;
    std::deque<Answer> answers;
    const char *status;  // how the row's status begins
    const char *reason;
  };
  // A link counts as no file at all, hence 0/0. The kept file was dealt with, hence 1/1, and the
  // skipped count tells that it was not written. The links have no scripted answers because no
  // question may arise for them.
  const std::vector<Case> cases = {
      {"file-link", {}, "Finished, 1 skipped, 0/0 files", "Skipped: symbolic links are not followed: 1"},
      {"folder-link", {}, "Finished, 1 skipped, 0/0 files", "Skipped: symbolic links are not followed: 1"},
      {"set", {kSkip}, "Finished, 1 skipped, 1/1 files", "Skipped: existing files are not overwritten: 1"},
  };
  const Translator tr = [](const QString &t) { return t; };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.picked);
    openBoth(local, peerRoot);
    jobs().jobTable.clear();
    answers = c.answers;
    // The local side lists a link as what it points to: it is offered like a file or a folder.
    ASSERT_NE(entryNamed(localSide(), QString::fromUtf8(c.picked)), nullptr);
    QCoro::waitFor(localSide().sendFiles(select(localSide(), {QString::fromUtf8(c.picked)}), remoteSide().directoryData()));
    ASSERT_TRUE(waitJobs());
    JobProgress row = jobs().jobTable.at(0);
    EXPECT_EQ(row.state, JobState::done);
    EXPECT_TRUE(row.getStatus(tr).startsWith(QString::fromUtf8(c.status))) << row.getStatus(tr).toStdString();
    EXPECT_EQ(row.reasonText(tr), QString::fromUtf8(c.reason));
    EXPECT_TRUE(answers.empty());
  }
  // Nor are the empty folders of a linked folder made on the peer.
  cvtest::waitUntil([&] { return core().callsOf("session_read_local_empty_dirs_recursive_sync").size() >= 2; }, 30000);
  // Checked at once, the missing folders would prove nothing. The wait above lets the lookups of
  // empty folders begin, and this gives creation calls that follow from them time to take effect.
  cvtest::settle();
  // symlink_status looks at the link itself and does not follow it, so even a link with no target
  // on the peer would be found.
  EXPECT_FALSE(fs::exists(fs::symlink_status(peerRoot / "file-link")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(peerRoot / "folder-link")));
  EXPECT_EQ(readFile(peerRoot / "set" / "kept.txt"), "old");
}

TEST_F(FileOpsTest, RemovingAFolderAsksPerFileUnlessTickedForAll) {
  // `titles` fixes the number, order and counters of the questions; `filesLeft` and `folderGone`
  // are read from the disk afterwards.
  struct Case {
    const char *what;
    std::deque<Answer> answers;
    std::vector<QString> titles;
    bool folderGone;
    int filesLeft;
    size_t removeDirCalls;  // the folder is asked to go once its last file is reported
  };
  // With OK, Cancel, OK two files go and one stays. The folder's removal is still requested once,
  // after the last file, but the folder remains because it is not empty. With a ticked Cancel no
  // file is removed, so that request is not made at all.
  const std::vector<Case> cases = {
      {"OK to each of three",
       {kOk, kOk, kOk},
       {QStringLiteral("Not an empty directory (1/3)"), QStringLiteral("Not an empty directory (2/3)"),
        QStringLiteral("Not an empty directory (3/3)")},
       true,
       0,
       1},
      {"ticked OK removes the rest unasked", {kOkAll}, {QStringLiteral("Not an empty directory (1/3)")}, true, 0, 1},
      {"ticked Cancel keeps every file", {kCancelAll}, {QStringLiteral("Not an empty directory (1/3)")}, false, 3, 0},
      {"Cancel on the second keeps it only",
       {kOk, kCancel, kOk},
       {QStringLiteral("Not an empty directory (1/3)"), QStringLiteral("Not an empty directory (2/3)"),
        QStringLiteral("Not an empty directory (3/3)")},
       false,
       1,
       1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Made again for each case, as the one before may have removed it. Three files give the
    // counters (1/3) to (3/3).
    for (const char *f : {"one", "two", "three"}) writeFile(peerRoot / "trash" / f, f);
    openBoth(local, peerRoot);
    prompts->clear();
    core().clearCalls();
    jobs().jobTable.clear();
    answers = c.answers;
    // Returns only after the last question has been answered, so the titles can be compared
    // without waiting.
    QCoro::waitFor(remoteSide().removeAction(select(remoteSide(), {QStringLiteral("trash")})));
    EXPECT_EQ(titlesOf(Kind::fileConfirm), c.titles);
    for (const auto &r : prompts->of(Kind::fileConfirm)) EXPECT_TRUE(r.file.showCheckbox);
    ASSERT_TRUE(cvtest::waitUntil([&] { return fs::exists(peerRoot / "trash") != c.folderGone; }, 30000));
    int left = 0;
    if (fs::exists(peerRoot / "trash"))
      for (auto it = fs::directory_iterator(peerRoot / "trash"); it != fs::directory_iterator(); ++it) ++left;
    EXPECT_EQ(left, c.filesLeft);
    EXPECT_EQ(core().callsOf("session_remove_all_empty_dirs").size(), c.removeDirCalls);
    // The whole folder has one row, however many files it asked about.
    ASSERT_EQ(jobs().jobTable.size(), 1u);
    EXPECT_EQ(jobs().jobTable[0].type, JobType::deleteDir);
    if (c.filesLeft == 3) {
      EXPECT_EQ(jobs().jobTable[0].state, JobState::done);
      EXPECT_EQ(jobs().jobTable[0].err, QStringLiteral("cancel"));
      // Nothing went: the row says it was cancelled, not that three files were done.
      EXPECT_EQ(jobs().jobTable[0].getStatus([](const QString &t) { return t; }).left(15), QStringLiteral("Cancel 0/3 file"));
    }
    // Clears away what a declined removal left. The error_code form reports a failure instead of
    // throwing.
    std::error_code ignored;
    fs::remove_all(peerRoot / "trash", ignored);
  }
}

TEST_F(FileOpsTest, RemovingAFileOrAnEmptyFolderAsksOnce) {
  writeFile(local / "lone.txt", "x");
  fs::create_directories(local / "hollow");
  openBoth(local, peerRoot);
  // Taken in the order of the selection below: OK for the file, Cancel for the empty folder.
  answers = {kOk, kCancel};
  QCoro::waitFor(localSide().removeAction(select(localSide(), {QStringLiteral("lone.txt"), QStringLiteral("hollow")})));
  const auto asked = prompts->of(Kind::fileConfirm);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].file.title, QStringLiteral("Are you sure you want to delete this file?"));
  // The file is named by its full path, while the empty folder below is named by its bare name.
  EXPECT_EQ(asked[0].file.content, q(local / "lone.txt"));
  EXPECT_FALSE(asked[0].file.showCheckbox);
  EXPECT_EQ(asked[1].file.title, QStringLiteral("Are you sure you want to delete this empty directory?"));
  EXPECT_EQ(asked[1].file.content, QStringLiteral("hollow"));
  EXPECT_FALSE(asked[1].file.showCheckbox);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !fs::exists(local / "lone.txt"); }, 30000));
  EXPECT_TRUE(fs::exists(local / "hollow"));
  // The declined folder gets a row too, and that row has to end; otherwise jobsSettled() would
  // keep waiting for it.
  ASSERT_EQ(jobs().jobTable.size(), 2u);
  EXPECT_EQ(jobs().jobTable[1].state, JobState::done);  // the declined folder
  // Items of the other side are refused outright.
  prompts->clear();
  // A selection remembers the side it was made on. This one is marked local, so the remote side
  // stops before it asks anything.
  QCoro::waitFor(remoteSide().removeAction(select(localSide(), {QStringLiteral("hollow")})));
  EXPECT_TRUE(prompts->requests.isEmpty());
}

TEST_F(FileOpsTest, RenameChecksTheNameAndShowsTheCoresRefusal) {
  writeFile(local / "a.txt", "a");
  writeFile(local / "b.txt", "b");
  openBoth(local, peerRoot);
  struct Check {
    const char *typed;
    const char *error;  // "" closes the dialog
  };
  // The unchanged "a.txt" and the empty text count as no error: the dialog may close with them,
  // and the rename is dropped afterwards. "b.txt" is refused because the folder on show already
  // has it.
  const std::vector<Check> checks = {
      {"b.txt", "Already exists"}, {"..", "Invalid file name"}, {".", "Invalid file name"},
      {"x/y", "Invalid file name"}, {"a.txt", ""},               {"", ""},
      {"c.txt", ""},
  };
  // The prompt's own check is tried from inside the scripted answer, the one place where the test
  // holds the prompt. The returned "c.txt" is then carried out as a real rename.
  textAnswer = [&](const TextInputPrompt &p) {
    EXPECT_EQ(p.text, QStringLiteral("a.txt"));
    EXPECT_EQ(p.label, QStringLiteral("Rename a.txt"));
    for (const Check &c : checks) EXPECT_EQ(p.check(QString::fromUtf8(c.typed)), QString::fromUtf8(c.error)) << c.typed;
    return QVariant(QStringLiteral("c.txt"));
  };
  QCoro::waitFor(localSide().renameAction(entryNamed(localSide(), QStringLiteral("a.txt")), true));
  ASSERT_TRUE(cvtest::waitUntil([&] { return fs::exists(local / "c.txt"); }, 30000));
  EXPECT_EQ(readFile(local / "c.txt"), "a");

  // The same name or an empty field sends nothing.
  core().clearCalls();
  for (const char *typed : {"b.txt", ""}) {
    // Answers directly with the text, without calling the check, so what is tested is that
    // renameAction itself drops a name that changes nothing.
    textAnswer = [typed](const TextInputPrompt &) { return QVariant(QString::fromUtf8(typed)); };
    QCoro::waitFor(localSide().renameAction(entryNamed(localSide(), QStringLiteral("b.txt")), true));
  }
  EXPECT_TRUE(core().callsOf("session_rename_file").empty());

  // A folder on a Windows side: a colon is refused with the folder's text.
  fs::create_directories(peerRoot / "dir");
  show(remoteSide(), peerRoot);
  // Set by hand and put back afterwards, because the flag also steers how this side treats paths.
  // It is the flag that makes the colon invalid here.
  remoteSide().options.isWindows = true;
  textAnswer = [](const TextInputPrompt &p) {
    EXPECT_EQ(p.check(QStringLiteral("a:b")), QStringLiteral("Invalid folder name"));
    // An invalid value stands for a dismissed field, so nothing is renamed.
    return QVariant();
  };
  QCoro::waitFor(remoteSide().renameAction(entryNamed(remoteSide(), QStringLiteral("dir")), false));
  remoteSide().options.isWindows = false;

  // The core refuses (the file went away meanwhile): the user sees the error.
  fs::remove(local / "b.txt");
  prompts->clear();
  textAnswer = [](const TextInputPrompt &) { return QVariant(QStringLiteral("d.txt")); };
  // The file was deleted behind the side's back and its listing was not read again, so entryNamed
  // still finds b.txt and the request gets as far as the core.
  QCoro::waitFor(localSide().renameAction(entryNamed(localSide(), QStringLiteral("b.txt")), true));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !prompts->of(Kind::messageBox).isEmpty(); }, 30000));
  const auto box = prompts->of(Kind::messageBox).front().box;
  EXPECT_EQ(box.type, QStringLiteral("custom-error-nook-nocancel-hasclose"));
  EXPECT_FALSE(box.text.isEmpty());

  // So is a refused folder creation; a good one is made.
  prompts->clear();
  localSide().createDir(q(local / "made"));
  // c.txt is a file, so no folder can be made below it. Neither creation is awaited, which is why
  // the wait below looks for both outcomes.
  localSide().createDir(q(local / "c.txt" / "under-a-file"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return fs::exists(local / "made") && !prompts->of(Kind::messageBox).isEmpty(); }, 30000));
}

TEST_F(FileOpsTest, CancelLeavesNothingAndAnInterruptedTransferResumes) {
  const std::string big(1 << 20, 'z');
  writeFile(local / "big.bin", big);
  writeFile(local / "other.bin", big);
  openBoth(local, peerRoot);
  // At 2 MiB a second the 1 MiB file takes about half a second, long enough to catch the transfer
  // while its part file exists.
  sim({{"cmd", "throttle"}, {"bytes_per_second", 2 << 20}});

  // Cancel mid-transfer.
  QCoro::waitFor(localSide().sendFiles(select(localSide(), {QStringLiteral("big.bin")}), remoteSide().directoryData()));
  // The id is kept because cancelJob() needs it and the new row is the last one at this point.
  const int id = jobs().jobTable.back().id;
  ASSERT_TRUE(cvtest::waitUntil([&] { return fs::exists(peerRoot / "big.bin.corvane-part"); }, 30000));
  QCoro::waitFor(jobs().cancelJob(id));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !fs::exists(peerRoot / "big.bin.corvane-part"); }, 30000));
  // A transfer that ran on despite the cancel would have time here to write its part file again or
  // to finish, which the two checks below would then catch.
  cvtest::drainPendingTasks(700);
  EXPECT_FALSE(fs::exists(peerRoot / "big.bin"));
  EXPECT_FALSE(fs::exists(peerRoot / "big.bin.corvane-part"));

  // Interrupted by the end of the session, announced on the next one and resumed from there.
  sim({{"cmd", "throttle"}, {"bytes_per_second", 1 << 20}});
  QCoro::waitFor(localSide().sendFiles(select(localSide(), {QStringLiteral("other.bin")}), remoteSide().directoryData()));
  ASSERT_TRUE(cvtest::waitUntil([&] {
    // The part file may not exist yet. This overload then sets `ec` instead of throwing and
    // returns the largest possible value, which is above 100000, so `!ec` is needed as well.
    std::error_code ec;
    return fs::file_size(peerRoot / "other.bin.corvane-part", ec) > 100000 && !ec;
  }, 30000));
  // Closing the session, unlike cancelling the job, has to keep the part file, as the rest of the
  // test builds on it.
  run(ffi->close());
  ffi.reset();
  // The second session gets its own window and is set up in the fixture's order: prompts,
  // connection type, then the session. The new recorder is not assigned to `prompts`, which still
  // points to the first window's.
  Window &again = window(2, DesktopType::fileTransfer);
  cvtest::RecordingPrompts::installIn(again.ctx);
  ConnectionTypeState::init(again.ctx, kOpsPeer);
  ffi = startQuiet(again.ctx);
  ASSERT_TRUE(cvtest::waitUntil([&] { return !jobs().jobTable.empty(); }, 30000));
  // The remembered job is paused and writes nothing, so the size of the part file is the amount
  // sent before the interruption.
  const auto sentBefore = fs::file_size(peerRoot / "other.bin.corvane-part");
  const Translator tr = [](const QString &t) { return t; };
  // The remembered row counts its file, knows its size and how much was sent before, not 0%.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    // The row is looked up again on each poll, since its numbers are filled in after it appears
    // and a kept reference might not survive a change of the table.
    const JobProgress &r = jobs().jobTable.front();
    return r.hasProgress && r.numEntries == 1;
  }, 30000));
  JobProgress paused = jobs().jobTable.front();
  EXPECT_EQ(paused.state, JobState::paused);
  // The 1 << 20 bytes are shown as 1.00 MB. A paused row gives the total alone, while a running
  // one below gives the sent amount, a slash and the total.
  EXPECT_EQ(paused.getStatus(tr), QStringLiteral("1/1 files, 1.00 MB"));
  EXPECT_EQ(paused.finishedSize, static_cast<qint64>(sentBefore));
  EXPECT_NE(paused.percentText(), QStringLiteral("0%"));
  jobs().resumeJob(paused.id);
  // Resumed, it goes on from there.
  ASSERT_TRUE(cvtest::waitUntil([&] {
    const JobProgress &r = jobs().jobTable.front();
    // The state alone could change without any data moving; a size above sentBefore shows that new
    // bytes were counted on top of the old ones.
    return r.state == JobState::inProgress && r.finishedSize > static_cast<qint64>(sentBefore);
  }, 30000));
  // A copy keeps both status checks on the same moment.
  JobProgress running = jobs().jobTable.front();
  EXPECT_TRUE(running.getStatus(tr).startsWith(QStringLiteral("1/1 files, "))) << running.getStatus(tr).toStdString();
  EXPECT_TRUE(running.getStatus(tr).endsWith(QStringLiteral(" / 1.00 MB"))) << running.getStatus(tr).toStdString();
  // Lifts the limit so the rest arrives quickly. Until here the slow rate was needed to see the
  // row while it was running.
  sim({{"cmd", "throttle"}, {"bytes_per_second", 0}});
  ASSERT_TRUE(cvtest::waitUntil([&] { return fs::exists(peerRoot / "other.bin"); }, 30000));
  EXPECT_EQ(readFile(peerRoot / "other.bin"), big);
  EXPECT_FALSE(fs::exists(peerRoot / "other.bin.corvane-part"));
  // The finished file can appear on disk before its row is marked as done, so the last status is
  // read only after the row has settled.
  ASSERT_TRUE(waitJobs());
  EXPECT_EQ(jobs().jobTable.front().getStatus(tr), QStringLiteral("Finished, 1/1 files, 1.00 MB"));
}

}  // namespace
