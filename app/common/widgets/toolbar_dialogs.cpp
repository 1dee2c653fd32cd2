/*
 * Builds the dialogs that a session's toolbar opens and sends the user's answers to the core. Each
 * one is drawn through an OverlayDialogManager: a builder lambda makes the widgets, and its
 * `close` callback ends the dialog with a value. Dialogs that need stored options first read them
 * in a coroutine, and since the window can go away during such a wait, contexts and managers
 * travel as QPointers that are tested again afterwards. The class near the end adapts these
 * functions to the SessionToolbarDialogs interface, and installSessionToolbarDialogs must run for
 * a context before callers can reach them through it.
 */
#include "toolbar_dialogs.h"

#include "trackpad_speed_widget.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <qcoro/qcorofuture.h>

#include "common/my_theme.h"
#include "common/close_connection.h"
#include "common/core_helpers.h"
#include "common/toast.h"
#include "common/translate.h"
#include "common/widgets/conn_end_note.h"
#include "common/widgets/custom_alert_dialog.h"
#include "common/widgets/custom_image_quality.h"
#include "common/widgets/dialog_button.h"
#include "common/widgets/dialog_fields.h"
#include "common/widgets/line_edit_fit.h"
#include "common/widgets/login.h"
#include "common/widgets/elevation_dialogs.h"
#include "common/widgets/msg_box.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/display_menu_entries.h"
#include "models/ffi_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "models/session_toolbar_dialogs.h"
#include "utils/task_helpers.h"

namespace {

// Selects a field's whole text the first time it takes the focus, whatever gave it the focus.
class TrackpadTextSelectedOnFirstFocus : public QObject {
 public:
  // The filter is a child of the field, so it is deleted with it and `edit_` needs no check of its
  // own.
  explicit TrackpadTextSelectedOnFirstFocus(QLineEdit *edit) : QObject(edit), edit_(edit) { edit->installEventFilter(this); }

 protected:
  bool eventFilter(QObject *watched, QEvent *event) override {
    if (watched == edit_ && event->type() == QEvent::FocusIn) {
      // Removing the filter here is what limits it to the first focus: later the user's own cursor
      // and selection stay as they are. Qt allows a filter to be removed while it is running.
      edit_->removeEventFilter(this);
      // After the field's own focus handling, which keeps or drops a selection by the reason.
      QTimer::singleShot(0, edit_, [edit = edit_] { edit->selectAll(); });
    }
    // False lets the event go on to the field, which still has to handle its own focus change.
    return false;
  }

