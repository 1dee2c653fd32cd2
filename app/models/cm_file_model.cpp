/*
 * Turns file-action events into log entries, one table per connection id. onFileTransferLog picks
 * a handler by the event's key; the handler parses or receives the payload, gets the table from
 * ensureTable, adds or updates an entry, counts a new one as unread when that log is not on
 * screen, and signals the table. ensureTable passes a table's signal on as currentTableChanged
 * only while that table is the selected one. Bad input travels as an exception to a catch block
 * that logs it.
 */
#include "cm_file_model.h"

#include <QTimer>
#include <stdexcept>

#include "log.h"
#include "models/client.h"
#include "utils/json_fields.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

// Record fields: absent or null takes the default, another type fails the record.
template <typename T>
T field(const json &o, const char *key, T fallback) {
  // find on a value that is not an object returns end(), so without this check a record such as 5
  // would read as all defaults.
  if (!o.is_object()) throw std::runtime_error("a record is not a JSON object");
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) throw std::runtime_error(std::string("'") + key + "' is not a bool");
  } else if constexpr (std::is_same_v<T, std::string>) {
    if (!it->is_string()) throw std::runtime_error(std::string("'") + key + "' is not a text");
  } else {
    if (!it->is_number_integer()) throw std::runtime_error(std::string("'") + key + "' is not an integer");
    return clampedJsonInteger<T>(*it);  // a figure beyond T's range reads as its nearer end
  }
  return it->get<T>();
}

QString qfield(const json &o, const char *key) { return QString::fromStdString(field<std::string>(o, key, {})); }

// A job id of any type: its text form read as a decimal integer, 0 when that fails.
qint64 anyId(const json &o) {
  if (!o.is_object() || !o.contains("id") || o["id"].is_null()) return 0;
  const json &v = o["id"];
  bool ok = false;
  // dump would keep the quotes of a string and make the conversion fail, so text is taken raw: 7
  // and "7" both give 7, while 7.5 gives 0.
  const qint64 id = QString::fromStdString(v.is_string() ? v.get<std::string>() : v.dump()).toLongLong(&ok);
  return ok ? id : 0;
}

json parsePayload(const json &value) {
  if (!value.is_string()) throw std::runtime_error("the payload is not a JSON text");
  return parseBoundedJson(value.get<std::string>());  // throws on a bad text
}

bool insideFolder(const QString &path, const QString &folder) {
  // The length test comes first so that at() stays in range, and the separator test keeps sibling
  // names out: for folder /a/b, /a/b/c has a slash at index 4 and matches, while /a/bc has a
  // letter there and does not.
  return path.size() > folder.size() && path.startsWith(folder) &&
         (path.at(folder.size()) == QLatin1Char('/') || path.at(folder.size()) == QLatin1Char('\\'));
}

}  // namespace

QString CmFileLog::display(const Translator &tr) const {
  const QString label = status == JobState::done && err == QStringLiteral("skipped") ? QStringLiteral("Skipped") : jobStateLabel(status);
  return tr && !label.isEmpty() ? tr(label) : label;
}

// Creates the table on first use. Tables are not taken out of jobTables_ again, which the raw
// pointers in currentJobTable and in the lambdas rely on.
CmFileTable *CmFileModel::ensureTable(int connId) {
  auto &slot = jobTables_[connId];
  if (!slot) {
    slot = std::make_shared<CmFileTable>();
    connect(slot.get(), &CmFileTable::changed, this, [this, t = slot.get()] {
      if (currentJobTable.value() == t) emit currentTableChanged();
    });
  }
  return slot.get();
}

void CmFileModel::updateCurrentClientId(int connId) {
  CmFileTable *t = ensureTable(connId);
  // With `this` as context, the pending switch is dropped if the model is destroyed first.
  QTimer::singleShot(0, this, [this, t] {
    if (currentJobTable.value() != t) {
      currentJobTable.set(t);
      emit currentTableChanged();
    }
  });
}

bool CmFileModel::logOnScreen(int connId) const {
  return shell.sidePageShown && shell.sidePageShown() && shell.selectedTabKey &&
         shell.selectedTabKey() == QString::number(connId);
}

void CmFileModel::raiseUnread(int connId) {
  if (logOnScreen(connId)) return;
  if (auto c = shell.client ? shell.client(connId) : nullptr) c->unreadChatMessageCount.set(c->unreadChatMessageCount.value() + 1);
}

void CmFileModel::onFileTransferLog(const json &event) {
  emit logReceived();
  if (!event.is_object()) return;
  if (event.contains("transfer")) {
    onTransfer(event["transfer"]);
    return;
  }
  try {
    if (event.contains("remove"))
      onRemove(parsePayload(event["remove"]));
    else if (event.contains("create_dir"))
      onCreateDir(parsePayload(event["create_dir"]));
    else if (event.contains("rename"))
      onRename(parsePayload(event["rename"]));
  } catch (const std::exception &e) {
    cv::log(QString::fromUtf8(e.what()));
  }
}

