// The session's peer state, the hand-over data and the event dispatcher.
#include "models/ffi_model.h"

#include <QClipboard>
#include <QGuiApplication>

#include "common/close_connection.h"
#include "generated_bridge.h"
#include "log.h"
#include "models/ab_model.h"
#include "models/chat_model.h"
#include "models/cm_file_model.h"
#include "models/cursor_model.h"
#include "utils/task_helpers.h"
#include "models/file_model.h"
#include "models/input_model.h"
#include "models/native_model.h"
#include "models/peer_states.h"
#include "models/quality_monitor_model.h"
#include "models/recording_model.h"
#include "models/server_model.h"
#include "models/session_ffi.h"
#include "window_env.h"
#include "utils/json_limits.h"

using nlohmann::json;

// ---- CachedPeerData ----

void CachedPeerData::addCursorData(const json &event) {
  // The id's JSON text is the key, so the number 5 and the text "5" count as different cursors,
  // and events without an id share one entry. cursorIndex_ holds positions in cursorDataList, so
  // entries may only be replaced or appended: removing or reordering them would leave the index
  // pointing at the wrong cursor.
  auto it = event.find("id");
  const QString key = it == event.end() ? QString() : QString::fromStdString(it->dump());
  auto known = cursorIndex_.find(key);
  if (known != cursorIndex_.end()) {
    cursorDataList[*known] = event;
    return;
  }
  cursorIndex_.insert(key, cursorDataList.size());
  cursorDataList.push_back(event);
}

