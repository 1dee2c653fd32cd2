#include "desktop_home_page.h"

#include <QApplication>
#include <QClipboard>
#include <QCoroFuture>
#include <QDesktopServices>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "common/formatter/id_formatter.h"
#include "common/ui_helpers.h"
#include "common/widgets/font_fit.h"
#include "common/widgets/tab_order.h"
#include "common/widgets/remote_block.h"
#include "common/widgets/shared_views.h"
#include "common/widgets/small_widgets.h"
#include "desktop/widgets/action_icon.h"
#include "desktop/widgets/animated_rotation_widget.h"
#include "desktop/widgets/home_logo.h"
#include "desktop/pages/online_status_widget.h"
#include "desktop/widgets/status_link_label.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "utils/task_helpers.h"

namespace {

const QColor kBrand(0x4A, 0x7A, 0xBD);
const QColor kBrandLight(0x6F, 0xA0, 0xDE);
const QColor kIdle(0xDD, 0xDD, 0xDD);
const QString kStopServiceTag = QStringLiteral("stop-service");

QString downloadPageUrl() { return QStringLiteral("https://corvane.com/download"); }
QString releaseNotesPrefix() { return QStringLiteral("https://corvane.com/releases/tag/"); }

QString rgba(const QColor &c, double opacity) {
  return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(qRound(opacity * 255));
}

// A build switch or other quick read of the core; a core that cannot answer reads as `fallback`.
template <typename F>
auto readCore(cv::WindowContext &context, F &&read, decltype(read(std::declval<CorvaneImpl &>())) fallback) {
  try {
    return read(PlatformFFI::of(context).bind());
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("home page: core read failed: ") + errorText(e));
    return fallback;
  }
}

// A caption drawn at half strength in the text colour of the theme in force (it follows a change
// of theme, which a colour fixed when the page was built would not).
void halfStrength(QLabel *label) {
  auto *effect = new QGraphicsOpacityEffect(label);
  effect->setOpacity(0.5);
  label->setGraphicsEffect(effect);
}

QLabel *plainLabel(const QString &text, QWidget *parent = nullptr) {
  auto *l = new QLabel(text, parent);
  l->setTextFormat(Qt::PlainText);
  return l;
}

QFrame *markerBar(QWidget *parent) {
  auto *bar = new QFrame(parent);
  bar->setFixedWidth(3);
  bar->setStyleSheet(QStringLiteral("background-color: %1;").arg(kBrand.name()));
  return bar;
}

// A small line icon in the theme's text colour, redrawn when the theme changes. Drawn here rather
// than taken from the desktop's icon theme: a desktop may have no such icon (and the style's
// stand-in is a bright disc on the dark theme), and the first look-up in an icon theme reads its
// whole index, which held up the first frame of the window.
class HomeGlyphButton : public QToolButton {
 public:
  explicit HomeGlyphButton(Glyph glyph, QWidget *parent = nullptr) : QToolButton(parent), glyph_(glyph) {
    refreshGlyph();
  }

 protected:
  void changeEvent(QEvent *event) override {
    QToolButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) refreshGlyph();
  }

 private:
  void refreshGlyph() {
    QColor color = palette().color(QPalette::WindowText);
    color.setAlphaF(0.7);
    setIcon(glyphIcon(glyph_, 18, color));
  }

  Glyph glyph_;
};


// The left column's scroll bar lies over the column's right edge, as the column is laid out for
// the pane's whole width: a bar beside it took 14 of the 200 pixels whenever the column was taller
// than the window (the update card at the default window size), and the ID, the password and the
// card's buttons were cut off at the right. The scroll area's own bar still does the scrolling.
class HomePaneScrollOverlay : public QObject {
 public:
  explicit HomePaneScrollOverlay(QScrollArea *area) : QObject(area), area_(area) {
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QScrollBar *inner = area->verticalScrollBar();
    bar_ = new QScrollBar(Qt::Vertical, area);
    bar_->setObjectName(QStringLiteral("cvLeftPaneScrollBar"));
    connect(inner, &QScrollBar::rangeChanged, this, &HomePaneScrollOverlay::sync);
    connect(inner, &QScrollBar::valueChanged, bar_, &QScrollBar::setValue);
    connect(bar_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    area->installEventFilter(this);
    sync();
    place();
  }
  QScrollBar *bar() const { return bar_; }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == area_ && (event->type() == QEvent::Resize || event->type() == QEvent::Show)) place();
    return QObject::eventFilter(watched, event);
  }

 private:
  void sync() {
    const QScrollBar *inner = area_->verticalScrollBar();
    bar_->setRange(inner->minimum(), inner->maximum());
    bar_->setPageStep(inner->pageStep());
    bar_->setSingleStep(inner->singleStep());
    bar_->setValue(inner->value());
    bar_->setVisible(inner->maximum() > inner->minimum());
    bar_->raise();
  }
  void place() {
    const int w = bar_->sizeHint().width();
    bar_->setGeometry(area_->width() - w, 0, w, area_->height());
    bar_->raise();
  }

  QScrollArea *area_;
  QScrollBar *bar_;
};

}  // namespace

