/*
 * Draws a peer as a grid card, a tile or a list row and finds which part of it lies under the
 * mouse. One function, layout, computes the rectangles from the item's rectangle and the peer;
 * paint draws into them and hit tests against them, so the drawing and the tooltips agree. The
 * item size includes the gaps between cards, which cardRect takes off again. Selection state, tag
 * colours and the key mark come from callbacks in the look, and those tested before use may be
 * left empty.
 */
#include "common/widgets/peer_card_delegate.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>

#include "common/colors.h"
#include "common/formatter/id_formatter.h"
#include "common/formatting.h"
#include "common/ui_helpers.h"
#include "common/widgets/tag_painter.h"

namespace {

constexpr int kGridBarHeight = 36;
constexpr int kTilePlatformWidth = 42;
constexpr int kMoreSize = 28;

QFont cardFont(const QFont &base, double points, bool bold = false) {
  QFont f = base;
  f.setPointSizeF(points);
  f.setBold(bold);
  return f;
}

QColor withAlpha(QColor c, double alpha) {
  c.setAlphaF(float(alpha));
  return c;
}

void paintMoreButton(QPainter &p, const QRect &box, bool hovered, const QPalette &pal) {
  const QPointF c = QRectF(box).center();
  p.setPen(Qt::NoPen);
  p.setBrush(hovered ? pal.color(QPalette::Window) : pal.color(QPalette::Base));
  p.drawEllipse(c, 14, 14);
  QColor dots = pal.color(QPalette::Text);
  if (!hovered) dots.setAlphaF(0.5f);
  p.setBrush(dots);
  // Three dots stacked at offsets -5, 0 and 5 from the centre.
  for (int i = -1; i <= 1; ++i) p.drawEllipse(c + QPointF(0, i * 5), 1.8, 1.8);
}

void paintCheckBox(QPainter &p, const QRect &box, bool ticked, bool anchor, const QPalette &pal) {
  // The box is always 16 by 16 around the centre of the given area, and the tick's points are
  // offsets within that size, so change them together.
  const QRectF r = QRectF(box.center().x() - 8, box.center().y() - 8, 16, 16);
  p.setBrush(ticked ? QColor::fromRgba(PeerCardDelegate::kSelected) : Qt::transparent);
  p.setPen(QPen(ticked ? QColor::fromRgba(PeerCardDelegate::kSelected) : withAlpha(pal.color(QPalette::Text), 0.6), 1.5));
  p.drawRoundedRect(r, 3, 3);
  if (ticked) {
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({r.topLeft() + QPointF(3.5, 8), r.topLeft() + QPointF(7, 11.5),
                              r.topLeft() + QPointF(12.5, 4.5)}));
  }
  // Marks the peer from which a shift selection extends. The frame lies 3 outside the box, 22 by
  // 22 in all, and so still fits the 28 wide area of the more button.
  if (anchor) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(QColor::fromRgba(PeerCardDelegate::kSelected), 1));
    p.drawRoundedRect(r.adjusted(-3, -3, 3, 3), 4, 4);
  }
}

}  // namespace

// Saves and restores the painter, so callers can draw a dot in the middle of other work without
// losing their pen or brush.
void paintOnlineDot(QPainter &painter, QPointF centre, bool online, double radius) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(online ? PeerCardDelegate::kOnline : PeerCardDelegate::kOffline));
  painter.drawEllipse(centre, radius, radius);
  painter.restore();
}

