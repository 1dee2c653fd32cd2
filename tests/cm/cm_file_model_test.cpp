// The file-action log's payloads: one table per connection, transfers matched by job id, the
// status and "Skipped" rules, folder removals and the unread counts.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "log.h"
#include "models/client.h"
#include "models/cm_file_model.h"

using nlohmann::json;

namespace {

class CmFileModelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int id : {1, 2}) {
      auto c = std::make_shared<Client>();
      c->id = id;
      clients[id] = c;
    }
    model.shell.client = [this](int id) { return clients.value(id); };
    model.clock = [this] { return now; };
    model.shell.sidePageShown = [this] { return sidePage; };
    model.shell.selectedTabKey = [this] { return selectedTab; };
    sink = cv::addLogSink([this](const QString &l) { logLines << l; });
  }
  void TearDown() override { cv::removeLogSink(sink); }

  void event(const char *key, const json &payload) { model.onFileTransferLog(json{{key, payload.dump()}}); }
  const QList<CmFileLog> &entries(int id) { return model.table(id)->entries; }
  int unread(int id) { return clients[id]->unreadChatMessageCount.value(); }

  CmFileModel model;
  QMap<int, std::shared_ptr<Client>> clients;
  qint64 now = 0;  // the model's clock, in milliseconds
  bool sidePage = false;
  QString selectedTab;
  QStringList logLines;
  int sink = 0;
};

TEST_F(CmFileModelTest, TransfersAreMatchedByJobIdAndShowTheirOutcome) {
  struct Row {
    const char *what;
    json record;
    JobState status;
    const char *display;
    qint64 finished;
  } rows[] = {
      {"waiting", {{"totalSize", 100}}, JobState::none, "Waiting", 0},
      {"half done", {{"totalSize", 100}, {"finishedSize", 50}}, JobState::inProgress, "Transfer file", 50},
      {"finished above the total", {{"totalSize", 100}, {"finishedSize", 120}}, JobState::done, "Finished", 100},
      {"cancelled", {{"totalSize", 100}, {"finishedSize", 10}, {"cancel", true}}, JobState::done, "Skipped", 10},
      {"skipped", {{"totalSize", 100}, {"error", "skipped"}}, JobState::done, "Skipped", 0},
      {"failed", {{"totalSize", 100}, {"error", "disk full"}}, JobState::error, "Error", 0},
      {"done flag", {{"totalSize", 100}, {"done", true}}, JobState::done, "Finished", 0},
  };
  int id = 0;
  for (const auto &r : rows) {
    json rec = r.record;
    rec["connId"] = 1;
    rec["id"] = std::to_string(++id);  // any type: the text form is the id
    rec["dataSource"] = "/f";
    event("transfer", rec);
    ASSERT_EQ(entries(1).size(), id) << r.what;
    const CmFileLog &e = entries(1).last();
    EXPECT_EQ(e.status, r.status) << r.what;
    EXPECT_EQ(e.display(), QString::fromUtf8(r.display)) << r.what;
    EXPECT_EQ(e.finishedSize, r.finished) << r.what;
    EXPECT_EQ(e.action, CmFileAction::localToRemote) << r.what;
  }
  // The same job id updates its entry; a list applies each record in order.
  event("transfer", json::array({{{"connId", 1}, {"id", 1}, {"isRemote", true}, {"totalSize", 100}, {"finishedSize", 100}},
                                 {{"connId", 2}, {"id", 1}, {"totalSize", 5}}}));
  EXPECT_EQ(entries(1).size(), id);
  EXPECT_EQ(entries(1)[0].status, JobState::done);
  EXPECT_EQ(entries(1)[0].action, CmFileAction::remoteToLocal);
  EXPECT_EQ(entries(2).size(), 1);
  EXPECT_EQ(unread(1), id);  // one per new entry, none for the update
  EXPECT_EQ(unread(2), 1);
}

TEST_F(CmFileModelTest, SpeedIsBytesPerSecondSinceThePreviousSample) {
  event("transfer", {{"connId", 1}, {"id", 1}, {"totalSize", 1 << 20}, {"transferred", 0}});
  now = 1100;
  event("transfer", {{"connId", 1}, {"id", 1}, {"totalSize", 1 << 20}, {"transferred", 220000}});
  EXPECT_DOUBLE_EQ(entries(1)[0].speed, 200000.0);
  // Within the next second the speed keeps its value.
  now = 2099;
  event("transfer", {{"connId", 1}, {"id", 1}, {"totalSize", 1 << 20}, {"transferred", 900000}});
  EXPECT_DOUBLE_EQ(entries(1)[0].speed, 200000.0);
  // A second on, over the bytes since the previous sample.
  now = 2100;
  event("transfer", {{"connId", 1}, {"id", 1}, {"totalSize", 1 << 20}, {"transferred", 920000}});
  EXPECT_DOUBLE_EQ(entries(1)[0].speed, 700000.0);
}

