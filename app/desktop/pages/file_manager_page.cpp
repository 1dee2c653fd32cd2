/*
 * Runs one file transfer session as a page: a local and a remote pane, each in a drop target,
 * beside a list of job cards. The constructor creates the session, builds the panes from it, then
 * starts it and registers it with the window; dispose() deletes the panes at once and closes the
 * session in a coroutine that can outlive the page. Files dropped on the remote pane become
 * entries that the local side sends. Job cards are painted, not made of widgets, so painting,
 * clicks and tool tips share the delegate's rectangle functions and must stay in step with them.
 */
#include "desktop/pages/file_manager_page.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QPainterPath>
#include <QStackedLayout>
#include <QStyle>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "common/close_connection.h"
#include "common/formatting.h"
#include "common/my_theme.h"
#include "common/translate.h"
#include "common/wakelock_manager.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "desktop/widgets/file_manager_view.h"
#include "desktop/widgets/tab_controller.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/file_model.h"
#include "models/job_list_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "overlay_host.h"
#include "window_context.h"

namespace {

const QColor kJobAccent = QColor::fromRgba(MyTheme::kAccent);
// Gap between a row and its card on each side: a row 58 high holds a card 50 high.
constexpr int kCardMargin = 4;
constexpr int kButton = 24;

// Asked by both sizeHint() and paint(), so a row is tall enough exactly when the bar is drawn.
bool hasBar(const JobProgress &j) { return j.type == JobType::transfer && j.state == JobState::inProgress; }
// Only emptiness matters here, so the text is passed through untranslated and no window context is
// needed.
bool hasReason(const JobProgress &j) { return !j.reasonText([](const QString &t) { return t; }).isEmpty(); }

// The card's icons are drawn in the card's text colour, so they read in both themes (the style's
// stock pictures are dark on dark).
void drawJobCardCross(QPainter *p, const QRectF &box, const QColor &ink) {
  p->save();
  p->setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
  // The strokes keep to the inner 44% of the box, so the cross looks smaller than the area that
  // takes the click.
  const QRectF r = box.adjusted(box.width() * 0.28, box.height() * 0.28, -box.width() * 0.28, -box.height() * 0.28);
  p->drawLine(r.topLeft(), r.bottomRight());
  p->drawLine(r.topRight(), r.bottomLeft());
  p->restore();
}

void drawJobCardResume(QPainter *p, const QRectF &box, const QColor &ink) {
  p->save();
  p->setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const QRectF r = box.adjusted(box.width() * 0.25, box.height() * 0.25, -box.width() * 0.25, -box.height() * 0.25);
  // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock. The arc
  // starts at 60 degrees and sweeps 300, leaving a gap between 0 and 60 for the arrow head.
  p->drawArc(r, 60 * 16, 300 * 16);
  // The arc's starting point: cos 60 is 0.5 and sin 60 is 0.866. In a box 24 wide the circle has
  // radius 6, so the tip lies 3 right of the centre and about 0.8 below the top. A change of the
  // start angle must change these factors too.
  const QPointF tip(r.center().x() + r.width() / 2 * 0.5, r.top() + r.height() / 2 * (1 - 0.866));
  p->drawPolyline(QPolygonF{{tip.x() - 4, tip.y() - 3}, tip, {tip.x() - 1, tip.y() + 4}});
  p->restore();
}

void drawJobCardBin(QPainter *p, const QRectF &box, const QColor &ink) {
  p->save();
  p->setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  // The lid, handle and body are fractions of the box, so the bin scales with it; only the pen
  // width is fixed.
  const double w = box.width(), h = box.height(), x = box.left(), y = box.top();
  p->drawLine(QPointF(x + w * 0.18, y + h * 0.25), QPointF(x + w * 0.82, y + h * 0.25));
  p->drawLine(QPointF(x + w * 0.4, y + h * 0.12), QPointF(x + w * 0.6, y + h * 0.12));
  p->drawPolyline(QPolygonF{{x + w * 0.26, y + h * 0.25}, {x + w * 0.32, y + h * 0.9}, {x + w * 0.68, y + h * 0.9}, {x + w * 0.74, y + h * 0.25}});
  p->restore();
}

// A pane wrapped in a drop target for files dragged from the desktop.
class DropArea : public QWidget {
 public:
  // Adding the pane to the layout makes it a child of this widget, so deleting the drop area
  // deletes the pane as well.
  DropArea(QWidget *pane, std::function<void(const QStringList &)> onDrop) : onDrop_(std::move(onDrop)) {
    setAcceptDrops(true);
    auto *lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(pane);
  }

