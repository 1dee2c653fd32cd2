/*
 * Mirrors the controlled side's state from the core: connection status, shown password with its
 * options, and the connected clients. A timer polls the core, while events edit the client list
 * between polls; in the connection-manager window a disagreement over the number of clients makes
 * the whole list load again. Effects on windows, tabs and chat go through the shell hooks, which
 * the constructor completes before using them. Coroutines that touch the model after a wait first
 * check that it still exists, and changes are announced through notify().
 */
#include "server_model.h"

#include <QCoroFuture>

#include "generated_bridge.h"
#include "log.h"
#include "native_model.h"
#include "common/translate.h"
#include "common/window_routines.h"
#include "utils/json_limits.h"

using nlohmann::json;

namespace {

constexpr int kPollIntervalMs = 500;
// The 13th consecutive empty tick of the connection-manager window closes it.
constexpr int kEmptyTicksBeforeClose = 12;

// A JSON string gives its bare text, without the quotes dump() would add; other values give their
// JSON form.
QString textForm(const json &v) { return v.is_string() ? QString::fromStdString(v.get<std::string>()) : QString::fromStdString(v.dump()); }

// Throws instead of returning an empty text. The handlers read their fields before they change
// anything, so a malformed event leaves the client list as it was.
QString eventText(const json &event, const char *key) {
  if (!event.is_object() || !event.contains(key)) throw std::runtime_error(std::string("missing key '") + key + "'");
  const json &v = event.at(key);
  if (!v.is_string()) throw std::runtime_error(std::string("key '") + key + "' is not a text");
  return QString::fromStdString(v.get<std::string>());
}

// A call whose result nobody waits for: its failure is logged, never lost silently.
template <typename T>
void fireAndForget(QFuture<T> future, const QString &what) {
  future.onFailed([what](const std::exception &e) {
    cv::log(what + QStringLiteral(" failed: ") + errorText(e));
    // The handler has to yield a T for the continued future; the value itself goes unused.
    if constexpr (!std::is_void_v<T>) return T{};
  });
}

}  // namespace

SvcStatus svcStatusFromNum(int statusNum) {
  if (statusNum == 0) return SvcStatus::connecting;
  if (statusNum == 1) return SvcStatus::ready;
  return SvcStatus::notReady;
}

ServerModel::ServerModel(cv::WindowContext &context, QObject *parent, ServerModelShell shellHooks)
    : QObject(parent), shell(std::move(shellHooks)), context_(context) {
  // Must come before the first tr_() below, which translates through shell.translate.
  connectDefaultHooks();
  idPlaceholder_ = tr_(QStringLiteral("Generating ..."));
  serverId_ = idPlaceholder_;
  serverPassword_ = tr_(QStringLiteral("Generating ..."));

  // Once the constructor has returned: one tick right away when the options are synchronised.
  QTimer::singleShot(0, this, [this] { firstRefresh(); });

  pollTimer_ = new QTimer(this);
  pollTimer_->setInterval(kPollIntervalMs);
  connect(pollTimer_, &QTimer::timeout, this, [this] { tick(); });
  pollTimer_->start();
  // A session's model can outlive its window for the moments the session's close still takes; with
  // the window's context gone it has no core to ask any more, and stops as when it is disposed.
  connect(&context, &QObject::destroyed, this, [this] { dispose(); });
}

ServerModel::~ServerModel() { dispose(); }

