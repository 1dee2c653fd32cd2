/*
 * Runs a peer's port-forwarding tab from session start to close. The constructor creates the
 * session object, starts it, registers it under a prefixed tag and builds the widgets. User
 * actions run as coroutines that ask the core for a change and then reread the peer's record, so
 * the table shows what the core stored and not what was typed. The rows are rebuilt from that list
 * as a whole, which also settles the banner, the tab order and the keyboard focus. Code that
 * resumes after a wait checks that the page still exists and has not been disposed.
 */
#include "desktop/pages/port_forward_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

#include <optional>

#include "common/my_theme.h"
#include "common/translate.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/tab_controller.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// Width of the arrow and of the blank spacer that stands in its place in the header and the rule
// rows; a shared value keeps the columns in step.
constexpr int kPortForwardGap = 30;
constexpr int kPortForwardActionWidth = 100;

// The prefix keeps this entry apart from one registered under the bare peer id, as the remote page
// does: peer "123" gives "pf_123". Registration and removal both build the tag here.
QString portForwardTag(const QString &peerId) { return QStringLiteral("pf_") + peerId; }

// Plain text is forced because the remote host is free text from a record; with Qt's automatic
// detection, a host that looks like markup would be rendered as rich text.
QLabel *portForwardCell(const QString &text, int pointSize, QWidget *parent) {
  auto *l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  l->setAlignment(Qt::AlignCenter);
  QFont f = l->font();
  f.setPointSize(pointSize);
  l->setFont(f);
  return l;
}

