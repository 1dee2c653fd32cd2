// Peer information, the displays it reports and switching between them.
#include <QPointer>
#include <algorithm>
#include <cstdint>
#include <optional>

#include "corvane_abi.h"

#include "common/window_routines.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/canvas_model.h"
#include "models/chat_model.h"
#include "models/cursor_model.h"
#include "models/elevation_model.h"
#include "models/ffi_model.h"
#include "models/file_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/peer_states.h"
#include "models/session_ffi.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "models/terminal_model.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

QString textAt(const json &e, const char *key) { return QString::fromStdString(e.at(key).get<std::string>()); }

// Surrounding blanks are allowed, so " 2 " gives 2; an empty text or "1.5" throws, with `what`
// naming the field in the message.
int parseInt(const QString &s, const char *what) {
  bool ok = false;
  const int v = s.trimmed().toInt(&ok);
  if (!ok) throw std::runtime_error(std::string(what) + " is not a decimal integer");
  return v;
}

// A display side the peer reports: 0 to CORVANE_MAX_DISPLAY_SIDE pixels. A larger one is refused
// where it enters, so that no frame, texture or geometry sum is ever computed from it.
bool validSide(int64_t v) { return v >= 0 && v <= CORVANE_MAX_DISPLAY_SIDE; }

// A JSON document carried as text; a value that is not a text is taken as the document itself.
json decodeDocument(const json &value) {
  if (value.is_string()) return parseBoundedJson(value.get<std::string>());
  throw std::runtime_error("not a text");
}

}  // namespace

// Does not reject a display for a bad field: a number that is missing, of the wrong type or out of
// range keeps the RemoteDisplay default. The width must be read before the scale, which is derived
// from it.
RemoteDisplay FfiModel::evtToDisplay(const json &evt) {
  RemoteDisplay d;
  auto num = [&](const char *k) -> const json * {
    auto it = evt.find(k);
    return it != evt.end() && it->is_number() ? &*it : nullptr;
  };
  if (auto v = num("x")) d.x = v->get<double>();
  if (auto v = num("y")) d.y = v->get<double>();
  auto side = [&](const char *k) -> std::optional<int> {
    auto v = num(k);
    if (!v || !v->is_number_integer()) return std::nullopt;
    const bool huge = v->is_number_unsigned() && v->get<uint64_t>() > uint64_t(CORVANE_MAX_DISPLAY_SIDE);
    if (!huge && validSide(v->get<int64_t>())) return static_cast<int>(v->get<int64_t>());
    cv::log(QStringLiteral("display ") + QString::fromUtf8(k) + QStringLiteral(" out of range: ") +
            QString::fromStdString(v->dump()));
    return std::nullopt;
  };
  if (auto v = side("width")) d.width = *v;
  if (auto v = side("height")) d.height = *v;
  auto ce = evt.find("cursor_embedded");
  d.cursorEmbedded = ce != evt.end() && ce->is_number_integer() && ce->get<int>() == 1;
  if (auto v = side("original_width")) d.originalWidth = *v;
  if (auto v = side("original_height")) d.originalHeight = *v;
  d.scale = 1.0;
  auto sw = evt.find("scaled_width");
  if (sw != evt.end() && !sw->is_null()) {
    // The scale is the real width over the scaled one, but at least 1: a width of 3840 with a
    // scaled_width of 1920 gives 2.0, while 1280 with 1920 would give 0.67 and is raised to 1.0.
    // Text and number are both accepted. Zero, a negative number, a fraction or an unknown width
    // leaves 1.0 and a log line.
    const QString swText = sw->is_string() ? QString::fromStdString(sw->get<std::string>()) : QString::fromStdString(sw->dump());
    bool ok = false;
    const int w = swText.toInt(&ok);
    if (ok && w > 0 && d.width > 0) {
      d.scale = std::max(static_cast<double>(d.width) / w, 1.0);
    } else {
      cv::log(QStringLiteral("Invalid scaled_width (") + swText + QStringLiteral(") or width (") + QString::number(d.width) +
              QStringLiteral("), using default scale 1.0"));
    }
  }
  return d;
}