CopyField::CopyField(QWidget *parent) : QLineEdit(parent) {
  setReadOnly(true);
  setFrame(false);
  setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
}

int CopyField::textRoom() const {
  QStyleOptionFrame option;
  initStyleOption(&option);
  const QRect contents = style()->subElementRect(QStyle::SE_LineEditContents, &option, this);
  const QMargins margins = textMargins();
  // QLineEdit keeps two pixels clear on either side of its text.
  return contents.width() - margins.left() - margins.right() - 4;
}

void CopyField::resizeEvent(QResizeEvent *event) {
  QLineEdit::resizeEvent(event);
  if (onResize) onResize();
}

void CopyField::mouseDoubleClickEvent(QMouseEvent *event) {
  QLineEdit::mouseDoubleClickEvent(event);
  if (onDoubleClick) onDoubleClick();
}

DesktopHomePage::DesktopHomePage(cv::WindowContext &context, ServerModel &serverModel, HomePageShell shell,
                                 QWidget *parent)
    : QWidget(parent), context_(context), serverModel_(serverModel), shell_(std::move(shell)) {
  incomingOnly_ = readCore(context_, [](CorvaneImpl &c) { return c.isIncomingOnly(); }, false);
  outgoingOnly_ = readCore(context_, [](CorvaneImpl &c) { return c.isOutgoingOnly(); }, false);

  // Registered before anything is built: the status line looks the flag up when it is created.
  stopService_ = std::make_shared<cv::Observable<bool>>(false);
  context_.registry().put(stopService_, kStopServiceTag);

  auto *outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  outer->setSpacing(0);
  if (incomingOnly_) {
    buildLeftPane(this);
    outer->addWidget(leftPane_);
  } else {
    // The block first and the row in it: each part made in its place is styled once.
    remoteBlock_ = buildRemoteBlock(context_, blockFlag_, nullptr, true, canBeBlockedGate(context_), this);
    auto *rowBox = new QWidget(remoteBlock_);
    buildLeftPane(rowBox);
    auto *row = new QHBoxLayout(rowBox);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(leftPane_);
    auto *divider = new QFrame(rowBox);
    divider->setFrameShape(QFrame::VLine);
    divider->setForegroundRole(QPalette::Mid);  // a plain line is drawn in the text colour otherwise
    divider->setFixedWidth(1);
    row->addWidget(divider);
    rightPane_ = new QWidget(rowBox);
    rightPane_->setAutoFillBackground(true);
    rightPane_->setBackgroundRole(QPalette::Base);
    rightPane_->setLayout(new QVBoxLayout);
    rightPane_->layout()->setContentsMargins(0, 0, 0, 0);
    row->addWidget(rightPane_, 1);
    // While a remote user drives the mouse, local clicks and keys do not reach the page.
    remoteBlock_->setContent(rowBox);
    outer->addWidget(remoteBlock_);
    // Coming back to the foreground counts like the pointer entering.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
      if (state == Qt::ApplicationActive) shouldBeBlocked(context_, blockFlag_, canBeBlockedGate(context_));
    });
  }

  connect(&serverModel_, &ServerModel::changed, this, [this] { refreshServerFields(); });
  refreshServerFields();
  rebuild();

  fetchVersion();
  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(1000);
  connect(pollTimer_, &QTimer::timeout, this, [this] { pollTick(); });
  pollTimer_->start();
  QTimer::singleShot(0, this, [this] { pollTick(); });
  if (incomingOnly_) QTimer::singleShot(0, this, [this] { updateWindowSize(); });
}

