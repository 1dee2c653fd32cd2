// One browser side: opening folders (newest open wins, history, parent, Windows rules), sorting,
// start-up and closing with the per-peer options, what it learns from the peer's listings, and the
// file model's queue of overwrite questions.
#include "file_ops_fixture.h"

using namespace filetest;

namespace {

// The stored options are kept per peer, so peerOptions() and the start-up test must use the same
// id as the session; another id would read or write the options of a different peer.
const QString kSidePeer = QStringLiteral("browser-side-peer");

class BrowserSideTest : public FileSessionTest {
 protected:
  BrowserSideTest() : FileSessionTest(kSidePeer) {}
  // Remote reads are recorded instead of sent; the test answers them with postListing.
  void holdRemoteReads() {
    // The finished future only says that the request went out. The open itself stays pending until
    // a file_dir event answers it, which is what lets two opens overlap.
    model().fileFetcher.remoteDirReader = [this](const QUuid &, const QString &path, bool) {
      remoteReads << path;
      return QtFuture::makeReadyFuture();
    };
  }
  // An entry has size 1, so the total size of a job's listing equals its number of entries. The
  // default id 0 is for browsing; a job's id sends the listing to that job's row instead.
  static json listing(const std::string &path, const std::vector<std::pair<std::string, int>> &entries, int id = 0) {
    json list = json::array();
    for (const auto &[name, type] : entries)
      list.push_back({{"entry_type", type}, {"name", name}, {"size", 1}, {"modified_time", 0}});
    return {{"id", id}, {"path", path}, {"entries", list}};
  }
  // The peer's listing as the session's stream brings it.
  void postListing(const json &dir) {
    // The listing travels as a string inside the event, JSON within JSON, and is_local is the text
    // "false" rather than a boolean. A failing ASSERT leaves this helper but not the test that
    // called it.
    ASSERT_EQ(sim({{"cmd", "session_event"},
                   {"session_id", ffi->sessionId.toString(QUuid::WithoutBraces).toStdString()},
                   {"event", {{"name", "file_dir"}, {"value", dir.dump()}, {"is_local", "false"}}}})["ok"],
              true);
  }
  json peerOptions() { return sim({{"cmd", "options"}, {"peer", kSidePeer.toStdString()}}); }
  QStringList remoteReads;
};

// Starts a task without blocking and returns a slot that stays empty until the task ends.
// QCoro::waitFor would hang where the test itself has to post the answer after the open has
// started.
template <typename T>
std::shared_ptr<std::optional<T>> follow(QCoro::Task<T> task) {
  auto out = std::make_shared<std::optional<T>>();
  // The task and the slot are passed as parameters, which live in the coroutine's frame. Captures
  // would live in the lambda object, which is gone after this statement while the coroutine may
  // still be suspended.
  [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o) -> QCoro::Task<> { *o = co_await std::move(t); }(
      std::move(task), out);
  return out;
}

TEST_F(BrowserSideTest, OpensHistoryParentAndSortOrder) {
  for (const char *d : {"A", "B", "C"}) fs::create_directories(local / d);
  writeFile(local / "B" / "small", "1");
  writeFile(local / "B" / "large", "12345");
  writeFile(local / "C" / "tiny", "1");
  writeFile(local / "C" / "huge", "123456789");
  fs::create_directories(local / "C" / "sub");
  FileController &side = localSide();
  // A successful open puts the folder it leaves into the history, so with C on show the last entry
  // is B.
  for (const char *d : {"A", "B", "C"}) ASSERT_TRUE(QCoro::waitFor(side.openDirectory(q(local / d))));
  EXPECT_EQ(side.history.back(), q(local / "B"));

  side.goBack();
  ASSERT_TRUE(cvtest::waitUntil([&] { return side.directory.path == q(local / "B"); }, 30000));
  // An entry equal to the folder on show is passed over.
  side.history << q(local / "B");
  // The history now ends in A, B while B is on show; one step back has to reach A and not open B
  // again.
  side.goBack();
  ASSERT_TRUE(cvtest::waitUntil([&] { return side.directory.path == q(local / "A"); }, 30000));

  // Sorted by size, descending (the smaller file first, after the folders); the next folder keeps it.
  ASSERT_TRUE(QCoro::waitFor(side.openDirectory(q(local / "B"))));
  side.changeSortStyle(SortBy::size, false);
  EXPECT_EQ(names(side), (QStringList{QStringLiteral("small"), QStringLiteral("large")}));
  // C was never sorted by the test: sub comes first as a folder, then tiny (1 byte) and huge (9
  // bytes) in the order chosen while B was on show.
  ASSERT_TRUE(QCoro::waitFor(side.openDirectory(q(local / "C"))));
  EXPECT_EQ(names(side), (QStringList{QStringLiteral("sub"), QStringLiteral("tiny"), QStringLiteral("huge")}));
  EXPECT_EQ(side.sortBy, SortBy::size);

  // "..", "." and a folder that does not exist (the listing and selection stay).
  side.selectedItems.add(entryNamed(side, QStringLiteral("huge")));
  // Opening "." stays in C and must keep the selection. The item is compared by name, since a
  // listing that was read again need not hold the same entry objects.
  ASSERT_TRUE(QCoro::waitFor(side.openDirectory(QStringLiteral("."))));
  ASSERT_EQ(side.selectedItems.items().size(), 1u);
  EXPECT_EQ(side.selectedItems.items()[0]->name, QStringLiteral("huge"));
  EXPECT_FALSE(QCoro::waitFor(side.openDirectory(q(local / "nope"))));
  EXPECT_EQ(side.directory.path, q(local / "C"));
  EXPECT_EQ(side.selectedItems.items().size(), 1u);
  ASSERT_TRUE(QCoro::waitFor(side.openDirectory(QStringLiteral(".."))));
  EXPECT_EQ(side.directory.path, q(local));
}

TEST_F(BrowserSideTest, TheNewestOpenWinsAndWindowsPathsAreMended) {
  holdRemoteReads();
  FileController &side = remoteSide();
  // Both opens are started before an answer is posted; the answers then arrive in reverse order,
  // /b before /a.
  auto first = follow(side.openDirectory(QStringLiteral("/a")));
  auto second = follow(side.openDirectory(QStringLiteral("/b")));
  postListing(listing("/b", {{"from-b", 4}}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return second->has_value(); }, 30000));
  postListing(listing("/a", {{"from-a", 4}}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return first->has_value(); }, 30000));
  // The overtaken open also ends with true, so its caller is not left waiting, but its late
  // listing must not replace the path and entries of /b.
  EXPECT_TRUE(**first);
  EXPECT_TRUE(**second);
  EXPECT_EQ(side.directory.path, QStringLiteral("/b"));
  EXPECT_EQ(names(side), QStringList{QStringLiteral("from-b")});

  // A Windows side: "/C:" asks for "C:\", and up from a drive's root lists the drives ("/").
  side.options.isWindows = true;
  // `open` is the path given to the side and `asked` the one its reader must receive. For "/D:\x"
  // the leading slash goes and a closing backslash is added, giving "D:\x\"; "/" passes unchanged.
  struct Case {
    const char *open;
    const char *asked;
  };
  for (const Case &c : std::vector<Case>{{"/C:", "C:\\"}, {"/D:\\x", "D:\\x\\"}, {"/", "/"}}) {
    // Cleared for each case, so that front() is the request of this open and not of the one
    // before.
    remoteReads.clear();
    auto done = follow(side.openDirectory(QString::fromUtf8(c.open)));
    ASSERT_TRUE(cvtest::waitUntil([&] { return !remoteReads.isEmpty(); }, 30000));
    EXPECT_EQ(remoteReads.front(), QString::fromUtf8(c.asked)) << c.open;
    postListing(listing(c.asked, {}));
    ASSERT_TRUE(cvtest::waitUntil([&] { return done->has_value(); }, 30000));
  }
  remoteReads.clear();
  // The loop ended on "/", so the side is first brought back to a drive's root; only from there
  // does going up show the step from "C:\" to "/".
  auto root = follow(side.openDirectory(QStringLiteral("/C:")));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !remoteReads.isEmpty(); }, 30000));
  postListing(listing("C:\\", {}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return root->has_value(); }, 30000));
  remoteReads.clear();
  side.goToParentDirectory();
  ASSERT_TRUE(cvtest::waitUntil([&] { return !remoteReads.isEmpty(); }, 30000));
  EXPECT_EQ(remoteReads.front(), QStringLiteral("/"));
}