// Takes a list of sizes, or an object holding one under "resolutions". If the document cannot be
// read, that is logged and the earlier list stays, since peerInfo_ is assigned only after the
// whole list has been built. A single bad entry is merely skipped.
void FfiModel::handleResolutions(const json &value) {
  try {
    json doc = decodeDocument(value);
    if (doc.is_object()) doc = doc.at("resolutions");
    if (!doc.is_array()) throw std::runtime_error("not a list");
    QList<Resolution> list;
    for (const auto &e : doc) {
      if (!e.is_object()) continue;
      auto w = e.find("width");
      auto h = e.find("height");
      if (w == e.end() || h == e.end() || !w->is_number_integer() || !h->is_number_integer()) continue;
      const auto wi = w->get<int64_t>();
      const auto hi = h->get<int64_t>();
      if (wi <= 0 || hi <= 0 || !validSide(wi) || !validSide(hi)) continue;
      list.append(Resolution{static_cast<int>(wi), static_cast<int>(hi)});
    }
    // Widest first, and the taller first among equal widths: 800x600, 1920x1080 and 1920x1200 end
    // up as 1920x1200, 1920x1080, 800x600.
    std::sort(list.begin(), list.end(), [](const Resolution &a, const Resolution &b) {
      return a.width != b.width ? a.width > b.width : a.height > b.height;
    });
    peerInfo_->resolutions = list;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to parse resolutions:") + QString::fromUtf8(e.what()));
  }
}

bool FfiModel::isPeerAndroid() const { return peerInfo_->platform == QStringLiteral("Android"); }
bool FfiModel::isPeerLinux() const { return peerInfo_->platform == QStringLiteral("Linux"); }

bool FfiModel::isOriginalResolution() const {
  auto d = peerInfo_->tryGetDisplayIfNotAllDisplay();
  return d && d->isOriginalResolution();
}

// -1 stands for an original size the peer did not report. The 0x0 of a virtual display counts as
// set. Without a single selected display the answer is false.
bool FfiModel::isOriginalResolutionSet() const {
  auto d = peerInfo_->tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth != -1 && d->originalHeight != -1;
}

bool FfiModel::isVirtualDisplayResolution() const {
  auto d = peerInfo_->tryGetDisplayIfNotAllDisplay();
  return d && d->originalWidth == 0 && d->originalHeight == 0;
}