DesktopHomePage::~DesktopHomePage() {
  pollTimer_->stop();
  // Only our own entry: a later page may have registered its flag in the meantime.
  if (context_.registry().find<cv::Observable<bool>>(kStopServiceTag) == stopService_)
    context_.registry().remove<cv::Observable<bool>>(kStopServiceTag);
}

QWidget *DesktopHomePage::rightPaneHost() const { return rightPane_; }

void DesktopHomePage::setRightPane(QWidget *widget) {
  if (!rightPane_) {
    delete widget;
    return;
  }
  rightPane_->layout()->addWidget(widget);
  // The remote ID's card is made after the peer panel below it: Tab goes from top to bottom.
  cv::followLayoutWithTabOrder(this);
}

void DesktopHomePage::setUpdateAddress(const QString &address) {
  if (address == updateAddress_) return;
  updateAddress_ = address;
  rebuildHelpCards();
}

void DesktopHomePage::openUrl(const QUrl &url) {
  if (url.scheme() != QStringLiteral("https") && url.scheme() != QStringLiteral("http")) return;
  if (shell_.openUrl) shell_.openUrl(url);
  else QDesktopServices::openUrl(url);
}

void DesktopHomePage::copy(const QString &text) {
  QGuiApplication::clipboard()->setText(text);
  if (shell_.showToast) shell_.showToast(tr_(QStringLiteral("Copied")));
}

// ---- start and poll ----

QCoro::Task<> DesktopHomePage::fetchVersion() {
  QPointer<DesktopHomePage> self(this);
  try {
    const QString version = co_await PlatformFFI::of(context_).bind().mainGetVersion();
    if (!self) co_return;
    if (version != versionText_) {
      versionText_ = version;
      rebuild();
    }
  } catch (const std::exception &) {
    // The header simply shows no version.
  }
}

QCoro::Task<> DesktopHomePage::pollTick() {
  QPointer<DesktopHomePage> self(this);
  try {
    co_await serverModel_.fetchID();
    if (!self) co_return;
    CorvaneImpl &core = PlatformFFI::of(context_).bind();
    const QString error = co_await core.mainGetError();
    if (!self) co_return;
    if (error != coreErrorText_) {
      coreErrorText_ = error;
      rebuild();
    }
    const QString stop = co_await core.mainGetOption(QStringLiteral("stop-service"));
    if (!self) co_return;
    if (stopService_->set(stop == QStringLiteral("Y"))) rebuild();
  } catch (const std::exception &e) {
    // This tick ends here; the next one starts afresh.
    if (self) cv::log(QStringLiteral("home page poll failed: ") + errorText(e));
  }
}

// ---- left pane ----

