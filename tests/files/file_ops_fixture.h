// A file-transfer session with the stand-in's file service over temporary folders: the peer's
// shared folder and a local folder, both sides of the file model, and recorded dialogs whose
// answers a test scripts.
#pragma once

#include <unistd.h>

#include <QFuture>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>

#include "../session/session_fixture.h"
#include "models/file_model.h"
#include "models/peer_info.h"
#include "models/ffi_model.h"
#include "recording_prompts.h"

namespace filetest {

using namespace sessiontest;
namespace fs = std::filesystem;
using Kind = cvtest::RecordingPrompts::Kind;

inline void writeFile(const fs::path &p, const std::string &content) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

inline std::string readFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Relative path -> content ("<dir>" for a folder) of everything below `root`.
inline std::map<std::string, std::string> treeOf(const fs::path &root) {
  std::map<std::string, std::string> out;
  for (const auto &e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).string()] = e.is_directory() ? "<dir>" : readFile(e.path());
  return out;
}

inline QString q(const fs::path &p) { return QString::fromStdString(p.string()); }

// One scripted answer to a file question: the result (true OK, false Cancel, invalid Skip) and
// whether "Do this for all conflicts" is ticked first.
struct Answer {
  QVariant result;
  bool tick = false;
};
inline const Answer kOk{true, false}, kSkip{QVariant(), false}, kCancel{false, false};
inline const Answer kOkAll{true, true}, kSkipAll{QVariant(), true}, kCancelAll{false, true};

class FileSessionTest : public QuietPeerTest {
 protected:
  explicit FileSessionTest(QString peer) : QuietPeerTest(peer), peer_(std::move(peer)) {}
  void SetUp() override {
    QuietPeerTest::SetUp();
    base = fs::temp_directory_path() / ("file-ops-" + std::to_string(::getpid()) + "-" + std::to_string(++counter_));
    peerRoot = base / "peer";
    local = base / "local";
    fs::create_directories(peerRoot);
    fs::create_directories(local);
    ASSERT_EQ(sim({{"cmd", "files_root"}, {"peer", peer_.toStdString()}, {"path", peerRoot.string()}})["ok"], true);
    Window &w = window(1, DesktopType::fileTransfer);
    prompts = cvtest::RecordingPrompts::installIn(w.ctx);
    prompts->answer = [this](const cvtest::RecordingPrompts::Request &r) {
      QVariant result;
      if (r.kind == Kind::fileConfirm && !answers.empty()) {
        const Answer a = answers.front();
        answers.pop_front();
        if (a.tick && r.file.onCheckboxChanged) r.file.onCheckboxChanged(true);
        result = a.result;
      } else if (r.kind == Kind::textInput && textAnswer) {
        result = textAnswer(r.input);
      }
      return QtFuture::makeReadyFuture(result);
    };
    ConnectionTypeState::init(w.ctx, peer_);
    ffi = startQuiet(w.ctx);
    cvtest::drainPendingTasks(20);
    for (FileController *side : {&localSide(), &remoteSide()}) {
      side->readyDelayMs = 0;
      side->retryDelayMs = 10;
    }
    // The quiet peer sends no peer information, which would start the question queue.
    model().evtLoop.onReady();
  }
  void TearDown() override {
    sim({{"cmd", "throttle"}, {"bytes_per_second", 0}});
    ffi.reset();
    QuietPeerTest::TearDown();
    std::error_code ignored;
    fs::remove_all(base, ignored);
  }

  FileModel &model() { return *ffi->fileModel(); }
  FileController &localSide() { return model().localController; }
  FileController &remoteSide() { return model().remoteController; }
  JobController &jobs() { return model().jobController; }

  void openBoth(const fs::path &localDir, const fs::path &peerDir) {
    show(localSide(), localDir);
    show(remoteSide(), peerDir);
  }
  // Shows the folder on that side; a re-read after a finished job may overtake an open, so the open
  // is repeated until the folder is on show.
  static void show(FileController &side, const fs::path &dir) {
    for (int i = 0; i < 5 && (i == 0 || side.directory.path != q(dir)); ++i) {
      ASSERT_TRUE(QCoro::waitFor(side.openDirectory(q(dir))));
      cvtest::drainPendingTasks(30);
    }
    ASSERT_EQ(side.directory.path, q(dir));
  }
  static EntryPtr entryNamed(const FileController &side, const QString &name) {
    for (const auto &e : side.directory.entries)
      if (e->name == name) return e;
    return nullptr;
  }
  static SelectedItems select(const FileController &side, const QStringList &names) {
    SelectedItems items(side.isLocal);
    for (const auto &n : names) items.add(entryNamed(side, n));
    return items;
  }
  static QStringList names(const FileController &side) {
    QStringList out;
    for (const auto &e : side.directory.entries) out << e->name;
    return out;
  }
  // Every row has ended and no question waits.
  bool jobsSettled() const {
    for (const auto &r : ffi->fileModel()->jobController.jobTable)
      if (r.state == JobState::inProgress || r.state == JobState::none) return false;
    return ffi->fileModel()->evtLoop.events.empty() && !ffi->fileModel()->jobController.jobTable.empty();
  }
  bool waitJobs(int ms = 30000) { return cvtest::waitUntil([&] { return jobsSettled(); }, ms); }
  std::vector<QString> titlesOf(Kind kind) const {
    std::vector<QString> out;
    for (const auto &r : prompts->of(kind)) out.push_back(r.file.title);
    return out;
  }

  fs::path base, peerRoot, local;
  std::shared_ptr<FFI> ffi;
  std::shared_ptr<cvtest::RecordingPrompts> prompts;
  std::deque<Answer> answers;
  std::function<QVariant(const TextInputPrompt &)> textAnswer;

 private:
  QString peer_;
  static inline int counter_ = 0;
};

}  // namespace filetest
