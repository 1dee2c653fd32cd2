/*
 * Shows one side of a file transfer, local or remote, as a pane with a platform badge, a location
 * bar, action buttons and a three-column list. The folder, its entries, the selection and the sort
 * order live in the FileBrowserSide: input here calls into it, and its signals bring the widgets
 * back in step. The header and the list forward their mouse and key events to FileManagerView,
 * which holds the column widths, the location mode and the double click and type-ahead state. The
 * session is held weakly, so work that needs it has to lock it first.
 */
#include "desktop/widgets/file_manager_view.h"

#include <QApplication>
#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include "common/formatting.h"
#include "common/core_helpers.h"
#include "common/my_theme.h"
#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"

namespace {

// Shared by the delegate's size hint, the fixed row sections of the list and the scroll position
// in jumpToEntry, so the three agree on where a row lies.
constexpr int kFileRowHeight = 30;
const QColor kAccent = QColor::fromRgba(MyTheme::kAccent);

// The button is both sender and context of the connection, so the stored callback goes away with
// it. An empty callback gives a button that does nothing when clicked.
QToolButton *toolButton(QWidget *parent, QStyle::StandardPixmap icon, const QString &tip, std::function<void()> onTap) {
  auto *b = new QToolButton(parent);
  b->setIcon(parent->style()->standardIcon(icon));
  b->setToolTip(tip);
  b->setAutoRaise(true);
  b->setIconSize(QSize(18, 18));
  QObject::connect(b, &QToolButton::clicked, b, [onTap = std::move(onTap)] {
    if (onTap) onTap();
  });
  return b;
}

// Paints a row: the card or accent background with rounded corners, the accent border while its
// context menu is open, then the cell's text (and the name cell's icon).
class FileRowDelegate : public QStyledItemDelegate {
 public:
  FileRowDelegate(FileManagerView &view, QObject *parent) : QStyledItemDelegate(parent), view_(view) {
    // Looked up once: a theme lookup per painted cell would cost more than the row itself.
    QStyle *style = view.style();
    drive_ = QPixmap::fromImage(iconHardDrive().scaled(16, 16, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    folder_ = style->standardIcon(QStyle::SP_DirIcon).pixmap(16, 16);
    file_ = style->standardIcon(QStyle::SP_FileIcon).pixmap(16, 16);
  }

  void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override {
    p->save();
    p->setRenderHint(QPainter::Antialiasing);
    const bool selected = index.data(FileListModel::SelectedRole).toBool();
    // Can be null when the model has no entry for the row, so the border, the icon and the indent
    // below each test it.
    const EntryPtr entry = view_.listModel()->entryAt(index.row());
    const QPalette &pal = option.palette;
    const QColor bg = selected ? kAccent : pal.color(QPalette::Base);
    QRectF r = option.rect;
    // The row is one rounded box drawn across its cells: round only the outer ends.
    const int col = index.column();
    QPainterPath path;
    const double radius = 5;
    // Inner sides are pushed out by the radius so that their round corners fall outside the clip.
    // A middle cell from x 200 to 300 gets a box from 195 to 305 and, cut back to 200 to 300,
    // shows straight edges there.
    QRectF box = r.adjusted(col == 0 ? 0 : -radius, 0, col == 2 ? 0 : radius, 0);
    path.addRoundedRect(box, radius, radius);
    p->setClipRect(r);
    p->fillPath(path, bg);
    // Compares entry pointers rather than row numbers, so the outline stays with its entry if the
    // rows change order under the open menu. The clip is still on and cuts away the inner vertical
    // strokes, which joins the three cells into one frame.
    if (entry && entry == view_.contextMenuEntry()) {
      p->setPen(QPen(kAccent, 1));
      p->drawPath(path);
    }
    p->setClipping(false);
    QRect text = option.rect.adjusted(4, 0, -4, 0);
    if (col == FileListModel::NameColumn && entry) {
      // Drives are tested before folders, so an entry that answers yes to both gets the drive
      // picture.
      const QPixmap &icon = entry->isDrive() ? drive_ : entry->isFolder() ? folder_ : file_;
      if (entry->isDrive()) p->setOpacity(0.7);
      p->drawPixmap(QRect(text.left(), text.center().y() - 8, 16, 16), icon);
      // Back to full strength, or a drive's name would be drawn as faint as its picture.
      p->setOpacity(1);
      // 16 pixels of icon and a gap of 6.
      text.setLeft(text.left() + 22);
    }
    QFont font = option.font;
    QColor color = pal.color(QPalette::Text);
    if (col != FileListModel::NameColumn) {
      font.setPointSizeF(col == FileListModel::ModifiedColumn ? 9 : 8);
      color = selected ? QColor::fromRgbF(1, 1, 1, 0.7) : QColor(Qt::gray);
    } else if (selected) {
      color = Qt::white;
    }
    p->setFont(font);
    p->setPen(color);
    const QString value = index.data(Qt::DisplayRole).toString();
    // Measured with the font just chosen, not option.font: the name column keeps the view's size
    // while the other two use 9 and 8 points, and the ellipsis has to fit the text as drawn.
    p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft, QFontMetrics(font).elidedText(value, Qt::ElideRight, text.width()));
    p->restore();
  }

  QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override { return {100, kFileRowHeight}; }

 private:
  FileManagerView &view_;
  QPixmap drive_, folder_, file_;
};

// Control is tested first, so it wins when both keys are held.
ClickModifier modifierOf(Qt::KeyboardModifiers m) {
  if (m & Qt::ControlModifier) return ClickModifier::control;
  if (m & Qt::ShiftModifier) return ClickModifier::shift;
  return ClickModifier::none;
}

}  // namespace

// ---- FileListHeader ----

FileListHeader::FileListHeader(FileManagerView &view, QWidget *parent) : QWidget(parent), view_(view) {
  setFixedHeight(25);
  const char *labels[3] = {"Name", "Modified", "Size"};
  const SortBy columns[3] = {SortBy::name, SortBy::modified, SortBy::size};
  for (int i = 0; i < 3; ++i) {
    auto *cell = new QToolButton(this);
    // Built from the untranslated label, so the object name is the same in each language while the
    // visible text is translated.
    cell->setObjectName(QStringLiteral("cvFileHeader_") + QString::fromLatin1(labels[i]));
    cell->setAutoRaise(true);
    cell->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    cell->setText(translate(view.context(), QString::fromLatin1(labels[i])));
    const SortBy column = columns[i];
    connect(cell, &QToolButton::clicked, this, [this, column] { view_.tapHeader(column); });
    cells_[i] = cell;
  }
  for (int i = 0; i < 2; ++i) {
    auto *d = new QWidget(this);
    d->setObjectName(QStringLiteral("cvFileHeaderDivider%1").arg(i));
    d->setCursor(Qt::SplitHCursor);
    d->setAutoFillBackground(true);
    QPalette pal = d->palette();
    pal.setColor(QPalette::Window, QColor(0xFFE0E0E0));
    d->setPalette(pal);
    // The dividers are plain widgets without handlers of their own; their presses, moves and
    // releases are worked out in eventFilter.
    d->installEventFilter(this);
    dividers_[i] = d;
  }
}

void FileListHeader::resizeEvent(QResizeEvent *) { relayout(); }

// Places the cells by hand from the shared column widths, leaving 3 pixels between cells for a
// divider. With name 200 and modified 100 the dividers stand at 200 and 303, the second cell
// starts at 203 and the third at 306. The size cell takes what is left, down to zero in a narrow
// pane. It also runs on sortChanged, which is how the arrow moves.
void FileListHeader::relayout() {
  const auto &c = view_.columns();
  const int h = height();
  const int nameW = static_cast<int>(c.name), modW = static_cast<int>(c.modified);
  cells_[0]->setGeometry(0, 0, nameW, h);
  dividers_[0]->setGeometry(nameW, 3, 1, h - 6);
  cells_[1]->setGeometry(nameW + 3, 0, modW, h);
  dividers_[1]->setGeometry(nameW + 3 + modW, 3, 1, h - 6);
  cells_[2]->setGeometry(nameW + 6 + modW, 0, std::max(0, width() - nameW - 6 - modW), h);
  // The arrow of the sorted column.
  for (int i = 0; i < 3; ++i) {
    const SortBy column = i == 0 ? SortBy::name : i == 1 ? SortBy::modified : SortBy::size;
    if (view_.side().sortBy() == column)
      cells_[i]->setArrowType(view_.side().sortAscending() ? Qt::UpArrow : Qt::DownArrow);
    else
      cells_[i]->setArrowType(Qt::NoArrow);
  }
}

bool FileListHeader::eventFilter(QObject *watched, QEvent *event) {
  const int i = watched == dividers_[0] ? 0 : watched == dividers_[1] ? 1 : -1;
  if (i < 0) return QWidget::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::MouseButtonPress:
      dragging_ = i;
      // Global coordinates, because the divider moves under the pointer during the drag and
      // positions local to it would shift along.
      dragX_ = static_cast<QMouseEvent *>(event)->globalPosition().x();
      return true;
    case QEvent::MouseMove:
      if (dragging_ == i) {
        const double x = static_cast<QMouseEvent *>(event)->globalPosition().x();
        view_.dragDivider(i, x - dragX_);
        // Each move is passed on as the distance since the last one. The position advances even
        // when dragDivider refuses the step, so the columns answer as soon as the pointer turns
        // back.
        dragX_ = x;
      }
      return true;
    case QEvent::MouseButtonRelease:
      dragging_ = -1;
      // Returning true keeps the handled event from the divider widget itself.
      return true;
    default: return QWidget::eventFilter(watched, event);
  }
}