void DesktopHomePage::buildLeftPane(QWidget *parent) {
  leftPane_ = new QWidget(parent);
  leftPane_->setFixedWidth(incomingOnly_ ? 280 : 200);
  leftPane_->setAutoFillBackground(true);
  leftPane_->setBackgroundRole(QPalette::Window);
  auto *paneLayout = new QVBoxLayout(leftPane_);
  paneLayout->setContentsMargins(0, 0, 0, 0);
  paneLayout->setSpacing(0);

  leftScroll_ = new QScrollArea(leftPane_);
  leftScroll_->setWidgetResizable(true);
  leftScroll_->setFrameShape(QFrame::NoFrame);
  leftScroll_->setFocusPolicy(Qt::NoFocus);  // a frame for the column: Tab goes to what it holds
  leftScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  new HomePaneScrollOverlay(leftScroll_);
  auto *column = new QWidget(leftScroll_->viewport());
  column->setObjectName(QStringLiteral("leftColumn"));
  // As wide as the pane shows, whatever its rows would like: wider, its right side (the header's
  // version, the cards' right edges) would be cut off, as nothing scrolls sideways.
  column->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  auto *col = new QVBoxLayout(column);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);

  if (!outgoingOnly_) {
    presetWarning_ = buildPresetPasswordWarning(context_, column);
    col->addWidget(presetWarning_);
  }
  // The powered-by line belongs to a custom client only, above its brand header.
  if (readCore(context_, [](CorvaneImpl &c) { return c.isCustomClient(); }, false))
    if (QWidget *powered = loadPowered(context_, column)) col->addWidget(powered, 0, Qt::AlignHCenter);
  col->addWidget(buildBrandHeader(column));
  col->addWidget(new HomeLogo(QCoreApplication::applicationDirPath() + QStringLiteral("/assets"), column));
  col->addWidget(buildTip(column));
  if (!outgoingOnly_) col->addWidget(buildCredentialCard(column));
  if (!outgoingOnly_ && shell_.meetingEntry) {
    auto *entryBox = new QWidget(column);
    auto *entryRow = new QHBoxLayout(entryBox);
    entryRow->setContentsMargins(12, 12, 12, 0);
    entryRow->addWidget(shell_.meetingEntry(entryBox));
    col->addWidget(entryBox);
  }

  helpArea_ = new QWidget(column);
  helpLayout_ = new QVBoxLayout(helpArea_);
  helpLayout_->setContentsMargins(0, 0, 0, 0);
  col->addWidget(helpArea_);

  if (incomingOnly_) {
    auto *divider = new QFrame(column);
    divider->setFrameShape(QFrame::HLine);
    col->addWidget(divider);
    OnlineStatusHooks hooks;
    hooks.translate = shell_.translate;
    hooks.onStatusBuilt = [this] { scheduleWindowSizeUpdate(); };
    statusLine_ = new OnlineStatusWidget(context_, std::move(hooks), column);
    col->addWidget(statusLine_);
  }
  col->addStretch();
  leftScroll_->setWidget(column);
  paneLayout->addWidget(leftScroll_, 1);

  if (!incomingOnly_) {
    settingsFoot_ = new HomeGlyphButton(Glyph::Settings, leftPane_);
    settingsFoot_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    settingsFoot_->setAutoRaise(true);
    settingsFoot_->setText(tr_(QStringLiteral("Settings")));
    settingsFoot_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    settingsFoot_->setStyleSheet(QStringLiteral("QToolButton { border-radius: 8px; color: rgba(128, 128, 128, 178); }"
                                                "QToolButton:hover { color: palette(window-text); }"));
    connect(settingsFoot_, &QToolButton::clicked, this, [this] {
      if (shell_.openSettingsFirstTab) shell_.openSettingsFirstTab();
    });
    auto *foot = new QHBoxLayout;
    foot->setContentsMargins(12, 0, 12, 6);
    foot->addWidget(settingsFoot_);
    paneLayout->addLayout(foot);
  }
}