TEST_F(CmFileModelTest, FolderRemovalsCollapseTheirFilesAndTheLogOnScreenRaisesNoCount) {
  for (const char *p : {"/d/a", "/d/sub/b", "/dx/c"}) event("remove", {{"connId", 1}, {"path", p}});
  EXPECT_EQ(unread(1), 3);
  event("remove", {{"connId", 1}, {"path", "/d"}, {"dir", true}, {"id", 9}});
  ASSERT_EQ(entries(1).size(), 2);
  EXPECT_EQ(entries(1)[0].fileName, QStringLiteral("/dx/c"));
  EXPECT_EQ(entries(1)[1].fileName, QStringLiteral("/d"));
  EXPECT_EQ(entries(1)[1].id, 9);
  EXPECT_EQ(unread(1), 2);  // 3 - 2 files + 1 folder

  // A count below the files removed is not lowered.
  clients[1]->unreadChatMessageCount.set(0);
  event("remove", {{"connId", 1}, {"path", "/dx/c/../q"}});
  event("remove", {{"connId", 1}, {"path", "/dx"}, {"dir", true}});
  EXPECT_EQ(unread(1), 2);

  // The connection's log is on screen: no count, whatever the action.
  sidePage = true;
  selectedTab = QStringLiteral("1");
  const int before = unread(1);
  event("create_dir", {{"connId", 1}, {"path", "/new"}, {"id", 3}});
  event("rename", {{"connId", 1}, {"path", "/new"}, {"newName", "old"}});
  event("transfer", {{"connId", 1}, {"id", 44}});
  event("remove", {{"connId", 1}, {"path", "/q"}});
  EXPECT_EQ(unread(1), before);
  EXPECT_EQ(entries(1)[entries(1).size() - 3].fileName, QStringLiteral("/new -> old"));
  EXPECT_EQ(entries(1)[entries(1).size() - 4].action, CmFileAction::createDir);
}

TEST_F(CmFileModelTest, BadPayloadsAreLoggedAndKeepWhatWasThere) {
  event("transfer", {{"connId", 1}, {"id", 1}});
  model.onFileTransferLog(json{{"transfer", "{not json"}});
  model.onFileTransferLog(json{{"remove", 5}});
  event("create_dir", {{"connId", "1"}, {"path", "/x"}});
  // A list whose second record is mistyped: the first one's change stays.
  event("transfer", json::array({{{"connId", 1}, {"id", 1}, {"totalSize", 8}, {"finishedSize", 8}},
                                 {{"connId", 1}, {"id", 2}, {"done", "yes"}}}));
  model.onFileTransferLog(json{{"other", "x"}});
  ASSERT_EQ(entries(1).size(), 1);
  EXPECT_EQ(entries(1)[0].status, JobState::done);
  const auto count = std::count_if(logLines.begin(), logLines.end(),
                                   [](const QString &l) { return l.startsWith(QStringLiteral("onFileTransferLog:")); });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(logLines.size(), 4);
}

TEST_F(CmFileModelTest, DeepPayloadsAreRefusedAndFiguresKeptInRange) {
  event("transfer", {{"connId", 1}, {"id", 1}});
  // An id nested far too deep: refused before it is parsed, like any malformed text.
  const std::string deep = R"({"connId": 1, "id": )" + std::string(150000, '[') + std::string(150000, ']') + "}";
  for (const char *key : {"transfer", "remove", "rename"}) model.onFileTransferLog(json{{key, deep}});
  ASSERT_EQ(entries(1).size(), 1);

  // Sizes at both ends of the integer range, and beyond it.
  event("transfer", {{"connId", 1}, {"id", 1}, {"totalSize", -5}, {"finishedSize", 18446744073709551615ull},
                     {"transferred", INT64_MIN}});
  ASSERT_EQ(entries(1).size(), 1);
  EXPECT_EQ(entries(1)[0].totalSize, 0);
  EXPECT_GE(entries(1)[0].finishedSize, 0);
  now += 1010;  // the next record is a speed sample
  event("transfer", {{"connId", 1}, {"id", 1}, {"transferred", INT64_MAX}});
  EXPECT_GE(entries(1)[0].speed, 0.0);
  EXPECT_LE(entries(1)[0].speed, 9007199254740992.0);
}

TEST_F(CmFileModelTest, TheSelectedConnectionsTableBecomesCurrentAfterAZeroDelay) {
  int changes = 0;
  QObject::connect(&model, &CmFileModel::currentTableChanged, [&] { ++changes; });
  model.updateCurrentClientId(2);
  EXPECT_EQ(model.currentJobTable.value(), nullptr);
  ASSERT_TRUE(cvtest::waitUntil([&] { return model.currentJobTable.value() == model.table(2); }));
  const int afterSelect = changes;
  event("create_dir", {{"connId", 2}, {"path", "/n"}});
  EXPECT_GT(changes, afterSelect);
  const int afterOwn = changes;
  event("create_dir", {{"connId", 1}, {"path", "/n"}});
  EXPECT_EQ(changes, afterOwn);  // another connection's table is not on screen
}

}  // namespace