// ---- FileListView ----

FileListView::FileListView(FileManagerView &view, QWidget *parent) : QTableView(parent), view_(view) {
  setObjectName(QStringLiteral("cvFileList"));
  horizontalHeader()->hide();
  verticalHeader()->hide();
  verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  verticalHeader()->setMinimumSectionSize(kFileRowHeight);
  verticalHeader()->setDefaultSectionSize(kFileRowHeight);
  // Size fills the rest of the row, which is why the pane sets widths for the first two columns
  // alone.
  horizontalHeader()->setStretchLastSection(true);
  setShowGrid(false);
  // Qt's own selection is off because the selection lives in the side's SelectedItems; the
  // delegate reads it through SelectedRole.
  setSelectionMode(QAbstractItemView::NoSelection);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  // jumpToEntry sets the scroll bar in pixels, which would mean rows in the per-item mode.
  setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setFocusPolicy(Qt::StrongFocus);
  setFrameShape(QFrame::NoFrame);
  setWordWrap(false);
  setMouseTracking(true);
}

// Replaces the base handler, so Qt's press logic does not run. Below the last row rowAt gives -1:
// a left press there only takes the focus, and a right press stores -1, which the release handler
// turns down.
void FileListView::mousePressEvent(QMouseEvent *e) {
  const int row = rowAt(e->position().toPoint().y());
  setFocus(Qt::MouseFocusReason);
  if (e->button() == Qt::LeftButton) {
    if (row >= 0) view_.clickRow(row, e->modifiers());
  } else if (e->button() == Qt::RightButton) {
    secondaryPressRow_ = row;
  }
  e->accept();
}

void FileListView::mouseDoubleClickEvent(QMouseEvent *e) {
  // The second press of a quick pair; the pane tells double clicks itself.
  mousePressEvent(e);
}

void FileListView::mouseReleaseEvent(QMouseEvent *e) {
  if (e->button() == Qt::RightButton) {
    const int row = rowAt(e->position().toPoint().y());
    // The menu opens on release, and only if the button went down on the same row, so sliding off
    // a row cancels it.
    if (row >= 0 && row == secondaryPressRow_) view_.contextMenuAt(row, e->globalPosition().toPoint());
    secondaryPressRow_ = -1;
  }
  e->accept();
}

// Moves end here without reaching QTableView, so its own drag handling does not start.
void FileListView::mouseMoveEvent(QMouseEvent *e) { e->accept(); }

void FileListView::keyPressEvent(QKeyEvent *e) {
  const QString text = e->text();
  // Printable text, a space included, goes to the type-ahead search in place of Qt's keyboard
  // search. Arrows, Enter and Ctrl combinations carry no printable text and are ignored, which
  // lets them travel on to the parent widget.
  if (!text.isEmpty() && text.at(0).isPrint()) {
    view_.typeAhead(text);
    e->accept();
    return;
  }
  e->ignore();
}

void FileListView::enterEvent(QEnterEvent *e) {
  QTableView::enterEvent(e);
  // Hovering gives this pane the keyboard, so typing searches the list under the pointer. An
  // inactive window is left alone, and the mouse reason keeps the focus ring from showing.
  if (window() && window()->isActiveWindow()) setFocus(Qt::MouseFocusReason);
}

void FileListView::focusInEvent(QFocusEvent *e) {
  QTableView::focusInEvent(e);  // which repaints the rows
  // The repaint asked for by the base call comes later through the event loop, so paintEvent
  // already sees this value. Focus by click or hover leaves it false.
  tabbedInto_ = e->reason() == Qt::TabFocusReason || e->reason() == Qt::BacktabFocusReason;
}

void FileListView::paintEvent(QPaintEvent *e) {
  QTableView::paintEvent(e);
  if (tabbedInto_) MyTheme::drawViewFocusRing(this);
}

// ---- FileManagerView ----

