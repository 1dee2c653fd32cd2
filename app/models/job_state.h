// The state of a file job and one row of a session's job table, with the texts the row shows.
// Shared by the file-transfer job list and the connection manager's file log. The label texts
// are returned untranslated; the caller passes a translation function.
#pragma once

#include <QString>
#include <functional>

enum class JobState { none, inProgress, done, error, paused };
enum class JobType { transfer, deleteFile, deleteDir };

// "Waiting", "Transfer file", "Finished", "Error"; empty for a paused job (the row offers Resume).
QString jobStateLabel(JobState state);

using Translator = std::function<QString(const QString &)>;

struct JobProgress {
  JobType type = JobType::transfer;
  JobState state = JobState::none;
  bool hasProgress = false;
  int id = 0;
  int fileNum = 0;
  double speed = 0;
  qint64 finishedSize = 0;
  qint64 totalSize = 0;
  int numEntries = 0;
  bool isRemote = false;
  QString fileName;
  QString err;
  // Entries a finished transfer left out, and why ("symbolic links are not followed: 91").
  int skipped = 0;
  QString skipReasons;

  // finishedSize / totalSize in whole percent ("0%" without a total); may pass 100.
  QString percentText() const;
  // The state's label, or "Cancel" / "Skipped" for a cancelled or skipped job.
  QString display(const Translator &tr) const;
  // The row's status line ("4/10 files, 512.00 B / 2.00 KB"). A done row counts as complete,
  // except a cancelled removal, which counts what it got through.
  QString getStatus(const Translator &tr);
  // Why the row did not go as asked: the error of a failed row, what a finished transfer left out;
  // empty otherwise (and for a cancel, which the status already says).
  QString reasonText(const Translator &tr) const;
};