void paintKeyMark(QPainter &painter, const QRectF &box, const QColor &color) {
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  const double s = qMin(box.width(), box.height());
  // The stroke scales with the mark but does not get thinner than 1. For a box of 16 it is about
  // 2.3 wide, with a ring of radius 3.5 centred at (4.8, 8) and a shaft reaching to x 15.2.
  const double w = qMax(1.0, s / 7);
  painter.setPen(QPen(color, w, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  const QPointF ring(box.left() + s * 0.3, box.top() + s * 0.5);
  painter.drawEllipse(ring, s * 0.22, s * 0.22);
  painter.drawLine(ring + QPointF(s * 0.22, 0), QPointF(box.left() + s * 0.95, ring.y()));
  painter.drawLine(QPointF(box.left() + s * 0.8, ring.y()), QPointF(box.left() + s * 0.8, ring.y() + s * 0.22));
  painter.restore();
}

PeerCardDelegate::PeerCardDelegate(PeerCardLook look, QObject *parent)
    : QStyledItemDelegate(parent), look_(std::move(look)) {}

// Gives "ann@desk" when both names are known. With one of them empty the other stands alone
// without the "@", and with both empty the line is empty.
QString PeerCardDelegate::userLine(const Peer &peer, bool hideUsername) {
  if (hideUsername) return peer.hostname;
  const bool both = !peer.username.isEmpty() && !peer.hostname.isEmpty();
  return peer.username + (both ? QStringLiteral("@") : QString()) + peer.hostname;
}

QString PeerCardDelegate::tagsToolTip(const Peer &peer) const {
  if (peer.tags.isEmpty()) return {};
  return tr_(QStringLiteral("Tags")) + QStringLiteral(": ") + peer.tags.join(QStringLiteral(", "));
}

// The cell from sizeHint is larger than the card by the spacing. Placing the card at the cell's
// top left leaves the gap at the right and bottom, where hit reports no part. A list row takes its
// width from the cell, held at 0 or more for very narrow views.
QRect PeerCardDelegate::cardRect(const QRect &item) const {
  switch (uiType()) {
    case PeerUiType::grid: return QRect(item.topLeft(), kGridCard);
    case PeerUiType::tile: return QRect(item.topLeft(), kTileCard);
    case PeerUiType::list: break;
  }
  return QRect(item.left(), item.top(), qMax(0, item.width() - kSpacing), kListHeight);
}

QSize PeerCardDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
  switch (uiType()) {
    case PeerUiType::grid: return kGridCard + QSize(kSpacing, kRowSpacing);
    case PeerUiType::tile: return kTileCard + QSize(kSpacing, kRowSpacing);
    case PeerUiType::list: break;
  }
  return {qMax(1, listWidth_), kListHeight + kRowSpacing};
}

PeerCardDelegate::Geometry PeerCardDelegate::layout(const QRect &item, const Peer &peer) const {
  Geometry g;
  g.card = cardRect(item);
  const QRect c = g.card;
  if (uiType() == PeerUiType::grid) {
    g.platform = QRect(c.left(), c.top(), c.width(), c.height() - kGridBarHeight);
    // QRect's bottom() is the last row inside the rectangle, so the bar starts one below it.
    // Without the + 1 the two areas would overlap by a row.
    g.text = QRect(c.left(), g.platform.bottom() + 1, c.width(), kGridBarHeight);
    g.trailing = QRect(g.text.right() - kMoreSize - 4, g.text.center().y() - kMoreSize / 2, kMoreSize, kMoreSize);
    g.nameLine = QRect(g.text.left() + 8, g.text.top(), g.trailing.left() - g.text.left() - 12, g.text.height());
    g.dot = QRect(g.nameLine.left(), g.nameLine.center().y() - 5, 10, 10);
    // The 16 above the icon and its size of 60 repeat the numbers paint uses for a grid card, and
    // 6 is the gap below it. Change them in both places, or the user line will run into the icon.
    const int userTop = g.platform.top() + 16 + 60 + 6;
    g.userLine = QRect(c.left() + 8, userTop, c.width() - 16, 18);
    if (showsNote(peer, look_.tab)) g.note = QRect(c.left() + 8, userTop + 18, c.width() - 16, 16);
    g.tagAnchor = QPointF(c.right() + 1 - 12, c.top() + 4);
    g.tagRadius = 4;
    g.keyMark = QRect(c.left() + 12, c.top() + 4, 16, 16);
    return g;
  }
  g.platform = QRect(c.left(), c.top(), kTilePlatformWidth, c.height());
  g.text = QRect(g.platform.right() + 1, c.top(), c.width() - kTilePlatformWidth, c.height());
  g.trailing = QRect(g.text.right() - kMoreSize - 4, g.text.center().y() - kMoreSize / 2, kMoreSize, kMoreSize);
  const int textLeft = g.text.left() + 8, textRight = g.trailing.left() - 4;
  const int half = c.height() / 2;
  g.nameLine = QRect(textLeft, c.top() + 2, textRight - textLeft, half - 2);
  g.dot = QRect(textLeft, g.nameLine.center().y() - 5, 10, 10);
  const QFontMetrics fm(cardFont(QFont(), 9));
  // The user line is only as wide as its text, up to the room before the button, because the note
  // follows on the same line.
  const int userWidth = qMin(fm.horizontalAdvance(userLine(peer, hideUsername())) + 2, textRight - textLeft);
  g.userLine = QRect(textLeft, c.top() + half, userWidth, half - 2);
  if (showsNote(peer, look_.tab)) {
    const int noteLeft = g.userLine.right() + (uiType() == PeerUiType::list ? 32 : 4);
    if (noteLeft < textRight) g.note = QRect(noteLeft, g.userLine.top(), textRight - noteLeft, g.userLine.height());
  }
  g.tagAnchor = QPointF(c.right() + 1 - 10, c.top() + 2);
  g.tagRadius = 3;
  g.keyMark = QRect(c.left() + 2, c.top() + 2, 10, 10);
  return g;
}

// The order decides where areas overlap: the button is tested first and the card itself last, as
// the answer for what nothing else claims. The dot's area is widened by 2 on each side, to 14 by
// 14, to make it easier to point at.
PeerCardDelegate::Part PeerCardDelegate::hit(const QRect &item, const Peer &peer, QPoint pos) const {
  const Geometry g = layout(item, peer);
  if (!g.card.contains(pos)) return Part::none;
  if (g.trailing.contains(pos)) return Part::more;
  if (g.dot.adjusted(-2, -2, 2, 2).contains(pos)) return Part::onlineDot;
  if (g.userLine.contains(pos)) return Part::userLine;
  if (!g.note.isEmpty() && g.note.contains(pos)) return Part::note;
  return Part::card;
}

const QPixmap &PeerCardDelegate::platformImage(const QString &platform, int size) const {
  // The size is part of the key, since the grid needs the image at 60 and the other looks at 30.
  // Each pair is loaded once and later paints reuse it.
  const QString key = platform + QLatin1Char('/') + QString::number(size);
  auto it = platformImages_.find(key);
  if (it == platformImages_.end()) it = platformImages_.insert(key, getPlatformImage(platform, size));
  return *it;
}

void PeerCardDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const Peer peer = index.data(Peers::PeerRole).value<Peer>();
  const Geometry g = layout(option.rect, peer);
  const QPalette &pal = option.palette;
  const bool grid = uiType() == PeerUiType::grid;
  const int radius = cornerRadius();
  QPainter &p = *painter;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);

  QPainterPath clip;
  clip.addRoundedRect(QRectF(g.card), grid ? 14 : 5, grid ? 14 : 5);
  // The clip rounds the card's corners, so the two areas below can be filled as plain rectangles.
  p.setClipPath(clip);
  // One peer keeps one colour everywhere: the colour comes from its id and platform.
  p.fillRect(g.platform, str2color(peer.id + peer.platform, 127));
  p.fillRect(g.text, pal.color(QPalette::Base));
  const int imageSize = grid ? 60 : 30;
  const QPixmap &image = platformImage(peer.platform, imageSize);
  const QPoint imageAt = grid ? QPoint(g.platform.center().x() - imageSize / 2, g.platform.top() + 16)
                              : g.platform.center() - QPoint(imageSize / 2, imageSize / 2);
  p.drawPixmap(imageAt, image);
  if (look_.showKeyMark && look_.showKeyMark(peer)) paintKeyMark(p, g.keyMark, Qt::white);

  // Texts are drawn, never interpreted: a peer's texts cannot carry markup.
  const QString name = peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
  const QString user = userLine(peer, hideUsername());
  paintOnlineDot(p, QRectF(g.dot).center(), peer.online);
  const QFont nameFont = cardFont(option.font, grid ? 10 : 9.5, true);
  p.setFont(nameFont);
  p.setPen(pal.color(QPalette::Text));
  // Leaves room for the dot, which stands at the start of the name line: 10 for the dot and 6 for
  // the gap.
  const QRect nameText = g.nameLine.adjusted(g.dot.width() + 6, 0, 0, 0);
  p.drawText(nameText, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, nameText.width()));
  const QFont userFont = cardFont(option.font, grid ? 9 : 8.5);
  const QColor userColor = grid ? withAlpha(Qt::white, 0.7) : withAlpha(pal.color(QPalette::Text), 0.6);
  p.setFont(userFont);
  p.setPen(userColor);
  const int align = (grid ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter;
  p.drawText(g.userLine, align, QFontMetrics(userFont).elidedText(user, Qt::ElideRight, g.userLine.width()));
  if (!g.note.isEmpty()) {
    const QFont noteFont = cardFont(option.font, grid ? 8 : 8.5);
    p.setFont(noteFont);
    p.setPen(grid ? withAlpha(Qt::white, 0.38) : userColor);
    p.drawText(g.note, align, QFontMetrics(noteFont).elidedText(noteLine(peer.note), Qt::ElideRight, g.note.width()));
  }

  if (!peer.tags.isEmpty()) {
    QList<QColor> colors;
    for (const QString &tag : TagPainter::frontN(peer.tags))
      colors << (look_.tagColor ? look_.tagColor(tag) : str2color(tag));
    TagPainter(colors, g.tagRadius).paint(p, g.tagAnchor);
  }

  const bool hovered = option.state & QStyle::State_MouseOver;
  // In multi-selection the check box takes the place of the more button. It uses the same area, so
  // hit reports that spot as Part::more in both modes.
  if (look_.multiSelection && look_.multiSelection()) {
    const bool ticked = look_.isSelected && look_.isSelected(peer.id);
    // The test for an empty id keeps a peer without one from matching an anchor that is also
    // empty.
    const bool anchor = look_.shiftAnchor && !peer.id.isEmpty() && look_.shiftAnchor() == peer.id;
    paintCheckBox(p, g.trailing.adjusted(grid ? 0 : -4, 0, grid ? 0 : -4, 0), ticked, anchor, pal);
  } else {
    paintMoreButton(p, g.trailing, hovered, pal);
  }
  // The frame is drawn unclipped so that the clip does not cut its rounded edge. Inset by 1 with a
  // pen 2 wide, it covers the outer 2 pixels and stays within the card.
  p.setClipping(false);
  if (hovered) {
    p.setPen(QPen(QColor::fromRgba(0xFF4A7ABD), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(g.card).adjusted(1, 1, -1, -1), radius, radius);
  }
  p.restore();
}

bool PeerCardDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) {
  if (!event || !index.isValid()) return false;
  const Peer peer = index.data(Peers::PeerRole).value<Peer>();
  QString text;
  switch (hit(option.rect, peer, event->pos())) {
    case Part::onlineDot: text = tr_(peer.online ? QStringLiteral("Online") : QStringLiteral("Offline")); break;
    case Part::userLine: text = userLine(peer, hideUsername()); break;
    case Part::note: text = peer.note; break;
    // The button shows the same tags as the bare card, so moving onto it does not lose the
    // tooltip.
    case Part::card:
    case Part::more: text = tagsToolTip(peer); break;
    case Part::none: break;
  }
  // Hides a tooltip left from another part, which would otherwise keep describing the wrong thing.
  // Returning true marks the event as handled even when there is nothing to show.
  if (text.isEmpty()) {
    QToolTip::hideText();
    return true;
  }
  QToolTip::showText(event->globalPos(), plainToolTip(text), view);
  return true;
}