FileManagerView::FileManagerView(cv::WindowContext &ctx, FileBrowserSide &side, std::weak_ptr<FFI> session, QWidget *parent)
    : QWidget(parent), ctx_(ctx), side_(&side), session_(std::move(session)) {
  setObjectName(side.isLocal() ? QStringLiteral("cvFileManagerViewLocal") : QStringLiteral("cvFileManagerViewRemote"));
  clock = [] { return QDateTime::currentMSecsSinceEpoch(); };
  // The lambda takes the context pointer, not the pane, since it needs nothing else.
  cv::WindowContext *c = &ctx_;
  // Asked again for each click in clickRow, so a changed setting takes effect while the pane is
  // open. A lookup that throws is logged and answered with 500, and the click goes on.
  doubleClickTime = [c] {
    try {
      return static_cast<int>(PlatformFFI::of(*c).bind().getDoubleClickTime());
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("get_double_click_time failed: ") + QString::fromUtf8(e.what()));
      return 500;
    }
  };
  // One reading of the clock starts both trackers, so they count from the same moment.
  const qint64 now = clock();
  clicks_ = std::make_unique<DoubleClickTracker>(now, doubleClickTime());
  typeAheadBuffer_ = std::make_unique<TimeoutStringBuffer>(now);

  model_ = new FileListModel(side, this);
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(4, 4, 4, 4);
  col->setSpacing(4);
  // The three rows are built ahead of the header and the list, so nothing in the build functions
  // may touch header_, list_ or the scroll bars of the list.
  col->addWidget(buildIdentityRow());
  col->addWidget(buildNavigationRow());
  col->addWidget(buildActionRow());
  header_ = new FileListHeader(*this, this);
  col->addWidget(header_);
  list_ = new FileListView(*this, this);
  list_->setModel(model_);
  list_->setItemDelegate(new FileRowDelegate(*this, list_));
  col->addWidget(list_, 1);

  // The type-ahead index is made with the listing, not by the first keystroke after it: typing
  // right after a large folder opened must not pay for it.
  connect(&side, &FileBrowserSide::directoryChanged, this, [this] {
    typeAheadIndex_.rebuild(side_->directory().entries);
    refreshLocation();
    refreshButtons();
    breadCrumbScrollToEnd();
  });
  // The selection is unknown to Qt's selection model, so no row repaints by itself when it
  // changes; the viewport has to be told.
  connect(&side, &FileBrowserSide::selectionChanged, this, [this] {
    refreshButtons();
    list_->viewport()->update();
  });
  connect(&side, &FileBrowserSide::sortChanged, header_, &FileListHeader::relayout);
  // The search answers with positions in the listing, so a new order calls for a new index. Making
  // it here spares the next keystroke the rebuild in typeAheadIndex.
  connect(&side, &FileBrowserSide::sortChanged, this, [this] { typeAheadIndex_.rebuild(side_->directory().entries); });
  // The crumbs depend on options().isWindows, so a change of options can change their texts and
  // paths.
  connect(&side, &FileBrowserSide::optionsChanged, this, [this] { refreshLocation(); });
  // The first fill comes last because it reaches into widgets made above: the location stack, the
  // crumb area and the search, send and delete buttons.
  refreshLocation();
  refreshButtons();
}

FileManagerView::~FileManagerView() = default;

QWidget *FileManagerView::buildIdentityRow() {
  auto *row = new QWidget(this);
  auto *lay = new QHBoxLayout(row);
  lay->setContentsMargins(0, 0, 0, 0);
  badge_ = new QLabel(row);
  badge_->setObjectName(QStringLiteral("cvPlatformBadge"));
  badge_->setFixedSize(50, 50);
  badge_->setAlignment(Qt::AlignCenter);
  badge_->setStyleSheet(QStringLiteral("background:%1;border-radius:5px;color:white;").arg(kAccent.name()));
  badge_->setText(QStringLiteral("\u2026"));  // the spinner until the platform is known
  lay->addWidget(badge_);
  auto *label = new QLabel(translate(ctx_, side_->isLocal() ? QStringLiteral("Local Computer") : QStringLiteral("Remote Computer")), row);
  label->setTextFormat(Qt::PlainText);
  lay->addWidget(label, 1);
  askPlatform();
  // Asked too early the session may not know its peer yet: ask again once a folder shows.
  connect(side_, &FileBrowserSide::directoryChanged, badge_, [this] {
    // Once an answer has been shown, later folder changes ask no more.
    if (!platformKnown_) askPlatform();
  });
  return row;
}

// Fills the badge when the answer arrives. With the session gone, or an empty answer,
// platformKnown_ stays false and the next directoryChanged asks again. Several requests may be
// under way at once; the first answer with text wins and later ones are dropped.
void FileManagerView::askPlatform() {
  std::shared_ptr<FFI> session = session_.lock();
  if (!session) return;
  QPointer<FileManagerView> self(this);
  // The request can fail in two ways: by throwing at once, caught below, or later through the
  // future, handled by onFailed. Both log, and neither marks the platform as known, so the
  // question can be repeated.
  try {
    PlatformFFI::of(ctx_).bind().sessionGetPlatform(session->sessionId, !side_->isLocal())
        .then(this, [self](const QString &platform) {
          if (!self || platform.isEmpty() || self->platformKnown_) return;
          self->platformKnown_ = true;
          const QPixmap image = getPlatformImage(platform, 40);
          // A build without the platform pictures gets a transparent square.
          const QImage pixels = image.toImage();
          // The scan stops at the first pixel that is not fully transparent. An image without
          // pixels never enters the loop and also counts as blank, so the name is shown for it
          // too.
          bool blank = true;
          for (int y = 0; blank && y < pixels.height(); ++y)
            for (int x = 0; blank && x < pixels.width(); ++x) blank = qAlpha(pixels.pixel(x, y)) == 0;
          self->badge_->setToolTip(plainToolTip(platform));
          if (blank) {
            self->badge_->setText(platform);  // without the picture, its name
            // Appended to the present style sheet, so the accent background and the rounded
            // corners stay. platformKnown_ keeps this from being added twice.
            self->badge_->setStyleSheet(self->badge_->styleSheet() + QStringLiteral("font-size:8pt;"));
          } else {
            self->badge_->setPixmap(image);
          }
        })
        .onFailed(this, [](const QException &e) { cv::log(QStringLiteral("session_get_platform failed: ") + QString::fromUtf8(e.what())); });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_get_platform failed: ") + QString::fromUtf8(e.what()));
  }
}

