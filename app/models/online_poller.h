// When a peers view asks the core which of its visible peers are online. The view reports the ids
// of its visible cards, its loads and the window's focus, blur and restore; a tick every
// kTickMs (the view's timer, or a test) decides whether to ask. The clock and the query are given,
// so the rules run without timers or a core.
//
// A changed visible set is asked for once it has been stable for more than a second. Then, while
// the window is in use, the same set is asked for every queryPeriodMs: without limit off the public
// server, at most kPublicQueries times on it until the set changes, the list reloads or the window
// is focused or restored. A blur within kRestoreBlurMs of a restore is the restore's own and is
// ignored.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

class OnlinePoller {
 public:
  using Clock = std::function<qint64()>;                // milliseconds, monotonic
  using Query = std::function<void(const QStringList &)>;  // the ids to ask for

  static constexpr int kTickMs = 300;
  static constexpr int kPublicPeriodMs = 20000;
  static constexpr int kPrivatePeriodMs = 6000;
  static constexpr int kStableMs = 1000;
  static constexpr int kPublicQueries = 3;
  static constexpr int kRestoreBlurMs = 300;

  OnlinePoller(Clock clock, Query query);

  // The core's answer whether the public rendezvous server is in use (20 s or 6 s between queries).
  void setUsingPublicServer(bool publicServer);
  bool usingPublicServer() const { return publicServer_; }
  int queryPeriodMs() const { return publicServer_ ? kPublicPeriodMs : kPrivatePeriodMs; }

  // A card came into view or left it.
  void setVisible(const QString &id, bool visible);
  // The ids of the cards in view now, replacing the earlier set.
  void setVisibleIds(const QStringList &ids);
  // The list was loaded: every shown peer counts as visible and is asked for at once.
  void onLoaded(const QStringList &shownIds);
  void tick();

  void onWindowFocus();
  void onWindowRestore();
  void onWindowBlur();

  const QStringList &visibleIds() const { return visibleIds_; }
  bool active() const { return active_; }
  int queryCount() const { return queryCount_; }

 private:
  void queryOnlines(bool causedByLoad);

  Clock clock_;
  Query query_;
  bool publicServer_ = true;
  QStringList visibleIds_;  // in the order the cards came into view
  QSet<QString> lastQueriedIds_;
  qint64 lastChangeTime_;
  qint64 lastQueryTime_;
  qint64 lastRestoreTime_;
  int queryCount_ = 0;
  bool active_ = true;
};
