/*
 * Runs a window of terminal tabs whose keys join a peer id and a terminal number, such as peer_3;
 * tabs of one peer share its connection. Tabs are made by createTerminalTab, whether for the start
 * parameters, a call from another window, the new-tab action or a restore. They leave through
 * closeTab or closeAllTabs, which also settle the remote terminal, and the last removal closes the
 * window. Blocked clipboard writes go to a coordinator that holds the current request, and a
 * banner above the tabs answers it. Coroutines that touch the page after a wait test a QPointer
 * first.
 */
#include "desktop/terminal_window.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFontInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

#include "common/close_connection.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/conn_end_note.h"
#include "common/widgets/menu_entries.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/refresh_wrapper.h"
#include "common/window_routines.h"
#include "desktop/pages/remote_tab_page.h"
#include "desktop/pages/terminal_page.h"
#include "desktop/remote_window.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/tabbar_widget.h"
#include "log.h"
#include "models/corvane_terminal.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "models/terminal_connection_manager.h"
#include "models/terminal_model.h"
#include "multi_window.h"
#include "overlay_host.h"
#include "resize_area.h"
#include "utils/json_fields.h"
#include "utils/json_limits.h"
#include "utils/multi_window_manager.h"
#include "utils/window_names.h"
#include "window_context.h"
#include "desktop/pages/session_tab_helpers.h"
#include "common/glyph_canvas.h"

using nlohmann::json;

namespace {

// A local option of the program, not of a session. The notice's buttons store Y or N in it.
const QString kTerminalClipboardOption = QStringLiteral("allow-terminal-clipboard-write");
// Kept per session, and a peer's tabs share one session, so switching it for one tab switches it
// for the peer's other tabs too.
const QString kTerminalPersistentToggle = QStringLiteral("terminal-persistent");

void terminalTabLog(const QString &line) { cv::log(QStringLiteral("[TerminalTabPage] ") + line); }

// A terminal: a rounded screen with a prompt, filled when selected.
QIcon terminalTabIcon(bool solid, const QColor &color) {
  return iconMadeOnce(QStringLiteral("terminalTabIcon/%1/%2").arg(solid).arg(color.rgba()), [&] {
    GlyphCanvas canvas(36, 1);
    QPainter &p = canvas.painter();
    const QRectF screen(4, 6, 28, 24);
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(solid ? QBrush(color) : Qt::NoBrush);
    p.drawRoundedRect(screen, 4, 4);
    // On the solid shape the prompt is cut out, not painted white: the tab bar tints the whole
    // icon in one colour, which would fill a white prompt in too.
    if (solid) p.setCompositionMode(QPainter::CompositionMode_Clear);
    // In clear mode the covered pixels become transparent whatever the pen's colour is, so the
    // same pen serves the solid and the outlined shape.
    p.setPen(QPen(color, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({QPointF(10, 13), QPointF(15, 18), QPointF(10, 23)}));
    p.drawLine(QPointF(18, 23), QPointF(25, 23));
    return QIcon(canvas.take());
  });
}

// Two overlapping sheets: the notice's copy symbol.
QPixmap noticeCopyPixmap(const QColor &color) {
  QPixmap pm(20, 20);
  // A new QPixmap has undefined content, so it is cleared before anything is painted.
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color, 1.6));
  p.drawRoundedRect(QRectF(3, 3, 10, 12), 2, 2);
  // Set between the two sheets: the back one stays an outline, and the filled front one covers the
  // part where they overlap.
  p.setBrush(color);
  p.drawRoundedRect(QRectF(7, 6, 10, 12), 2, 2);
  return pm;
}

// A terminal window's closer for shared code: ending the connection closes every tab and the window.
class TerminalWindowCloser : public SessionTabCloser {
 public:
  explicit TerminalWindowCloser(TerminalTabPage *p) : page(p) {}
  void closeBy(const std::optional<QString> &) override {
    // The key is ignored, since the whole window goes. closeBy cannot wait, so the closing is
    // started as a task and the window may still be there when this returns.
    if (page) spawnLogged(page->closeWindowFromConnection(), QStringLiteral("[TerminalTabPage] close window"));
  }
  QPointer<TerminalTabPage> page;
};

// Stores the user's answer to the clipboard notice.
QCoro::Task<> storeTerminalClipboardOption(cv::WindowContext *ctx, QString value) {
  // The value is a by-value parameter, which the coroutine keeps in its own frame, so the caller's
  // text may go while the call is under way.
  co_await PlatformFFI::of(*ctx).bind().mainSetLocalOption(kTerminalClipboardOption, value);
}

QCoro::Task<bool> terminalTabNoteCancelled(std::shared_ptr<FFI> ffi) {
  // Without a session there is nobody to write a note for; false means not cancelled, so the tab
  // may close. The shared pointer parameter keeps the session alive while the dialog is open.
  if (!ffi) co_return false;
  co_return co_await showConnEndAuditDialogCloseCanceled(ffi);
}

}  // namespace

// ---- the notice banner ----

