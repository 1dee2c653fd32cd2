// One painted peer card per row of a peers view: a grid card (220 × 140), a tile (220 × 42) or a
// list row (45 high, the view's width), with the online dot, name, user line, note, tag dots, key
// mark, the platform square and, at the right end, the more button or the selection check box.
// No widget is made per card; the view asks `hit` where a pointer landed.
#pragma once

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QStyledItemDelegate>
#include <functional>

#include "models/peer_model.h"
#include "models/peer_panel_state.h"
#include "models/peer_tab_model.h"

// What a card reads from its window; every member may stay empty.
struct PeerCardLook {
  PeerTabIndex tab = PeerTabIndex::recent;
  std::function<PeerUiType()> uiType;
  std::function<bool()> hideUsername;
  std::function<bool()> multiSelection;
  std::function<bool(const QString &id)> isSelected;
  // The id whose check box marks the anchor of a Shift range (empty: none).
  std::function<QString()> shiftAnchor;
  std::function<bool(const Peer &)> showKeyMark;
  std::function<QColor(const QString &tag)> tagColor;
  std::function<QString(const QString &)> translate;
};

class PeerCardDelegate : public QStyledItemDelegate {
  Q_OBJECT
 public:
  explicit PeerCardDelegate(PeerCardLook look, QObject *parent = nullptr);

  static constexpr QSize kGridCard{220, 140};
  static constexpr QSize kTileCard{220, 42};
  static constexpr int kListHeight = 45;
  static constexpr int kSpacing = 12;    // between cards of a row, and right of a list row
  static constexpr int kRowSpacing = 6;  // between rows
  static constexpr QRgb kOffline = 0xFFF5853B;
  static constexpr QRgb kOnline = 0xFF4CAF50;
  static constexpr QRgb kSelected = 0xFF4A7ABD;

  // The width list rows take (the view's, less its right margin).
  void setListWidth(int width) { listWidth_ = width; }
  PeerUiType uiType() const { return look_.uiType ? look_.uiType() : PeerUiType::grid; }
  const PeerCardLook &look() const { return look_; }

  // The card inside a row's rectangle (the rest is spacing), and the radius of its corners.
  QRect cardRect(const QRect &item) const;
  int cornerRadius() const { return uiType() == PeerUiType::grid ? 16 : 5; }
  enum class Part { none, card, more, onlineDot, userLine, note };
  // What of the card at `item` lies under `pos`.
  Part hit(const QRect &item, const Peer &peer, QPoint pos) const;
  // Where the card's more button lies (empty while the card shows none).
  QRect moreRect(const QRect &item, const Peer &peer) const { return layout(item, peer).trailing; }

  // The user line: user name, "@" only when both are known, host name; the host alone when hidden.
  static QString userLine(const Peer &peer, bool hideUsername);
  // Whether the note shows: only on the address-book and group tabs, and only when there is one.
  static bool showsNote(const Peer &peer, PeerTabIndex tab) {
    return (tab == PeerTabIndex::ab || tab == PeerTabIndex::group) && !peer.note.isEmpty();
  }
  // The note as the card's one line shows it: its line breaks and runs of blanks as one blank each
  // (a note of several lines ran out of the card); the tooltip keeps it whole.
  static QString noteLine(const QString &note) { return note.simplified(); }
  // The card's tooltip: "Tags: a, b" with every tag, or empty without tags.
  QString tagsToolTip(const Peer &peer) const;

  void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
  bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                 const QModelIndex &index) override;

 private:
  struct Geometry {
    QRect card, platform, text, nameLine, dot, userLine, note, trailing;
    QPointF tagAnchor;
    double tagRadius = 3;
    QRect keyMark;
  };
  Geometry layout(const QRect &item, const Peer &peer) const;
  QString tr_(const QString &text) const { return look_.translate ? look_.translate(text) : text; }
  bool hideUsername() const { return look_.hideUsername && look_.hideUsername(); }
  const QPixmap &platformImage(const QString &platform, int size) const;

  PeerCardLook look_;
  int listWidth_ = 400;
  mutable QHash<QString, QPixmap> platformImages_;
};

// The online dot of cards and suggestions: green when online, orange otherwise.
void paintOnlineDot(QPainter &painter, QPointF centre, bool online, double radius = 3);
// A small key: the mark of a stored shared password.
void paintKeyMark(QPainter &painter, const QRectF &box, const QColor &color);