QWidget *DesktopHomePage::buildBrandHeader(QWidget *parent) {
  auto *bar = new QFrame(parent);
  bar->setObjectName(QStringLiteral("brandHeader"));
  bar->setFixedHeight(54);
  bar->setStyleSheet(QStringLiteral("#brandHeader { background-color: %1; border-bottom-left-radius: 12px;"
                                    " border-bottom-right-radius: 12px; } QLabel { color: white; }")
                         .arg(kBrand.name()));
  auto *row = new QHBoxLayout(bar);
  row->setContentsMargins(12, 0, 12, 0);
  // Looked up beside the program, not in whatever folder it was started from.
  const QPixmap mono(assetPath(QStringLiteral("logo_mono.png")));
  if (!mono.isNull()) {
    auto *logo = new QLabel(bar);
    logo->setPixmap(mono.scaled(24, 24, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    row->addWidget(logo);
  }
  const QString name = readCore(context_, [](CorvaneImpl &c) { return c.mainGetAppNameSync(); }, QString());
  appName_ = plainLabel(name, bar);
  QFont f = appName_->font();
  f.setWeight(QFont::DemiBold);
  appName_->setFont(f);
  appName_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  row->addWidget(appName_, 1);
  version_ = plainLabel(QString(), bar);
  version_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 217);"));
  row->addWidget(version_);
  return bar;
}

QWidget *DesktopHomePage::buildTip(QWidget *parent) {
  auto *box = new QWidget(parent);
  auto *l = new QVBoxLayout(box);
  l->setContentsMargins(12, 12, 12, 8);
  if (!outgoingOnly_) {
    auto *title = plainLabel(tr_(QStringLiteral("Your Desktop")), box);
    QFont f = title->font();
    f.setPointSize(f.pointSize() + 6);
    f.setBold(true);
    title->setFont(f);
    l->addWidget(title);
  }
  auto *tip = plainLabel(tr_(outgoingOnly_ ? QStringLiteral("outgoing_only_desk_tip") : QStringLiteral("desk_tip")), box);
  tip->setWordWrap(true);
  QFont f = tip->font();
  f.setPointSize(qMax(8, f.pointSize() - 1));
  tip->setFont(f);
  l->addWidget(tip);
  return box;
}

QWidget *DesktopHomePage::buildCredentialCard(QWidget *parent) {
  auto *outer = new QWidget(parent);
  auto *ol = new QVBoxLayout(outer);
  ol->setContentsMargins(12, 4, 12, 4);
  auto *card = new QFrame(outer);
  card->setObjectName(QStringLiteral("credentialCard"));
  card->setStyleSheet(QStringLiteral("#credentialCard { background-color: %1; border-radius: 12px; }").arg(rgba(kBrand, 0.06)));
  auto *l = new QVBoxLayout(card);
  l->setContentsMargins(10, 10, 10, 10);
  l->addWidget(buildIDBoard(card));
  auto *divider = new QFrame(card);
  divider->setFixedHeight(1);
  divider->setStyleSheet(QStringLiteral("background-color: %1;").arg(rgba(kBrand, 0.15)));
  l->addWidget(divider);
  l->addWidget(buildPasswordBoard(card));
  ol->addWidget(card);
  return outer;
}

QWidget *DesktopHomePage::buildIDBoard(QWidget *parent) {
  auto *board = new QWidget(parent);
  auto *row = new QHBoxLayout(board);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(markerBar(board));
  auto *col = new QVBoxLayout;
  auto *head = new QHBoxLayout;
  auto *label = plainLabel(tr_(QStringLiteral("ID")), board);
  halfStrength(label);
  head->addWidget(label, 1);

  auto *gear = new HomeGlyphButton(Glyph::Settings, board);
  gear->setObjectName(QStringLiteral("cvIdCardSettings"));
  gear->setToolTip(tr_(QStringLiteral("Settings")));
  gear->setFixedSize(30, 30);
  gear->setAutoRaise(true);
  // No palette colour in the sheet: it would be the one of the theme in force when the sheet was
  // set, a bright disc on the dark theme. A grey veil on hover suits both.
  gear->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 15px; background: transparent; }"
                                     "QToolButton:hover { background: rgba(128, 128, 128, 60); }"));
  connect(gear, &QToolButton::clicked, this, [this] {
    if (shell_.openSettings) shell_.openSettings();
  });
  head->addWidget(gear);
  col->addLayout(head);

  idField_ = new CopyField(board);
  QFont f = idField_->font();
  f.setPixelSize(22);
  idField_->setFont(f);
  // As tall as at the largest size the text is fitted to: a smaller fit ("Generating ...") keeps the
  // card's height, so the column does not move when the ID comes.
  idField_->setMinimumHeight(idField_->sizeHint().height());
  idField_->onDoubleClick = [this] { copy(idField_->text()); };
  idField_->onResize = [this] { fitIdFont(); };
  col->addWidget(idField_);
  row->addLayout(col, 1);
  return board;
}

QWidget *DesktopHomePage::buildPasswordBoard(QWidget *parent) {
  auto *board = new QWidget(parent);
  auto *row = new QHBoxLayout(board);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(markerBar(board));
  auto *col = new QVBoxLayout;
  auto *label = plainLabel(tr_(QStringLiteral("One-time Password")), board);
  halfStrength(label);
  col->addWidget(label);

  auto *line = new QHBoxLayout;
  passwordField_ = new CopyField(board);
  QFont f = passwordField_->font();
  f.setPixelSize(18);
  passwordField_->setFont(f);
  passwordField_->setMinimumHeight(passwordField_->sizeHint().height());  // as the ID's, above
  passwordField_->onResize = [this] { fitPasswordFont(); };
  passwordField_->onDoubleClick = [this] {
    if (oneTimePasswordInUse()) copy(passwordField_->text());
  };
  line->addWidget(passwordField_, 1);

  // Tinted when painted: the glyph's own colour does not matter.
  refreshButton_ = new AnimatedRotationWidget(glyphIcon(Glyph::Refresh, 18, Qt::black), board, 0.5);
  refreshButton_->setToolTip(tr_(QStringLiteral("Refresh Password")));
  refreshButton_->setColors(kIdle, QColor());  // hovered: the text colour of the theme in force
  refreshButton_->onPressed = [this] {
    try {
      PlatformFFI::of(context_).bind().mainUpdateTemporaryPassword().onFailed([](const std::exception &e) {
        cv::log(QStringLiteral("main_update_temporary_password failed: ") + errorText(e));
      });
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("main_update_temporary_password failed: ") + errorText(e));
    }
  };
  line->addWidget(refreshButton_);

  changeButton_ = new HomeGlyphButton(Glyph::Edit, board);
  changeButton_->setToolTip(tr_(QStringLiteral("Change Password")));
  changeButton_->setAutoRaise(true);
  connect(changeButton_, &QToolButton::clicked, this, [this] {
    if (shell_.changePassword) shell_.changePassword();
  });
  line->addWidget(changeButton_);
  col->addLayout(line);
  row->addLayout(col, 1);
  return board;
}

