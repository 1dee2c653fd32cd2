// The connection manager's incoming connections, simulated: control commands make a client arrive,
// leave, chat, ask for a voice call or touch files; the cm_* operations change the list and post to
// the "cm" windows what a real core would post. The controlling side's chat and voice calls are
// answered here too, by the session's simulated peer.
#include "sim_clients.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "core.h"
#include "identity.h"
#include "options_store.h"
#include "sim_session.h"

namespace cvcore {

namespace {

// The permission names a client record carries. connectCommand and cm_switch_permission accept
// just these, so a name added here reaches all three places.
const char *const kPermissions[] = {"keyboard", "clipboard", "audio", "file", "restart", "recording", "block_input",
                                    "privacy_mode"};

// One entry of the connection list. A disconnected client stays in the list, with its flag set,
// until a drop, a window close or a removal takes it out.
struct SimClient {
  int32_t id = 0;
  // kind holds one of the five words validKind accepts. record() turns it into flags and a
  // port_forward text; a "remote" client is the one for which none of them is set.
  std::string peer, name, avatar, kind = "remote", portForward;
  bool authorized = false, fromSwitch = false, disconnected = false, inVoiceCall = false, incomingVoiceCall = false;
  // Holds just the permissions that were set explicitly; record() supplies the rest.
  std::map<std::string, bool> perms;
  std::vector<std::string> received;  // chat texts the operator sent to this client
  double clickTimeMs = 0;             // the client's last click, ms since the epoch

  // The shape the connection-manager windows receive, both in events and in cm_get_clients_state.
  // It reads the fields without locking, so call it under the lock or on a copy.
  json record() const {
    json o{{"id", id},
           {"authorized", authorized},
           {"is_file_transfer", kind == "file"},
           {"is_view_camera", kind == "camera"},
           {"is_terminal", kind == "terminal"},
           {"port_forward", kind == "port_forward" ? (portForward.empty() ? "localhost:3389" : portForward) : ""},
           {"name", name},
           {"avatar", avatar},
           {"peer_id", peer}};
    // A permission nobody set counts as granted: perms of {"audio": false} gives audio false and
    // the other seven true.
    for (const char *p : kPermissions) o[p] = perms.count(p) ? perms.at(p) : true;
    o["disconnected"] = disconnected;
    o["from_switch"] = fromSwitch;
    o["in_voice_call"] = inVoiceCall;
    o["incoming_voice_call"] = incomingVoiceCall;
    return o;
  }
};

// The mutex guards every other field. Handlers change the list under it, then release it before
// they post events to the windows.
struct ClientsState {
  std::mutex mutex;
  std::vector<SimClient> clients;
  // Goes up with each arrival and is left alone by resetClients, so an id from before a reset does
  // not come back for a new client.
  int32_t nextId = 1;
  // Ids start at 1, so the initial 0 matches no client.
  int32_t clickQuery = 0;  // the connection cm_check_click_time asked about
  std::string hideCm;
  std::vector<std::string> soundInputs;
  bool loopback = false;

