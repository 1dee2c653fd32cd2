/*
 * Builds two settings cards: one with the version and build date, and one with a button that makes
 * the core forget its Wayland screen selection. Both get their data in coroutines over the FFI
 * bridge, so they start empty and fill in when the answers arrive. Clearing runs from the button
 * through a confirmation dialog to the core, and ends in a fresh read that takes the card away
 * once no token is left. After a co_await, a QPointer is checked before the widget is touched,
 * because the widget or its window context may be gone by then.
 */
#include "about_tab.h"

#include <qcoro/qcorofuture.h>
#include <cmath>

#include "common/color_theme_extension.h"
#include "common/translate.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// The text is set as plain text, so a version string with angle brackets or an ampersand shows as
// it is and is not read as markup. It can be selected with the mouse, to be copied.
QLabel *aboutLine(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setContentsMargins(15, 4, 0, 4);
  return label;
}

// Black or white, whichever stands out more on `background` (relative luminance, sRGB).
QColor waylandButtonTextColor(const QColor &background) {
  auto linear = [](qreal c) { return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
  const qreal l = 0.2126 * linear(background.redF()) + 0.7152 * linear(background.greenF()) + 0.0722 * linear(background.blueF());
  // Contrast with black (l + 0.05) / 0.05 against white 1.05 / (l + 0.05): equal at l ≈ 0.179.
  return l > 0.179 ? QColor(Qt::black) : QColor(Qt::white);
}

// Null when the window's registry holds no global FFI object, so callers must check before they
// open or dismiss a dialog.
OverlayDialogManager *globalDialogManager(cv::WindowContext &ctx) {
  const auto global = ctx.registry().find<FFI>();
  return global ? &sessionDialogs(*global) : nullptr;
}

}  // namespace

AboutTab::AboutTab(cv::WindowContext &ctx, QWidget *parent) : SettingsTabFrame(ctx, parent) {
  setObjectName(QStringLiteral("cvAboutTab"));
  // Nothing is loaded at this point, so build() adds no card. The refresh() at the end of load()
  // is the one that brings the card up.
  refresh();
  spawnLogged(load(), QStringLiteral("about"));
}

QCoro::Task<> AboutTab::load() {
  // Both pointers live in the coroutine's own frame and stay readable after the tab is destroyed.
  // The context is checked again before the second call because that call goes through it; after
  // that call only the tab's members are used, so checking the tab is enough.
  QPointer<AboutTab> self(this);
  QPointer<cv::WindowContext> alive(&context());
  try {
    const QString version = co_await PlatformFFI::of(*alive).bind().mainGetVersion();
    if (!self || !alive) co_return;
    const QString date = co_await PlatformFFI::of(*alive).bind().mainGetBuildDate();
    if (!self) co_return;
    // The members are set together, after both answers are in. If either call throws, loaded_
    // stays false, the tab stays empty and loadedChanged is not emitted.
    version_ = version;
    buildDate_ = date;
    loaded_ = true;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading the version failed: ") + errorText(e));
    co_return;
  }
  refresh();
  emit loadedChanged();
}

void AboutTab::build(QVBoxLayout *column) {
  if (!loaded_) return;  // an empty box until both answers are there
  cv::WindowContext &ctx = context();
  auto *card = new SettingsCard(ctx, QStringLiteral("About Corvane"));
  card->setObjectName(QStringLiteral("cvAboutCard"));
  auto *spacer = new QWidget;
  spacer->setFixedHeight(8);
  card->addChild(spacer);
  auto *version = aboutLine(translate(ctx, QStringLiteral("Version")) + QStringLiteral(": ") + version_, card);
  version->setObjectName(QStringLiteral("cvAboutVersion"));
  card->addChild(version);
  auto *date = aboutLine(translate(ctx, QStringLiteral("Build Date")) + QStringLiteral(": ") + buildDate_, card);
  date->setObjectName(QStringLiteral("cvAboutBuildDate"));
  card->addChild(date);
  column->addWidget(card);
}

// ---- Wayland card ----

WaylandCard::WaylandCard(cv::WindowContext &ctx, QWidget *parent) : QWidget(parent), ctx_(ctx) {
  setObjectName(QStringLiteral("cvWaylandCard"));
  auto *lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  rebuild();
}

// Looks the button up by object name inside the current card. Between a rebuild() and the end of
// its load() this is still the old card's button.
QPushButton *WaylandCard::clearButton() const {
  return card_ ? card_->findChild<QPushButton *>(QStringLiteral("cvSettingsButton")) : nullptr;
}

// Returns before the new card exists; built() tells when the reading is over, whether or not there
// is a card then.
void WaylandCard::rebuild() { spawnLogged(load(), QStringLiteral("wayland token")); }