 protected:
  void dragEnterEvent(QDragEnterEvent *e) override {
    // A drag with any kind of URL is accepted here; local files are picked out only at the drop.
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dragMoveEvent(QDragMoveEvent *e) override {
    if (e->mimeData()->hasUrls()) e->acceptProposedAction();
  }
  void dropEvent(QDropEvent *e) override {
    // URLs that are not local files are left out, so the callback can receive an empty list and
    // has to cope with it.
    QStringList paths;
    for (const QUrl &url : e->mimeData()->urls())
      if (url.isLocalFile()) paths << url.toLocalFile();
    e->acceptProposedAction();
    if (onDrop_) onDrop_(paths);
  }

 private:
  std::function<void(const QStringList &)> onDrop_;
};

}  // namespace

// ---- JobCardDelegate ----

QRect JobCardDelegate::deleteRect(const QRect &row) {
  // QRect::right() is the last pixel inside. For a row at 0,0 of 300 by 58 the card spans x 4 to
  // 295 and y 4 to 53, its centre is at y 28, and the button lands at 265,16 with 24 by 24 pixels.
  const QRect card = row.adjusted(kCardMargin, kCardMargin, -kCardMargin, -kCardMargin);
  return QRect(card.right() - kButton - 6, card.center().y() - kButton / 2, kButton, kButton);
}

// One button width plus a gap of 4 to the left: x 237 in the same row.
QRect JobCardDelegate::resumeRect(const QRect &row) { return deleteRect(row).translated(-kButton - 4, 0); }

QRect JobCardDelegate::nameRect(const QRect &row) {
  // The width stops 4 pixels short of the resume button, whether or not that button is shown, so
  // the text keeps its place when a job pauses. In the 300 wide row it starts at x 40 and is 237 -
  // 4 - 40 = 193 wide.
  const QRect card = row.adjusted(kCardMargin, kCardMargin, -kCardMargin, -kCardMargin);
  return QRect(card.left() + 36, card.top() + 6, resumeRect(row).left() - card.left() - 40, 18);
}

QRect JobCardDelegate::statusRect(const QRect &row) { return nameRect(row).translated(0, 20); }

// Name, status and reason stack at y 10, 30 and 48 in a row that starts at 0, each 18 high.
QRect JobCardDelegate::reasonRect(const QRect &row) { return statusRect(row).translated(0, 18); }

QRect JobCardDelegate::barRect(const QRect &row) {
  // The bar begins 4 below the last pixel of the status line: 47 + 4 = 51, down to 80 in a row
  // that starts at 0.
  const QRect s = statusRect(row);
  return QRect(s.left(), s.bottom() + 4, s.width(), 30);
}

QSize JobCardDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const auto *model = qobject_cast<const JobListModel *>(index.model());
  const auto job = model ? model->job(index.row()) : std::nullopt;
  // The heights follow from the rectangles above: the bar ends at 80 and a row of 92 has its card
  // end at 87; the reason ends at 65 and 76 gives 71; the status ends at 47 and 58 gives 53.
  // Moving a rectangle means changing these numbers. A missing model or job gets the smallest
  // height.
  return {option.rect.width(), job && hasBar(*job) ? 92 : job && hasReason(*job) ? 76 : 58};
}

void JobCardDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const {
  const auto *model = qobject_cast<const JobListModel *>(index.model());
  auto job = model ? model->job(index.row()) : std::nullopt;
  if (!job) return;
  auto trf = [this](const QString &t) { return translate(ctx_, t); };
  p->save();
  p->setRenderHint(QPainter::Antialiasing);
  const QPalette &pal = option.palette;
  const QRect row = option.rect;
  const QRect card = row.adjusted(kCardMargin, kCardMargin, -kCardMargin, -kCardMargin);
  QPainterPath cardPath;
  cardPath.addRoundedRect(card, 15, 15);
  p->fillPath(cardPath, pal.color(QPalette::Base));

  // The icon: a bin for removals, a chevron pointing from the source pane to the destination.
  const QRect iconBox(card.left() + 8, card.center().y() - 10, 20, 20);
  if (job->type != JobType::transfer) {
    drawJobCardBin(p, iconBox, pal.color(QPalette::Text));
  } else {
    p->setPen(QPen(pal.color(QPalette::Text), 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    const QPointF c = iconBox.center();
    // The local pane is on the left and the remote one on the right. With d = 1 the tip is 3 right
    // of the centre; with -1 the shape is mirrored and points left.
    const double d = job->isRemote ? -1 : 1;
    p->drawPolyline(QPolygonF{{c.x() - 3 * d, c.y() - 6}, {c.x() + 3 * d, c.y()}, {c.x() - 3 * d, c.y() + 6}});
  }

  QFont font = option.font;
  p->setFont(font);
  p->setPen(pal.color(QPalette::Text));
  const QRect name = nameRect(row);
  // The start of a long name is cut, which keeps its end, with the extension, in view. Control
  // characters are escaped before measuring, so the width is that of the text really drawn.
  p->drawText(name, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(cv::escapeControls(job->fileName), Qt::ElideLeft, name.width()));
  QFont small = font;
  // Never below 6 points: 9 becomes 7.5, while 7 would become 5.5 and is held at 6. A font sized
  // in pixels reports -1 and also ends at 6.
  small.setPointSizeF(std::max(6.0, font.pointSizeF() - 1.5));
  p->setFont(small);
  p->setPen(Qt::gray);
  const QRect status = statusRect(row);
  p->drawText(status, Qt::AlignLeft | Qt::AlignVCenter,
              QFontMetrics(small).elidedText(job->getStatus(trf), Qt::ElideRight, status.width()));
  if (const QString reason = job->reasonText(trf); !reason.isEmpty()) {
    const QRect why = reasonRect(row);
    p->setPen(job->state == JobState::error ? QColor(0xF4, 0x43, 0x36) : pal.color(QPalette::Text));
    p->drawText(why, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(small).elidedText(reason, Qt::ElideRight, why.width()));
  }

  if (hasBar(*job)) {
    const QRect bar = barRect(row);
    // A finished size above the total is drawn as a full bar.
    const double share = job->totalSize < 1 ? 0 : std::clamp(static_cast<double>(job->finishedSize) / job->totalSize, 0.0, 1.0);
    QPainterPath barPath;
    barPath.addRoundedRect(bar, 15, 15);
    p->fillPath(barPath, pal.color(QPalette::AlternateBase).darker(105));
    // A bar 193 wide at a quarter done is filled for 48.25 pixels; a total below 1 counts as
    // nothing done, which also avoids a division by zero.
    const QRectF filled(bar.left(), bar.top(), bar.width() * share, bar.height());
    p->save();
    // The whole rounded shape is filled again through a clip. A narrower rounded rectangle would
    // round its own right end and not follow the bar's left corners when the share is small.
    p->setClipRect(filled);
    p->fillPath(barPath, kJobAccent);
    p->restore();
    QString text = job->percentText();
    if (job->hasProgress) text += QLatin1Char(' ') + readableFileSize(job->speed) + QStringLiteral("/s");
    p->setFont(font);
    // The text shrinks in half-point steps until it leaves 8 pixels of the width free, and stops
    // at 4 points so that a very narrow bar cannot keep the loop running.
    QFont fit = font;
    while (QFontMetrics(fit).horizontalAdvance(text) > bar.width() - 8 && fit.pointSizeF() > 4) fit.setPointSizeF(fit.pointSizeF() - 0.5);
    p->setFont(fit);
    // White over the filled part, the text colour over the rest; the switch lies at the share.
    p->save();
    // The same text is drawn twice at the same place, each time through the clip of one half, so a
    // letter crossing the edge changes colour in its middle.
    p->setClipRect(filled);
    p->setPen(Qt::white);
    p->drawText(bar, Qt::AlignCenter, text);
    p->restore();
    p->save();
    // QRectF::right() is left plus width, unlike QRect's, so this clip begins exactly where the
    // filled one ends: 48.25 filled leaves 144.75 of 193.
    p->setClipRect(QRectF(filled.right(), bar.top(), bar.width() - filled.width(), bar.height()));
    p->setPen(pal.color(QPalette::Text));
    p->drawText(bar, Qt::AlignCenter, text);
    p->restore();
  }

  if (job->state == JobState::paused) drawJobCardResume(p, resumeRect(row), pal.color(QPalette::Text));
  drawJobCardCross(p, deleteRect(row), pal.color(QPalette::Text));
  p->restore();
}

bool JobCardDelegate::editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                                  const QModelIndex &index) {
  // The view passes every mouse event of a card through here. Acting on the release alone makes
  // one click run its action once; returning false leaves the event to the view.
  if (event->type() != QEvent::MouseButtonRelease) return false;
  auto *jobsModel = qobject_cast<JobListModel *>(model);
  auto job = jobsModel ? jobsModel->job(index.row()) : std::nullopt;
  if (!job || !jobsModel->jobs()) return false;
  const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
  JobController *jobs = jobsModel->jobs();
  if (deleteRect(option.rect).contains(at)) {
    // The card goes at once; the core is then asked to cancel the job, whatever its state.
    std::erase_if(jobs->jobTable, [id = job->id](const JobProgress &j) { return j.id == id; });
    // The job is a copy, so its id stays usable after the erase and after whatever the listeners
    // of this signal do to the model.
    emit jobs->changed();
    spawnLogged(jobs->cancelJob(job->id), QStringLiteral("cancel job"));
    return true;
  }
  // Same condition as in paint(): the resume area is empty on a job that is not paused, and a
  // click there must do nothing.
  if (job->state == JobState::paused && resumeRect(option.rect).contains(at)) {
    jobs->resumeJob(job->id);
    return true;
  }
  return false;
}

bool JobCardDelegate::helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                                const QModelIndex &index) {
  const auto *model = qobject_cast<const JobListModel *>(index.model());
  auto job = model ? model->job(index.row()) : std::nullopt;
  // Without a job, or for another kind of help, the default handling applies.
  if (!job || event->type() != QEvent::ToolTip) return QStyledItemDelegate::helpEvent(event, view, option, index);
  const QPoint at = event->pos();
  QString tip;
  if (nameRect(option.rect).contains(at)) tip = cv::escapeControls(job->fileName);
  else if (statusRect(option.rect).contains(at)) tip = job->getStatus([this](const QString &t) { return translate(ctx_, t); });
  else if (reasonRect(option.rect).contains(at)) tip = job->reasonText([this](const QString &t) { return translate(ctx_, t); });
  else if (deleteRect(option.rect).contains(at)) tip = translate(ctx_, QStringLiteral("Delete"));
  else if (job->state == JobState::paused && resumeRect(option.rect).contains(at)) tip = translate(ctx_, QStringLiteral("Resume"));
  // A spot without text, such as the reason line of a job that has none, hides the tip still
  // showing from the previous spot. Returning true keeps the view from adding its own.
  if (tip.isEmpty()) {
    QToolTip::hideText();
    return true;
  }
  // QToolTip renders text that looks like markup as rich text, and a tip can hold a file name, so
  // the text passes through plainToolTip() first.
  QToolTip::showText(event->globalPos(), plainToolTip(tip), view);
  return true;
}