void CmFileModel::onTransfer(const json &value) {
  try {
    const json payload = parsePayload(value);
    if (!clock && !stopwatch_.isValid()) stopwatch_.start();
    const qint64 elapsed = clock ? clock() : stopwatch_.elapsed();
    const qint64 interval = elapsed - lastElapsed_;
    // At least 1000 ms must pass between samples, which also keeps the divisor below from being
    // zero. With lastElapsed_ at 0 and calls at 400 and 1000 ms, only the second one samples.
    const bool sample = interval > 999;
    if (sample) lastElapsed_ = elapsed;

    // Every field is read before the table is touched, so a bad record leaves no half-written
    // entry. Its exception ends the payload: earlier records of an array stay applied, later ones
    // are not read.
    auto apply = [&](const json &r) {
      const int connId = field<int>(r, "connId", 0);
      const qint64 id = anyId(r);
      const QString source = qfield(r, "dataSource");
      const bool isRemote = field<bool>(r, "isRemote", false);
      const qint64 total = std::max<qint64>(field<qint64>(r, "totalSize", 0), 0);
      const qint64 finished = std::max<qint64>(field<qint64>(r, "finishedSize", 0), 0);
      const qint64 transferred = field<qint64>(r, "transferred", 0);
      const bool done = field<bool>(r, "done", false);
      const bool cancel = field<bool>(r, "cancel", false);
      const QString error = qfield(r, "error");

      CmFileTable *t = ensureTable(connId);
      auto it = std::find_if(t->entries.begin(), t->entries.end(), [id](const CmFileLog &e) { return e.id == id; });
      if (it == t->entries.end()) {
        t->entries.append(CmFileLog{});
        it = t->entries.end() - 1;
        raiseUnread(connId);
      }
      CmFileLog &e = *it;
      e.id = id;
      e.action = isRemote ? CmFileAction::remoteToLocal : CmFileAction::localToRemote;
      e.fileName = source;
      e.totalSize = total;
      e.finishedSize = std::min(finished, total);
      // Compares the uncapped figure: with a total of 100, 120 finished is stored as 100 and the
      // state becomes done. Zero finished leaves the state alone, and the flags below can still
      // override it.
      if (finished > 0) e.status = finished < total ? JobState::inProgress : JobState::done;
      if (done) {
        e.status = JobState::done;
      } else if (cancel || error == QStringLiteral("skipped")) {
        // Cancelled and skipped entries share the state done with finished ones; err tells them
        // apart, and display reads it.
        e.status = JobState::done;
        e.err = QStringLiteral("skipped");
      } else if (!error.isEmpty()) {
        e.status = JobState::error;
        e.err = error;
      }
      if (sample) {
        // Bytes per second over the time since the previous sample.
        // In doubles: the peer's figures may be anywhere in qint64's range.
        e.speed = clampedFigure((static_cast<double>(transferred) - static_cast<double>(e.lastTransferredSize)) * 1000.0 /
                                    static_cast<double>(interval),
                                0, kMaxPeerByteCount);
        e.lastTransferredSize = transferred;
      }
      t->signalRow(static_cast<int>(it - t->entries.begin()));
    };
    if (payload.is_array())
      for (const auto &r : payload) apply(r);
    else
      apply(payload);
    emit currentTableChanged();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("onFileTransferLog:") + QString::fromUtf8(e.what()));
  }
}

void CmFileModel::onRemove(const json &r) {
  const qint64 id = field<qint64>(r, "id", 0);
  const int connId = field<int>(r, "connId", 0);
  const QString path = qfield(r, "path");
  const bool dir = field<bool>(r, "dir", false);
  CmFileTable *t = ensureTable(connId);
  int removed = 0;
  if (dir) {
    // Earlier removals inside the folder are folded into the folder's own entry; entries of other
    // actions on those paths stay.
    removed = static_cast<int>(t->entries.removeIf(
        [&](const CmFileLog &e) { return e.action == CmFileAction::remove && insideFolder(e.fileName, path); }));
  }
  CmFileLog e;
  e.id = id;
  e.fileName = path;
  e.action = CmFileAction::remove;
  e.status = JobState::done;
  t->entries.append(e);
  if (!logOnScreen(connId)) {
    if (auto c = shell.client ? shell.client(connId) : nullptr) {
      // Takes back the unread marks of the folded entries before the new one is counted: with 2
      // folded, 5 becomes 3 and then 4. A count smaller than `removed` is not reduced, so it
      // cannot go negative here.
      if (c->unreadChatMessageCount.value() >= removed) c->unreadChatMessageCount.set(c->unreadChatMessageCount.value() - removed);
      c->unreadChatMessageCount.set(c->unreadChatMessageCount.value() + 1);
    }
  }
  // Rows may have vanished, so the whole table is signalled rather than one row.
  t->signal();
}

void CmFileModel::onCreateDir(const json &r) {
  const qint64 id = field<qint64>(r, "id", 0);
  const int connId = field<int>(r, "connId", 0);
  CmFileTable *t = ensureTable(connId);
  CmFileLog e;
  e.id = id;
  e.fileName = qfield(r, "path");
  e.action = CmFileAction::createDir;
  e.status = JobState::done;
  t->entries.append(e);
  raiseUnread(connId);
  t->signal();
}

void CmFileModel::onRename(const json &r) {
  const int connId = field<int>(r, "connId", 0);
  const QString path = qfield(r, "path");
  const QString newName = qfield(r, "newName");
  CmFileTable *t = ensureTable(connId);
  CmFileLog e;
  // For path /a/b and newName c the text is "/a/b -> c".
  e.fileName = path + QStringLiteral(" -> ") + newName;
  e.action = CmFileAction::rename;
  e.status = JobState::done;
  t->entries.append(e);
  raiseUnread(connId);
  t->signal();
}
