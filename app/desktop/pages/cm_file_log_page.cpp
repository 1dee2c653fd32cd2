/*
 * Lists the jobs of the file model's current job table as cards, or shows a "No transfers in
 * progress" card when there are none. The page follows currentJobTable and hands each table to the
 * list model, which turns the table's signals into row inserts, data changes or resets. Inserts
 * and resets in turn make the page choose between the list and the empty card. The delegate reads
 * whole entries from the model by row, and takes both a card's height and its lines from
 * cmFileLogRowParts, so sizeHint and paint must change together.
 */
#include "cm_file_log_page.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

#include "common/formatting.h"
#include "common/my_theme.h"
#include "common/translate.h"
#include "desktop/widgets/cm_icons.h"
#include "models/session_ffi.h"
#include "log.h"

namespace {

constexpr int kLogPageMargin = 12;
// The gap belongs to the row: sizeHint adds it to the height and paint leaves it free below the
// card.
constexpr int kLogRowGap = 5;
constexpr int kLogCardPad = 8;
constexpr int kLogActionLeft = 15;
constexpr int kLogActionWidth = 50;
// With the two values above, the texts begin 15 + 50 + 16 = 81 pixels from the card's left edge.
constexpr int kLogActionGap = 16;
constexpr int kLogBarHeight = 16;
// The action's text may spread 5 pixels beyond the column on each side.
constexpr int kLogActionTextWidth = kLogActionWidth + 10;
constexpr int kLogActionIcon = 20;

bool isTransferAction(CmFileAction a) { return a == CmFileAction::remoteToLocal || a == CmFileAction::localToRemote; }

// 85% of the base size but at least 6 points: 10 points give 8.5, while 7 would give 5.95 and so
// become 6.
QFont logSmallFont(const QFont &base) {
  QFont f = base;
  f.setPointSizeF(std::max(6.0, base.pointSizeF() * 0.85));
  return f;
}

// Both transfer directions share the arrow, which paint turns round for localToRemote. No icon
// means that the action's text isn't drawn either.
std::optional<CmIcon> logActionIcon(CmFileAction a) {
  switch (a) {
    case CmFileAction::none: return std::nullopt;
    case CmFileAction::remoteToLocal:
    case CmFileAction::localToRemote: return CmIcon::arrow;
    case CmFileAction::remove: return CmIcon::remove;
    case CmFileAction::createDir: return CmIcon::newFolder;
    case CmFileAction::rename: return CmIcon::fileMove;
  }
  return std::nullopt;
}

}  // namespace

// ---- Rows ----

void CmFileLogListModel::setTable(CmFileTable *table) {
  // Setting the same table again must not connect its signals a second time, or each change would
  // be handled twice.
  if (table_ == table) return;
  if (table_) disconnect(table_, nullptr, this, nullptr);
  beginResetModel();
  table_ = table;
  rows_ = table ? int(table->entries.size()) : 0;
  endResetModel();
  if (!table) return;
  // A row change comes first and is followed by the table's general change, which then has
  // nothing left to do.
  auto pending = std::make_shared<bool>(false);
  // The flag is made anew for each table, so a row change of the former table can't swallow the
  // first general change of the next.
  connect(table, &CmFileTable::rowChanged, this, [this, pending](int row) {
    *pending = true;
    sync(row);
  });
  connect(table, &CmFileTable::changed, this, [this, pending] {
    if (std::exchange(*pending, false)) return;
    sync(-1);
  });
  // When this signal comes, the table's own members are already gone, so the rows are dropped
  // without looking at its entries.
  connect(table, &QObject::destroyed, this, [this] {
    beginResetModel();
    rows_ = 0;
    endResetModel();
  });
}

// Compares the table's length with rows_, the count the views were last told of, which moves only
// between a begin and an end call. changedRow is -1 when the row isn't known. Growth is taken as
// appended: from 3 to 5 entries, rows 3 and 4 are inserted, and with -1 rows 0 to 2 are refreshed
// as well.
void CmFileLogListModel::sync(int changedRow) {
  const int n = table_ ? int(table_->entries.size()) : 0;
  const int old = rows_;
  if (n > old) {
    beginInsertRows({}, old, n - 1);
    rows_ = n;
    endInsertRows();
    // A changed row at or beyond the old count has just been inserted, so it needs no further
    // signal.
    if (changedRow >= 0 && changedRow < old) emit dataChanged(index(changedRow), index(changedRow));
    else if (changedRow < 0 && old > 0) emit dataChanged(index(0), index(old - 1));
  } else if (n == old) {
    if (n == 0) return;
    if (changedRow >= 0 && changedRow < n) emit dataChanged(index(changedRow), index(changedRow));
    else emit dataChanged(index(0), index(n - 1));
  } else {
    // A shorter table doesn't tell which rows went, so the views start afresh.
    beginResetModel();
    rows_ = n;
    endResetModel();
  }
}

