/*
 * Builds the popup menu of a peer card for the tab it sits in, and runs what its entries do.
 * PeerCardMenus::entries picks one builder per tab; the recent, favourite and LAN builders are
 * coroutines, because they ask the core about favourites or a stored password before the list is
 * complete. Each builder starts from cardHead and appends the rows of its tab. A row keeps a
 * guarded context pointer and copies of the peer or its id, since the window may be gone by the
 * time it is clicked. The actions test that pointer again after a wait before they use the
 * context.
 */
#include "desktop/widgets/peer_card_menus.h"

#include <QCoroFuture>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "common/my_theme.h"
#include "common/glyph_canvas.h"
#include "common/formatter/id_formatter.h"
#include "common/option_helpers.h"
#include "common/toast.h"
#include "common/translate.h"
#include "common/widgets/ab_dialogs.h"
#include "common/widgets/confirm_dialogs.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/menu_entries.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "common/widgets/popup_menu.h"
#include "common/widgets/rdp_settings_dialog.h"
#include "log.h"
#include "models/ab_model.h"
#include "models/native_model.h"
#include "models/peer_connect.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "models/user_model.h"
#include "window_context.h"

namespace {

using CardEntries = std::vector<std::shared_ptr<MenuEntryBase>>;
using AliveContext = QPointer<cv::WindowContext>;

// Names the option for the read, the write and both text conversions of the relay switch, so that
// all four work on the same key.
const QString kRelayOption = QStringLiteral("force-always-relay");
// The inset is uneven, 12 at the left and 3 at the right, so a trailing icon ends close to the
// menu's edge. The relay switch uses it too, which keeps its text in line with the buttons.
const QMargins kCardMenuPadding(12, 0, 3, 0);
// Given to the Delete row twice, once for the text and once for the icon, so that neither follows
// the menu's own text colour.
const QColor kCardMenuRed = QColor::fromRgba(MyTheme::kErrorRed);

enum class CardGlyph { starOutline, starFilled, deleteForever, edit };

// The small icons at the right end of some entries, drawn so that they follow the text colour.
QPixmap cardMenuGlyph(CardGlyph glyph, const QColor &color, int size = 16) {
  // Shapes are given as fractions of the edge length, so another size keeps the proportions: at
  // 16, a factor of 0.25 is 4. The pen width and the corner radius are absolute and do not grow
  // along.
  GlyphCanvas canvas(size);
  QPainter &p = canvas.painter();
  const double s = size;
  p.setPen(QPen(color, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  switch (glyph) {
    case CardGlyph::starOutline:
    case CardGlyph::starFilled: {
      QPainterPath star;
      // The centre sits half a unit low because a star's lower tips reach less far than its top
      // one. At 16 the top tip lies at 8.5 - 7.2 = 1.3 and the lower tips near 14.3, which leaves
      // about equal margins.
      const QPointF c(s / 2, s / 2 + 0.5);
      // Ten corners 36 degrees apart, starting straight up (y grows downwards, hence the minus).
      // Even corners are tips and odd ones notches: at 16 the radii are 7.2 and 3.04.
      for (int i = 0; i < 10; ++i) {
        const double r = (i % 2 == 0) ? s * 0.45 : s * 0.19;
        const double a = -M_PI / 2 + i * M_PI / 5;
        const QPointF pt(c.x() + r * std::cos(a), c.y() + r * std::sin(a));
        if (i == 0) star.moveTo(pt);
        else star.lineTo(pt);
      }
      star.closeSubpath();
      // Both stars share one outline; the brush alone makes the filled one.
      if (glyph == CardGlyph::starFilled) p.setBrush(color);
      p.drawPath(star);
      break;
    }
    case CardGlyph::deleteForever: {
      p.drawLine(QPointF(s * 0.2, s * 0.25), QPointF(s * 0.8, s * 0.25));
      p.drawLine(QPointF(s * 0.4, s * 0.15), QPointF(s * 0.6, s * 0.15));
      p.drawRoundedRect(QRectF(s * 0.27, s * 0.3, s * 0.46, s * 0.58), 1.5, 1.5);
      p.drawLine(QPointF(s * 0.4, s * 0.47), QPointF(s * 0.6, s * 0.7));
      p.drawLine(QPointF(s * 0.6, s * 0.47), QPointF(s * 0.4, s * 0.7));
      break;
    }
    // A pencil with its tip at the lower left; the extra line runs parallel to the blunt end and
    // sets that end apart.
    case CardGlyph::edit: {
      QPainterPath pen;
      pen.moveTo(s * 0.2, s * 0.8);
      pen.lineTo(s * 0.22, s * 0.62);
      pen.lineTo(s * 0.66, s * 0.18);
      pen.lineTo(s * 0.82, s * 0.34);
      pen.lineTo(s * 0.38, s * 0.78);
      pen.closeSubpath();
      p.drawPath(pen);
      p.drawLine(QPointF(s * 0.56, s * 0.28), QPointF(s * 0.72, s * 0.44));
      break;
    }
  }
  return canvas.take();
}


// A button entry of a card menu: its text (peer text stays plain), the card's inset, closing the
// menu before its action runs.
std::shared_ptr<MenuEntryButton> cardMenuButton(const QString &text, std::function<void()> action,
                                                const QColor &color = {}) {
  return textMenuEntry(text, std::move(action), kCardMenuPadding, color);
}

void withCardIcon(MenuEntryButton &entry, CardGlyph glyph, const QColor &color = {}) {
  // The icon is drawn when the menu calls this builder, not here, as the text colour is known only
  // then. An invalid colour, the default, means to take that text colour.
  entry.trailingBuilder = [glyph, color](const MenuTextStyle &style) -> QWidget * {
    auto *icon = new QLabel;
    icon->setObjectName(QStringLiteral("cvCardMenuIcon"));
    icon->setPixmap(cardMenuGlyph(glyph, color.isValid() ? color : style.color));
    // Lets a click on the icon through to the row, which would otherwise not react over this spot.
    icon->setAttribute(Qt::WA_TransparentForMouseEvents);
    return icon;
  };
}

std::shared_ptr<MenuEntryDivider> cardMenuDivider() { return std::make_shared<MenuEntryDivider>(); }

// The literals used in this file are both the English text and the key that is looked up.
QString cardTr(cv::WindowContext &ctx, const char *key) { return translate(ctx, QString::fromUtf8(key)); }

// Does nothing once the window is gone, so it may follow a co_await without a test of its own.
void cardToast(AliveContext alive, const char *key) {
  if (alive) showToast(*alive, cardTr(*alive, key));
}

// The lookup can come back empty; the callers test the result before they go through it.
std::shared_ptr<FFI> cardGlobal(cv::WindowContext &ctx) { return ctx.registry().find<FFI>(); }

// The pointer does not own the model, and the shared pointer that led to it ends with this call.
// Code that calls a coroutine on the model therefore wraps it in a QPointer first.
AbModel *cardAbModel(cv::WindowContext &ctx) {
  const auto global = cardGlobal(ctx);
  return global ? global->abModel() : nullptr;
}

// A missing session object or user model counts as signed out, which hides the address book entry
// on the tabs that ask.
bool cardSignedIn(cv::WindowContext &ctx) {
  const auto global = cardGlobal(ctx);
  return global && global->userModel() && global->userModel()->isLogin();
}

// ---- actions ----

QCoro::Task<> cardConnect(AliveContext alive, Peer peer, PeerTabIndex tab, ConnectOptions flags) {
  // These coroutines take their arguments by value: the frame outlives the click and the menu
  // entry whose lambda started it, so references into either would dangle after the first wait.
  if (!alive) co_return;
  co_await connectInPeerTab(*alive, std::move(peer), tab, flags);
}

QCoro::Task<> cardSetRelay(AliveContext alive, QString id, bool on) {
  if (!alive) co_return;
  // The core stores options as text, so the bool is converted on the way in here and back again in
  // cardGetRelay.
  const QString value = bool2option(*alive, kRelayOption, on);
  co_await PlatformFFI::of(*alive).bind().mainSetPeerOption(id, kRelayOption, value);
  cardToast(alive, "Successful");
}

QCoro::Task<bool> cardGetRelay(AliveContext alive, QString id) {
  // With the window gone the switch reads as off; nobody is left to see it.
  if (!alive) co_return false;
  const QString value = co_await PlatformFFI::of(*alive).bind().mainGetPeerOption(id, kRelayOption);
  co_return option2bool(kRelayOption, value);
}

// The rename's second half, once the user confirmed a new alias.
QCoro::Task<> cardApplyRename(AliveContext alive, QString id, PeerTabIndex tab, QString alias) {
  if (!alive) co_return;
  if (tab == PeerTabIndex::ab) {
    // The book holds the alias the card shows; the core gets it too, for the sessions it opens.
    if (AbModel *ab = cardAbModel(*alive)) {
      QPointer<AbModel> model(ab);
      co_await model->changeAlias(id, alias);
      if (!alive) co_return;
    }
    co_await PlatformFFI::of(*alive).bind().mainSetPeerAlias(id, alias);
    // Leaves before the toast and the reload below, which serve the tabs whose lists the core
    // loads.
    co_return;
  }
  co_await PlatformFFI::of(*alive).bind().mainSetPeerAlias(id, alias);
  if (!alive) co_return;
  cardToast(alive, "Successful");
  auto &core = PlatformFFI::of(*alive).bind();
  // Asks the core for the list again so that the card shows the new alias. The LAN and group menus
  // offer no rename, so these two lists are enough.
  if (tab == PeerTabIndex::recent) co_await core.mainLoadRecentPeers();
  else if (tab == PeerTabIndex::fav) co_await core.mainLoadFavPeers();
}

QCoro::Task<> cardRename(AliveContext alive, QString id, PeerTabIndex tab) {
  if (!alive) co_return;
  QString old;
  if (tab == PeerTabIndex::ab) {
    // The book answers from memory, while the other tabs must ask the core and wait. A peer that
    // is not in the book leaves the old alias empty.
    if (AbModel *ab = cardAbModel(*alive))
      if (const auto inBook = ab->find(id)) old = inBook->alias;
  } else {
    old = co_await PlatformFFI::of(*alive).bind().mainGetPeerOption(id, QStringLiteral("alias"));
    if (!alive) co_return;
  }
  // An unchanged alias ends here, with no write and no toast. The old alias is copied into the
  // callback because this coroutine's frame may be gone when the dialog is confirmed.
  renameDialog(*alive, old, [alive, id, tab, old](const QString &alias) {
    if (alias == old || !alive) return;
    spawnLogged(cardApplyRename(alive, id, tab, alias), QStringLiteral("rename a peer"));
  });
}

QCoro::Task<> cardForgetPassword(AliveContext alive, QString id, PeerTabIndex tab) {
  if (!alive) co_return;
  // Stays false when there is no book or the book did not take the change; it decides only which
  // toast is shown at the end.
  bool bookTook = false;
  if (QPointer<AbModel> ab = cardAbModel(*alive)) bookTook = co_await ab->changePersonalHashPassword(id, QString());
  if (!alive) co_return;
  // The core forgets its own copy whatever the book answered.
  co_await PlatformFFI::of(*alive).bind().mainForgetPassword(id);
  if (!alive) co_return;
  // The book's answer picks the message. On the address book tab a refusal shows as "Failed"; on
  // the other tabs the peer need not be in a book at all, so nothing is shown.
  if (bookTook) cardToast(alive, "Successful");
  else if (tab == PeerTabIndex::ab) showRedToast(*alive, cardTr(*alive, "Failed"));
}

QCoro::Task<> cardAddFav(AliveContext alive, QString id) {
  if (!alive) co_return;
  QStringList favs = co_await PlatformFFI::of(*alive).bind().mainGetFav();
  if (!alive) co_return;
  // The core takes the whole list, so this reads it, adds the id and writes it back. A peer that
  // is already a favourite is not added twice and nothing is written, yet the toast still says
  // success.
  if (!favs.contains(id)) {
    favs << id;
    co_await PlatformFFI::of(*alive).bind().mainStoreFav(favs);
    if (!alive) co_return;
  }
  cardToast(alive, "Successful");
}

QCoro::Task<> cardRemoveFav(AliveContext alive, QString id, bool reloadFavs) {
  if (!alive) co_return;
  QStringList favs = co_await PlatformFFI::of(*alive).bind().mainGetFav();
  if (!alive) co_return;
  // removeAll gives the number of entries it took out; at 0 the list is neither stored nor
  // reloaded.
  if (favs.removeAll(id) > 0) {
    co_await PlatformFFI::of(*alive).bind().mainStoreFav(favs);
    if (!alive) co_return;
    // True only from the favourite tab's menu, where the card has to vanish from the list on
    // screen; the recent and LAN menus pass false.
    if (reloadFavs) {
      co_await PlatformFFI::of(*alive).bind().mainLoadFavPeers();
      if (!alive) co_return;
    }
  }
  cardToast(alive, "Successful");
}

QCoro::Task<> cardRemovePeer(AliveContext alive, QString id, PeerTabIndex tab) {
  if (!alive) co_return;
  // This reference serves the first call of a branch. After a wait the core is reached through the
  // guarded pointer again, once that has been tested.
  auto &core = PlatformFFI::of(*alive).bind();
  // What "Delete" removes depends on the tab: the peer itself for recent, only its favourite mark
  // for favourites, the discovered entry for LAN, and the book's entry for the address book.
  switch (tab) {
    case PeerTabIndex::recent:
      co_await core.mainRemovePeer(id);
      if (!alive) co_return;
      // The reload is started without being awaited, so the confirmation need not wait for the
      // list to arrive.
      forgetLogged(PlatformFFI::of(*alive).bind().mainLoadRecentPeers(), QStringLiteral("load recent peers"));
      break;
    case PeerTabIndex::fav: {
      QStringList favs = co_await core.mainGetFav();
      if (!alive) co_return;
      if (favs.removeAll(id) > 0) {
        co_await PlatformFFI::of(*alive).bind().mainStoreFav(favs);
        if (!alive) co_return;
        forgetLogged(PlatformFFI::of(*alive).bind().mainLoadFavPeers(), QStringLiteral("load favourite peers"));
      }
      break;
    }
    case PeerTabIndex::lan:
      co_await core.mainRemoveDiscovered(id);
      if (!alive) co_return;
      forgetLogged(PlatformFFI::of(*alive).bind().mainLoadLanPeers(), QStringLiteral("load lan peers"));
      break;
    case PeerTabIndex::ab: {
      const QStringList ids(id);
      if (QPointer<AbModel> ab = cardAbModel(*alive)) co_await ab->deletePeers(ids);
      // Returns past the toast at the end, so this branch reports nothing of its own.
      co_return;
    }
    // The group menu has no Delete entry; the case keeps the switch complete.
    case PeerTabIndex::group: co_return;
  }
  cardToast(alive, "Successful");
}

void cardConfirmDelete(cv::WindowContext &ctx, const Peer &peer, PeerTabIndex tab) {
  // The title shows what the user knows the peer by: with the alias "Office" it reads Delete
  // "Office"?, and without one it shows the formatted id.
  const QString name = peer.alias.isEmpty() ? formatID(peer.id) : peer.alias;
  const QString title = cardTr(ctx, "Delete") + QStringLiteral(" \"") + name + QStringLiteral("\"?");
  AliveContext alive(&ctx);
  // The dialog is given a function that makes the task, not a running task, so nothing is deleted
  // before the user confirms.
  deleteConfirmDialog(ctx, [alive, id = peer.id, tab]() { return cardRemovePeer(alive, id, tab); }, title);
}

// The books that hold the peer, in a small dialog with one "OK".
void cardShowExistIn(cv::WindowContext &ctx, const QString &books) {
  const auto global = cardGlobal(ctx);
  if (!global) return;
  sessionDialogs(*global).show([&ctx, books](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
    auto *title = new QLabel(cardTr(ctx, "Exist in"));
    // Plain text keeps QLabel from reading markup into a string; below, that matters for the names
    // of books, which are free text.
    title->setTextFormat(Qt::PlainText);
    auto *content = new QLabel(books);
    content->setObjectName(QStringLiteral("cvExistInText"));
    content->setTextFormat(Qt::PlainText);
    content->setWordWrap(true);
    // OK, submit and cancel all share this: the dialog only informs, so each of them just closes
    // it without a result.
    auto done = [close] { close({}); };
    CustomAlertDialog::Options frame;
    frame.title = title;
    frame.content = content;
    DialogButtonOptions ok = filledAction(done);
    ok.icon = content->style()->standardIcon(QStyle::SP_DialogApplyButton);
    frame.actions = {dialogButton(ctx, QStringLiteral("OK"), ok)};
    frame.onSubmit = done;
    frame.onCancel = done;
    auto *dialog = new CustomAlertDialog(frame);
    dialog->setObjectName(QStringLiteral("cvExistInDialog"));
    return dialog;
  });
}

QCoro::Task<> cardChangeTags(AliveContext alive, QString id, QStringList tags) {
  if (!alive) co_return;
  const QStringList ids(id);
  // Without a book the chosen tags are dropped.
  if (QPointer<AbModel> ab = cardAbModel(*alive)) co_await ab->changeTagForPeers(ids, tags);
}

// ---- entries ----

// "RDP" with an edit button at its right end: the row connects, the button opens the settings.
std::shared_ptr<MenuEntryButton> cardRdpEntry(AliveContext alive, const Peer &peer, PeerTabIndex tab) {
  ConnectOptions flags;
  flags.isRDP = true;
  auto entry = cardMenuButton(cardTr(*alive, "RDP"), [alive, peer, tab, flags] {
    spawnLogged(cardConnect(alive, peer, tab, flags), QStringLiteral("connect from the peer card menu"));
  });
  // Unlike the decorative icons this is a real button that takes its own clicks, so the edit
  // button does not start a connection.
  entry->trailingBuilder = [alive, id = peer.id](const MenuTextStyle &style) -> QWidget * {
    auto *edit = new QToolButton;
    edit->setObjectName(QStringLiteral("cvRdpEditButton"));
    edit->setAutoRaise(true);
    edit->setCursor(Qt::PointingHandCursor);
    edit->setFixedSize(20, 20);
    edit->setIconSize(QSize(16, 16));
    edit->setIcon(QIcon(cardMenuGlyph(CardGlyph::edit, style.color)));
    edit->setStyleSheet(QStringLiteral("QToolButton{border:none;padding:0;background:transparent;}"));
    QObject::connect(edit, &QToolButton::clicked, edit, [alive, id, edit] {
      // The row's own action closes the menu before it runs; this click bypasses the row, so the
      // menu has to be closed here before the dialog opens.
      closePopupMenuOf(edit);
      if (alive) forgetLogged(RdpSettingsDialog::open(*alive, id), QStringLiteral("RDP settings"));
    });
    return edit;
  };
  return entry;
}

// Connect, the other session kinds, the relay switch and RDP, as the peer's platform allows.
CardEntries cardHead(AliveContext alive, const Peer &peer, PeerTabIndex tab) {
  // Dereferenced without a test: the builders call this first, before any wait, while the window
  // is certain to exist.
  cv::WindowContext &ctx = *alive;
  CardEntries out;
  // The outer lambda works on the local list by reference and is used only inside this function.
  // The inner one outlives it, so it copies the peer and the flags.
  auto connectEntry = [&](const QString &text, ConnectOptions flags) {
    out.push_back(cardMenuButton(text, [alive, peer, tab, flags] {
      spawnLogged(cardConnect(alive, peer, tab, flags), QStringLiteral("connect from the peer card menu"));
    }));
  };
  // A card with an alias does not need to show its id, so the row adds it: "Connect" becomes
  // "Connect 123456789". The id is left unformatted here.
  const QString connectText =
      peer.alias.isEmpty() ? cardTr(ctx, "Connect") : cardTr(ctx, "Connect") + QLatin1Char(' ') + peer.id;
  connectEntry(connectText, {});
  ConnectOptions fileTransfer;
  fileTransfer.isFileTransfer = true;
  connectEntry(cardTr(ctx, "Transfer file"), fileTransfer);
  ConnectOptions camera;
  camera.isViewCamera = true;
  connectEntry(cardTr(ctx, "View camera"), camera);
  ConnectOptions terminal;
  terminal.isTerminal = true;
  connectEntry(cardTr(ctx, "Terminal") + QStringLiteral(" (beta)"), terminal);
  // Compared by exact text. A peer with an empty or unknown platform gets TCP tunneling, but
  // neither the administrator terminal nor RDP.
  const bool windows = peer.platform == QStringLiteral("Windows");
  if (windows) {
    // Administrator rights travel with this one request, never with a terminal opened meanwhile.
    ConnectOptions admin = terminal;
    admin.isTerminalAdmin = true;
    connectEntry(cardTr(ctx, "Terminal (Run as administrator)") + QStringLiteral(" (beta)"), admin);
  }
  if (peer.platform != QStringLiteral("Android")) {
    ConnectOptions tunnel;
    tunnel.isTcpTunneling = true;
    connectEntry(cardTr(ctx, "TCP tunneling"), tunnel);
  }
  const QString id = peer.id;
  // The switch gets two coroutines instead of a value: one asks the core for the state, the other
  // stores the new one and shows the toast.
  out.push_back(MenuEntrySwitch::create(
      cardTr(ctx, "Always connect via relay"), [alive, id]() { return cardGetRelay(alive, id); },
      [alive, id](bool on) { return cardSetRelay(alive, id, on); }, kCardMenuPadding, true));
  if (windows) out.push_back(cardRdpEntry(alive, peer, tab));
  return out;
}

std::shared_ptr<MenuEntryButton> cardShortcutEntry(AliveContext alive, const QString &id) {
  return cardMenuButton(cardTr(*alive, "Create desktop shortcut"), [alive, id] {
    if (!alive) return;
    // The text is translated up front and handed over with the running task, so that the toast can
    // wait for the core.
    showToastWhenDone(*alive, PlatformFFI::of(*alive).bind().mainCreateShortcut(id), cardTr(*alive, "Successful"));
  });
}

std::shared_ptr<MenuEntryButton> cardRenameEntry(AliveContext alive, const QString &id, PeerTabIndex tab) {
  return cardMenuButton(cardTr(*alive, "Rename"), [alive, id, tab] {
    spawnLogged(cardRename(alive, id, tab), QStringLiteral("rename a peer"));
  });
}

std::shared_ptr<MenuEntryButton> cardForgetEntry(AliveContext alive, const QString &id, PeerTabIndex tab) {
  return cardMenuButton(cardTr(*alive, "Forget Password"), [alive, id, tab] {
    spawnLogged(cardForgetPassword(alive, id, tab), QStringLiteral("forget password"));
  });
}

std::shared_ptr<MenuEntryButton> cardAddFavEntry(AliveContext alive, const QString &id) {
  auto entry = cardMenuButton(cardTr(*alive, "Add to Favorites"), [alive, id] {
    spawnLogged(cardAddFav(alive, id), QStringLiteral("add to favorites"));
  });
  // The outline stands for a peer that is not yet a favourite, the filled star for one that is.
  withCardIcon(*entry, CardGlyph::starOutline);
  return entry;
}

std::shared_ptr<MenuEntryButton> cardRemoveFavEntry(AliveContext alive, const QString &id, bool reloadFavs) {
  auto entry = cardMenuButton(cardTr(*alive, "Remove from Favorites"), [alive, id, reloadFavs] {
    spawnLogged(cardRemoveFav(alive, id, reloadFavs), QStringLiteral("remove from favorites"));
  });
  withCardIcon(*entry, CardGlyph::starFilled);
  return entry;
}

std::shared_ptr<MenuEntryButton> cardAddToAbEntry(AliveContext alive, const Peer &peer) {
  return cardMenuButton(cardTr(*alive, "Add to address book"), [alive, peer] {
    if (alive) addPeersToAbDialog(*alive, {peer});
  });
}

std::shared_ptr<MenuEntryButton> cardDeleteEntry(AliveContext alive, const Peer &peer, PeerTabIndex tab) {
  // The row only opens the confirmation, and cardRemovePeer runs from there.
  auto entry = cardMenuButton(cardTr(*alive, "Delete"), [alive, peer, tab] {
    if (alive) cardConfirmDelete(*alive, peer, tab);
  }, kCardMenuRed);
  withCardIcon(*entry, CardGlyph::deleteForever, kCardMenuRed);
  return entry;
}

// The favourite entry of the recent and LAN tabs: the core's list decides which one.
QCoro::Task<std::shared_ptr<MenuEntryBase>> cardFavEntry(AliveContext alive, QString id) {
  const QStringList favs = co_await PlatformFFI::of(*alive).bind().mainGetFav();
  std::shared_ptr<MenuEntryBase> entry;
  // Gives back a null entry when the window went away. The callers test the context before they
  // append it, so no null reaches the menu.
  if (!alive) co_return entry;
  if (favs.contains(id)) entry = cardRemoveFavEntry(alive, id, false);
  else entry = cardAddFavEntry(alive, id);
  co_return entry;
}

QCoro::Task<CardEntries> cardRecentOrFavMenu(AliveContext alive, Peer peer, PeerTabIndex tab) {
  CardEntries out = cardHead(alive, peer, tab);
  out.push_back(cardShortcutEntry(alive, peer.id));
  out.push_back(cardMenuDivider());
  out.push_back(cardRenameEntry(alive, peer.id, tab));
  // The first wait. What comes before it needs only the peer; from here on the context is tested
  // after each wait, and an empty list is returned if it is gone.
  const bool hasPassword = co_await PlatformFFI::of(*alive).bind().mainPeerHasPassword(peer.id);
  if (!alive) co_return CardEntries{};
  if (hasPassword) out.push_back(cardForgetEntry(alive, peer.id, tab));
  // On the favourite tab a peer is a favourite by definition, so the core is not asked. The true
  // makes the list reload after the removal.
  if (tab == PeerTabIndex::fav) {
    out.push_back(cardRemoveFavEntry(alive, peer.id, true));
  } else {
    auto fav = co_await cardFavEntry(alive, peer.id);
    if (!alive) co_return CardEntries{};
    out.push_back(fav);
  }
  if (cardSignedIn(*alive)) out.push_back(cardAddToAbEntry(alive, peer));
  out.push_back(cardMenuDivider());
  out.push_back(cardDeleteEntry(alive, peer, tab));
  co_return out;
}

QCoro::Task<CardEntries> cardLanMenu(AliveContext alive, Peer peer) {
  CardEntries out = cardHead(alive, peer, PeerTabIndex::lan);
  // Wake-on-LAN is offered here alone. This menu has neither a rename nor a forget entry.
  out.push_back(cardMenuButton(cardTr(*alive, "WOL"), [alive, id = peer.id] {
    if (alive) forgetLogged(PlatformFFI::of(*alive).bind().mainWol(id), QStringLiteral("wake on lan"));
  }));
  out.push_back(cardShortcutEntry(alive, peer.id));
  auto fav = co_await cardFavEntry(alive, peer.id);
  if (!alive) co_return CardEntries{};
  out.push_back(fav);
  if (cardSignedIn(*alive)) out.push_back(cardAddToAbEntry(alive, peer));
  out.push_back(cardMenuDivider());
  out.push_back(cardDeleteEntry(alive, peer, PeerTabIndex::lan));
  co_return out;
}

CardEntries cardAbMenu(AliveContext alive, const Peer &peer) {
  cv::WindowContext &ctx = *alive;
  CardEntries out = cardHead(alive, peer, PeerTabIndex::ab);
  out.push_back(cardShortcutEntry(alive, peer.id));
  AbModel *ab = cardAbModel(ctx);
  // Without a book model the menu ends after the session kinds and the shortcut.
  if (!ab) return out;
  const auto current = ab->current();
  const bool writable = ab->isWritable(*current);
  const bool personal = current->isPersonal();
  const QString id = peer.id;
  if (writable) {
    out.push_back(cardMenuDivider());
    out.push_back(cardRenameEntry(alive, id, PeerTabIndex::ab));
    // A personal book keeps a hash per peer and a shared one a password, so forgetting is offered
    // in the first only when a hash is there. The shared book gets the set or change entry
    // instead.
    if (personal && !peer.hash.isEmpty()) out.push_back(cardForgetEntry(alive, id, PeerTabIndex::ab));
    if (!personal) {
      const QString text = peer.password.isEmpty() ? cardTr(ctx, "Set shared password") : cardTr(ctx, "Change Password");
      out.push_back(cardMenuButton(text, [alive, peer] {
        if (!alive) return;
        // The model is looked up again at the click, because it may have gone while the menu was
        // open.
        AbModel *model = cardAbModel(*alive);
        if (model) setSharedAbPasswordDialog(*alive, model->currentName.value(), peer);
      }));
    }
    // A book without tags leaves nothing to choose from, so the entry is left out.
    if (!current->tags.value().isEmpty()) {
      out.push_back(cardMenuButton(cardTr(ctx, "Edit Tag"), [alive, id] {
        if (!alive) return;
        AbModel *model = cardAbModel(*alive);
        if (!model) return;
        editAbTagDialog(*alive, model->getPeerTags(id),
                        [alive, id](QStringList tags) { return cardChangeTags(alive, id, std::move(tags)); });
      }));
    }
    out.push_back(cardMenuButton(cardTr(ctx, "Edit note"), [alive, id] {
      if (alive) editAbPeerNoteDialog(*alive, id);
    }));
  }
  // Books the peer could be copied into. With "Mine" and "Team" writable and "Team" current,
  // "Mine" remains and the entry shows; with "Team" alone it does not. The current book need not
  // be writable, so a peer can be copied out of a read-only one.
  QStringList otherBooks = ab->addressBooksCanWrite();
  const auto global = cardGlobal(ctx);
  if (global && global->peerTabModel() && global->peerTabModel()->currentTab() == int(PeerTabIndex::ab))
    otherBooks.removeAll(ab->currentName.value());
  if (!otherBooks.isEmpty()) out.push_back(cardAddToAbEntry(alive, peer));
  // Collected while the menu is built, so the dialog shows the books as they were when the menu
  // opened.
  const QString holders = ab->idExistIn(id).join(QStringLiteral(", "));
  out.push_back(cardMenuButton(cardTr(ctx, "Exist in"), [alive, holders] {
    if (alive) cardShowExistIn(*alive, holders);
  }));
  // Delete closes the list and gets a divider of its own, away from the entries that do no harm.
  if (writable) {
    out.push_back(cardMenuDivider());
    out.push_back(cardDeleteEntry(alive, peer, PeerTabIndex::ab));
  }
  return out;
}

CardEntries cardGroupMenu(AliveContext alive, const Peer &peer) {
  CardEntries out = cardHead(alive, peer, PeerTabIndex::group);
  out.push_back(cardShortcutEntry(alive, peer.id));
  // Copying into a book is the only change offered for a group's peer, and it needs a signed-in
  // user.
  if (cardSignedIn(*alive)) out.push_back(cardAddToAbEntry(alive, peer));
  return out;
}

}  // namespace

QCoro::Task<std::vector<std::shared_ptr<MenuEntryBase>>> PeerCardMenus::entries(cv::WindowContext &ctx, Peer peer,
                                                                                PeerTabIndex tab) {
  // Made before the first wait, as the reference alone could not tell whether the window still
  // exists afterwards.
  AliveContext alive(&ctx);
  switch (tab) {
    case PeerTabIndex::recent:
    case PeerTabIndex::fav: co_return co_await cardRecentOrFavMenu(alive, std::move(peer), tab);
    case PeerTabIndex::lan: co_return co_await cardLanMenu(alive, std::move(peer));
    case PeerTabIndex::ab: co_return cardAbMenu(alive, peer);
    case PeerTabIndex::group: co_return cardGroupMenu(alive, peer);
  }
  // Reached only by a value outside the enumerators; it yields an empty menu.
  co_return CardEntries{};
}

void PeerCardActionDialogs::addPeersToAb(cv::WindowContext &ctx, QList<Peer> peers) {
  addPeersToAbDialog(ctx, std::move(peers));
}

void PeerCardActionDialogs::editAbTag(cv::WindowContext &ctx, std::function<QCoro::Task<>(QStringList)> onChosen) {
  // Several peers may carry different tags, so the dialog starts with none chosen.
  editAbTagDialog(ctx, {}, std::move(onChosen));
}

PeerTabPageHooks peerCardHooks() {
  PeerTabPageHooks hooks;
  // With both hooks set, the page does not fall back to its own Connect-only menu and "Not
  // available" toasts.
  hooks.menus = std::make_shared<PeerCardMenus>();
  hooks.dialogs = std::make_shared<PeerCardActionDialogs>();
  return hooks;
}