// ---- redraw ----

QString DesktopHomePage::shownId() const { return idField_ ? idField_->text() : QString(); }
QString DesktopHomePage::shownPassword() const { return passwordField_ ? passwordField_->text() : QString(); }

bool DesktopHomePage::oneTimePasswordInUse() const {
  // A stopped service shows "-": there is nothing to refresh or copy.
  return !serverModel_.serviceStopped() && serverModel_.approveMode() != QStringLiteral("click") &&
         serverModel_.verificationMethod() != QStringLiteral("use-permanent-password");
}

// The ID is shown whole: its size goes down from 22 to at least 12 pixels until it fits the field.
void DesktopHomePage::fitIdFont() {
  // The field may be wider than what the fixed-width pane shows of it: measure what is visible.
  // What the style's padding leaves of the field: measured as the width less 8, the text of a wide
  // password ("wwz6va") ran under the refresh button.
  int room = idField_->textRoom();
  if (leftPane_ && leftPane_->isAncestorOf(idField_))
    room = qMin(room, leftPane_->width() - idField_->mapTo(leftPane_, QPoint(0, 0)).x() - 36);
  QFont f = idField_->font();
  f.setPixelSize(room <= 0 ? 22 : largestFittingFontSize(f, idField_->text(), room, 22, 12, FontSizeUnit::Pixels));
  idField_->setFont(f);
}

void DesktopHomePage::fitPasswordFont() {
  const int room = passwordField_->textRoom();
  QFont f = passwordField_->font();
  f.setPixelSize(room <= 0 ? 18
                           : largestFittingFontSize(f, passwordField_->text(), room, 18, 12, FontSizeUnit::Pixels));
  passwordField_->setFont(f);
}

void DesktopHomePage::refreshServerFields() {
  if (!idField_) return;
  const QString id = formatID(serverModel_.serverId());
  // Shown from the start: a long ID must not open scrolled to its end.
  // A field not laid out yet has a placeholder width, and its first resize fits the font to the
  // real one: fitting it now would only try every size against the placeholder (a font lookup each).
  if (idField_->text() != id) {
    idField_->setText(id);
    idField_->setCursorPosition(0);
    if (!idField_->testAttribute(Qt::WA_PendingResizeEvent)) fitIdFont();
  }
  if (passwordField_->text() != serverModel_.serverPassword()) {
    passwordField_->setText(serverModel_.serverPassword());
    passwordField_->setCursorPosition(0);
    if (!passwordField_->testAttribute(Qt::WA_PendingResizeEvent)) fitPasswordFont();
  }
  refreshButton_->setVisible(oneTimePasswordInUse());
  changeButton_->setVisible(!readCore(context_, [](CorvaneImpl &c) { return c.isDisableSettings(); }, false));
}

void DesktopHomePage::rebuild() {
  version_->setText(versionText_.isEmpty() ? QString() : QStringLiteral("v") + versionText_);
  if (settingsFoot_)
    settingsFoot_->setVisible(!readCore(context_, [](CorvaneImpl &c) { return c.isDisableSettings(); }, false));
  refreshServerFields();
  rebuildHelpCards();
  emit rebuilt();
}

// ---- help cards ----

