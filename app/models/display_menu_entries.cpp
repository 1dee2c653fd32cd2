/*
 * Builds the entries of a session's display menus: toggles, cursor, privacy mode, codec, image
 * quality, view style and virtual displays. Each builder reads the peer's details and the
 * session's options at the time of the call, so an entry's value is a snapshot, and choosing an
 * entry runs its callback against the session bridge. An entry without a callback shows its state
 * but cannot be changed. Menus can outlive what they describe, so callbacks hold the window
 * through a guarded pointer and test it before use, and builders test it again after a wait.
 */
#include "models/display_menu_entries.h"

#include <QCoroFuture>
#include <QPointer>
#include <nlohmann/json.hpp>

#include "common/core_helpers.h"
#include "common/translate.h"
#include "common/window_routines.h"
#include "log.h"
#include "models/canvas_model.h"
#include "models/ffi_model.h"
#include "models/native_model.h"
#include "models/peer_info.h"
#include "models/peer_states.h"
#include "models/quality_monitor_model.h"
#include "models/session_ffi.h"
#include "models/session_prompts.h"
#include "utils/task_helpers.h"
#include "models/toolbar_rules.h"
#include "window_context.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

const QString kEntriesWindows = QStringLiteral("Windows");
const QString kEntriesAndroid = QStringLiteral("Android");

CorvaneImpl &entriesBind(cv::WindowContext &ctx) { return PlatformFFI::of(ctx).bind(); }

QString entriesTr(cv::WindowContext &ctx, const char *text) { return translate(ctx, QString::fromUtf8(text)); }

bool entriesVersionAtLeast(cv::WindowContext &ctx, const QString &version, const char *least) {
  return versionCmp(ctx, version, QString::fromLatin1(least)) >= 0;
}

// Permission P is allowed unless the map holds false for it.
bool entriesPermitted(const FFI &ffi, const char *key) {
  return ffi.ffiModel()->permissions().value(QString::fromLatin1(key), true);
}

// An empty text stands for privacy mode off, also when the peer has no state yet; otherwise it is
// the key of the active implementation.
QString entriesPrivacyState(cv::WindowContext &ctx, const QString &peerId) {
  auto s = PrivacyModeState::find(ctx, peerId);
  return s ? s->value() : QString();
}

// Toggles the session toggle option, then runs `then` with its new state.
QCoro::Task<> entriesToggleThen(QPointer<cv::WindowContext> ctx, QUuid sid, QString key, std::function<void(bool)> then) {
  // Callers test ctx just before the call. After the wait it needs a new test, because the window
  // may have closed meanwhile.
  co_await entriesBind(*ctx).sessionToggleOption(sid, key);
  if (!ctx) co_return;
  // The state is read back instead of inverted, so then gets what the session really holds after
  // the flip.
  const bool now = entriesBind(*ctx).sessionGetToggleOptionSync(sid, key);
  if (then) then(now);
}

// A check entry on a session toggle: checked as the toggle is, a change flips it.
TToggleMenu entriesToggleEntry(cv::WindowContext &ctx, const QUuid &sid, const char *label, const char *key, bool enabled,
                        std::function<void(bool)> then = nullptr) {
  TToggleMenu m;
  m.child = entriesTr(ctx, label);
  m.value = entriesBind(ctx).sessionGetToggleOptionSync(sid, QString::fromLatin1(key));
  // When not enabled, onChanged stays empty while the entry still shows its value.
  if (enabled) {
    QPointer<cv::WindowContext> guard(&ctx);
    const QString k = QString::fromLatin1(key);
    m.onChanged = [guard, sid, k, then](std::optional<bool> v) {
      if (!v || !guard) return;
      spawnLogged(entriesToggleThen(guard, sid, k, then), QStringLiteral("toggle ") + k);
    };
  }
  return m;
}

bool entriesFileClipboardPossible(cv::WindowContext &ctx, const PeerInfo &pi) {
  // Peers before 1.2.4 are judged by platform alone: a 1.2.3 peer qualifies if it runs Windows.
  // From 1.2.4 on, this side must have a file clipboard and the peer must list the key; its value
  // is not looked at.
  if (!entriesVersionAtLeast(ctx, pi.version, "1.2.4")) return pi.platform == kEntriesWindows;
  return entriesBind(ctx).mainHasFileClipboard() && pi.platformAdditions.is_object() &&
         pi.platformAdditions.contains("has_file_clipboard");
}