TerminalClipboardNoticeBanner::TerminalClipboardNoticeBanner(cv::WindowContext &ctx, QWidget *parent)
    : QFrame(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("cvTerminalClipboardNotice"));
  setFrameShape(QFrame::StyledPanel);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::AlternateBase);
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(12, 6, 12, 6);
  row->setSpacing(10);
  icon_ = new QLabel(this);
  // A pixmap keeps the colours it was painted with, so it has to be drawn again when the palette
  // changes; the labels follow by themselves.
  followPalette(this, [this] { icon_->setPixmap(noticeCopyPixmap(palette().color(QPalette::Text))); });
  text_ = new QLabel(translate(ctx, QStringLiteral("terminal-clipboard-write-tip")), this);
  text_->setTextFormat(Qt::PlainText);
  text_->setWordWrap(true);
  negative_ = new QPushButton(this);
  negative_->setObjectName(QStringLiteral("cvNoticeNegative"));
  positive_ = new QPushButton(this);
  positive_->setObjectName(QStringLiteral("cvNoticePositive"));
  negative_->setFlat(true);
  positive_->setFlat(true);
  // A click on the notice leaves the keys with the terminal.
  negative_->setFocusPolicy(Qt::NoFocus);
  positive_->setFocusPolicy(Qt::NoFocus);
  row->addWidget(icon_);
  row->addWidget(text_, 1);
  row->addWidget(negative_);
  row->addWidget(positive_);
  // Gives the buttons a text from the start; showTerminalClipboardNotice sets the kind that fits
  // the request before the banner is shown.
  setKind(true);
}

void TerminalClipboardNoticeBanner::setKind(bool asksPermission) {
  // The kind decides more than the words: the handlers store the option for Decline and Enable,
  // while Dismiss and Copy to clipboard leave it as it is.
  negative_->setText(translate(ctx_, asksPermission ? QStringLiteral("Decline") : QStringLiteral("Dismiss")));
  positive_->setText(translate(ctx_, asksPermission ? QStringLiteral("Enable") : QStringLiteral("Copy to clipboard")));
}

void TerminalClipboardNoticeBanner::setActionsEnabled(bool on) {
  negative_->setEnabled(on);
  positive_->setEnabled(on);
}

// ---- TerminalTabPage ----

TerminalTabPage::TerminalTabPage(cv::WindowContext &ctx, json params, QWidget *parent)
    : QWidget(parent), ctx_(ctx), params_(std::move(params)) {
  setObjectName(QStringLiteral("cvTerminalTabPage"));
  // A replaceable hook; the positive action falls back to the same function if it has been
  // emptied.
  clipboardWriter = writeTerminalClipboard;
  controller_ = new DesktopTabController(DesktopTabType::terminal, &ctx, this);
  ctx.registry().put(std::make_shared<DesktopTabController *>(controller_));
  // The closer holds the page and not the controller, because ending the connection needs
  // closeWindowFromConnection with its session cleanup.
  ctx.registry().put<SessionTabCloser>(std::make_shared<TerminalWindowCloser>(this));
  connect(controller_, &QObject::destroyed, &ctx, [&ctx, c = controller_] {
    auto found = ctx.registry().find<DesktopTabController *>();
    // Removes the entries only while they still name this controller; a page registered later
    // keeps its own.
    if (found && *found == c) {
      ctx.registry().remove<DesktopTabController *>();
      ctx.registry().remove<SessionTabCloser>();
    }
  });
  // Not a coroutine itself: the page is looked up right away and its shared session is passed on,
  // so the pending task does not need this page while the dialog is open.
  tryShowTabAuditDialogCloseCancelled = [this](QString key) -> QCoro::Task<bool> {
    TerminalPage *page = pageOf(key);
    return terminalTabNoteCancelled(page ? page->ffi() : nullptr);
  };

  QPointer<TerminalTabPage> self(this);
  controller_->onSelected = [self](const QString &key) {
    if (!self) return;
    // For peer_3 the title names peer. A key that cannot be split is used whole.
    auto parsed = key.contains(QLatin1Char('_')) ? parseTerminalTabKey(key) : std::nullopt;
    const QString peer = parsed ? parsed->first : key;
    if (auto f = cv::MultiWindow::of(self->ctx_))
      f->setTitle(self->windowId(), getWindowNameWithId(self->ctx_, peer, WindowType::Terminal));
  };
  controller_->onRemoved = [self](int, const QString &key) {
    if (self) self->onRemoved(key);
  };
  // The coordinator's changes reach the banner through this listener, which is how the buttons are
  // switched off during an action and on again after it.
  coordinator_.addListener([self] {
    if (self) self->refreshNotice();
  });

  try {
    // The controller's hooks are set by now, so this first tab can set the title. A failure is
    // logged and leaves a window without tabs that can still take new_terminal calls.
    const TerminalTabArgs first = terminalTabArgsFromJson(params_);
    const int id = first.terminalId ? *first.terminalId : nextTerminalId_++;
    controller_->add(createTerminalTab(first, id));
  } catch (const std::exception &e) {
    terminalTabLog(QStringLiteral("Failed to open the first terminal tab: ") + QString::fromUtf8(e.what()));
  }

  DesktopTabOptions options;
  auto *button = new ActionIcon(Glyph::Add, translate(ctx, QStringLiteral("New tab")), [self] {
    if (self) self->addNewTerminalForCurrentPeer();
  });
  button->setObjectName(QStringLiteral("cvTerminalNewTab"));
  newTabButton_ = button;
  options.tail = button;
  options.tabMenuBuilder = [self](const QString &key, std::function<void()> dismiss) {
    return self ? self->tabMenu(key, std::move(dismiss)) : std::vector<PopupMenuItem>{};
  };
  options.onWindowCloseButton = [self]() -> QFuture<std::optional<bool>> {
    if (!self) return QtFuture::makeReadyFuture(std::optional<bool>(true));
    return windowCloseHookFuture(self->handleWindowCloseButton());
  };

  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  banner_ = new TerminalClipboardNoticeBanner(ctx, this);
  banner_->hide();
  connect(banner_->positiveButton(), &QPushButton::clicked, this, [self] {
    if (self) spawnLogged(self->handleTerminalClipboardPositiveAction(), QStringLiteral("[TerminalTabPage] notice"));
  });
  connect(banner_->negativeButton(), &QPushButton::clicked, this, [self] {
    if (self) spawnLogged(self->handleTerminalClipboardNegativeAction(), QStringLiteral("[TerminalTabPage] notice"));
  });
  lay->addWidget(banner_);
  tab_ = new DesktopTab(*controller_, std::move(options));
  auto *area = windowResizeAreaAround(ctx, tab_, this);
  lay->addWidget(area, 1);
  // The first tab was created while tab_ was still null, so keepDialogsOverPages returned without
  // doing anything for it. The call is repeated now that the page area exists.
  for (const auto &t : controller_->tabs()) keepDialogsOverPages(qobject_cast<TerminalPage *>(t.page));

  // A menu or dialog of the window that took the keys and went leaves them with nobody: they go
  // back to the selected tab's terminal.
  connect(qApp, &QApplication::focusChanged, this, [self](QWidget *old, QWidget *now) {
    // Goes on only when the focus went from a widget of this window to no widget at all; a move to
    // another widget is left alone.
    if (!self || now || !old || old->window() != self->window()) return;
    // Waits for the next turn of the event loop, because another widget may take the focus
    // straight after this signal. The state is therefore tested again before the terminal gets the
    // keys.
    QTimer::singleShot(0, self, [self] {
      if (self && !QApplication::focusWidget() && self->window()->isActiveWindow()) self->focusSelectedTerminal();
    });
  });

  // Ahead of the terminal: the window's shortcuts see a key before the focused view does.
  qApp->installEventFilter(this);

  connectTabWindow(ctx, this, WindowType::Terminal);
}