bool DesktopHomePage::chooseHelpCard(HelpCard &card) {
  CorvaneImpl *core = nullptr;
  try {
    core = &PlatformFFI::of(context_).bind();
  } catch (const std::exception &) {
    return false;
  }
  auto read = [this](auto f, auto fallback) { return readCore(context_, f, fallback); };
  const bool customClient = read([](CorvaneImpl &c) { return c.isCustomClient(); }, false);

  if (!customClient && !updateAddress_.isEmpty() && !updateCardClosed_ &&
      read([](CorvaneImpl &c) { return c.mainUriPrefixSync(); }, QString()).contains(QStringLiteral("corvane"))) {
    const bool installed = read([](CorvaneImpl &c) { return c.mainIsInstalled(); }, false);
    const QString appName = read([](CorvaneImpl &c) { return c.mainGetAppNameSync(); }, QString());
    const QString newVersion = read([](CorvaneImpl &c) { return c.mainGetNewVersion(); }, QString());
    card.title = QStringLiteral("Status");
    card.content = tr_(QStringLiteral("new-version-of-{") + appName + QStringLiteral("}-tip")) + QStringLiteral(" (") +
                   newVersion + QStringLiteral(").");
    card.button = installed ? QStringLiteral("Update") : QStringLiteral("Download");
    const QString address = updateAddress_;
    if (installed) {
      card.action = [this, address] {
        if (shell_.handleUpdate) shell_.handleUpdate(address);
      };
      card.helpLabel = QStringLiteral("Changelog");
      card.helpLink = releaseNotesPrefix() + newVersion;
    } else {
      card.action = [this] { openUrl(QUrl(downloadPageUrl())); };
    }
    card.closeButton = true;
    return true;
  }
  if (!coreErrorText_.isEmpty()) {
    card.content = coreErrorText_;
    return true;
  }
  if (!read([](CorvaneImpl &c) { return c.isDisableInstallation(); }, false)) {
    if (!read([](CorvaneImpl &c) { return c.mainIsInstalled(); }, false)) {
      card.content = outgoingOnly_ ? QString() : QStringLiteral("install_tip");
      card.button = QStringLiteral("Install");
      card.action = [this] {
        spawnLogged(afterSubWindowsClosed([](CorvaneImpl &c) { (void)c.mainGotoInstall(); }),
                    QStringLiteral("install"));
      };
      return true;
    }
    if (!customClient && read([](CorvaneImpl &c) { return c.mainIsInstalledLowerVersion(); }, false)) {
      card.title = QStringLiteral("Status");
      card.content = QStringLiteral("Your installation is lower version.");
      card.button = QStringLiteral("Click to upgrade");
      card.action = [this] {
        spawnLogged(afterSubWindowsClosed([](CorvaneImpl &c) { (void)c.mainUpdateMe(); }),
                    QStringLiteral("upgrade"));
      };
      return true;
    }
  }
  (void)core;
  return false;
}

QCoro::Task<> DesktopHomePage::afterSubWindowsClosed(std::function<void(CorvaneImpl &)> step) {
  QPointer<DesktopHomePage> self(this);
  if (shell_.closeAllSubWindows) co_await shell_.closeAllSubWindows();
  if (!self) co_return;
  readCore(context_, [&step](CorvaneImpl &c) {
    step(c);
    return true;
  }, false);
}

void DesktopHomePage::clearHelpCards() {
  shownCard_ = {};
  if (helpCard_) {
    helpCard_->hide();
    helpCard_->deleteLater();
  }
  helpCard_ = nullptr;
}

void DesktopHomePage::rebuildHelpCards() {
  HelpCard card;
  const bool chosen = chooseHelpCard(card);
  // Every change the poll finds rebuilds the pane; the card it already shows stays (with the new
  // action): a new widget in its place would be shown only a turn later, and the column drawn
  // without it in between.
  if (chosen && helpCard_ && card.sameText(shownCard_)) {
    shownCard_ = card;
    return;
  }
  clearHelpCards();
  if (chosen) {
    QWidget *w = buildInstallCard(card);
    if (w) {
      shownCard_ = card;
      helpCard_ = w;
      helpLayout_->addWidget(w);
      cv::followLayoutWithTabOrder(this);  // the card made now takes its place above the Settings button
      scheduleWindowSizeUpdate();
    }
    return;
  }
  if (incomingOnly_) {
    auto *box = new QWidget(helpArea_);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 14, 0);
    row->addStretch();
    auto *quit = new QPushButton(tr_(QStringLiteral("Quit")), box);
    connect(quit, &QPushButton::clicked, this, [this] {
      if (shell_.quit) shell_.quit();
      else QApplication::exit(0);
    });
    row->addWidget(quit);
    helpCard_ = box;
    helpLayout_->addWidget(box);
    cv::followLayoutWithTabOrder(this);
    scheduleWindowSizeUpdate();
  }
}