// Empty as long as the quality monitor holds no codec format, which callers treat as unknown.
QString entriesCodecFormat(const FFI &ffi) { return ffi.qualityMonitorModel()->data.codecFormat.value_or(QString()); }


}  // namespace

// ---------------------------------------------------------------------------------------------

QDateTime TogglePrivacyModeTime::get(cv::WindowContext &ctx) {
  auto t = ctx.registry().find<TogglePrivacyModeTime>();
  // Created on first use by either get or touch, so a get before the first touch returns the value
  // a new record starts with.
  if (!t) t = ctx.registry().put(std::make_shared<TogglePrivacyModeTime>(), {}, true);
  return t->value;
}

void TogglePrivacyModeTime::touch(cv::WindowContext &ctx) {
  auto t = ctx.registry().find<TogglePrivacyModeTime>();
  if (!t) t = ctx.registry().put(std::make_shared<TogglePrivacyModeTime>(), {}, true);
  // The privacy-mode entries below call this when they send a switch, so the time is that of the
  // last request, not of the peer's answer.
  t->value = QDateTime::currentDateTime();
}

void CustomImageQualityDialogSeam::install(cv::WindowContext &ctx, decltype(open) opener) {
  auto seam = std::make_shared<CustomImageQualityDialogSeam>();
  seam->open = std::move(opener);
  ctx.registry().put(std::move(seam), {}, true);
}

void CustomImageQualityDialogSeam::openFor(cv::WindowContext &ctx, const QUuid &sessionId, const QString &peerId,
                                           const std::shared_ptr<FFI> &ffi) {
  // The dialog is reached through an opener that the window installed in its registry. A window
  // without one gets a log line and nothing opens.
  auto seam = ctx.registry().find<CustomImageQualityDialogSeam>();
  if (seam && seam->open) return seam->open(sessionId, peerId, ffi);
  cv::log(QStringLiteral("customImageQualityDialog is not available here: ") + peerId);
}

bool allowDisplaySwitchInPrivacyMode(cv::WindowContext &, const PeerInfo &peerInfo, const QString &implKey) {
  // The window context plays no part in the decision; this overload just unpacks the platform and
  // version from the peer's details.
  return allowDisplaySwitchInPrivacyMode(peerInfo.platform, peerInfo.version, implKey);
}

// ---------------------------------------------------------------------------------------------
// Display toggles

