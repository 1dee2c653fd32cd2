/*
 * Shows peers that match typed text as a rounded list below a shadow, or a busy bar while the
 * single placeholder entry stands in for results. setOptions() feeds the model, picks the page and
 * sets the height; the delegate then paints each row from the Peer that the model hands out by
 * role. The highlight is kept in the list's selection model and moved by the owner through
 * moveHighlight(), since the list itself takes no focus. A click reports its peer by signal, while
 * peerAt() lets the owner look up a highlighted row.
 */
#include "common/widgets/autocomplete_popup.h"

#include <QGraphicsDropShadowEffect>
#include <QListView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "common/colors.h"
#include "common/formatter/id_formatter.h"
#include "common/formatting.h"
#include "common/ui_helpers.h"
#include "common/widgets/peer_card_delegate.h"
#include "common/widgets/tag_painter.h"

// Two options give 100, three 146 and four 193; five would give 250 and are held at 200, from
// where the list scrolls. No options give 0.
int autocompleteListMaxHeight(int optionCount) {
  int h = 50 * optionCount;
  if (optionCount == 1) h = 52;
  if (optionCount == 3) h = 146;
  if (optionCount == 4) h = 193;
  return std::clamp(h, 0, 200);
}

void AutocompleteOptionsModel::setOptions(const QList<Peer> &options) {
  // With the same ids in the same order the rows are updated in place, which keeps the highlight
  // and the scroll position while, say, only an online state changes. Any other difference in ids
  // resets the model, and the view then drops its current row.
  bool sameRows = options.size() == options_.size();
  for (qsizetype i = 0; sameRows && i < options.size(); ++i) sameRows = options[i].id == options_[i].id;
  if (!sameRows) {
    beginResetModel();
    options_ = options;
    endResetModel();
    return;
  }
  for (qsizetype i = 0; i < options.size(); ++i) {
    // Only peers that really changed are announced, so the others are not repainted.
    if (options[i] == options_[i]) continue;
    options_[i] = options[i];
    emit dataChanged(index(int(i)), index(int(i)));
  }
}

int AutocompleteOptionsModel::rowCount(const QModelIndex &parent) const {
  return parent.isValid() ? 0 : int(options_.size());
}

QVariant AutocompleteOptionsModel::data(const QModelIndex &index, int role) const {
  if (!index.isValid() || index.row() >= options_.size()) return {};
  const Peer &p = options_[index.row()];
  switch (role) {
    case Qt::DisplayRole:
      return p.getId();
    case Qt::ToolTipRole:
      return p.id;
    case Peers::IdRole:
      return p.id;
    case Peers::OnlineRole:
      return p.online;
    case Peers::PeerRole:
      return QVariant::fromValue(p);
    default:
      return {};
  }
}

// With the alias "Office" and the id 123456789, the row reads "Office" followed by "(123456789)"
// from rawIdOf(). Without an alias the formatted id is the name and nothing follows it.
QString AutocompletePeerDelegate::nameOf(const Peer &peer) {
  return peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
}

QString AutocompletePeerDelegate::rawIdOf(const Peer &peer) {
  return peer.alias.isEmpty() ? QString() : QStringLiteral("(") + peer.id + QStringLiteral(")");
}

void AutocompletePeerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const {
  const Peer peer = index.data(Peers::PeerRole).value<Peer>();
  QPainter &p = *painter;
  // Clip, font and pen are changed below; without the matching restore() they would carry over
  // into the next row.
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRect tile(option.rect.left(), option.rect.top(), option.rect.width(), kTileHeight);
  QPainterPath clip;
  clip.addRoundedRect(QRectF(tile), 5, 5);
  // The clip rounds the outer corners of both the square and the text background, which are filled
  // as plain rectangles.
  p.setClipPath(clip);
  // The platform square, in the colour that one peer keeps everywhere.
  const QRect square(tile.left(), tile.top(), kTileHeight, kTileHeight);
  p.fillRect(square, str2color(peer.id + peer.platform, 0x7F));
  p.drawPixmap(square.center() - QPoint(14, 14), getPlatformImage(peer.platform, 30));
  // QRect::right() is the last pixel inside, so one more starts the text area flush against the
  // square.
  const QRect text(square.right() + 1, tile.top(), tile.width() - kTileHeight, kTileHeight);
  QColor background = option.palette.color(QPalette::Base);
  if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
    background = option.palette.color(QPalette::AlternateBase);
  p.fillRect(text, background);

  // Texts are drawn, never interpreted: a peer's name cannot carry markup.
  const int half = kTileHeight / 2;
  const QPointF dot(text.left() + 8 + 3, text.top() + half / 2 + 1);
  paintOnlineDot(p, dot, peer.online);
  // Left padding, the width of the dot and a gap: the text begins 22 pixels into its area, and the
  // dot's centre above uses the same 8.
  const int textLeft = text.left() + 8 + 6 + 8;
  const int textWidth = text.right() - textLeft - 4;
  QFont small = option.font;
  small.setPointSizeF(8.5);
  QColor smallColor = option.palette.color(QPalette::Text);
  smallColor.setAlphaF(0.6f);
  const QFontMetrics smallMetrics(small);
  const QString raw = rawIdOf(peer);
  // The id in brackets gets at most half the width, so a long one cannot push the name out: of 200
  // pixels, an id needing 134 gets 100 and the name keeps 100.
  const int rawWidth = raw.isEmpty() ? 0 : qMin(smallMetrics.horizontalAdvance(raw) + 4, textWidth / 2);
  p.setFont(option.font);
  p.setPen(option.palette.color(QPalette::Text));
  const int nameWidth = textWidth - rawWidth;
  const QString name = QFontMetrics(option.font).elidedText(nameOf(peer), Qt::ElideRight, nameWidth);
  p.drawText(QRect(textLeft, text.top() + 2, nameWidth, half - 2), Qt::AlignLeft | Qt::AlignVCenter, name);
  p.setFont(small);
  p.setPen(smallColor);
  if (!raw.isEmpty()) {
    // Measured from the name as elided, so the id follows right after what is really drawn.
    const int nameEnd = textLeft + QFontMetrics(option.font).horizontalAdvance(name) + 4;
    p.drawText(QRect(nameEnd, text.top() + 2, rawWidth, half - 2), Qt::AlignLeft | Qt::AlignVCenter,
               smallMetrics.elidedText(raw, Qt::ElideRight, rawWidth));
  }
  p.drawText(QRect(textLeft, text.top() + half, textWidth, half - 2), Qt::AlignLeft | Qt::AlignVCenter,
             smallMetrics.elidedText(PeerCardDelegate::userLine(peer, false), Qt::ElideRight, textWidth));
  if (!peer.tags.isEmpty()) {
    QList<QColor> colors;
    // The tagColor callback is optional; without it the colour is derived from the tag's text.
    for (const QString &tag : TagPainter::frontN(peer.tags)) colors << (tagColor ? tagColor(tag) : str2color(tag));
    TagPainter(colors, 3).paint(p, QPointF(tile.right() + 1 - 10, tile.top() + 5));
  }
  p.restore();
}

// The same size for every row, which setUniformItemSizes() on the list relies on.
QSize AutocompletePeerDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
  return {AutocompletePopup::kMaxWidth, 48};
}

bool AutocompletePeerDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &,
                                         const QModelIndex &index) {
  if (!event || !index.isValid()) return false;
  const Peer peer = index.data(Peers::PeerRole).value<Peer>();
  if (peer.tags.isEmpty()) {
    QToolTip::hideText();
    // Reported as handled even without tags, so the default tooltip, which would show the model's
    // ToolTipRole text, does not appear.
    return true;
  }
  const QString tags = (translate ? translate(QStringLiteral("Tags")) : QStringLiteral("Tags")) + QStringLiteral(": ") +
                       peer.tags.join(QStringLiteral(", "));
  QToolTip::showText(event->globalPos(), plainToolTip(tags), view);
  return true;
}