QWidget *FileManagerView::buildNavigationRow() {
  auto *row = new QWidget(this);
  auto *lay = new QHBoxLayout(row);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(2);
  auto *back = toolButton(row, QStyle::SP_ArrowBack, translate(ctx_, QStringLiteral("Back")), [this] {
    // The selected entries belong to the folder being left, so they are dropped before the move;
    // the parent button does the same.
    unselectAll();
    side_->goBack();
  });
  back->setObjectName(QStringLiteral("cvFileBack"));
  lay->addWidget(back);
  auto *up = toolButton(row, QStyle::SP_ArrowUp, translate(ctx_, QStringLiteral("Parent directory")), [this] {
    unselectAll();
    side_->goToParentDirectory();
  });
  up->setObjectName(QStringLiteral("cvFileParent"));
  lay->addWidget(up);

  // The location bar: a rounded box that a click switches between the crumbs and the text field.
  auto *bar = new QFrame(row);
  bar->setObjectName(QStringLiteral("cvLocationBar"));
  bar->setFrameShape(QFrame::StyledPanel);
  bar->setAutoFillBackground(true);
  bar->setBackgroundRole(QPalette::Base);
  bar->installEventFilter(this);
  auto *barLay = new QHBoxLayout(bar);
  barLay->setContentsMargins(2, 0, 2, 0);
  locationStack_ = new QStackedWidget(bar);
  locationStack_->setFixedHeight(30);  // the same with or without crumbs
  breadBox_ = new QWidget(locationStack_);
  breadBox_->setObjectName(QStringLiteral("cvBreadcrumbRow"));
  auto *breadLay = new QHBoxLayout(breadBox_);
  breadLay->setContentsMargins(0, 0, 0, 0);
  breadLay->setSpacing(0);
  crumbArea_ = new QScrollArea(breadBox_);
  crumbArea_->setObjectName(QStringLiteral("cvCrumbs"));
  crumbArea_->setFrameShape(QFrame::NoFrame);
  crumbArea_->setFocusPolicy(Qt::NoFocus);
  crumbArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbArea_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  crumbArea_->setWidgetResizable(true);
  crumbArea_->setFixedHeight(30);
  crumbArea_->viewport()->installEventFilter(this);
  breadLay->addWidget(crumbArea_, 1);
  auto *rootMenu = new QToolButton(breadBox_);
  rootMenu->setObjectName(QStringLiteral("cvRootMenu"));
  rootMenu->setArrowType(Qt::DownArrow);
  rootMenu->setAutoRaise(true);
  rootMenu->setFixedSize(27, 27);
  connect(rootMenu, &QToolButton::clicked, this, [this] { spawnLogged(openRootMenu(), QStringLiteral("root menu")); });
  breadLay->addWidget(rootMenu);
  locationStack_->addWidget(breadBox_);
  locationField_ = new QLineEdit(locationStack_);
  locationField_->setObjectName(QStringLiteral("cvLocationField"));
  locationField_->setFrame(false);
  locationField_->installEventFilter(this);
  // textEdited reports typing but not setText, so refreshLocation can fill the field without
  // starting a search. In path mode the typed text has no effect until Return.
  connect(locationField_, &QLineEdit::textEdited, this, [this](const QString &text) {
    if (locationStatus_ == LocationStatus::fileSearchBar) onSearchText(text);
  });
  connect(locationField_, &QLineEdit::returnPressed, this, [this] { side_->openDirectory(locationField_->text()); });
  locationStack_->addWidget(locationField_);
  barLay->addWidget(locationStack_);
  lay->addWidget(bar, 1);

  // The button's meaning follows the location mode: from the crumbs it opens the search field,
  // from the search it clears the filter and goes back. In path mode refreshLocation disables it,
  // hence the empty case.
  searchButton_ = toolButton(row, QStyle::SP_FileDialogContentsView, QString(), [this] {
    switch (locationStatus_) {
      case LocationStatus::bread:
        setLocationStatus(LocationStatus::fileSearchBar);
        // Put off by one turn of the event loop, so the field takes the focus after the click has
        // been dealt with.
        QTimer::singleShot(0, this, [this] { locationField_->setFocus(); });
        break;
      case LocationStatus::pathLocation: break;
      case LocationStatus::fileSearchBar:
        // The text is emptied before the mode changes; otherwise the crumbs would return above a
        // list that is still filtered.
        onSearchText(QString());
        setLocationStatus(LocationStatus::bread);
        break;
    }
  });
  searchButton_->setObjectName(QStringLiteral("cvFileSearch"));
  lay->addWidget(searchButton_);
  auto *refresh = toolButton(row, QStyle::SP_BrowserReload, translate(ctx_, QStringLiteral("Refresh File")), [this] { side_->refresh(); });
  refresh->setObjectName(QStringLiteral("cvFileRefresh"));
  lay->addWidget(refresh);
  return row;
}

QWidget *FileManagerView::buildActionRow() {
  auto *row = new QWidget(this);
  auto *lay = new QHBoxLayout(row);
  lay->setContentsMargins(0, 0, 0, 0);
  auto *tools = new QWidget(row);
  auto *toolLay = new QHBoxLayout(tools);
  toolLay->setContentsMargins(0, 0, 0, 0);
  auto *home = toolButton(tools, QStyle::SP_DirHomeIcon, translate(ctx_, QStringLiteral("Home")), [this] { side_->goToHomeDirectory(); });
  home->setObjectName(QStringLiteral("cvFileHome"));
  toolLay->addWidget(home);
  createFolder_ = toolButton(tools, QStyle::SP_FileDialogNewFolder, translate(ctx_, QStringLiteral("Create Folder")),
                             [this] { showCreateFolderDialog(); });
  createFolder_->setObjectName(QStringLiteral("cvFileCreateFolder"));
  toolLay->addWidget(createFolder_);
  delete_ = toolButton(tools, QStyle::SP_TrashIcon, translate(ctx_, QStringLiteral("Delete")), [this] {
    if (!side_->selectedItems().valid()) return;
    QPointer<FileManagerView> self(this);
    // The coroutine lambda captures nothing and gets its data as parameters. Parameters live in
    // the coroutine's frame, while captures would die with the temporary lambda at the first
    // suspension. The items are passed by value, so a selection made during the wait does not
    // alter what is being deleted.
    spawnLogged(
        [](QPointer<FileManagerView> self, SelectedItems items) -> QCoro::Task<> {
          co_await self->side_->removeAction(std::move(items));
          // The pane may be destroyed while removeAction waits, for instance on a question to the
          // user, so the pointer is tested again before use.
          if (self) self->unselectAll();
        }(self, side_->selectedItems()),
        QStringLiteral("Delete"));
  });
  delete_->setObjectName(QStringLiteral("cvFileDelete"));
  toolLay->addWidget(delete_);
  more_ = new QToolButton(tools);
  more_->setObjectName(QStringLiteral("cvFileMore"));
  more_->setText(QStringLiteral("\u22EF"));
  more_->setAutoRaise(true);
  more_->setToolTip(translate(ctx_, QStringLiteral("More")));
  // Uses pressed rather than clicked, so that the cursor position read below is still the point of
  // the press.
  connect(more_, &QToolButton::pressed, this, [this] {
    QPointer<FileManagerView> self(this);
    // The program's popup menu at the point where the pointer went down, as every menu of the pane.
    showMenuAt(
        more_,
        [self](std::function<void()> dismiss) {
          return self ? self->moreMenu(std::move(dismiss)) : std::vector<PopupMenuItem>{};
        },
        QCursor::pos(), 8);
  });
  toolLay->addWidget(more_);

  const bool local = side_->isLocal();
  send_ = new QPushButton(local ? translate(ctx_, QStringLiteral("Send")) + QStringLiteral(" \u2192")
                                : QStringLiteral("\u2190 ") + translate(ctx_, QStringLiteral("Receive")),
                          row);
  send_->setObjectName(QStringLiteral("cvFileSend"));
  connect(send_, &QPushButton::clicked, this, [this] {
    if (!side_->selectedItems().valid()) return;
    side_->sendFiles(side_->selectedItems());
    unselectAll();
  });
  // Mirrored for the remote pane, so the send button faces the other pane.
  if (local) {
    lay->addWidget(tools);
    lay->addStretch(1);
    lay->addWidget(send_);
  } else {
    lay->addWidget(send_);
    lay->addStretch(1);
    lay->addWidget(tools);
  }
  return row;
}

