/*
 * Decides at each tick whether to query, by comparing the visible ids with those last asked for.
 * While the two differ only the stability wait counts, even in a blurred window; once they match,
 * the period, the activity flag and the public limit apply. Times come from clock_, and the
 * constructor starts all three at the current moment.
 */
#include "models/online_poller.h"

OnlinePoller::OnlinePoller(Clock clock, Query query) : clock_(std::move(clock)), query_(std::move(query)) {
  const qint64 now = clock_();
  lastChangeTime_ = now;
  lastQueryTime_ = now;
  lastRestoreTime_ = now;
}

void OnlinePoller::setUsingPublicServer(bool publicServer) { publicServer_ = publicServer; }

void OnlinePoller::setVisible(const QString &id, bool visible) {
  if (visible) {
    if (!visibleIds_.contains(id)) visibleIds_ << id;
  } else {
    visibleIds_.removeAll(id);
  }
  lastChangeTime_ = clock_();
}

void OnlinePoller::setVisibleIds(const QStringList &ids) {
  QStringList next;
  for (const QString &id : ids)
    if (!next.contains(id)) next << id;
  // Compared as sets, so a mere change of order does not restart the stability wait.
  if (QSet<QString>(next.begin(), next.end()) == QSet<QString>(visibleIds_.begin(), visibleIds_.end())) return;
  visibleIds_ = next;
  lastChangeTime_ = clock_();
}

void OnlinePoller::onLoaded(const QStringList &shownIds) {
  visibleIds_.clear();
  for (const QString &id : shownIds)
    if (!visibleIds_.contains(id)) visibleIds_ << id;
  queryOnlines(true);
}

void OnlinePoller::queryOnlines(bool causedByLoad) {
  if (!visibleIds_.isEmpty()) {
    query_(visibleIds_);
    queryCount_ = 0;
  }
  // Recorded for an empty set too, or tick would go on seeing a change.
  lastQueriedIds_ = QSet<QString>(visibleIds_.begin(), visibleIds_.end());
  if (causedByLoad)
    lastChangeTime_ = clock_();
  else
    lastQueryTime_ = clock_() - queryPeriodMs();  // the next tick asks again
}

void OnlinePoller::tick() {
  const qint64 now = clock_();
  const QSet<QString> visible(visibleIds_.begin(), visibleIds_.end());
  if (visible != lastQueriedIds_) {
    // After a change at 5000, a tick at 6000 still waits and one at 6001 asks.
    if (now - lastChangeTime_ > kStableMs) queryOnlines(false);
    return;
  }
  if (!active_ || visibleIds_.isEmpty()) return;
  // The query for a changed set resets the count to 0, so three repeats may follow it.
  if (queryCount_ >= kPublicQueries && publicServer_) return;
  if (now - lastQueryTime_ < queryPeriodMs()) return;
  query_(visibleIds_);
  lastQueryTime_ = now;
  ++queryCount_;
}

void OnlinePoller::onWindowFocus() {
  queryCount_ = 0;
  active_ = true;
}

void OnlinePoller::onWindowRestore() {
  queryCount_ = 0;
  active_ = true;
  lastRestoreTime_ = clock_();
}

void OnlinePoller::onWindowBlur() {
  // After a restore at 1000, a blur at 1299 is ignored and one at 1300 counts.
  if (clock_() - lastRestoreTime_ < kRestoreBlurMs) return;
  queryCount_ = kPublicQueries;
  active_ = false;
}