TerminalTabPage::~TerminalTabPage() {
  qApp->removeEventFilter(this);
  // Runs while the controller and the banner still exist: Qt deletes child widgets after this
  // body.
  disconnectTabWindow(ctx_, windowId(), *controller_);
  coordinator_.clear();
  noticeCancel_ = nullptr;
}

int TerminalTabPage::windowId() const { return optInt(params_, "windowId").value_or(ctx_.windowId()); }

TerminalPage *TerminalTabPage::pageOf(const QString &key) const {
  return qobject_cast<TerminalPage *>(controller_->widget(key));
}

TabInfo TerminalTabPage::createTerminalTab(const TerminalTabArgs &args, int terminalId) {
  const QString key = terminalTabKey(args.id, terminalId);
  QString alias;
  try {
    // The alias only serves the label, so a failed read is logged and the tab is still made,
    // labelled with the peer id.
    alias = PlatformFFI::of(ctx_).bind().mainGetPeerOptionSync(args.id, QStringLiteral("alias"));
  } catch (const std::exception &e) {
    terminalTabLog(QStringLiteral("Failed to read the alias of ") + args.id + QStringLiteral(": ") +
                   QString::fromUtf8(e.what()));
  }
  TabInfo tab;
  tab.key = key;
  // With the alias Office, terminal 2 is labelled "Office #2"; without an alias the peer id takes
  // its place.
  tab.label = (alias.isEmpty() ? args.id : alias) + QStringLiteral(" #") + QString::number(terminalId);
  tab.selectedIcon = terminalTabIcon(true, tabbar_colors::selectedTabIcon);
  tab.unselectedIcon = terminalTabIcon(false, tabbar_colors::unselectedTabIcon);
  tab.closable = true;
  QPointer<TerminalTabPage> self(this);
  // Bound to the key and not to a position, since positions shift as other tabs close.
  tab.onClose = [self, key] {
    if (self) spawnLogged(self->closeTab(key), QStringLiteral("[TerminalTabPage] close tab"));
  };
  const TerminalClipboardNoticeSource source{args.id, key, terminalId};
  std::function<void(const QString &)> blocked;
  // Decided once, when the tab is made: a page created while such requests cannot be handled gets
  // an empty callback and keeps it, even if the option changes later.
  if (canHandleTerminalClipboardWriteRequest())
    blocked = [self, source](const QString &text) {
      if (self) self->handleTerminalClipboardWriteBlocked(source, text);
    };
  auto succeeded = [self, source](const QString &) {
    if (self) self->handleTerminalClipboardWriteSucceeded(source);
  };
  TerminalPageParams p;
  p.id = args.id;
  p.password = args.password;
  p.isSharedPassword = args.isSharedPassword;
  p.forceRelay = args.forceRelay;
  p.connToken = args.connToken;
  p.isTerminalAdmin = args.isTerminalAdmin;
  p.terminalId = terminalId;
  p.tabKey = key;
  // An open tab of the same key is only selected: no second page, so no second share.
  if (controller_->widget(key)) return tab;
  auto *page = new TerminalPage(ctx_, p, controller_, std::move(blocked), std::move(succeeded));
  keepDialogsOverPages(page);
  tab.page = page;
  return tab;
}

void TerminalTabPage::keepDialogsOverPages(TerminalPage *page) {
  if (!tab_ || !page || !page->ffi()) return;
  // The dialogs belong to the peer's session, which several tabs can share, so they are laid over
  // the whole page area and not over a single page.
  sessionDialogs(*page->ffi()).setOverlayState(cv::OverlayHost::of(tab_->pages()));
}

void TerminalTabPage::focusSelectedTerminal() {
  const int s = controller_->selected();
  // The selection can be out of range while no tab is open, so it is checked before it is used as
  // an index.
  const auto &tabs = controller_->tabs();
  if (s < 0 || s >= tabs.size()) return;
  if (auto *page = qobject_cast<TerminalPage *>(tabs[s].page)) page->requestFocusIfSelected();
}

