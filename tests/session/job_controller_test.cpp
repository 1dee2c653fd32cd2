// The job table of a file-transfer session: act ids, conflict batches, and the core's job events
// applied to the rows.
#include "common/formatting.h"
#include "log.h"
#include "models/file_model.h"
#include "models/peer_states.h"
#include "session_fixture.h"

using namespace sessiontest;

namespace {

const QString kJobsPeer = QStringLiteral("jobs-peer");

// Each test gets a started session in a file-transfer window and calls the job controller's
// handlers directly with hand-made events. What the controller asks of the core is read back from
// the call log.
class JobControllerTest : public QuietPeerTest {
 protected:
  JobControllerTest() : QuietPeerTest(kJobsPeer) {}
  // jobs() can be used only after this has run, because ffi is empty until the session is started
  // here.
  void SetUp() override {
    QuietPeerTest::SetUp();
    Window &w = window(1, DesktopType::fileTransfer);
    ConnectionTypeState::init(w.ctx, kJobsPeer);
    ffi = startQuiet(w.ctx);
    // The window's start-up work runs now, while its context is alive.
    cvtest::drainPendingTasks(20);
  }
  JobController &jobs() { return ffi->fileModel()->jobController; }
  // The id travels as decimal text. The extra fields are taken first, so a "name" or "id" among
  // them is overwritten.
  static json ev(const char *name, int id, json more = json::object()) {
    more["name"] = name;
    more["id"] = std::to_string(id);
    return more;
  }
  static Entry item(const char *path, qint64 size = 0) {
    Entry e;
    e.path = QString::fromUtf8(path);
    e.size = size;
    return e;
  }
  std::shared_ptr<FFI> ffi;
};

// Ids from the core are checked only for being positive and different. The scripted error stays in
// force for both later calls, and the fallback counter steps on from its base, giving base + 1 and
// base + 2.
TEST_F(JobControllerTest, IdsComeFromTheCoreAndFallBackAboveTheCoresRange) {
  const int a = jobs().nextId(), b = jobs().nextId();
  EXPECT_GT(a, 0);
  EXPECT_NE(a, b);
  core().script("main_get_common_sync", {{"error", {{"code", "X"}, {"message", "down"}}}});
  const int c = jobs().nextId(), d = jobs().nextId();
  EXPECT_EQ(c, JobID::kFallbackBase + 1);
  EXPECT_EQ(d, JobID::kFallbackBase + 2);
}

TEST_F(JobControllerTest, BatchesAndTheRememberedChoice) {
  std::vector<int> first, second;
  for (int i = 0; i < 3; ++i) first.push_back(jobs().addTransferJob(item("/a"), false));
  for (int i = 0; i < 3; ++i) second.push_back(jobs().addTransferJob(item("/b"), false));
  jobs().registerTransferConflictBatch(first);
  jobs().registerTransferConflictBatch(second);
  // An empty list uses up no batch number: after batches 1 and 2 the next one is still 3.
  jobs().registerTransferConflictBatch({});
  EXPECT_EQ(jobs().transferConflictBatchId(first[2]), 1);
  EXPECT_EQ(jobs().transferConflictBatchId(second[0]), 2);
  EXPECT_EQ(jobs().nextConflictBatchId, 3);

  // The choice is given through one job but kept for its batch, here number 1. Batch 2 answers
  // nullopt and not false, so "no choice yet" stays distinct from a remembered false.
  jobs().rememberTransferConflictBatch(first[0], true);
  EXPECT_EQ(jobs().transferConflictRememberOverrideConfirm(1), true);
  EXPECT_EQ(jobs().transferConflictRememberOverrideConfirm(2), std::nullopt);
  // The choice is forgotten once the last job of its batch is done.
  for (int id : first) QCoro::waitFor(jobs().jobDone(ev("job_done", id, {{"file_num", "0"}, {"speed", "5"}})));
  EXPECT_FALSE(jobs().rememberedBatchId);
  EXPECT_EQ(jobs().jobTable[0].state, JobState::done);

  // Cancelling the second batch marks every row done with "cancel" and asks the core for each;
  // a later error of such a job changes nothing.
  core().clearCalls();
  // One job, here the middle one, is enough to name the batch; three cancel requests must follow.
  QCoro::waitFor(jobs().cancelTransferConflictBatch(second[1]));
  EXPECT_EQ(core().callsOf("session_cancel_job").size(), 3u);
  for (int id : second) {
    const auto &r = jobs().jobTable[static_cast<size_t>(jobs().getJob(id))];
    EXPECT_EQ(r.state, JobState::done);
    EXPECT_EQ(r.err, QStringLiteral("cancel"));
  }
  jobs().jobError(ev("job_error", second[0], {{"err", "boom"}, {"file_num", "0"}}));
  EXPECT_EQ(jobs().jobTable[static_cast<size_t>(jobs().getJob(second[0]))].err, QStringLiteral("cancel"));
}

TEST_F(JobControllerTest, EventsChangeTheirRows) {
  const int t = jobs().addTransferJob(item("/f", 2048), true);
  const int dir = jobs().addDeleteDirJob(item("/d"), true, 5);

  jobs().tryUpdateJobProgress(ev("job_progress", t, {{"file_num", "3"}, {"speed", "10.5"}, {"finished_size", "512"}}));
  // Looks the row up again on each use, so no reference is held while the controller changes the
  // table.
  auto row = [&](int id) -> JobProgress & { return jobs().jobTable[static_cast<size_t>(jobs().getJob(id))]; };
  EXPECT_EQ(row(t).fileNum, 3);
  EXPECT_EQ(row(t).finishedSize, 512);
  EXPECT_EQ(row(t).state, JobState::inProgress);

  // Folder totals: a fraction or a plain integer both count.
  struct Total {
    json info;
    qint64 total;
  } totals[] = {{{{"id", t}, {"num_entries", 10}, {"total_size", 1536.0}}, 1536},
                {{{"id", t}, {"num_entries", 10}, {"total_size", 1600}}, 1600},
                {{{"id", t}, {"num_entries", 10}, {"total_size", "7"}}, 1600}};
  // The steps share one row, so their order counts: 1536.0 gives 1536, the integer 1600 replaces
  // it, and the text "7" is not taken as a number, which leaves 1600 standing.
  for (const auto &row2 : totals) {
    jobs().updateFolderFiles({{"name", "update_folder_files"}, {"info", row2.info.dump()}});
    EXPECT_EQ(row(t).totalSize, row2.total) << row2.info.dump();
  }
  EXPECT_EQ(row(t).numEntries, 10);

  // A deleteDir row finishes with the last file's report; a late report changes nothing.
  struct Step {
    const char *fileNum;
    bool answer;
    JobState state;
  } steps[] = {{"3", false, JobState::none}, {"4", true, JobState::done}, {"2", true, JobState::done}};
  for (const auto &s : steps) {
    // The five files are numbered 0 to 4. File 3 leaves the row open and answers false; file 4
    // closes it and answers true. The late report for file 2 also answers true but must not pull
    // fileNum back from 4.
    EXPECT_EQ(QCoro::waitFor(jobs().jobDone(ev("job_done", dir, {{"file_num", s.fileNum}}))), s.answer) << s.fileNum;
    EXPECT_EQ(row(dir).state, s.state) << s.fileNum;
  }
  EXPECT_EQ(row(dir).fileNum, 4);

  // "skipped" finishes a transfer at 100 %; a job_done without a row asks for a refresh.
  jobs().jobError(ev("job_error", t, {{"err", "skipped"}, {"file_num", "9"}}));
  EXPECT_EQ(row(t).state, JobState::done);
  // The sizes last reported were 512 of 1600 bytes, which is 32 %, so the full percentage has to
  // come from the skip and not from those figures.
  EXPECT_EQ(row(t).percentText(), QStringLiteral("100%"));
  EXPECT_TRUE(QCoro::waitFor(jobs().jobDone(ev("job_done", 999999))));
  jobs().jobError({{"name", "job_error"}, {"id", "x"}, {"err", "e"}});  // ignored, logged
}

TEST_F(JobControllerTest, PeerFiguresAreKeptInTheirRange) {
  const int t = jobs().addTransferJob(item("/f", 2048), true);
  auto row = [&]() -> JobProgress & { return jobs().jobTable[static_cast<size_t>(jobs().getJob(t))]; };
  // 2^53 is 9007199254740992; up to here a double holds each whole number exactly.
  const qint64 maxBytes = qint64(1) << 53;
  struct Case {
    const char *name;
    json info;
    qint64 total;
    int entries;
  } cases[] = {
      {"a total beyond any integer", {{"id", t}, {"num_entries", 3}, {"total_size", 1e300}}, maxBytes, 3},
      {"a negative total", {{"id", t}, {"num_entries", 3}, {"total_size", -5.0}}, 0, 3},
      {"a count beyond int", {{"id", t}, {"num_entries", 18446744073709551615ull}, {"total_size", 10}}, 10, INT32_MAX},
      {"a negative count", {{"id", t}, {"num_entries", -4}, {"total_size", 11}}, 11, 0},
  };
  // The cases reuse one row. The last two bring the totals 10 and 11, so a refused update would
  // show as a stale total, and 11 is what the malformed text further down must leave in place.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    jobs().updateFolderFiles({{"name", "update_folder_files"}, {"info", c.info.dump()}});
    // C++ defines no result for converting a double outside the integer's range, so 1e300 has to
    // be cut to the bound first. Negative figures become 0.
    EXPECT_EQ(row().totalSize, c.total);
    EXPECT_EQ(row().numEntries, c.entries);
  }
  // Nested beyond the bound: refused like any malformed text, the row keeps what it had.
  const std::string deep = std::string(150000, '[') + std::string(150000, ']');
  jobs().updateFolderFiles({{"name", "update_folder_files"}, {"info", deep}});
  EXPECT_EQ(row().totalSize, 11);