QString CachedPeerData::toString() const {
  // ordered_json writes keys in the order of insertion, whereas plain json would sort them by
  // name.
  nlohmann::ordered_json perms = nlohmann::ordered_json::object();
  for (auto it = permissions->cbegin(); it != permissions->cend(); ++it) perms[it.key().toStdString()] = it.value();
  nlohmann::ordered_json out;
  out["updatePrivacyMode"] = updatePrivacyMode;
  out["peerInfo"] = peerInfo;
  out["cursorDataList"] = cursorDataList;
  out["lastCursorId"] = lastCursorId;
  out["permissions"] = perms;
  out["secure"] = secure;
  out["direct"] = direct;
  out["streamType"] = streamType.toStdString();
  // Compact output on one line. Bytes that are not valid UTF-8 are replaced, as the default error
  // handler would throw and lose the whole hand-over.
  return QString::fromStdString(out.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Builds the result in a local object and lets the first missing or mistyped key throw, so the
// caller gets either complete data or nothing.
std::optional<CachedPeerData> CachedPeerData::fromString(const QString &text) {
  try {
    const json j = parseBoundedJson(text.toStdString());
    if (!j.is_object()) throw std::runtime_error("not an object");
    auto object = [&](const char *key) -> const json & {
      const json &v = j.at(key);
      if (!v.is_object()) throw std::runtime_error(std::string(key) + " is not an object");
      return v;
    };
    CachedPeerData d;
    d.updatePrivacyMode = object("updatePrivacyMode");
    d.peerInfo = object("peerInfo");
    d.lastCursorId = object("lastCursorId");
    const json &list = j.at("cursorDataList");
    if (!list.is_array()) throw std::runtime_error("cursorDataList is not a list");
    for (const auto &e : list) {
      if (!e.is_object()) throw std::runtime_error("cursorDataList holds a non-object");
      // Goes through addCursorData rather than copying the list, which rebuilds cursorIndex_ and
      // merges entries that repeat an id.
      d.addCursorData(e);
    }
    for (const auto &[k, v] : object("permissions").items()) {
      if (!v.is_boolean()) throw std::runtime_error("permission " + k + " is not a bool");
      d.permissions->insert(QString::fromStdString(k), v.get<bool>());
    }
    d.secure = j.at("secure").get<bool>();
    d.direct = j.at("direct").get<bool>();
    d.streamType = QString::fromStdString(j.at("streamType").get<std::string>());
    return d;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to parse CachedPeerData: ") + QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

// ---- FfiModel ----

FfiModel::FfiModel(cv::WindowContext &context, std::weak_ptr<FFI> parentRef)
    : parent(std::move(parentRef)), context_(context), permissions_(std::make_shared<PermissionMap>()) {
  peerInfo_ = new PeerInfo(this);
  clear();
  if (auto p = parent.lock()) sessionId = p->sessionId;
  // From here on both pointers lead to one map, so a permission change reaches toString() without
  // a copy. Pointing only one of them at a new map would break that link.
  cachedPeerData.permissions = permissions_;
}

FfiModel::~FfiModel() = default;

// The timer is a child of the model, and the connection has the model as its context, so the
// action does not run once the model is gone. The timer fields are QPointers, which turn null when
// the timer is deleted.
QTimer *FfiModel::makeSingleShot(int ms, std::function<void()> action) {
  auto *t = new QTimer(this);
  t->setSingleShot(true);
  connect(t, &QTimer::timeout, this, [t, action = std::move(action)] {
    // Scheduled first, so the timer goes away even if the action replaces the pointer to it. The
    // deletion waits for the event loop, which keeps this closure alive while the action it holds
    // runs.
    t->deleteLater();
    action();
  });
  t->start(ms);
  return t;
}

void FfiModel::cancelTimer(QPointer<QTimer> &timer) {
  if (timer) {
    timer->stop();
    timer->deleteLater();
  }
  // The QPointer would clear itself only once the deferred deletion has run; until then a check
  // for a pending timer would still find the stopped one.
  timer = nullptr;
}

// Gives the constructor its starting state too. Timers are cancelled along with the values, so
// that a restore or retry planned for the old connection does not act on the new state.
void FfiModel::clear() {
  PeerInfo *old = peerInfo_;
  peerInfo_ = new PeerInfo(this);
  if (old) {
    // The new object is already in place, so a listener that calls peerInfo() from this signal
    // gets the new one, while the old one still exists for those that have to let go of it.
    emit peerInfoReplaced();
    old->deleteLater();  // handlers in flight hold it through a QPointer
  }
  lastSelectedMonitor.reset();
  _cancelPendingMonitorRestore();
  secure.reset();
  direct.reset();
  cancelTimer(retryReconnectTimer);
  resetRestartReconnectState();
  clearPermissions();
  cancelTimer(waitForImageTimer);
  cancelTimer(screenshotTimer);
}

void FfiModel::_cancelPendingMonitorRestore() {
  cancelTimer(pendingMonitorRestoreTimer);
  pendingMonitorRestore.reset();
}

// ---- Dispatcher ----

namespace {

using Handler = QCoro::Task<> (*)(FfiModel *m, json e, QUuid sid, QString pid);

// A missing key gives a null text, so the callers' comparisons with "true" come out false.
QString text(const json &e, const char *key) {
  auto it = e.find(key);
  if (it == e.end()) return {};
  return QString::fromStdString(it->get<std::string>());  // a non-text value ends the event's handling
}

// Answers false while the window's type is unset, so handlers limited to certain windows do
// nothing there.
bool isWindowOf(cv::WindowContext &ctx, std::initializer_list<DesktopType> kinds) {
  const auto t = WindowEnv::of(ctx).currentDesktopType;
  if (!t) return false;
  for (auto k : kinds)
    if (*t == k) return true;
  return false;
}

std::shared_ptr<FFI> globalFfi(cv::WindowContext &ctx) { return ctx.registry().find<FFI>(); }

// The table is built on the first call and shared by all models, so a handler keeps no state of
// its own and reaches the session through m. Handlers are lambdas without captures, turned into
// function pointers: their arguments, taken by value, live in the coroutine frame, whereas
// captures would live in the closure and could be gone after a wait. Work started with spawnLogged
// lets dispatch return before it ends; co_await makes dispatch wait for it.
const QHash<QString, Handler> &handlers() {
  static const QHash<QString, Handler> table = [] {
    QHash<QString, Handler> t;
    t.insert(QStringLiteral("msgbox"), +[](FfiModel *m, json e, QUuid sid, QString) -> QCoro::Task<> {
      m->handleMsgBox(e, sid);
      co_return;
    });
    t.insert(QStringLiteral("toast"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      m->handleToast(e);
      co_return;
    });
    t.insert(QStringLiteral("set_multiple_windows_session"), +[](FfiModel *m, json e, QUuid sid, QString) -> QCoro::Task<> {
      m->handleMultipleWindowsSession(e, sid);
      co_return;
    });
    // Spawned, so dispatch returns at the first wait inside handlePeerInfo, and later events can
    // be handled while it is still suspended. That is why handlePeerInfo arms the first-image wait
    // before it waits for anything itself.
    t.insert(QStringLiteral("peer_info"), +[](FfiModel *m, json e, QUuid, QString pid) -> QCoro::Task<> {
      spawnLogged(m->handlePeerInfo(std::move(e), pid, false), QStringLiteral("peer_info"));
      co_return;
    });
    t.insert(QStringLiteral("sync_peer_info"), +[](FfiModel *m, json e, QUuid sid, QString pid) -> QCoro::Task<> {
      spawnLogged(m->handleSyncPeerInfo(std::move(e), sid, pid), QStringLiteral("sync_peer_info"));
      co_return;
    });
    t.insert(QStringLiteral("sync_platform_additions"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      spawnLogged(m->handlePlatformAdditions(std::move(e)), QStringLiteral("sync_platform_additions"));
      co_return;
    });
    t.insert(QStringLiteral("connection_ready"), +[](FfiModel *m, json e, QUuid, QString pid) -> QCoro::Task<> {
      // The two flags travel as text: only "true" counts as true, and a missing key counts as
      // false. A value that is not text throws before setConnectionType is reached.
      m->setConnectionType(pid, text(e, "secure") == QStringLiteral("true"), text(e, "direct") == QStringLiteral("true"),
                           text(e, "stream_type"));
      m->resetRestartReconnectState();
      co_return;
    });
    t.insert(QStringLiteral("switch_display"), +[](FfiModel *m, json e, QUuid sid, QString pid) -> QCoro::Task<> {
      m->handleSwitchDisplay(e, sid, pid);
      co_return;
    });
    t.insert(QStringLiteral("cursor_data"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      m->updateLastCursorId(e);
      co_await m->handleCursorData(std::move(e));
    });
    t.insert(QStringLiteral("cursor_id"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      m->updateLastCursorId(e);
      m->handleCursorId(e);
      co_return;
    });
    t.insert(QStringLiteral("cursor_position"), +[](FfiModel *m, json e, QUuid, QString pid) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) co_await ffi->cursorModel()->updateCursorPosition(std::move(e), pid);
    });
    t.insert(QStringLiteral("clipboard"), +[](FfiModel *, json e, QUuid, QString) -> QCoro::Task<> {
      // A missing or non-text content throws here, before the clipboard is touched, so a malformed
      // event leaves the user's clipboard as it was.
      const QString content = QString::fromStdString(e.at("content").get<std::string>());
      if (auto *cb = QGuiApplication::clipboard()) cb->setText(content);
      co_return;
    });
    t.insert(QStringLiteral("permission"), +[](FfiModel *m, json e, QUuid, QString pid) -> QCoro::Task<> {
      m->updatePermission(e, pid);
      co_return;
    });
    t.insert(QStringLiteral("chat_client_mode"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock())
        spawnLogged(ffi->chatModel()->receive(ChatModel::clientModeID, text(e, "text")), QStringLiteral("chat"));
      co_return;
    });
    t.insert(QStringLiteral("chat_server_mode"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      auto ffi = m->parent.lock();
      if (!ffi) co_return;
      // toInt() gives 0 on failure, which could pass for an id, so a bad id is refused through ok
      // rather than delivered as chat 0.
      bool ok = false;
      const int id = text(e, "id").toInt(&ok);
      if (!ok) throw std::runtime_error("chat_server_mode: id is not a number");
      spawnLogged(ffi->chatModel()->receive(id, text(e, "text")), QStringLiteral("chat"));
    });
    t.insert(QStringLiteral("terminal_response"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->routeTerminalResponse(e);
      co_return;
    });
    t.insert(QStringLiteral("file_dir"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->fileModel()->receiveFileDir(e);
      co_return;
    });
    t.insert(QStringLiteral("empty_dirs"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->fileModel()->receiveEmptyDirs(e);
      co_return;
    });
    t.insert(QStringLiteral("job_progress"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->fileModel()->jobController.tryUpdateJobProgress(e);
      co_return;
    });
    t.insert(QStringLiteral("job_done"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      // Only a weak reference and a QPointer cross the wait: a shared pointer held here would keep
      // the session object alive until jobDone finishes. After the wait both are checked, and the
      // listing is refreshed only if jobDone asked for it.
      std::weak_ptr<FFI> weak = m->parent;
      auto ffi = weak.lock();
      if (!ffi) co_return;
      QPointer<FileModel> files(ffi->fileModel());
      ffi.reset();
      const bool refresh = co_await files->jobController.jobDone(std::move(e));
      if (refresh && files && !weak.expired()) co_await files->refreshAll();
    });
    t.insert(QStringLiteral("job_error"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->fileModel()->handleJobError(e);
      co_return;
    });
    t.insert(QStringLiteral("override_file_confirm"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->fileModel()->postOverrideFileConfirm(e);
      co_return;
    });
    t.insert(QStringLiteral("load_last_job"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->fileModel()->jobController.loadLastJob(e);
      co_return;
    });
    t.insert(QStringLiteral("update_folder_files"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->fileModel()->jobController.updateFolderFiles(e);
      co_return;
    });
    t.insert(QStringLiteral("add_connection"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->serverModel()->addConnection(e);
      co_return;
    });
    t.insert(QStringLiteral("on_client_remove"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->serverModel()->onClientRemove(e);
      co_return;
    });
    t.insert(QStringLiteral("update_quality_status"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->qualityMonitorModel()->updateQualityStatus(e);
      co_return;
    });
    t.insert(QStringLiteral("update_block_input_state"), +[](FfiModel *m, json e, QUuid, QString pid) -> QCoro::Task<> {
      m->updateBlockInputState(e, pid);
      co_return;
    });
    t.insert(QStringLiteral("update_privacy_mode"), +[](FfiModel *m, json, QUuid sid, QString pid) -> QCoro::Task<> {
      spawnLogged(m->updatePrivacyMode(sid, pid), QStringLiteral("update_privacy_mode"));
      co_return;
    });
    t.insert(QStringLiteral("show_elevation"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      auto ffi = m->parent.lock();
      if (!ffi) co_return;
      // The value may come as text or as a JSON boolean: dump() turns true into the text "true",
      // so both forms compare alike. A missing key counts as false.
      auto it = e.find("show");
      const QString show = it == e.end() ? QString()
                           : it->is_string() ? QString::fromStdString(it->get<std::string>())
                                             : QString::fromStdString(it->dump());
      ffi->serverModel()->setShowElevation(show == QStringLiteral("true"));
    });
    t.insert(QStringLiteral("cancel_msgbox"), +[](FfiModel *m, json e, QUuid sid, QString) -> QCoro::Task<> {
      m->cancelMsgBox(e, sid);
      co_return;
    });
    t.insert(QStringLiteral("switch_back"), +[](FfiModel *m, json e, QUuid sid, QString) -> QCoro::Task<> {
      // The window context may go away during the wait below, so it is held by a QPointer and the
      // connection is closed only if the window is still there.
      QPointer<cv::WindowContext> ctx(&m->context());
      auto it = e.find("peer_id");
      const QString peer = it == e.end() ? QString()
                           : it->is_string() ? QString::fromStdString(it->get<std::string>())
                                             : QString::fromStdString(it->dump());
      co_await PlatformFFI::of(*ctx).bind().sessionSwitchSides(sid);
      if (ctx) closeConnection(*ctx, peer);
    });
    t.insert(QStringLiteral("portable_service_running"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      m->_handlePortableServiceRunning(e);
      co_return;
    });
    t.insert(QStringLiteral("on_url_scheme_received"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      m->onUrlSchemeReceived(e);
      co_return;
    });
    t.insert(QStringLiteral("on_voice_call_waiting"), +[](FfiModel *m, json, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->chatModel()->onVoiceCallWaiting();
      co_return;
    });
    t.insert(QStringLiteral("on_voice_call_started"), +[](FfiModel *m, json, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->chatModel()->onVoiceCallStarted();
      co_return;
    });
    t.insert(QStringLiteral("on_voice_call_closed"), +[](FfiModel *m, json, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->chatModel()->onVoiceCallClosed();
      co_return;
    });
    t.insert(QStringLiteral("on_voice_call_incoming"), +[](FfiModel *m, json, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->chatModel()->onVoiceCallIncoming();
      co_return;
    });
    t.insert(QStringLiteral("update_voice_call_state"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->serverModel()->updateVoiceCallState(e);
      co_return;
    });
    t.insert(QStringLiteral("fingerprint"), +[](FfiModel *m, json e, QUuid, QString pid) -> QCoro::Task<> {
      setPeerState<FingerprintState>(m->context(), pid, text(e, "fingerprint"));
      co_return;
    });
    t.insert(QStringLiteral("sync_peer_hash_password_to_personal_ab"),
             +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
               // Windows other than the main one drop the event. So does an event without both
               // keys, since text() would turn the missing one into a null id or hash.
               if (!isWindowOf(m->context(), {DesktopType::main})) co_return;
               if (!e.contains("id") || !e.contains("hash")) co_return;
               if (auto g = globalFfi(m->context()))
                 spawnLogged(g->abModel()->changePersonalHashPassword(text(e, "id"), text(e, "hash")),
                             QStringLiteral("sync_peer_hash_password_to_personal_ab"));
             });
    t.insert(QStringLiteral("cm_file_transfer_log"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      // Goes to the FFI registered for the window, not to this model's parent session.
      if (auto g = globalFfi(m->context())) g->cmFileModel()->onFileTransferLog(e);
      co_return;
    });
    t.insert(QStringLiteral("sync_peer_option"), +[](FfiModel *m, json e, QUuid, QString pid) -> QCoro::Task<> {
      m->_handleSyncPeerOption(e, pid);
      co_return;
    });
    t.insert(QStringLiteral("follow_current_display"), +[](FfiModel *m, json e, QUuid sid, QString pid) -> QCoro::Task<> {
      spawnLogged(m->handleFollowCurrentDisplay(std::move(e), sid, pid), QStringLiteral("follow_current_display"));
      co_return;
    });
    t.insert(QStringLiteral("use_texture_render"), +[](FfiModel *m, json e, QUuid sid, QString) -> QCoro::Task<> {
      m->_handleUseTextureRender(e, sid);
      co_return;
    });
    t.insert(QStringLiteral("selected_files"), +[](FfiModel *, json, QUuid, QString) -> QCoro::Task<> { co_return; });
    t.insert(QStringLiteral("send_emptry_dirs"), +[](FfiModel *, json, QUuid, QString) -> QCoro::Task<> { co_return; });
    t.insert(QStringLiteral("record_status"), +[](FfiModel *m, json e, QUuid, QString) -> QCoro::Task<> {
      if (!isWindowOf(m->context(), {DesktopType::remote, DesktopType::viewCamera})) co_return;
      if (auto ffi = m->parent.lock()) ffi->recordingModel()->updateStatus(text(e, "start") == QStringLiteral("true"));
    });
    t.insert(QStringLiteral("printer_request"), +[](FfiModel *m, json e, QUuid sid, QString) -> QCoro::Task<> {
      m->_handlePrinterRequest(e, sid);
      co_return;
    });
    t.insert(QStringLiteral("screenshot"), +[](FfiModel *m, json e, QUuid sid, QString) -> QCoro::Task<> {
      m->_handleScreenshot(e, sid);
      co_return;
    });
    t.insert(QStringLiteral("exit_relative_mouse_mode"), +[](FfiModel *m, json, QUuid, QString) -> QCoro::Task<> {
      if (auto ffi = m->parent.lock()) ffi->inputModel()->exitRelativeMouseModeWithKeyRelease();
      co_return;
    });
    return t;
  }();
  return table;
}

}  // namespace

