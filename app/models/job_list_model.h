// The rows of a file-transfer session's job list over its job table. Changes of the table are
// applied row by row: rows that went are removed, new ones inserted, the rest repainted.
#pragma once

#include <QAbstractListModel>
#include <QPointer>
#include <vector>

#include "models/job_controller.h"

class JobListModel : public QAbstractListModel {
  Q_OBJECT
 public:
  explicit JobListModel(JobController &jobs, QObject *parent = nullptr);

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role) const override;
  // The row's job as the table holds it now (a copy); nullopt past the end.
  std::optional<JobProgress> job(int row) const;
  JobController *jobs() const { return jobs_; }

  // Takes the table's present state into the rows.
  void sync();

 private:
  QPointer<JobController> jobs_;
  std::vector<int> ids_;
};
