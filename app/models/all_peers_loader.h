// Keeps the ID field's merged list of every peer the window knows, and the online dots of the
// suggestions on show fresh through debounced online queries.
#pragma once

#include <QDateTime>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <functional>
#include <nlohmann/json.hpp>

#include "models/autocomplete_peers.h"
#include "models/peer_model.h"

namespace cv {
class WindowContext;
}

class AllPeersLoader : public QObject {
  Q_OBJECT
 public:
  // The tag of the loader's online-answer handler and of its peer-update listeners.
  static QString tag() { return QStringLiteral("AllPeersLoader"); }

  using PeersGetter = std::function<QList<Peer>()>;
  struct Sources {
    QPointer<Peers> recent;
    QPointer<Peers> lan;
    PeersGetter addressBookPeers;  // the peers of every loaded address book
    PeersGetter groupPeers;        // the accessible devices
  };

  // Online queries and list reloads go to the window's core.
  explicit AllPeersLoader(cv::WindowContext &context, QObject *parent = nullptr);

  void setSources(Sources sources) { sources_ = std::move(sources); }
  // Replaces the online query (the core's by default).
  void setQueryFn(std::function<QFuture<void>(const QStringList &ids)> fn) { queryFn_ = std::move(fn); }

  // Starts listening: the recent and LAN lists' changes merge again. The address-book and
  // accessible-devices models call mergeAllPeers from their peer-update listeners (tag()).
  void init();
  // The first load: asks the core for the recent and LAN lists when they are empty, then merges.
  QFuture<void> getAllPeers();
  // Called with the suggestions about to be shown: asks for their online states after a quiet spell.
  void queryOnlines(const QList<Peer> &suggestions);
  // Stops everything; later answers, merges and queries do nothing until init.
  void clear();

  void mergeAllPeers();
  // The "callback_query_onlines" answer, whichever query it belongs to.
  void onOnlineEvent(const nlohmann::json &event);

  const QList<Peer> &peers() const { return snapshot_.peers(); }
  const AutocompleteSnapshot &snapshot() const { return snapshot_; }
  // The suggestions on show, with the online flags of the latest answer.
  const QList<Peer> &shownOptions() const { return shownOptions_; }
  bool loading() const { return loading_; }
  bool loaded() const { return loaded_; }
  bool disposed() const { return disposed_; }
  // A query waits for its quiet time to pass.
  bool queryPending() const { return debounceTimer_.isActive(); }

  // More peers than this are merged on a worker thread; the merged list changes once that is done.
  static constexpr qsizetype kInlineMergePeers = 5000;

  // Quiet time before a query and the time within which the same ids are not asked again.
  int debounceMs = 300;
  int requeryAfterMs = 5000;

 signals:
  // The merged list or the online flags changed: the owner rebuilds.
  void changed();

 private:
  bool applyLastOnlineState(QList<Peer> &peers) const;
  void installSnapshot(AutocompleteSnapshot snapshot);

  cv::WindowContext &context_;
  Sources sources_;
  std::function<QFuture<void>(const QStringList &)> queryFn_;
  AutocompleteSnapshot snapshot_;
  QList<Peer> shownOptions_;
  QSet<QString> queriedIds_;
  QSet<QString> inFlightIds_;  // sent, not yet completed by the core
  QDateTime queriedAt_ = QDateTime::fromMSecsSinceEpoch(0);
  QSet<QString> onlineIds_;
  QSet<QString> offlineIds_;
  QTimer debounceTimer_;
  QStringList pendingIds_;
  QList<QMetaObject::Connection> listConnections_;
  quint64 merges_ = 0;         // merges begun
  quint64 onlineAnswers_ = 0;  // online answers taken
  bool loading_ = false;
  bool loaded_ = false;
  bool disposed_ = false;
};