// Hooks the owner left empty go to what this window has. The window control only ever acts on the
// connection-manager window: the main window is not shown, raised or minimised by incoming
// connections. What belongs to the connection-manager window and the chat, which this window may
// not have, is logged.
void ServerModel::connectDefaultHooks() {
  // The hooks can run after the context is gone, so they hold it through a QPointer: translation
  // then returns its input and the window hooks do nothing. isCmWindow is read when a hook runs,
  // not when it is installed.
  QPointer<cv::WindowContext> ctx(&context_);
  if (!shell.translate)
    shell.translate = [ctx](const QString &text) { return ctx ? translate(*ctx, text) : text; };
  if (!shell.windowOnTop)
    shell.windowOnTop = [this, ctx] {
      if (ctx && isCmWindow) windowOnTop(*ctx, std::nullopt);
    };
  if (!shell.minimiseWindow)
    shell.minimiseWindow = [this, ctx] {
      if (ctx && isCmWindow && ctx->window()) ctx->window()->showMinimized();
    };
  if (!shell.closeWindow)
    shell.closeWindow = [this, ctx] {
      if (ctx && isCmWindow && ctx->window()) ctx->window()->close();
    };
  if (!shell.showCmWindow) shell.showCmWindow = [] { cv::log(QStringLiteral("ServerModel: no connection manager window to show")); };
  if (!shell.hideCmWindow) shell.hideCmWindow = [] { cv::log(QStringLiteral("ServerModel: no connection manager window to hide")); };
  if (!shell.addTab)
    shell.addTab = [](const std::shared_ptr<Client> &client) {
      cv::log(QStringLiteral("ServerModel: no connection manager tab for connection %1").arg(client->id));
    };
  if (!shell.removeTab)
    shell.removeTab = [](int index) { cv::log(QStringLiteral("ServerModel: no connection manager tab %1 to remove").arg(index)); };
  if (!shell.jumpToTab)
    shell.jumpToTab = [](int index) { cv::log(QStringLiteral("ServerModel: no connection manager tab %1 to select").arg(index)); };
  if (!shell.updateConnIdOfKey)
    shell.updateConnIdOfKey = [](const QString &, int connId) {
      cv::log(QStringLiteral("ServerModel: no chat to move to connection %1").arg(connId));
    };
  if (!shell.updateEventListener) {
    // Without an owner's dispatcher the model takes the controlled side's events from the window
    // itself, once, however often the service is started.
    shell.updateEventListener = [this, ctx] {
      if (!ctx) return;
      // Each name needs its branch in handleEvent(), which turns down names it does not know.
      static const char *const kEvents[] = {"add_connection", "on_client_remove", "update_voice_call_state",
                                            "show_elevation"};
      // The dispatcher keeps the handler, possibly for longer than this model lives, so the
      // handler checks a QPointer instead of relying on the captured this.
      QPointer<ServerModel> self(this);
      for (const char *name : kEvents) {
        const QString event = QString::fromLatin1(name);
        PlatformFFI::of(*ctx).registerEventHandler(
            event, QStringLiteral("server-model"),
            [self, event](json e) -> QCoro::Task<> {
              if (self && !self->isDisposed()) self->handleEvent(event, e);
              co_return;
            },
            true);
      }
    };
  }
}

void ServerModel::dispose() {
  // Both the context's destruction and the destructor lead here, so a second call must do nothing.
  // Coroutines waiting at that moment see the flag when they resume and stop.
  if (disposed_) return;
  disposed_ = true;
  // Every timer the model started: the poll, the auto-minimise ones (replaced ones included) and
  // the zero-delay steps still queued.
  for (QTimer *t : findChildren<QTimer *>(Qt::FindDirectChildrenOnly)) t->stop();
}

// Goes through the context_ reference, so it must not be called once the context is destroyed;
// disposed_ is what tells callers that.
CorvaneImpl &ServerModel::bind() { return PlatformFFI::of(context_).bind(); }

QString ServerModel::tr_(const QString &text) const { return shell.translate ? shell.translate(text) : text; }

// Falls back to both passwords for a value that is unknown or not yet read. The field keeps the
// raw text, because updatePasswordModel() detects changes by comparing raw values.
QString ServerModel::verificationMethod() const {
  static const QStringList known{QStringLiteral("use-temporary-password"), QStringLiteral("use-permanent-password"),
                                 QStringLiteral("use-both-passwords")};
  return known.contains(verificationMethod_) ? verificationMethod_ : QStringLiteral("use-both-passwords");
}

QString ServerModel::temporaryPasswordLength() const {
  static const QStringList known{QStringLiteral("6"), QStringLiteral("8"), QStringLiteral("10")};
  // Before the first refresh the field is empty, which reads as "6"; so would a stored "7".
  return known.contains(temporaryPasswordLength_) ? temporaryPasswordLength_ : QStringLiteral("6");
}

// ---- options ----

QCoro::Task<bool> ServerModel::readBoolOption(QString key) {
  // Both keys read here ("allow-..." and "stop-service") are on only when "Y".
  const QString v = co_await bind().mainGetOption(key);
  co_return v == QStringLiteral("Y");
}

// This and the other option setters write to the core only. The model's own fields follow when
// updatePasswordModel() reads the options back, normally at the next poll.
QCoro::Task<> ServerModel::setApproveMode(QString mode) {
  co_await bind().mainSetOption(QStringLiteral("approve-mode"), mode);
}