// Seven entries go in and one comes out: names with a slash, a backslash or a colon, the name ".."
// and the empty name are dropped. The test does not mark the side as Windows, yet "a\b" and "C:x"
// go as well.
TEST_F(BrowserSideTest, HostileNamesInAPeerListingAreNeverShown) {
  holdRemoteReads();
  // The peer's first listing arrives before the side opened anything: it is its home, and shown.
  postListing(listing("/home/peer", {{"../evil", 4}, {"/abs", 4}, {"a\\b", 4}, {"C:x", 0}, {"..", 0}, {"", 4}, {"ok.txt", 4}}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return !remoteSide().directory.path.isEmpty(); }, 30000));
  EXPECT_EQ(remoteSide().options.home, QStringLiteral("/home/peer"));
  EXPECT_EQ(names(remoteSide()), QStringList{QStringLiteral("ok.txt")});

  // The same in the answer to an open.
  auto done = follow(remoteSide().openDirectory(QStringLiteral("/srv")));
  postListing(listing("/srv", {{"../../etc", 0}, {"x/y", 4}, {"good", 0}}));
  ASSERT_TRUE(cvtest::waitUntil([&] { return done->has_value(); }, 30000));
  EXPECT_EQ(names(remoteSide()), QStringList{QStringLiteral("good")});
  // An entry's path is the folder's path joined with its name, so a name such as "../../etc" would
  // point outside /srv if it got this far.
  EXPECT_EQ(remoteSide().directory.entries[0]->path, QStringLiteral("/srv/good"));

  // A listing for a job fills its row's size and count instead.
  Entry e;
  e.path = QStringLiteral("/srv/good");
  const int id = jobs().addTransferJob(e, true);
  // The job's id routes this listing to the row: two entries of size 1 give numEntries 2 and
  // totalSize 2.
  postListing(listing("/srv/good", {{"one", 4}, {"two", 4}}, id));
  ASSERT_TRUE(cvtest::waitUntil([&] { return jobs().jobTable.back().numEntries == 2; }, 30000));
  EXPECT_EQ(jobs().jobTable.back().totalSize, 2);
}