// Takes in the peer information of a new connection, or the cached copy when another window hands
// the session over. Required fields are read with calls that throw, so a missing one stops the
// handling there, with the earlier fields already stored. Only after the fields and displays are
// in does it raise isSet, settle the keyboard mode and tell listeners.
QCoro::Task<> FfiModel::handlePeerInfo(json event, QString peerId, bool cached) {
  // Both can vanish during a wait: the model itself, or the PeerInfo after clear() has replaced
  // it. They are checked after each wait, so the handler ends instead of writing through a deleted
  // object.
  QPointer<FfiModel> self(this);
  QPointer<PeerInfo> pi(peerInfo_);
  cv::WindowContext &ctx = context_;
  CorvaneImpl &bind = PlatformFFI::of(ctx).bind();
  const QUuid sid = sessionId;
  ConnType kind = ConnType::defaultConn;
  if (auto ffi = parent.lock()) {
    kind = ffi->connType;
    ffi->chatModel()->voiceCallStatus.set(VoiceCallStatus::notStarted);
  }
  spawnLogged(_queryAuditGuid(peerId), QStringLiteral("_queryAuditGuid"));
  // Stored for a later hand-over to another window, without the resolution list, which a cached
  // pass does not read either.
  cachedPeerData.peerInfo = event;
  if (cachedPeerData.peerInfo.is_object()) cachedPeerData.peerInfo.erase("resolutions");
  forgetLogged(bind.mainLoadRecentPeers(), QStringLiteral("main_load_recent_peers"));
  if (const auto session = promptSession(sessionId)) prompts().dismissAll(*session);

  pi->version = textAt(event, "version");
  pi->isSupportMultiUiSession = bind.isSupportMultiUiSession(pi->version);
  pi->username = textAt(event, "username");
  pi->hostname = textAt(event, "hostname");
  pi->platform = textAt(event, "platform");
  pi->sasEnabled = event.contains("sas_enabled") && textAt(event, "sas_enabled") == QStringLiteral("true");

  const int d = parseInt(textAt(event, "current_display"), "current_display");
  // Set only while unset, so a later peer information for the same object keeps the first reported
  // display as the primary one.
  if (pi->primaryDisplay == -1) pi->primaryDisplay = d;
  // With a second session to the same peer open, this one keeps the display it shows instead of
  // jumping to the reported one.
  if (bind.peerGetSessionsCount(peerId, connTypeIndex(kind)) <= 1) pi->currentDisplay = d;
  setPeerState<CurrentDisplayState>(ctx, peerId, pi->currentDisplay);

  // A peer information with displays arms the wait for the first image here, before anything
  // below waits: the image notice that follows this event on the stream may be handled during
  // such a wait, and it must end this connection's wait rather than be undone by a later arming.
  if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
    bool hasDisplays = false;
    try {
      const json list = decodeDocument(event.at("displays"));
      hasDisplays = list.is_array() && !list.empty();
    } catch (const std::exception &) {
      // Reported below, where the displays are read.
    }
    if (hasDisplays) {
      waitForFirstImage.set(true);
      waitingAfterRenderSwitch = false;
    }
  }

  // An Android peer forces touch mode. Otherwise the local option decides, where only "Y" turns it
  // on; if that is empty the session's option counts, where any non-empty value does.
  if (pi->platform == QStringLiteral("Android")) {
    touchMode = true;
  } else {
    const QString local = bind.mainGetLocalOption(QStringLiteral("touch-mode"));
    if (local.isEmpty()) {
      const auto sessionOpt = co_await bind.sessionGetOption(sid, QStringLiteral("touch-mode"));
      if (!self || !pi) co_return;
      touchMode = sessionOpt && !sessionOpt->isEmpty();
    } else {
      touchMode = local == QStringLiteral("Y");
    }
  }

  if (kind == ConnType::fileTransfer) {
    if (auto ffi = parent.lock()) spawnLogged(ffi->fileModel()->onReady(), QStringLiteral("FileModel.onReady"));
  } else if (kind == ConnType::terminal) {
    if (auto ffi = parent.lock()) {
      const auto terminals = ffi->terminalModels();
      // Releases the session before the waits, so that this loop does not keep it alive.
      ffi.reset();
      for (const auto &[tid, model] : terminals) {
        co_await model->onReady();
        if (!self || !pi) co_return;
      }
    }
  } else if (kind == ConnType::defaultConn || kind == ConnType::viewCamera) {
    const json list = decodeDocument(event.at("displays"));
    if (!list.is_array()) throw std::runtime_error("displays is not a list");
    QList<RemoteDisplay> displays;
    // Each entry yields one display, even one with bad fields, because positions in this list
    // serve as the display numbers.
    for (const auto &e : list) displays.append(evtToDisplay(e));
    pi->setDisplays(displays);
    if (pi->currentDisplay < displays.size()) spawnLogged(updateCurDisplay(sid), QStringLiteral("updateCurDisplay"));

    // Restore of the display the user chose before a reconnect.
    std::optional<int> restore;
    const auto m = lastSelectedMonitor;
    // A choice equal to the peer's current display needs no restore. -1 asks for all displays and
    // needs at least one; other numbers must lie in the new list. With two displays, -1, 0 and 1
    // can be restored and 2 is dropped. The option to use all local screens takes precedence, as
    // tryUseAllMyDisplaysForTheRemoteSession assigns the displays itself.
    if (!cached && m && *m != d) {
      const bool useAll = bind.sessionGetUseAllMyDisplaysForTheRemoteSession(sid).value_or(QString()) == QStringLiteral("Y");
      const int count = static_cast<int>(displays.size());
      if (!useAll && !(*m == -1 && count == 0) && *m >= -1 && *m < count) restore = *m;
    }
    // Assigned even when empty, with the old timer cancelled next, so a restore left from an
    // earlier peer information cannot run against this display list.
    pendingMonitorRestore = restore;
    cancelTimer(pendingMonitorRestoreTimer);
    if (restore) {
      std::weak_ptr<FFI> weak = parent;
      pendingMonitorRestoreTimer = makeSingleShot(pendingMonitorRestoreDelayMs, [weak] {
        if (auto ffi = weak.lock()) ffi->_applyPendingMonitorRestore();
      });
    }

    // Displays mean the connection works, so the retry delay and the offline window start afresh
    // for the next loss.
    if (!displays.isEmpty()) {
      reconnectTimeout = 1;
      offlineRetryStart.reset();
      resetRestartReconnectState();
    }

    const json features = decodeDocument(event.at("features"));
    auto pm = features.is_object() ? features.find("privacy_mode") : features.end();
    pi->features.privacyMode = features.is_object() && pm != features.end() && pm->is_boolean() && pm->get<bool>();

    if (!cached) handleResolutions(event.contains("resolutions") ? event["resolutions"] : json());
    if (auto ffi = parent.lock()) ffi->elevationModel()->onPeerInfo(*pi);
    if (kind == ConnType::defaultConn) {
      setViewOnly(peerId, bind.sessionGetToggleOptionSync(sid, QStringLiteral("view-only")));
      setShowMyCursor(bind.sessionGetToggleOptionSync(sid, QStringLiteral("show-my-cursor")));
    }
    // A document that fails to decode is logged and the rest goes on, unlike the displays and
    // features above. An accepted one replaces the stored object as a whole, whereas
    // handlePlatformAdditions merges.
    auto pa = event.find("platform_additions");
    if (pa != event.end() && !(pa->is_string() && pa->get<std::string>().empty()) && !pa->is_null()) {
      try {
        json decoded = decodeDocument(*pa);
        if (!decoded.is_object()) throw std::runtime_error("not an object");
        pi->platformAdditions = decoded;
      } catch (const std::exception &e) {
        cv::log(QStringLiteral("Failed to decode platformAdditions ") + QString::fromUtf8(e.what()));
      }
    }
  }

  pi->isSet.set(true);
  StateGlobal::instance(ctx).resetLastResolutionGroupValues(peerId);
  co_await checkDesktopKeyboardMode();
  if (!self || !pi) co_return;
  if (auto ffi = parent.lock()) {
    QPointer<InputModel> input(ffi->inputModel());
    ffi.reset();
    co_await input->updateKeyboardMode();
    if (!self || !pi) co_return;
  }
  // Sent only after the keyboard mode is settled, so listeners that rebuild see the updated state.
  emit changed();
  if (!cached) spawnLogged(tryUseAllMyDisplaysForTheRemoteSession(peerId), QStringLiteral("tryUseAllMyDisplays"));
}