// An event that is not an object, or whose name is missing or not text, keeps the empty name; no
// handler has that name, so it ends in the log line like an unknown event. The arguments are taken
// by value because a handler may still be waiting when the caller's own copies are gone. What an
// awaited handler throws passes through here to the caller.
QCoro::Task<> FfiModel::dispatch(json event, QUuid sid, QString pid) {
  QString name;
  if (event.is_object()) {
    auto it = event.find("name");
    if (it != event.end() && it->is_string()) name = QString::fromStdString(it->get<std::string>());
  }
  const auto &table = handlers();
  auto h = table.constFind(name);
  if (h == table.constEnd()) {
    cv::log(QStringLiteral("Event is not handled in the fixed branch: ") + name);
    co_return;
  }
  // The handler gets a bare pointer to this model, so one that waits must not touch m afterwards
  // without a check of its own.
  co_await (*h)(this, std::move(event), sid, pid);
}

// The returned function may outlive the model: the QPointer makes it drop events once the model is
// gone. It fixes the session and peer ids at this call, so a change of either needs a new
// listener.
FfiModel::EventDispatcher FfiModel::startEventListener(const QUuid &sid, const QString &pid) {
  QPointer<FfiModel> self(this);
  return [self, sid, pid](json event) -> QCoro::Task<> {
    if (!self) co_return;
    co_await self->dispatch(std::move(event), sid, pid);
  };
}

