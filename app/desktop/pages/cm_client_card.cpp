#include "cm_client_card.h"

#include <QApplication>
#include <QCoroFuture>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRadioButton>
#include <QVBoxLayout>

#include "common/my_theme.h"
#include "common/cm_click_time.h"
#include "common/colors.h"
#include "common/formatting.h"
#include "common/option_helpers.h"
#include "common/translate.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/popup_menu.h"
#include "common/widgets/shared_views.h"
#include "desktop/widgets/cm_icons.h"
#include "desktop/widgets/tab_controller.h"
#include "desktop/widgets/tabbar_widget.h"
#include "fallback_focus.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/chat_model.h"
#include "models/native_model.h"
#include "models/server_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"

namespace {

const QColor kCmBlue{0xFF0071FF};
const QColor kCmGreen{0xFF00A651};
const QColor kCmRed{MyTheme::kErrorRed};
const QColor kCmPurple{0xFF8E44AD};
const QColor kCmTileOff{0xFF4D4D4D};
const QColor kCmTileOn{0xFF4A7ABD};

std::shared_ptr<FFI> cardGlobalFfi(cv::WindowContext &ctx) { return ctx.registry().find<FFI>(); }

ServerModel *cardServerModel(cv::WindowContext &ctx) {
  auto g = cardGlobalFfi(ctx);
  return g ? g->serverModel() : nullptr;
}

CorvaneImpl &cardCore(cv::WindowContext &ctx) { return PlatformFFI::of(ctx).bind(); }

// A core call whose outcome nobody waits for; a failure to even start it is logged too.
template <typename Call>
void fireCardCall(cv::WindowContext &ctx, const QString &what, Call call) {
  try {
    forgetLogged(call(cardCore(ctx)), what);
  } catch (const std::exception &e) {
    cv::log(what + QStringLiteral(" failed: ") + QString::fromUtf8(e.what()));
  }
}

QCoro::Task<> runCardGuarded(cv::WindowContext &ctx, int connId, std::function<void()> action) {
  co_await checkClickTime(ctx, connId, std::move(action));
}

bool *cmPermissionField(Client &c, const QString &name) {
  if (name == QLatin1String("keyboard")) return &c.keyboard;
  if (name == QLatin1String("clipboard")) return &c.clipboard;
  if (name == QLatin1String("audio")) return &c.audio;
  if (name == QLatin1String("file")) return &c.file;
  if (name == QLatin1String("restart")) return &c.restart;
  if (name == QLatin1String("recording")) return &c.recording;
  if (name == QLatin1String("block_input")) return &c.blockInput;
  if (name == QLatin1String("privacy_mode")) return &c.privacyMode;
  return nullptr;
}

CmIcon cmPermissionIcon(const QString &name) {
  if (name == QLatin1String("keyboard")) return CmIcon::keyboard;
  if (name == QLatin1String("clipboard")) return CmIcon::clipboard;
  if (name == QLatin1String("audio")) return CmIcon::speaker;
  if (name == QLatin1String("file")) return CmIcon::fileUpload;
  if (name == QLatin1String("restart")) return CmIcon::restart;
  if (name == QLatin1String("recording")) return CmIcon::videoCamera;
  if (name == QLatin1String("block_input")) return CmIcon::block;
  return CmIcon::eyeOff;
}

CmFitLabel *cmHeaderLine(const QString &text, double pointSize, bool bold, double alpha, QWidget *parent) {
  auto *label = new CmFitLabel(pointSize, parent);
  QFont f = label->font();
  f.setBold(bold);
  label->setFont(f);
  QPalette pal = label->palette();
  QColor white(Qt::white);
  white.setAlphaF(alpha);
  pal.setColor(QPalette::WindowText, white);
  label->setPalette(pal);
  label->setFullText(text);
  return label;
}

struct CmButtonLook {
  CmButton which;
  const char *text;
  QColor color;
  std::optional<CmIcon> icon;
  bool outline = false;
  const char *tooltip = nullptr;
};

const CmButtonLook &cmButtonLook(CmButton which) {
  static const CmButtonLook looks[] = {
      {CmButton::acceptAndElevate, "Accept and Elevate", kCmGreen, std::nullopt, false, "accept_and_elevate_btn_tooltip"},
      {CmButton::accept, "Accept", kCmBlue, std::nullopt},
      {CmButton::cancel, "Cancel", Qt::transparent, std::nullopt, true},
      {CmButton::audioInput, "Audio input", kCmBlue, CmIcon::call},
      {CmButton::stopVoiceCall, "Stop voice call", kCmRed, CmIcon::callEnd},
      {CmButton::acceptVoiceCall, "Accept", kCmBlue, CmIcon::call},
      {CmButton::dismissVoiceCall, "Dismiss", kCmRed, CmIcon::phoneOff},
      {CmButton::switchSides, "Switch Sides", kCmPurple, CmIcon::reply},
      {CmButton::elevate, "Elevate", kCmBlue, CmIcon::shield},
      {CmButton::disconnect, "Disconnect", kCmRed, CmIcon::unlink},
      {CmButton::close, "Close", kCmBlue, std::nullopt},
  };
  for (const auto &l : looks)
    if (l.which == which) return l;
  return looks[0];
}

}  // namespace

