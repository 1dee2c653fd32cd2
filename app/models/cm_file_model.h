// The connection manager's file-action log: one table per incoming connection of what it did to
// this machine's files (transfers with progress and speed, removals, new folders, renames), fed by
// the core's cm_file_transfer_log events, and the table of the selected connection for the log
// page. An entry that arrives while its connection's log is not on screen raises the client's
// unread count.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>

#include "models/job_state.h"
#include "observable.h"

class Client;

enum class CmFileAction { none, remoteToLocal, localToRemote, remove, createDir, rename };

struct CmFileLog {
  JobState status = JobState::none;
  qint64 id = 0;
  double speed = 0;
  qint64 finishedSize = 0;
  qint64 totalSize = 0;
  CmFileAction action = CmFileAction::none;
  QString fileName;
  QString err;
  qint64 lastTransferredSize = 0;

  // "Skipped" for a skipped or cancelled entry, else the state's label, through `tr` when given.
  QString display(const Translator &tr = {}) const;
  bool operator==(const CmFileLog &) const = default;
};

// One connection's table; `changed` fires whenever an entry is added, updated or taken out, and
// `rowChanged` before it when one existing or appended entry is all that changed, so that views
// update that row alone.
class CmFileTable : public QObject {
  Q_OBJECT
 public:
  QList<CmFileLog> entries;
  void signal() { emit changed(); }
  void signalRow(int row) {
    emit rowChanged(row);
    emit changed();
  }
 signals:
  void changed();
  void rowChanged(int row);
};

// What the model reads of the connection-manager window: its clients, whether the side page is
// shown and the key of the selected tab (the connection id as text).
struct CmFileModelShell {
  std::function<std::shared_ptr<Client>(int connId)> client;
  std::function<bool()> sidePageShown;
  std::function<QString()> selectedTabKey;
};

class CmFileModel : public QObject {
  Q_OBJECT
 public:
  CmFileModel() = default;

  CmFileModelShell shell;
  // Milliseconds on a steady clock for the speed samples; empty: the model's own stopwatch, which
  // starts with the first transfer. Tests set a clock they move by hand.
  std::function<qint64()> clock;

  // The event cm_file_transfer_log; a bad payload is logged and dropped.
  void onFileTransferLog(const nlohmann::json &event);
  // A client's tab became the selected one: its table exists from now on and becomes the current
  // table after a zero delay.
  void updateCurrentClientId(int connId);

  cv::Observable<CmFileTable *> currentJobTable{nullptr};
  CmFileTable *table(int connId) const { return jobTables_.value(connId).get(); }

 signals:
  // An event arrived, whether or not it could be read.
  void logReceived();
  // The current table changed or one of its entries did.
  void currentTableChanged();

 private:
  CmFileTable *ensureTable(int connId);
  void raiseUnread(int connId);
  bool logOnScreen(int connId) const;
  void onTransfer(const nlohmann::json &payload);
  void onRemove(const nlohmann::json &payload);
  void onCreateDir(const nlohmann::json &payload);
  void onRename(const nlohmann::json &payload);

  QMap<int, std::shared_ptr<CmFileTable>> jobTables_;
  QElapsedTimer stopwatch_;
  qint64 lastElapsed_ = 0;
};
