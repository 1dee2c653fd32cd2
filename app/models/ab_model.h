// The address books of a session object. The pulls, the cache and the edits are filled in by the
// address-book work; until then its account entry points only log, and a reset clears the core's
// address-book cache.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <qcoro/qcorotask.h>

#include "log.h"

// What a pull refreshes: the list of books and the current book, or the current book only.
enum class ForcePullAb { listAndCurrent, current };

class AbModel : public QObject {
  Q_OBJECT
 public:
  // Without a context the account entry points only log (tests of other parts build it so).
  explicit AbModel(std::function<QCoro::Task<>()> clearCoreCache = {}) : clearCoreCache_(std::move(clearCoreCache)) {}

  // Stores the peer's password hash in the personal address book.
  void changePersonalHashPassword(const QString &peerId, const QString &hash) {
    (void)hash;
    cv::log(QStringLiteral("[AbModel] password hash for ") + peerId + QStringLiteral(" not stored yet"));
    emit personalHashPasswordChanged(peerId);
  }

  QCoro::Task<> pullAb(ForcePullAb force = ForcePullAb::listAndCurrent, bool quiet = false) {
    (void)quiet;
    cv::log(QStringLiteral("[AbModel] pullAb(") +
            (force == ForcePullAb::listAndCurrent ? QStringLiteral("listAndCurrent") : QStringLiteral("current")) +
            QStringLiteral("): address books are not pulled yet"));
    co_return;
  }
  QCoro::Task<> loadCache() {
    cv::log(QStringLiteral("[AbModel] loadCache: address books are not cached yet"));
    co_return;
  }
  QCoro::Task<> reset() {
    cv::log(QStringLiteral("[AbModel] reset"));
    if (clearCoreCache_) co_await clearCoreCache_();
  }

 signals:
  void personalHashPasswordChanged(const QString &peerId);

 private:
  std::function<QCoro::Task<>()> clearCoreCache_;
};