 private:
  QLineEdit *edit_;
};

// A QLabel guesses by default whether its text is rich text. Fixing plain text keeps a username,
// hostname or translation that contains markup from being rendered as such.
QLabel *plainTitle(const QString &text) {
  auto *label = new QLabel(text);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

// The dialog ends with true on OK and with an invalid QVariant on cancel. The continuation sends
// the restart and then passes the same answer on to the caller.
QFuture<QVariant> showRestartRemoteDevice(const QString &username, const QString &hostname, const QString &peerId,
                                          const QUuid &sessionId, OverlayDialogManager &dialogManager) {
  cv::WindowContext &ctx = dialogManager.context();
  // With username "user", hostname "host" and id "123" the second line reads "user@host(123) ?".
  const QString question = translate(ctx, QStringLiteral("Are you sure you want to restart")) + QStringLiteral(" \n") +
                           username + QLatin1Char('@') + hostname + QLatin1Char('(') + peerId + QStringLiteral(") ?");
  QFuture<QVariant> result = dialogManager.show(
      [&ctx, question](std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
        auto *title = plainTitle(QStringLiteral("\u26A0 ") + translate(ctx, QStringLiteral("Restart remote device")));
        title->setStyleSheet(QStringLiteral("color:%1;").arg(MyTheme::errorRedName()));
        auto *content = plainTitle(question);
        content->setWordWrap(true);
        return okCancelDialog(ctx, title, content, [close] { close(true); }, [close] { close({}); });
      });
  QPointer<cv::WindowContext> alive(&ctx);
  // Using the manager as the continuation's context runs this on the manager's thread, and not at
  // all once the manager is destroyed. An invalid QVariant converts to false, so a cancelled
  // dialog sends nothing.
  return result.then(&dialogManager, [alive, sessionId](const QVariant &answer) {
    if (alive && answer.toBool())
      forgetLogged(PlatformFFI::of(*alive).bind().sessionRestartRemoteDevice(sessionId),
                   QStringLiteral("session_restart_remote_device"));
    return answer;
  });
}

QFuture<QVariant> showRestartRemoteDevice(const PeerInfo &peerInfo, const QString &peerId, const QUuid &sessionId,
                                          OverlayDialogManager &dialogManager) {
  return showRestartRemoteDevice(peerInfo.username, peerInfo.hostname, peerId, sessionId, dialogManager);
}

// Reads what is missing, shows the dialog, and reports its end through both the future and
// `callback`. A password passed in `osPassword`, even an empty one, replaces the lookup of the
// stored one. `login` decides whether OK also types the password on the peer or just stores it.
QFuture<QVariant> showSetOSPassword(const QUuid &sessionId, bool login, OverlayDialogManager &dialogManager,
                                    std::optional<QString> osPassword, std::function<void()> callback) {
  cv::WindowContext &ctx = dialogManager.context();
  QPointer<cv::WindowContext> alive(&ctx);
  // The coroutine takes everything as parameters and captures nothing: parameters are copied into
  // its frame, while captures would live in the lambda object, which is gone after this function
  // returns.
  auto body = [](QPointer<cv::WindowContext> alive, QPointer<OverlayDialogManager> manager, QUuid sessionId, bool login,
                 std::optional<QString> given, std::function<void()> callback) -> QCoro::Task<QVariant> {
    // A QCoro task starts running at once, so this line is reached inside the original call, while
    // the context still exists. After the first co_await that no longer holds.
    CorvaneImpl &core = PlatformFFI::of(*alive).bind();
    QString stored;
    if (given) {
      stored = *given;
    } else {
      // A failed read is logged and counts as no stored password, so the dialog still opens.
      try {
        stored = (co_await core.sessionGetOption(sessionId, QStringLiteral("os-password"))).value_or(QString());
      } catch (const std::exception &e) {
        cv::log(QStringLiteral("session_get_option failed: ") + errorText(e));
      }
    }
    bool autoLogin = false;
    try {
      // Any non-empty value means on. This matches the submit step, which writes "Y" or an empty
      // string.
      autoLogin = !(co_await core.sessionGetOption(sessionId, QStringLiteral("auto-login"))).value_or(QString()).isEmpty();
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("session_get_option failed: ") + errorText(e));
    }
    // The window or its dialog manager may have been destroyed during the reads. The future then
    // finishes with an invalid QVariant.
    if (!alive || !manager) co_return QVariant();
    cv::WindowContext &c = *alive;
    QFuture<QVariant> shown = manager->show([&c, sessionId, login, stored, autoLogin, callback](
                                                std::function<void()>, OverlayDialogManager::Close close, QWidget *) -> QWidget * {
      auto *content = new QWidget;
      auto *col = new QVBoxLayout(content);
      col->setContentsMargins(0, 0, 0, 0);
      PasswordWidget::Options o;
      o.autofocus = true;
      o.objectName = QStringLiteral("cvOsPasswordField");
      auto *field = new PasswordWidget(c, o, content);
      // The stored password stays out of the field: it can neither be read nor shown with the eye.
      if (!stored.isEmpty()) field->edit()->setPlaceholderText(translate(c, QStringLiteral("A password is stored")));
      // The placeholder is the only sign of the stored password: it is shown whole.
      fitLineEditToText(field->edit(), [edit = field->edit()] { return edit->placeholderText(); });
      // Tells "left alone" from "emptied by the user", which look the same in the field.
      // textEdited fires for user edits and not for setText. The flag is shared because the
      // connection and the submit lambda both hold it.
      auto touched = std::make_shared<bool>(false);
      QObject::connect(field->edit(), &QLineEdit::textEdited, field, [touched] { *touched = true; });
      col->addWidget(field);
      auto *autoBox = new QCheckBox(translate(c, QStringLiteral("Auto Login")), content);
      autoBox->setObjectName(QStringLiteral("cvAutoLogin"));
      autoBox->setChecked(autoLogin);
      col->addWidget(autoBox);
      QPointer<cv::WindowContext> ctxRef(&c);
      QLineEdit *edit = field->edit();
      auto submit = [ctxRef, sessionId, login, stored, touched, edit, autoBox, close, callback] {
        if (!ctxRef) return;
        CorvaneImpl &core = PlatformFFI::of(*ctxRef).bind();
        // An untouched field keeps the stored password. Once edited, the field's text counts:
        // typing " abc " stores "abc", and typing something and deleting it again stores an empty
        // password.
        const QString password = *touched ? edit->text().trimmed() : stored.trimmed();
        forgetLogged(core.sessionPeerOption(sessionId, QStringLiteral("os-password"), password),
                     QStringLiteral("session_peer_option"));
        forgetLogged(core.sessionPeerOption(sessionId, QStringLiteral("auto-login"),
                                            autoBox->isChecked() ? QStringLiteral("Y") : QString()),
                     QStringLiteral("session_peer_option"));
        // An emptied password is still stored above, but there is then nothing to type on the
        // peer.
        if (!password.isEmpty() && login)
          forgetLogged(core.sessionInputOsPassword(sessionId, password), QStringLiteral("session_input_os_password"));
        close({});
        if (callback) callback();
      };
      // Cancel runs `callback` too, so the caller learns that the dialog has ended whichever
      // button was pressed.
      auto cancel = [close, callback] {
        close({});
        if (callback) callback();
      };
      return okCancelDialog(c, plainTitle(translate(c, QStringLiteral("OS Password"))),
                           content, submit, cancel);
    });
    // Both buttons close with an empty value, so what a waiting caller gains from the result is
    // the moment the dialog ended, not which button ended it.
    co_return co_await shown;
  };
  QPointer<OverlayDialogManager> manager(&dialogManager);
  auto promise = std::make_shared<QPromise<QVariant>>();
  promise->start();
  // Carries the task's result into the QPromise behind the returned future. An exception is caught
  // here so that the promise is finished in that case too; otherwise whoever waits on the future
  // would wait forever.
  auto run = [](QCoro::Task<QVariant> task, std::shared_ptr<QPromise<QVariant>> promise) -> QCoro::Task<> {
    QVariant v;
    try {
      v = co_await std::move(task);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("OS password dialog failed: ") + QString::fromUtf8(e.what()));
    }
    promise->addResult(v);
    promise->finish();
  };
  // The Task returned by `run` is dropped on purpose: QCoro lets the coroutine run on to its end
  // without it, and the shared pointer in its frame keeps the promise alive until then.
  run(body(alive, manager, sessionId, login, std::move(osPassword), std::move(callback)), promise);
  return promise->future();
}