QCoro::Task<> ServerModel::setVerificationMethod(QString method) {
  co_await bind().mainSetOption(QStringLiteral("verification-method"), method);
}

QCoro::Task<> ServerModel::setTemporaryPasswordLength(QString length) {
  co_await bind().mainSetOption(QStringLiteral("temporary-password-length"), length);
}

QCoro::Task<> ServerModel::switchAllowNumericOneTimePassword() {
  const bool on = !allowNumericOneTimePassword_;
  // An "allow-" key stores "Y" for on and the build's "no" text for off.
  const QString value = on ? QStringLiteral("Y") : (bind().isCustomClient() ? QStringLiteral("N") : QString());
  co_await bind().mainSetOption(QStringLiteral("allow-numeric-one-time-password"), value);
}

// ---- poll ----

QCoro::Task<> ServerModel::firstRefresh() {
  // The QPointer lives in the coroutine's frame and stays readable after the model is deleted,
  // while disposed_ does not. That is why self is tested first in each check after a wait.
  QPointer<ServerModel> self(this);
  if (disposed_) co_return;
  try {
    const bool synced = co_await bind().optionSynced();
    if (!self || disposed_) co_return;
    if (synced) co_await tick();
  } catch (const std::exception &e) {
    if (self) cv::log(QStringLiteral("ServerModel first refresh failed: ") + errorText(e));
  }
}

QCoro::Task<> ServerModel::tick() {
  QPointer<ServerModel> self(this);
  if (disposed_) co_return;
  try {
    const QString text = co_await bind().mainGetConnectStatus();
    if (!self || disposed_) co_return;
    // A malformed text, a missing key or a value of the wrong type throws, which ends this tick
    // with the previous status kept.
    const json status = parseBoundedJson(text.toStdString());
    const int statusNum = status.at("status_num").get<int>();
    // Polling runs twice a second, so listeners are told of changes only.
    if (statusNum != connectStatus_) {
      connectStatus_ = statusNum;
      notify();
    }

    if (isCmWindow) {
      // Hands the core this list's length; an answer that holds a value means the core counts
      // differently.
      const auto mismatch = co_await bind().cmCheckClientsLength(static_cast<uintptr_t>(clients_.size()));
      if (!self || disposed_) co_return;
      if (mismatch) {
        cv::log(QStringLiteral("clients not match!"));
        // Started without waiting, so a slow reload does not hold up the password refresh below.
        updateClientState();
      } else if (!clients_.isEmpty()) {
        emptyClientTicks_ = 0;
        if (!hideCm && shell.showCmWindow) shell.showCmWindow();
      } else {
        if (shell.hideCmWindow) shell.hideCmWindow();
        // The value before the increment is compared. From zero, empty ticks 1 to 12 compare 0 to
        // 11 and the 13th compares 12, about six seconds after the first. Testing for equality
        // makes the close request go out once per empty spell, not on each later tick.
        if (emptyClientTicks_++ == kEmptyTicksBeforeClose && shell.closeWindow) shell.closeWindow();
      }
    }

    updatePasswordModel();
  } catch (const std::exception &e) {
    // The tick ends here; the next one runs as usual.
    if (self) cv::log(QStringLiteral("ServerModel refresh failed: ") + errorText(e));
  }
}