bool allowRemoteCMModification(cv::WindowContext &context) {
  try {
    return mainGetLocalBoolOptionSync(context, QStringLiteral("allow-remote-cm-modification"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read allow-remote-cm-modification: ") + QString::fromUtf8(e.what()));
    return false;
  }
}

QString cmButtonObjectName(CmButton which) {
  static const char *names[] = {"acceptAndElevate", "accept", "cancel", "audioInput", "stopVoiceCall", "acceptVoiceCall",
                                "dismissVoiceCall", "switchSides", "elevate", "disconnect", "close"};
  return QStringLiteral("cvCmButton_") + QLatin1String(names[static_cast<int>(which)]);
}

// ---- Guarded button ----

CmGuardedButton::CmGuardedButton(cv::WindowContext &context, int connId, const QString &text,
                                 std::function<void()> action, QWidget *parent)
    : QPushButton(text, parent), context_(&context), connId_(connId), fullText_(text) {
  // A remote controller must not reach the card's controls by the keyboard either: its keys reach
  // this window like the local user's, and no click check stops a Tab and a Space. Where remote
  // changes are allowed, Tab reaches every control.
  setFocusPolicy(allowRemoteCMModification(context) ? Qt::StrongFocus : Qt::NoFocus);
  connect(this, &QPushButton::clicked, this, [this, action = std::move(action)] {
    if (!context_ || !action) return;
    spawnLogged(runCardGuarded(*context_, connId_, action), QStringLiteral("checkClickTime"));
  });
}

QSize CmGuardedButton::minimumSizeHint() const {
  const QSize natural = QPushButton::minimumSizeHint();
  return fullText_.isEmpty() ? natural : QSize(std::min(natural.width(), 48), natural.height());
}

void CmGuardedButton::resizeEvent(QResizeEvent *event) {
  QPushButton::resizeEvent(event);
  fitText();
}

void CmGuardedButton::fitText() {
  if (fullText_.isEmpty()) return;
  // The side padding of the buttons' sheet, and the icon with its gap.
  const int room = width() - 24 - (icon().isNull() ? 0 : iconSize().width() + 6);
  const QString shown = fontMetrics().elidedText(fullText_, Qt::ElideRight, std::max(0, room));
  if (shown != text()) setText(shown);
  if (shown != fullText_ && toolTip().isEmpty()) setToolTip(plainToolTip(fullText_));
}

void CmGuardedButton::mousePressEvent(QMouseEvent *event) {
  if (onTapDown && event->button() == Qt::LeftButton) {
    event->accept();
    onTapDown(event->globalPosition().toPoint());
    return;
  }
  QPushButton::mousePressEvent(event);
}

// ---- Header lines ----

CmFitLabel::CmFitLabel(double pointSize, QWidget *parent) : QLabel(parent), pointSize_(pointSize) {
  setTextFormat(Qt::PlainText);
  QFont f = font();
  f.setPointSizeF(pointSize);
  setFont(f);
}

void CmFitLabel::setFullText(const QString &text) {
  if (text == full_ && !text.isEmpty()) return;
  full_ = text;
  updateGeometry();
  refit();
}

QSize CmFitLabel::sizeHint() const {
  QFont f = font();
  f.setPointSizeF(pointSize_);
  const QFontMetrics fm(f);
  return QSize(fm.horizontalAdvance(full_) + 2, fm.height());
}

QSize CmFitLabel::minimumSizeHint() const { return QSize(10, QFontMetrics(font()).height()); }

void CmFitLabel::resizeEvent(QResizeEvent *e) {
  QLabel::resizeEvent(e);
  refit();
}

void CmFitLabel::refit() {
  const int room = std::max(10, width());
  QFont f = font();
  double size = pointSize_;
  f.setPointSizeF(size);
  while (size > 6 && QFontMetrics(f).horizontalAdvance(full_) > room) {
    size -= 0.5;
    f.setPointSizeF(size);
  }
  if (f != font()) setFont(f);
  setText(QFontMetrics(f).elidedText(full_, Qt::ElideRight, room));
}

// ---- Avatar ----

CmInitialAvatar::CmInitialAvatar(const QString &name, int size, QWidget *parent)
    : QWidget(parent), initial_(name.isEmpty() ? QStringLiteral("?") : name.left(name.at(0).isHighSurrogate() ? 2 : 1)),
      color_(str2color(name)) {
  setObjectName(QStringLiteral("cvCmInitialAvatar"));
  setFixedSize(size, size);
}

void CmInitialAvatar::paintEvent(QPaintEvent *) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 15, 15);
  p.fillPath(path, color_);
  QFont f = font();
  f.setPixelSize(55 * height() / 70);
  f.setBold(true);
  p.setFont(f);
  p.setPen(Qt::white);
  p.drawText(rect(), Qt::AlignCenter, initial_);
}