// On OK the request to switch goes out first, and the dialog and this connection are closed once
// the core has answered. The session has to last until then, because the request is made through
// it.
QFuture<QVariant> showConfirmSwitchSidesDialog(const QUuid &sessionId, const QString &peerId,
                                               OverlayDialogManager &dialogManager) {
  cv::WindowContext &ctx = dialogManager.context();
  QPointer<cv::WindowContext> alive(&ctx);
  return dialogManager.show([&ctx, alive, sessionId, peerId](std::function<void()>, OverlayDialogManager::Close close,
                                                             QWidget *) -> QWidget * {
    auto ok = [alive, sessionId, peerId, close] {
      auto task = [](QPointer<cv::WindowContext> alive, QUuid sessionId, QString peerId,
                     OverlayDialogManager::Close close) -> QCoro::Task<> {
        if (!alive) co_return;
        try {
          co_await PlatformFFI::of(*alive).bind().sessionSwitchSides(sessionId);
        } catch (const std::exception &e) {
          // An error is logged and does not stop the steps below: the dialog and the connection
          // are closed either way.
          cv::log(QStringLiteral("session_switch_sides failed: ") + errorText(e));
        }
        // The window may have closed during the wait, and closeConnection needs its context.
        if (!alive) co_return;
        close({});
        closeConnection(*alive, peerId);
      };
      spawnLogged(task(alive, sessionId, peerId, close), QStringLiteral("switch sides"));
    };
    // No separate title is passed, since msgboxContent is given the heading along with the text.
    return okCancelDialog(ctx, nullptr,
                         msgboxContent(ctx, QStringLiteral("info"), QStringLiteral("Switch Sides"),
                                       QStringLiteral("Please confirm if you want to share your desktop?")),
                         ok, [close] { close({}); });
  });
}