void FileManagerView::refreshButtons() {
  const SelectedItems &sel = side_->selectedItems();
  // Two separate tests are at work: the colours follow whether anything is selected at all, while
  // the delete button and the hasAction property follow valid(). The click handlers of send and
  // delete test valid() again themselves.
  const bool any = !sel.items().empty();
  QColor bg = kAccent;
  if (!any) bg.setAlphaF(2.0 / 3.0);
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  const QColor fg = any ? QColor(Qt::white) : (dark ? QColor(Qt::gray) : QColor(0xFFDDDDDD));
  // HexArgb keeps the alpha channel. The plain name() would drop it, and the two-thirds accent of
  // an empty selection would look the same as the full one.
  send_->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:%2;border:none;border-radius:5px;padding:4px 10px;}")
                           .arg(bg.name(QColor::HexArgb), fg.name()));
  send_->setProperty("hasAction", sel.valid());
  delete_->setEnabled(sel.valid());
}

bool FileManagerView::eventFilter(QObject *watched, QEvent *event) {
  if (!crumbArea_ || !locationField_) return QWidget::eventFilter(watched, event);  // still being built
  if (watched == crumbArea_->viewport() && event->type() == QEvent::Wheel) {
    // A wheel turn over the crumbs scrolls them sideways by half its vertical delta.
    auto *wheel = static_cast<QWheelEvent *>(event);
    QScrollBar *bar = crumbArea_->horizontalScrollBar();
    // A standard wheel notch of 120 moves the crumbs by 60 pixels; the scroll bar itself clamps
    // the value at both ends.
    bar->setValue(bar->value() - wheel->angleDelta().y() / 2);
    // Consumed, so the scroll area does not act on the same wheel turn as well.
    return true;
  }
  if (watched == locationField_ && event->type() == QEvent::FocusOut) {
    cv::log(QStringLiteral("focus changed on local"));
    // Leaving the path field brings the crumbs back. The search field stays, because its filter is
    // still at work on the list and its text shows why rows are absent.
    if (locationStatus_ != LocationStatus::fileSearchBar) setLocationStatus(LocationStatus::bread);
  }
  // The bar is not kept in a member and is recognised by its object name, which has to match the
  // one given in buildNavigationRow. Crumbs are buttons and take their own clicks, so this is
  // reached from the free room around them.
  if (event->type() == QEvent::MouseButtonRelease && watched->objectName() == QLatin1String("cvLocationBar")) toggleLocation();
  return QWidget::eventFilter(watched, event);
}

void FileManagerView::resizeEvent(QResizeEvent *e) {
  QWidget::resizeEvent(e);
  handleColumnProportions();
}

void FileManagerView::changeEvent(QEvent *e) {
  QWidget::changeEvent(e);
  // The send button's colours follow the theme: a change of theme while the window is open must
  // not leave the other theme's greys on it.
  if (e->type() == QEvent::PaletteChange && send_) refreshButtons();
}

// ---- Location bar ----

void FileManagerView::setLocationStatus(LocationStatus status) {
  locationStatus_ = status;
  refreshLocation();
}

void FileManagerView::toggleLocation() {
  // Both field modes lead back to the crumbs; the path field is entered from the crumbs alone.
  setLocationStatus(locationStatus_ == LocationStatus::bread ? LocationStatus::pathLocation : LocationStatus::bread);
  if (locationStatus_ == LocationStatus::pathLocation)
    QTimer::singleShot(0, this, [this] { locationField_->setFocus(); });
}

void FileManagerView::onSearchText(const QString &text) {
  // Cleared before filtering, since an entry that the filter hides could otherwise stay selected
  // and be sent or deleted out of sight.
  unselectAll();
  searchText_ = text;
  model_->setFilter(text);
}

// Brings the location bar in line with locationStatus_ and the current folder. It runs on a change
// of mode, folder or options, so in path mode an edit in progress is replaced by the real path,
// while in search mode the text is put back from searchText_. The breadcrumb is rebuilt even while
// hidden, so it is current when the mode returns to it.
void FileManagerView::refreshLocation() {
  switch (locationStatus_) {
    case LocationStatus::bread:
      locationStack_->setCurrentWidget(breadBox_);
      searchButton_->setIcon(style()->standardIcon(QStyle::SP_FileDialogContentsView));
      searchButton_->setToolTip(translate(ctx_, QStringLiteral("Search")));
      searchButton_->setEnabled(true);
      break;
    case LocationStatus::pathLocation:
      locationStack_->setCurrentWidget(locationField_);
      locationField_->setText(side_->directory().path);
      locationField_->setCursorPosition(static_cast<int>(locationField_->text().size()));
      searchButton_->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
      searchButton_->setToolTip(QString());
      // Disabled because a click has nothing to do in this mode; the other two cases enable it
      // again.
      searchButton_->setEnabled(false);
      break;
    case LocationStatus::fileSearchBar:
      locationStack_->setCurrentWidget(locationField_);
      locationField_->setText(searchText_);
      locationField_->setCursorPosition(static_cast<int>(searchText_.size()));
      searchButton_->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
      searchButton_->setToolTip(translate(ctx_, QStringLiteral("Clear")));
      searchButton_->setEnabled(true);
      break;
  }
  refreshBreadcrumb();
}

