/*
 * Builds the small items of a session toolbar: pin, mobile actions, chat, voice call, recording
 * and close. Items that follow a state have a local function that reads the state and sets the
 * look or the view; it runs once at creation and again on each change the model reports. Voice
 * call and recording live in a SwitchingItem, so the toolbar keeps one widget while its content
 * comes and goes. Handlers hold the session weakly and the window through a QPointer, and test
 * them when they run, because a press, a menu or a coroutine can outlast either. Device reads and
 * other slow work run as logged tasks.
 */
#include "toolbar_session_menus.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <qcoro/qcorofuture.h>

#include "common/close_connection.h"
#include "common/translate.h"
#include "common/widgets/audio_input.h"
#include "common/widgets/overlay_dialog_manager.h"
#include "common/widgets/overlay_session_prompts.h"
#include "desktop/widgets/toolbar_kit.h"
#include "log.h"
#include "models/chat_model.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/recording_model.h"
#include "models/session_ffi.h"
#include "utils/task_helpers.h"
#include "models/toolbar_rules.h"
#include "models/toolbar_state.h"
#include "window_context.h"

QCoro::Task<AudioInputSource::Devices> AudioInputSource::devices(cv::WindowContext &ctx) {
  const AudioDevicesInfo info = co_await AudioInput::getDevicesInfo(ctx, false, true);
  co_return Devices{info.devices, info.current};
}

// The name is taken by value so that the coroutine owns it while suspended. ctx is only a
// reference and has to outlive the call.
QCoro::Task<> AudioInputSource::choose(cv::WindowContext &ctx, QString name) {
  co_await AudioInput::setDevice(ctx, std::move(name), false, true);
}