int TerminalTabPage::countPeerTabs(const QString &peerId) const {
  int n = 0;
  for (const auto &t : controller_->tabs()) {
    // Splits at the last underscore because a peer id may contain some itself: my_pc_2 belongs to
    // my_pc. The test at > 0 leaves out keys with no underscore (-1) and keys with nothing before
    // it (0).
    const qsizetype at = t.key.lastIndexOf(QLatin1Char('_'));
    if (at > 0 && t.key.left(at) == peerId) ++n;
  }
  return n;
}

void TerminalTabPage::addNewTerminal(const QString &peerId, std::optional<int> terminalId) {
  TerminalPage *seed = nullptr;
  bool found = false;
  for (const auto &t : controller_->tabs()) {
    const qsizetype at = t.key.lastIndexOf(QLatin1Char('_'));
    if (at > 0 && t.key.left(at) == peerId) {
      seed = qobject_cast<TerminalPage *>(t.page);
      found = true;
      break;
    }
  }
  // A new terminal takes its connection details from an open tab of the same peer. With no such
  // tab there is nothing to copy, and the call does nothing.
  if (!found || !seed) return;
  int id = 0;
  if (terminalId) {
    id = *terminalId;
    // Keeps automatic numbers clear of given ones: with the counter at 2, id 5 moves it to 6,
    // while id 1 leaves it at 2.
    if (id >= nextTerminalId_) nextTerminalId_ = id + 1;
  } else {
    id = nextTerminalId_++;
  }
  // Password, token and relay choice are copied from the open tab, so a further terminal for the
  // same peer starts with the details already given.
  const TerminalPageParams &sp = seed->params();
  TerminalTabArgs args;
  args.id = peerId;
  args.password = sp.password;
  args.isSharedPassword = sp.isSharedPassword;
  args.forceRelay = sp.forceRelay;
  args.connToken = sp.connToken;
  controller_->add(createTerminalTab(args, id));
}

void TerminalTabPage::addNewTerminalForCurrentPeer() {
  const int s = controller_->selected();
  const auto &tabs = controller_->tabs();
  if (s < 0 || s >= tabs.size()) return;
  if (auto parsed = parseTerminalTabKey(tabs[s].key)) addNewTerminal(parsed->first);
}

void TerminalTabPage::onRemoved(const QString &key) {
  // Comes before the length check, so a notice about the removed tab goes even when other tabs
  // keep the window open.
  closeTerminalClipboardNoticeForTab(key);
  if (controller_->length() > 0) return;
  if (auto f = cv::MultiWindow::of(ctx_)) {
    try {
      f->close(windowId());
    } catch (const std::exception &e) {
      terminalTabLog(QStringLiteral("Failed to close window ") + QString::number(windowId()) + QStringLiteral(": ") +
                     QString::fromUtf8(e.what()));
    }
  }
}

// ---- calls from other windows ----

QFuture<QVariant> TerminalTabPage::handleMethod(const QString &method, const QVariant &argument, int fromWindowId) {
  // The one logging function masks the password and the connection token of the argument.
  logWindowCall(QStringLiteral("[Remote Terminal]"), method, argument, fromWindowId);
  if (method == QLatin1String("new_terminal")) {
    try {
      // Read before the window is raised, so a request that cannot be parsed leaves the window
      // where it is.
      const TerminalTabArgs args = terminalTabArgsFromJson(parseBoundedJson(argument.toString().toStdString()));
      spawnLogged(windowOnTop(ctx_, windowId()), QStringLiteral("windowOnTop"));
      const int id = args.terminalId ? *args.terminalId : nextTerminalId_++;
      // If the key is already open, createTerminalTab returns a tab without a page, and the
      // controller only selects the open one.
      controller_->add(createTerminalTab(args, id));
    } catch (const std::exception &e) {
      terminalTabLog(QStringLiteral("Failed to open a terminal tab: ") + QString::fromUtf8(e.what()));
    }
  } else if (method == QLatin1String("restore_terminal_sessions")) {
    // Runs on as a task. The caller gets its empty reply without waiting for the terminals to be
    // restored.
    spawnLogged(restoreSessions(argument.toString()), QStringLiteral("[TerminalTabPage] restore"));
  } else if (method == QLatin1String("onDestroy")) {
    spawnLogged(closeAllTabs(), QStringLiteral("[TerminalTabPage] close all tabs"));
  } else if (method == QLatin1String("rebuild")) {
    reloadCurrentWindow(ctx_);
  } else if (method == QLatin1String("active_session")) {
    const QString peer = argument.toString();
    const int s = controller_->selected();
    const auto &tabs = controller_->tabs();
    if (!tabs.isEmpty() && s >= 0 && s < tabs.size()) {
      const QString &key = tabs[s].key;
      const qsizetype at = key.lastIndexOf(QLatin1Char('_'));
      // Answers true only if the selected tab belongs to the peer. A peer whose tab lies behind
      // another peer's gets false, and the window is not raised.
      if (at > 0 && key.left(at) == peer) {
        spawnLogged(windowOnTop(ctx_, windowId()), QStringLiteral("windowOnTop"));
        return cv::readyReply(true);
      }
    }
    return cv::readyReply(false);
  }
  return cv::readyReply();
}

// ---- keys ----

bool TerminalTabPage::eventFilter(QObject *watched, QEvent *event) {
  // The filter sits on the application and sees events of objects in other windows too. The widget
  // test must precede the static_cast, because key events also pass through objects that are not
  // widgets.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  // The shortcuts are the whole window's: also while a dialog of a tab has the keys.
  auto *w = static_cast<QWidget *>(watched);
  if (w->window() != window()) return false;
  // Returning true consumes the key, so the focused terminal does not receive it as input.
  return handleKeyEvent(static_cast<QKeyEvent *>(event));
}