// Installs this session's dispatcher as the window's event callback. Exceptions of awaited
// handlers, such as one for a missing key, end in the catch: the event is dropped with a log line
// and the callback's caller sees no failure. Work started with spawnLogged runs apart from this
// wait, so its failures do not arrive here.
void FfiModel::updateEventListener(const QUuid &sid, const QString &pid) {
  auto dispatcher = startEventListener(sid, pid);
  PlatformFFI::of(context_).setEventCallback([dispatcher](json event) -> QCoro::Task<> {
    try {
      co_await dispatcher(std::move(event));
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to handle event: ") + QString::fromUtf8(e.what()));
    }
  });
}

// Replays what another window gathered, in this order: connection notice, connection type, peer
// information, cursor shapes, then the cursor in use. The data is taken by value so that it lives
// in the coroutine frame across the waits.
QCoro::Task<> FfiModel::handleCachedPeerData(CachedPeerData data, QString peerId) {
  QPointer<FfiModel> self(this);
  handleMsgBox(json{{"type", "success"}, {"title", "Successful"}, {"text", "Connected, waiting for image..."}, {"link", ""}},
               sessionId);
  spawnLogged(updatePrivacyMode(sessionId, peerId), QStringLiteral("updatePrivacyMode"));
  setConnectionType(peerId, data.secure, data.direct, data.streamType);
  // The cached flag leaves out what belongs to a fresh connection: the resolution list, the
  // restore of a chosen display and the spreading over local screens.
  co_await handlePeerInfo(data.peerInfo, peerId, true);
  if (!self) co_return;
  for (const auto &cursor : data.cursorDataList) {
    if (auto ffi = parent.lock()) {
      auto it = cursor.find("id");
      ffi->cursorModel()->id = it != cursor.end() && it->is_string() ? QString::fromStdString(it->get<std::string>())
                                                                      : QString();
    }
    co_await handleCursorData(cursor);
    if (!self) co_return;
  }
  // lastCursorId starts as an empty object, so nothing is replayed if no cursor id was stored. It
  // comes last because the loop above has changed the cursor model's id for each shape; without
  // this step the model would be left with the id of the last shape in the list.
  if (!data.lastCursorId.empty()) {
    updateLastCursorId(data.lastCursorId);
    handleCursorId(data.lastCursorId);
  }
}
