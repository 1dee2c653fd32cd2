/*
 * Builds the file-transfer window and keeps one tab per peer, with the peer id as the tab's key.
 * The root function finds or makes the FileManagerTabPage, whose constructor registers a tab
 * controller, sets its callbacks and then opens the first tab from the start-up JSON. Later
 * requests arrive through handleMethod and take the same path of parsing and addTab. Closing runs
 * through the shared session-tab helpers with the end-of-connection note, and the removal of the
 * last tab closes the window.
 */
#include "desktop/file_transfer_window.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPromise>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>
#include <stdexcept>

#include "common/my_theme.h"
#include "common/option_helpers.h"
#include "common/widgets/conn_end_note.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/window_routines.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/remote_window.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/tab_controller.h"
#include "desktop/widgets/tabbar_widget.h"
#include "log.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "multi_window.h"
#include "resize_area.h"
#include "utils/json_fields.h"
#include "utils/multi_window_manager.h"
#include "utils/window_names.h"
#include "window_context.h"
#include "utils/json_limits.h"
#include "desktop/pages/session_tab_helpers.h"
#include "common/glyph_canvas.h"

using nlohmann::json;

namespace {

// The end-of-connection note of a tab's session; true when the user cancelled closing.
QCoro::Task<bool> fileTabNoteCancelled(std::shared_ptr<FFI> ffi) {
  // Without a session there is nothing to ask, and false lets the close go on.
  if (!ffi) co_return false;
  co_return co_await showConnEndAuditDialogCloseCanceled(ffi);
}

const QString kFileTransferLog = QStringLiteral("[FileTransfer]");

// The tab's folder-copy symbol: two folders, the front one filled when selected.
QIcon folderCopyIcon(bool solid, const QColor &color) {
  // Fill and colour are both part of the cache key, so each combination is drawn once: the filled
  // icon in opaque white has the key "folderCopyIcon/1/4294967295".
  return iconMadeOnce(QStringLiteral("folderCopyIcon/%1/%2").arg(solid).arg(color.rgba()), [&] {
    GlyphCanvas canvas(36, 1);
    QPainter &p = canvas.painter();
    // Outlines a folder with its tab at the upper left. folder(3, 3) spans x 3 to 25 and y 7 to
    // 25.
    auto folder = [&p](double x, double y) {
      QPainterPath path;
      path.moveTo(x, y + 4);
      path.lineTo(x + 8, y + 4);
      path.lineTo(x + 11, y + 7);
      path.lineTo(x + 22, y + 7);
      path.lineTo(x + 22, y + 22);
      path.lineTo(x, y + 22);
      path.closeSubpath();
      p.drawPath(path);
    };
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    folder(3, 3);
    p.setBrush(solid ? QBrush(color) : Qt::NoBrush);
    // Drawn last so that its fill covers the rear folder where they overlap. It spans x 10 to 32
    // and y 13 to 31; unfilled, the rear outline shows through.
    folder(10, 9);
    return QIcon(canvas.take());
  });
}

}  // namespace

// Only the id is required, and an empty one is refused as well because it becomes the tab's key.
// The other fields are read as optional.
FileManagerPageParams fileManagerPageParamsFromJson(const json &params) {
  if (!params.is_object()) throw std::invalid_argument("the argument is not a JSON object");
  auto id = params.find("id");
  if (id == params.end() || !id->is_string() || id->get<std::string>().empty())
    throw std::invalid_argument("id is not a text");
  FileManagerPageParams p;
  p.id = QString::fromStdString(id->get<std::string>());
  p.password = optText(params, "password");
  p.isSharedPassword = optBool(params, "isSharedPassword");
  p.forceRelay = optBool(params, "forceRelay");
  p.connToken = optText(params, "connToken");
  return p;
}