// The arrow between the local port and the remote end, drawn in the text colour of the theme in
// force when it is painted (a picture made with the row took the colours the row had before the
// window's theme reached it: black on the dark theme).
class PortForwardArrow : public QWidget {
 public:
  explicit PortForwardArrow(QWidget *parent) : QWidget(parent) {
    setObjectName(QStringLiteral("cvPortForwardArrow"));
    setFixedWidth(kPortForwardGap);
    setMinimumHeight(20);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Moves the origin so that a 20 by 20 drawing box sits in the middle of the widget. At 30 by
    // 60 the shift is (5, 20), and the shaft runs from x 8 to x 22 at y 30.
    p.translate((width() - 20) / 2.0, (height() - 20) / 2.0);
    p.setPen(QPen(palette().color(QPalette::WindowText), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawLine(QPointF(3, 10), QPointF(17, 10));
    p.drawPolyline(QPolygonF({QPointF(12, 5), QPointF(17, 10), QPointF(12, 15)}));
  }
};

QWidget *portForwardArrow(QWidget *parent) { return new PortForwardArrow(parent); }

// The table's one-pixel border in the theme's divider colour, read when it is painted: the style's
// plain box took the text colour, a bright white frame on the dark theme.
class PortForwardTableFrame : public QFrame {
 public:
  explicit PortForwardTableFrame(QWidget *parent) : QFrame(parent) {
    setObjectName(QStringLiteral("cvPortForwardTable"));
    setFrameShape(QFrame::NoFrame);
  }

 protected:
  void paintEvent(QPaintEvent *) override {
    QPainter p(this);
    p.setPen(MyTheme::color(this).divider);
    // A one-pixel outline drawn with drawRect reaches one pixel past the rectangle's width and
    // height. Without the adjustment the right and bottom edges would fall outside the widget and
    // be clipped.
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
};

QWidget *portForwardGap(QWidget *parent) {
  auto *w = new QWidget(parent);
  w->setFixedWidth(kPortForwardGap);
  return w;
}

}  // namespace

// The order matters: the session must exist before it is started and registered, and build()
// already reads the peer's record to fill the table.
PortForwardPage::PortForwardPage(cv::WindowContext &ctx, PortForwardArgs args, DesktopTabController *tabController,
                                 QWidget *parent)
    : QWidget(parent), ctx_(ctx), args_(std::move(args)), tabController_(tabController) {
  setObjectName(QStringLiteral("cvPortForwardPage_") + args_.id);
  setAutoFillBackground(true);
  setBackgroundRole(QPalette::Window);
  ffi_ = FFI::create(ctx_);
  FfiStartOptions options;
  options.isPortForward = true;
  options.isRdp = args_.isRDP;
  // A missing password is passed on as an empty string.
  options.password = args_.password.value_or(QString());
  options.isSharedPassword = args_.isSharedPassword;
  options.forceRelay = args_.forceRelay;
  options.connToken = args_.connToken;
  // A failed start is logged and the page is still registered and built, so the tab appears either
  // way and dispose() has a session object to close.
  try {
    ffi_->start(args_.id, options);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to start port forward with ") + args_.id + QStringLiteral(": ") +
            QString::fromUtf8(e.what()));
  }
  ctx_.registry().put(ffi_, portForwardTag(args_.id));
  cv::log(QStringLiteral("Port forward page init success with id ") + args_.id);
  build();
  QPointer<PortForwardPage> self(this);
  // Runs once control is back in the event loop, when the constructor has returned. The tab
  // controller is held by a guarded pointer and its callback may be unset, hence the three checks.
  QTimer::singleShot(0, this, [self] {
    if (self && self->tabController_ && self->tabController_->onSelected)
      self->tabController_->onSelected(self->args_.id);
  });
}

// An explicit dispose() may have run already; the disposed flag turns this second call into a
// no-op.
PortForwardPage::~PortForwardPage() { dispose(); }

void PortForwardPage::showEvent(QShowEvent *event) {
  QWidget::showEvent(event);
  // RDP mode creates no port field, so there is nothing to focus.
  if (!localPort_) return;
  QPointer<PortForwardPage> self(this);
  // After the show: the tab strip and the window settle their own focus first.
  QTimer::singleShot(0, this, [self] {
    if (!self || self->disposed_ || !self->isVisible() || !self->localPort_) return;
    // The whole page counts here, not just the first field: if the window's focus is already on
    // one of this page's fields or buttons, it stays there.
    if (self->isAncestorOf(self->window()->focusWidget())) return;
    self->localPort_->setFocus(Qt::OtherFocusReason);
  });
}

QList<QWidget *> PortForwardPage::ruleRows() const { return ruleRows_; }

// Builds the column titles with the same stretch factors as the rows below. RDP mode has no rules
// to add or delete, so the action column is left out.
QWidget *PortForwardPage::headerRow() {
  auto *header = new QWidget(this);
  header->setObjectName(QStringLiteral("cvPortForwardHeader"));
  header->setFixedHeight(25);
  auto *row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto tr = [this](const char *t) { return translate(ctx_, QString::fromLatin1(t)); };
  row->addWidget(portForwardCell(tr("Local Port"), 10, header), 1);
  row->addWidget(portForwardGap(header));
  row->addWidget(portForwardCell(tr("Remote Host"), 10, header), 1);
  row->addWidget(portForwardCell(tr("Remote Port"), 10, header), 1);
  if (!args_.isRDP) {
    auto *action = portForwardCell(tr("Action"), 10, header);
    action->setFixedWidth(kPortForwardActionWidth);
    row->addWidget(action);
  }
  return header;
}

// Called once, from the constructor. Depending on the mode it creates either the RDP button or the
// three fields with "Add"; the pointers of the other set stay null, and code shared by both modes
// has to test them.
void PortForwardPage::build() {
  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(20, 20, 20, 20);
  outer->setSpacing(8);

  // The listening banner.
  banner_ = new QWidget(this);
  banner_->setObjectName(QStringLiteral("cvPortForwardBanner"));
  banner_->setFixedHeight(45);
  // A child widget does not paint its palette's window colour by itself; without this the green
  // set below would not show.
  banner_->setAutoFillBackground(true);
  QPalette bp = banner_->palette();
  bp.setColor(QPalette::Window, QColor(0x4C, 0xAF, 0x50));
  banner_->setPalette(bp);
  auto *bannerCol = new QVBoxLayout(banner_);
  bannerCol->setContentsMargins(0, 2, 0, 2);
  bannerCol->setSpacing(0);
  auto *listening = portForwardCell(translate(ctx_, QStringLiteral("Listening ...")), 16, banner_);
  QPalette lp = listening->palette();
  lp.setColor(QPalette::WindowText, Qt::white);
  listening->setPalette(lp);
  auto *tip = portForwardCell(translate(ctx_, QStringLiteral("not_close_tcp_tip")), 10, banner_);
  QPalette tp = tip->palette();
  tp.setColor(QPalette::WindowText, QColor(0xDD, 0xDD, 0xDD));
  tip->setPalette(tp);
  bannerCol->addWidget(listening);
  bannerCol->addWidget(tip);
  outer->addWidget(banner_);

  // The table.
  auto *frame = new PortForwardTableFrame(this);
  auto *frameCol = new QVBoxLayout(frame);
  // Leaves free the one pixel on which the frame paints its border; otherwise the scroll area
  // would cover it.
  frameCol->setContentsMargins(1, 1, 1, 1);
  auto *scroll = new QScrollArea(frame);
  // Lets the content take the width of the viewport, which the stretch factors of the columns then
  // divide.
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Only a container: the keys go to the fields and buttons in it, which it scrolls into view.
  scroll->setFocusPolicy(Qt::NoFocus);
  auto *content = new QWidget(scroll);
  auto *col = new QVBoxLayout(content);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  col->addWidget(headerRow());

  auto *row = new QWidget(content);
  row->setFixedHeight(60);
  auto *rowLay = new QHBoxLayout(row);
  rowLay->setContentsMargins(8, 0, 8, 0);
  rowLay->setSpacing(0);
  QPointer<PortForwardPage> self(this);
  if (args_.isRDP) {
    newRdp_ = new QPushButton(translate(ctx_, QStringLiteral("New RDP")), row);
    newRdp_->setObjectName(QStringLiteral("cvNewRdp"));
    newRdp_->setFixedWidth(120);
    connect(newRdp_, &QPushButton::clicked, this, [self] {
      if (!self || !self->ffi_) return;
      try {
        // The catch below covers a throw from the call itself; the pending result is handed to
        // forgetLogged, so the click handler does not wait for it.
        forgetLogged(PlatformFFI::of(self->ctx_).bind().sessionNewRdp(self->ffi_->sessionId),
                     QStringLiteral("session_new_rdp"));
      } catch (const std::exception &e) {
        cv::log(QStringLiteral("session_new_rdp failed: ") + QString::fromUtf8(e.what()));
      }
    });
    auto *holder = new QWidget(row);
    auto *hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(newRdp_, 0, Qt::AlignCenter);
    rowLay->addWidget(holder, 1);
    rowLay->addWidget(portForwardArrow(row));
    rowLay->addWidget(portForwardCell(QStringLiteral("localhost"), 20, row), 1);
    rowLay->addWidget(portForwardCell(QStringLiteral("RDP"), 20, row), 1);
  } else {
    // A port field holds only a number 0..65535 without a leading zero: a keystroke that would
    // leave that is refused and the field keeps what it had.
    auto portValidator = [](QObject *parent) {
      // The replacement puts an empty alternative into the pattern's leading group, so a cleared
      // field is acceptable too. That matters for Return: QLineEdit emits returnPressed only when
      // the validator accepts the text. An empty port is still turned away in addRule(), where
      // toInt fails on it.
      return new QRegularExpressionValidator(QRegularExpression(QString::fromLatin1(kPortFieldPattern).replace(
                                                                     QStringLiteral("^("), QStringLiteral("^(|"))),
                                             parent);
    };
    localPort_ = new QLineEdit(row);
    localPort_->setObjectName(QStringLiteral("cvLocalPort"));
    // The validator is parented to its field and so is destroyed with it; the remote port gets one
    // of its own.
    localPort_->setValidator(portValidator(localPort_));
    remoteHost_ = new QLineEdit(row);
    remoteHost_->setObjectName(QStringLiteral("cvRemoteHost"));
    remoteHost_->setPlaceholderText(QStringLiteral("localhost"));
    remotePort_ = new QLineEdit(row);
    remotePort_->setObjectName(QStringLiteral("cvRemotePort"));
    remotePort_->setValidator(portValidator(remotePort_));
    add_ = new QPushButton(translate(ctx_, QStringLiteral("Add")), row);
    add_->setObjectName(QStringLiteral("cvAddRule"));
    connect(add_, &QPushButton::clicked, this, [self] {
      if (self) spawnLogged(self->addRule(), QStringLiteral("port forward add"));
    });
    // Return in any of the row's fields adds the rule, as the button does.
    for (QLineEdit *field : {localPort_, remoteHost_, remotePort_})
      connect(field, &QLineEdit::returnPressed, add_, &QPushButton::click);
    auto *addHolder = new QWidget(row);
    addHolder->setFixedWidth(kPortForwardActionWidth);
    auto *al = new QHBoxLayout(addHolder);
    al->setContentsMargins(4, 0, 4, 0);
    al->addWidget(add_);
    rowLay->addWidget(localPort_, 1);
    rowLay->addWidget(portForwardArrow(row));
    rowLay->addWidget(remoteHost_, 1);
    rowLay->addSpacing(8);
    rowLay->addWidget(remotePort_, 1);
    rowLay->addWidget(addHolder);
  }
  col->addWidget(row);
  auto *rules = new QWidget(content);
  // rebuildRuleRows() finds the parent for new rows through this layout, so it must sit on its
  // widget before the first rebuild.
  ruleLayout_ = new QVBoxLayout(rules);
  ruleLayout_->setContentsMargins(0, 0, 0, 0);
  ruleLayout_->setSpacing(0);
  col->addWidget(rules);
  // Takes up the spare height, so that a short list stays at the top instead of spreading out.
  col->addStretch(1);
  scroll->setWidget(content);
  frameCol->addWidget(scroll);
  outer->addWidget(frame, 1);

  if (!args_.isRDP) refreshTunnelConfig();
  // Needed even after a successful refresh has rebuilt the rows: in RDP mode, or when the record
  // gave no list, this is the call that sets the banner's visibility.
  rebuildRuleRows();
}

// Throws the old rows away and builds new ones from rules_, then restores what the deletion lost:
// the tab order and the focus. Requires banner_ and ruleLayout_, so it cannot run before build()
// has made them.
void PortForwardPage::rebuildRuleRows() {
  // A keyboard user who removed a rule goes on from the row that took its place.
  std::optional<qsizetype> focusedRow;
  for (qsizetype i = 0; i < ruleRows_.size(); ++i)
    if (QWidget *focus = window()->focusWidget(); focus && ruleRows_[i]->isAncestorOf(focus)) focusedRow = i;
  // The focused row's index has to be taken before this point, because deleting the row takes the
  // focus away with it.
  for (QWidget *w : std::as_const(ruleRows_)) delete w;
  ruleRows_.clear();
  QWidget *parent = ruleLayout_->parentWidget();
  for (size_t i = 0; i < rules_.size(); ++i) {
    const PortForwardRule &rule = rules_[i];
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("cvPortForwardRule_") + QString::number(rule.localPort));
    row->setFixedHeight(60);
    row->setAutoFillBackground(true);
    // Alternating shades: the first, third, ... rule on the neutral grey.
    row->setBackgroundRole(i % 2 == 0 ? QPalette::AlternateBase : QPalette::Window);
    auto *lay = new QHBoxLayout(row);
    lay->setContentsMargins(8, 0, 8, 0);
    lay->setSpacing(0);
    lay->addWidget(portForwardCell(QString::number(rule.localPort), 20, row), 1);
    lay->addWidget(portForwardGap(row));
    lay->addWidget(portForwardCell(rule.remoteHost, 20, row), 1);
    lay->addWidget(portForwardCell(QString::number(rule.remotePort), 20, row), 1);
    QPointer<PortForwardPage> self(this);
    // Copied out of the rule because refreshTunnelConfig() replaces rules_ while the old buttons
    // still exist; a captured reference would dangle.
    const int local = rule.localPort;
    auto *remove = new ActionIcon(Glyph::Close, translate(ctx_, QStringLiteral("Delete")), [self, local] {
      if (self) spawnLogged(self->removeRule(local), QStringLiteral("port forward remove"));
    });
    remove->setObjectName(QStringLiteral("cvRemoveRule"));
    remove->setFocusPolicy(Qt::StrongFocus);  // Tab reaches it; Return and Space press it
    auto *holder = new QWidget(row);
    holder->setFixedWidth(kPortForwardActionWidth);
    auto *hl = new QHBoxLayout(holder);
    hl->setContentsMargins(0, 0, 0, 0);
    hl->addWidget(remove, 0, Qt::AlignCenter);
    lay->addWidget(holder);
    ruleLayout_->addWidget(row);
    ruleRows_ << row;
  }
  // In RDP mode the banner is shown without rules; otherwise it appears with the first rule and
  // goes with the last.
  banner_->setVisible(args_.isRDP || !rules_.empty());
  // Tab goes from "Add" down the rules' buttons, whatever else the window made in between.
  QWidget *previous = add_;
  for (QWidget *row : std::as_const(ruleRows_)) {
    QWidget *remove = row->findChild<ActionIcon *>();
    if (previous && remove) QWidget::setTabOrder(previous, remove);
    previous = remove;
  }
  // The index is clamped to the new list. With three rules and the focus on index 1, removing that
  // rule leaves two rows and index 1 is the former third. Removing index 2 gives min(2, 1) = 1,
  // the new last row. With no rows left, the local port field takes the focus.
  if (focusedRow) {
    if (ruleRows_.isEmpty()) {
      if (localPort_) localPort_->setFocus(Qt::TabFocusReason);
    } else {
      ruleRows_[std::min(*focusedRow, ruleRows_.size() - 1)]->findChild<ActionIcon *>()->setFocus(Qt::TabFocusReason);
    }
  }
}