// ---- JobListView ----

JobListView::JobListView(cv::WindowContext &ctx, JobController &jobs, QWidget *parent) : QWidget(parent) {
  setObjectName(QStringLiteral("cvJobList"));
  // Shows either the notice or the list, never both; refresh() chooses by the number of rows.
  auto *stack = new QStackedLayout(this);
  empty_ = new QFrame(this);
  empty_->setObjectName(QStringLiteral("cvNoTransfers"));
  empty_->setAutoFillBackground(true);
  empty_->setBackgroundRole(QPalette::Base);
  auto *col = new QVBoxLayout(empty_);
  col->addStretch(1);
  auto *image = new QLabel(empty_);
  image->setPixmap(style()->standardIcon(QStyle::SP_ArrowRight).pixmap(48, 48));
  image->setAlignment(Qt::AlignCenter);
  col->addWidget(image);
  auto *text = new QLabel(translate(ctx, QStringLiteral("No transfers in progress")), empty_);
  text->setAlignment(Qt::AlignCenter);
  QFont f = text->font();
  f.setPointSizeF(f.pointSizeF() * 1.2);
  text->setFont(f);
  col->addWidget(text);
  col->addStretch(1);
  stack->addWidget(empty_);

  model_ = new JobListModel(jobs, this);
  list_ = new QListView(this);
  list_->setObjectName(QStringLiteral("cvJobCards"));
  list_->setModel(model_);
  list_->setItemDelegate(new JobCardDelegate(ctx, list_));
  list_->setSelectionMode(QAbstractItemView::NoSelection);
  list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  list_->setFrameShape(QFrame::NoFrame);
  list_->setMouseTracking(true);
  // A card is as wide as the list: a list made narrower or wider lays its cards out again at once
  // (the list view itself does that only when its height changes).
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The filter watches the viewport because that is the widget whose width the cards take.
  // eventFilter() reads list_, so it has to be set before this.
  list_->viewport()->installEventFilter(this);
  stack->addWidget(list_);
  connect(model_, &QAbstractItemModel::rowsInserted, this, &JobListView::refresh);
  connect(model_, &QAbstractItemModel::rowsRemoved, this, &JobListView::refresh);
  connect(model_, &QAbstractItemModel::modelReset, this, &JobListView::refresh);
  connect(model_, &QAbstractItemModel::dataChanged, list_, [this] {
    // A card grows or shrinks with its progress bar.
    list_->doItemsLayout();
  });
  // The controller may hold jobs already, and no signal tells of those; without this call the
  // notice, added first, would stay on top.
  refresh();
}