// Applies a changed display list during a session. If the shown display still exists, or all are
// shown, only the geometry is refreshed. Otherwise the user is told and the session moves to a
// display that is left, or learns that there are none.
QCoro::Task<> FfiModel::handleSyncPeerInfo(json event, QUuid sid, QString peerId) {
  PeerInfo *pi = peerInfo_;
  auto it = event.find("displays");
  if (it != event.end()) {
    if (!cachedPeerData.peerInfo.is_object()) cachedPeerData.peerInfo = json::object();
    // Keeps the cached information current, so a window that takes over later starts from this
    // list.
    cachedPeerData.peerInfo["displays"] = *it;
    const json list = decodeDocument(*it);
    if (!list.is_array()) throw std::runtime_error("displays is not a list");
    QList<RemoteDisplay> displays;
    for (const auto &e : list) displays.append(evtToDisplay(e));
    pi->setDisplays(displays);
    const int count = static_cast<int>(displays.size());
    if (pi->currentDisplay == -1 || (pi->currentDisplay >= 0 && pi->currentDisplay < count)) {
      spawnLogged(updateCurDisplay(sid), QStringLiteral("updateCurDisplay"));
    } else if (count > 0) {
      if (const auto session = promptSession(sid))
        prompts().messageBox(*session, MessageBoxPrompt{QStringLiteral("custom-nook-nocancel-hasclose-info"),
                                                        QStringLiteral("Prompt"),
                                                        QStringLiteral("display_is_plugged_out_msg"), {}, {}, {}, {}});
      // Falls back to the primary display, or to 0 when that is unknown or gone as well: with two
      // displays left, a primary of 1 is used and a primary of 2 becomes 0.
      int n = pi->primaryDisplay;
      if (n == -1 || n >= count) n = 0;
      forgetLogged(PlatformFFI::of(context_).bind().sessionSwitchDisplay(true, sid, {n}),
                   QStringLiteral("session_switch_display"));
      // With multi-UI support the session changes its own display at once. Without it,
      // currentDisplay follows when a switch_display event reaches handleSwitchDisplay.
      if (pi->isSupportMultiUiSession) switchToNewDisplay(n, sid, peerId);
    } else {
      if (const auto session = promptSession(sid))
        prompts().messageBox(*session, MessageBoxPrompt{QStringLiteral("nocancel-error"), QStringLiteral("Prompt"),
                                                        QStringLiteral("No Displays"), {}, {}, {}, {}});
    }
  }
  if (auto ffi = parent.lock()) {
    QPointer<CanvasModel> canvas(ffi->canvasModel());
    QTimer::singleShot(scrollStyleRecheckDelayMs, this, [canvas] {
      if (canvas) spawnLogged(canvas->updateScrollStyle(), QStringLiteral("updateScrollStyle"));
    });
  }
  emit changed();
  co_return;
}