bool TerminalTabPage::handleKeyEvent(QKeyEvent *event) {
  if (event->type() != QEvent::KeyPress) return false;
  const Qt::KeyboardModifiers mods = event->modifiers();
  const bool ctrl = mods & Qt::ControlModifier;
  const bool shift = mods & Qt::ShiftModifier;
  const bool alt = mods & Qt::AltModifier;
  const int key = event->key();
  const int n = controller_->length();
  const int s = controller_->selected();
  if (key == Qt::Key_T && ctrl && shift) {
    addNewTerminalForCurrentPeer();
    return true;
  }
  if (key == Qt::Key_W && ctrl && shift) {
    // With one tab left the shortcut is not taken, so the key goes on to the terminal and the
    // window stays open.
    if (n <= 1) return false;
    if (s >= 0 && s < n)
      spawnLogged(closeTab(controller_->tabs()[s].key), QStringLiteral("[TerminalTabPage] close tab"));
    return true;
  }
  if (key == Qt::Key_Left && alt) {
    // At the first tab nothing moves, but the key is still consumed and does not reach the
    // terminal; Alt+Right does the same at the last tab.
    if (s > 0) controller_->jumpTo(s - 1);
    return true;
  }
  if (key == Qt::Key_Right && alt) {
    if (s < n - 1) controller_->jumpTo(s + 1);
    return true;
  }
  if (ctrl && key >= Qt::Key_1 && key <= Qt::Key_9) {
    // Ctrl+3 means position 2. With only two tabs open the key is not taken and goes to the
    // terminal.
    const int index = key - Qt::Key_1;
    if (index >= n) return false;
    controller_->jumpTo(index);
    return true;
  }
  return false;
}

// ---- the tab menu ----

std::vector<PopupMenuItem> TerminalTabPage::tabMenu(const QString &key, std::function<void()> dismiss) {
  auto parsed = parseTerminalTabKey(key);
  // A key that cannot be split names no peer for the entries to act on, so the menu stays empty.
  if (!parsed) return {};
  const QString peer = parsed->first;
  QPointer<TerminalTabPage> self(this);
  // Rows as the program's other popup menus draw them: the window's font size, 16 px at the sides.
  MenuTextStyle style = MenuEntryBase::enabledStyle(this);
  // QFontInfo gives the pixel size in use even when the font was set in points, where
  // QFont::pixelSize() would be -1. The lower bound keeps the size valid.
  style.pixelSize = std::max(1, QFontInfo(font()).pixelSize());
  auto newTab = std::make_shared<MenuEntryButton>();
  newTab->childBuilder = [text = translate(ctx_, QStringLiteral("New tab"))](const MenuTextStyle &s) {
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, s.color);
    label->setPalette(p);
    return label;
  };
  newTab->padding = QMargins(16, 0, 16, 0);
  newTab->dismissOnClicked = true;
  newTab->action = [self, peer] {
    if (!self) return;
    self->addNewTerminal(peer);
    // Every pop-up of the window goes with it: the menu and a clipboard notice.
    self->closeTerminalClipboardNotice();
  };
  cv::WindowContext *c = &ctx_;
  // Looked up when the switch is read or flipped, not when the menu is built, because the
  // connection may end in between. The switch then reads as off, and flipping it does nothing.
  auto session = [c, peer]() { return c->registry().find<FFI>(terminalConnectionTag(peer)); };
  auto keep = MenuEntrySwitch::create(
      translate(ctx_, QStringLiteral("Keep terminal sessions on disconnect")),
      [c, session]() -> QCoro::Task<bool> {
        auto ffi = session();
        if (!ffi) co_return false;
        co_return PlatformFFI::of(*c).bind().sessionGetToggleOptionSync(ffi->sessionId, kTerminalPersistentToggle);
      },
      [c, session](bool) -> QCoro::Task<> {
        // The new value is not used: the session call flips the stored toggle, whatever it holds.
        auto ffi = session();
        if (!ffi) co_return;
        co_await PlatformFFI::of(*c).bind().sessionToggleOption(ffi->sessionId, kTerminalPersistentToggle);
      },
      QMargins(16, 0, 16, 0));
  keep->textStyle = std::make_shared<cv::Observable<MenuTextStyle>>(style);
  auto items = buildMenuItems({newTab, std::make_shared<MenuEntryDivider>(), keep}, this);
  (void)dismiss;  // each entry closes the menu it is in
  return items;
}

// ---- closing ----