// ---- Header ----

CmHeader::CmHeader(cv::WindowContext &context, std::shared_ptr<Client> client, QWidget *parent)
    : QWidget(parent), context_(context), client_(std::move(client)) {
  setObjectName(QStringLiteral("cvCmHeader"));
  auto *row = new QHBoxLayout(this);
  row->setContentsMargins(10, 10, 10, 10);
  row->setSpacing(0);

  // Only a picture the peer sent along is shown: an address it names is not fetched, since that
  // would tell a host of the peer's choosing where this machine is.
  // The client's name as peer file names are shown: control and bidirectional characters written
  // out, so "Helpdesk U+202E)987654321(" cannot read as an ID above the real one, nor a newline
  // push a line of its own into the card.
  const QString name = cv::escapeControls(client_->name);
  auto fallback = [name] { return new CmInitialAvatar(name, 70); };
  if (client_->avatar.trimmed().startsWith(QLatin1String("data:")))
    avatar_ = buildAvatarWidget(client_->avatar, 70, 15, fallback, this);
  else
    avatar_ = fallback();
  avatar_->setParent(this);
  avatar_->setFixedSize(70, 70);
  row->addWidget(avatar_, 0, Qt::AlignTop);
  row->addSpacing(10);

  auto *col = new QVBoxLayout();
  col->setSpacing(0);
  col->setContentsMargins(0, 0, 0, 0);
  auto *nameLabel = cmHeaderLine(name, 20, true, 1, this);
  nameLabel->setObjectName(QStringLiteral("cvCmName"));
  name_ = nameLabel;
  col->addWidget(name_);
  auto *idLabel = cmHeaderLine(QStringLiteral("(") + client_->peerId + QStringLiteral(")"), 14, false, 1, this);
  idLabel->setObjectName(QStringLiteral("cvCmPeerId"));
  id_ = idLabel;
  col->addWidget(id_);
  auto *kindLabel = cmHeaderLine(QString(), 12, false, 0.7, this);
  kindLabel->setObjectName(QStringLiteral("cvCmKind"));
  kind_ = kindLabel;
  col->addWidget(kind_);
  col->addSpacing(10);
  auto *statusRow = new QHBoxLayout();
  statusRow->setSpacing(6);
  auto *statusLabel = cmHeaderLine(QString(), 12, false, 1, this);
  statusLabel->setObjectName(QStringLiteral("cvCmStatus"));
  status_ = statusLabel;
  auto *timeLabel = cmHeaderLine(QString(), 12, false, 1, this);
  timeLabel->setObjectName(QStringLiteral("cvCmTime"));
  time_ = timeLabel;
  statusRow->addWidget(status_, 1);
  statusRow->addWidget(time_);
  col->addLayout(statusRow);
  col->addStretch(1);
  row->addLayout(col, 1);

  const int id = client_->id;
  const QString peer = client_->peerId;
  const bool file = client_->type() == ClientType::file;
  cv::WindowContext *ctx = &context_;
  sideButton_ = new CmGuardedButton(context_, id, QString(), [ctx, id, peer, file] {
    auto g = cardGlobalFfi(*ctx);
    if (!g || !g->chatModel()) return;
    if (file)
      spawnLogged([](ChatModel *m) -> QCoro::Task<> { co_await m->toggleCMFilePage(); }(g->chatModel()),
                  QStringLiteral("toggleCMFilePage"));
    else
      spawnLogged(g->chatModel()->toggleCMChatPage(MessageKey{peer, id}), QStringLiteral("toggleCMChatPage"));
  }, this);
  sideButton_->setObjectName(QStringLiteral("cvCmSidePageButton"));
  sideButton_->setFlat(true);
  sideButton_->setIcon(cmIcon(file ? CmIcon::fileTransfer : CmIcon::chat, Qt::white));
  sideButton_->setIconSize(QSize(22, 22));
  sideButton_->setFixedSize(40, 40);
  row->addWidget(sideButton_, 0, Qt::AlignTop);

  ticker_ = new QTimer(this);
  ticker_->setInterval(1000);
  connect(ticker_, &QTimer::timeout, this, [this] {
    if (client_->authorized && !client_->disconnected) seconds_.set(seconds_.value() + 1);
    refresh();
  });
  ticker_->start();
  refresh();
}