QString plainMenuLabel(const QString &text, int maxWidth) {
  QString oneLine = text;
  oneLine.replace(QLatin1Char('\n'), QLatin1Char(' ')).replace(QLatin1Char('\r'), QLatin1Char(' '));
  const QString cut = QFontMetrics(QFont()).elidedText(oneLine, Qt::ElideRight, maxWidth);
  // A menu reads "&" as the mark of a shortcut letter; a doubled one shows as itself.
  return QString(cut).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

namespace {

// A holder that shows one view at a time, or nothing (then it takes no room).
class SwitchingItem : public QWidget {
 public:
  SwitchingItem() {
    lay_ = new QHBoxLayout(this);
    lay_->setContentsMargins(0, 0, 0, 0);
    lay_->setSpacing(0);
  }
  // Takes a new view or null. Don't pass the view already shown: it would be scheduled for
  // deletion and then put back.
  void setView(QWidget *view) {
    // Deletion is deferred because the switch may be set off by the old view's own press.
    if (current_) current_->deleteLater();
    current_ = view;
    if (view) lay_->addWidget(view);
    // A hidden widget takes no space in the layout around it, so an empty holder leaves no gap in
    // the toolbar.
    setVisible(view != nullptr);
  }
  QWidget *view() const { return current_; }

 private:
  QHBoxLayout *lay_;
  QPointer<QWidget> current_;
};

void fireAndLog(QFuture<void> f, const char *op) { forgetLogged(std::move(f), QString::fromLatin1(op)); }

// Reads the microphones; when they (or the current one) changed, the voice-call menu is built again.
void reloadMicrophones(QPointer<cv::WindowContext> c, std::shared_ptr<AudioInputSource::Devices> devices,
                       QPointer<IconSubmenuButton> button) {
  // The coroutine lambda has no captures and gets all it needs as parameters. Parameters are
  // copied into the coroutine's frame, while captures would sit in the temporary lambda and be
  // gone after the first suspension.
  spawnLogged(
      [](QPointer<cv::WindowContext> c, std::shared_ptr<AudioInputSource::Devices> devices,
         QPointer<IconSubmenuButton> button) -> QCoro::Task<> {
        if (!c) co_return;
        AudioInputSource::Devices read = co_await AudioInputSource::devices(*c);
        // This test also ends a cycle: the menu's builder calls reloadMicrophones(), and a change
        // here builds the menu again. At the first opening the list is empty, so a read of two
        // names differs and rebuilds; the read started by that rebuild finds the same two names
        // and stops.
        if (read.names == devices->names && read.current == devices->current) co_return;
        *devices = std::move(read);
        // The button may have been replaced during the read, for instance when the call ended.
        if (button) button->rebuild();
      }(std::move(c), std::move(devices), std::move(button)),
      QStringLiteral("Reading the sound inputs"));
}

}  // namespace

// The button starts without icon or tooltip and look() fills them in. The handlers keep a
// reference to state, so state must outlive the button.
QWidget *ToolbarMenus::pinMenu(cv::WindowContext &ctx, ToolbarState &state) {
  auto *button = new IconMenuButton(QString(), QString(), ToolbarTheme::accent, ToolbarTheme::accent, {});
  button->setObjectName(QStringLiteral("cvToolbarPin"));
  QPointer<cv::WindowContext> c(&ctx);
  const auto look = [button, c, &state] {
    if (!c) return;
    const bool pinned = state.pin();
    button->setLook(pinned ? QStringLiteral("assets/pinned.svg") : QStringLiteral("assets/unpinned.svg"),
                    translate(*c, pinned ? QStringLiteral("Unpin Toolbar") : QStringLiteral("Pin Toolbar")),
                    pinned ? ToolbarTheme::accent : ToolbarTheme::inactiveColor,
                    pinned ? ToolbarTheme::accent : ToolbarTheme::hoverInactiveColor);
  };
  look();
  state.pinned.bind(button, [look](const bool &) { look(); });
  // The press only starts switchPin(); the button's look is left to the binding on pinned.
  button->setOnPressed([&state] { spawnLogged(state.switchPin(), QStringLiteral("Pin Toolbar")); });
  return button;
}

// The peer's platform is checked once, when the item is built, and a peer that doesn't qualify
// gets null instead of a hidden holder.
QWidget *ToolbarMenus::mobileActionMenu(cv::WindowContext &ctx, const std::shared_ptr<FFI> &ffi) {
  if (!ffi || !ffi->ffiModel() || !ffi->ffiModel()->peerInfo() || !mobileActionsShown(ffi->ffiModel()->peerInfo()->platform))
    return nullptr;
  OverlayDialogManager &dialogs = sessionDialogs(*ffi);
  auto *button = new IconMenuButton(QStringLiteral("assets/actions_mobile.svg"), translate(ctx, QStringLiteral("Mobile Actions")),
                                    ToolbarTheme::accent, ToolbarTheme::accent, {});
  button->setObjectName(QStringLiteral("cvToolbarMobileActions"));
  QPointer<OverlayDialogManager> d(&dialogs);
  // The tooltip is the same in both states, so it is taken from the button once and handed back to
  // setLook() with each change of colour.
  const auto look = [button, d, tip = button->toolTip()] {
    if (!d) return;
    const bool on = d->mobileActionsOverlayVisible();
    button->setLook(button->svg(), tip, on ? ToolbarTheme::accent : ToolbarTheme::inactiveColor,
                    on ? ToolbarTheme::accent : ToolbarTheme::hoverInactiveColor);
  };
  look();
  dialogs.mobileActionsOverlayVisible.bind(button, [look](const bool &) { look(); });
  button->setOnPressed([d] {
    if (d) d->setMobileActionsOverlayVisible(!d->mobileActionsOverlayVisible());
  });
  return button;
}

// A null session is accepted: the menu still lists its entries, and their handlers return without
// doing anything.
QWidget *ToolbarMenus::chatMenu(cv::WindowContext &ctx, const QString &peerId, const std::shared_ptr<FFI> &ffi) {
  std::weak_ptr<FFI> weak = ffi;
  QPointer<cv::WindowContext> c(&ctx);
  // The entries are made by a function that the button calls, so the labels are translated when
  // the menu is built, not when the toolbar is.
  auto *button = new IconSubmenuButton(
      ffi,
      [weak, c, peerId](IconSubmenuButton &self) {
        std::vector<ToolbarMenuEntry> entries;
        if (!c) return entries;
        QPointer<IconSubmenuButton> chatButton(&self);
        entries.push_back(ToolbarMenuButton(translate(*c, QStringLiteral("Text chat")), [weak, chatButton, peerId] {
          auto s = weak.lock();
          if (!s || !s->chatModel()) return;
          // The chat window starts 12 pixels below this entry of the menu, which opens under the
          // button, so under the toolbar (from the button itself, its title bar lay under the
          // toolbar's buttons). Measured from the button: the menu is already closing.
          std::optional<QPointF> start;
          // If the button is gone, start stays empty and the chat model is given no position.
          // Otherwise, with the button at y 4 and 36 high, and the entry 5 pixels below the top of
          // the menu, y is 4 + 36 + 5 + 12 = 57.
          if (chatButton && chatButton->window()) {
            QPoint at = chatButton->mapTo(chatButton->window(), QPoint(0, chatButton->height()));
            if (QMenu *menu = chatButton->menu())
              if (auto *entry = menu->findChild<QAction *>(QStringLiteral("cvToolbarTextChat")))
                at.ry() += menu->actionGeometry(entry).top();
            start = QPointF(at) + QPointF(0, 12);
          }
          // The conversation is chosen before the overlay is toggled, so that the overlay comes up
          // with this peer's chat.
          s->chatModel()->changeCurrentKey(MessageKey{peerId, ChatModel::clientModeID});
          s->chatModel()->toggleChatOverlay(start);
        }));
        entries.push_back(ToolbarMenuButton(translate(*c, QStringLiteral("Voice call")), [weak, c] {
          auto s = weak.lock();
          if (!s || !c) return;
          fireAndLog(PlatformFFI::of(*c).bind().sessionRequestVoiceCall(s->sessionId), "session_request_voice_call");
        }));
        // The Text chat handler finds its menu entry by this name. If the two names differ, the
        // height of the entry is left out of the start position.
        entries.front().objectName = QStringLiteral("cvToolbarTextChat");
        entries.back().objectName = QStringLiteral("cvToolbarVoiceCall");
        return entries;
      },
      translate(ctx, QStringLiteral("Chat")), QStringLiteral("assets/chat.svg"));
  button->setObjectName(QStringLiteral("cvToolbarChat"));
  return button;
}

// Answers a holder in every case, an empty one when there is no session or chat model. Each change
// of the call status replaces the view: a button while waiting, a menu while connected, nothing
// otherwise.
QWidget *ToolbarMenus::voiceCallMenu(cv::WindowContext &ctx, const std::shared_ptr<FFI> &ffi) {
  auto *holder = new SwitchingItem;
  holder->setObjectName(QStringLiteral("cvToolbarVoiceCallItem"));
  if (!ffi || !ffi->chatModel()) {
    holder->setView(nullptr);
    return holder;
  }
  // The status binding below belongs to the session's own chat model. A strong pointer in it would
  // let the session keep itself alive.
  std::weak_ptr<FFI> weak = ffi;
  QPointer<cv::WindowContext> c(&ctx);
  const auto endCall = [weak, c] {
    auto s = weak.lock();
    if (s && c) fireAndLog(PlatformFFI::of(*c).bind().sessionCloseVoiceCall(s->sessionId), "session_close_voice_call");
  };
  // The microphones, read when the menu first shows and after each choice.
  auto devices = std::make_shared<AudioInputSource::Devices>();
  // devices is made once for the holder and shared by the menus built here, so the menu of a later
  // call starts with the names read last.
  const auto refresh = [holder, endCall, weak, c, devices] {
    auto s = weak.lock();
    if (!s || !c) return;
    switch (s->chatModel()->voiceCallStatus()) {
      case VoiceCallStatus::waitingForResponse: {
        auto *waiting = new IconMenuButton(QStringLiteral("assets/call_wait.svg"), translate(*c, QStringLiteral("Waiting")),
                                           ToolbarTheme::red, ToolbarTheme::hoverRed, endCall);
        waiting->setObjectName(QStringLiteral("cvToolbarCallWaiting"));
        holder->setView(waiting);
        break;
      }
      case VoiceCallStatus::connected: {
        auto *menu = new IconSubmenuButton(
            s,
            [c, devices, endCall](IconSubmenuButton &self) {
              std::vector<ToolbarMenuEntry> entries;
              if (!c) return entries;
              QPointer<IconSubmenuButton> button(&self);
              // The list is read again at every opening; the open menu follows when it changed.
              reloadMicrophones(c, devices, button);
              // The label may be cut and have doubled "&" signs, so the full name travels beside
              // it as the value and is what choose() receives. Before the first read has finished
              // there are no names, and the menu holds just End call, without a divider.
              for (const QString &name : devices->names)
                entries.push_back(RdoMenuButton(plainMenuLabel(name), name, devices->current, [c, devices](const QVariant &v) {
                  if (!c) return;
                  // The choice is stored before the task runs, so a menu built meanwhile already
                  // marks it, and a later read that reports the same device causes no rebuild.
                  devices->current = v.toString();
                  spawnLogged(AudioInputSource::choose(*c, v.toString()), QStringLiteral("set_voice_call_input_device"));
                }));
              if (!entries.empty()) entries.push_back(MenuDivider());
              entries.push_back(ToolbarMenuButton(translate(*c, QStringLiteral("End call")), endCall));
              entries.back().objectName = QStringLiteral("cvToolbarEndCall");
              return entries;
            },
            translate(*c, QStringLiteral("Voice call")), QStringLiteral("assets/voice_call.svg"));
        menu->setObjectName(QStringLiteral("cvToolbarVoiceCallMenu"));
        holder->setView(menu);
        break;
      }
      default: holder->setView(nullptr); break;
    }
  };
  refresh();
  ffi->chatModel()->voiceCallStatus.bind(holder, [refresh](const VoiceCallStatus &) { refresh(); });
  return holder;
}

// Unlike the voice-call item, this one keeps its button while it is shown and only changes the
// look; the button is made anew after it has been hidden.
QWidget *ToolbarMenus::recordMenu(cv::WindowContext &ctx, const std::shared_ptr<FFI> &ffi) {
  auto *holder = new SwitchingItem;
  holder->setObjectName(QStringLiteral("cvToolbarRecordItem"));
  if (!ffi || !ffi->recordingModel() || !ffi->ffiModel()) {
    holder->setView(nullptr);
    return holder;
  }
  std::weak_ptr<FFI> weak = ffi;
  QPointer<cv::WindowContext> c(&ctx);
  // refresh is copied into both connections below. The shared pointer makes the copies see the
  // same button.
  auto button = std::make_shared<QPointer<IconMenuButton>>();
  const auto refresh = [holder, weak, c, button] {
    auto s = weak.lock();
    if (!s || !c) return;
    bool hideButton = false;
    // If the option can't be read, hideButton stays false and the other conditions decide.
    try {
      hideButton = PlatformFFI::of(*c).bind().mainGetLocalOption(QStringLiteral("hide-recording-button")) == QLatin1String("Y");
    } catch (const std::exception &) {
    }
    const bool recording = s->recordingModel()->start;
    if (!recordButtonShown(hideButton, recording, s->ffiModel()->permissions())) {
      // setView() deletes the button later, so the pointer must also be cleared by hand. Otherwise
      // a refresh before that deletion would take the dying button for a usable one.
      holder->setView(nullptr);
      *button = nullptr;
      return;
    }
    if (!*button) {
      *button = new IconMenuButton(QStringLiteral("assets/rec.svg"), QString(), ToolbarTheme::accent, ToolbarTheme::accent, [weak] {
        if (auto s = weak.lock()) spawnLogged(s->recordingModel()->toggle(), QStringLiteral("session_record_screen"));
      });
      (*button)->setObjectName(QStringLiteral("cvToolbarRecord"));
      holder->setView(*button);
    }
    (*button)->setLook(QStringLiteral("assets/rec.svg"),
                       translate(*c, recording ? QStringLiteral("Stop session recording") : QStringLiteral("Start session recording")),
                       recording ? ToolbarTheme::red : ToolbarTheme::accent, recording ? ToolbarTheme::hoverRed : ToolbarTheme::accent);
  };
  refresh();
  // Permissions come from one model and the recording state from the other, so both are watched.
  // With holder as the context, Qt drops the connections when the holder is destroyed.
  QObject::connect(ffi->ffiModel(), &FfiModel::changed, holder, refresh);
  QObject::connect(ffi->recordingModel(), &RecordingModel::changed, holder, refresh);
  return holder;
}

QWidget *ToolbarMenus::closeMenu(cv::WindowContext &ctx, const QString &peerId, const std::shared_ptr<FFI> &ffi,
                                 std::function<QCoro::Task<bool>()> closeCancelled) {
  Q_UNUSED(ffi);
  QPointer<cv::WindowContext> c(&ctx);
  auto *button = new IconMenuButton(QStringLiteral("assets/close.svg"), translate(ctx, QStringLiteral("Close")), ToolbarTheme::red,
                                    ToolbarTheme::hoverRed, [c, peerId, closeCancelled] {
                                      spawnLogged(
                                          [](QPointer<cv::WindowContext> c, QString peerId,
                                             std::function<QCoro::Task<bool>()> cancelled) -> QCoro::Task<> {
                                            // Without a question to ask, the connection is closed
                                            // at once. An answer of true ends the task and leaves
                                            // the session open.
                                            if (cancelled && co_await cancelled()) co_return;
                                            // The window may have gone while the question was
                                            // open, so it is tested after the wait.
                                            if (c) closeConnection(*c, peerId);
                                          }(c, peerId, closeCancelled),
                                          QStringLiteral("Close"));
                                    });
  button->setObjectName(QStringLiteral("cvToolbarClose"));
  return button;
}