void DesktopHomePage::scheduleWindowSizeUpdate() {
  if (!incomingOnly_) return;
  if (shell_.isInHomePage && !shell_.isInHomePage()) return;
  QTimer::singleShot(windowSizeDelayMs, this, [this] { updateWindowSize(); });
}

void DesktopHomePage::updateWindowSize() {
  if (!incomingOnly_ || !leftScroll_ || !leftScroll_->widget()) return;
  QWidget *column = leftScroll_->widget();
  const QSize size(leftPane_->width(), column->sizeHint().height());
  if (size == incomingOnlyHomeSize_) return;
  incomingOnlyHomeSize_ = size;
  if (QWidget *top = window()) top->resize(incomingOnlyHomeSize_ + QSize(11, 38));
}

QWidget *DesktopHomePage::buildInstallCard(const HelpCard &card) {
  if (readCore(context_, [](CorvaneImpl &c) { return c.mainGetBuildinOption(QStringLiteral("hide-help-cards")); },
               QString()) == QStringLiteral("Y"))
    return nullptr;
  auto *outer = new QWidget(helpArea_);
  auto *ol = new QVBoxLayout(outer);
  ol->setContentsMargins(12, 20, 12, incomingOnly_ ? 20 : 0);
  auto *box = new QFrame(outer);
  box->setObjectName(QStringLiteral("helpCard"));
  box->setStyleSheet(QStringLiteral("#helpCard { border-radius: 12px; background: qlineargradient(x1:0, y1:0, x2:1, y2:0,"
                                    " stop:0 %1, stop:1 %2); } QLabel { color: white; }"
                                    // The card's own button: white line and text on the card, in
                                    // every theme (the card's gradient is no button colour).
                                    " QPushButton { background: transparent; color: white; border: 1px solid white;"
                                    " border-radius: 10px; padding: 8px 12px; }"
                                    " QPushButton:hover { border-color: #999999; }"
                                    " QPushButton:pressed { background: %1; border-color: %1; }")
                         .arg(kBrand.name(), kBrandLight.name()));
  auto *l = new QVBoxLayout(box);
  l->setContentsMargins(20, 20, 20, 20);
  if (card.closeButton) {
    auto *close = new QToolButton(box);
    close->setIcon(tintedPixmap(style()->standardIcon(QStyle::SP_TitleBarCloseButton), QSize(14, 14), Qt::white));
    close->setAutoRaise(true);
    close->setToolTip(tr_(QStringLiteral("Close")));
    connect(close, &QToolButton::clicked, this, [this] {
      updateCardClosed_ = true;
      rebuild();
    });
    auto *top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(close);
    l->addLayout(top);
  }
  if (!card.title.isEmpty()) {
    auto *title = plainLabel(tr_(card.title), box);
    QFont f = title->font();
    f.setBold(true);
    title->setFont(f);
    title->setAlignment(Qt::AlignCenter);
    l->addWidget(title);
  }
  if (!card.content.isEmpty()) {
    auto *content = plainLabel(tr_(card.content), box);
    content->setWordWrap(true);
    l->addWidget(content);
  }
  if (!card.button.isEmpty()) {
    // The shown card's action at the click: a card kept through a rebuild takes the new one.
    auto *button = new FixedWidthButton(tr_(card.button), [this] {
      const auto action = shownCard_.action;  // a copy: the action may rebuild the pane
      if (action) action();
    }, box);
    auto *row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(button);
    row->addStretch();
    l->addLayout(row);
  }
  if (!card.helpLabel.isEmpty()) {
    auto *help = new StatusLinkLabel(tr_(card.helpLabel), box);
    QFont f = help->font();
    f.setUnderline(true);
    f.setPointSize(qMax(7, f.pointSize() - 2));
    help->setFont(f);
    help->setAlignment(Qt::AlignCenter);
    connect(help, &StatusLinkLabel::clicked, this, [this, link = card.helpLink] { openUrl(QUrl(link)); });
    l->addWidget(help);
  }
  ol->addWidget(box);
  return outer;
}

QString DesktopHomePage::helpCardTitle() const { return shownCard_.title; }
QString DesktopHomePage::helpCardContent() const { return shownCard_.content; }
QString DesktopHomePage::helpCardButton() const { return shownCard_.button; }