TEST_F(BrowserSideTest, StartUpTriesTheSavedFolderThenHomeAndCloseStoresBoth) {
  fs::create_directories(local / "here");
  fs::create_directories(peerRoot / "shared");
  auto setPeerOption = [&](const char *key, const std::string &value) {
    ASSERT_EQ(sim({{"cmd", "set_option"}, {"store", "peer"}, {"peer", kSidePeer.toStdString()}, {"key", key}, {"value", value}})["ok"],
              true);
  };
  setPeerOption("local_dir", (local / "here").string());
  setPeerOption("remote_dir", (peerRoot / "gone").string());  // no longer there
  setPeerOption("local_show_hidden", "Y");
  // The options have to be stored before this call, because onReady() reads them to choose the
  // folders and the hidden-file flags.
  run(model().onReady());
  EXPECT_EQ(localSide().directory.path, q(local / "here"));
  EXPECT_TRUE(localSide().options.showHidden);
  // Only the local flag was stored; the remote side must not take it over.
  EXPECT_FALSE(remoteSide().options.showHidden);
  EXPECT_EQ(localSide().options.isWindows, kHostIsWindows);
  EXPECT_FALSE(localSide().options.home.isEmpty());
  ASSERT_TRUE(cvtest::waitUntil([&] { return !remoteSide().directory.path.isEmpty(); }, 30000));
  EXPECT_EQ(remoteSide().directory.path, q(peerRoot));  // the peer's home instead

  ASSERT_TRUE(QCoro::waitFor(remoteSide().openDirectory(q(peerRoot / "shared"))));
  // The two flags are flipped from opposite values: the remote one goes from false to true and is
  // stored as "Y", the local one from true to false and is stored as empty.
  remoteSide().toggleShowHidden();
  localSide().toggleShowHidden();
  run(model().close());
  json stored = peerOptions()["peer"];
  EXPECT_EQ(stored["local_dir"], (local / "here").string());
  EXPECT_EQ(stored["remote_dir"], (peerRoot / "shared").string());
  // value() with a default accepts a missing key as well as an empty one, since either means off.
  EXPECT_EQ(stored.value("local_show_hidden", ""), "");
  EXPECT_EQ(stored["remote_show_hidden"], "Y");
  EXPECT_TRUE(localSide().directory.path.isEmpty());
  EXPECT_TRUE(remoteSide().options.home.isEmpty());

  // Closed again with nothing on show: the saved folders stay.
  run(model().close());
  stored = peerOptions()["peer"];
  // The first close emptied both paths. Storing them as they are would wipe the saved folders
  // here.
  EXPECT_EQ(stored["local_dir"], (local / "here").string());
  EXPECT_EQ(stored["remote_dir"], (peerRoot / "shared").string());
}