// Opens with the session's last note filled in, so that it can be continued or corrected. If that
// note cannot be read, the error is logged and the field starts empty.
QFuture<QVariant> showAuditDialog(const std::shared_ptr<FFI> &ffi) {
  if (!ffi) return QtFuture::makeReadyFuture(QVariant());
  cv::WindowContext &ctx = ffi->context();
  const QUuid sessionId = ffi->sessionId;
  QString last;
  try {
    last = PlatformFFI::of(ctx).bind().sessionGetLastAuditNote(sessionId);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("session_get_last_audit_note failed: ") + errorText(e));
  }
  QPointer<cv::WindowContext> alive(&ctx);
  return sessionDialogs(*ffi).show([&ctx, alive, sessionId, last](std::function<void()>, OverlayDialogManager::Close close,
                                                                  QWidget *) -> QWidget * {
    auto cancel = [close] { close({}); };
    auto *note = buildNoteTextField(ctx, cancel);
    note->setPlainText(last);
    note->setFixedSize(250, 120);
    // The OK action can hold on to this pointer longer than the field exists, hence the QPointer
    // and the test before the text is read.
    QPointer<NoteTextField> noteRef(note);
    auto ok = [alive, sessionId, noteRef, close] {
      if (alive && noteRef)
        forgetLogged(PlatformFFI::of(*alive).bind().sessionSendNote(sessionId, noteRef->toPlainText()),
                     QStringLiteral("session_send_note"));
      close({});
    };
    return okCancelDialog(ctx, plainTitle(translate(ctx, QStringLiteral("Note"))), note, ok, cancel);
  });
}

ImageQualityLimits imageQualityLimits(bool usingPublicServer, std::optional<bool> direct, bool below120, bool below122) {
  const bool publicRule = usingPublicServer && direct != std::optional<bool>(true);
  return {publicRule || below120, publicRule || below122};
}

// The first stored number is used if it lies in 10..100, or 10..2000 when `extended` is set;
// otherwise the result is 50. A stored 150 gives 150 with `extended` and 50 without it.
int initialImageQuality(const std::optional<QList<int>> &stored, bool extended) {
  if (!stored || stored->isEmpty()) return 50;
  const int q = stored->first();
  if (q < 10 || q > (extended ? 2000 : 100)) return 50;
  return q;
}

int initialFps(const std::optional<QString> &stored) {
  if (!stored) return 30;
  bool ok = false;
  const double v = stored->trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v) || v < 5 || v > 120) return 30;
  return static_cast<int>(v);
}