bool JobListView::eventFilter(QObject *watched, QEvent *event) {
  if (watched == list_->viewport() && event->type() == QEvent::Resize &&
      static_cast<QResizeEvent *>(event)->size().width() != static_cast<QResizeEvent *>(event)->oldSize().width())
    list_->doItemsLayout();
  // The event is only observed and passed on, so the viewport still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

void JobListView::refresh() {
  // The cast holds because the constructor installs a QStackedLayout as this widget's layout.
  auto *stack = static_cast<QStackedLayout *>(layout());
  stack->setCurrentWidget(model_->rowCount() == 0 ? empty_ : static_cast<QWidget *>(list_));
}

// ---- FileManagerPage ----

FileBrowserSideMaker &FileBrowserSideMaker::of(cv::WindowContext &context) {
  auto found = context.registry().find<FileBrowserSideMaker>();
  // Made on first use with an empty `make`, for which build() falls back to makeFileBrowserSide. A
  // maker registered earlier is used instead, so it has to be in place before the page is
  // constructed.
  if (!found) found = context.registry().put(std::make_shared<FileBrowserSideMaker>(), {}, true);
  return *found;
}

FileManagerPage::FileManagerPage(cv::WindowContext &ctx, FileManagerPageParams params, DesktopTabController *tabController,
                                 QWidget *parent)
    : QWidget(parent), ctx_(ctx), params_(std::move(params)), tabController_(tabController) {
  setObjectName(QStringLiteral("cvFileManagerPage_") + params_.id);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  initState();
}

FileManagerPage::~FileManagerPage() { dispose(); }

// A null id when there is no session.
QUuid FileManagerPage::sessionId() const { return ffi_ ? ffi_->sessionId : QUuid(); }

void FileManagerPage::initState() {
  ffi_ = FFI::create(ctx_);
  FfiStartOptions options;
  options.isFileTransfer = true;
  options.password = params_.password.value_or(QString());
  options.isSharedPassword = params_.isSharedPassword.value_or(false);
  options.forceRelay = params_.forceRelay.value_or(false);
  options.connToken = params_.connToken;
  // Needs ffi_, since both sides and the job list are made from it. It comes before start(), so
  // the panes exist by the time the session runs.
  build();
  OverlayDialogManager &dialogs = sessionDialogs(*ffi_);
  // Every dialog of this session is drawn over this page only.
  dialogs.setOverlayState(cv::OverlayHost::of(this));
  // A failed start leaves the page open, without the connecting dialog and the event listener. The
  // session is still registered below, so dispose() cleans up the same way in both cases.
  bool started = false;
  try {
    ffi_->start(params_.id, options);
    started = true;
  } catch (...) {
    const QString why = errorText(std::current_exception());
    cv::log(QStringLiteral("Failed to start file transfer with ") + params_.id + QStringLiteral(": ") + why);
  }
  QPointer<FileManagerPage> self(this);
  if (started) {
    // Deferred to the next turn of the event loop, when the constructor has returned and the
    // caller has had a chance to place the page in its tab.
    QTimer::singleShot(0, this, [self] {
      if (!self || !self->ffi_) return;
      cv::WindowContext *c = &self->ctx_;
      // The dialog's callback holds the session weakly and the window by pointer, not the page: an
      // open dialog then neither keeps a closed session alive nor touches a deleted page.
      std::weak_ptr<FFI> session = self->ffi_;
      sessionDialogs(*self->ffi_).showLoading(translate(*c, QStringLiteral("Connecting...")), [c, session] {
        if (auto s = session.lock()) sessionDialogs(*s).dismissAll();
        closeSessionTab(*c, session);
      });
      if (self->tabController_ && self->tabController_->onSelected) self->tabController_->onSelected(self->params_.id);
    });
  }
  // Id 123 is registered as "ft_123"; dispose() builds the same tag to remove it.
  ctx_.registry().put(ffi_, QStringLiteral("ft_") + params_.id);
  // The page's address is the key of this request, and dispose() hands in the same address to
  // release it.
  WakelockManager::of(ctx_).enable(this);
  cv::log(QStringLiteral("File manager page init success with id ") + params_.id);
  if (started) ffi_->ffiModel()->updateEventListener(ffi_->sessionId, params_.id);
  // When the application comes back, the job list is drawn again.
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [self](Qt::ApplicationState state) {
    if (!self || !self->ffi_ || state != Qt::ApplicationActive) return;
    if (FileModel *files = self->ffi_->fileModel()) emit files->jobController.changed();
  });
}