QStringList FileManagerView::crumbTexts() const {
  const auto &dir = side_->directory();
  const bool win = side_->options().isWindows;
  QStringList out = breadcrumbSegments(dir.path, win);
  // On Windows the path "/" stands for the list of drives, so its crumb gets a readable label.
  // That label is for display; pressCrumb works from the path.
  if (win && dir.path == u"/") out = {translate(ctx_, QStringLiteral("This PC"))};
  return out;
}

void FileManagerView::pressCrumb(int k) {
  const bool win = side_->options().isWindows;
  // Split again from the path rather than read from the crumb's text, because "This PC" is a
  // translated label and no path. The index k counts the same segments that refreshBreadcrumb
  // numbered.
  const QStringList segments = breadcrumbSegments(side_->directory().path, win);
  if (k < 0 || k >= segments.size()) return;
  // The drive list is passed as a literal "/", since it is not a folder path that crumbPath could
  // put together from Windows segments.
  side_->openDirectory(win && segments.size() == 1 && segments[0] == u"/" ? QStringLiteral("/") : crumbPath(segments, k, win));
}

void FileManagerView::refreshBreadcrumb() {
  // Made without a parent; setWidget below hands it to the scroll area, which owns it from then
  // on.
  auto *row = new QWidget;
  auto *lay = new QHBoxLayout(row);
  lay->setContentsMargins(4, 0, 4, 0);
  lay->setSpacing(0);
  const QStringList texts = crumbTexts();
  for (int k = 0; k < texts.size(); ++k) {
    if (k > 0) {
      auto *chevron = new QLabel(QStringLiteral("\u203A"), row);
      chevron->setContentsMargins(3, 0, 3, 0);
      lay->addWidget(chevron);
    }
    auto *crumb = new QToolButton(row);
    crumb->setObjectName(QStringLiteral("cvCrumb%1").arg(k));
    crumb->setAutoRaise(true);
    // A QToolButton shows its text as it is (no markup), so peer names stay plain text.
    crumb->setText(texts[k]);
    if (side_->options().isWindows && side_->directory().path == u"/")
      crumb->setIcon(style()->standardIcon(QStyle::SP_ComputerIcon)), crumb->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(crumb, &QToolButton::clicked, this, [this, k] { pressCrumb(k); });
    lay->addWidget(crumb);
  }
  lay->addStretch(1);
  crumbRow_ = row;
  crumbArea_->setWidget(row);  // deletes the previous row
  // With no segments to show the area is hidden, while the root menu button beside it stays in
  // reach.
  crumbArea_->setVisible(!texts.isEmpty());
}

void FileManagerView::breadCrumbScrollToEnd() {
  QPointer<QScrollArea> area(crumbArea_);
  // A new crumb row has no final width until it has been laid out, and the scroll bar's maximum
  // depends on that width. The mode is tested when the timer fires because the user may have
  // opened a field in the meantime.
  QTimer::singleShot(200, this, [this, area] {
    if (!area || locationStatus_ != LocationStatus::bread) return;
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
  });
}