QCoro::Task<> FfiModel::handlePlatformAdditions(json event) {
  auto it = event.find("platform_additions");
  if (it == event.end()) co_return;
  PeerInfo *pi = peerInfo_;
  if (!pi->platformAdditions.is_object()) pi->platformAdditions = json::object();
  const bool empty = it->is_null() || (it->is_string() && it->get<std::string>().empty());
  try {
    if (!empty) {
      const json sent = decodeDocument(*it);
      if (!sent.is_object()) throw std::runtime_error("not an object");
      for (const auto &[k, v] : sent.items()) pi->platformAdditions[k] = v;
      // For these two keys absence carries meaning: an event that leaves one out, or an empty
      // text, erases the stored entry. Any other absent key keeps its old value.
      for (const char *k : {"corvane_virtual_displays", "thirdparty_virtual_displays"})
        if (!sent.contains(k)) pi->platformAdditions.erase(k);
    } else {
      pi->platformAdditions.erase("corvane_virtual_displays");
      pi->platformAdditions.erase("thirdparty_virtual_displays");
    }
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to decode platformAdditions ") + QString::fromUtf8(e.what()));
  }
  if (!cachedPeerData.peerInfo.is_object()) cachedPeerData.peerInfo = json::object();
  // Written back as text, the form handlePeerInfo decodes when the cached information is replayed.
  cachedPeerData.peerInfo["platform_additions"] = pi->platformAdditions.dump();
  co_return;
}

// ---- RemoteDisplay switching ----

std::optional<QRectF> FfiModel::_getDisplaysRect(const QList<RemoteDisplay> &displays, bool useDisplayScale) const {
  // Computes the bounding rectangle of the displays; an empty list gives nothing rather than an
  // empty rectangle.
  if (displays.isEmpty()) return std::nullopt;
  if (isPeerLinux()) useDisplayScale = true;
  double left = 0, top = 0, right = 0, bottom = 0;
  bool first = true;
  for (const auto &d : displays) {
    double w = d.width;
    double h = d.height;
    if (useDisplayScale) {
      const double s = d.scale > 1 ? d.scale : 1.0;
      // Fractions are cut off: 2560 at a scale of 1.5 is 1706.67 and counts as 1706. Only the size
      // is divided; x and y are used as the peer sent them.
      w = static_cast<double>(static_cast<int64_t>(d.width / s));
      h = static_cast<double>(static_cast<int64_t>(d.height / s));
    }
    // The first display sets all four edges. Starting from zero would pull the origin in: a lone
    // display at x 1920 would get a left edge of 0.
    if (first) {
      left = d.x;
      top = d.y;
      right = d.x + w;
      bottom = d.y + h;
      first = false;
    } else {
      left = std::min(left, d.x);
      top = std::min(top, d.y);
      right = std::max(right, d.x + w);
      bottom = std::max(bottom, d.y + h);
    }
  }
  return QRectF(QPointF(left, top), QPointF(right, bottom));
}

std::optional<QRectF> FfiModel::displaysRect() const { return _getDisplaysRect(peerInfo_->getCurDisplays(), false); }

// Covers all displays of the peer in scaled sizes, whereas displaysRect covers the current ones
// and scales only for a Linux peer.
std::optional<QRectF> FfiModel::globalDisplaysRect() const { return _getDisplaysRect(peerInfo_->displays, true); }

// Brings the cursor origin, the view style and the reported sizes in line with the current
// displays. It returns early while their rectangle is unchanged, so callers need not check for a
// change first.
QCoro::Task<> FfiModel::updateCurDisplay(QUuid sid, bool updateCursorPos) {
  QPointer<FfiModel> self(this);
  // The session object can outlive its window's context while the view style is asked for.
  QPointer<cv::WindowContext> ctx(&context_);
  const auto r = displaysRect();
  if (!r) co_return;
  if (rect && rect->left() == r->left() && rect->top() == r->top() && rect->right() == r->right() &&
      rect->bottom() == r->bottom())
    co_return;
  // Runs before rect is overwritten, because it needs the old origin to tell a move from a mere
  // change of size.
  if (!rect || r->left() != rect->left() || r->top() != rect->top()) {
    if (auto ffi = parent.lock()) ffi->cursorModel()->updateDisplayOrigin(r->left(), r->top(), updateCursorPos);
  }
  // Stored before the wait, so a second call for the same rectangle during it returns early.
  rect = r;
  if (auto ffi = parent.lock()) {
    QPointer<CanvasModel> canvas(ffi->canvasModel());
    ffi.reset();
    co_await canvas->updateViewStyle(updateCursorPos);
    if (!self || !ctx) co_return;
  }
  _updateSessionWidthHeight(sid);
  if (auto ffi = parent.lock()) {
    if (ffi->inputModel()->relativeMouseMode()) ffi->inputModel()->updatePointerLockCenter();
  }
}