// History must be matched by whole path parts: "keep-more" begins with "keep" but does not lie in
// it.
TEST_F(BrowserSideTest, RemovingAFolderDropsOnlyItsOwnHistory) {
  for (const char *d : {"keep", "keep-more", "keep/inner", "other"}) fs::create_directories(local / d);
  FileController &side = localSide();
  for (const char *d : {"keep", "keep/inner", "keep-more", "other"}) ASSERT_TRUE(QCoro::waitFor(side.openDirectory(q(local / d))));
  ASSERT_TRUE(QCoro::waitFor(side.openDirectory(q(local))));
  // Before this call the history holds the empty path from before the first open, then keep,
  // keep/inner, keep-more and other. Removing keep takes out the second and third.
  run(side.sendRemoveEmptyDir(q(local / "keep"), jobs().nextId()));
  EXPECT_EQ(side.history, (QStringList{QString(), q(local / "keep-more"), q(local / "other")}));
}

TEST_F(BrowserSideTest, OverwriteQueueAsksOneAtATimeAndDropsStaleQuestions) {
  Entry e;
  e.path = QStringLiteral("/x");
  const int a = jobs().addTransferJob(e, false), b = jobs().addTransferJob(e, false);
  // Registering comes before the first question, as the queue asks only for jobs that belong to a
  // batch.
  jobs().registerTransferConflictBatch({a, b});
  // No transfer runs behind these two rows, so the core's reply is scripted and the answers are
  // read back from the recorded calls.
  core().script("session_set_confirm_override_file", {{"value", nullptr}});
  model().evtLoop.onReady();
  // Ids and flags are strings here, while the recorded calls below hold numbers and booleans, so
  // the model has to convert them.
  auto question = [](int id, const char *identical) {
    return json{{"id", std::to_string(id)}, {"file_num", "0"}, {"read_path", "/x/f"}, {"is_identical", identical}, {"is_upload", "true"}};
  };
  // Answers are taken from the front: Skip for a, OK for b. If the question without a batch were
  // asked, it would use up the Skip and shift both.
  answers = {kSkip, kOk};
  model().postOverrideFileConfirm(question(999999, "false"));  // no batch: logged, never asked
  model().postOverrideFileConfirm(question(a, "true"));
  model().postOverrideFileConfirm(question(b, "false"));
  ASSERT_TRUE(cvtest::waitUntil([&] { return core().callsOf("session_set_confirm_override_file").size() == 2; }, 30000));
  const auto asked = prompts->of(Kind::fileConfirm);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].file.isIdentical);
  EXPECT_FALSE(asked[1].file.isIdentical);
  EXPECT_EQ(asked[0].file.content, QStringLiteral("/x/f"));
  const auto calls = core().callsOf("session_set_confirm_override_file");
  // Skip, an invalid result, still reaches the core as needOverride false; the job would otherwise
  // go on waiting for its answer.
  EXPECT_EQ(calls[0]["needOverride"], false);
  EXPECT_EQ(calls[1]["needOverride"], true);
  EXPECT_EQ(calls[0]["isUpload"], true);
  EXPECT_EQ(calls[1]["actId"], b);

  // Closed: questions wait, and are asked after the next start.
  model().evtLoop.close();
  answers = {kOk};
  model().postOverrideFileConfirm(question(a, "false"));
  // There is no event to wait for when nothing may happen, so the loop gets some time before the
  // count is checked to be still 2.
  cvtest::settle();
  EXPECT_EQ(prompts->of(Kind::fileConfirm).size(), 2u);
  model().evtLoop.onReady();
  model().evtLoop.onReady();  // one timer only
  ASSERT_TRUE(cvtest::waitUntil([&] { return prompts->of(Kind::fileConfirm).size() == 3; }, 30000));
}

}  // namespace