void CmHeader::refresh() {
  QStringList kinds;
  switch (client_->type()) {
    case ClientType::terminal: kinds << translate(context_, QStringLiteral("Terminal")); break;
    case ClientType::file: kinds << translate(context_, QStringLiteral("Transfer file")); break;
    case ClientType::camera: kinds << translate(context_, QStringLiteral("View camera")); break;
    default: break;
  }
  if (!client_->portForward.isEmpty()) kinds << QStringLiteral("Port Forward: ") + client_->portForward;
  kind_->setFullText(kinds.join(QLatin1Char('\n')));
  kind_->setVisible(!kinds.isEmpty());
  // A request that ended (cancelled here, or the client left) no longer asks for anything.
  QString status;
  switch (cmPanelState(client_->authorized, client_->disconnected)) {
    case CmPanelState::waiting:
      status = translate(context_, QStringLiteral("Request access to your device")) + QStringLiteral("...");
      break;
    case CmPanelState::disconnected: status = translate(context_, QStringLiteral("Disconnected")); break;
    case CmPanelState::connected: status = translate(context_, QStringLiteral("Connected")); break;
  }
  status_->setFullText(status);
  time_->setFullText(
      client_->authorized ? formatDurationToTime(std::chrono::seconds(seconds_.value())) : QString());
  time_->setVisible(client_->authorized);
  const ClientType t = client_->type();
  sideButton_->setVisible(client_->authorized &&
                          (t == ClientType::remote || t == ClientType::file || t == ClientType::camera));
}