// The order matters: the controller and its callbacks exist before the first tab is added, so that
// tab's selection can already set the window title.
FileManagerTabPage::FileManagerTabPage(cv::WindowContext &ctx, json params, QWidget *parent)
    : QWidget(parent), ctx_(ctx), params_(std::move(params)) {
  setObjectName(QStringLiteral("cvFileManagerTabPage"));
  controller_ = new DesktopTabController(DesktopTabType::fileTransfer, &ctx, this);
  ctx.registry().put(std::make_shared<DesktopTabController *>(controller_));
  // The entry is removed only while it still names this controller; one put there since by another
  // page stays. The old pointer is compared, not dereferenced.
  connect(controller_, &QObject::destroyed, &ctx, [&ctx, c = controller_] {
    auto found = ctx.registry().find<DesktopTabController *>();
    if (found && *found == c) ctx.registry().remove<DesktopTabController *>();
  });
  // A key without a file-manager page passes a null session on, which answers false: not
  // cancelled.
  tryShowTabAuditDialogCloseCancelled = [this](QString key) -> QCoro::Task<bool> {
    auto *page = qobject_cast<FileManagerPage *>(controller_->widget(key));
    return fileTabNoteCancelled(page ? page->ffi() : nullptr);
  };

  // The controller is a child of the page and is destroyed after the page's own members, so each
  // callback tests this pointer before touching the page.
  QPointer<FileManagerTabPage> self(this);
  controller_->onSelected = [self](const QString &key) {
    if (!self) return;
    if (auto f = cv::MultiWindow::of(self->ctx_))
      f->setTitle(self->windowId(), getWindowNameWithId(self->ctx_, key, WindowType::FileTransfer));
  };
  // The index and key are ignored, as onRemoveId needs nothing but the number of tabs left.
  controller_->onRemoved = [self](int, const QString &) {
    if (self) self->onRemoveId();
  };
  try {
    addTab(fileManagerPageParamsFromJson(params_));
  } catch (const std::exception &e) {
    // Bad start-up parameters leave the window without a tab but still fully built, so a later
    // "new_file_transfer" can add one.
    cv::log(QStringLiteral("Failed to open the first file transfer tab: ") + QString::fromUtf8(e.what()));
  }

  DesktopTabOptions options;
  options.tail = makeAddButton(ctx);
  // Tabs carry the plain peer id as their label; the text to show is worked out from it here.
  options.labelGetter = [&ctx](const QString &label) { return tablabelGetter(ctx, label); };
  options.onWindowCloseButton = [self]() -> QFuture<std::optional<bool>> {
    // With the page gone there is no session left to ask about, so the window may close.
    if (!self) return QtFuture::makeReadyFuture(std::optional<bool>(true));
    return windowCloseHookFuture(self->handleWindowCloseButton());
  };
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  tab_ = new DesktopTab(*controller_, std::move(options));
  auto *area = windowResizeAreaAround(ctx, tab_, this);
  lay->addWidget(area);

  // Paired with disconnectTabWindow in the destructor.
  connectTabWindow(ctx, this, WindowType::FileTransfer);
}

FileManagerTabPage::~FileManagerTabPage() {
  // The controller is still valid here, because child objects are deleted after this body has run.
  disconnectTabWindow(ctx_, windowId(), *controller_);
}

// An id in the start-up parameters takes precedence: "windowId" 3 gives 3, and without that field
// the context's own id is used.
int FileManagerTabPage::windowId() const { return optInt(params_, "windowId").value_or(ctx_.windowId()); }

// Gives null for an unknown key as well as for a widget of another type.
FileManagerPage *FileManagerTabPage::pageOf(const QString &key) const {
  return qobject_cast<FileManagerPage *>(controller_->widget(key));
}

TabInfo FileManagerTabPage::makeTab(const FileManagerPageParams &p) {
  TabInfo tab;
  tab.key = p.id;
  tab.label = p.id;
  tab.selectedIcon = folderCopyIcon(true, tabbar_colors::selectedTabIcon);
  tab.unselectedIcon = folderCopyIcon(false, tabbar_colors::unselectedTabIcon);
  tab.closable = true;
  QPointer<FileManagerTabPage> self(this);
  // The key is copied into the callback, which may run long after the parameters are gone.
  tab.onClose = [self, key = p.id] {
    if (self) spawnLogged(self->closeTab(key), QStringLiteral("close tab"));
  };
  tab.page = new FileManagerPage(ctx_, p, controller_);
  return tab;
}