  // Progress figures come as text and are bounded too: 99999999999 is cut to INT32_MAX
  // (2147483647) and -7 becomes 0. 1e308 is still a finite double, so a check for infinity alone
  // would let it through.
  jobs().tryUpdateJobProgress(ev("job_progress", t, {{"file_num", "99999999999"}, {"speed", "1e308"}, {"finished_size", "-7"}}));
  EXPECT_EQ(row().fileNum, INT32_MAX);
  EXPECT_EQ(row().finishedSize, 0);
  EXPECT_LE(row().speed, double(maxBytes));
  EXPECT_LT(readableFileSize(row().speed).size(), 24) << readableFileSize(row().speed).toStdString();
  EXPECT_EQ(readableFileSize(std::nan("")), QStringLiteral("0.00 B"));
}

TEST_F(JobControllerTest, ResultListenerWaitsForOneEvent) {
  JobResultListener &l = jobs().jobResultListener;
  l.timeoutMs = 50;
  auto first = l.start();
  auto second = l.start();
  EXPECT_THROW(cvtest::await(second), std::exception);
  EXPECT_THROW(cvtest::await(first), std::exception);  // "Time out"
  // After the failed waits the listener can be started again. It is started before the event,
  // which then has to arrive within the 50 ms set above.
  auto third = l.start();
  const int id = jobs().addDeleteFileJob(item("/x"), false);
  QCoro::waitFor(jobs().jobDone(ev("job_done", id)));
  EXPECT_EQ(cvtest::await(third)["id"], std::to_string(id));
}