QCoro::Task<> ServerModel::updatePasswordModel() {
  QPointer<ServerModel> self(this);
  // The window (and its core handle) may go while a read is out: each step checks both.
  QPointer<cv::WindowContext> window(&context_);
  if (disposed_) co_return;
  try {
    CorvaneImpl &core = bind();
    const QString temporaryPassword = co_await core.mainGetTemporaryPassword();
    if (!self || !window || disposed_) co_return;
    const QString method = co_await core.mainGetOption(QStringLiteral("verification-method"));
    if (!self || !window || disposed_) co_return;
    const QString length = co_await core.mainGetOption(QStringLiteral("temporary-password-length"));
    if (!self || !window || disposed_) co_return;
    const QString approve = co_await core.mainGetOption(QStringLiteral("approve-mode"));
    if (!self || !window || disposed_) co_return;
    const bool numeric =
        co_await core.mainGetOption(QStringLiteral("allow-numeric-one-time-password")) == QStringLiteral("Y");
    if (!self || !window || disposed_) co_return;

    // Collects the differences so that one pass gives at most one notification, however many
    // options changed.
    bool changed = false;
    if (approve != approveMode_) {
      approveMode_ = approve;
      changed = true;
    }
    const bool stopped = co_await core.mainGetOption(QStringLiteral("stop-service")) == QStringLiteral("Y");
    if (!self || !window || disposed_) co_return;
    if (stopped != serviceStopped_) {
      serviceStopped_ = stopped;
      changed = true;
    }
    const QString shownBefore = serverPassword_;
    // A dash is shown when the temporary password is of no use: service stopped, permanent
    // password only, or approval by click. approveMode_ already holds the new value here, whereas
    // verificationMethod_ is updated further down, so the freshly read method is tested instead.
    if (stopped || method == QStringLiteral("use-permanent-password") || approveMode_ == QStringLiteral("click")) {
      serverPassword_ = QStringLiteral("-");
    } else if (serverPassword_ != temporaryPassword && !temporaryPassword.isEmpty()) {
      serverPassword_ = temporaryPassword;
    }
    if (serverPassword_ != shownBefore) changed = true;
    if (method != verificationMethod_) {
      verificationMethod_ = method;
      changed = true;
    }
    if (length != temporaryPasswordLength_) {
      // Empty only before the first refresh: a new length after that asks for a new password.
      if (!temporaryPasswordLength_.isEmpty())
        fireAndForget(core.mainUpdateTemporaryPassword(), QStringLiteral("main_update_temporary_password"));
      // Going from "" to "6" asks for nothing; going from "6" to "8" asks for a new password,
      // which a later refresh then reads.
      temporaryPasswordLength_ = length;
      changed = true;
    }
    if (numeric != allowNumericOneTimePassword_) {
      allowNumericOneTimePassword_ = numeric;
      notify();
    } else if (changed) {
      notify();
    }
  } catch (const std::exception &e) {
    if (self) cv::log(QStringLiteral("updatePasswordModel failed: ") + errorText(e));
  }
}

// Not part of the poll: the placeholder stays until this is called and succeeds, and a failed read
// keeps the last id.
QCoro::Task<> ServerModel::fetchID() {
  QPointer<ServerModel> self(this);
  try {
    const QString id = co_await bind().mainGetMyId();
    if (!self || disposed_) co_return;
    if (id != serverId_) {
      serverId_ = id;
      notify();
    }
  } catch (const std::exception &e) {
    if (self) cv::log(QStringLiteral("fetchID failed: ") + errorText(e));
  }
}

QCoro::Task<> ServerModel::startService() {
  QPointer<ServerModel> self(this);
  serviceStarted_ = true;
  notify();
  // Listening starts before the service does, so a connection made right after the start is not
  // missed.
  if (shell.updateEventListener) shell.updateEventListener();
  try {
    co_await bind().mainStartService();
  } catch (const std::exception &e) {
    if (self) cv::log(QStringLiteral("main_start_service failed: ") + errorText(e));
  }
  if (!self || disposed_) co_return;
  // Picks up clients the core already holds, for which no event may come. It runs after a failed
  // start too.
  updateClientState();
}

QCoro::Task<> ServerModel::updateClientState() {
  QPointer<ServerModel> self(this);
  QString text;
  try {
    text = co_await bind().cmGetClientsState();
  } catch (const std::exception &e) {
    if (self) cv::log(QStringLiteral("cm_get_clients_state failed: ") + errorText(e));
    co_return;
  }
  if (!self || disposed_) co_return;
  // Decoded before the list is cleared: an unreadable answer leaves clients and tabs untouched.
  const json list = parseBoundedJsonOrDiscarded(text.toStdString());
  if (list.is_discarded() || !list.is_array()) {
    cv::log(QStringLiteral("Failed to decode clientsJson: '") + text + QStringLiteral("', error ") +
            (list.is_discarded() ? QStringLiteral("not a JSON text") : QStringLiteral("not a JSON list")));
    co_return;
  }
  const qsizetype oldCount = clients_.size();
  clients_.clear();
  // The constructor installs no default for this hook, so the test is needed wherever it is
  // called.
  if (shell.clearTabs) shell.clearTabs();
  for (const json &element : list) {
    // Caught per element, so one bad entry is logged and skipped while the rest still load.
    try {
      auto client = Client::fromJson(element);
      clients_.append(client);
      addTab(client);
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("Failed to decode clientJson '") + QString::fromStdString(element.dump()) +
              QStringLiteral("', error ") + QString::fromUtf8(e.what()));
    }
  }
  if (isCmWindow) {
    if (clients_.isEmpty()) {
      if (shell.hideCmWindow) shell.hideCmWindow();
    } else if (!hideCm && shell.showCmWindow) {
      shell.showCmWindow();
    }
  }
  if (clients_.size() != oldCount) notify();
}