void CmHeader::paintEvent(QPaintEvent *) {
  QPainter p(this);
  QLinearGradient g(rect().topLeft(), rect().bottomRight());
  g.setColorAt(0, QColor(0xFF00B6F0));
  g.setColorAt(1, QColor(0xFF0071FF));
  p.fillRect(rect(), g);
}

void CmHeader::showEvent(QShowEvent *e) {
  QWidget::showEvent(e);
  if (selectedOnce_) return;
  selectedOnce_ = true;
  // Once the card is on screen its tab counts as selected: conversation, title and file log follow.
  QPointer<CmHeader> self(this);
  QTimer::singleShot(0, this, [self] {
    if (!self) return;
    auto controller = self->context_.registry().find<DesktopTabController *>();
    if (controller && *controller && (*controller)->onSelected) (*controller)->onSelected(QString::number(self->client_->id));
  });
}

// ---- Permission board ----

PrivilegeBoard::PrivilegeBoard(cv::WindowContext &context, std::shared_ptr<Client> client, QWidget *parent)
    : QWidget(parent), context_(context), client_(std::move(client)) {
  setObjectName(QStringLiteral("cvPrivilegeBoard"));
  setFixedHeight(160);
  try {
    changesAllowed_ = cardCore(context).mainGetBuildinOption(QStringLiteral("enable-perm-change-in-accept-window")) !=
                      QStringLiteral("N");
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read enable-perm-change-in-accept-window: ") + QString::fromUtf8(e.what()));
  }
  bool privacy = false;
  try {
    privacy = privacyModeSupported(cardCore(context).mainSupportedPrivacyModeImpls());
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read the privacy mode implementations: ") + QString::fromUtf8(e.what()));
  }

  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(10, 8, 10, 0);
  auto *title = new QLabel(translate(context, QStringLiteral("Permissions")), this);
  title->setTextFormat(Qt::PlainText);
  col->addWidget(title);
  auto *grid = new QGridLayout();
  grid->setSpacing(8);
  const QList<CmPermissionTile> tiles = cmPermissionTiles(client_->type() == ClientType::camera, privacy);
  for (int i = 0; i < tiles.size(); ++i) {
    const CmPermissionTile which = tiles[i];
    std::function<void()> action;
    if (changesAllowed_) {
      cv::WindowContext *ctx = &context_;
      std::shared_ptr<Client> c = client_;
      QPointer<PrivilegeBoard> board(this);
      action = [ctx, c, which, board] {
        bool *field = cmPermissionField(*c, which.name);
        if (!field) return;
        const bool next = !*field;
        fireCardCall(*ctx, QStringLiteral("cm_switch_permission"),
             [&](CorvaneImpl &core) { return core.cmSwitchPermission(c->id, which.name, next); });
        *field = next;
        if (board)
          if (auto *tile = board->tile(which.name)) board->paintTile(tile, which);
      };
    }
    auto *tile = new CmGuardedButton(context_, client_->id, QString(), action, this);
    tile->setObjectName(QStringLiteral("cvCmTile_") + which.name);
    tile->setProperty("permission", which.name);
    tile->setFixedSize(48, 48);
    tile->setIconSize(QSize(26, 26));
    // The ring on the tile's own fill, following its corners.
    tile->setProperty(MyTheme::kFocusRingInset, 3);
    tile->setProperty(MyTheme::kFocusRingRadius, 7);
    paintTile(tile, which);
    grid->addWidget(tile, i / 4, i % 4, Qt::AlignCenter);
    tiles_ << tile;
  }
  col->addLayout(grid);
  col->addStretch(1);
}