TEST_F(JobControllerTest, RememberedJobIsRecreated) {
  // "row" tells whether the table gains a row, "resumed" whether the core is asked to resume. A
  // numeric id resumes without a new row; a missing id or the text "5" gives a paused row despite
  // auto_start.
  struct Row {
    const char *what;
    json job;
    bool row, resumed;
  } rows[] = {
      {"auto start with an id", {{"remote", "/r"}, {"to", "/l"}, {"show_hidden", true}, {"file_num", 2}, {"is_remote", true}, {"auto_start", true}, {"id", 77}}, false, true},
      {"auto start without an id", {{"remote", "/r"}, {"to", "/l"}, {"show_hidden", false}, {"file_num", 0}, {"is_remote", false}, {"auto_start", true}}, true, false},
      {"auto start with a text id", {{"remote", "/r"}, {"to", "/l"}, {"file_num", 0}, {"is_remote", true}, {"auto_start", true}, {"id", "5"}}, true, false},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.what);
    core().clearCalls();
    // Rows from earlier cases stay in the table, so its growth is measured and not its size.
    const size_t before = jobs().jobTable.size();
    QCoro::waitFor(jobs().loadLastJob({{"name", "load_last_job"}, {"value", r.job.dump()}}));
    EXPECT_EQ(jobs().jobTable.size(), before + (r.row ? 1 : 0));
    const auto added = core().callsOf("session_add_job");
    ASSERT_EQ(added.size(), 1u);
    const bool remote = r.job["is_remote"];
    // "remote" and "to" name fixed ends, and is_remote picks the source: when true the job goes
    // from /r to /l, otherwise from /l to /r.
    EXPECT_EQ(added[0]["path"], remote ? "/r" : "/l");
    EXPECT_EQ(added[0]["to"], remote ? "/l" : "/r");
    EXPECT_EQ(core().callsOf("session_resume_job").size(), r.resumed ? 1u : 0u);
    if (r.row) {
      EXPECT_EQ(jobs().jobTable.back().state, JobState::paused);
    }
  }
}

}  // namespace
