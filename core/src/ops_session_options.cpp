// Answers of the session-option family. A session's toggles and valued options are kept per peer
// id in the peer's option store, so that they outlive the session; UI-only values of a session go to
// the peer's UI store. "os-password" never lands in the peer store: it is kept sealed in the
// core's private store, which no operation exposes.
#include "session_options.h"

#include <map>

#include "core.h"
#include "identity.h"
#include "corvane_secret_keys.h"
#include "options_store.h"
#include "sim_session.h"

namespace cvcore {

namespace {

constexpr const char *kOsPassword = "os-password";

std::shared_ptr<SimSession> sessionOf(const Call &c) {
  return SimSessions::instance().find(normalizeSessionId(c.text("sessionId").c_str()));
}

// The login password's key in any case: each spelling of it is the one password, kept sealed.
bool isOsPasswordKey(const std::string &key) { return cv_equal_ignoring_case(key.c_str(), kOsPassword) != 0; }

std::string privateKeyOf(const std::string &peerId) { return std::string(kOsPassword) + "/" + peerId; }

// Valued options: the peer store, except the login password.
std::string readValue(const std::string &peerId, const std::string &key) {
  if (isOsPasswordKey(key)) {
    // Kept sealed; a value stored in clear by an earlier version is still read.
    const std::string stored = Options::instance().get(Store::Private, privateKeyOf(peerId));
    return identity::unsealSecret(stored).value_or(stored);
  }
  return Options::instance().getPeer(Store::Peer, peerId, key);
}

void writeValue(const std::string &peerId, const std::string &key, const std::string &value) {
  if (peerId.empty() || key.empty()) return;
  if (isOsPasswordKey(key))
    // Never in clear on disk: without a sealing key the password is not kept at all.
    Options::instance().set(Store::Private, privateKeyOf(peerId), value.empty() ? value : identity::sealSecret(value));
  else
    Options::instance().setPeer(Store::Peer, peerId, key, value);
}

// A toggle is on when the peer's store says "Y"; a peer without a value takes the default for new
// sessions.
bool readToggle(const std::string &peerId, const std::string &key) {
  Options &o = Options::instance();
  const std::string own = o.getPeer(Store::Peer, peerId, key);
  if (!own.empty()) return own == "Y";
  return o.get(Store::UserDefault, key) == "Y";
}

void writeToggle(const std::string &peerId, const std::string &key, bool on) {
  if (peerId.empty() || key.empty()) return;
  // "N" rather than the empty text: an explicit off must hide a default that is on.
  Options::instance().setPeer(Store::Peer, peerId, key, on ? "Y" : "N");
}

// The simulated peer tells the session about a change it made.
void postPeerEvent(const std::string &sessionId, const json &event) {
  Core &core = Core::instance();
  auto port = core.sessionStream(sessionId);
  if (!port) return;
  const std::string text = event.dump(-1, ' ', false, json::error_handler_t::replace);
  core.runOnWorker([p = *port, text] { Core::instance().postValue(p, json::array({0, text}), "stream_event"); });
}

void toggle(SimSession &s, const std::string &key) {
  const std::string &peer = s.setup().peerId;
  const std::string &sid = s.setup().sessionId;
  if (key == "block-input" || key == "unblock-input") {
    s.setInputBlocked(key == "block-input");
    postPeerEvent(sid, {{"name", "update_block_input_state"}, {"input_state", key == "block-input" ? "on" : "off"}});
    return;
  }
  if (key == "privacy-mode" || key == "privacy_mode_impl_mag") {
    setPeerPrivacyMode(s, "privacy_mode_impl_mag", !readToggle(peer, "privacy-mode"));
    return;
  }
  const bool on = !readToggle(peer, key);
  writeToggle(peer, key, on);
  if (key == "view-only") s.setBannerFact("view-only", on ? "VIEW ONLY" : "");
}

}  // namespace

std::string builtInSessionDefault(const std::string &key) {
  // The picture as the peer sends it, at the balance of quality and speed, scrolled as needed, the
  // codec the peers agree on.
  static const std::map<std::string, std::string> defaults = {
      {"view_style", "original"}, {"image_quality", "balanced"}, {"scroll_style", "scrollauto"}, {"codec-preference", "auto"}};
  const auto it = defaults.find(key);
  return it == defaults.end() ? std::string() : it->second;
}

std::string userSessionDefault(const std::string &key) {
  const std::string stored = Options::instance().get(Store::UserDefault, key);
  return stored.empty() ? builtInSessionDefault(key) : stored;
}

bool peerToggleOn(const std::string &peerId, const std::string &key) { return readToggle(peerId, key); }

void setPeerPrivacyMode(SimSession &s, const std::string &implKey, bool on) {
  const std::string &peer = s.setup().peerId;
  writeToggle(peer, "privacy-mode", on);
  writeValue(peer, "privacy-mode-impl-key", on ? implKey : "");
  s.setPrivacy(on);
  refreshVideoBanner(s);
  postPeerEvent(s.setup().sessionId, {{"name", "update_privacy_mode"}});
}

namespace {

json maskedValues(const json &values) {
  json out = json::object();
  if (!values.is_object()) return out;
  for (const auto &[k, v] : values.items()) {
    if (cv_is_secret_option_key(k.c_str()))
      out[k] = "***";
    else if (cv_is_url_option_key(k.c_str()) && v.is_string())
      out[k] = maskUrl(v.get<std::string>());  // user info and tokens travel in an address
    else
      out[k] = v;
  }
  return out;
}

json fail(const std::string &error) { return json{{"ok", false}, {"error", error}}; }

std::string field(const json &c, const char *key) {
  auto it = c.find(key);
  return it != c.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

json setOptionCommand(const json &c) {
  const std::string store = field(c, "store"), key = field(c, "key"), peer = field(c, "peer");
  const bool clearing = field(c, "cmd") == "option";
  if (key.empty()) return fail(std::string(clearing ? "option" : "set_option") + " needs a key");
  const json &v = c.contains("value") ? c["value"] : json();
  if (!v.is_null() && !v.is_string() && !v.is_boolean()) return fail("value must be a text or a bool");
  // `option` clears the key with a null value; `set_option` stores a null as the empty text.
  const bool clear = clearing && v.is_null();
  const std::string text = v.is_boolean() ? (v.get<bool>() ? "Y" : "N") : v.is_string() ? v.get<std::string>() : "";
  Options &o = Options::instance();
  if (store == "global") {
    o.set(Store::Global, key, text);
  } else if (store == "local") {
    o.set(Store::Local, key, text);
  } else if (store == "local_ui") {
    o.set(Store::LocalUi, key, text);
  } else if (store == "peer" || store == "peer_ui" || store == "toggle") {
    if (peer.empty()) return fail("an option of a peer store needs a peer");
    if (store == "peer_ui")
      o.setPeer(Store::PeerUi, peer, key, text);
    else if (store == "toggle" && clear)
      o.setPeer(Store::Peer, peer, key, "");
    else if (store == "toggle")
      writeToggle(peer, key, text == "Y" || text == "true");
    else
      writeValue(peer, key, text);
  } else {
    return fail("store must be global, local, local_ui, peer, peer_ui or toggle");
  }
  return json{{"ok", true}};
}

json optionsCommand(const json &c) {
  Options &o = Options::instance();
  const std::string peer = field(c, "peer");
  if (peer.empty())
    return json{{"ok", true},
                {"global", maskedValues(o.all(Store::Global))},
                {"local", maskedValues(o.all(Store::Local))},
                {"local_ui", maskedValues(o.all(Store::LocalUi))}};
  const json peers = o.all(Store::Peer), ui = o.all(Store::PeerUi);
  json values = maskedValues(peers.contains(peer) ? peers[peer] : json::object());
  if (!readValue(peer, kOsPassword).empty()) values[kOsPassword] = "***";
  return json{{"ok", true}, {"peer", values}, {"peer_ui", maskedValues(ui.contains(peer) ? ui[peer] : json::object())}};
}

static HandlerFamily sessionOptions([](Core &core) {
  core.setHandler(CV_OP_session_toggle_option, [](const Call &c) -> json {
    if (auto s = sessionOf(c)) toggle(*s, c.text("value"));
    return json();
  });
  // Unknown sessions: no value (null) where the result may be absent, false otherwise.
  core.setHandler(CV_OP_session_get_toggle_option, [](const Call &c) -> json {
    auto s = sessionOf(c);
    return s ? json(readToggle(s->setup().peerId, c.text("arg"))) : json();
  });
  core.setHandler(CV_OP_session_get_toggle_option_sync, [](const Call &c) -> json {
    auto s = sessionOf(c);
    return s && readToggle(s->setup().peerId, c.text("arg"));
  });
  core.setHandler(CV_OP_session_get_option, [](const Call &c) -> json {
    auto s = sessionOf(c);
    if (!s) return json();
    // A peer without a value of its own runs with the user's default (a codec menu without a
    // preference stored shows "Auto" as the choice in force).
    const std::string key = c.text("arg");
    std::string v = readValue(s->setup().peerId, key);
    if (v.empty()) v = userSessionDefault(key);
    return v.empty() ? json() : json(v);
  });
  core.setHandler(CV_OP_session_get_peer_option, [](const Call &c) -> json {
    auto s = sessionOf(c);
    return s ? readValue(s->setup().peerId, c.text("name")) : std::string();
  });
  core.setHandler(CV_OP_session_peer_option, [](const Call &c) -> json {
    if (auto s = sessionOf(c)) writeValue(s->setup().peerId, c.text("name"), c.text("value"));
    return json();
  });
  core.setHandler(CV_OP_session_get_ui_option, [](const Call &c) -> json {
    auto s = sessionOf(c);
    if (!s) return json();
    const std::string v = Options::instance().getPeer(Store::PeerUi, s->setup().peerId, c.text("k"));
    return v.empty() ? json() : json(v);
  });
  core.setHandler(CV_OP_session_set_ui_option, [](const Call &c) -> json {
    auto s = sessionOf(c);
    const std::string k = c.text("k");
    if (s && !k.empty()) Options::instance().setPeer(Store::PeerUi, s->setup().peerId, k, c.text("v"));
    return json();
  });
  // The answer to the insecure-connection question needs nothing of the stand-in; the call log
  // keeps it.
  core.setHandler(CV_OP_session_set_common, [](const Call &) -> json { return json(); });
  core.setHandler(CV_OP_session_get_common_sync, [](const Call &c) -> json {
    auto s = sessionOf(c);
    if (!s || c.text("key") != "is_screenshot_supported") return json();
    const SessionKind kind = s->setup().kind;
    const bool supported = SimSessions::instance().behaviour(s->setup().peerId).screenshotSupported;
    return supported && (kind == SessionKind::Desktop || kind == SessionKind::Camera) ? "true" : "false";
  });
});

}  // namespace cvcore
