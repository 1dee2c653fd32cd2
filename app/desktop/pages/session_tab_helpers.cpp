/*
 * Builds and takes down what the session tab windows share: tab labels that follow a peer's
 * connection state, the frame and resize area, the close questions and the clean-up after a page
 * goes. Closing runs through coroutines and futures, so page, controller and window context may
 * disappear during a wait; the functions hold guarded pointers and test them before going on. A
 * tab is found by its key, its page yields the session object, and the window context's registry
 * holds the controller, sessions and shared peer states. Failures are mostly logged and turned
 * into a default answer, so that a close still gets its reply.
 */
#include "session_tab_helpers.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPromise>
#include <QStyleOptionButton>
#include <QStylePainter>
#include <QTimer>
#include <QVBoxLayout>
#include <stdexcept>

#include "common/my_theme.h"
#include "common/close_connection.h"
#include "common/window_routines.h"
#include "common/widgets/toolbar_dialogs.h"
#include "utils/multi_window_manager.h"
#include "utils/task_helpers.h"
#include "resize_area.h"
#include "common/formatting.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/ui_helpers.h"
#include "common/widgets/conn_end_note.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/wakelock_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/shared_views.h"
#include "desktop/widgets/tab_controller.h"
#include "desktop/widgets/tabbar_widget.h"
#include "log.h"
#include "models/cursor_model.h"
#include "models/ffi_model.h"
#include "models/peer_states.h"
#include "models/remote_window_coords.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "models/native_model.h"
#include "utils/task_helpers.h"
#include "multi_window.h"
#include "utils/json_limits.h"
#include "window_context.h"

namespace {

// A check box that fits a narrow window (the connection manager is 300 px wide): its text is cut
// with an ellipsis where it does not fit, and then shows whole as its tool tip.
class ElidingCloseCheckBox : public QCheckBox {
 public:
  using QCheckBox::QCheckBox;
  // Lets a layout shrink the box below its full text. With a full width of 320, an indicator of 20
  // and a short text of 60 the minimum is 80; a text that needs only 70 in all keeps 70.
  QSize minimumSizeHint() const override {
    const QSize full = QCheckBox::minimumSizeHint();
    return QSize(std::min(full.width(), indicatorWidth() + fontMetrics().horizontalAdvance(QStringLiteral("Confirm…"))),
                 full.height());
  }

 protected:
  // The style draws the whole control and only the option's text is replaced, so text() still
  // returns the uncut wording for the tool tip and the size hints.
  void paintEvent(QPaintEvent *) override {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    option.text = shownText();
    painter.drawControl(QStyle::CE_CheckBox, option);
  }
  // The cut depends on the width alone once the text is set, so the tool tip is decided here; it
  // is emptied again when the box becomes wide enough.
  void resizeEvent(QResizeEvent *event) override {
    QCheckBox::resizeEvent(event);
    setToolTip(shownText() == text() ? QString() : text());
  }

 private:
  // The left edge of the style's contents area, which takes in the indicator and the style's own
  // gap after it.
  int indicatorWidth() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    return style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this).left();
  }
  // Two pixels of the contents area are kept free: 100 pixels of room give the text 98. A room
  // narrower than that counts as 0, not as a negative width.
  QString shownText() const {
    QStyleOptionButton option;
    initStyleOption(&option);
    const QRect room = style()->subElementRect(QStyle::SE_CheckBoxContents, &option, this);
    return fontMetrics().elidedText(text(), Qt::ElideRight, std::max(0, room.width() - 2));
  }
};