void FileManagerPage::build() {
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  auto &maker = FileBrowserSideMaker::of(ctx_);
  auto make = maker.make ? maker.make : makeFileBrowserSide;
  localSide_ = make(*ffi_, true);
  remoteSide_ = make(*ffi_, false);
  // Gives the view of a side, or a blank widget when the side is null; the view pointer is then
  // left as it was. The view keeps working on the side it is given, so the side has to outlive it.
  auto pane = [this](FileBrowserSide *side, FileManagerView *&view) -> QWidget * {
    if (side) {
      view = new FileManagerView(ctx_, *side, ffi_);
      return view;
    }
    return new QWidget;  // the session has no such side yet
  };
  QPointer<FileManagerPage> self(this);
  localDrop_ = new DropArea(pane(localSide_.get(), localView_), [self](const QStringList &paths) {
    if (self) self->handleDragDone(paths, true);
  });
  localDrop_->setObjectName(QStringLiteral("cvLocalDrop"));
  remoteDrop_ = new DropArea(pane(remoteSide_.get(), remoteView_), [self](const QStringList &paths) {
    if (self) self->handleDragDone(paths, false);
  });
  remoteDrop_->setObjectName(QStringLiteral("cvRemoteDrop"));
  // Stretch factors 3, 3 and 2: of 800 pixels the panes get about 300 each and the job list 200.
  row->addWidget(localDrop_, 3);
  row->addWidget(remoteDrop_, 3);
  if (FileModel *files = ffi_->fileModel()) {
    jobList_ = new JobListView(ctx_, files->jobController, this);
    row->addWidget(jobList_, 2);
  }
}