// A failed read or a record without a list returns early and leaves the rules and rows as they
// were, so a passing error does not empty the table.
void PortForwardPage::refreshTunnelConfig() {
  if (args_.isRDP) return;
  std::string record;
  try {
    record = PlatformFFI::of(ctx_).bind().mainGetPeerSync(args_.id).toStdString();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read the peer record of ") + args_.id + QStringLiteral(": ") +
            QString::fromUtf8(e.what()));
    return;
  }
  auto rules = portForwardRulesFromRecord(record);
  // No list and an empty list differ: the first changes nothing, the second goes on and clears the
  // table.
  if (!rules) return;
  rules_ = std::move(*rules);
  if (ruleLayout_) rebuildRuleRows();
}

// Valid outside RDP mode only, since it reads the fields without testing the pointers. Input it
// cannot use ends the task without a message and leaves the text in place.
QCoro::Task<> PortForwardPage::addRule() {
  bool okLocal = false, okRemote = false;
  const int local = localPort_->text().toInt(&okLocal, 10);
  const int remote = remotePort_->text().toInt(&okRemote, 10);
  // toInt is more lenient than a port field should be, as it takes surrounding spaces or a plus
  // sign, so the text itself is tested as well.
  if (!okLocal || !okRemote || !isPortFieldText(localPort_->text()) || !isPortFieldText(remotePort_->text()))
    co_return;
  const QString typed = remoteHost_->text();
  const QString trimmed = typed.trimmed();
  // An empty host means "localhost", but one made of blanks is refused as a typing slip: ""
  // becomes "localhost", "  " adds nothing, and " host1 " becomes "host1".
  if (!typed.isEmpty() && trimmed.isEmpty()) co_return;
  const QString host = trimmed.isEmpty() ? QStringLiteral("localhost") : trimmed;
  QPointer<PortForwardPage> self(this);
  try {
    co_await PlatformFFI::of(ctx_).bind().sessionAddPortForward(ffi_->sessionId, local, host, remote);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_add_port_forward failed: ") + QString::fromUtf8(e.what()));
    // The fields are not cleared on failure, so the user can press "Add" again without retyping.
    co_return;
  }
  // The guard pointer must be tested first: if the page was destroyed during the wait, reading
  // disposed_ would touch freed memory.
  if (!self || disposed_) co_return;
  // The next rule is typed from its first field, wherever in the row the last one was added from.
  const QWidget *focus = window()->focusWidget();
  // Moves the focus only if it is still on one of these three widgets; a user who went elsewhere
  // during the wait is not pulled back. The local port field needs no mention, as it is already
  // the target.
  const bool fromRow = focus && (focus == add_ || focus == remoteHost_ || focus == remotePort_);
  localPort_->clear();
  remoteHost_->clear();
  remotePort_->clear();
  if (fromRow) localPort_->setFocus(Qt::TabFocusReason);
  refreshTunnelConfig();
}