QCoro::Task<> TerminalTabPage::closeTerminalSessionIfNeeded(QString key, std::optional<int> peerTabCount,
                                                            bool persistAll) {
  // A single close that gets this far after the window began to close follows the window's rule.
  if (windowClosing_) persistAll = true;
  auto parsed = parseTerminalTabKey(key);
  if (!parsed) co_return;
  const auto [peer, terminalId] = *parsed;
  std::shared_ptr<FFI> ffi = TerminalConnectionManager::getExistingConnection(ctx_, peer);
  if (!ffi) co_return;
  bool persistent = false;
  try {
    // If this read fails, persistent stays false and the terminal is closed like an ordinary one.
    persistent = PlatformFFI::of(ctx_).bind().sessionGetToggleOptionSync(ffi->sessionId, kTerminalPersistentToggle);
  } catch (const std::exception &e) {
    terminalTabLog(QStringLiteral("Failed to read ") + kTerminalPersistentToggle + QStringLiteral(": ") +
                   QString::fromUtf8(e.what()));
  }
  if (persistent) {
    // When the whole window goes, a persistent session keeps its terminals running, so there is
    // nothing to close.
    if (persistAll) co_return;
    // With two persistent tabs of one peer, closing the first sees 2 and ends its terminal;
    // closing the second sees 1 and leaves its terminal running. When one tab is closed, the count
    // comes from closeTab, taken before its dialog.
    const int count = peerTabCount ? *peerTabCount : countPeerTabs(peer);
    // The peer's last tab: its terminal keeps running.
    if (count <= 1) co_return;
  }
  auto it = ffi->terminalModels().find(terminalId);
  if (it == ffi->terminalModels().end()) co_return;
  std::shared_ptr<TerminalModel> model = it->second;
  // The reference to the session is dropped before the wait, so a slow close does not hold the
  // connection. The model is kept by its own shared pointer.
  ffi.reset();
  co_await model->closeTerminal();
}

QCoro::Task<> TerminalTabPage::closeTab(QString key) {
  // A second request for the same tab, such as another click while the dialog is open, ends here
  // and does not ask twice.
  if (closingTabs_.count(key)) co_return;
  closingTabs_.insert(key);
  QPointer<TerminalTabPage> self(this);
  std::optional<int> count;
  // Counted before the first wait, so tabs that close while the dialog is open do not change the
  // decision for this one.
  if (auto parsed = parseTerminalTabKey(key)) count = countPeerTabs(parsed->first);
  try {
    bool cancelled = false;
    if (tryShowTabAuditDialogCloseCancelled) cancelled = co_await tryShowTabAuditDialogCloseCancelled(key);
    if (!self) co_return;
    // Cancelled, or the tab already went (its program ended, or all tabs were closed meanwhile).
    if (!cancelled && controller_->widget(key)) {
      try {
        // A failing cleanup is caught on its own, so the tab is still removed below.
        co_await closeTerminalSessionIfNeeded(key, count);
      } catch (const std::exception &e) {
        terminalTabLog(QStringLiteral("Session cleanup failed for ") + key + QStringLiteral(": ") +
                       QString::fromUtf8(e.what()));
      }
      if (!self) co_return;
      controller_->closeBy(key);
    }
  } catch (const std::exception &e) {
    terminalTabLog(QStringLiteral("Error closing tab ") + key + QStringLiteral(": ") + QString::fromUtf8(e.what()));
  }
  // Also reached after a cancel or an error; otherwise the key would stay marked and the tab could
  // not be closed again.
  if (self) closingTabs_.erase(key);
}

QCoro::Task<> TerminalTabPage::closeAllTabs() {
  // Set before anything else, so single closes already waiting on a dialog treat their terminals
  // by the window's rule when they resume.
  windowClosing_ = true;
  QPointer<TerminalTabPage> self(this);
  QStringList keys;
  // The keys are copied because clear() empties the list that the cleanup below still has to go
  // through.
  for (const auto &t : controller_->tabs()) keys << t.key;
  coordinator_.clear();
  // Taken out of the member before the call, because hideNoticeBanner resets noticeCancel_ and
  // would otherwise destroy the function while it runs.
  if (auto cancel = std::exchange(noticeCancel_, nullptr)) cancel();
  controller_->clear();
  // Each close request goes out now, before the removed pages are disposed on the next turn.
  auto pending = std::make_shared<int>(0);
  for (const QString &key : keys) {
    // closeTab already settles the terminal of such a tab, so a second close request is not sent.
    if (closingTabs_.count(key)) continue;
    ++*pending;
    // Page, key and counter are parameters and not captures. The lambda is a temporary, and a
    // suspended coroutine would lose its captures with it, while parameters live in the
    // coroutine's frame.
    spawnLogged(
        [](TerminalTabPage *page, QString key, std::shared_ptr<int> left) -> QCoro::Task<> {
          try {
            co_await page->closeTerminalSessionIfNeeded(key, std::nullopt, true);
          } catch (const std::exception &e) {
            terminalTabLog(QStringLiteral("Session cleanup failed for ") + key + QStringLiteral(": ") +
                           QString::fromUtf8(e.what()));
          }
          --*left;
        }(this, key, pending),
        QStringLiteral("[TerminalTabPage] cleanup"));
  }
  QElapsedTimer clock;
  clock.start();
  const std::chrono::milliseconds limit = closeAllTimeout;
  while (*pending > 0) {
    // Waits in steps of at most 10 ms and not past the limit: with 4 ms left it sleeps for 4 and
    // then gives up. The cleanup tasks are not stopped by that.
    const auto left = limit - std::chrono::milliseconds(clock.elapsed());
    if (left <= std::chrono::milliseconds(0)) {
      terminalTabLog(QStringLiteral("Session cleanup timed out for batch close"));
      break;
    }
    if (!co_await cv::sleepFor(std::min(left, std::chrono::milliseconds(10))) || !self) co_return;
  }
  // Every tab is gone: later single closes follow the usual rules again.
  if (self && controller_->length() == 0) windowClosing_ = false;
}

QCoro::Task<bool> TerminalTabPage::handleWindowCloseButton() {
  // The shared helper gets the same audit hook that closeTab uses, so closing the window asks
  // about its tabs in the same way.
  QPointer<TerminalTabPage> self(this);
  return closeSessionTabsForWindowClose(ctx_, this, controller_, tryShowTabAuditDialogCloseCancelled,
                                        [self]() -> QCoro::Task<> {
                                          if (self) co_await self->closeAllTabs();
                                        });
}

