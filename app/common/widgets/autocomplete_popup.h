// The suggestion list under an ID field: one item model, one painted row per peer, and a busy
// indicator while nothing has been merged yet.
#pragma once

#include <QAbstractListModel>
#include <QFrame>
#include <QList>
#include <QStyledItemDelegate>
#include <functional>

#include "models/peer_model.h"

class QListView;
class QProgressBar;
class QStackedLayout;

// Height the list may take for `optionCount` options (one row is 50 px, with small corrections for
// the first few counts), never more than 200 px.
int autocompleteListMaxHeight(int optionCount);

class AutocompleteOptionsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  using QAbstractListModel::QAbstractListModel;
  // Shows `options`. The same ids in the same order only refresh the rows that differ.
  void setOptions(const QList<Peer> &options);
  const QList<Peer> &options() const { return options_; }

  int rowCount(const QModelIndex &parent = {}) const override;
  QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;

 private:
  QList<Peer> options_;
};

// Paints one suggestion as a 42 px tile: the platform square in the peer's own colour, the online
// dot with the name (alias with the raw ID in parentheses, else the grouped ID), "user@host" below,
// and the tag dots at the top right. The whole tile's tooltip lists the tags.
class AutocompletePeerDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  static constexpr int kTileHeight = 42;

  // The colour of a tag (the current address book's); a colour from the name when unset.
  std::function<QColor(const QString &tag)> tagColor;
  std::function<QString(const QString &)> translate;

  // The first line's texts: the name, and the raw ID in parentheses when an alias is shown.
  static QString nameOf(const Peer &peer);
  static QString rawIdOf(const Peer &peer);

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                 const QModelIndex &index) override;
};

class AutocompletePopup : public QFrame {
  Q_OBJECT
 public:
  explicit AutocompletePopup(QWidget *parent = nullptr);

  // Shows the options; one record without an id stands for "still loading".
  void setOptions(const QList<Peer> &options);
  AutocompleteOptionsModel *model() const { return model_; }
  QListView *listView() const { return list_; }
  // The painter of the suggestions, whose hooks (tag colours, translation) the page sets.
  AutocompletePeerDelegate *peerDelegate() const { return delegate_; }
  bool showsBusy() const;

  // The row the arrow keys of the ID field have moved to, or -1 while the keys are in the field
  // alone. It is painted as a row under the pointer is.
  int highlightedRow() const;
  // Moves the highlight `step` rows (1 for Down, -1 for Up): from the field to the first row, no
  // further than the last, and up from the first back to the field.
  void moveHighlight(int step);
  void clearHighlight();
  // The peer of a row (an empty one for a row that is not there).
  Peer peerAt(int row) const;

  static constexpr int kMaxWidth = 319;

 signals:
  void peerChosen(const Peer &peer);

 protected:
  void paintEvent(QPaintEvent *event) override;
  void hideEvent(QHideEvent *event) override;

 private:
  AutocompleteOptionsModel *model_;
  QListView *list_;
  AutocompletePeerDelegate *delegate_;
  QProgressBar *busy_;
  QStackedLayout *stack_;
};
