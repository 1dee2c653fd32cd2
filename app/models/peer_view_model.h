// What one tab of the peer panel shows: its peer list filtered, sorted and searched, at most
// kMaxShown rows, as the item model the peers view draws. A load, a new search text or a new sort
// resets the rows; an online answer changes only the rows whose dot changed.
//
// Sorting works on a copy: a book's own list keeps its order (a legacy book's push would store it).
#pragma once

#include <QAbstractListModel>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <functional>

#include "models/peer_model.h"
#include "models/peer_tab_model.h"

// Filter, then sort a copy (the recent tab keeps the core's order), then search with matchPeer.
// A sort choice that is not one of PeerPanelState::sortTypes() sorts by "Remote ID" and calls
// `onBadSort` (the caller stores "Remote ID").
QList<Peer> matchPeers(const QString &searchText, const QString &sort, const QList<Peer> &peers, PeerTabIndex tab,
                       const std::function<bool(const Peer &)> &filter = {},
                       const std::function<void()> &onBadSort = {});

class PeerViewModel : public QAbstractListModel {
  Q_OBJECT
 public:
  static constexpr int kMaxShown = 1000;
  // A source longer than this is sorted on a worker thread: the rows change once it is done.
  static constexpr qsizetype kInlineSortPeers = 20000;

  // `source` is the tab's list; when it goes, the rows go with it.
  PeerViewModel(Peers *source, PeerTabIndex tab, QObject *parent = nullptr);

  using Filter = std::function<bool(const Peer &)>;
  // A filter asked on the window's thread (it may read the window's models).
  void setFilter(Filter filter);
  // Makes, once per rebuild on the window's thread, a filter that reads nothing but what it holds:
  // a long list is then filtered beside the window too. Takes the place of setFilter's filter.
  void setFilterMaker(std::function<Filter()> maker);
  void setSearchText(const QString &text);
  void setSort(const QString &sort);
  // Called with the rows after each rebuild (the tab model's cached peers, for the selection).
  std::function<void(const QList<Peer> &)> onShown;
  // Called when the sort choice was not one of the known ones.
  std::function<void()> onBadSort;

  const QList<Peer> &shown() const { return rows_; }
  QStringList shownIds() const;
  PeerTabIndex tab() const { return tab_; }
  Peers *source() const { return source_; }
  // The source list's last change was a load (not an online answer).
  bool lastEventWasLoad() const { return lastEventWasLoad_; }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

  // Sorts the source again and searches (a reset).
  void rebuild();

 signals:
  // After every reset of the rows, with whether the list's last change was a load.
  void rebuilt(bool afterLoad);

 private:
  void onSourceChanged();
  void applyOnline();
  void research();

  QPointer<Peers> source_;
  PeerTabIndex tab_;
  Filter filter_;
  std::function<Filter()> filterMaker_;
  QString searchText_;
  QString sort_;
  QList<Peer> sorted_;  // filtered and sorted copy of the source; a keystroke only searches it again
  QList<Peer> rows_;
  QHash<QString, QList<int>> rowsById_;
  bool lastEventWasLoad_ = true;
  quint64 rebuilds_ = 0;       // rebuilds begun
  quint64 onlineAnswers_ = 0;  // online answers applied
};