void FfiModel::_updateSessionWidthHeight(const QUuid &sid) {
  if (!rect) return;
  const double w = rect->right() - rect->left();
  const double h = rect->bottom() - rect->top();
  if (w <= 0 || h <= 0) {
    cv::log(QStringLiteral("invalid display size (") + QString::number(w) + QStringLiteral(",") + QString::number(h) +
            QStringLiteral(")"));
    return;
  }
  CorvaneImpl &bind = PlatformFFI::of(context_).bind();
  const auto cur = peerInfo_->getCurDisplays();
  auto setSize = [&](int index, const RemoteDisplay &d) {
    // A negative side is raised to 0 first; cast straight to an unsigned type it would become a
    // huge number.
    forgetLogged(bind.sessionSetSize(sid, static_cast<uintptr_t>(index), static_cast<uintptr_t>(std::max(d.width, 0)),
                                     static_cast<uintptr_t>(std::max(d.height, 0))),
                 QStringLiteral("session_set_size"));
  };
  if (cur.size() == 1) {
    // A lone display keeps its real number: when only display 2 is shown, index 2 is reported,
    // although its position in this list is 0.
    const int index = peerInfo_->currentDisplay == -1 ? 0 : peerInfo_->currentDisplay;
    setSize(index, cur.first());
    return;
  }
  for (int i = 0; i < cur.size(); ++i) setSize(i, cur[i]);
}

void FfiModel::handleSwitchDisplay(const json &event, const QUuid &sid, const QString &peerId) {
  PeerInfo *pi = peerInfo_;
  const int i = parseInt(textAt(event, "display"), "display");
  // Every key is read before anything changes, so a malformed event leaves the state as it was.
  auto number = [&](const char *k, double fallback) {
    // A text that does not parse gives the fallback, but a missing key throws in textAt.
    bool ok = false;
    const double v = textAt(event, k).toDouble(&ok);
    return ok ? v : fallback;
  };
  auto integer = [&](const char *k, int fallback) {
    bool ok = false;
    const int v = textAt(event, k).toInt(&ok);
    return ok ? v : fallback;
  };
  // Unlike the two above, this accepts a missing key: -1 then says that no original size is known.
  auto optionalInteger = [&](const char *k) {
    auto it = event.find(k);
    if (it == event.end() || !it->is_string()) return -1;
    bool ok = false;
    const int v = QString::fromStdString(it->get<std::string>()).toInt(&ok);
    return ok ? v : -1;
  };
  RemoteDisplay next;
  next.x = number("x", 0);
  next.y = number("y", 0);
  next.width = integer("width", 1080);
  next.height = integer("height", 720);
  next.cursorEmbedded = integer("cursor_embedded", 0) == 1;
  next.originalWidth = optionalInteger("original_width");
  next.originalHeight = optionalInteger("original_height");

  if (!validSide(next.width) || !validSide(next.height)) {
    cv::log(QStringLiteral("switch_display: size ") + QString::number(next.width) + QLatin1Char('x') +
            QString::number(next.height) + QStringLiteral(" out of range"));
    return;
  }
  if (next.originalWidth > CORVANE_MAX_DISPLAY_SIDE || next.originalHeight > CORVANE_MAX_DISPLAY_SIDE)
    next.originalWidth = next.originalHeight = -1;
  if (i < 0 || i >= pi->displays.size()) {
    cv::log(QStringLiteral("switch_display: display ") + QString::number(i) + QStringLiteral(" is not one of the ") +
            QString::number(pi->displays.size()) + QStringLiteral(" displays"));
    return;
  }

  ConnType kind = ConnType::defaultConn;
  if (auto ffi = parent.lock()) kind = ffi->connType;
  CorvaneImpl &bind = PlatformFFI::of(context_).bind();
  if (pi->currentDisplay != -1) {
    // With several sessions to the same peer, an event about another display is ignored, so this
    // session keeps its own view.
    if (bind.peerGetSessionsCount(peerId, connTypeIndex(kind)) > 1 && i != pi->currentDisplay) return;
    if (!pi->isSupportMultiUiSession) pi->currentDisplay = i;
  }
  // The event's scale is not read, so the one known from the display list is taken over before
  // that entry is replaced.
  next.scale = pi->scaleOfDisplay(i);
  pi->replaceDisplay(i, next);
  if (!pi->isSupportMultiUiSession || i == pi->currentDisplay)
    spawnLogged(updateCurDisplay(sid), QStringLiteral("updateCurDisplay"));
  if (!pi->isSupportMultiUiSession) setPeerState<CurrentDisplayState>(context_, peerId, i);
  if (!pi->isSupportMultiUiSession || pi->currentDisplay == i)
    handleResolutions(event.contains("resolutions") ? event.at("resolutions") : json());
  emit changed();
}