namespace {

// Shared by the sliders' saves and the Close button of one dialog. The two sent flags record
// whether the core has already been given a value for each setting while this dialog was open.
struct QualityDialogState {
  int initialQuality = 50;
  int initialFps = 30;
  bool hideFps = false;
  bool qualitySent = false;
  bool fpsSent = false;
};

// Sends the given values, then the initial value of any setting not yet sent from this dialog.
// With 50 and 30 as initial values, a first move of the quality to 80 sends quality 80 and fps 30;
// a later move to 90 sends just 90. Called with neither value, it sends whichever initial values
// are still due.
QCoro::Task<> setCustomValues(QPointer<cv::WindowContext> ctx, QUuid sessionId, std::shared_ptr<QualityDialogState> s,
                              std::optional<double> quality, std::optional<double> fps) {
  if (!ctx) co_return;
  cv::log(QStringLiteral("setCustomValues quality:") + (quality ? QString::number(*quality) : QStringLiteral("null")) +
          QStringLiteral(", fps:") + (fps ? QString::number(*fps) : QStringLiteral("null")));
  CorvaneImpl &core = PlatformFFI::of(*ctx).bind();
  if (quality) {
    // Set before the wait, not after it: another call may run while this one is suspended, and it
    // must not send the initial quality after the user's choice.
    s->qualitySent = true;
    // The control works in doubles and the core takes whole numbers, so 49.9 is sent as 49.
    co_await core.sessionSetCustomImageQuality(sessionId, static_cast<int32_t>(std::trunc(*quality)));
  }
  if (fps) {
    s->fpsSent = true;
    co_await core.sessionSetCustomFps(sessionId, static_cast<int32_t>(std::trunc(*fps)));
  }
  if (!s->qualitySent) {
    s->qualitySent = true;
    co_await core.sessionSetCustomImageQuality(sessionId, s->initialQuality);
  }
  // With the fps control hidden, no fps value is sent, not even the initial one.
  if (!s->hideFps && !s->fpsSent) {
    s->fpsSent = true;
    co_await core.sessionSetCustomFps(sessionId, s->initialFps);
  }
}

}  // namespace

