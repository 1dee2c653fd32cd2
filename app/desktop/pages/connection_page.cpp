#include "desktop/pages/connection_page.h"

#include <QCoroFuture>
#include <QFocusEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "common/widgets/autocomplete_popup.h"
#include "common/widgets/connection_page_title.h"
#include "common/widgets/id_field_formatting.h"
#include "common/widgets/menu_entries.h"
#include "fallback_focus.h"
#include "log.h"
#include "models/native_model.h"

namespace {

QFrame *divider() {
  auto *line = new QFrame;
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Plain);
  line->setForegroundRole(QPalette::Mid);  // a plain line is drawn in the text colour otherwise
  line->setFixedHeight(1);
  return line;
}

}  // namespace

ConnectionPage::ConnectionPage(cv::WindowContext &context, ConnectionPageHooks hooks, QWidget *parent)
    : QWidget(parent),
      context_(context),
      hooks_(std::move(hooks)),
      idController_(std::make_shared<IDTextEditingController>()),
      fieldController_(std::make_shared<TextEditingController>()),
      loader_(new AllPeersLoader(context, this)) {
  setObjectName(QStringLiteral("connectionPage"));

  // The suggestions' source: rebuilt whenever the merged list or its online flags change.
  loader_->setSources(hooks_.peerSources);
  loader_->init();
  if (hooks_.registerEventHandler) registerAllPeersLoaderEventHandler(*loader_, hooks_.registerEventHandler);
  connect(loader_, &AllPeersLoader::changed, this, &ConnectionPage::refreshOptions);
  if (hooks_.addPeerUpdateListener) {
    QPointer<AllPeersLoader> loader(loader_);
    hooks_.addPeerUpdateListener(AllPeersLoader::tag(), [loader] {
      if (loader) loader->mergeAllPeers();
    });
  }

  auto *column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto *upper = new QVBoxLayout;
  upper->setContentsMargins(12, 22, 0, 0);
  upper->setSpacing(0);
  upper->addWidget(buildRemoteIdCard(), 0, Qt::AlignLeft);
  upper->addSpacing(12);
  upper->addWidget(divider());
  if (QWidget *panel = hooks_.peerPanel ? hooks_.peerPanel(this) : nullptr) {
    upper->addWidget(panel, 1);
  } else {
    upper->addStretch(1);
  }
  column->addLayout(upper, 1);

  bool outgoingOnly = false;
  try {
    outgoingOnly = PlatformFFI::of(context_).bind().isOutgoingOnly();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("is_outgoing_only failed: ") + errorText(e));
  }
  if (!outgoingOnly) {
    column->addWidget(divider());
    OnlineStatusHooks statusHooks = hooks_.status;
    if (!statusHooks.translate) statusHooks.translate = hooks_.translate;
    statusLine_ = new OnlineStatusWidget(context_, std::move(statusHooks), this);
    column->addWidget(statusLine_);
  }

  popup_ = new AutocompletePopup(this);
  popup_->hide();
  popup_->peerDelegate()->tagColor = hooks_.tagColor;
  popup_->peerDelegate()->translate = hooks_.translate;
  connect(popup_, &AutocompletePopup::peerChosen, this, &ConnectionPage::choosePeer);

  // Other code (opening a session from anywhere in this window) writes the ID through these.
  context_.registry().put(fieldController_);
  context_.registry().put(idController_);
}

ConnectionPage::~ConnectionPage() {
  loader_->clear();
  if (hooks_.removePeerUpdateListener) hooks_.removePeerUpdateListener(AllPeersLoader::tag());
  if (hooks_.unregisterEventHandler)
    hooks_.unregisterEventHandler(QStringLiteral("callback_query_onlines"), AllPeersLoader::tag());
  // Only our own entries: another page may have registered since.
  auto &registry = context_.registry();
  if (registry.find<IDTextEditingController>() == idController_) registry.remove<IDTextEditingController>();
  if (registry.find<TextEditingController>() == fieldController_) registry.remove<TextEditingController>();
  idController_->disconnect(this);
  fieldController_->disconnect(this);
}