// When the peer already has a tab, the password, relay choice and token of the new request are not
// used.
void FileManagerTabPage::addTab(const FileManagerPageParams &p) {
  // An open tab is only selected: no second page, so no second session.
  if (controller_->widget(p.id)) {
    controller_->jumpToByKey(p.id);
    return;
  }
  controller_->add(makeTab(p));
}

void FileManagerTabPage::onRemoveId() {
  // Runs after every removal; the window closes with the last tab, not before.
  if (controller_->length() > 0) return;
  if (auto f = cv::MultiWindow::of(ctx_)) {
    // The failure is caught here so that it does not travel back into the controller that called
    // onRemoved.
    try {
      f->close(windowId());
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to close window ") + QString::number(windowId()) + QStringLiteral(": ") +
              QString::fromUtf8(e.what()));
    }
  }
}

QCoro::Task<> FileManagerTabPage::closeTab(QString key) {
  return closeSessionTabAfterNote(this, controller_, tryShowTabAuditDialogCloseCancelled, std::move(key));
}

QCoro::Task<bool> FileManagerTabPage::handleWindowCloseButton() {
  return closeSessionTabsForWindowClose(ctx_, this, controller_, tryShowTabAuditDialogCloseCancelled);
}

// Each call gets the same ready reply, including failed requests and unknown methods, so a caller
// cannot read success from it.
QFuture<QVariant> FileManagerTabPage::handleMethod(const QString &method, const QVariant &argument, int fromWindowId) {
  // The one logging function masks the password and the connection token of the argument.
  cv::log(kFileTransferLog + QStringLiteral(" call ") + method + QStringLiteral(" with args ") + variantText(argument) +
          QStringLiteral(" from window ") + QString::number(fromWindowId) + QStringLiteral(" to ") +
          QString::number(windowId()));
  if (method == QLatin1String("new_file_transfer")) {
    try {
      // Parsed completely before the window is raised: a malformed request is logged and neither
      // brings the window forward nor adds a tab.
      const json j = parseBoundedJson(argument.toString().toStdString());
      const FileManagerPageParams p = fileManagerPageParamsFromJson(j);
      // Passing the id selects the sub-window path of windowOnTop, which also reports "show" to
      // the main window.
      spawnLogged(windowOnTop(ctx_, windowId()), QStringLiteral("windowOnTop"));
      addTab(p);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to open a file transfer tab: ") + QString::fromUtf8(e.what()));
    }
  } else if (method == QLatin1String("onDestroy")) {
    controller_->clear();
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx_);
  }
  return cv::readyReply();
}

namespace {

// On a rebuild the page found in the window is reused with its open tabs, and params are not read
// again.
FileManagerTabPage *ensureFileTabPage(cv::WindowContext &context, const json &params) {
  if (QWidget *window = context.window())
    if (auto *existing = window->findChild<FileManagerTabPage *>()) return existing;
  // The prompts and the close question are set up before the page is made, since its constructor
  // opens the first session tab at once.
  installOverlaySessionPrompts(context);
  cv::WindowContext *askCtx = &context;
  setCloseConfirmAsker(context, [askCtx] { return askCloseConfirmInWindow(*askCtx); });
  return new FileManagerTabPage(context, params);
}

QWidget *fileFrameAround(cv::WindowContext &context, FileManagerTabPage *page) {
  return windowFrameAround(context, page, QStringLiteral("cvFileTransferWindowFrame"));
}

}  // namespace

// May be called again for the same window: the frame is requested anew each time, while the page
// inside it stays the same.
QWidget *fileTransferWindowRoot(cv::WindowContext &context, const json &params) {
  return fileFrameAround(context, ensureFileTabPage(context, params));
}