void PrivilegeBoard::paintTile(CmGuardedButton *tile, const CmPermissionTile &which) {
  const bool *field = cmPermissionField(*client_, which.name);
  const bool on = field && *field;
  QColor fill = on ? kCmTileOn : kCmTileOff;
  if (on && !changesAllowed_) fill.setAlphaF(0.6);
  tile->setIcon(cmIcon(cmPermissionIcon(which.name), Qt::white));
  tile->setProperty("on", on);
  // The white of the icon is also the colour of the focus ring, which stands out from both fills.
  tile->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none; border-radius: 10px; }")
                          .arg(fill.name(QColor::HexArgb)));
  tile->setToolTip(plainToolTip(translate(context_, which.text) + QStringLiteral(": ") +
                                (on ? QStringLiteral("ON") : QStringLiteral("OFF"))));
}

CmGuardedButton *PrivilegeBoard::tile(const QString &name) const {
  for (auto *t : tiles_)
    if (t->property("permission").toString() == name) return t;
  return nullptr;
}

// ---- Control panel ----

CmControlPanel::CmControlPanel(cv::WindowContext &context, std::shared_ptr<Client> client, QWidget *parent)
    : QWidget(parent), context_(context), client_(std::move(client)) {
  setObjectName(QStringLiteral("cvCmControlPanel"));
  CmPanelInput in;
  in.authorized = client_->authorized;
  in.disconnected = client_->disconnected;
  in.isRemote = client_->type() == ClientType::remote;
  in.inVoiceCall = client_->inVoiceCall;
  in.incomingVoiceCall = client_->incomingVoiceCall;
  in.fromSwitch = client_->fromSwitch;
  if (ServerModel *server = cardServerModel(context)) {
    in.approveMode = server->approveMode();
    in.showElevation = server->showElevation();
  }
  if (in.showElevation && in.isRemote) {
    try {
      in.canElevate = cardCore(context).cmCanElevate();
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("cm_can_elevate failed: ") + QString::fromUtf8(e.what()));
    }
  }
  shown_ = cmPanelButtons(in);

  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(10, 0, 10, 10);
  col->setSpacing(8);
  QHBoxLayout *pairRow = nullptr;
  for (CmButton which : std::as_const(shown_)) {
    const CmButtonLook &look = cmButtonLook(which);
    auto *button = new CmGuardedButton(context_, client_->id, translate(context_, QString::fromLatin1(look.text)),
                                       [this, which] { act(which, {}); }, this);
    button->setObjectName(cmButtonObjectName(which));
    button->setFixedHeight(28);
    if (look.icon) {
      button->setIcon(cmIcon(*look.icon, look.outline ? palette().color(QPalette::Text) : QColor(Qt::white)));
      button->setIconSize(QSize(16, 16));
    }
    if (look.tooltip) button->setToolTip(plainToolTip(translate(context_, QString::fromLatin1(look.tooltip))));
    // A filled button's white ring lies on its fill; an outlined one's takes the place of its edge.
    if (!look.outline) button->setProperty(MyTheme::kFocusRingInset, 3);
    button->setStyleSheet(look.outline
                              ? QStringLiteral("QPushButton { background: transparent; border: 1px solid #999999; "
                                               "border-radius: 4px; padding: 0 10px; }")
                              : QStringLiteral("QPushButton { background-color: %1; color: white; border: none; "
                                               "border-radius: 4px; padding: 0 10px; }")
                                    .arg(look.color.name()));
    if (which == CmButton::audioInput) {
      // The menu opens at the pointer: the press position is kept for it.
      QPointer<CmControlPanel> self(this);
      const int id = client_->id;
      button->onTapDown = [self, id](QPoint at) {
        if (!self) return;
        cv::WindowContext *ctx = &self->context_;
        spawnLogged(runCardGuarded(*ctx, id,
                               [self, at] {
                                 if (self) self->openMicrophoneMenu(at);
                               }),
                    QStringLiteral("checkClickTime"));
      };
    }
    buttons_.append({which, button});
    // Accept and Cancel of a waiting connection, the two voice-call pairs: one row each.
    const bool pairs = which == CmButton::accept || which == CmButton::audioInput || which == CmButton::acceptVoiceCall;
    const bool pairEnd = which == CmButton::cancel || which == CmButton::stopVoiceCall || which == CmButton::dismissVoiceCall;
    if (pairs) {
      pairRow = new QHBoxLayout();
      pairRow->setSpacing(8);
      pairRow->addWidget(button, 1);
      col->addLayout(pairRow);
    } else if (pairEnd && pairRow) {
      pairRow->addWidget(button, 1);
      pairRow = nullptr;
    } else {
      pairRow = nullptr;
      col->addWidget(button);
    }
  }
}