QCoro::Task<std::vector<TToggleMenu>> toolbarDisplayToggle(QString peerId, std::shared_ptr<FFI> ffi) {
  std::vector<TToggleMenu> out;
  if (!ffi) co_return out;
  cv::WindowContext &ctx = ffi->context();
  QPointer<cv::WindowContext> guard(&ctx);
  CorvaneImpl &bind = entriesBind(ctx);
  const QUuid sid = ffi->sessionId;
  FfiModel *model = ffi->ffiModel();
  const PeerInfo &pi = *model->peerInfo();
  const bool remoteControl = ffi->connType == ConnType::defaultConn;
  const bool keyboard = model->keyboard();
  const bool viewOnly = model->viewOnly;
  // ffi is a by-value parameter and holds the session through the waits of this coroutine. The
  // callbacks live longer, so they get a weak pointer and do not keep a closed session alive.
  std::weak_ptr<FFI> weak = ffi;

  // After the flip the quality monitor checks the option again, so its display follows the new
  // state.
  out.push_back(entriesToggleEntry(ctx, sid, "Show quality monitor", "show-quality-monitor", true, [weak, sid](bool) {
    if (auto f = weak.lock()) spawnLogged(f->qualityMonitorModel()->checkShowQualityMonitor(sid),
                                          QStringLiteral("checkShowQualityMonitor"));
  }));
  // Mute needs the audio permission but not keyboard control, unlike the file, clipboard and lock
  // entries below.
  if (remoteControl && entriesPermitted(*ffi, "audio")) out.push_back(entriesToggleEntry(ctx, sid, "Mute", "disable-audio", true));
  if (remoteControl && keyboard && entriesPermitted(*ffi, "file") && entriesFileClipboardPossible(ctx, pi))
    out.push_back(entriesToggleEntry(ctx, sid, "Enable file copy and paste", "enable-file-copy-paste", !viewOnly));
  if (remoteControl && keyboard && entriesPermitted(*ffi, "clipboard")) {
    TToggleMenu m = entriesToggleEntry(ctx, sid, "Disable clipboard", "disable-clipboard", !viewOnly);
    // In view-only mode the clipboard entry is shown checked whatever the option holds, and it has
    // no callback, so the stored option stays untouched.
    if (viewOnly) m.value = true;
    out.push_back(std::move(m));
  }
  if (remoteControl && keyboard && pi.platform != kEntriesAndroid)
    out.push_back(entriesToggleEntry(ctx, sid, "Lock after session end", "lock-after-session-end", !viewOnly));

  const QString privacy = entriesPrivacyState(ctx, peerId);
  // Offered when the peer supports several UI sessions and has more than one display, the user's
  // default option turns the monitors toolbar on, and privacy mode is off or its implementation
  // allows switching displays.
  if (pi.isSupportMultiUiSession && (privacy.isEmpty() || allowDisplaySwitchInPrivacyMode(ctx, pi, privacy)) &&
      pi.displays.size() > 1 && bind.mainGetUserDefaultOption(QStringLiteral("show_monitors_toolbar")) == QLatin1String("Y")) {
    TToggleMenu m;
    m.child = entriesTr(ctx, "Show displays as individual windows");
    m.value = bind.sessionGetDisplaysAsIndividualWindows(sid) == QStringLiteral("Y");
    // Unlike the flip entries, this one writes the chosen state as Y or N, so sending the same
    // choice twice does no harm to the option.
    m.onChanged = [guard, sid](std::optional<bool> v) {
      if (!v || !guard) return;
      forgetLogged(entriesBind(*guard).sessionSetDisplaysAsIndividualWindows(sid, *v ? QStringLiteral("Y") : QStringLiteral("N")),
                   QStringLiteral("session_set_displays_as_individual_windows"));
    };
    out.push_back(std::move(m));
  }
  if (pi.isSupportMultiUiSession) {
    // These are the screens on this side, not the peer's displays; with a single one there is
    // nothing to spread the session over.
    const bool multiScreens = (co_await getScreenRectList(ctx)).size() > 1;
    // ctx and bind are references that depend on the window, so they must not be touched again
    // before this test.
    if (!guard) co_return out;
    if (multiScreens) {
      TToggleMenu m;
      m.child = entriesTr(ctx, "Use all my displays for the remote session");
      m.value = bind.sessionGetUseAllMyDisplaysForTheRemoteSession(sid) == QStringLiteral("Y");
      m.onChanged = [guard, sid](std::optional<bool> v) {
        if (!v || !guard) return;
        forgetLogged(entriesBind(*guard).sessionSetUseAllMyDisplaysForTheRemoteSession(sid, *v ? QStringLiteral("Y")
                                                                                         : QStringLiteral("N")),
                     QStringLiteral("session_set_use_all_my_displays_for_the_remote_session"));
      };
      out.push_back(std::move(m));
    }
  }
  const QString format = entriesCodecFormat(*ffi);
  // Needs a known format: with H264, or with no format reported yet, the entry is left out, and it
  // can appear the next time the menu is built.
  if (entriesVersionAtLeast(ctx, pi.version, "1.2.4") && (format == QLatin1String("AV1") || format == QLatin1String("VP9"))) {
    // The flip alone only stores the option; the callback then asks the session to change its
    // preferred codec so that the stream follows.
    out.push_back(entriesToggleEntry(ctx, sid, "True color (4:4:4)", "i444", true, [guard, sid](bool) {
      if (guard) forgetLogged(entriesBind(*guard).sessionChangePreferCodec(sid), QStringLiteral("session_change_prefer_codec"));
    }));
  }
  co_return out;
}

// ---------------------------------------------------------------------------------------------
// Cursor toggles