// The connection icon from the program's assets ("secure", "insecure", each with "_relay"); a drawn
// padlock (green when secure, orange when not, outlined when relayed) when the asset is missing.
QPixmap connectionIcon(const QString &secure, const QString &direct, int size) {
  // The two state texts are joined as they are: "secure" with "_relay" gives
  // assets/secure_relay.svg, and an empty second part gives assets/secure.svg.
  const QString name = QStringLiteral("assets/") + secure + direct + QStringLiteral(".svg");
  const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(name);
  if (QFile::exists(path)) {
    const QPixmap asset = QIcon(path).pixmap(size, size);
    // A file that exists but gives no picture, for example because no SVG icon plugin is loaded,
    // also falls through to the drawn padlock.
    if (!asset.isNull()) return asset;
  }
  // Drawn at double resolution for sharp edges on dense screens: a size of 18 gives a 36 x 36
  // pixmap, and all coordinates below are fractions of those 36 pixels.
  QPixmap pm(size * 2, size * 2);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor color = secure == QLatin1String("secure") ? QColor(0xFF3AA655) : QColor(0xFFF29339);
  const double s = size * 2;
  QPen pen(color, s * 0.1);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  // Qt counts arc angles in sixteenths of a degree from three o'clock, counterclockwise, so 0 to
  // 180 * 16 is the upper half: the top of the shackle. The two lines below continue it down to
  // the body.
  p.drawArc(QRectF(s * 0.3, s * 0.1, s * 0.4, s * 0.45), 0, 180 * 16);
  p.drawLine(QPointF(s * 0.3, s * 0.32), QPointF(s * 0.3, s * 0.45));
  p.drawLine(QPointF(s * 0.7, s * 0.32), QPointF(s * 0.7, s * 0.45));
  p.setBrush(direct.isEmpty() ? QBrush(color) : Qt::NoBrush);
  p.drawRoundedRect(QRectF(s * 0.18, s * 0.45, s * 0.64, s * 0.45), s * 0.06, s * 0.06);
  p.end();
  // Set only after painting: with the ratio set earlier the painter would scale its coordinates by
  // 2 and the drawing would run out of the pixmap. Now the 36 pixels show as 18.
  pm.setDevicePixelRatio(2);
  return pm;
}

// A session tab's label: the tab's icon and label, and once the connection is known the connection
// icon (with the connection text and fingerprint as tooltip) and the unread chat badge.
class SessionTabLabel : public QWidget {
 public:
  // `openMenu` opens the tab's context menu at a global position.
  SessionTabLabel(cv::WindowContext &ctx, const QString &key, QWidget *icon, QWidget *label,
                 std::function<void(QPoint)> openMenu)
      : ctx_(ctx), key_(key), icon_(icon), label_(label), openMenu_(std::move(openMenu)) {
    setObjectName(QStringLiteral("cvRemoteTabLabel_") + key);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->setAlignment(Qt::AlignCenter);
    // The icon is optional; without one its gap is left out too.
    if (icon_) {
      row->addWidget(icon_);
      row->addSpacing(5);
    }
    conn_ = new QLabel(this);
    conn_->setObjectName(QStringLiteral("cvConnectionIcon"));
    conn_->setFixedSize(18, 18);
    row->addWidget(conn_);
    connGap_ = new QWidget(this);
    connGap_->setFixedWidth(5);
    row->addWidget(connGap_);
    row->addWidget(label_);
    badgeGap_ = new QWidget(this);
    badgeGap_->setFixedWidth(4);
    row->addWidget(badgeGap_);
    // The badge shows and hides itself with the count; the holder shows it once the connection
    // is known.
    badgeHolder_ = new QWidget(this);
    auto *holderRow = new QHBoxLayout(badgeHolder_);
    holderRow->setContentsMargins(0, 0, 0, 0);
    row->addWidget(badgeHolder_);

    // The peer's states are looked up once, here. If no connection state is registered for the
    // key, type_ stays empty and refresh() keeps the connection icon and the badge hidden. The
    // bindings are tied to this label as their owner.
    if (auto type = ConnectionTypeState::find(ctx, key)) {
      type_ = type;
      auto refreshNow = [this](const QString &) { refresh(); };
      type->secure.bind(this, refreshNow);
      type->direct.bind(this, refreshNow);
      type->streamType.bind(this, refreshNow);
    }
    if (auto fp = findPeerState<FingerprintState>(ctx, key)) {
      fingerprint_ = fp;
      fp->bind(this, [this](const QString &) { refresh(); });
    }
    holderRow->addWidget(unreadMessageCountBuilder(findPeerState<UnreadChatCountState>(ctx, key), 16, 10, badgeHolder_));
    refresh();
  }