CmGuardedButton *CmControlPanel::button(CmButton which) const {
  for (const auto &[w, b] : buttons_)
    if (w == which) return b;
  return nullptr;
}

void CmControlPanel::act(CmButton which, QPoint at) {
  cv::WindowContext &ctx = context_;
  const int id = client_->id;
  ServerModel *server = cardServerModel(ctx);
  auto accept = [&] {
    if (server) spawnLogged(server->sendLoginResponse(client_, true), QStringLiteral("sendLoginResponse"));
  };
  auto elevate = [&] {
    if (server) server->setShowElevation(false);
    fireCardCall(ctx, QStringLiteral("cm_elevate_portable"), [&](CorvaneImpl &core) { return core.cmElevatePortable(id); });
  };
  auto minimise = [&] {
    if (server && server->shell.minimiseWindow) server->shell.minimiseWindow();
  };
  // The press may have waited for the click check while the connection ended: nothing to accept.
  if ((which == CmButton::accept || which == CmButton::acceptAndElevate) && client_->disconnected) return;
  switch (which) {
    case CmButton::acceptAndElevate:
      accept();
      elevate();
      minimise();
      break;
    case CmButton::accept:
      accept();
      minimise();
      break;
    case CmButton::cancel:
    case CmButton::disconnect:
      // Refusing a waiting connection ends it like a disconnect; no refused login is sent.
      fireCardCall(ctx, QStringLiteral("cm_close_connection"), [&](CorvaneImpl &core) { return core.cmCloseConnection(id); });
      break;
    case CmButton::audioInput:
      if (at.isNull())
        if (auto *b = button(CmButton::audioInput)) at = b->mapToGlobal(b->rect().center());
      openMicrophoneMenu(at);
      break;
    case CmButton::stopVoiceCall:
      fireCardCall(ctx, QStringLiteral("cm_close_voice_call"), [&](CorvaneImpl &core) { return core.cmCloseVoiceCall(id); });
      break;
    case CmButton::acceptVoiceCall:
    case CmButton::dismissVoiceCall: {
      const bool yes = which == CmButton::acceptVoiceCall;
      fireCardCall(ctx, QStringLiteral("cm_handle_incoming_voice_call"),
           [&](CorvaneImpl &core) { return core.cmHandleIncomingVoiceCall(id, yes); });
      break;
    }
    case CmButton::switchSides:
      fireCardCall(ctx, QStringLiteral("cm_switch_back"), [&](CorvaneImpl &core) { return core.cmSwitchBack(id); });
      break;
    case CmButton::elevate:
      elevate();
      minimise();
      break;
    case CmButton::close: {
      QPointer<cv::WindowContext> alive(&ctx);
      spawnLogged([](QPointer<cv::WindowContext> alive, int id) -> QCoro::Task<> {
        co_await cardCore(*alive).cmRemoveDisconnectedConnection(id);
        if (!alive) co_return;
        const auto left = co_await cardCore(*alive).cmGetClientsLength();
        if (!alive || left != 0) co_return;
        if (QWidget *w = alive->window()) w->close();
      }(alive, id),
                  QStringLiteral("Close"));
      break;
    }
  }
}