// Starts the dialog and returns a finished future at once, so a caller cannot use the future to
// wait for the dialog to close.
QFuture<QVariant> customImageQualityDialog(const QUuid &sessionId, const QString &peerId, const std::shared_ptr<FFI> &ffi) {
  if (!ffi) return QtFuture::makeReadyFuture(QVariant());
  cv::WindowContext &ctx = ffi->context();
  QPointer<cv::WindowContext> alive(&ctx);
  QPointer<OverlayDialogManager> manager(&sessionDialogs(*ffi));
  const QString version = ffi->ffiModel() && ffi->ffiModel()->peerInfo() ? ffi->ffiModel()->peerInfo()->version : QString();
  auto body = [](QPointer<cv::WindowContext> alive, QPointer<OverlayDialogManager> manager, QUuid sessionId,
                 QString peerId, QString version) -> QCoro::Task<> {
    CorvaneImpl &core = PlatformFFI::of(*alive).bind();
    std::optional<bool> direct;
    // With no connection state for this peer, `direct` stays unset, and a public server's limits
    // then apply.
    if (auto conn = ConnectionTypeState::find(*alive, peerId)) direct = conn->direct().isEmpty();
    bool usingPublic = false;
    try {
      usingPublic = co_await core.mainIsUsingPublicServer();
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("main_is_using_public_server failed: ") + errorText(e));
    }
    if (!alive || !manager) co_return;
    const auto limits = imageQualityLimits(usingPublic, direct, versionCmp(*alive, version, QStringLiteral("1.2.0")) < 0,
                                           versionCmp(*alive, version, QStringLiteral("1.2.2")) < 0);
    std::optional<QList<int>> storedQuality;
    std::optional<QString> storedFps;
    // Both reads share one try block. If the quality fails, the fps is not read and both fall back
    // to their defaults; if just the fps fails, the quality already read is kept.
    try {
      storedQuality = co_await core.sessionGetCustomImageQuality(sessionId);
      storedFps = co_await core.sessionGetOption(sessionId, QStringLiteral("custom-fps"));
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("reading the custom image quality failed: ") + errorText(e));
    }
    if (!alive || !manager) co_return;
    // Held by shared pointer because a save may still be waiting for the core after the dialog and
    // its widgets are gone.
    auto state = std::make_shared<QualityDialogState>();
    // The accepted range follows what the slider can show: with "More" hidden, a stored quality
    // above 100 opens as 50.
    state->initialQuality = initialImageQuality(storedQuality, !limits.hideMore);
    state->initialFps = initialFps(storedFps);
    state->hideFps = limits.hideFps;
    cv::WindowContext &c = *alive;
    // The shared control: each slider saves 1 s after its last move, once, with the last value.
    CustomImageQualityArgs args;
    args.quality = state->initialQuality;
    args.fps = state->initialFps;
    args.showFps = !limits.hideFps;
    args.showMoreQuality = !limits.hideMore;
    args.setQuality = [alive, sessionId, state](double v) {
      spawnLogged(setCustomValues(alive, sessionId, state, v, std::nullopt), QStringLiteral("setCustomValues"));
    };
    if (args.showFps)
      args.setFps = [alive, sessionId, state](double v) {
        spawnLogged(setCustomValues(alive, sessionId, state, std::nullopt, v), QStringLiteral("setCustomValues"));
      };
    auto *content = new CustomImageQualityWidget(c, std::move(args));
    // The sliders ask for little room of their own: at their own width the dialog was too narrow
    // for its title, which wrapped, and for the "More" box. The control takes the whole width a
    // dialog's content may have.
    content->setMinimumWidth(kCustomQualityContentWidth);
    // The arrow keys move the quality at once, as in any dialog that opens on its first control.
    autofocusWhenShown(content->qualitySlider());
    QPointer<OverlayDialogManager> m = manager;
    QPointer<CustomImageQualityWidget> control(content);
    // Close also sends the initial values when no slider was moved, through the call with two
    // empty optionals.
    QPushButton *closeButton = dialogButton(c, QStringLiteral("Close"), filledAction([alive, sessionId, state, m, control] {
      // A move still waiting for its second is sent now rather than lost with the dialog.
      std::optional<double> quality, fps;
      // The value has to be read before dismissAll, which takes the control away. Cancelling the
      // debouncer prevents the same move from being sent a second time when its delay runs out.
      if (control && control->qualityDebouncer().pending()) {
        quality = control->quality();
        control->qualityDebouncer().cancel();
      }
      if (control && control->fpsDebouncer().pending()) {
        fps = control->fps();
        control->fpsDebouncer().cancel();
      }
      spawnLogged(setCustomValues(alive, sessionId, state, quality, fps), QStringLiteral("setCustomValues"));
      if (m) m->dismissAll();
    }));
    closeButton->setObjectName(QStringLiteral("cvCustomQualityClose"));
    msgBoxCommon(*manager, QStringLiteral("Custom Image Quality"), content, {closeButton});
  };
  spawnLogged(body(alive, manager, sessionId, peerId, version), QStringLiteral("custom image quality"));
  return QtFuture::makeReadyFuture(QVariant());
}