// The local port is the key by which the core is told which rule to drop.
QCoro::Task<> PortForwardPage::removeRule(int localPort) {
  QPointer<PortForwardPage> self(this);
  try {
    co_await PlatformFFI::of(ctx_).bind().sessionRemovePortForward(ffi_->sessionId, localPort);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_remove_port_forward failed: ") + QString::fromUtf8(e.what()));
    co_return;
  }
  if (!self || disposed_) co_return;
  // The row disappears because the reread record no longer holds the rule; nothing is erased from
  // rules_ here.
  refreshTunnelConfig();
}

void PortForwardPage::dispose() {
  // exchange() sets the flag before the session is tested, so waiting coroutines see the page as
  // disposed even when there is no session to close.
  if (std::exchange(disposed_, true) || !ffi_) return;
  QPointer<cv::WindowContext> ctx(&ctx_);
  const QString tag = portForwardTag(args_.id);
  // Removes the entry only if it is still this page's session; another page for the same peer may
  // have put its own object under the tag since.
  if (ctx_.registry().find<FFI>(tag) == ffi_) ctx_.registry().remove<FFI>(tag);
  // The dialogs are looked up through the session object, so they must go before the pointer is
  // dropped.
  sessionDialogs(*ffi_).dismissAll();
  // The close goes on without the object, which must not outlive its window (its models' timers
  // read the window's core handle).
  spawnLogged(ffi_->close(), QStringLiteral("port forward dispose"));
  // From here on ffi() returns null. This comes last because the steps above still use the
  // session.
  ffi_.reset();
}