void FfiModel::switchToNewDisplay(int display, const QUuid &sid, const QString &peerId, bool updateCursorPos) {
  // Set first, because updateCurDisplay takes its rectangle from the current display. Nothing here
  // tells the peer; handleSyncPeerInfo sends sessionSwitchDisplay itself beforehand.
  peerInfo_->currentDisplay = display;
  spawnLogged(updateCurDisplay(sid, updateCursorPos), QStringLiteral("updateCurDisplay"));
  setPeerState<CurrentDisplayState>(context_, peerId, display);
}

QCoro::Task<> FfiModel::handleFollowCurrentDisplay(json event, QUuid sid, QString peerId) {
  PeerInfo *pi = peerInfo_;
  if (!event.contains("display_idx")) {
    emit changed();
    co_return;
  }
  // A session that shows all displays does not follow.
  if (pi->currentDisplay == -1) co_return;
  const int d = parseInt(textAt(event, "display_idx"), "display_idx");
  if (d < 0 || d >= pi->displays.size()) {
    cv::log(QStringLiteral("follow_current_display: display ") + QString::number(d) + QStringLiteral(" is not one of the ") +
            QString::number(pi->displays.size()) + QStringLiteral(" displays"));
    co_return;
  }
  pi->currentDisplay = d;
  setPeerState<CurrentDisplayState>(context_, peerId, d);
  forgetLogged(PlatformFFI::of(context_).bind().sessionSwitchDisplay(true, sid, {d}),
               QStringLiteral("session_switch_display"));
  emit changed();
}

// Spreads the peer's displays over the local screens, display i on screen i: this window takes the
// first pair, and the others open in tabs or windows of their own. It needs the option set to "Y",
// multi-UI support, and more than one display and screen.
QCoro::Task<> FfiModel::tryUseAllMyDisplaysForTheRemoteSession(QString peerId) {
  QPointer<FfiModel> self(this);
  QPointer<cv::WindowContext> ctx(&context_);
  CorvaneImpl &bind = PlatformFFI::of(context_).bind();
  const QUuid sid = sessionId;
  if (bind.sessionGetUseAllMyDisplaysForTheRemoteSession(sid).value_or(QString()) != QStringLiteral("Y")) co_return;
  if (!peerInfo_->isSupportMultiUiSession || peerInfo_->displays.size() <= 1) co_return;
  const QList<QRectF> screens = co_await getScreenRectList(*ctx);
  if (!self || !ctx || screens.size() <= 1) co_return;
  forgetLogged(bind.sessionSwitchDisplay(true, sid, {0}), QStringLiteral("session_switch_display"));
  // peerInfo_ is read anew after the wait, because clear() may have replaced it meanwhile.
  peerInfo_->currentDisplay = 0;
  setPeerState<CurrentDisplayState>(*ctx, peerId, 0);
  tryMoveToScreenAndSetFullscreen(*ctx, screens.first());
  // The shorter list sets the number of pairs: three displays on two screens give 2, so display 1
  // is opened and display 2 is left out, while the full count of three is still passed on.
  const int n = std::min(static_cast<int>(peerInfo_->displays.size()), static_cast<int>(screens.size()));
  const int count = static_cast<int>(peerInfo_->displays.size());
  for (int i = 1; i < n; ++i) openMonitorInNewTabOrWindow(*ctx, i, peerId, count, screens[i]);
}