  // The pointer goes into the vector: it holds while the caller keeps the lock and nothing is
  // added or erased.
  SimClient *find(int32_t id) {
    auto it = std::find_if(clients.begin(), clients.end(), [id](const SimClient &c) { return c.id == id; });
    return it == clients.end() ? nullptr : &*it;
  }
};

// Built on first use, so it exists whenever a handler or command asks for it, whatever the order
// of static initialisation.
ClientsState &state() {
  static ClientsState s;
  return s;
}

json fail(const std::string &error) { return json{{"ok", false}, {"error", error}}; }

// Wall-clock time, because the value is handed out as milliseconds since the epoch; a double holds
// such a number exactly.
double nowMs() {
  using namespace std::chrono;
  return static_cast<double>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// A global event to the connection-manager windows, in order with the core's other posts.
void postCm(json event) {
  Core &core = Core::instance();
  // The ports and the text are settled here, on the caller's thread. The worker gets copies, and a
  // window opened after this call does not receive the event.
  auto ports = core.globalStreams("cm");
  const std::string text = event.dump();
  core.runOnWorker([ports, text] {
    for (int64_t p : ports) Core::instance().postValue(p, text, "stream_text");
  });
}

void postSession(const std::string &sessionId, json event) {
  Core &core = Core::instance();
  // Without a stream the event is dropped silently; a command that wants to report this has to
  // check the stream itself, as peer_chat does.
  auto port = core.sessionStream(sessionId);
  if (!port) return;
  const std::string text = event.dump();
  // The leading 0 marks an event text. The frame and texture notices in sim_control.cpp put 1 and
  // 2 in that place.
  core.runOnWorker([p = *port, text] { Core::instance().postValue(p, json::array({0, text}), "stream_event"); });
}

// The controlling side's voice call as the simulated peer answers it: "waiting" for the peer,
// "accept" (the call runs), "refuse" or "close" (it ends). The banner shows the call's state.
void postPeerVoiceCall(SimSession &session, const std::string &step) {
  const std::string &sid = session.setup().sessionId;
  if (step == "waiting") {
    session.setBannerFact("call", "CALL WAITING");
    postSession(sid, json{{"name", "on_voice_call_waiting"}});
  } else if (step == "accept") {
    session.setBannerFact("call", "CALL ON");
    postSession(sid, json{{"name", "on_voice_call_started"}});
  } else {
    // Each step other than "waiting" and "accept" ends the call here: "refuse" sends the reason
    // "refused", "close" an empty one.
    session.setBannerFact("call", "");
    postSession(sid, json{{"name", "on_voice_call_closed"}, {"reason", step == "refuse" ? "refused" : ""}});
  }
}

// The record is dumped to text inside the event, so the receiver has to parse the "client" field a
// second time.
void postClientEvent(const char *name, const SimClient &c) { postCm(json{{"name", name}, {"client", c.record().dump()}}); }

// close is true when the entry has left the list and false when the connection ended but its entry
// stays. Both the id and the flag travel as texts.
void postRemove(int32_t id, bool close) {
  postCm(json{{"name", "on_client_remove"}, {"id", std::to_string(id)}, {"close", close ? "true" : "false"}});
}

// The connection status counts incoming video: remote-control clients that were accepted and are
// still connected. The caller holds the clients' lock.
void publishVideoCount(const ClientsState &s) {
  // Counts afresh each time, so the number cannot drift. Call it after a change to the list, to
  // authorized or to disconnected.
  identity::setVideoConnectionCount(static_cast<int>(std::count_if(s.clients.begin(), s.clients.end(), [](const SimClient &c) {
    return c.kind == "remote" && c.authorized && !c.disconnected;
  })));
}

// A missing or non-integer argument becomes -1, which matches no client, so the handlers treat it
// like an unknown connection.
int32_t connArg(const Call &c, const char *name) {
  const json &v = c.arg(name);
  return v.is_number_integer() ? v.get<int32_t>() : -1;
}

// Anything but a JSON true counts as false, so a malformed accept or grant turns into a refusal.
bool boolArg(const Call &c, const char *name) {
  const json &v = c.arg(name);
  return v.is_boolean() && v.get<bool>();
}

// Keep in step with the kinds record() and publishVideoCount compare against; a kind unknown to
// them would show as a plain client.
bool validKind(const std::string &k) {
  return k == "remote" || k == "file" || k == "camera" || k == "terminal" || k == "port_forward";
}

// Fills and checks a local client first and takes the lock last, so a refused command uses up no
// id and leaves the list as it was. A field of the wrong type makes value() throw, which
// runControl in sim_control.cpp turns into a failed answer.
json connectCommand(const json &c) {
  ClientsState &s = state();
  SimClient client;
  client.peer = c.value("peer", std::string());
  if (client.peer.empty()) return fail("client_connect needs a peer");
  client.name = c.value("name", client.peer);
  client.kind = c.value("kind", std::string("remote"));
  if (!validKind(client.kind)) return fail("kind must be remote, file, camera, terminal or port_forward");
  // Clients arrive accepted unless told otherwise; with false the entry waits for cm_login_res to
  // accept or remove it.
  client.authorized = c.value("authorized", true);
  client.avatar = c.value("avatar", std::string());
  client.fromSwitch = c.value("from_switch", false);
  client.portForward = c.value("port_forward", std::string());
  if (c.contains("permissions")) {
    const json &p = c["permissions"];
    if (!p.is_object()) return fail("permissions must be an object of name to bool");
    // Goes through the known names, so an unknown one in the command is passed over, while a known
    // one must be a bool.
    for (const char *name : kPermissions)
      if (p.contains(name)) {
        if (!p[name].is_boolean()) return fail(std::string("permission ") + name + " must be a bool");
        client.perms[name] = p[name].get<bool>();
      }
  }
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    // The id is drawn and the entry added under one lock, which keeps ids unique and the list in
    // order of arrival.
    client.id = s.nextId++;
    s.clients.push_back(client);
    publishVideoCount(s);
  }
  // Uses the local copy, since the entry in the list may change once the lock is gone.
  postClientEvent("add_connection", client);
  return json{{"ok", true}, {"conn_id", client.id}};
}

// Payloads of a file-action log are JSON texts; an object or list given here is sent as its text,
// with the connection id filled in where the record has none.
json fileLogCommand(const json &c, int32_t id) {
  // The first key present, in this order, is sent and the others are ignored: one command gives
  // one log event.
  for (const char *key : {"transfer", "remove", "create_dir", "rename"}) {
    if (!c.contains(key)) continue;
    json payload = c[key];
    // A connId already there is kept. With id 3, the list [{}, {"connId": 7}] becomes [{"connId":
    // 3}, {"connId": 7}].
    auto addConn = [id](json &r) {
      if (r.is_object() && !r.contains("connId")) r["connId"] = id;
    };
    if (payload.is_array())
      for (auto &r : payload) addConn(r);
    // Does nothing for a list or a text, which are not objects; a text payload goes out unchanged.
    addConn(payload);
    postCm(json{{"name", "cm_file_transfer_log"}, {key, payload.is_string() ? payload.get<std::string>() : payload.dump()}});
    return json{{"ok", true}};
  }
  return fail("client_file_log needs one of transfer, remove, create_dir, rename");
}

}  // namespace

// Commands with names of their own come first, client_connect among them because it has no conn_id
// yet. After those, each client_ command shares one check for an existing client. The empty result
// tells runCommand to try the next family.
std::optional<json> runClientsCommand(const std::string &cmd, const json &c) {
  ClientsState &s = state();
  if (cmd == "client_connect") return connectCommand(c);
  if (cmd == "clients") {
    std::lock_guard<std::mutex> lock(s.mutex);
    json list = json::array();
    for (const auto &client : s.clients) {
      json r = client.record();
      // kind and chat are added for the command's caller; the records the windows get do not carry
      // them.
      r["kind"] = client.kind;
      r["chat"] = client.received;
      list.push_back(r);
    }
    return json{{"ok", true}, {"clients", list}};
  }
  if (cmd == "sound_inputs") {
    std::lock_guard<std::mutex> lock(s.mutex);
    // The given list replaces the old one; without devices there are no sound inputs left.
    s.soundInputs.clear();
    if (c.contains("devices")) {
      if (!c["devices"].is_array()) return fail("devices must be a list of names");
      for (const auto &d : c["devices"]) {
        if (!d.is_string()) return fail("devices must be a list of names");
        s.soundInputs.push_back(d.get<std::string>());
      }
    }
    s.loopback = c.value("loopback", false);
    return json{{"ok", true}};
  }
  if (cmd == "cm_config") {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.hideCm = c.value("hide_cm", std::string());
    return json{{"ok", true}};
  }
  if (cmd == "peer_chat") {
    const std::string sid = normalizeSessionId(c.value("session_id", std::string()).c_str());
    // Checked here so that the caller gets an error, because postSession would drop the text
    // without a word.
    if (!Core::instance().sessionStream(sid)) return fail("no session stream " + c.value("session_id", std::string()));
    postSession(sid, json{{"name", "chat_client_mode"}, {"text", c.value("text", std::string())}});
    return json{{"ok", true}};
  }
  if (cmd == "voice_call") {
    const std::string action = c.value("action", std::string());
    if (action != "accept" && action != "refuse") return fail("action must be accept or refuse");
    auto session = SimSessions::instance().find(normalizeSessionId(c.value("session_id", std::string()).c_str()));
    if (!session) return fail("no session " + c.value("session_id", std::string()));
    // Gives the answer by hand, for a peer whose voiceAnswer is neither accept nor refuse and
    // which leaves the call waiting.
    postPeerVoiceCall(*session, action);
    return json{{"ok", true}};
  }
  // From here on the command belongs to this family, so an unknown client_ name ends in an error
  // and not in the empty result.
  if (cmd.rfind("client_", 0) != 0) return std::nullopt;

  if (!c.contains("conn_id") || !c["conn_id"].is_number_integer()) return fail(cmd + " needs conn_id");
  const int32_t id = c["conn_id"].get<int32_t>();
  // A unique_lock, so that each branch can release it before posting. The client pointer must not
  // be used after that.
  std::unique_lock<std::mutex> lock(s.mutex);
  SimClient *client = s.find(id);
  if (!client) return fail("no client " + std::to_string(id));
  if (cmd == "client_disconnect") {
    client->disconnected = true;
    client->inVoiceCall = client->incomingVoiceCall = false;
    publishVideoCount(s);
    lock.unlock();
    postRemove(id, false);
    return json{{"ok", true}};
  }
  if (cmd == "client_drop") {
    // find(id) succeeded under this same lock, so the search cannot return end(), which erase does
    // not accept.
    s.clients.erase(std::find_if(s.clients.begin(), s.clients.end(), [id](const SimClient &x) { return x.id == id; }));
    publishVideoCount(s);
    lock.unlock();
    postRemove(id, true);
    return json{{"ok", true}};
  }
  if (cmd == "client_chat") {
    // The chat text is not stored; the lookup above just made sure that the client exists.
    lock.unlock();
    postCm(json{{"name", "chat_server_mode"}, {"id", std::to_string(id)}, {"text", c.value("text", std::string())}});
    return json{{"ok", true}};
  }
  if (cmd == "client_voice_call") {
    const std::string action = c.value("action", std::string());
    if (action != "request" && action != "hangup") return fail("action must be request or hangup");
    // A request rings without starting the call. A hangup clears this flag and the running call
    // below.
    client->incomingVoiceCall = action == "request";
    if (action == "hangup") client->inVoiceCall = false;
    // The record is built after the unlock, when another thread may already have erased the entry.
    const SimClient copy = *client;
    lock.unlock();
    postClientEvent("update_voice_call_state", copy);
    if (action == "request")
      postCm(json{{"name", "on_voice_call_incoming"}});
    else
      postCm(json{{"name", "on_voice_call_closed"}, {"reason", "hangup"}});
    return json{{"ok", true}};
  }
  if (cmd == "client_file_log") {
    lock.unlock();
    return fileLogCommand(c, id);
  }
  if (cmd == "client_click") {
    // The answer carries the stored time, so a caller can compare it with what cm_get_click_time
    // returns.
    client->clickTimeMs = nowMs();
    return json{{"ok", true}, {"time", client->clickTimeMs}};
  }
  return fail("unknown command: " + cmd);
}

// Works without posting to the windows: they get no on_client_remove for the clients forgotten
// here. The video count is published again and becomes 0.
void resetClients() {
  ClientsState &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.clients.clear();
  publishVideoCount(s);
  s.clickQuery = 0;
  s.hideCm.clear();
  s.soundInputs.clear();
  s.loopback = false;
}

// Registers the operations of the connection manager and of the session chat, voice calls and
// recording. The handlers hold s by reference, which is valid because state() returns a static
// object.
static HandlerFamily connectionManager([](Core &core) {
  ClientsState &s = state();
  core.setHandler(CV_OP_cm_get_clients_state, [&s](const Call &) {
    std::lock_guard<std::mutex> lock(s.mutex);
    json list = json::array();
    for (const auto &c : s.clients) list.push_back(c.record());
    // The reply is one text holding the JSON list, not the list itself.
    return json(list.dump());
  });
  core.setHandler(CV_OP_cm_get_clients_length, [&s](const Call &) {
    std::lock_guard<std::mutex> lock(s.mutex);
    return json(s.clients.size());
  });
  core.setHandler(CV_OP_cm_check_clients_length, [&s](const Call &c) {
    const json &v = c.arg("length");
    std::lock_guard<std::mutex> lock(s.mutex);
    // With two clients, a length of 2 answers null and 3 answers the text. A negative or
    // non-integer length counts as a mismatch.
    const bool same = v.is_number_unsigned() && v.get<uint64_t>() == s.clients.size();
    return same ? json() : json("clients not match!");
  });
  core.setHandler(CV_OP_cm_get_config, [&s](const Call &c) {
    std::lock_guard<std::mutex> lock(s.mutex);
    return json(c.text("name") == "hide_cm" ? s.hideCm : std::string());
  });
  core.setHandler(CV_OP_cm_login_res, [&s](const Call &c) {
    const int32_t id = connArg(c, "connId");
    std::unique_lock<std::mutex> lock(s.mutex);
    SimClient *client = s.find(id);
    if (!client) return json();
    // Acceptance keeps the entry and posts nothing; refusal takes it out and tells the windows to
    // close it.
    if (boolArg(c, "res")) {
      client->authorized = true;
      publishVideoCount(s);
    } else {
      s.clients.erase(std::find_if(s.clients.begin(), s.clients.end(), [id](const SimClient &x) { return x.id == id; }));
      publishVideoCount(s);
      lock.unlock();
      postRemove(id, true);
    }
    return json();
  });
  // The operator's disconnect ends the connection; its entry stays until "Close" removes it.
  core.setHandler(CV_OP_cm_close_connection, [&s](const Call &c) {
    const int32_t id = connArg(c, "connId");
    std::unique_lock<std::mutex> lock(s.mutex);
    SimClient *client = s.find(id);
    // Closing twice does nothing the second time, so the windows get one on_client_remove per
    // ended connection.
    if (!client || client->disconnected) return json();
    client->disconnected = true;
    client->inVoiceCall = client->incomingVoiceCall = false;
    publishVideoCount(s);
    lock.unlock();
    postRemove(id, false);
    return json();
  });
  // The window goes without the operator ending the connection: the core forgets it quietly.
  core.setHandler(CV_OP_cm_close_connection_window, [&s](const Call &c) {
    const int32_t id = connArg(c, "connId");
    std::lock_guard<std::mutex> lock(s.mutex);
    // An unknown id, or the -1 of a bad argument, simply removes nothing.
    std::erase_if(s.clients, [id](const SimClient &x) { return x.id == id; });
    publishVideoCount(s);
    return json();
  });
  core.setHandler(CV_OP_cm_remove_disconnected_connection, [&s](const Call &c) {
    const int32_t id = connArg(c, "connId");
    std::unique_lock<std::mutex> lock(s.mutex);
    SimClient *client = s.find(id);
    // A connection still running is left alone: it has to be closed before its entry can go.
    if (!client || !client->disconnected) return json();
    // No new video count is needed, since a disconnected client is not part of it.
    std::erase_if(s.clients, [id](const SimClient &x) { return x.id == id; });
    lock.unlock();
    postRemove(id, true);
    return json();
  });
  core.setHandler(CV_OP_cm_switch_permission, [&s](const Call &c) {
    const std::string name = c.text("name");
    // Unknown names are dropped quietly, which keeps perms within the names record() reports.
    if (std::find(std::begin(kPermissions), std::end(kPermissions), name) == std::end(kPermissions)) return json();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (SimClient *client = s.find(connArg(c, "connId"))) client->perms[name] = boolArg(c, "enabled");
    return json();
  });
  core.setHandler(CV_OP_cm_send_chat, [&s](const Call &c) {
    std::lock_guard<std::mutex> lock(s.mutex);
    SimClient *client = s.find(connArg(c, "connId"));
    // Here an unknown connection is an error for the caller, while the other operations in this
    // family return null for it.
    if (!client) throw OpError{"NO_CONNECTION", "no connection " + std::to_string(connArg(c, "connId")), json()};
    client->received.push_back(c.text("msg"));
    return json();
  });
  core.setHandler(CV_OP_cm_handle_incoming_voice_call, [&s](const Call &c) {
    std::unique_lock<std::mutex> lock(s.mutex);
    SimClient *client = s.find(connArg(c, "id"));
    // An answer with no call ringing changes nothing and posts nothing, so a repeated click has no
    // effect.
    if (!client || !client->incomingVoiceCall) return json();
    client->incomingVoiceCall = false;
    // A refusal leaves both flags false; the copy below then decides which of the two events goes
    // out.
    client->inVoiceCall = boolArg(c, "accept");
    const SimClient copy = *client;
    lock.unlock();
    postClientEvent("update_voice_call_state", copy);
    postCm(copy.inVoiceCall ? json{{"name", "on_voice_call_started"}} : json{{"name", "on_voice_call_closed"}, {"reason", "refused"}});
    return json();
  });
  core.setHandler(CV_OP_cm_close_voice_call, [&s](const Call &c) {
    std::unique_lock<std::mutex> lock(s.mutex);
    SimClient *client = s.find(connArg(c, "id"));
    // Ends a running call as well as one still ringing.
    if (!client || !(client->inVoiceCall || client->incomingVoiceCall)) return json();
    client->inVoiceCall = client->incomingVoiceCall = false;
    const SimClient copy = *client;
    lock.unlock();
    postClientEvent("update_voice_call_state", copy);
    postCm(json{{"name", "on_voice_call_closed"}, {"reason", ""}});
    return json();
  });
  core.setHandler(CV_OP_cm_check_click_time, [&s](const Call &c) {
    std::lock_guard<std::mutex> lock(s.mutex);
    // First half of a two-step query: this remembers the connection and cm_get_click_time reads
    // its time. There is one slot, so a later check replaces an earlier one.
    s.clickQuery = connArg(c, "connId");
    return json();
  });
  core.setHandler(CV_OP_cm_get_click_time, [&s](const Call &) {
    std::lock_guard<std::mutex> lock(s.mutex);
    SimClient *client = s.find(s.clickQuery);
    // 0 means that the client is gone or has not clicked yet.
    return json(client ? client->clickTimeMs : 0.0);
  });

  // Sound inputs and the voice-call microphone of each side.
  core.setHandler(CV_OP_main_get_sound_inputs, [&s](const Call &) {
    std::lock_guard<std::mutex> lock(s.mutex);
    return json(s.soundInputs);
  });
  core.setHandler(CV_OP_main_audio_support_loopback, [&s](const Call &) {
    std::lock_guard<std::mutex> lock(s.mutex);
    return json(s.loopback);
  });
  // The two sides keep their microphones under separate keys, so a choice in the connection
  // manager does not change the one for sessions.
  auto deviceKey = [](const Call &c) { return std::string(boolArg(c, "isCm") ? "voice-call-input-cm" : "voice-call-input"); };
  core.setHandler(CV_OP_get_voice_call_input_device, [deviceKey](const Call &c) {
    return json(Options::instance().get(Store::Private, deviceKey(c)));
  });
  core.setHandler(CV_OP_set_voice_call_input_device, [deviceKey](const Call &c) {
    Options::instance().set(Store::Private, deviceKey(c), c.text("device"));
    return json();
  });

  // The controlling side: the session's simulated peer reads the chat and answers voice calls.
  core.setHandler(CV_OP_session_send_chat, [](const Call &c) {
    const std::string sid = normalizeSessionId(c.text("sessionId").c_str());
    auto session = SimSessions::instance().find(sid);
    if (!session) return json();
    // A peer without chatEcho takes the text without answering; chat from it can still be made
    // with peer_chat.
    if (SimSessions::instance().behaviour(session->setup().peerId).chatEcho)
      postSession(sid, json{{"name", "chat_client_mode"}, {"text", "echo: " + c.text("text")}});
    return json();
  });
  core.setHandler(CV_OP_session_request_voice_call, [](const Call &c) {
    const std::string sid = normalizeSessionId(c.text("sessionId").c_str());
    auto session = SimSessions::instance().find(sid);
    if (!session) return json();
    // Posted ahead of any answer, so the session sees the call waiting before it starts or closes.
    postPeerVoiceCall(*session, "waiting");
    // Any other value leaves the call waiting until a voice_call command answers it or the session
    // closes it.
    const std::string answer = SimSessions::instance().behaviour(session->setup().peerId).voiceAnswer;
    if (answer == "accept") postPeerVoiceCall(*session, "accept");
    if (answer == "refuse") postPeerVoiceCall(*session, "refuse");
    return json();
  });
  core.setHandler(CV_OP_session_close_voice_call, [](const Call &c) {
    const std::string sid = normalizeSessionId(c.text("sessionId").c_str());
    if (auto session = SimSessions::instance().find(sid)) postPeerVoiceCall(*session, "close");
    return json();
  });
  // The peer's answer to a recording request: it records and says so.
  core.setHandler(CV_OP_session_record_screen, [](const Call &c) {
    const std::string sid = normalizeSessionId(c.text("sessionId").c_str());
    auto session = SimSessions::instance().find(sid);
    if (!session) return json();
    const bool start = boolArg(c, "start");
    // Set before the event is posted, so that session_get_is_recording already agrees when the
    // event arrives.
    session->setRecording(start);
    postSession(sid, json{{"name", "record_status"}, {"start", start ? "true" : "false"}});
    return json();
  });
  core.setHandler(CV_OP_session_get_is_recording, [](const Call &c) -> json {
    auto session = SimSessions::instance().find(normalizeSessionId(c.text("sessionId").c_str()));
    // The session is tested first; an unknown one answers false.
    return session && session->recording();
  });
});

}  // namespace cvcore