  // Brings the label in line with the connection state. It runs once from the constructor and then
  // on each change of the security, direct, stream type or fingerprint values, so it must stay
  // cheap and repeatable.
  void refresh() {
    auto type = type_.lock();
    const bool valid = type && type->isValid();
    // shownValid_ is empty on the first run, so building a label does not ask for a rebuild; only
    // a later switch between known and unknown does. Without this test a rebuild that makes new
    // labels would start the next one.
    if (shownValid_ && *shownValid_ != valid) {
      // The label grows or shrinks by the connection icon: the strip lays its tabs out again.
      for (QWidget *w = parentWidget(); w; w = w->parentWidget())
        if (auto *strip = qobject_cast<DesktopTabStrip *>(w)) {
          // Put off to the event loop because this call comes from inside the label's own refresh,
          // and the strip should not rebuild its tabs under it. With the strip as context the call
          // is dropped if the strip is destroyed first.
          QTimer::singleShot(0, strip, [strip] { strip->rebuild(); });
          break;
        }
    }
    shownValid_ = valid;
    conn_->setVisible(valid);
    connGap_->setVisible(valid);
    badgeGap_->setVisible(valid);
    badgeHolder_->setVisible(valid);
    if (!valid) {
      conn_->setToolTip(QString());
      return;
    }
    conn_->setPixmap(connectionIcon(type->secure(), type->direct(), 18));
    auto tr = [this](const QString &t) { return translate(ctx_, t); };
    const QString text = getConnectionText(type->secure() == QLatin1String("secure"), type->direct().isEmpty(),
                                           type->streamType(), tr);
    auto fp = fingerprint_.lock();
    // A missing fingerprint state is passed as an empty text, which the tooltip shows as "N/A".
    conn_->setToolTip(remoteTabTooltip(text, translate(ctx_, QStringLiteral("Fingerprint")), fp ? fp->value() : QString()));
  }

 protected:
  // Only the right button of a real mouse, alone, opens the menu, and only once the connection is
  // known; every other press goes on to the tab (which selects on the left button).
  void mousePressEvent(QMouseEvent *e) override {
    auto type = type_.lock();
    // A touchpad's click is a mouse click.
    const auto device = e->pointingDevice() ? e->pointingDevice()->type() : QInputDevice::DeviceType::Mouse;
    const bool mouse = device == QInputDevice::DeviceType::Mouse || device == QInputDevice::DeviceType::TouchPad;
    // buttons() holds every button that is down, so the equality means the right button alone; a
    // right press while the left is held goes on to the tab.
    if (mouse && e->buttons() == Qt::RightButton && type && type->isValid() && openMenu_) {
      e->accept();
      openMenu_(e->globalPosition().toPoint());
      return;
    }
    // An ignored mouse event is offered to the parent widget, which is how the tab gets its
    // presses.
    e->ignore();
  }

 private:
  cv::WindowContext &ctx_;
  QString key_;
  QWidget *icon_;
  QWidget *label_;
  QLabel *conn_;
  QWidget *connGap_;
  QWidget *badgeGap_;
  QWidget *badgeHolder_;
  // Whether the connection parts were visible after the last refresh; empty until the first one
  // has run.
  std::optional<bool> shownValid_;
  // Weak, so that a label still on screen does not keep a peer's state alive after it has been
  // removed; refresh() and the press handler treat an expired one as an unknown connection.
  std::weak_ptr<ConnectionType> type_;
  std::weak_ptr<FingerprintState> fingerprint_;
  std::function<void(QPoint)> openMenu_;
};

// The window's tab controller as the closer that shared code uses to close a session tab.
class TabCloser : public SessionTabCloser {
 public:
  explicit TabCloser(DesktopTabController *c) : controller(c) {}
  void closeBy(const std::optional<QString> &key) override {
    if (controller) controller->closeBy(key);
  }
  // The registry shares ownership of this closer, which may outlive the controller; closeBy() then
  // does nothing.
  QPointer<DesktopTabController> controller;
};

}  // namespace

// The cast goes from the widget to an interface the page may also implement. A null page and a
// page without that interface both give null, so callers need only one test.
std::shared_ptr<FFI> sessionOfTabPage(QWidget *page) {
  const auto *holder = dynamic_cast<const SessionTabPage *>(page);
  return holder ? holder->tabSession() : nullptr;
}

// Enters the controller under two types: as itself for code that knows the tabs, and as a
// SessionTabCloser for shared code that only closes one. The context is the receiver of the
// destroyed signal, so the handler cannot run after the context is gone.
void registerSessionTabController(cv::WindowContext &ctx, DesktopTabController *controller) {
  ctx.registry().put(std::make_shared<DesktopTabController *>(controller));
  ctx.registry().put<SessionTabCloser>(std::make_shared<TabCloser>(controller));
  QObject::connect(controller, &QObject::destroyed, &ctx, [&ctx, controller] {
    // Another controller may have been registered meanwhile; the entries are removed only if they
    // still point to the one being destroyed. The pointer is only compared here, not followed.
    auto found = ctx.registry().find<DesktopTabController *>();
    if (found && *found == controller) {
      ctx.registry().remove<DesktopTabController *>();
      ctx.registry().remove<SessionTabCloser>();
    }
  });
}

