/*
 * Mirrors a job table as a flat list by holding just the job ids in row order. Each change signal
 * runs a diff that turns the old id order into the table's order through remove, move and insert
 * notifications. Texts are looked up in the table by id when a view asks, so ids_ decides which
 * rows exist and the table decides what they show.
 */
#include "models/job_list_model.h"

#include <algorithm>
#include <unordered_set>

JobListModel::JobListModel(JobController &jobs, QObject *parent) : QAbstractListModel(parent), jobs_(&jobs) {
  connect(&jobs, &JobController::changed, this, &JobListModel::sync);
  for (const auto &j : jobs.jobTable) ids_.push_back(j.id);
}

void JobListModel::sync() {
  if (!jobs_) return;
  const auto &table = jobs_->jobTable;
  std::unordered_set<int> now;
  for (const auto &j : table) now.insert(j.id);
  // Rows whose job went, from the back so the indexes stay right.
  for (int i = static_cast<int>(ids_.size()) - 1; i >= 0; --i) {
    if (now.count(ids_[i])) continue;
    beginRemoveRows({}, i, i);
    ids_.erase(ids_.begin() + i);
    endRemoveRows();
  }
  // New jobs in the table's order.
  for (int i = 0; i < static_cast<int>(table.size()); ++i) {
    // Rows before i already match the table, so the search starts at i. With rows 1, 2, 3 and
    // table 3, 1, 2, id 3 moves from row 2 to 0 and the rest then match.
    if (i < static_cast<int>(ids_.size()) && ids_[i] == table[i].id) continue;
    auto it = std::find(ids_.begin() + i, ids_.end(), table[i].id);
    if (it != ids_.end()) {
      // Moved: take it out and put it back in its place.
      const int from = static_cast<int>(it - ids_.begin());
      // The row moves towards the front (from > i), so Qt takes i as the destination without the
      // extra one a backward move needs.
      beginMoveRows({}, from, from, {}, i);
      ids_.erase(it);
      ids_.insert(ids_.begin() + i, table[i].id);
      endMoveRows();
      continue;
    }
    beginInsertRows({}, i, i);
    ids_.insert(ids_.begin() + i, table[i].id);
    endInsertRows();
  }
  // The signal does not say which job changed, so every row is repainted; an empty list has no
  // valid index to name.
  if (!ids_.empty()) emit dataChanged(index(0), index(static_cast<int>(ids_.size()) - 1));
}

int JobListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : static_cast<int>(ids_.size()); }

std::optional<JobProgress> JobListModel::job(int row) const {
  if (!jobs_ || row < 0 || row >= static_cast<int>(ids_.size())) return std::nullopt;
  for (const auto &j : jobs_->jobTable)
    if (j.id == ids_[row]) return j;
  return std::nullopt;
}

QVariant JobListModel::data(const QModelIndex &index, int role) const {
  if (role != Qt::DisplayRole) return {};
  auto j = job(index.row());
  return j ? QVariant(j->fileName) : QVariant();
}
