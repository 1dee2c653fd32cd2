// Every folder read of one file-transfer session, for both sides: plain listings, the empty
// sub-folders of a folder just sent, and the recursive listing of a folder about to be removed.
// Local plain and empty-folder reads are answered by the call; the others arrive later as session
// events, which FileModel hands to the try* entries below. Each pending read has a time-out.
#pragma once

#include <QException>
#include <QFuture>
#include <QObject>
#include <QPromise>
#include <QString>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include "models/file_records.h"

class FFI;

// The failure of a read, its text as the callers show or log it.
class FetchError : public QException {
 public:
  explicit FetchError(QString message) : message(std::move(message)), what_(this->message.toUtf8()) {}
  QString message;
  const char *what() const noexcept override { return what_.constData(); }
  void raise() const override { throw *this; }
  FetchError *clone() const override { return new FetchError(*this); }

 private:
  QByteArray what_;
};

class FileFetcher : public QObject {
  Q_OBJECT
 public:
  // Time-outs of the pending reads; tests shorten them.
  int remoteReadTimeoutMs = 30000;
  int emptyDirsTimeoutMs = 2000;
  int recursiveTimeoutMs = 2000;
  int remoteSessionGeneration = 0;

  // Reads still pending fail: their readers wake up instead of waiting for ever.
  ~FileFetcher() override;

  // The session object whose id the reads carry.
  void setSession(std::function<std::shared_ptr<FFI>()> session) { session_ = std::move(session); }
  // Sends a plain remote read; the core's request unless a test puts another in its place.
  std::function<QFuture<void>(const QUuid &sessionId, const QString &path, bool includeHidden)> remoteDirReader;

  // The listing of one folder, unformatted.
  QCoro::Task<FileDirectory> fetchDirectory(QString path, bool isLocal, bool showHidden);
  // One listing per empty folder below `path`.
  QCoro::Task<std::vector<FileDirectory>> readEmptyDirs(QString path, bool isLocal, bool showHidden);
  // The content of a folder listed recursively (hidden items included), answered under `actId`.
  QCoro::Task<FileDirectory> fetchDirectoryRecursiveToRemove(int actId, QString path, bool isLocal);

  bool hasPendingRemoteRead(const QString &path) const { return remoteReadTasks_.count(path) > 0; }
  // The connection became ready (again): plain remote reads of before fail.
  void beginRemoteSession();
  bool isLikelyRemoteHomeResponse(const QString &path) const;

  // Answers and failures reported by the core, as FileModel receives them.
  void tryCompleteTask(const nlohmann::json &listingText, const nlohmann::json &isLocalText);
  // The same for a listing already decoded; `fromPeer` is an is_local of "false".
  void tryCompleteTask(FileDirectory dir, bool fromPeer);
  void tryCompleteEmptyDirsTask(const nlohmann::json &valueText, const nlohmann::json &isLocalText);
  void tryCompleteRecursiveTaskWithError(int actId, const QString &error);
  bool tryCompleteRemoteTaskWithError(const QString &error);

 private:
  template <typename T>
  struct Pending {
    QPromise<T> promise;
    QFuture<T> future;
    bool done = false;
    Pending() {
      promise.start();
      future = promise.future();
    }
    void complete(T value) {
      if (std::exchange(done, true)) return;
      promise.addResult(std::move(value));
      promise.finish();
    }
    void fail(const QString &error) {
      if (std::exchange(done, true)) return;
      promise.setException(FetchError(error));
      promise.finish();
    }
  };
  struct RemoteReadTask : Pending<FileDirectory> {
    explicit RemoteReadTask(bool showHidden) : showHidden(showHidden) { finished.start(); }
    bool showHidden;
    QPromise<void> finished;
  };
  using EmptyDirsTask = Pending<std::vector<FileDirectory>>;
  using RecursiveTask = Pending<FileDirectory>;

  std::shared_ptr<RemoteReadTask> registerReadTask(const QString &path, bool showHidden);
  bool removeReadTask(const QString &path, const std::shared_ptr<RemoteReadTask> &task);
  QCoro::Task<FileDirectory> readRemote(QString path, bool showHidden);
  QUuid sessionId() const;

  std::map<QString, std::shared_ptr<RemoteReadTask>> remoteReadTasks_;
  std::map<QString, std::shared_ptr<EmptyDirsTask>> emptyDirsTasks_;
  std::map<int, std::shared_ptr<RecursiveTask>> recursiveTasks_;
  std::function<std::shared_ptr<FFI>()> session_;
};