QWidget *sessionTabLabel(cv::WindowContext &ctx, const QString &key, QWidget *icon, QWidget *label,
                         std::function<void(QPoint)> openMenu) {
  return new SessionTabLabel(ctx, key, icon, label, std::move(openMenu));
}

// The frame is returned without a parent, so the caller must place or own it. The border width is
// read once, when the frame is built, and is cut to whole pixels.
QWidget *windowFrameAround(cv::WindowContext &context, QWidget *page, const QString &objectName) {
  auto *frame = new QWidget;
  frame->setObjectName(objectName);
  auto *lay = new QVBoxLayout(frame);
  const int border = static_cast<int>(StateGlobal::instance(context).windowBorderWidth());
  lay->setContentsMargins(border, border, border, border);
  if (page) lay->addWidget(page);
  return frame;
}

// Shows the question in the window's global session dialogs and delivers two values: whether to
// close, and whether to ask again next time. Without a global session object there is nowhere to
// show it, and the answer is at once "do not close, keep asking".
QFuture<CloseConfirmAnswer> askCloseConfirmInWindow(cv::WindowContext &ctx) {
  auto promise = std::make_shared<QPromise<CloseConfirmAnswer>>();
  promise->start();
  QFuture<CloseConfirmAnswer> future = promise->future();
  auto global = ctx.registry().find<FFI>();
  if (!global) {
    promise->addResult(CloseConfirmAnswer{false, true});
    promise->finish();
    return future;
  }
  // Shared, because the check box writes it while the dialog is up and the continuation reads it
  // after the dialog's widgets may be gone. It starts as true, like the box.
  auto confirmNextTime = std::make_shared<bool>(true);
  cv::WindowContext *c = &ctx;
  sessionDialogs(*global)
      .show([c, confirmNextTime](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        auto *content = new QWidget;
        auto *col = new QVBoxLayout(content);
        col->setContentsMargins(0, 0, 0, 0);
        col->addWidget(new QLabel(translate(*c, QStringLiteral("Disconnect all devices?"))));
        auto *box = new ElidingCloseCheckBox(translate(*c, QStringLiteral("Confirm before closing multiple tabs")));
        box->setChecked(true);
        QObject::connect(box, &QCheckBox::toggled, box, [confirmNextTime](bool on) { *confirmNextTime = on; });
        col->addWidget(box);
        auto *title = new QLabel(QStringLiteral("\u26A0  ") + translate(*c, QStringLiteral("Warning")));
        title->setStyleSheet(QStringLiteral("color:%1;").arg(MyTheme::errorRedName()));
        DialogButtonOptions cancel;
        // An empty result turns into false in toBool() below, so Cancel and onCancel mean "do not
        // close"; OK and onSubmit pass true.
        cancel.onPressed = [close] { close({}); };
        cancel.isOutline = true;
        DialogButtonOptions ok;
        ok.onPressed = [close] { close(true); };
        CustomAlertDialog::Options frame;
        frame.title = title;
        frame.content = content;
        frame.actions = {dialogButton(*c, QStringLiteral("Cancel"), cancel), dialogButton(*c, QStringLiteral("OK"), ok)};
        frame.onSubmit = [close] { close(true); };
        frame.onCancel = [close] { close({}); };
        submitFromContent(content);
        return new CustomAlertDialog(frame);
      })
      .then([promise, confirmNextTime](QVariant result) {
        // The box's state is delivered with either answer, so a cleared box is reported even when
        // the operator cancels.
        promise->addResult(CloseConfirmAnswer{result.toBool(), *confirmNextTime});
        promise->finish();
      })
      .onFailed([promise](const QException &) {
        promise->addResult(CloseConfirmAnswer{false, true});
        promise->finish();
      });
  return future;
}