// Checks the announced count and the table's real length, since the two can differ until sync has
// run. The pointer leads into the table's own entries: use it at once and don't keep it.
const CmFileLog *CmFileLogListModel::entry(int row) const {
  if (!table_ || row < 0 || row >= rows_ || row >= table_->entries.size()) return nullptr;
  return &table_->entries[row];
}

QVariant CmFileLogListModel::data(const QModelIndex &index, int role) const {
  const CmFileLog *e = entry(index.row());
  if (!e) return {};
  // The client's names with control and bidirectional characters written out.
  if (role == Qt::DisplayRole) return cv::escapeControls(e->fileName);
  if (role == Qt::ToolTipRole) return plainToolTip(cv::escapeControls(e->fileName));
  return {};
}

// A running job of known size shows total, speed and progress; a transfer that isn't running shows
// its status, with the total if the size is known. A running job of size 0 shows its name alone.
// Progress requires a size above 0, which paint relies on when it divides by it.
CmFileLogRowParts cmFileLogRowParts(const CmFileLog &e) {
  CmFileLogRowParts parts;
  const bool running = e.status == JobState::inProgress;
  parts.total = e.totalSize > 0;
  parts.speed = e.totalSize > 0 && running;
  parts.progress = e.totalSize > 0 && running;
  parts.status = isTransferAction(e.action) && !running;
  return parts;
}

QString cmFileActionText(CmFileAction action) {
  switch (action) {
    case CmFileAction::none: return {};
    case CmFileAction::remoteToLocal: return QStringLiteral("Send");
    case CmFileAction::localToRemote: return QStringLiteral("Receive");
    case CmFileAction::remove: return QStringLiteral("Delete");
    case CmFileAction::createDir: return QStringLiteral("Create Folder");
    case CmFileAction::rename: return QStringLiteral("Rename");
  }
  return {};
}

// Fills each line with as many words as fit. If "Create Folder" is wider than the column, it
// becomes "Create" and "Folder". A first word is taken whatever its width, and one too wide is
// elided at the end. Empty text gives no lines.
QStringList cmFileActionLines(const QString &text, const QFontMetrics &metrics, int width) {
  QStringList lines;
  QString line;
  for (const QString &word : text.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
    const QString joined = line.isEmpty() ? word : line + QLatin1Char(' ') + word;
    if (line.isEmpty() || metrics.horizontalAdvance(joined) <= width) {
      line = joined;
      continue;
    }
    lines << line;
    line = word;
  }
  if (!line.isEmpty()) lines << line;
  for (QString &l : lines) l = metrics.elidedText(l, Qt::ElideRight, width);
  return lines;
}

// Rounded to whole percents, so 996 of 1000 already reads "100%". An unknown or zero size gives
// "0%" instead of a division by zero.
QString cmFileLogPercent(const CmFileLog &e) {
  if (e.totalSize <= 0) return QStringLiteral("0%");
  return QString::number(double(e.finishedSize) / double(e.totalSize) * 100.0, 'f', 0) + QLatin1Char('%');
}

// ---- Delegate ----

CmFileLogDelegate::CmFileLogDelegate(cv::WindowContext &context, QObject *parent)
    : QStyledItemDelegate(parent), context_(&context) {}

// Each text is translated once and then kept, because painting asks for the same few words again
// and again.
QString CmFileLogDelegate::tr_(const QString &text) const {
  if (text.isEmpty() || !context_) return text;
  auto it = translated_.find(text);
  if (it == translated_.end()) it = translated_.insert(text, translate(*context_, text));
  return *it;
}

// Call measure() first: the lines are wrapped for measuredFont_. The reference leads into the
// cache, which measure() clears when the font changes.
const QStringList &CmFileLogDelegate::actionLines(CmFileAction action) const {
  auto it = actionLines_.find(int(action));
  if (it == actionLines_.end())
    it = actionLines_.insert(int(action), cmFileActionLines(tr_(cmFileActionText(action)),
                                                            QFontMetrics(logSmallFont(measuredFont_)), kLogActionTextWidth));
  return *it;
}

