/*
 * Lets the user edit the RDP port, username and password kept as options of one peer.
 * RdpSettingsDialog::open starts a coroutine that reads the stored values and then puts up the
 * dialog among the session's dialogs; its future completes once that is done or given up, not when
 * the dialog closes. OK runs storeRdpSettings and closes the dialog only after a full success. The
 * window may vanish during a co_await, so the coroutines hold it by QPointer and test it again
 * before further use.
 */
#include "rdp_settings_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPromise>
#include <QPushButton>

#include "common/terminal_window_args.h"
#include "common/translate.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/line_edit_fit.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "log.h"
#include "models/native_model.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "window_context.h"

namespace {

// What the dialog needs to know before it is built. A maxPasswordLength of 0 leaves the field's
// own limit in place.
struct RdpStoredValues {
  QString port;
  QString username;
  bool passwordStored = false;
  int maxPasswordLength = 0;
};

QLabel *rdpRowLabel(const QString &text, QWidget *parent) {
  auto *label = new QLabel(text + QStringLiteral(":"), parent);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  label->setMinimumWidth(100);
  return label;
}

// The three values are written one after the other, each awaited; the password only when typed.
// Answers whether all were stored; after a failure the rest are not written.
QCoro::Task<bool> storeRdpSettings(QPointer<cv::WindowContext> alive, QString id, QString port, QString username,
                                   std::optional<QString> password) {
  try {
    // The caller must have made sure that the window exists, since this first call uses it
    // untested. Values written before a failure stay written; nothing is rolled back.
    co_await PlatformFFI::of(*alive).bind().mainSetPeerOption(id, QStringLiteral("rdp_port"), port);
    if (!alive) co_return false;
    co_await PlatformFFI::of(*alive).bind().mainSetPeerOption(id, QStringLiteral("rdp_username"), username);
    if (!alive) co_return false;
    // An absent password leaves the stored one alone; one that is present but empty is written as
    // empty text.
    if (password) co_await PlatformFFI::of(*alive).bind().mainSetPeerOption(id, QStringLiteral("rdp_password"), *password);
    if (!alive) co_return false;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("RDP settings: storing failed: ") + errorText(e));
    if (!alive) co_return false;
    ToastPrompt failed;
    failed.text = translate(*alive, QStringLiteral("Failed"));
    failed.error = true;
    SessionPrompts::of(*alive).toast(failed);
    co_return false;
  }
  ToastPrompt done;
  done.text = translate(*alive, QStringLiteral("Successful"));
  SessionPrompts::of(*alive).toast(done);
  co_return true;
}

QWidget *buildRdpSettingsDialog(cv::WindowContext &ctx, const QString &id, const RdpStoredValues &stored,
                                OverlayDialogManager::Close close) {
  auto *content = new QWidget;
  content->setFixedWidth(500);
  auto *grid = new QGridLayout(content);
  grid->setContentsMargins(0, 0, 0, 0);

  auto *port = new QLineEdit(stored.port, content);
  port->setObjectName(QStringLiteral("cvRdpPort"));
  port->setPlaceholderText(QStringLiteral("3389"));
  // One bad character empties the whole field, since filterPort keeps all or nothing. setText
  // fires textChanged again, but filtering an empty text gives an empty text, so it ends there.
  QObject::connect(port, &QLineEdit::textChanged, port, [port](const QString &text) {
    const QString kept = RdpSettingsDialog::filterPort(text);
    if (kept != text) port->setText(kept);
  });
  autofocusWhenShown(port);
  grid->addWidget(rdpRowLabel(translate(ctx, QStringLiteral("Port")), content), 0, 0);
  grid->addWidget(port, 0, 1);

  auto *username = new QLineEdit(stored.username, content);
  username->setObjectName(QStringLiteral("cvRdpUsername"));
  grid->addWidget(rdpRowLabel(translate(ctx, QStringLiteral("Username")), content), 1, 0);
  grid->addWidget(username, 1, 1);

  PasswordWidget::Options passwordOptions;
  passwordOptions.hintText = stored.passwordStored ? QStringLiteral("rdp-password-stored-tip") : QString();
  passwordOptions.objectName = QStringLiteral("cvRdpPassword");
  auto *password = new PasswordWidget(ctx, passwordOptions, content);
  // The label in the grid's first column takes the place of the widget's own title.
  if (auto *title = password->findChild<QLabel *>(QStringLiteral("cvFieldTitle"))) title->hide();
  if (stored.maxPasswordLength > 0) password->edit()->setMaxLength(stored.maxPasswordLength);
  // With a password stored, the empty field's placeholder is all that says so: it is shown whole.
  if (stored.passwordStored) fitLineEditToText(password->edit(), [edit = password->edit()] { return edit->placeholderText(); });
  // Whether the user typed in the password field at all: an untouched field keeps the stored one.
  auto touched = std::make_shared<bool>(false);
  // textEdited fires for the user's edits, not for setText. Typing and then deleting counts as
  // well, so submit then sends an empty password instead of none.
  QObject::connect(password->edit(), &QLineEdit::textEdited, password, [touched] { *touched = true; });
  grid->addWidget(rdpRowLabel(translate(ctx, QStringLiteral("Password")), content), 2, 0);
  grid->addWidget(password, 2, 1);

  QPointer<cv::WindowContext> alive(&ctx);
  // Guarded pointers let submit find out that the window or a field is gone.
  QPointer<QLineEdit> portEdit(port), userEdit(username), passwordEdit(password->edit());
  // The dialog closes once all three are stored: after a failed write it stays open with what was
  // typed. While the writes run, OK and Enter do nothing more.
  auto storing = std::make_shared<bool>(false);
  // Capturing by value copies the text of id, although it is a reference here, so submit can run
  // after this function has returned.
  auto submit = [=] {
    if (!alive || !portEdit || !userEdit || !passwordEdit || *storing) return;
    std::optional<QString> typed;
    if (*touched) typed = passwordEdit->text();
    *storing = true;
    // The coroutine takes what it needs as parameters because those are kept in its frame;
    // captures would belong to the lambda object, which is gone by the time it resumes. Clearing
    // storing at the end allows another try after a failure.
    auto run = [](QCoro::Task<bool> store, std::shared_ptr<bool> storing, OverlayDialogManager::Close close) -> QCoro::Task<> {
      const bool stored = co_await std::move(store);
      *storing = false;
      if (stored) close({});
    };
    // The port loses surrounding blanks; the username and password go as typed.
    spawnLogged(run(storeRdpSettings(alive, id, portEdit->text().trimmed(), userEdit->text(), typed), storing, close),
                QStringLiteral("RDP settings"));
  };
  auto cancel = [close] { close({}); };

  auto *title = new QLabel(translate(ctx, QStringLiteral("RDP Settings")));
  title->setTextFormat(Qt::PlainText);
  return okCancelDialog(ctx, title, content, submit, cancel,
                        {QStringLiteral("cvRdpSettingsDialog"), QStringLiteral("cvRdpOk"), QStringLiteral("cvRdpCancel")});
}