QCoro::Task<> TerminalTabPage::closeWindowFromConnection() {
  QPointer<TerminalTabPage> self(this);
  co_await closeAllTabs();
  if (!self) co_return;
  // Removing the last tab already asks for this through onRemoved. The call here also covers a
  // window that had no tabs, where no removal is reported.
  if (auto f = cv::MultiWindow::of(ctx_)) {
    try {
      f->close(windowId());
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("[closeConnection] Failed to close terminal window: ") + QString::fromUtf8(e.what()));
    }
  }
}

QCoro::Task<> TerminalTabPage::restoreSessions(QString argument) {
  json request;
  try {
    request = parseBoundedJson(argument.toStdString());
    if (!request.is_object()) throw std::invalid_argument("not a JSON object");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Error parsing JSON arguments in _restoreSessions: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  const auto kept = request.find("persistent_sessions");
  // A missing list counts as empty, so nothing is restored. The number of restored terminals is
  // bounded by kMaxRestoredSessions.
  const std::vector<int> ids =
      restorableTerminalIds(kept == request.end() ? json::array() : *kept, TerminalModel::kMaxRestoredSessions);
  QString peer = optText(request, "peer_id").value_or(QString());
  // A request without a peer is taken to mean the peer of the selected tab.
  if (peer.isEmpty()) {
    const int s = controller_->selected();
    const auto &tabs = controller_->tabs();
    if (tabs.isEmpty() || s < 0 || s >= tabs.size()) {
      terminalTabLog(QStringLiteral("Skip restore: no selected tab"));
      co_return;
    }
    auto parsed = parseTerminalTabKey(tabs[s].key);
    if (!parsed) co_return;
    peer = parsed->first;
  }
  std::set<int> present;
  for (const auto &t : controller_->tabs()) {
    const qsizetype at = t.key.lastIndexOf(QLatin1Char('_'));
    if (at <= 0 || t.key.left(at) != peer) continue;
    if (auto parsed = parseTerminalTabKey(t.key)) present.insert(parsed->second);
  }
  // addNewTerminal copies its details from an open tab of the peer, so without one the loop below
  // could not open anything.
  if (present.empty()) {
    terminalTabLog(QStringLiteral("Skip restore: no seed tab for peer ") + peer);
    co_return;
  }
  QPointer<TerminalTabPage> self(this);
  for (int id : ids) {
    if (present.count(id)) continue;
    // Remembers what has been opened as well: with terminal 1 open and the ids 1, 2, 2, 3, only 2
    // and 3 are added, once each.
    present.insert(id);
    addNewTerminal(peer, id);
    // Spaces the new terminals out by restoreInterval. The page may be closed during the wait, so
    // the loop stops when it is gone.
    if (!co_await cv::sleepFor(restoreInterval) || !self) co_return;
  }
}

// ---- the clipboard notice ----

bool TerminalTabPage::canConfigureTerminalClipboardPermission() {
  try {
    // If this cannot be read, the answer depends on whether the option itself is fixed.
    if (PlatformFFI::of(ctx_).bind().isDisableSettings()) return false;
  } catch (const std::exception &e) {
    terminalTabLog(QStringLiteral("Failed to read isDisableSettings: ") + QString::fromUtf8(e.what()));
  }
  return !isOptionFixed(ctx_, kTerminalClipboardOption);
}

bool TerminalTabPage::canHandleTerminalClipboardWriteRequest() {
  QString option;
  try {
    option = PlatformFFI::of(ctx_).bind().mainGetLocalOption(kTerminalClipboardOption);
  } catch (const std::exception &e) {
    terminalTabLog(QStringLiteral("Failed to read ") + kTerminalClipboardOption + QStringLiteral(": ") +
                   QString::fromUtf8(e.what()));
  }
  // The leading :: picks the free function, which the member of the same name would otherwise
  // hide.
  return ::canHandleTerminalClipboardWriteRequest(canConfigureTerminalClipboardPermission(), option);
}

bool TerminalTabPage::canWriteTerminalClipboard(const TerminalClipboardNoticeSource &source) {
  // Evaluated afresh at each call, because the option, the connection, the peer's permission and
  // the tab can change between the blocked write and the click. The checks on the connection come
  // first, as the later ones read from it.
  if (!canHandleTerminalClipboardWriteRequest()) return false;
  auto ffi = TerminalConnectionManager::getExistingConnection(ctx_, source.peerId);
  if (!ffi || ffi->closed) return false;
  // A permission that has not been reported counts as granted; only an explicit false refuses the
  // write.
  if (!ffi->ffiModel()->permissions().value(QStringLiteral("clipboard"), true)) return false;
  if (!controller_->widget(source.tabKey)) return false;
  return ffi->terminalModels().count(source.terminalId) > 0;
}

void TerminalTabPage::handleTerminalClipboardWriteBlocked(const TerminalClipboardNoticeSource &source,
                                                         const QString &text) {
  QString option;
  try {
    option = PlatformFFI::of(ctx_).bind().mainGetLocalOption(kTerminalClipboardOption);
  } catch (const std::exception &e) {
    terminalTabLog(QStringLiteral("Failed to read ") + kTerminalClipboardOption + QStringLiteral(": ") +
                   QString::fromUtf8(e.what()));
    // Without the option's value the coordinator cannot judge the request, so the write is dropped
    // and no notice is shown.
    return;
  }
  // The coordinator decides whether this write becomes the current request. Without a result the
  // banner stays as it is.
  auto request = coordinator_.recordBlocked(
      [this](const TerminalClipboardNoticeSource &s) { return canWriteTerminalClipboard(s); }, option, source, text);
  if (request) showTerminalClipboardNotice();
}

void TerminalTabPage::handleTerminalClipboardWriteSucceeded(const TerminalClipboardNoticeSource &source) {
  // A later write that went through makes the waiting notice pointless, but only if it came from
  // the same source; a notice of another tab stays.
  if (coordinator_.currentForSource(source)) closeTerminalClipboardNotice();
}

void TerminalTabPage::showTerminalClipboardNotice() {
  const auto &current = coordinator_.current();
  banner_->setKind(current ? current->asksPermission : true);
  banner_->show();
  // Whoever closes the notice calls this function, so hiding the banner and clearing the
  // coordinator happen together.
  noticeCancel_ = [this] { hideNoticeBanner(); };
  refreshNotice();
}

void TerminalTabPage::hideNoticeBanner() {
  QWidget *focus = QApplication::focusWidget();
  // Found out before hide(), since hiding a widget takes the focus away from it.
  const bool hadKeys = focus && banner_->isAncestorOf(focus);
  banner_->hide();
  if (hadKeys || !QApplication::focusWidget()) focusSelectedTerminal();
  noticeCancel_ = nullptr;
  coordinator_.clear();
}

void TerminalTabPage::refreshNotice() {
  banner_->setActionsEnabled(coordinator_.isShowing() && !coordinator_.isBusy() && coordinator_.current().has_value());
}

void TerminalTabPage::closeTerminalClipboardNotice() {
  // Stops here when the coordinator has nothing to close, so callers need not check whether a
  // notice is up.
  if (!coordinator_.beginClose()) return;
  if (auto cancel = std::exchange(noticeCancel_, nullptr)) {
    cancel();
    return;
  }
  terminalTabLog(QStringLiteral("Clipboard notice controller is missing"));
  // Without a function to call the coordinator is still cleared, so it does not go on holding a
  // request that nobody can answer.
  coordinator_.clear();
}

void TerminalTabPage::closeTerminalClipboardNoticeForTab(const QString &key) {
  const auto &current = coordinator_.current();
  if (current && current->source.tabKey == key) closeTerminalClipboardNotice();
}

QCoro::Task<> TerminalTabPage::handleTerminalClipboardPositiveAction() {
  // Claiming the request is what stops a second click from acting on it; without a claim the
  // handler does nothing.
  auto request = coordinator_.claimCurrentAction();
  if (!request) co_return;
  QPointer<TerminalTabPage> self(this);
  const TerminalClipboardNoticeSource source = request->source;
  cv::WindowContext *c = &ctx_;
  std::function<QCoro::Task<>()> afterWrite;
  // Passed on as a step to follow the write. A plain copy request leaves it empty, so the stored
  // option is not touched.
  if (request->asksPermission) afterWrite = [c]() { return storeTerminalClipboardOption(c, QStringLiteral("Y")); };
  // Named, not temporaries: a temporary made by a conditional inside a co_await expression is
  // destroyed twice by this compiler.
  std::function<bool()> mayWrite = [self, source] { return self && self->canWriteTerminalClipboard(source); };
  std::function<QFuture<bool>(const QString &)> writer = clipboardWriter;
  if (!writer) writer = writeTerminalClipboard;
  bool written = false;
  try {
    written = co_await completeTerminalClipboardWrite(mayWrite, request->text, afterWrite, writer);
  } catch (const std::exception &e) {
    terminalTabLog(QStringLiteral("Failed to complete terminal clipboard write: ") + QString::fromUtf8(e.what()));
    written = false;
  }
  if (!self) co_return;
  // Released whether or not the write worked. After a failure the banner stays up with its buttons
  // usable, so the user can try again.
  coordinator_.releaseAction();
  if (written) closeTerminalClipboardNotice();
}

QCoro::Task<> TerminalTabPage::handleTerminalClipboardNegativeAction() {
  auto request = coordinator_.claimCurrentAction();
  if (!request) co_return;
  QPointer<TerminalTabPage> self(this);
  // Only a declined permission is stored. Dismissing a copy offer closes the notice and leaves the
  // option alone.
  if (request->asksPermission) {
    try {
      co_await PlatformFFI::of(ctx_).bind().mainSetLocalOption(kTerminalClipboardOption, QStringLiteral("N"));
    } catch (const std::exception &e) {
      if (!self) co_return;
      terminalTabLog(QStringLiteral("Failed to save terminal clipboard permission: ") + QString::fromUtf8(e.what()));
      // The answer was not saved, so the notice stays open and the claim is given back for another
      // try.
      coordinator_.releaseAction();
      co_return;
    }
    if (!self) co_return;
    coordinator_.releaseAction();
  }
  closeTerminalClipboardNotice();
}

// ---- the root view ----

namespace {

TerminalTabPage *ensureTerminalTabPage(cv::WindowContext &context, const json &params) {
  // On a rebuild the existing page is returned with its tabs; params are ignored, so the first
  // terminal is not opened again.
  if (QWidget *window = context.window())
    if (auto *existing = window->findChild<TerminalTabPage *>()) return existing;
  installOverlaySessionPrompts(context);
  cv::WindowContext *askCtx = &context;
  // Set before the page is built, so the window's closing can already ask through it when the
  // first tab opens.
  setCloseConfirmAsker(context, [askCtx] { return askCloseConfirmInWindow(*askCtx); });
  return new TerminalTabPage(context, params);
}

}  // namespace

QWidget *DesktopTerminalScreen::build(cv::WindowContext &context, const json &params) {
  return windowFrameAround(context, ensureTerminalTabPage(context, params), QStringLiteral("cvTerminalWindowFrame"));
}