AutocompletePopup::AutocompletePopup(QWidget *parent) : QFrame(parent) {
  setObjectName(QStringLiteral("autocompletePopup"));
  // The rounded surface is painted from the live palette (see paintEvent): a colour taken into a
  // style sheet of its own would stay the one of the theme in force when the popup was made.
  setFrameShape(QFrame::NoFrame);
  auto *shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 77));
  shadow->setBlurRadius(5);
  shadow->setOffset(0, 1);
  setGraphicsEffect(shadow);
  setMaximumWidth(kMaxWidth);

  model_ = new AutocompleteOptionsModel(this);
  // Made without a parent: the stacked layout below gives the list and the busy box to this popup,
  // which then owns them.
  list_ = new QListView;
  list_->setModel(model_);
  delegate_ = new AutocompletePeerDelegate(list_);
  list_->setItemDelegate(delegate_);
  list_->setUniformItemSizes(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  // Typing must stay in the input field, so a click on a row must not take the focus.
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setContentsMargins(0, 5, 0, 0);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex &index) {
    emit peerChosen(index.data(Peers::PeerRole).value<Peer>());
  });

  busy_ = new QProgressBar;
  // An empty range makes Qt show a moving bar without a percentage.
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setMaximumSize(40, 6);
  auto *busyBox = new QWidget;
  busyBox->setFixedHeight(80);
  auto *busyLayout = new QVBoxLayout(busyBox);
  busyLayout->addWidget(busy_, 0, Qt::AlignCenter);

  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 5, 0, 0);
  // The order of the pages matters: setOptions() and showsBusy() take index 0 for the list and 1
  // for the busy box.
  stack_->addWidget(list_);
  stack_->addWidget(busyBox);
}

void AutocompletePopup::setOptions(const QList<Peer> &options) {
  // One peer with an empty id is the sign for "still loading". It is kept out of the model, so it
  // can be neither highlighted nor chosen.
  const bool placeholder = options.size() == 1 && options.first().id.isEmpty();
  model_->setOptions(placeholder ? QList<Peer>() : options);
  stack_->setCurrentIndex(placeholder ? 1 : 0);
  // The 5 added for the list matches the stack's top margin: two peers give 100 + 5 = 105.
  setFixedHeight(autocompleteListMaxHeight(int(options.size())) + (placeholder ? 0 : 5));
}

void AutocompletePopup::paintEvent(QPaintEvent *) {
  paintRoundedBase(this, 5);
}

bool AutocompletePopup::showsBusy() const { return stack_->currentIndex() == 1; }

int AutocompletePopup::highlightedRow() const {
  const QModelIndex current = list_->currentIndex();
  // The current index alone is not enough: a row counts as highlighted only while it is selected
  // as well.
  return current.isValid() && list_->selectionModel()->isSelected(current) ? current.row() : -1;
}

void AutocompletePopup::moveHighlight(int step) {
  const int rows = model_->rowCount();
  if (rows == 0) return;
  // No highlight counts as row -1, so a step down from there reaches row 0, and a step up from row
  // 0 clears the highlight. At the last row a further step down stays put.
  const int row = std::clamp(highlightedRow() + step, -1, rows - 1);
  if (row < 0) {
    clearHighlight();
    return;
  }
  const QModelIndex index = model_->index(row);
  // Moving the highlight does not emit clicked(), so peerChosen is not sent by the keys alone.
  list_->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
  list_->scrollTo(index);
}

// Clears the current index together with the selection, so the next step starts from -1 again.
void AutocompletePopup::clearHighlight() { list_->selectionModel()->clear(); }

Peer AutocompletePopup::peerAt(int row) const {
  // Takes the -1 of highlightedRow() as well and answers with a default Peer.
  if (row < 0 || row >= model_->rowCount()) return {};
  return model_->index(row).data(Peers::PeerRole).value<Peer>();
}

void AutocompletePopup::hideEvent(QHideEvent *event) {
  QFrame::hideEvent(event);
  // A list shown again starts with the keys in the field, not on a row left from before.
  clearHighlight();
}