namespace {

void entriesSetShowRemoteCursor(QPointer<cv::WindowContext> ctx, const QString &peerId, bool on) {
  // Updates the state shared by the peer's views, separate from the session option. It does
  // nothing once the window is gone, so late callbacks may call it freely.
  if (ctx) setPeerState<ShowRemoteCursorState>(*ctx, peerId, on);
}

QCoro::Task<> entriesChooseFollowRemoteCursor(QPointer<cv::WindowContext> ctx, QUuid sid, QString peerId, bool showWasOff) {
  // Flips the follow option first, then derives the lock from the state read back, and last brings
  // the cursor display in line.
  co_await entriesBind(*ctx).sessionToggleOption(sid, QStringLiteral("follow-remote-cursor"));
  if (!ctx) co_return;
  const bool follow = entriesBind(*ctx).sessionGetToggleOptionSync(sid, QStringLiteral("follow-remote-cursor"));
  // While following is on, the lock takes the callback away from the show entry in toolbarCursor,
  // so the cursor cannot be hidden from there.
  setPeerState<ShowRemoteCursorLockState>(*ctx, peerId, follow);
  // showWasOff is the state from when the menu was built. With follow and show both off, choosing
  // follow ends with both on; with show already on, the flip below would hide the cursor, so it is
  // skipped.
  if (!showWasOff) co_return;
  co_await entriesBind(*ctx).sessionToggleOption(sid, QStringLiteral("show-remote-cursor"));
  if (!ctx) co_return;
  entriesSetShowRemoteCursor(ctx, peerId, entriesBind(*ctx).sessionGetToggleOptionSync(sid, QStringLiteral("show-remote-cursor")));
}

}  // namespace

QCoro::Task<std::vector<TToggleMenu>> toolbarCursor(QString peerId, std::shared_ptr<FFI> ffi) {
  std::vector<TToggleMenu> out;
  if (!ffi) co_return out;
  cv::WindowContext &ctx = ffi->context();
  QPointer<cv::WindowContext> guard(&ctx);
  CorvaneImpl &bind = entriesBind(ctx);
  const QUuid sid = ffi->sessionId;
  FfiModel *model = ffi->ffiModel();
  const PeerInfo &pi = *model->peerInfo();
  const bool viewOnly = model->viewOnly;
  const QString showKey = QStringLiteral("show-remote-cursor");

  // An Android peer, a cursor drawn into the picture or a Wayland peer gets none of the show and
  // follow entries.
  const bool base = pi.platform != kEntriesAndroid && !pi.cursorEmbedded() && !pi.isWayland();
  if (base) {
    // Showing all displays or several UI sessions leaves nothing to follow: the lock goes.
    if (pi.currentDisplay == -1 || bind.sessionIsMultiUiSession(sid))
      setPeerState<ShowRemoteCursorLockState>(ctx, peerId, false);
    // A 1.2.4 peer with two displays that shows display 1 in a single UI session gets the follow
    // entries; with currentDisplay -1 it does not.
    const bool follows = entriesVersionAtLeast(ctx, pi.version, "1.2.4") && pi.displays.size() > 1 &&
                         pi.currentDisplay != -1 && !bind.sessionIsMultiUiSession(sid);
    std::optional<TToggleMenu> follow, window;
    if (follows) {
      const bool followOn = bind.sessionGetToggleOptionSync(sid, QStringLiteral("follow-remote-cursor"));
      const bool showOn = bind.sessionGetToggleOptionSync(sid, showKey);
      // The lock is set from the option each time the menu is built, so it also follows a change
      // made elsewhere.
      setPeerState<ShowRemoteCursorLockState>(ctx, peerId, followOn);
      // Building the menu can change the session: following needs a visible cursor, so a session
      // that follows with the cursor hidden has it switched on here, in the option and in the
      // shared state.
      if (followOn && !showOn) {
        co_await bind.sessionToggleOption(sid, showKey);
        if (!guard) co_return out;
        entriesSetShowRemoteCursor(guard, peerId, bind.sessionGetToggleOptionSync(sid, showKey));
      }
      // The callback keeps showOn as read above, before the correction in the preceding block.
      follow = TToggleMenu{entriesTr(ctx, "Follow remote cursor"), followOn, [guard, sid, peerId, showOn](std::optional<bool> v) {
                             if (!v || !guard) return;
                             spawnLogged(entriesChooseFollowRemoteCursor(guard, sid, peerId, !showOn),
                                         QStringLiteral("follow-remote-cursor"));
                           }};
      window = entriesToggleEntry(ctx, sid, "Follow remote window focus", "follow-remote-window", true);
    }
    // Looked up after the steps above, so that the lock and the cursor state set there are seen in
    // the entry.
    auto shown = ShowRemoteCursorState::find(ctx, peerId);
    auto lock = ShowRemoteCursorLockState::find(ctx, peerId);
    TToggleMenu show;
    show.child = entriesTr(ctx, "Show remote cursor");
    // The shared state comes first; the session option is the fallback for a peer without one.
    show.value = shown ? shown->value() : bind.sessionGetToggleOptionSync(sid, showKey);
    // View-only mode and an active lock both leave the entry visible but unchangeable.
    if (!viewOnly && !(lock && lock->value())) {
      show.onChanged = [guard, sid, peerId, showKey](std::optional<bool> v) {
        if (!v || !guard) return;
        spawnLogged(entriesToggleThen(guard, sid, showKey, [guard, peerId](bool on) { entriesSetShowRemoteCursor(guard, peerId, on); }),
                    QStringLiteral("show-remote-cursor"));
      };
    }
    // The show entry is built last, since it depends on the follow state, but it is listed first.
    out.push_back(std::move(show));
    if (follow) out.push_back(std::move(*follow));
    if (window) out.push_back(std::move(*window));
  }
  // Outside the block above on purpose of its condition: a peer with an embedded cursor or on
  // Wayland can still get the zoom entry.
  if (pi.platform != kEntriesAndroid) {
    const QString style = (co_await bind.sessionGetViewStyle(sid)).value_or(QString());
    if (!guard) co_return out;
    // In the original style the entry is left out; an unset style reads as empty and keeps it.
    if (style != QLatin1String("original")) {
      auto option = PeerBoolOption::find(ctx, peerId, kZoomCursorOption);
      TToggleMenu zoom = entriesToggleEntry(ctx, sid, "Zoom cursor", "zoom-cursor", true, [guard, peerId](bool on) {
        if (!guard) return;
        // The option is looked up again when the callback runs, because the object found while
        // building may be gone by then.
        if (auto o = PeerBoolOption::find(*guard, peerId, kZoomCursorOption)) o->set(on);
      });
      // As with the show entry, the shared value wins over the session option read by
      // entriesToggleEntry.
      if (option) zoom.value = option->value();
      out.push_back(std::move(zoom));
    }
  }
  co_return out;
}