// Turns a close coroutine into the future the tab bar waits for. An empty optional means that the
// hook failed, as distinct from its answer true or false.
QFuture<std::optional<bool>> windowCloseHookFuture(QCoro::Task<bool> task) {
  auto promise = std::make_shared<QPromise<std::optional<bool>>>();
  promise->start();
  QFuture<std::optional<bool>> future = promise->future();
  // The task and the promise are parameters, not captures: the lambda object dies at the end of
  // this statement, while parameters are kept in the coroutine's frame until it finishes.
  [](QCoro::Task<bool> t, std::shared_ptr<QPromise<std::optional<bool>>> p) -> QCoro::Task<> {
    std::optional<bool> answer;
    try {
      answer = co_await std::move(t);
    } catch (...) {
      // The window's close must always get its answer.
      cv::log(QStringLiteral("Close hook failed: ") + errorText(std::current_exception()));
    }
    p->addResult(answer);
    p->finish();
  }(std::move(task), promise);
  return future;
}

// Breaks a long fingerprint once, after 40 characters, to keep the tooltip narrow: 64 characters
// become lines of 40 and 24, and exactly 40 stay on one line.
QString fingerprintText(const QString &fingerprint) {
  if (fingerprint.isEmpty()) return QStringLiteral("N/A");
  if (fingerprint.size() > 40) return fingerprint.left(40) + QLatin1Char('\n') + fingerprint.mid(40);
  return fingerprint;
}

QString remoteTabTooltip(const QString &connectionText, const QString &fingerprintLabel, const QString &fingerprint) {
  return connectionText + QLatin1Char('\n') + fingerprintLabel + QStringLiteral(":\n") + fingerprintText(fingerprint);
}

// True means that the user cancelled the close in the note dialog. A missing tab or session gives
// false, so a note that cannot be asked does not keep the tab open. The local ffi pointer holds
// the session object while the dialog waits.
QCoro::Task<bool> desktopTryShowTabAuditDialogCloseCancelled(QString peerId, DesktopTabController &tabController) {
  std::shared_ptr<FFI> ffi;
  try {
    const auto &tabs = tabController.tabs();
    const auto tab = std::find_if(tabs.begin(), tabs.end(), [&peerId](const TabInfo &t) { return t.key == peerId; });
    if (tab == tabs.end()) throw std::runtime_error("no tab " + peerId.toStdString());
    ffi = sessionOfTabPage(tab->page);
    if (!ffi) throw std::runtime_error("the tab's page has no session object");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to show audit dialog: ") + QString::fromUtf8(e.what()));
    co_return false;
  }
  co_return co_await showConnEndAuditDialogCloseCanceled(ffi);
}

// Closes one tab unless its note was cancelled; a note that throws counts as not cancelled. The
// key is taken by value because the caller's text may be gone when the wait ends.
QCoro::Task<> closeSessionTabAfterNote(QPointer<QObject> page, DesktopTabController *controller,
                                       std::function<QCoro::Task<bool>(QString key)> noteCancelled, QString key) {
  bool cancelled = false;
  try {
    if (noteCancelled) cancelled = co_await noteCancelled(key);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to ask the end-of-connection note: ") + QString::fromUtf8(e.what()));
  }
  // The page stands for the controller's lifetime: the raw controller pointer may be used after
  // the wait only while the page still exists, so the caller must pass a page that does not
  // outlive it.
  if (!page || cancelled) co_return;
  controller->closeBy(key);
}