QWidget *ConnectionPage::buildRemoteIdCard() {
  auto *card = new QFrame;
  card->setObjectName(QStringLiteral("remoteIdCard"));
  card->setStyleSheet(QStringLiteral("#remoteIdCard { border: 1px solid rgba(128,128,128,70); border-radius: 13px; }"));
  card->setMinimumWidth(360);
  card->setMaximumWidth(600);
  auto *layout = new QVBoxLayout(card);
  layout->setContentsMargins(22, 16, 22, 16);
  layout->setSpacing(0);
  layout->addWidget(getConnectionPageTitle(hooks_.translate, card));
  layout->addSpacing(15);

  idField_ = new QLineEdit(card);
  idField_->setObjectName(QStringLiteral("remoteIdField"));
  QFont f(QStringLiteral("WorkSans"));
  f.setPointSize(22);
  idField_->setFont(f);
  idField_->setFrame(false);
  idField_->setPlaceholderText(tr_(QStringLiteral("Enter Remote ID")));
  applyIdFormatting(idField_);
  idField_->installEventFilter(this);
  layout->addWidget(idField_);

  // The field is one view of the ID held by the controllers; writes from either side meet here.
  connect(idField_, &QLineEdit::textChanged, this, [this] {
    const QString text = idField_->text();
    idController_->setText(formatID(text));
    fieldController_->setText(text);
    if (previewing_) return;  // the arrow keys show a suggestion's ID: the list stays as it is
    optionsDismissed_ = false;
    // The rows change with the text: a highlight kept would point at a peer the user never moved to.
    popup_->clearHighlight();
    refreshOptions();
  });
  auto showInField = [this](const QString &text) {
    if (idField_->text() != text) idField_->setText(text);
  };
  connect(idController_.get(), &TextEditingController::textChanged, this, showInField);
  connect(fieldController_.get(), &TextEditingController::textChanged, this, showInField);
  // Enter connects with the ID in the field: what was typed, or the suggestion the arrow keys
  // stand on (eventFilter); it never picks a suggestion by itself.
  connect(idField_, &QLineEdit::returnPressed, this, [this] { onConnect(ConnectKind::remote); });
  idInputFocused_.bind(this, [this](bool focused) {
    idField_->setPlaceholderText(focused ? QString() : tr_(QStringLiteral("Enter Remote ID")));
  });

  layout->addSpacing(13);
  auto *buttons = new QHBoxLayout;
  buttons->setContentsMargins(0, 0, 0, 0);
  buttons->setSpacing(8);
  buttons->addStretch();
  connectButton_ = new QPushButton(tr_(QStringLiteral("Connect")), card);
  connectButton_->setObjectName(QStringLiteral("connectButton"));
  connectButton_->setFixedHeight(28);
  connectButton_->setMinimumWidth(80);
  connectButton_->setAutoDefault(false);
  connect(connectButton_, &QPushButton::clicked, this, [this] { onConnect(ConnectKind::remote); });
  buttons->addWidget(connectButton_);

  menuButton_ = new QToolButton(card);
  menuButton_->setObjectName(QStringLiteral("connectMenuButton"));
  menuButton_->setFixedSize(28, 28);
  menuButton_->setArrowType(Qt::DownArrow);
  menuButton_->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid rgba(128,128,128,110); border-radius: 8px; }"));
  // The pointer opens the menu as the button goes down (eventFilter); Space, once Tab has brought
  // the focus here, opens it as the click it makes.
  menuButton_->installEventFilter(this);
  connect(menuButton_, &QToolButton::clicked, this, [this] { openMenu(); });
  buttons->addWidget(menuButton_);
  layout->addLayout(buttons);

  menuOpen_.bind(this, [this](bool open) { menuButton_->setArrowType(open ? Qt::UpArrow : Qt::DownArrow); });
  return card;
}

void ConnectionPage::onConnect(ConnectKind kind) {
  const QString id = trimID(idController_->text());
  if (hooks_.connect) hooks_.connect(id, kind);
}

QCoro::Task<> ConnectionPage::fetchLastRemoteId() {
  QPointer<ConnectionPage> self(this);
  try {
    const QString last = co_await PlatformFFI::of(context_).bind().mainGetLastRemoteId();
    if (!self) co_return;
    // An answer that comes after the user has typed (or a session wrote an ID) must not take the
    // field from under them: only an empty field is filled.
    if (!trimID(idController_->text()).isEmpty() || trimID(last).isEmpty()) co_return;
    idController_->setId(last);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_get_last_remote_id failed: ") + errorText(e));
  }
}