// ---------------------------------------------------------------------------------------------
// Privacy mode

bool checkDisplayAllowedForPrivacyMode(const std::shared_ptr<FFI> &ffi, const QString &implKey, std::optional<bool> on) {
  // Turning off, or no choice at all, is not restricted; the display test applies to turning on.
  if (on != true) return true;
  cv::WindowContext &ctx = ffi->context();
  const PeerInfo &pi = *ffi->ffiModel()->peerInfo();
  if (allowDisplaySwitchInPrivacyMode(ctx, pi, implKey)) return true;
  // Displays count from 0 here and from 1 in the prompt, so currentDisplay 0 is its Display 1.
  // Several UI sessions fail this test even on display 0, and the prompt follows.
  if (pi.currentDisplay == 0 && !entriesBind(ctx).sessionIsMultiUiSession(ffi->sessionId)) return true;
  SessionPrompts::of(ctx).messageBox(
      PromptSession{ffi, ffi->sessionId},
      MessageBoxPrompt{QStringLiteral("custom-nook-nocancel-hasclose"), QStringLiteral("info"),
                       QStringLiteral("Please switch to Display 1 first"), QString(), {}, {}, {}});
  return false;
}

std::vector<TToggleMenu> toolbarPrivacyMode(const QString &state, const std::shared_ptr<FFI> &ffi) {
  std::vector<TToggleMenu> out;
  if (!ffi) return out;
  cv::WindowContext &ctx = ffi->context();
  QPointer<cv::WindowContext> guard(&ctx);
  const bool allowed = entriesPermitted(*ffi, "privacy_mode");
  // Without the permission the menu is empty while privacy mode is off. While it is on, entries
  // remain so that the user can still turn it off.
  if (!allowed && state.isEmpty()) return out;
  const bool viewOnly = ffi->ffiModel()->viewOnly;
  const QUuid sid = ffi->sessionId;
  std::weak_ptr<FFI> weak = ffi;
  const json &additions = ffi->ffiModel()->peerInfo()->platformAdditions;
  const auto impls = additions.is_object() ? additions.find("supported_privacy_mode_impl") : additions.end();

  // The builder lambda captures by reference and is used within this call only; the onChanged it
  // creates holds its own copies and may outlive the call.
  const auto defaultEntry = [&](const QString &key, std::function<void()> action) {
    TToggleMenu m;
    m.child = entriesTr(ctx, "Privacy mode");
    m.value = !state.isEmpty();
    if (!viewOnly && (allowed || !state.isEmpty())) {
      m.onChanged = [weak, key, action](std::optional<bool> v) {
        auto f = weak.lock();
        // The display test comes before the action, so a refused request sends nothing and does
        // not touch the switch time.
        if (!v || !f || !checkDisplayAllowedForPrivacyMode(f, key, v)) return;
        action();
      };
    }
    return m;
  };

  if (!additions.is_object() || impls == additions.end()) {
    // A peer that sends no implementation list is switched through the plain privacy-mode option.
    // The key given here serves the display test and is not sent.
    out.push_back(defaultEntry(QStringLiteral("privacy_mode_impl_mag"), [guard, sid] {
      if (!guard) return;
      forgetLogged(entriesBind(*guard).sessionToggleOption(sid, QStringLiteral("privacy-mode")),
                   QStringLiteral("toggle privacy-mode"));
      TogglePrivacyModeTime::touch(*guard);
    }));
    return out;
  }
  // The list of [key, label] pairs; entries of another shape are skipped.
  std::vector<std::pair<QString, QString>> pairs;
  if (impls->is_array()) {
    for (const auto &p : *impls)
      if (p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string())
        pairs.emplace_back(QString::fromStdString(p[0].get<std::string>()), QString::fromStdString(p[1].get<std::string>()));
  }
  // A list that is not an array, is empty or holds no usable pair gives no entry, even while
  // privacy mode is on.
  if (pairs.empty()) return out;
  // A single implementation is shown under the general label Privacy mode, and its own label is
  // not used.
  if (pairs.size() == 1) {
    const QString key = pairs[0].first;
    // The direction is fixed when the menu is built: an empty state gives true, an active one
    // false. The callback sends it and does not use the value it is handed.
    const bool turnOn = state.isEmpty();
    out.push_back(defaultEntry(key, [guard, sid, key, turnOn] {
      if (!guard) return;
      forgetLogged(entriesBind(*guard).sessionTogglePrivacyMode(sid, key, turnOn), QStringLiteral("session_toggle_privacy_mode"));
      TogglePrivacyModeTime::touch(*guard);
    }));
    return out;
  }
  for (const auto &[key, label] : pairs) {
    // Without the permission, just the active implementation is listed; the others could not be
    // turned on.
    if (!allowed && key != state) continue;
    TToggleMenu m;
    m.child = translate(ctx, label);
    m.value = state == key;
    if (!viewOnly && (allowed || state == key)) {
      // key = key makes a copy of the loop's structured binding, which the callback needs after
      // the loop has ended.
      m.onChanged = [weak, guard, sid, key = key, allowed](std::optional<bool> v) {
        auto f = weak.lock();
        if (!v || !f || !guard) return;
        // The entry of an active implementation exists without the permission too, but then it may
        // switch off and not on.
        if (*v && !allowed) return;
        if (!checkDisplayAllowedForPrivacyMode(f, key, v)) return;
        TogglePrivacyModeTime::touch(*guard);
        forgetLogged(entriesBind(*guard).sessionTogglePrivacyMode(sid, key, *v), QStringLiteral("session_toggle_privacy_mode"));
      };
    }
    out.push_back(std::move(m));
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Codec, image quality, view style

QCoro::Task<std::vector<TRadioMenu>> toolbarCodec(std::shared_ptr<FFI> ffi) {
  std::vector<TRadioMenu> out;
  if (!ffi) co_return out;
  cv::WindowContext &ctx = ffi->context();
  QPointer<cv::WindowContext> guard(&ctx);
  const QUuid sid = ffi->sessionId;
  const QString alternatives = co_await entriesBind(ctx).sessionAlternativeCodecs(sid);
  if (!guard) co_return out;
  // The stored preference decides which radio entry is checked; when it is unset, group is empty
  // and none matches.
  const QString group = (co_await entriesBind(ctx).sessionGetOption(sid, QStringLiteral("codec-preference"))).value_or(QString());
  if (!guard) co_return out;

  // The order vp8, av1, h264, h265 is the index order used for the entries at the end.
  std::vector<bool> flags;
  try {
    const json codecs = parseBoundedJson(alternatives.toStdString());
    for (const char *key : {"vp8", "av1", "h264", "h265"}) {
      if (!codecs.is_object()) throw std::invalid_argument("not an object");
      // A missing codec counts as false. A value that is not a boolean throws, which leaves fewer
      // than four flags and so no menu at all.
      flags.push_back(codecs.contains(key) ? codecs.at(key).get<bool>() : false);
    }
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Show Codec Preference err=") + QString::fromUtf8(e.what()));
  }
  // With av1 as the one true flag the list is Auto, VP9, AV1. VP9 has no flag and is offered
  // whenever some other codec is; with four false flags there is no choice to show.
  if (flags.size() != 4 || std::none_of(flags.begin(), flags.end(), [](bool f) { return f; })) co_return out;

  const auto choose = [guard, sid](std::optional<QString> v) {
    if (!v || !guard) return;
    QPointer<cv::WindowContext> g = guard;
    // The codec change is requested after the preference has been stored, so the session finds the
    // new value. The window is the context of the continuation, which is not run once it is
    // destroyed.
    entriesBind(*guard).sessionPeerOption(sid, QStringLiteral("codec-preference"), *v).then(guard.data(), [g, sid] {
      if (g) forgetLogged(entriesBind(*g).sessionChangePreferCodec(sid), QStringLiteral("session_change_prefer_codec"));
    });
  };
  QString autoLabel = entriesTr(ctx, "Auto");
  const QString format = entriesCodecFormat(*ffi);
  // Reads for example Auto (VP9) while auto is the stored choice and a format is known; under a
  // fixed codec the format would say nothing about auto.
  if (group == QLatin1String("auto") && !format.isEmpty()) autoLabel += QStringLiteral(" (") + format + QStringLiteral(")");
  out.push_back({autoLabel, QStringLiteral("auto"), group, choose});
  if (flags[0]) out.push_back({QStringLiteral("VP8"), QStringLiteral("vp8"), group, choose});
  out.push_back({QStringLiteral("VP9"), QStringLiteral("vp9"), group, choose});
  if (flags[1]) out.push_back({QStringLiteral("AV1"), QStringLiteral("av1"), group, choose});
  if (flags[2]) out.push_back({QStringLiteral("H264"), QStringLiteral("h264"), group, choose});
  if (flags[3]) out.push_back({QStringLiteral("H265"), QStringLiteral("h265"), group, choose});
  co_return out;
}

QCoro::Task<std::vector<TRadioMenu>> toolbarImageQuality(QString peerId, std::shared_ptr<FFI> ffi) {
  std::vector<TRadioMenu> out;
  if (!ffi) co_return out;
  cv::WindowContext &ctx = ffi->context();
  QPointer<cv::WindowContext> guard(&ctx);
  const QUuid sid = ffi->sessionId;
  const QString group = (co_await entriesBind(ctx).sessionGetImageQuality(sid)).value_or(QString());
  if (!guard) co_return out;
  // Shared by the three fixed levels. The result is not waited for; the entry's group shows the
  // new level when the menu is next built.
  const auto set = [guard, sid](std::optional<QString> v) {
    if (!v || !guard) return;
    forgetLogged(entriesBind(*guard).sessionSetImageQuality(sid, *v), QStringLiteral("session_set_image_quality"));
  };
  out.push_back({entriesTr(ctx, "Good image quality"), QStringLiteral("best"), group, set});
  out.push_back({entriesTr(ctx, "Balanced"), QStringLiteral("balanced"), group, set});
  out.push_back({entriesTr(ctx, "Optimize reaction time"), QStringLiteral("low"), group, set});
  std::weak_ptr<FFI> weak = ffi;
  // Ignores its argument, so it also runs without a value. The dialog opens without waiting for
  // the quality to be stored, and the opener gets a null session if that has ended.
  out.push_back({entriesTr(ctx, "Custom"), QStringLiteral("custom"), group, [guard, sid, peerId, weak](std::optional<QString>) {
                   if (!guard) return;
                   forgetLogged(entriesBind(*guard).sessionSetImageQuality(sid, QStringLiteral("custom")),
                                QStringLiteral("session_set_image_quality"));
                   CustomImageQualityDialogSeam::openFor(*guard, sid, peerId, weak.lock());
                 }});
  co_return out;
}

QCoro::Task<std::vector<TRadioMenu>> toolbarViewStyle(std::shared_ptr<FFI> ffi) {
  std::vector<TRadioMenu> out;
  if (!ffi) co_return out;
  cv::WindowContext &ctx = ffi->context();
  QPointer<cv::WindowContext> guard(&ctx);
  const QUuid sid = ffi->sessionId;
  const QString group = (co_await entriesBind(ctx).sessionGetViewStyle(sid)).value_or(QString());
  if (!guard) co_return out;
  std::weak_ptr<FFI> weak = ffi;
  const auto set = [guard, sid, weak](std::optional<QString> v) {
    if (!v || !guard) return;
    // The canvas update waits until the style is stored, because it would otherwise work with the
    // old one. The session is held weakly in between and may be gone.
    entriesBind(*guard).sessionSetViewStyle(sid, *v).then(guard.data(), [weak] {
      if (auto f = weak.lock()) spawnLogged(f->canvasModel()->updateViewStyle(), QStringLiteral("updateViewStyle"));
    });
  };
  out.push_back({entriesTr(ctx, "Scale original"), QStringLiteral("original"), group, set});
  out.push_back({entriesTr(ctx, "Scale adaptive"), QStringLiteral("adaptive"), group, set});
  out.push_back({entriesTr(ctx, "Scale custom"), QStringLiteral("custom"), group, set});
  co_return out;
}

// ---------------------------------------------------------------------------------------------
// Virtual displays

bool showVirtualDisplayMenu(const std::shared_ptr<FFI> &ffi) {
  if (!ffi) return false;
  const PeerInfo &pi = *ffi->ffiModel()->peerInfo();
  // An installed Windows peer with one of the two kinds of virtual display driver;
  // getVirtualDisplayMenuChildren relies on this to pick between them.
  return pi.platform == kEntriesWindows && pi.isInstalled() && (pi.isCorvaneIdd() || pi.isThirdPartyIdd());
}

VirtualDisplayMenu getVirtualDisplayMenuChildren(const std::shared_ptr<FFI> &ffi, const QString &peerId,
                                                 std::function<void()> callback) {
  VirtualDisplayMenu menu;
  if (!showVirtualDisplayMenu(ffi)) return menu;
  cv::WindowContext &ctx = ffi->context();
  QPointer<cv::WindowContext> guard(&ctx);
  const QUuid sid = ffi->sessionId;
  const PeerInfo &pi = *ffi->ffiModel()->peerInfo();
  // While privacy mode is on, the menu still shows the displays and their count, but no action is
  // attached.
  const bool free = entriesPrivacyState(ctx, peerId).isEmpty();
  // Makes an action for later. The index is 1 to 4 for one of the peer's own displays, 0 to add or
  // remove one with the third-party driver, and -1 for all of them.
  const auto toggle = [guard, sid, callback](int index, bool on) {
    return [guard, sid, callback, index, on] {
      if (!guard) return;
      forgetLogged(entriesBind(*guard).sessionToggleVirtualDisplay(sid, index, on), QStringLiteral("session_toggle_virtual_display"));
      // Runs as soon as the request is sent, without waiting for its result, and it may be empty.
      if (callback) callback();
    };
  };
  menu.plugOutAllLabel = entriesTr(ctx, "Plug out all");
  if (pi.isCorvaneIdd()) {
    menu.kind = VirtualDisplayMenu::Kind::own;
    const QList<int> plugged = pi.CorvaneVirtualDisplays();
    // Four fixed slots, each with its own state: with 1 and 3 plugged in, the first and third
    // entries are checked.
    for (int i = 1; i <= 4; ++i) {
      TToggleMenu m;
      m.child = entriesTr(ctx, "Virtual display") + QLatin1Char(' ') + QString::number(i);
      m.value = plugged.contains(i);
      if (free)
        m.onChanged = [toggle, i](std::optional<bool> v) {
          if (v) toggle(i, *v)();
        };
      menu.displays.push_back(std::move(m));
    }
    if (free) menu.plugOutAll = toggle(-1, false);
  } else {
    menu.kind = VirtualDisplayMenu::Kind::thirdParty;
    menu.count = pi.thirdPartyVirtualDisplayCount();
    // The count limits the actions: at 0 there is nothing to remove, so minus and plug out all
    // stay empty, and at 4 plus does. At 2 the three are present.
    if (free && menu.count != 0) menu.minus = toggle(0, false);
    if (free && menu.count != 4) menu.plus = toggle(0, true);
    if (free && menu.count != 0) menu.plugOutAll = toggle(-1, false);
  }
  return menu;
}