// Builds the list of roots and opens it under the breadcrumb. Elsewhere than on Windows it holds
// the single entry "/" and nothing is awaited; on Windows it first waits for the drives. The pane
// can disappear during that wait, so self is tested before members are used again.
QCoro::Task<> FileManagerView::openRootMenu() {
  QPointer<FileManagerView> self(this);
  const bool win = side_->options().isWindows;
  std::vector<PopupMenuItem> items;
  auto entry = [self](QString text, QString path) {
    PopupMenuItem item;
    item.text = std::move(text);
    item.onTap = [self, path] {
      if (self) self->side_->openDirectory(path);
    };
    return item;
  };
  // A row of a picture, 10 px of room and the text, as the breadcrumb shows "This PC".
  auto pictured = [&entry](QPixmap picture, QString text, QString path) {
    // Created with empty text because the row widget made below carries the label.
    PopupMenuItem item = entry(QString(), std::move(path));
    auto *row = new QWidget;
    auto *lay = new QHBoxLayout(row);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(10);
    // The text first: a row's first label is its text for whoever reads the menu.
    auto *label = new QLabel(text, row);
    label->setObjectName(QStringLiteral("cvRootMenuText"));
    label->setTextFormat(Qt::PlainText);
    auto *icon = new QLabel(row);
    icon->setObjectName(QStringLiteral("cvRootMenuPicture"));
    icon->setPixmap(picture);
    lay->addWidget(icon);
    lay->addWidget(label, 1);
    // Lets clicks fall through the picture and the label to the menu row, whose onTap opens the
    // path.
    row->setAttribute(Qt::WA_TransparentForMouseEvents);
    item.child = row;
    return item;
  };
  if (win) {
    items.push_back(pictured(style()->standardIcon(QStyle::SP_ComputerIcon).pixmap(16, 16),
                             translate(ctx_, QStringLiteral("This PC")), QStringLiteral("/")));
  } else {
    items.push_back(entry(QStringLiteral("/"), QStringLiteral("/")));
  }
  items.push_back(PopupMenuDivider(3));
  if (win) {
    // Locked once and held across the wait, so the loading box can be closed on the same session
    // afterwards.
    std::shared_ptr<FFI> session = session_.lock();
    QString tag;
    // Only a remote listing shows the box. For the local pane, or without a session, tag stays
    // empty, and that is what the dismissal further down tests.
    if (!side_->isLocal() && session) sessionDialogs(*session).showLoadingBox(translate(ctx_, QStringLiteral("Waiting")), {}, &tag);
    try {
      FileDirectory drives = co_await side_->fetchDirectory(QStringLiteral("/"));
      if (!self) co_return;
      // Scaled to 32 pixels and marked with ratio 2, it takes up 16 logical pixels and stays sharp
      // on high-density screens.
      QPixmap drive = QPixmap::fromImage(iconHardDrive().scaled(16 * 2, 16 * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
      drive.setDevicePixelRatio(2);
      // The backslash turns the drive name into its root folder: an entry named C: opens C:\.
      for (const auto &d : drives.entries) items.push_back(pictured(drive, d->name, d->name + QStringLiteral("\\")));
      items.push_back(PopupMenuDivider(3));
    } catch (const std::exception &e) {
      // A failed listing is logged and the menu still opens, with "This PC" as its entry.
      cv::log(QStringLiteral("buildBread fetchDirectory err=") + QString::fromUtf8(e.what()));
    }
    if (session && !tag.isEmpty()) sessionDialogs(*session).dismissByTag(tag);
    if (!self) co_return;
  }
  // Measured after the wait, since the window may have been resized meanwhile, and in window
  // coordinates.
  const QRect bar(breadBox_->mapTo(window(), QPoint(0, 0)), breadBox_->size());
  // As wide as the breadcrumb row: the widest row sets the menu's width.
  for (PopupMenuItem &item : items) {
    if (item.divider) continue;
    // The minimum width has to sit on a widget, so an entry with plain text gets its text moved
    // into a label first.
    if (!item.child) {
      auto *label = new QLabel(item.text);
      label->setTextFormat(Qt::PlainText);
      item.child = label;
      item.text.clear();
    }
    // The paddings are taken off because the row adds them around its child: a bar of 400 with 12
    // on each side gives 376. One widened row is enough, so the loop ends at the first entry that
    // is not a divider.
    item.child->setMinimumWidth(std::max(0, bar.width() - item.padding.left() - item.padding.right()));
    break;
  }
  // The anchor is a strip one pixel high. QRect::bottom() is the last line inside the box, so
  // adding 1 starts the strip directly beneath it.
  showMenu(this, std::move(items), QRect(bar.left(), bar.bottom() + 1, bar.width(), 1), 4);
}

// ---- "More" menu, selection and the folder dialog ----

std::vector<PopupMenuItem> FileManagerView::moreMenu(std::function<void()> dismiss) {
  std::vector<PopupMenuItem> items;
  QPointer<FileManagerView> self(this);
  PopupMenuItem hidden;
  auto *box = new QCheckBox(translate(ctx_, QStringLiteral("Show Hidden Files")));
  box->setObjectName(QStringLiteral("cvShowHidden"));
  // Set before the handler is connected, or opening the menu with the option on would toggle it
  // off.
  box->setChecked(side_->options().showHidden);
  QObject::connect(box, &QCheckBox::toggled, box, [self, dismiss](bool) {
    if (self) self->side_->toggleShowHidden();
    dismiss();
  });
  hidden.child = box;
  // The box takes no pointer of its own in a menu row: a click anywhere on the row ticks it.
  hidden.onTap = [guard = QPointer<QCheckBox>(box)] {
    if (guard) guard->toggle();
  };
  // The toggled handler above already closes the menu, so the row must not close it as well.
  hidden.dismissOnClicked = false;
  items.push_back(hidden);
  PopupMenuItem all;
  all.text = translate(ctx_, QStringLiteral("Select All"));
  all.onTap = [self, dismiss] {
    if (self) self->selectAll();
    dismiss();
  };
  items.push_back(all);
  PopupMenuItem none;
  none.text = translate(ctx_, QStringLiteral("Unselect All"));
  none.onTap = [self, dismiss] {
    if (self) self->unselectAll();
    dismiss();
  };
  items.push_back(none);
  return items;
}

void FileManagerView::selectAll() {
  side_->selectedItems().selectAll(side_->directory().entries);
  side_->notifySelection();
}

// Changing the selected items says nothing to the widgets by itself, so each change in this pane
// is followed by notifySelection, through which buttons and rows catch up.
void FileManagerView::unselectAll() {
  side_->selectedItems().clear();
  side_->notifySelection();
}

void FileManagerView::showCreateFolderDialog() {
  std::shared_ptr<FFI> session = session_.lock();
  if (!session) {
    cv::log(QStringLiteral("Create Folder: the session is gone"));
    return;
  }
  QPointer<FileManagerView> self(this);
  cv::WindowContext *c = &ctx_;
  // The builder runs on behalf of the session's dialog manager. It carries the window context for
  // the texts and a guarded pointer to the pane, which may be gone by the time the user confirms.
  sessionDialogs(*session).show([self, c](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
    auto *content = new QWidget;
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, 0, 0, 0);
    auto *label = new QLabel(translate(*c, QStringLiteral("Please enter the folder name")));
    col->addWidget(label);
    auto *field = new QLineEdit;
    field->setObjectName(QStringLiteral("cvFolderName"));
    col->addWidget(field);
    auto *error = new QLabel;
    error->setObjectName(QStringLiteral("cvFolderError"));
    error->setTextFormat(Qt::PlainText);
    error->setStyleSheet(QStringLiteral("color:%1;").arg(MyTheme::errorRedName()));
    col->addWidget(error);
    QObject::connect(field, &QLineEdit::textEdited, error, [error] { error->clear(); });
    // Shared by the OK button and the dialog's own submit. Empty text, or a pane that is gone,
    // leaves the dialog open without a word; a name that is taken or invalid leaves it open with
    // an error, which the next edit clears.
    auto submit = [self, c, field, error, close] {
      const QString text = field->text();
      if (text.isEmpty() || !self) return;
      FileBrowserSide &side = *self->side_;
      const bool win = side.options().isWindows;
      const auto &entries = side.directory().entries;
      // Compares the exact name with the entries already listed, files as well as folders, so no
      // request goes to the other side for this.
      const bool exists = std::any_of(entries.begin(), entries.end(), [&text](const EntryPtr &e) { return e->name == text; });
      if (exists) {
        error->setText(translate(*c, QStringLiteral("Already exists")));
        return;
      }
      if (!PathUtil::validName(text, win)) {
        error->setText(translate(*c, QStringLiteral("Invalid folder name")));
        return;
      }
      // Uses the folder the pane shows at the moment of confirming, which is also the one whose
      // entries were just compared.
      side.createDir(PathUtil::join(side.directory().path, text, win));
      close(true);
    };
    auto *title = new QWidget;
    auto *titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(0, 0, 0, 0);
    auto *icon = new QLabel;
    icon->setPixmap(title->style()->standardIcon(QStyle::SP_FileDialogNewFolder).pixmap(20, 20));
    titleRow->addWidget(icon);
    titleRow->addWidget(new QLabel(translate(*c, QStringLiteral("Create Folder"))));
    titleRow->addStretch(1);
    DialogButtonOptions cancel = outlinedAction([close] { close({}); });
    DialogButtonOptions ok = filledAction(submit);
    CustomAlertDialog::Options frame;
    frame.title = title;
    frame.content = content;
    frame.actions = {dialogButton(*c, QStringLiteral("Cancel"), cancel), dialogButton(*c, QStringLiteral("OK"), ok)};
    frame.onSubmit = submit;
    frame.onCancel = [close] { close({}); };
    // The field is not on screen yet while the dialog is being built, so the focus waits for the
    // next turn of the event loop. As the timer's context is the field, nothing runs if it has
    // been deleted.
    QTimer::singleShot(0, field, [field] { field->setFocus(); });
    submitFromContent(content);
    return new CustomAlertDialog(frame);
  });
}

// ---- List ----

void FileManagerView::handleColumnProportions(std::optional<double> windowWidth) {
  // The widths follow the whole window, not this pane; the pane's own width serves only when there
  // is no window width to use. A caller may pass a width instead.
  const double w = windowWidth ? *windowWidth : (window() ? window()->width() : width());
  columns_.adjust(w);
  // The 2 extra pixels stand in for the header's divider gap. With name 200 and modified 100 the
  // list's second and third columns start at 202 and 304, close to the header cells at 203 and
  // 306.
  list_->setColumnWidth(0, static_cast<int>(columns_.name) + 2);
  list_->setColumnWidth(1, static_cast<int>(columns_.modified) + 2);
  header_->relayout();
}

bool FileManagerView::dragDivider(int divider, double dx) {
  // A divider works on the two columns beside it: the first on name and modified, the second on
  // modified and size. When drag reports no change, list and header are left as they are.
  const bool moved = divider == 0 ? columns_.drag(columns_.name, columns_.modified, dx)
                                  : columns_.drag(columns_.modified, columns_.size, dx);
  if (moved) {
    list_->setColumnWidth(0, static_cast<int>(columns_.name) + 2);
    list_->setColumnWidth(1, static_cast<int>(columns_.modified) + 2);
    header_->relayout();
  }
  return moved;
}

void FileManagerView::tapHeader(SortBy column) {
  // A first tap on another column sorts it ascending; a tap on the sorted column reverses it.
  const bool ascending = side_->sortBy() == column ? !side_->sortAscending() : true;
  side_->changeSortStyle(column, ascending);
}

void FileManagerView::clickRow(int row, Qt::KeyboardModifiers modifiers) {
  const EntryPtr entry = model_->entryAt(row);
  if (!entry) return;
  // Called for each click on an entry, since the tracker needs the first click to recognise the
  // second. The modifiers are not consulted, so a quick second click opens the entry even with
  // Ctrl or Shift held.
  if (clicks_->check(entry, clock(), doubleClickTime())) {
    // The first click of the pair has already selected the entry, so that selection is undone
    // before the folder changes.
    unselectAll();
    side_->openDirectory(entry->path);
    return;
  }
  // Gets the model's shown entries rather than the folder's full listing, so the click is judged
  // against the rows on screen.
  applyClickSelection(side_->selectedItems(), model_->shown(), entry, modifierOf(modifiers));
  side_->notifySelection();
}

// Renaming needs a peer of version 1.3.0 or later: 1.2.9 is refused, 1.3.0 accepted. An unknown
// version counts as too old, and drives are refused whatever the version.
bool FileManagerView::renameOffered(const EntryPtr &entry) const {
  if (!entry || entry->isDrive()) return false;
  const QString version = side_->peerVersion();
  if (version.isEmpty()) return false;
  return versionCmp(ctx_, version, QStringLiteral("1.3.0")) >= 0;
}

void FileManagerView::contextMenuAt(int row, QPoint globalPos) {
  const EntryPtr entry = model_->entryAt(row);
  if (!renameOffered(entry)) return;
  // Set before the menu opens so the delegate draws the accent border around the row, and reset
  // when the menu's future completes. Each of the two steps asks for a repaint itself, as no
  // signal is sent.
  contextMenuEntry_ = entry;
  list_->viewport()->update();
  QPointer<FileManagerView> self(this);
  PopupMenuItem rename;
  rename.text = translate(ctx_, QStringLiteral("Rename"));
  // Captures the entry, not the row number, so the choice still means the same file if the list is
  // sorted or reloaded under the menu.
  rename.onTap = [self, entry] {
    if (self) self->side_->renameAction(entry);
  };
  showMenu(list_, {rename}, QRect(list_->window()->mapFromGlobal(globalPos), QSize(1, 1)), 8).then(this, [self] {
    if (!self) return;
    self->contextMenuEntry_.reset();
    self->list_->viewport()->update();
  });
}

// Looks for the same entry object, not an equal name, so an entry kept from an earlier listing
// gives -1 even if the folder holds a file of that name.
int FileManagerView::indexInFolder(const EntryPtr &entry) const {
  const auto &entries = side_->directory().entries;
  auto it = std::find(entries.begin(), entries.end(), entry);
  return it == entries.end() ? -1 : static_cast<int>(it - entries.begin());
}

void FileManagerView::typeAhead(const QString &character) {
  // The call to input() updates the buffer and decides the way on, so it has to come before
  // buffer() is read. A result of next steps on from the selected entry; otherwise the text is
  // looked up without regard to the selection.
  if (typeAheadBuffer_->input(character, clock()) == ListSearchAction::next)
    onNext(typeAheadBuffer_->buffer());
  else
    onSearch(typeAheadBuffer_->buffer());
}

const TypeAheadIndex *FileManagerView::typeAheadIndex() {
  const auto &entries = side_->directory().entries;
  // Normally the index was made with the listing and fits. The test covers entries that changed
  // without one of the signals that rebuild it, at the price of a rebuild on this keystroke.
  if (!typeAheadIndex_.fits(entries)) typeAheadIndex_.rebuild(entries);
  return &typeAheadIndex_;
}

void FileManagerView::onSearch(const QString &text) {
  cv::log(QStringLiteral("searching for ") + text);
  // Cleared without a notification, because both outcomes below send one: jumpToEntry does it
  // itself, and the other branch reports the now empty selection.
  side_->selectedItems().clear();
  const auto &entries = side_->directory().entries;
  if (auto i = typeAheadSearch(entries, text, typeAheadIndex()))
    jumpToEntry(entries[*i]);
  else
    side_->notifySelection();
}

void FileManagerView::onNext(const QString &text) {
  cv::log(QStringLiteral("searching next for ") + text);
  const auto &entries = side_->directory().entries;
  const auto &items = side_->selectedItems().items();
  std::optional<int> selected;
  if (!items.empty()) {
    // With several entries selected the first one is the starting point. If it is no longer in
    // this folder the key press is dropped and the selection stays; with nothing selected the
    // search gets no starting position.
    selected = indexInFolder(items.front());
    if (*selected < 0) return;
  }
  bool wrapped = false;
  const auto found = typeAheadNext(entries, text, selected, &wrapped, typeAheadIndex());
  if (wrapped) cv::log(QStringLiteral("restart search from head"));
  if (!found) {
    unselectAll();
    return;
  }
  jumpToEntry(entries[*found]);
}

// Makes the entry the sole selection and scrolls to it. An entry that is not in the current folder
// is logged and leaves the selection empty, and the widgets are notified in both cases.
void FileManagerView::jumpToEntry(const EntryPtr &entry) {
  const int i = indexInFolder(entry);
  if (i < 0) cv::log(QStringLiteral("entry is not valid: ") + (entry ? entry->path : QString()));
  side_->selectedItems().clear();
  if (i < 0) {
    side_->notifySelection();
    return;
  }
  QScrollBar *bar = list_->verticalScrollBar();
  // Position 40 in the folder gives 40 * 30 = 1200 pixels, which brings that row to the top. Near
  // the end the bar's maximum caps the value, and the row appears further down.
  bar->setValue(std::min(i * kFileRowHeight, bar->maximum()));
  side_->selectedItems().add(entry);
  cv::log(QStringLiteral("focused on ") + entry->name);
  side_->notifySelection();
}