void ConnectionPage::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // The keys of the window come here when what had them is gone (a closed dialog's opener went
  // away meanwhile, or nothing had them).
  cv::setFallbackFocus(window(), idField_);
  if (shownOnce_) return;
  shownOnce_ = true;
  if (idController_->text().isEmpty()) {
    QTimer::singleShot(0, this, [this] { fetchLastRemoteId(); });
  }
}

bool ConnectionPage::eventFilter(QObject *watched, QEvent *event) {
  if (watched == idField_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
    const bool result = QWidget::eventFilter(watched, event);
    // The focus that comes back with the window or after a menu is no visit by the user: the
    // suggestions would reopen over the Connect button each time the window came to the front.
    const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
    const bool returned = reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason;
    // After the field has handled it, so that selecting all is not undone by its own focus handling.
    QTimer::singleShot(0, this,
                       [this, focused = event->type() == QEvent::FocusIn, returned] { onFocusChanged(focused, returned); });
    return result;
  }
  if (watched == idField_ && event->type() == QEvent::MouseButtonPress && idField_->hasFocus() && optionsDismissed_) {
    optionsDismissed_ = false;  // a click into the field asks for them again
    refreshOptions();
  }
  if (watched == idField_ && event->type() == QEvent::KeyPress && popup_->isVisible()) {
    // The keys stay in the field; the suggestions take only these few, the rest still edit the text.
    auto *key = static_cast<QKeyEvent *>(event);
    const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    switch (key->key()) {
      case Qt::Key_Escape:
        // Back to what was typed when the arrows had gone into the list.
        if (popup_->highlightedRow() >= 0) {
          popup_->clearHighlight();
          showHighlightedInField();
        }
        optionsDismissed_ = true;
        popup_->hide();
        return true;
      case Qt::Key_Down:
      case Qt::Key_Up:
        if (!plain) break;
        if (popup_->highlightedRow() < 0) typedBeforeArrows_ = idField_->text();
        popup_->moveHighlight(key->key() == Qt::Key_Down ? 1 : -1);
        showHighlightedInField();
        return true;
      default: break;
    }
  }
  if (watched == menuButton_ && event->type() == QEvent::MouseButtonPress) {
    auto *press = static_cast<QMouseEvent *>(event);
    if (press->button() == Qt::LeftButton) {
      openMenu();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ConnectionPage::onFocusChanged(bool focused, bool returned) {
  if (focused != idField_->hasFocus()) return;  // a stale notice: focus moved again meanwhile
  idInputFocused_.set(focused);
  if (!focused) {
    popup_->hide();
    return;
  }
  // The peers are merged once, at the first focus.
  if (!loader_->loaded() && !loader_->loading()) loader_->getAllPeers();
  if (returned) {
    // The field as it was left: the text not selected anew, the suggestions back with a key or a click.
    optionsDismissed_ = true;
    popup_->hide();
    return;
  }
  optionsDismissed_ = false;
  idField_->selectAll();
  refreshOptions();
}

void ConnectionPage::refreshOptions() {
  const QString typed = idField_->text();
  autocompleteOptions_ = ::autocompleteOptions(loader_->snapshot(), typed, loader_->loaded());
  const bool placeholder = autocompleteOptions_.size() == 1 && autocompleteOptions_.first().id.isEmpty();
  if (!autocompleteOptions_.isEmpty() && !placeholder) loader_->queryOnlines(autocompleteOptions_);
  popup_->setOptions(autocompleteOptions_);
  if (autocompleteOptions_.isEmpty() || !idField_->hasFocus() || optionsDismissed_) {
    popup_->hide();
    return;
  }
  placePopup();
  popup_->show();
  popup_->raise();
}

void ConnectionPage::placePopup() {
  const QPoint below = idField_->mapTo(this, QPoint(0, idField_->height()));
  popup_->setFixedWidth(std::min(AutocompletePopup::kMaxWidth, std::max(idField_->width(), 200)));
  popup_->move(below);
}

void ConnectionPage::resizeEvent(QResizeEvent *event) {
  QWidget::resizeEvent(event);
  if (popup_->isVisible()) placePopup();
}

void ConnectionPage::choosePeer(const Peer &peer) {
  idController_->setId(peer.id);
  // Leaving the field closes the list; choosing does not connect.
  idField_->clearFocus();
  popup_->hide();
}

void ConnectionPage::showHighlightedInField() {
  // The field shows the ID of the suggestion the arrow keys stand on (Enter connects to it), and
  // what was typed again once they are back in the field; the list itself stays as it was.
  const int row = popup_->highlightedRow();
  const QString shown = row < 0 ? typedBeforeArrows_ : formatID(popup_->peerAt(row).id);
  const bool was = std::exchange(previewing_, true);
  idField_->setText(shown);
  previewing_ = was;
}

std::vector<std::shared_ptr<MenuEntryBase>> ConnectionPage::connectMenuEntries() {
  const struct {
    QString label;
    ConnectKind kind;
  } kinds[] = {
      {tr_(QStringLiteral("Transfer file")), ConnectKind::fileTransfer},
      {tr_(QStringLiteral("View camera")), ConnectKind::viewCamera},
      {tr_(tr_(QStringLiteral("Terminal")) + QStringLiteral(" (beta)")), ConnectKind::terminal},
      {tr_(QStringLiteral("TCP tunneling")), ConnectKind::tcpTunneling},
  };
  std::vector<std::shared_ptr<MenuEntryBase>> entries;
  QPointer<ConnectionPage> self(this);
  for (const auto &k : kinds) {
    auto entry = std::make_shared<MenuEntryButton>();
    // Rows as the other popup menus of the program (the tab menu) draw them: the window's font,
    // the theme's text colour, 16 px at the sides.
    entry->childBuilder = [label = k.label](const MenuTextStyle &style) {
      auto *text = new QLabel(label);
      text->setTextFormat(Qt::PlainText);
      QPalette p = text->palette();
      p.setColor(QPalette::WindowText, style.color);
      text->setPalette(p);
      return text;
    };
    entry->padding = QMargins(16, 0, 16, 0);
    // The menu closes first; the session opens after it is gone.
    entry->dismissOnClicked = true;
    entry->action = [self, kind = k.kind] {
      if (self) self->onConnect(kind);
    };
    entries.push_back(std::move(entry));
  }
  return entries;
}

void ConnectionPage::openMenu() {
  if (connectMenu()) return;
  menuOpen_.set(true);
  const QRect button(menuButton_->mapTo(window(), QPoint(0, 0)), menuButton_->size());
  const QRect anchor(button.left(), button.bottom() + 1, button.width(), 0);
  QFuture<void> closed = showMenu(menuButton_, buildMenuItems(connectMenuEntries(), this), anchor);
  menu_ = openPopupBarrier(window());
  QPointer<ConnectionPage> self(this);
  closed.then(this, [self] {
    if (self) self->menuOpen_.set(false);
  });
}

void ConnectionPage::onWindowClose() {
  try {
    PlatformFFI::of(context_).bind().mainOnMainWindowClose().onFailed([](const QException &e) {
      cv::log(QStringLiteral("main_on_main_window_close failed: ") + QString::fromUtf8(e.what()));
    });
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("main_on_main_window_close failed: ") + errorText(e));
  }
}

void ConnectionPage::onWindowEnterFullScreen() {
  if (hooks_.setResizeEdgeSize) hooks_.setResizeEdgeSize(0);
}

void ConnectionPage::onWindowLeaveFullScreen() {
  const bool maximized = hooks_.isWindowMaximized && hooks_.isWindowMaximized();
  if (hooks_.setResizeEdgeSize) hooks_.setResizeEdgeSize(maximized ? 0 : 5);
}

void ConnectionPage::onWindowEvent(const QString &name) {
  if (name == QLatin1String("minimize")) {
    windowMinimized_ = true;
  } else if (name == QLatin1String("maximize") || name == QLatin1String("restore")) {
    if (windowMinimized_ && hooks_.rebuildAllViews) hooks_.rebuildAllViews();
    windowMinimized_ = false;
  }
}