// ---- clients and tabs ----

void ServerModel::addTab(const std::shared_ptr<Client> &client) {
  if (shell.addTab) shell.addTab(client);
  // Queued, so the window is raised after the current handler has finished; the conditions are
  // tested at that later moment.
  QTimer::singleShot(0, this, [this] {
    if (!disposed_ && !hideCm && shell.windowOnTop) shell.windowOnTop();
  });
  // A client still waiting for approval starts no timer, so its request does not cause the window
  // to be minimised.
  if (client->authorized) {
    // A previous timer is replaced in the field but keeps running.
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, timer] {
      if (!hideCm && shell.minimiseWindow) shell.minimiseWindow();
      // With two authorized clients added in a row, the first timer fires while the field already
      // names the second. Clearing it regardless would hide the second from cancelCmHiddenTimer().
      if (cmHiddenTimer_ == timer) cmHiddenTimer_ = nullptr;
      // The timer is still emitting its signal here, so it may not be deleted directly.
      timer->deleteLater();
    });
    cmHiddenTimer_ = timer;
    timer->start(cmHiddenDelayMs);
  }
  if (shell.updateConnIdOfKey) shell.updateConnIdOfKey(client->peerId, client->id);
}

// True only when a timer was pending; the field is cleared, so a second call in a row returns
// false.
bool ServerModel::cancelCmHiddenTimer() {
  QTimer *timer = cmHiddenTimer_;
  if (!timer) return false;
  timer->stop();
  timer->deleteLater();
  cmHiddenTimer_ = nullptr;
  return true;
}

// Tabs are addressed by position in clients_, so the list entry and its tab must go together with
// the same index. An index out of range is ignored.
void ServerModel::removeClientAt(int index) {
  if (index < 0 || index >= clients_.size()) return;
  clients_.removeAt(index);
  if (shell.removeTab) shell.removeTab(index);
}

// A known id updates the stored client instead of adding a second one. Take id 7: arriving
// unauthorized it is appended and gets a tab; arriving authorized, the stored client is upgraded
// and passes through addTab() again, which starts the minimise timer; a further authorized event
// only takes over the privacy mode and returns early.
void ServerModel::addConnection(const json &event) {
  try {
    auto client = Client::fromJsonText(eventText(event, "client"));
    // Points into clients_ and may become invalid when the list grows, so it must not be used
    // after an append.
    auto sameId = std::find_if(clients_.begin(), clients_.end(), [&](const auto &c) { return c->id == client->id; });
    if (client->authorized) {
      if (sameId == clients_.end()) {
        clients_.append(client);
      } else if ((*sameId)->authorized) {
        (*sameId)->privacyMode = client->privacyMode;
        notify();
        return;
      } else {
        (*sameId)->authorized = true;
        (*sameId)->privacyMode = client->privacyMode;
      }
    } else {
      if (sameId != clients_.end()) {
        (*sameId)->privacyMode = client->privacyMode;
        notify();
        return;
      }
      clients_.append(client);
    }
    addTab(client);
    // A peer that comes back under a new id replaces the entry kept from its lost connection. The
    // loop stops after one removal, as the later indexes have shifted by then.
    for (int i = 0; i < clients_.size(); ++i) {
      if (clients_[i]->disconnected && clients_[i]->peerId == client->peerId) {
        removeClientAt(i);
        break;
      }
    }
    if (isCmWindow && !hideCm && shell.showCmWindow) shell.showCmWindow();
    notify();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to call loginRequest,error:") + QString::fromUtf8(e.what()));
  }
}