QCoro::Task<> openRdpSettings(QPointer<cv::WindowContext> alive, QString id, std::shared_ptr<QPromise<void>> shown) {
  RdpStoredValues stored;
  try {
    // The limit is capped before it is narrowed to int: 128 stays 128, 10000 becomes 4096.
    stored.maxPasswordLength = int(qMin<quint64>(PlatformFFI::of(*alive).bind().mainMaxEncryptLen(), 4096));
    stored.port = co_await PlatformFFI::of(*alive).bind().mainGetPeerOption(id, QStringLiteral("rdp_port"));
    if (!alive) co_return;
    stored.username = co_await PlatformFFI::of(*alive).bind().mainGetPeerOption(id, QStringLiteral("rdp_username"));
    if (!alive) co_return;
    // Only whether one is stored: the text itself goes no further than this line.
    stored.passwordStored =
        !(co_await PlatformFFI::of(*alive).bind().mainGetPeerOption(id, QStringLiteral("rdp_password"))).isEmpty();
    if (!alive) co_return;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("RDP settings: reading failed: ") + errorText(e));
    co_return;
  }
  // Returning early here still completes the caller's future, because open finishes a promise left
  // unfinished.
  const auto global = alive->registry().find<FFI>();
  if (!global) {
    cv::log(QStringLiteral("RDP settings: no global session object"));
    co_return;
  }
  cv::WindowContext &ctx = *alive;
  // The future from show is not awaited, so the promise below finishes while the dialog is still
  // open.
  sessionDialogs(*global).show([&ctx, id, stored](std::function<void()>, OverlayDialogManager::Close close, QWidget *) {
    return buildRdpSettingsDialog(ctx, id, stored, close);
  });
  shown->finish();
}

}  // namespace

// Gives back the text unchanged or nothing at all; single characters are not picked out.
QString RdpSettingsDialog::filterPort(const QString &text) { return isPortFieldText(text) ? text : QString(); }

QFuture<void> RdpSettingsDialog::open(cv::WindowContext &ctx, const QString &peerId) {
  auto shown = std::make_shared<QPromise<void>>();
  shown->start();
  QFuture<void> future = shown->future();
  auto run = [](QPointer<cv::WindowContext> alive, QString id, std::shared_ptr<QPromise<void>> shown) -> QCoro::Task<> {
    co_await openRdpSettings(alive, std::move(id), shown);
    // After a successful opening the promise is already finished. The early returns of
    // openRdpSettings leave it to this line, so a waiting caller is released but can't tell from
    // the future whether a dialog appeared.
    if (!shown->future().isFinished()) shown->finish();
  };
  spawnLogged(run(QPointer<cv::WindowContext>(&ctx), peerId, shown), QStringLiteral("RDP settings dialog"));
  return future;
}