void CmControlPanel::openMicrophoneMenu(QPoint globalPos) {
  QPointer<CmControlPanel> self(this);
  cv::WindowContext *ctx = &context_;
  spawnLogged([](QPointer<CmControlPanel> self, cv::WindowContext *ctx, QPoint at) -> QCoro::Task<> {
    const AudioDevicesInfo info = co_await AudioInput::getDevicesInfo(*ctx, true, true);
    if (!self) co_return;
    auto g = cardGlobalFfi(*ctx);
    if (info.devices.isEmpty()) {
      if (g)
        msgBox(g->sessionId, QStringLiteral("custom-nocancel-info"), QStringLiteral("Prompt"),
               QStringLiteral("no_audio_input_device_tip"), QString(), sessionDialogs(*g));
      co_return;
    }
    std::vector<PopupMenuItem> items;
    for (const QString &device : info.devices) {
      PopupMenuItem item;
      item.height = 18;
      auto *radio = new QRadioButton();
      radio->setObjectName(QStringLiteral("cvCmMicrophone"));
      radio->setText(radio->fontMetrics().elidedText(device, Qt::ElideRight, 200));
      radio->setChecked(device == info.current);
      radio->setMaximumWidth(220);
      radio->setAttribute(Qt::WA_TransparentForMouseEvents);
      item.child = radio;
      item.onTap = [ctx, device] {
        spawnLogged(AudioInput::setDevice(*ctx, device, true, true), QStringLiteral("setDevice"));
      };
      items.push_back(std::move(item));
    }
    QWidget *window = self->window();
    showMenu(self, std::move(items), QRect(window->mapFromGlobal(at), QSize(1, 1)));
  }(self, ctx, globalPos),
              QStringLiteral("Audio input"));
}

// ---- Card ----

CmClientCard::CmClientCard(cv::WindowContext &context, std::shared_ptr<Client> client, QWidget *parent)
    : QWidget(parent), context_(context), client_(std::move(client)) {
  setObjectName(QStringLiteral("cvCmCard_") + QString::number(client_->id));
  auto *col = new QVBoxLayout(this);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  header_ = new CmHeader(context, client_, this);
  col->addWidget(header_);
  rebuild();
  if (ServerModel *server = cardServerModel(context)) connect(server, &ServerModel::changed, this, [this] { rebuild(); });
}

void CmClientCard::rebuild() {
  header_->refresh();
  QWidget *old = body_;
  QWidget *focus = QApplication::focusWidget();
  const bool keysInBody = old && focus && old->isAncestorOf(focus);
  const QString trail = keysInBody ? cv::focusTrail(focus) : QString();
  body_ = new QWidget(this);
  auto *col = new QVBoxLayout(body_);
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(0);
  const ClientType t = client_->type();
  const bool boardShown = !client_->disconnected && (t == ClientType::remote || t == ClientType::camera);
  board_ = boardShown ? new PrivilegeBoard(context_, client_, body_) : nullptr;
  if (board_) col->addWidget(board_);
  col->addStretch(1);
  panel_ = new CmControlPanel(context_, client_, body_);
  col->addWidget(panel_, 0, Qt::AlignBottom);
  static_cast<QVBoxLayout *>(layout())->addWidget(body_, 1);
  if (keysInBody) {
    // Handed over before the old body hides: hiding the control that has them would pass them on
    // to whatever follows it in Tab's order.
    body_->show();
    if (QWidget *same = cv::byFocusTrail(body_, trail))
      same->setFocus(Qt::OtherFocusReason);
    else if (!giveKeysToTab())
      focus->clearFocus();
  }
  // The old body may hold the button whose press led here: it goes once control has left it.
  if (old) {
    old->hide();
    old->deleteLater();
  }
}

bool CmClientCard::giveKeysToTab() {
  for (QWidget *w = parentWidget(); w; w = w->parentWidget())
    if (auto *tab = qobject_cast<DesktopTab *>(w)) return tab->giveKeysToTabOf(this);
  return false;
}

QWidget *buildConnectionCard(cv::WindowContext &context, std::shared_ptr<Client> client) {
  return new CmClientCard(context, std::move(client));
}
