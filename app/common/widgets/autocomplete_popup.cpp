#include "common/widgets/autocomplete_popup.h"

#include <QGraphicsDropShadowEffect>
#include <QListView>
#include <QPainter>
#include <QProgressBar>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "common/formatter/id_formatter.h"

int autocompleteListMaxHeight(int optionCount) {
  int h = 50 * optionCount;
  if (optionCount == 1) h = 52;
  if (optionCount == 3) h = 146;
  if (optionCount == 4) h = 193;
  return std::clamp(h, 0, 200);
}

void AutocompleteOptionsModel::setOptions(const QList<Peer> &options) {
  bool sameRows = options.size() == options_.size();
  for (qsizetype i = 0; sameRows && i < options.size(); ++i) sameRows = options[i].id == options_[i].id;
  if (!sameRows) {
    beginResetModel();
    options_ = options;
    endResetModel();
    return;
  }
  for (qsizetype i = 0; i < options.size(); ++i) {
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

void AutocompletePeerDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const {
  const Peer peer = index.data(Peers::PeerRole).value<Peer>();
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  const QRect r = option.rect;
  if (option.state & (QStyle::State_MouseOver | QStyle::State_Selected))
    painter->fillRect(r, option.palette.color(QPalette::AlternateBase));

  // Online dot.
  painter->setPen(Qt::NoPen);
  painter->setBrush(peer.online ? QColor(0xFF32BEA6) : QColor(0xFFE04F5F));
  painter->drawEllipse(QRectF(r.left() + 12, r.center().y() - 4, 8, 8));

  // Texts are drawn, never interpreted: a peer's name cannot carry markup.
  const QRect textRect = r.adjusted(30, 6, -8, -6);
  QFont title = option.font;
  title.setPointSizeF(title.pointSizeF() + 1);
  painter->setFont(title);
  painter->setPen(option.palette.color(QPalette::Text));
  const QFontMetrics fm(title);
  const int half = textRect.height() / 2;
  painter->drawText(QRect(textRect.left(), textRect.top(), textRect.width(), half), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(formatID(peer.getId()), Qt::ElideRight, textRect.width()));
  QString sub = peer.username;
  if (!peer.hostname.isEmpty()) sub += (sub.isEmpty() ? QString() : QStringLiteral("@")) + peer.hostname;
  if (sub.isEmpty() && !peer.alias.isEmpty()) sub = formatID(peer.id);
  painter->setFont(option.font);
  QColor subColor = option.palette.color(QPalette::Text);
  subColor.setAlphaF(0.6f);
  painter->setPen(subColor);
  painter->drawText(QRect(textRect.left(), textRect.top() + half, textRect.width(), textRect.height() - half),
                    Qt::AlignLeft | Qt::AlignVCenter,
                    QFontMetrics(option.font).elidedText(sub, Qt::ElideRight, textRect.width()));
  painter->restore();
}

QSize AutocompletePeerDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const {
  return {AutocompletePopup::kMaxWidth, 48};
}

AutocompletePopup::AutocompletePopup(QWidget *parent) : QFrame(parent) {
  setObjectName(QStringLiteral("autocompletePopup"));
  setFrameShape(QFrame::StyledPanel);
  setStyleSheet(QStringLiteral("#autocompletePopup { border-radius: 5px; background: palette(base); }"));
  auto *shadow = new QGraphicsDropShadowEffect(this);
  shadow->setColor(QColor(0, 0, 0, 77));
  shadow->setBlurRadius(5);
  shadow->setOffset(0, 1);
  setGraphicsEffect(shadow);
  setMaximumWidth(kMaxWidth);

  model_ = new AutocompleteOptionsModel(this);
  list_ = new QListView;
  list_->setModel(model_);
  list_->setItemDelegate(new AutocompletePeerDelegate(list_));
  list_->setUniformItemSizes(true);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  list_->setFocusPolicy(Qt::NoFocus);
  list_->setContentsMargins(0, 5, 0, 0);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  connect(list_, &QListView::clicked, this, [this](const QModelIndex &index) {
    emit peerChosen(index.data(Peers::PeerRole).value<Peer>());
  });

  busy_ = new QProgressBar;
  busy_->setRange(0, 0);
  busy_->setTextVisible(false);
  busy_->setMaximumSize(40, 6);
  auto *busyBox = new QWidget;
  busyBox->setFixedHeight(80);
  auto *busyLayout = new QVBoxLayout(busyBox);
  busyLayout->addWidget(busy_, 0, Qt::AlignCenter);

  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(0, 5, 0, 0);
  stack_->addWidget(list_);
  stack_->addWidget(busyBox);
}

void AutocompletePopup::setOptions(const QList<Peer> &options) {
  const bool placeholder = options.size() == 1 && options.first().id.isEmpty();
  model_->setOptions(placeholder ? QList<Peer>() : options);
  stack_->setCurrentIndex(placeholder ? 1 : 0);
  setFixedHeight(autocompleteListMaxHeight(int(options.size())) + (placeholder ? 0 : 5));
}

bool AutocompletePopup::showsBusy() const { return stack_->currentIndex() == 1; }