QCoro::Task<> WaylandCard::load() {
  QPointer<WaylandCard> self(this);
  QString token;
  try {
    // A failed read leaves the token empty and is then treated like having no token: an existing
    // card is removed and no new one is added.
    token = co_await PlatformFFI::of(ctx_).bind().mainHandleWaylandScreencastRestoreToken(
        QStringLiteral("wayland-restore-token"), QStringLiteral("get"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("reading the Wayland restore token failed: ") + errorText(e));
  }
  if (!self) co_return;
  if (card_) {
    // deleteLater() acts only when control is back in the event loop, so without hide() the old
    // card could show beside the new one. card_ is reset so that clearButton() does not find the
    // button of the card on its way out.
    card_->hide();
    card_->deleteLater();
  }
  card_ = nullptr;
  if (!token.isEmpty()) {
    // The error colour at 75 % opacity over the page, laid on here as one opaque colour: a
    // translucent one would show the style's light button face through, whatever the theme. The
    // text is dark or light by what stands out on it.
    const QColor error(0xEF, 0x53, 0x50);
    const QColor under = palette().color(QPalette::Window);
    // Over a white page this gives about (243, 126, 124) with luminance near 0.35, so the text is
    // black. Over a black page it gives about (179, 62, 60) with luminance near 0.13, so the text
    // is white.
    const QColor shown = lerpColor(under, error, 0.75);
    const QString style = QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; border-radius: 4px;"
                                         " padding: 4px 10px; }")
                              .arg(shown.name(), waylandButtonTextColor(shown).name());
    QPointer<WaylandCard> me(this);
    auto *card = new SettingsCard(ctx_, QStringLiteral("Wayland"),
                                  {settingsButton(ctx_, QStringLiteral("Clear Wayland screen selection"),
                                                  [me] {
                                                    if (me) me->confirmClear();
                                                  },
                                                  QStringLiteral("clear_Wayland_screen_selection_tip"), true, style)});
    layout()->addWidget(card);
    card_ = card;
  }
  emit built();
}

void WaylandCard::confirmClear() {
  OverlayDialogManager *manager = globalDialogManager(ctx_);
  if (!manager) {
    cv::log(QStringLiteral("no dialog manager for the Wayland confirmation"));
    return;
  }
  auto *content = new QLabel(translate(ctx_, QStringLiteral("confirm_clear_Wayland_screen_selection_tip")));
  content->setWordWrap(true);
  QPointer<OverlayDialogManager> m(manager);
  QPointer<WaylandCard> self(this);
  // OK does not close the dialog itself: clear() does so once the core has answered. Both buttons
  // hold QPointers, since the dialog belongs to the manager and may still be open when this card
  // is gone.
  auto *ok = dialogButton(ctx_, QStringLiteral("OK"), filledAction([self] {
                            if (self) spawnLogged(self->clear(), QStringLiteral("clear Wayland token"));
                          }));
  ok->setObjectName(QStringLiteral("cvWaylandClearOk"));
  auto *cancel = dialogButton(ctx_, QStringLiteral("Cancel"), outlinedAction([m] {
                                if (m) m->dismissAll();
                              }));
  cancel->setObjectName(QStringLiteral("cvWaylandClearCancel"));
  msgBoxCommon(*manager, QStringLiteral("Confirmation"), content, {cancel, ok});
}

QCoro::Task<> WaylandCard::clear() {
  QPointer<WaylandCard> self(this);
  // A copy of the context pointer in the coroutine frame, because ctx_ is a member and cannot be
  // read once the card is destroyed. The dialog is closed and an error shown even if the card went
  // away during the call.
  QPointer<cv::WindowContext> alive(&ctx_);
  QString answer;
  try {
    answer = co_await PlatformFFI::of(ctx_).bind().mainHandleWaylandScreencastRestoreToken(
        QStringLiteral("wayland-restore-token"), QStringLiteral("clear"));
  } catch (const std::exception &e) {
    // An empty answer means success. An exception is turned into a non-empty answer, so both kinds
    // of failure take the same path below.
    answer = errorText(e);
  }
  if (!alive) co_return;
  OverlayDialogManager *manager = globalDialogManager(*alive);
  // Comes before the error box is opened; in the other order dismissAll() would close that box
  // too.
  if (manager) manager->dismissAll();
  if (!answer.isEmpty()) {
    cv::log(QStringLiteral("clearing the Wayland screen selection failed: ") + answer);
    const auto global = alive->registry().find<FFI>();
    if (manager) msgBox(global ? global->sessionId : QUuid(), QStringLiteral("custom-nocancel"), QStringLiteral("Error"), answer, QString(), *manager);
    co_return;
  }
  if (self) self->rebuild();
}