// Returns true only when the files were handed to the local side. A drop on the local pane does
// nothing. Entries are collected first and sent after the loop, so one bad path means that nothing
// is sent.
bool FileManagerPage::handleDragDone(const QStringList &paths, bool isLocal) {
  if (isLocal || !localSide_ || !remoteSide_) return false;
  SelectedItems items(true);
  for (const QString &dropped : paths) {
    // The item is named by this host's own rules; a name that would not be a valid file name (a
    // root, "..") or a path that cannot be read abandons the whole drop.
    const QString path = QDir::cleanPath(dropped);
    // The cleaned path matters for the name: "/home/docs/" becomes "/home/docs" and yields "docs",
    // whereas fileName() of a path with a trailing slash is empty.
    const QFileInfo info(path);
    const QString name = info.fileName();
    // The second argument is true on Windows, where the separator is a backslash, so the name is
    // checked by the rules of the host it comes from.
    if (!PathUtil::validName(name, QDir::separator() == u'\\')) {
      cv::log(QStringLiteral("Drop abandoned, not a valid item name: ") + dropped);
      return false;
    }
    if (!info.exists() || !info.isReadable()) {
      cv::log(QStringLiteral("Drop abandoned, cannot read ") + dropped);
      return false;
    }
    auto entry = std::make_shared<Entry>();
    entry->modifiedTime = 0;
    entry->path = QDir::toNativeSeparators(path);
    entry->name = name;
    if (info.isDir()) {
      entry->entryType = 0;  // sent as a folder, with its empty sub-folders
      entry->size = 0;
    } else {
      entry->entryType = 4;
      entry->size = info.size();
    }
    items.add(entry);
  }
  // Reached with no entries when the drop held no local files.
  if (items.items().empty()) return false;
  localSide_->sendFiles(items);
  return true;
}

void FileManagerPage::dispose() {
  // Runs once: a call made before destruction turns the destructor's own call into a no-op.
  if (std::exchange(disposed_, true) || !ffi_) return;
  // The window can be deleted while the coroutine waits, so it is held by a guarded pointer and
  // tested after the waits.
  QPointer<cv::WindowContext> ctx(&ctx_);
  const QString tag = QStringLiteral("ft_") + params_.id;
  // Used as a key only and never dereferenced, because the page is usually gone when the coroutine
  // reaches it.
  const void *wakeKey = this;
  // The panes go before their sides.
  delete localDrop_;
  delete remoteDrop_;
  // The views were children of the drop areas and went with them, so these pointers are cleared
  // too.
  localView_ = remoteView_ = nullptr;
  localDrop_ = remoteDrop_ = nullptr;
  // Everything is passed as a parameter, not captured: the lambda object dies at the end of this
  // statement, while parameters live in the coroutine's frame across each co_await. The sides are
  // moved in, which leaves the page's own pointers null.
  spawnLogged(
      [](QPointer<cv::WindowContext> ctx, std::shared_ptr<FFI> ffi, QString tag, const void *wakeKey,
         std::shared_ptr<FileBrowserSide> local, std::shared_ptr<FileBrowserSide> remote) -> QCoro::Task<> {
        try {
          co_await closeFileModel(ffi);
        } catch (...) {
          cv::log(QStringLiteral("Failed to close the file model: ") + errorText(std::current_exception()));
        }
        // Each close has its own try block, so a failure in the file model still lets the session
        // close and the cleanup below run.
        try {
          co_await ffi->close();
        } catch (...) {
          cv::log(QStringLiteral("Failed to close session ") + ffi->sessionId.toString(QUuid::WithoutBraces) +
                  QStringLiteral(": ") + errorText(std::current_exception()));
        }
        sessionDialogs(*ffi).dismissAll();
        // The sides lived until their model closed.
        local.reset();
        remote.reset();
        // The wakelock and the registry entry are reached through the window; without it there is
        // nothing left to release here.
        if (!ctx) co_return;
        WakelockManager::of(*ctx).disable(wakeKey);
        // A new page for the same id may have registered its session under this tag during the
        // waits. Comparing first removes only this page's own session.
        if (ctx->registry().find<FFI>(tag) == ffi) ctx->registry().remove<FFI>(tag);
      }(ctx, ffi_, tag, wakeKey, std::shared_ptr<FileBrowserSide>(std::move(localSide_)),
        std::shared_ptr<FileBrowserSide>(std::move(remoteSide_))),
      QStringLiteral("file transfer dispose"));
}