void CmFileLogDelegate::measure(const QFont &font) const {
  if (lineHeight_ != 0 && measuredFont_ == font) return;
  measuredFont_ = font;
  lineHeight_ = QFontMetrics(font).height();
  smallHeight_ = QFontMetrics(logSmallFont(font)).height();
  // These lines were wrapped to the widths of the former font.
  actionLines_.clear();
}

QSize CmFileLogDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  // Asked for every row at each layout and for each updated row: the font measures are kept.
  measure(option.font);
  const auto *rows = qobject_cast<const CmFileLogListModel *>(index.model());
  const CmFileLog *e = rows ? rows->entry(index.row()) : nullptr;
  if (!e) return {option.rect.width(), 0};
  const CmFileLogRowParts parts = cmFileLogRowParts(*e);
  // With a line height of 20 and a small one of 17, a finished transfer of known size takes 16 +
  // 20 + 2 * 17 = 70 pixels; a running one has the bar and its gap on top, 90. The row gap then
  // makes them 75 and 95.
  int h = 2 * kLogCardPad + lineHeight_ + smallHeight_ * (int(parts.total) + int(parts.speed) + int(parts.status));
  if (parts.progress) h += 4 + kLogBarHeight;
  // The action column (picture over text) needs its own room.
  const int actionText = logActionIcon(e->action) ? int(actionLines(e->action).size()) : 0;
  // Decides the height of short cards: a folder creation with its name alone needs 36 pixels by
  // the measures above, but picture and two lines of text need 16 + 20 + 34 = 70.
  h = std::max(h, 2 * kLogCardPad + kLogActionIcon + smallHeight_ * std::max(1, actionText));
  return {option.rect.width(), h + kLogRowGap};
}

void CmFileLogDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const auto *rows = qobject_cast<const CmFileLogListModel *>(index.model());
  const CmFileLog *e = rows ? rows->entry(index.row()) : nullptr;
  if (!e) return;
  const QPalette &pal = option.palette;
  const QColor label = MyTheme::tabbar(option.widget).unselectedTextColor;
  const QFont small = logSmallFont(option.font);
  const QRect card = option.rect.adjusted(0, 0, 0, -kLogRowGap);
  // The painter is shared with the other rows, so pen, font and hints are put back at the end; the
  // return for a missing entry comes before this.
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(card), 15, 15);
  painter->fillPath(path, pal.color(QPalette::Base));

  // The action column.
  const QRect action(card.left() + kLogActionLeft, card.top() + kLogCardPad, kLogActionWidth, card.height() - 2 * kLogCardPad);
  if (auto icon = logActionIcon(e->action)) {
    const QRectF pic(action.center().x() - kLogActionIcon / 2, action.top(), kLogActionIcon, kLogActionIcon);
    if (e->action == CmFileAction::localToRemote) {
      painter->save();
      // Moves the origin to the picture's centre, so that the half turn leaves the arrow in its
      // place; the rectangle is then shifted to lie around that origin.
      painter->translate(pic.center());
      painter->rotate(180);
      paintCmIcon(*painter, *icon, pic.translated(-pic.center()), label);
      painter->restore();
    } else {
      paintCmIcon(*painter, *icon, pic, label);
    }
    painter->setPen(label);
    painter->setFont(small);
    // The font may differ from the one last measured, and both actionLines and smallHeight_ depend
    // on it.
    measure(option.font);
    int y = action.top() + kLogActionIcon;
    const int left = action.left() - (kLogActionTextWidth - kLogActionWidth) / 2;
    for (const QString &line : actionLines(e->action)) {
      painter->drawText(QRect(left, y, kLogActionTextWidth, smallHeight_), Qt::AlignHCenter | Qt::AlignTop, line);
      y += smallHeight_;
    }
  }

  // The column of texts.
  const int left = action.right() + 1 + kLogActionGap;
  // A card 300 pixels wide from x = 0 has its right edge at 299, which leaves 299 - 8 - 81 = 210
  // for the texts.
  const int width = card.right() - kLogCardPad - left;
  int y = card.top() + kLogCardPad;
  const QFontMetrics fm(option.font), sfm(small);
  painter->setPen(pal.color(QPalette::Text));
  painter->setFont(option.font);
  painter->drawText(QRect(left, y, width, fm.height()), Qt::AlignLeft | Qt::AlignVCenter,
                    fm.elidedText(cv::escapeControls(e->fileName), Qt::ElideMiddle, width));
  y += fm.height();
  const CmFileLogRowParts parts = cmFileLogRowParts(*e);
  painter->setFont(small);
  painter->setPen(pal.color(QPalette::PlaceholderText));
  // Draws one line and moves y below it, so the order of the calls is the order on the card.
  auto smallLine = [&](const QString &text) {
    painter->drawText(QRect(left, y, width, sfm.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
    y += sfm.height();
  };
  if (parts.total) smallLine(tr_(QStringLiteral("Total")) + QLatin1Char(' ') + readableFileSize(double(e->totalSize)));
  if (parts.speed)
    smallLine(tr_(QStringLiteral("Speed")) + QLatin1Char(' ') + readableFileSize(e->speed) + QStringLiteral("/s"));
  if (parts.status) smallLine(e->display([this](const QString &t) { return tr_(t); }));
  if (parts.progress) {
    y += 4;
    const QRectF bar(left, y, width, kLogBarHeight);
    QPainterPath track;
    track.addRoundedRect(bar, 4, 4);
    painter->fillPath(track, pal.color(QPalette::AlternateBase));
    // Kept within 0 and 1 so that the filled part never leaves the track: 80 of 200 bytes fill 0.4
    // of it.
    const double fraction = std::clamp(double(e->finishedSize) / double(e->totalSize), 0.0, 1.0);
    QPainterPath done;
    done.addRoundedRect(QRectF(bar.left(), bar.top(), bar.width() * fraction, bar.height()), 4, 4);
    painter->fillPath(done, QColor(MyTheme::kAccent));
    painter->setPen(pal.color(QPalette::Text));
    painter->drawText(bar, Qt::AlignCenter, cmFileLogPercent(*e));
  }
  painter->restore();
}

// ---- Page ----

FileTransferLogPage::FileTransferLogPage(cv::WindowContext &context, CmFileModel *model, QWidget *parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("cvFileTransferLogPage"));
  // A model passed in wins over the registered one. With neither, the page stays on its empty
  // card.
  if (!model)
    if (auto global = context.registry().find<FFI>()) model = global->cmFileModel();
  model_ = model;

  stack_ = new QStackedLayout(this);
  stack_->setContentsMargins(kLogPageMargin, kLogPageMargin, kLogPageMargin, kLogPageMargin);

  empty_ = new QWidget(this);
  empty_->setObjectName(QStringLiteral("cvFileLogEmpty"));
  auto *emptyCol = new QVBoxLayout(empty_);
  emptyCol->addStretch(1);
  auto *picture = new QLabel(empty_);
  picture->setAlignment(Qt::AlignCenter);
  picture->setPixmap(cmIcon(CmIcon::transfer, MyTheme::tabbar(this).unselectedTextColor, 40).pixmap(40, 40));
  emptyCol->addWidget(picture);
  emptyCol->addSpacing(10);
  auto *text = new QLabel(translate(context, QStringLiteral("No transfers in progress")), empty_);
  text->setObjectName(QStringLiteral("cvFileLogEmptyText"));
  text->setTextFormat(Qt::PlainText);
  text->setAlignment(Qt::AlignCenter);
  text->setWordWrap(true);
  QFont f = text->font();
  f.setPointSizeF(f.pointSizeF() * 1.2);
  text->setFont(f);
  emptyCol->addWidget(text);
  emptyCol->addStretch(1);
  stack_->addWidget(empty_);

  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("cvFileLogList"));
  list_->setFrameShape(QFrame::NoFrame);
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  list_->setResizeMode(QListView::Adjust);
  rows_ = new CmFileLogListModel(list_);
  list_->setModel(rows_);
  list_->setItemDelegate(new CmFileLogDelegate(context, list_));
  stack_->addWidget(list_);

  // Connected before the first setTable, whose reset then already reaches follow(). Changes within
  // rows leave the count alone and need no switch.
  connect(rows_, &QAbstractItemModel::rowsInserted, this, [this] { follow(); });
  connect(rows_, &QAbstractItemModel::modelReset, this, [this] { follow(); });
  if (model_) {
    model_->currentJobTable.bind(this, [this](CmFileTable *const &table) { rows_->setTable(table); });
    // Takes the table that is current now; should the binding have delivered it already, setTable
    // ignores the repeat.
    rows_->setTable(model_->currentJobTable.value());
  }
  // Needed when no table was set, since no reset has then chosen a card.
  follow();
}

bool FileTransferLogPage::showsEmptyCard() const { return stack_->currentWidget() == empty_; }

void FileTransferLogPage::follow() { stack_->setCurrentWidget(rows_->rowCount() > 0 ? static_cast<QWidget *>(list_) : empty_); }