// Edits the speed with a slider and a text field kept in step through `state->pending`, the text
// that OK submits. The dialog closes after a successful save and stays open after a failed one.
QFuture<QVariant> trackpadSpeedDialog(const QUuid &sessionId, const std::shared_ptr<FFI> &ffi) {
  if (!ffi) return QtFuture::makeReadyFuture(QVariant());
  cv::WindowContext &ctx = ffi->context();
  // A weak pointer, so that an open dialog does not keep a closed session alive.
  std::weak_ptr<FFI> weak = ffi;
  const int initial = ffi->inputModel() ? ffi->inputModel()->trackpadSpeed : 100;
  return sessionDialogs(*ffi).show([&ctx, weak, sessionId, initial](std::function<void()>, OverlayDialogManager::Close close,
                                                                   QWidget *) -> QWidget * {
    struct State {
      QString pending;
      // True from an accepted submit until the save fails or the dialog closes. Meanwhile a second
      // submit and a cancel are ignored.
      bool saving = false;
      QList<QPointer<QPushButton>> buttons;
    };
    auto state = std::make_shared<State>();
    state->pending = QString::number(initial);
    auto *content = new QWidget;
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    auto *slider = new QSlider(Qt::Horizontal, content);
    slider->setObjectName(QStringLiteral("cvTrackpadSlider"));
    slider->setRange(TrackpadSpeedWidget::kMin, TrackpadSpeedWidget::kMax);
    // The slider stops at its end for a speed outside its range, while the field and `pending`
    // keep the real number, so opening the dialog and pressing OK does not change the speed.
    slider->setValue(std::clamp(initial, TrackpadSpeedWidget::kMin, TrackpadSpeedWidget::kMax));
    auto *text = new QLineEdit(QString::number(initial), content);
    text->setObjectName(QStringLiteral("cvTrackpadText"));
    // The number takes the keyboard with its text selected: a speed typed at once replaces it.
    new TrackpadTextSelectedOnFirstFocus(text);
    autofocusWhenShown(text);
    row->addWidget(slider, 1);
    row->addWidget(text);
    // The control reports every change of its text; a slider move reports the text it gives.
    QObject::connect(slider, &QSlider::valueChanged, text, [state, text](int v) {
      state->pending = QString::number(v);
      const QSignalBlocker block(text);
      text->setText(state->pending);
    });
    QObject::connect(text, &QLineEdit::textEdited, text, [state, slider](const QString &t) {
      state->pending = t;
      // The slider shows a speed typed in its range; the text stays as typed either way.
      const std::optional<int> v = TrackpadSpeedWidget::parseSpeed(t);
      if (!v || *v < slider->minimum() || *v > slider->maximum()) return;
      // Without the blocker the slider's valueChanged would write the number back into the field
      // during typing and move the cursor to its end.
      const QSignalBlocker block(slider);
      slider->setValue(*v);
    });
    QPointer<cv::WindowContext> alive(&ctx);
    // The OK button passes nothing and uses `pending`; the Return key passes the field's current
    // text.
    auto submit = [alive, weak, sessionId, initial, state, close](std::optional<QString> given) {
      if (state->saving || !alive) return;
      state->pending = given.value_or(state->pending);
      bool ok = false;
      const int value = state->pending.trimmed().toInt(&ok);
      // Only a whole number from 10 to 1000 goes through: "250" is saved, while "", "12.5" and
      // "1001" bring up the toast and leave the dialog open for another try.
      if (!ok || value < 10 || value > 1000) {
        showRedToast(*alive, translate(*alive, QStringLiteral("Invalid format")) + QStringLiteral(": ") + QString::number(10) +
                                 QLatin1Char('-') + QString::number(1000));
        return;
      }
      state->saving = true;
      for (auto &b : state->buttons)
        if (b) b->setEnabled(false);
      auto save = [](QPointer<cv::WindowContext> alive, std::weak_ptr<FFI> weak, QUuid sessionId, int value, int initial,
                     std::shared_ptr<State> state, OverlayDialogManager::Close close) -> QCoro::Task<> {
        try {
          // An unchanged speed needs no call to the core and just closes the dialog.
          if (value != initial) {
            co_await PlatformFFI::of(*alive).bind().sessionSetTrackpadSpeed(sessionId, value);
            // The input model is updated after the core has stored the new speed, and before the
            // dialog closes. If the session has ended by now, the lock fails and this step is
            // skipped.
            if (auto f = weak.lock(); f && f->inputModel()) co_await f->inputModel()->updateTrackpadSpeed();
          }
          close({});
        } catch (const std::exception &e) {
          cv::log(QStringLiteral("Failed to save trackpad speed: ") + errorText(e));
          if (alive) showRedToast(*alive, translate(*alive, QStringLiteral("Failed")));
          // Lifts the guard and enables the buttons again, so that the user can retry or cancel
          // after a failure.
          state->saving = false;
          for (auto &b : state->buttons)
            if (b) b->setEnabled(true);
        }
      };
      spawnLogged(save(alive, weak, sessionId, value, initial, state, close), QStringLiteral("trackpad speed"));
    };
    // Closing in the middle of a save would leave its failure without a dialog to retry from.
    auto cancel = [state, close] {
      if (!state->saving) close({});
    };
    QList<QPushButton *> buttons;
    auto *frame = okCancelDialog(ctx, plainTitle(translate(ctx, QStringLiteral("Trackpad speed"))), content,
                                [submit] { submit(std::nullopt); }, cancel, {}, &buttons);
    // okCancelDialog hands out the buttons it made. They are kept as QPointers because `state` can
    // outlive the dialog that owns them.
    for (auto *b : buttons) state->buttons << b;
    QObject::connect(text, &QLineEdit::returnPressed, text, [submit, text] { submit(text->text()); });
    return frame;
  });
}

