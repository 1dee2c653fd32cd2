#include "models/all_peers_loader.h"

#include <QElapsedTimer>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>

#include "log.h"
#include "models/native_model.h"
#include "utils/release_aside.h"

namespace {

// Fire-and-forget core call: a failure only costs a reload, so it is logged.
void requestReload(cv::WindowContext &context, const char *what, QFuture<void> (CorvaneImpl::*op)()) {
  try {
    (PlatformFFI::of(context).bind().*op)().onFailed([what](const QException &e) {
      cv::log(QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(what), QString::fromUtf8(e.what())));
    });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("%1 failed: %2").arg(QString::fromUtf8(what), errorText(e)));
  }
}

}  // namespace

AllPeersLoader::AllPeersLoader(cv::WindowContext &context, QObject *parent) : QObject(parent), context_(context) {
  queryFn_ = [this](const QStringList &ids) { return PlatformFFI::of(context_).bind().queryOnlines(ids); };
  debounceTimer_.setSingleShot(true);
  connect(&debounceTimer_, &QTimer::timeout, this, [this] {
    const QStringList ids = pendingIds_;
    const QSet<QString> idSet(ids.begin(), ids.end());
    auto failed = [](const QString &error) {
      cv::log(QStringLiteral("query autocomplete online state failed: ") + error);
    };
    // The core may answer with the online states before it completes the call; a rebuild caused by
    // that answer must not send the same ids again.
    inFlightIds_ = idSet;
    try {
      // Remembered only once the core has the query, so a failed one is sent again next time.
      queryFn_(ids)
          .then(this,
                [this, idSet] {
                  if (inFlightIds_ == idSet) inFlightIds_.clear();
                  if (disposed_) return;
                  queriedIds_ = idSet;
                  queriedAt_ = QDateTime::currentDateTimeUtc();
                })
          .onFailed(this, [this, idSet, failed](const QException &e) {
            if (inFlightIds_ == idSet) inFlightIds_.clear();
            failed(QString::fromUtf8(e.what()));
          });
    } catch (const std::exception &e) {
      inFlightIds_.clear();
      failed(errorText(e));
    }
  });
}

void AllPeersLoader::init() {
  disposed_ = false;
  for (const auto &c : std::as_const(listConnections_)) disconnect(c);
  listConnections_.clear();
  for (Peers *list : {sources_.recent.data(), sources_.lan.data()})
    if (list) listConnections_ << connect(list, &Peers::changed, this, &AllPeersLoader::mergeAllPeers);
}

QFuture<void> AllPeersLoader::getAllPeers() {
  if (loaded_ || loading_) return QtFuture::makeReadyFuture();
  loading_ = true;
  if (!sources_.recent || sources_.recent->peers().isEmpty())
    requestReload(context_, "main_load_recent_peers", &CorvaneImpl::mainLoadRecentPeers);
  if (!sources_.lan || sources_.lan->peers().isEmpty())
    requestReload(context_, "main_load_lan_peers", &CorvaneImpl::mainLoadLanPeers);

  QElapsedTimer took;
  took.start();
  mergeAllPeers();
  const qint64 ms = took.elapsed();
  auto promise = std::make_shared<QPromise<void>>();
  promise->start();
  QFuture<void> done = promise->future();
  // A very quick merge still takes as long again before the first load counts as finished.
  if (ms < 100) {
    QTimer::singleShot(int(ms), this, [promise] { promise->finish(); });
  } else {
    promise->finish();
  }
  return done;
}

void AllPeersLoader::mergeAllPeers() {
  if (disposed_) return;
  const quint64 merge = ++merges_;  // a later merge voids the result of one still being made
  const QList<Peer> none;
  const QList<Peer> ab = sources_.addressBookPeers ? sources_.addressBookPeers() : none;
  const QList<Peer> group = sources_.groupPeers ? sources_.groupPeers() : none;
  const QList<Peer> lan = sources_.lan ? sources_.lan->peers() : none;
  const QList<Peer> recent = sources_.recent ? sources_.recent->peers() : none;
  const QStringList recentIds = sources_.recent ? sources_.recent->ids() : QStringList();
  if (ab.size() + group.size() + lan.size() + recent.size() <= kInlineMergePeers) {
    QList<Peer> merged = mergeAutocompletePeers(ab, group, lan, recent, recentIds);
    applyLastOnlineState(merged);
    installSnapshot(AutocompleteSnapshot(std::move(merged)));
    return;
  }
  // A long list is merged and prepared for matching on a worker thread (lower-casing every name
  // would hold the window); the suggestions keep the previous list until then.
  QtConcurrent::run([ab, group, lan, recent, recentIds, online = onlineIds_, offline = offlineIds_] {
    QList<Peer> merged = mergeAutocompletePeers(ab, group, lan, recent, recentIds);
    updateAutocompletePeerOnlineStates(merged, online, offline);
    return AutocompleteSnapshot(std::move(merged));
  }).then(this, [this, merge, onlineAnswers = onlineAnswers_](AutocompleteSnapshot snapshot) {
    if (disposed_ || merge != merges_) {
      releaseAside(std::move(snapshot), snapshot.peers().size());
      return;
    }
    // An online answer that came meanwhile is applied to the new list too.
    if (onlineAnswers != onlineAnswers_) snapshot.applyOnlineStates(onlineIds_, offlineIds_);
    installSnapshot(std::move(snapshot));
  });
}

void AllPeersLoader::installSnapshot(AutocompleteSnapshot snapshot) {
  std::swap(snapshot_, snapshot);
  releaseAside(std::move(snapshot), snapshot.peers().size());
  loading_ = false;
  loaded_ = true;
  emit changed();
}

void AllPeersLoader::queryOnlines(const QList<Peer> &suggestions) {
  if (disposed_) return;
  shownOptions_ = suggestions;
  const QStringList ids = autocompleteOnlineQueryIds(suggestions);
  debounceTimer_.stop();
  if (ids.isEmpty()) return;
  const QSet<QString> idSet(ids.begin(), ids.end());
  if (idSet == inFlightIds_) return;
  if (idSet == queriedIds_ && queriedAt_.msecsTo(QDateTime::currentDateTimeUtc()) < requeryAfterMs) return;
  pendingIds_ = ids;
  debounceTimer_.start(debounceMs);
}

bool AllPeersLoader::applyLastOnlineState(QList<Peer> &peers) const {
  return updateAutocompletePeerOnlineStates(peers, onlineIds_, offlineIds_);
}

void AllPeersLoader::onOnlineEvent(const nlohmann::json &event) {
  if (disposed_ || !event.is_object()) return;
  onlineIds_ = splitPeerIds(event.value("onlines", nlohmann::json()));
  offlineIds_ = splitPeerIds(event.value("offlines", nlohmann::json()));
  ++onlineAnswers_;
  const bool listChanged = snapshot_.applyOnlineStates(onlineIds_, offlineIds_);
  const bool shownChanged = applyLastOnlineState(shownOptions_);
  if (listChanged || shownChanged) emit changed();
}

void AllPeersLoader::clear() {
  for (const auto &c : std::as_const(listConnections_)) disconnect(c);
  listConnections_.clear();
  debounceTimer_.stop();
  shownOptions_.clear();
  disposed_ = true;
}
