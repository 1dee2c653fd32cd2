/*
 * Turns the raw counters and error text of one job row into the strings a list shows. The state
 * label is the base; display() overrides it for cancelled and skipped jobs, and getStatus() joins
 * that with the file count and sizes, according to the job type. Errors and skip reasons are kept
 * out of the status line and come from reasonText().
 */
#include "models/job_state.h"

#include <QStringList>
#include <algorithm>
#include <cmath>

#include "common/formatting.h"

QString jobStateLabel(JobState state) {
  switch (state) {
    case JobState::none: return QStringLiteral("Waiting");
    case JobState::inProgress: return QStringLiteral("Transfer file");
    case JobState::done: return QStringLiteral("Finished");
    case JobState::error: return QStringLiteral("Error");
    case JobState::paused: return QString();
  }
  return QString();
}

QString JobProgress::percentText() const {
  // A total below 1 would divide by zero, so it reads as 0. 512 of 2048 bytes gives 25, shown as
  // "25%".
  const double percent = totalSize < 1 ? 0 : static_cast<double>(finishedSize) / static_cast<double>(totalSize) * 100;
  return QString::number(percent, 'f', 0) + u'%';
}

QString JobProgress::display(const Translator &tr) const {
  // A transfer counts as cancelled or skipped only once it is done; in the error state the same
  // err text still reads "Error".
  if (type == JobType::transfer && state == JobState::done) {
    if (err == u"cancel") return tr(QStringLiteral("Cancel"));
    if (err == u"skipped") return tr(QStringLiteral("Skipped"));
  }
  // A removal the user cancelled reads as cancelled, whatever the row's state.
  if (type != JobType::transfer && err == u"cancel") return tr(QStringLiteral("Cancel"));
  const QString label = jobStateLabel(state);
  return label.isEmpty() ? label : tr(label);
}

QString JobProgress::getStatus(const Translator &tr) {
  // While progress is reported, fileNum is the zero-based index of the current file, so 3 shows as
  // 4; the min below keeps the count from passing numEntries.
  const int shown = hasProgress ? fileNum + 1 : fileNum;
  int count;
  if (type == JobType::deleteDir && err == u"cancel") {
    count = std::clamp(fileNum, 0, numEntries);  // the files removed before the cancel
  } else if (state == JobState::done) {
    // This writes to the row, which is why the method is not const: a later percentText() then
    // gives 100% for any job with a total.
    finishedSize = totalSize;
    count = numEntries;
  } else {
    count = std::min(shown, numEntries);
  }
  const QString countText = QString::number(count) + u'/' + QString::number(numEntries) + QStringLiteral(" files");
  const QString sizeText = totalSize < 1 ? QString() : readableFileSize(static_cast<double>(totalSize));
  const QString progressText =
      finishedSize < 1 || totalSize < 1
          ? QString()
          : readableFileSize(static_cast<double>(finishedSize)) + QStringLiteral(" / ") +
                readableFileSize(static_cast<double>(totalSize));
  // Drops empty parts before joining, so a missing size or an unlabelled paused state leaves no
  // stray separator.
  const auto joined = [](const QStringList &parts, const QString &sep) {
    QStringList present;
    for (const auto &p : parts)
      if (!p.isEmpty()) present << p;
    return present.join(sep);
  };
  switch (type) {
    case JobType::deleteFile: return display(tr);
    case JobType::deleteDir: {
      // A finished removal reads like "Finished 10/10 files, 2.00 KB"; while it runs or waits,
      // there is no label in front of the count.
      const QString head = state == JobState::done || state == JobState::error ? display(tr) : QString();
      return joined({joined({head, countText}, QStringLiteral(" ")), sizeText}, QStringLiteral(", "));
    }
    case JobType::transfer: {
      QStringList parts;
      if (state != JobState::inProgress && state != JobState::none) parts << display(tr);
      if (state == JobState::done && skipped > 0) parts << QString::number(skipped) + u' ' + tr(QStringLiteral("skipped"));
      parts << countText;
      // A running transfer shows finished and total size together, so the total alone is added
      // only in the other states.
      if (state != JobState::inProgress) parts << sizeText;
      if (state == JobState::inProgress) parts << progressText;
      return joined(parts, QStringLiteral(", "));
    }
  }
  return QString();
}

QString JobProgress::reasonText(const Translator &tr) const {
  // In the error state display() gives just "Error" for a transfer, so the actual message has to
  // come from here.
  if (state == JobState::error && !err.isEmpty() && err != u"cancel") return tr(err);
  if (state == JobState::done && skipped > 0 && !skipReasons.isEmpty()) return tr(QStringLiteral("Skipped")) + QStringLiteral(": ") + skipReasons;
  return QString();
}