void ServerModel::onClientRemove(const json &event) {
  try {
    bool ok = false;
    const int id = eventText(event, "id").toInt(&ok);
    if (!ok) throw std::runtime_error("the id is not a number");
    // Any text but "true" keeps the client listed as disconnected, until addConnection() sees the
    // same peer again and drops the old entry.
    const bool close = eventText(event, "close") == QStringLiteral("true");
    for (int i = 0; i < clients_.size(); ++i) {
      if (clients_[i]->id != id) continue;
      if (close)
        removeClientAt(i);
      else
        clients_[i]->disconnected = true;
      break;
    }
    if (isCmWindow && clients_.isEmpty() && shell.hideCmWindow) shell.hideCmWindow();
    notify();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("onClientRemove failed,error:") + QString::fromUtf8(e.what()));
  }
}

// Takes over just the two call flags; the rest of the stored client stays as it is. An unknown id
// is ignored without a notification.
void ServerModel::updateVoiceCallState(const json &event) {
  try {
    auto client = Client::fromJsonText(eventText(event, "client"));
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const auto &c) { return c->id == client->id; });
    if (it == clients_.end()) return;
    (*it)->inVoiceCall = client->inVoiceCall;
    (*it)->incomingVoiceCall = client->incomingVoiceCall;
    if (client->incomingVoiceCall) {
      // An incoming call comes to the front even while the window is meant to stay hidden.
      QTimer::singleShot(0, this, [this] {
        if (!disposed_ && shell.windowOnTop) shell.windowOnTop();
      });
    }
    notify();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("updateVoiceCallState failed: ") + QString::fromUtf8(e.what()));
  }
}

void ServerModel::setShowElevation(bool show) {
  if (show == showElevation_) return;
  showElevation_ = show;
  notify();
}

// The result says whether the name is known, not whether the event was applied: the handlers log
// their own errors and true is still returned.
bool ServerModel::handleEvent(const QString &name, const json &event) {
  if (name == QStringLiteral("add_connection")) {
    addConnection(event);
  } else if (name == QStringLiteral("on_client_remove")) {
    onClientRemove(event);
  } else if (name == QStringLiteral("update_voice_call_state")) {
    updateVoiceCallState(event);
  } else if (name == QStringLiteral("show_elevation")) {
    // A missing key counts as false and hides the prompt; true and "true" both show it.
    const bool show = event.is_object() && event.contains("show") && textForm(event.at("show")) == QStringLiteral("true");
    setShowElevation(show);
  } else {
    return false;
  }
  return true;
}

QCoro::Task<> ServerModel::sendLoginResponse(std::shared_ptr<Client> client, bool accepted) {
  if (!client) co_return;
  try {
    // Nobody waits for the answer, so the list below changes at once. The try catches a call that
    // fails immediately; a later failure is logged by fireAndForget().
    fireAndForget(bind().cmLoginRes(client->id, accepted), QStringLiteral("cm_login_res"));
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("cm_login_res failed: ") + errorText(e));
  }
  if (accepted) {
    client->authorized = true;
    notify();
  } else {
    // Compares pointers, not ids: a client object that a reload has since replaced gives -1, and
    // nothing is removed.
    const int index = static_cast<int>(clients_.indexOf(client));
    if (index >= 0) removeClientAt(index);
  }
}

void ServerModel::jumpTo(int connId) {
  int index = -1;
  for (int i = 0; i < clients_.size(); ++i) {
    if (clients_[i]->id == connId) {
      index = i;
      break;
    }
  }
  // An unknown id reaches the hook as -1, so the hook has to cope with that.
  if (shell.jumpToTab) shell.jumpToTab(index);
}

QCoro::Task<> ServerModel::closeAll(bool byOperator) {
  QPointer<ServerModel> self(this);
  QList<QFuture<void>> calls;
  // All calls are started before the first wait, so they can run side by side, and the loop never
  // walks clients_ across a wait in which an event could change it.
  for (const auto &c : std::as_const(clients_)) {
    try {
      calls.append(byOperator ? bind().cmCloseConnection(c->id) : bind().cmCloseConnectionWindow(c->id));
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("closing connection failed: ") + errorText(e));
    }
  }
  for (auto &f : calls) {
    try {
      co_await f;
    } catch (const std::exception &e) {
      cv::log(QStringLiteral("closing connection failed: ") + errorText(e));
    }
  }
  // Failed closes were only logged, so the list and the tabs are emptied whatever the outcome,
  // provided the model still exists.
  if (!self) co_return;
  clients_.clear();
  if (shell.clearTabs) shell.clearTabs();
}
