/*
 * Draws one card from the user model: a login button when nobody is signed in, otherwise a logout
 * button above a panel with avatar, name and handle. The constructor finds the model through the
 * global FFI object and binds to three of its values. A change in one of them calls refresh(), and
 * build() then reads the model anew, so the tab keeps no account state of its own. The buttons
 * only open dialogs through SettingsHooks; the result of a sign-in or sign-out reaches the card
 * through the bound values.
 */
#include "account_tab.h"

#include <QHBoxLayout>

#include "common/translate.h"
#include "common/widgets/shared_views.h"
#include "desktop/pages/settings/settings_hooks.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/user_model.h"
#include "window_context.h"

AccountTab::AccountTab(cv::WindowContext &ctx, QWidget *parent) : SettingsTabFrame(ctx, parent) {
  setObjectName(QStringLiteral("cvAccountTab"));
  // Without a global FFI object user_ stays null. The tab then shows the login button, and nothing
  // is bound that would redraw it later.
  if (const auto global = ctx.registry().find<FFI>()) user_ = global->userModel();
  // Signing in or out anywhere redraws the card, and so does a new display name or avatar of the
  // same user: a sign-in may set the names one after the other, and the card shows both.
  if (user_) {
    user_->userName->bind(this, [this](const QString &) { refresh(); });
    user_->displayName->bind(this, [this](const QString &) { refresh(); });
    user_->avatar->bind(this, [this](const QString &) { refresh(); });
  }
  refresh();
}

void AccountTab::build(QVBoxLayout *column) {
  cv::WindowContext &ctx = context();
  auto *card = new SettingsCard(ctx, QStringLiteral("Account"));
  card->setObjectName(QStringLiteral("cvAccountCard"));
  const bool signedIn = user_ && user_->isLogin();
  // The click handlers run long after build() has returned, so they hold a QPointer to the context
  // and do nothing once it is destroyed.
  QPointer<cv::WindowContext> alive(&ctx);
  if (!signedIn) {
    card->addChild(settingsButton(ctx, QStringLiteral("Login"), [alive] {
      if (alive) SettingsHooks::of(*alive).loginDialog(*alive);
    }));
  } else {
    // The button translates its label; the account's own names are not translation keys.
    auto *holder = settingsButton(ctx, QStringLiteral("Logout"), [alive] {
      if (alive) SettingsHooks::of(*alive).logOutConfirmDialog(*alive);
    });
    // Replaces the whole label set by settingsButton(), for example with "Logout (label)", where
    // only the first word is translated. If no button is found inside the holder, the plain
    // translated label stays.
    if (auto *button = holder->findChild<QPushButton *>())
      button->setText(translate(ctx, QStringLiteral("Logout")) + QStringLiteral(" (") + user_->accountLabelWithHandle() +
                      QStringLiteral(")"));
    card->addChild(holder);

    auto *panel = new QFrame;
    panel->setObjectName(QStringLiteral("cvAccountPanel"));
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::AlternateBase);
    panel->setContentsMargins(18, 16, 0, 0);
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(12);
    // Stays empty when the address cannot be resolved. The panel is then built without a picture,
    // and the names move to its left edge.
    QString avatar;
    try {
      avatar = PlatformFFI::of(ctx).bind().mainResolveAvatarUrl(user_->avatar->value());
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("main_resolve_avatar_url failed: ") + errorText(e));
    }
    if (!avatar.isEmpty()) row->addWidget(buildAvatarWidget(avatar, 44));
    auto *names = new QVBoxLayout;
    names->setSpacing(2);
    auto *name = new QLabel(user_->displayNameOrUserName(), panel);
    name->setObjectName(QStringLiteral("cvAccountName"));
    // Names come from the account, so they are shown literally; a name such as "<b>x</b>" must not
    // be read as markup. The same holds for the handle below.
    name->setTextFormat(Qt::PlainText);
    QFont nf = name->font();
    nf.setPointSizeF(16);
    nf.setWeight(QFont::DemiBold);
    name->setFont(nf);
    auto *handle = new QLabel(QStringLiteral("@") + user_->userName->value(), panel);
    handle->setObjectName(QStringLiteral("cvAccountHandle"));
    handle->setTextFormat(Qt::PlainText);
    handle->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont hf = handle->font();
    hf.setPointSizeF(13);
    handle->setFont(hf);
    names->addWidget(name);
    names->addWidget(handle);
    // The stretch of 1 gives the names all the width the avatar leaves free.
    row->addLayout(names, 1);
    card->addChild(panel);
  }
  column->addWidget(card);
}