namespace {

// The toolbar's dialogs drawn over the session's own page.
class OverlayToolbarDialogs final : public SessionToolbarDialogs {
 public:
  // The leading `::` here and in the methods below picks the free function. Without it the member
  // of the same name would hide that function.
  void showRequestElevationDialog(const std::shared_ptr<FFI> &ffi) override {
    if (ffi) ::showRequestElevationDialog(ffi->sessionId, sessionDialogs(*ffi));
  }
  void showSetOSPassword(const std::shared_ptr<FFI> &ffi, bool login, std::optional<QString> text,
                         std::function<void()> onClose) override {
    // With no session there is no dialog, but `onClose` still runs, so a caller that waits for it
    // can go on.
    if (!ffi) {
      if (onClose) onClose();
      return;
    }
    ::showSetOSPassword(ffi->sessionId, login, sessionDialogs(*ffi), std::move(text), std::move(onClose));
  }
  void showConfirmSwitchSidesDialog(const std::shared_ptr<FFI> &ffi, const QString &peerId) override {
    if (ffi) ::showConfirmSwitchSidesDialog(ffi->sessionId, peerId, sessionDialogs(*ffi));
  }
  void showRestartRemoteDevice(const std::shared_ptr<FFI> &ffi, const QString &peerId) override {
    // The question names the peer's user and host, so nothing is shown until the peer info has
    // arrived.
    if (!ffi || !ffi->ffiModel()->peerInfo()) return;
    ::showRestartRemoteDevice(*ffi->ffiModel()->peerInfo(), peerId, ffi->sessionId, sessionDialogs(*ffi));
  }
  void showAuditDialog(const std::shared_ptr<FFI> &ffi) override {
    if (ffi) ::showAuditDialog(ffi);
  }
  explicit OverlayToolbarDialogs(cv::WindowContext &context) : context_(context) {}
  // Login belongs to no session, so this dialog uses the stored context instead of one taken from
  // an FFI.
  QFuture<std::optional<bool>> loginDialog() override { return ::loginDialog(context_); }
  void trackpadSpeedDialog(const std::shared_ptr<FFI> &ffi) override {
    if (ffi) ::trackpadSpeedDialog(ffi->sessionId, ffi);
  }

 private:
  // Not owned: the context must outlive this object, which is installed for that same context.
  cv::WindowContext &context_;
};

}  // namespace

// The image quality dialog is registered through a seam of its own, because it is not part of the
// SessionToolbarDialogs interface implemented above.
void installSessionToolbarDialogs(cv::WindowContext &context) {
  SessionToolbarDialogs::install(context, std::make_shared<OverlayToolbarDialogs>(context));
  CustomImageQualityDialogSeam::install(
      context, [](const QUuid &sessionId, const QString &peerId, const std::shared_ptr<FFI> &ffi) {
        if (ffi) customImageQualityDialog(sessionId, peerId, ffi);
      });
}