// Answers whether the window may close, and empties it of tabs first when it may. One tab asks for
// its note, several ask the general question if the option is on, and none goes straight through.
QCoro::Task<bool> closeSessionTabsForWindowClose(cv::WindowContext &ctx, QPointer<QObject> page,
                                                 DesktopTabController *controller,
                                                 std::function<QCoro::Task<bool>(QString key)> noteCancelled,
                                                 std::function<QCoro::Task<>()> closeAll) {
  const int n = controller->length();
  if (n == 1) {
    const QString key = controller->tabs().first().key;
    bool cancelled = false;
    try {
      if (noteCancelled) cancelled = co_await noteCancelled(key);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to ask the end-of-connection note: ") + QString::fromUtf8(e.what()));
    }
    // The page went away during the note, so there is nothing left to keep open and the controller
    // must not be touched.
    if (!page) co_return true;
    if (cancelled) co_return false;
  }
  // Reached with no tab, or with one whose note was not cancelled. A given closeAll replaces the
  // plain clear() and is waited for before the answer.
  if (n <= 1) {
    if (closeAll)
      co_await closeAll();
    else
      controller->clear();
    co_return true;
  }
  // If the option cannot be read the question is asked, so several sessions are not ended unasked.
  bool confirm = true;
  try {
    confirm = mainGetLocalBoolOptionSync(ctx, QStringLiteral("enable-confirm-closing-tabs"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read enable-confirm-closing-tabs: ") + QString::fromUtf8(e.what()));
  }
  bool result = true;
  if (confirm) {
    result = co_await closeConfirmDialog(ctx);
    if (!page) co_return result;
  }
  if (result) {
    if (closeAll)
      co_await closeAll();
    else
      controller->clear();
  }
  co_return result;
}

// Asks the window to close again and again until it is hidden, gone or has a tab, and returns how
// many tries were completed with their wait. If the window hides after the second close, the third
// round stops before closing and the result is 2.
QCoro::Task<int> closeWindowLoop(cv::WindowContext &ctx, QPointer<DesktopTabController> controller, int windowId,
                                 int attempts, int intervalMs) {
  QPointer<cv::WindowContext> alive(&ctx);
  int made = 0;
  for (; made < attempts; ++made) {
    if (!alive || !controller) co_return made;
    // A session that opened a tab during the wait keeps the window.
    if (controller->length() > 0) break;
    QWidget *w = ctx.window();
    if (!w || w->isHidden()) break;
    try {
      if (auto f = cv::MultiWindow::of(ctx)) f->close(windowId);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to close window ") + QString::number(windowId) + QStringLiteral(": ") +
              QString::fromUtf8(e.what()));
    }
    if (!co_await cv::sleepFor(intervalMs)) co_return made;
  }
  co_return made;
}

void updateRemoteCount(cv::WindowContext &ctx, const DesktopTabController &controller) {
  if (auto count = RemoteCountState::find(ctx)) count->set(controller.length());
}

// Hands a tab's cached peer data to another window. The argument is an object such as {"id":
// "123", "close": true}; both fields are required. A failure returns an empty value before
// anything is closed, so the tab stays as it was.
QVariant cachedSessionData(DesktopTabController &controller, const QString &argument,
                           QHash<QString, bool> &closeSessionOnDispose) {
  QString id;
  bool close = false;
  QString data;
  try {
    const nlohmann::json j = parseBoundedJson(argument.toStdString());
    if (!j.is_object()) throw std::invalid_argument("the argument is not a JSON object");
    id = QString::fromStdString(j.at("id").get<std::string>());
    close = j.at("close").get<bool>();
    QWidget *page = controller.widget(id);
    if (!page) throw std::invalid_argument("no tab of peer " + id.toStdString());
    const std::shared_ptr<FFI> session = sessionOfTabPage(page);
    if (!session) throw std::invalid_argument("the tab of peer " + id.toStdString() + " has no session");
    // Copied before the tab is closed below, since closing may drop the session that holds it.
    data = session->ffiModel()->cachedPeerData.toString();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to get cached session data: ") + QString::fromUtf8(e.what()));
    return {};
  }
  if (close) {
    // The session now belongs to the asking window: the page goes, the core session stays.
    closeSessionOnDispose.insert(id, false);
    // The mark above must be in place before this call, because the page's disposal needs it to
    // know that the core session goes on.
    controller.closeBy(id);
  }
  return data;
}

// Gives the selected session's window, canvas, cursor and display geometry as JSON text. The value
// is empty without a selected session, without a display rectangle, or when the window has no
// usable frame.
QVariant remoteWindowCoords(cv::WindowContext &ctx, int windowId, FFI *selected) {
  if (!selected) return {};
  FFI &session = *selected;
  const std::optional<QRectF> remoteRect = session.ffiModel()->displaysRect();
  if (!remoteRect) return {};
  QRectF frame;
  try {
    auto f = cv::MultiWindow::of(ctx);
    if (!f) throw cv::MultiWindowError(QStringLiteral("no multi-window facility"));
    frame = f->getFrame(windowId);
    if (frame.isEmpty()) throw cv::MultiWindowError(QStringLiteral("no frame"));
  } catch (const std::exception &) {
    cv::log(QStringLiteral("Failed to get frame of window ") + QString::number(windowId) + QStringLiteral(", it may be hidden"));
    return {};
  }
  // Comes before the snapshot below, so that the cursor coordinates read there include its effect.
  session.cursorModel()->moveLocal();
  RemoteWindowCoords coords;
  coords.windowRect = frame;
  coords.canvas = CanvasCoords::fromCanvasModel(*session.canvasModel());
  coords.cursor = CursorCoords::fromCursorModel(*session.cursorModel());
  coords.remoteRect = *remoteRect;
  return QString::fromStdString(coords.toJson().dump());
}

// The edge width is set once for the present value and then follows the state; the binding belongs
// to the area and so ends with it.
cv::ResizeArea *windowResizeAreaAround(cv::WindowContext &ctx, QWidget *tabs, QWidget *parent) {
  auto *area = new cv::ResizeArea(tabs, subWindowManagerEnableResizeEdges | frameResizeEdges, parent);
  StateGlobal &state = StateGlobal::instance(ctx);
  area->setEdgeWidth(state.resizeEdgeSize());
  state.resizeEdgeSize.bind(area, [area](const double &v) { area->setEdgeWidth(v); });
  return area;
}

// Waits for the next turn of the event loop, so the caller can finish building the page.
// Destroying the page cancels the call, and the context is tested separately because its lifetime
// is its own.
void restoreTabWindowPositionSoon(cv::WindowContext &ctx, QObject *page, int windowId, WindowType type) {
  QPointer<cv::WindowContext> alive(&ctx);
  QTimer::singleShot(0, page, [alive, windowId, type] {
    if (!alive) return;
    auto &manager = CorvaneMultiWindowManager::of(*alive);
    // The restore function is a replaceable hook and may be unset; the window then keeps its
    // position.
    if (manager.restoreWindowPosition)
      spawnLogged(manager.restoreWindowPosition(type, windowId, QString(), std::nullopt),
                  QStringLiteral("restore window position"));
  });
}

// To be called while a tab window's page is going: the method handler and the controller's hooks
// could otherwise still call into it, for instance when the last tabs are removed.
void disconnectTabWindow(cv::WindowContext &ctx, int windowId, DesktopTabController &controller) {
  if (auto f = cv::MultiWindow::of(ctx)) f->setMethodHandler(windowId, nullptr);
  controller.onRemoved = nullptr;
  controller.onSelected = nullptr;
}

// Stops a listener's exception here, since Qt does not support exceptions that leave an event
// handler. The page name serves only the log line.
void tellImageHover(const std::function<void(bool)> &listener, bool inside, const char *page) {
  if (!listener) return;
  try {
    listener(inside);
  } catch (...) {
    cv::log(QString::fromUtf8(page) + QStringLiteral(": image hover listener failed: ") +
            errorText(std::current_exception()));
  }
}

// Ends a page's session after the widget itself may be gone, so every argument is held by value or
// guarded. The steps have an order: close the session, dismiss its dialogs, then release what the
// window context holds. A failed close is logged and the rest still runs.
QCoro::Task<> finishSessionPageDispose(QPointer<cv::WindowContext> ctx, std::shared_ptr<FFI> ffi, QString peerId,
                                       bool closeSession, const void *wakeKey) {
  try {
    co_await ffi->close(closeSession);
  } catch (...) {
    cv::log(QStringLiteral("Failed to close session ") + ffi->sessionId.toString(QUuid::WithoutBraces) +
            QStringLiteral(": ") + errorText(std::current_exception()));
  }
  sessionDialogs(*ffi).dismissAll();
  if (!ctx) co_return;
  // The key is used only as an identity, so it may be the address of a page that no longer exists.
  WakelockManager::of(*ctx).disable(wakeKey);
  // While the close was waited for, the same peer may have been opened again. The entry is then
  // another session's, and removing it or the shared states would break the new tab.
  if (ctx->registry().find<FFI>(peerId) == ffi) {
    ctx->registry().remove<FFI>(peerId);
    removeSharedStates(*ctx, peerId);
  }
}

// Installs what session pages expect of their window, so it belongs before the first page is made.
// A failed input source set-up is only logged, and the steps after it still run.
void prepareSessionWindow(cv::WindowContext &context) {
  installOverlaySessionPrompts(context);
  installSessionToolbarDialogs(context);
  try {
    PlatformFFI::of(context).bind().mainInitInputSource();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to init the input source: ") + QString::fromUtf8(e.what()));
  }
  StateGlobal::instance(context).getInputSource(true);
  cv::WindowContext *askCtx = &context;
  setCloseConfirmAsker(context, [askCtx] { return askCloseConfirmInWindow(*askCtx); });
}
