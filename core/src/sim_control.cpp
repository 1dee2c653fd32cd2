// Test controls of the simulated peers and peer lists, in process (corvane_test_sim) and from
// outside through a local socket named by CORVANE_CORE_CONTROL.
#include <libgen.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "account_ops.h"
#include "app_state.h"
#include "core.h"
#include "corvane_json_limits.h"
#include "corvane_test_sim.h"
#include "options_store.h"
#include "peers_store.h"
#include "session_options.h"
#include "sim_files.h"
#include "sim_forward.h"
#include "sim_peer_actions.h"
#include "sim_terminal.h"
#include "sim_clients.h"
#include "update_download.h"
#include "app_state.h"
#include "sim_local_machine.h"
#include "sim_session.h"
#include "bounded_json.h"

namespace cvcore {

namespace {

constexpr int kMaxPeerCursor = 1024;

json fail(const std::string &error) { return json{{"ok", false}, {"error", error}}; }
json ok() { return json{{"ok", true}}; }

// A missing field and one that is not a text both give the empty text. c.value, used elsewhere
// here, throws on a wrong type instead.
std::string textField(const json &c, const char *key) {
  auto it = c.find(key);
  return it != c.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A missing or non-integer field gives the fallback, so a misspelt key passes without an error.
int intField(const json &c, const char *key, int fallback = 0) {
  auto it = c.find(key);
  return it != c.end() && it->is_number_integer() ? it->get<int>() : fallback;
}

// A display side from a command: 1 to CORVANE_MAX_DISPLAY_SIDE pixels, else 0.
int displaySide(const json &v) {
  if (!v.is_number_integer()) return 0;
  // Compared as 64 bits before narrowing: 4294967297 would turn into 1 as a 32-bit int and pass.
  const int64_t n = v.get<int64_t>();
  return n >= 1 && n <= CORVANE_MAX_DISPLAY_SIDE ? static_cast<int>(n) : 0;
}

const std::string kBadSize = "display sizes must be 1 to " + std::to_string(CORVANE_MAX_DISPLAY_SIDE) + " pixels";

// Null when no such session is open; callers test for it before use.
std::shared_ptr<SimSession> sessionOf(const json &c) {
  return SimSessions::instance().find(normalizeSessionId(textField(c, "session_id").c_str()));
}

// Collects the fields in a local b and hands it over at the end, so a command refused halfway
// changes no peer. b starts from the defaults: a field left out carries its default, not what an
// earlier command gave.
json peerCommand(const json &c) {
  const std::string peer = textField(c, "peer");
  if (peer.empty()) return fail("peer missing");
  PeerBehaviour b;
  if (c.contains("refuse") && c["refuse"].is_string()) b.refuse = c["refuse"].get<std::string>();
  if (c.contains("terminal_refuse") && c["terminal_refuse"].is_string())
    b.terminalRefuse = c["terminal_refuse"].get<std::string>();
  b.password = textField(c, "password");
  // A quiet that is not a bool throws here, and runControl answers with the exception's text.
  b.quiet = c.value("quiet", false);
  if (c.contains("displays") && c["displays"].is_array()) {
    // The given list replaces the default displays; leaving the key out keeps them.
    b.displays.clear();
    for (const auto &d : c["displays"]) {
      // Shape and sign are tested first and the upper limit after, so that each mistake gets its
      // own message: a width of 0 fails here, one above the limit fails with kBadSize.
      if (!d.is_array() || d.size() != 2 || !d[0].is_number_integer() || !d[1].is_number_integer() ||
          d[0].get<int64_t>() <= 0 || d[1].get<int64_t>() <= 0)
        return fail("displays must be [[width, height], ...] with positive sizes");
      if (!displaySide(d[0]) || !displaySide(d[1])) return fail(kBadSize);
      b.displays.emplace_back(displaySide(d[0]), displaySide(d[1]));
    }
    if (b.displays.empty()) return fail("a peer needs a display");
  }
  if (c.contains("cameras")) {
    const json &cams = c["cameras"];
    if (!cams.is_array()) return fail("cameras must be [[width, height], ...] with positive sizes");
    b.cameras.clear();
    for (const auto &d : cams) {
      if (!d.is_array() || d.size() != 2 || !d[0].is_number_integer() || !d[1].is_number_integer() ||
          d[0].get<int64_t>() <= 0 || d[1].get<int64_t>() <= 0)
        return fail("cameras must be [[width, height], ...] with positive sizes");
      if (!displaySide(d[0]) || !displaySide(d[1])) return fail(kBadSize);
      b.cameras.emplace_back(displaySide(d[0]), displaySide(d[1]));
    }
    if (b.cameras.empty()) return fail("a peer needs a camera");
  }
  // Each key is paired with a pointer to the field it fills. A value that is not a text is passed
  // over and the default stays.
  for (auto [key, field] : {std::pair{"hostname", &b.hostname}, std::pair{"username", &b.username},
                            std::pair{"platform", &b.platform}, std::pair{"version", &b.version}})
    if (c.contains(key) && c[key].is_string()) *field = c[key].get<std::string>();
  b.fps = intField(c, "fps", b.fps);
  if (c.contains("keyboard_modes")) {
    const json &modes = c["keyboard_modes"];
    if (!modes.is_array()) return fail("keyboard_modes must be a list of mode names");
    // An empty list is accepted and describes a peer that names no keyboard modes.
    b.keyboardModes.clear();
    for (const auto &m : modes) {
      if (!m.is_string()) return fail("keyboard_modes must be a list of mode names");
      b.keyboardModes.push_back(m.get<std::string>());
    }
  }
  if (c.contains("permissions")) {
    const json &p = c["permissions"];
    if (!p.is_object()) return fail("permissions must be an object of name to bool");
    // The names are taken as they come; just the values are checked.
    for (const auto &[name, on] : p.items()) {
      if (!on.is_boolean()) return fail("permissions must be an object of name to bool");
      b.permissions[name] = on.get<bool>();
    }
  }
  for (auto [key, field] : {std::pair{"features", &b.features}, std::pair{"platform_additions", &b.platformAdditions}}) {
    if (!c.contains(key)) continue;
    if (!c[key].is_object()) return fail(std::string(key) + " must be an object");
    *field = c[key];
  }
  if (c.contains("codecs")) {
    if (!c["codecs"].is_object() && !c["codecs"].is_string()) return fail("codecs must be an object or a text");
    b.codecs = c["codecs"];
  }
  if (c.contains("resolutions")) {
    const json &list = c["resolutions"];
    if (!list.is_array()) return fail("resolutions must be [[width, height], ...]");
    for (const auto &r : list) {
      // displaySide gives 0 for anything out of range or not an integer, so this one test covers
      // sign, type and limit.
      if (!r.is_array() || r.size() != 2 || !displaySide(r[0]) || !displaySide(r[1]))
        return fail("resolutions must be [[width, height], ...] with sizes of 1 to " +
                    std::to_string(CORVANE_MAX_DISPLAY_SIDE) + " pixels");
      b.resolutions.emplace_back(displaySide(r[0]), displaySide(r[1]));
    }
  }
  b.chatEcho = c.value("chat_echo", false);
  b.twoFactor = textField(c, "two_factor");
  if (c.contains("trusted_devices")) {
    if (!c["trusted_devices"].is_boolean()) return fail("trusted_devices must be true or false");
    b.trustedDevices = c["trusted_devices"].get<bool>();
  }
  if (c.contains("voice_answer")) {
    const json &a = c["voice_answer"];
    if (!a.is_string() || (a != "accept" && a != "refuse" && a != "none"))
      return fail("voice_answer must be accept, refuse or none");
    b.voiceAnswer = a.get<std::string>();
  }
  b.sasEnabled = c.value("sas_enabled", false);
  if (c.contains("screenshot")) {
    // false: not supported; "never": supported, never answered; a number: the answer's delay in ms;
    // or {"supported": bool, "delay": ms or "never"}.
    const json &shot = c["screenshot"];
    // The comma sets out and then returns true. On false, out is untouched and the default delay
    // stays. "never" is stored as -1, which no accepted number can produce.
    const auto delayOf = [](const json &d, int &out) {
      if (d.is_string() && d == "never") return out = -1, true;
      if (d.is_number_integer() && d.get<int64_t>() >= 0 && d.get<int64_t>() <= 600000) return out = d.get<int>(), true;
      return false;
    };
    // A bare bool changes just the support flag, an object may change both, and any other value is
    // read as a delay, with the support flag left at its default.
    if (shot.is_boolean()) {
      b.screenshotSupported = shot.get<bool>();
    } else if (shot.is_object()) {
      b.screenshotSupported = shot.value("supported", true);
      if (shot.contains("delay") && !delayOf(shot["delay"], b.screenshotDelayMs))
        return fail("screenshot delay must be 0 to 600000 ms or \"never\"");
    } else if (!delayOf(shot, b.screenshotDelayMs)) {
      return fail("screenshot must be false, \"never\", a delay in ms or {supported, delay}");
    }
  }
  // The one place where the peer's behaviour is stored, reached after each check has passed.
  SimSessions::instance().setBehaviour(peer, b);
  return ok();
}

// The build configuration a test or a tryout needs: one build switch, one build-in option, one
// fixed option, or whether the program counts as installed. One field per command.
json buildCommand(const json &c) {
  // The first field found, in the order switch, buildin, fixed, installed, decides what the
  // command does; the others are ignored.
  if (c.contains("switch")) {
    const std::string name = textField(c, "switch");
    if (!c.contains("on") || !c["on"].is_boolean()) return fail("on must be true or false");
    // setSwitch reports an unknown name, and that becomes the error. The names of build-in and
    // fixed options are passed on without such a check.
    if (!BuildConfig::instance().setSwitch(name, c["on"].get<bool>())) return fail("unknown build switch: " + name);
    return ok();
  }
  if (c.contains("buildin")) {
    if (!c.contains("value") || !c["value"].is_string()) return fail("value must be a text");
    BuildConfig::instance().setBuildinOption(textField(c, "buildin"), c["value"].get<std::string>());
    return ok();
  }
  if (c.contains("fixed")) {
    if (!c.contains("on") || !c["on"].is_boolean()) return fail("on must be true or false");
    BuildConfig::instance().setFixed(textField(c, "fixed"), c["on"].get<bool>());
    return ok();
  }
  if (c.contains("installed")) {
    if (!c["installed"].is_boolean()) return fail("installed must be true or false");
    // Kept as the text "Y" or the empty text in the private store, not in BuildConfig like the
    // three settings above.
    Options::instance().set(Store::Private, "installed", c["installed"].get<bool>() ? "Y" : "");
    return ok();
  }
  return fail("build needs switch, buildin, fixed or installed");
}

// Stores a screen-cast restore token (the empty text forgets it). The answer tells only whether
// one is stored: the token itself is a secret.
json waylandTokenCommand(const json &c) {
  if (!c.contains("value") || !c["value"].is_string()) return fail("value must be a text");
  Options::instance().set(Store::Private, "wayland-restore-token", c["value"].get<std::string>());
  // stored is read back from the store, so it tells what was kept and not what was asked for.
  return json{{"ok", true}, {"stored", !Options::instance().get(Store::Private, "wayland-restore-token").empty()}};
}

// Sends a command to its owner. The client and account families are asked first and return nothing
// for names that are not theirs, so a name they claim does not reach the tests below. Whatever is
// left at the end is an unknown command.
json runCommand(const json &c) {
  const std::string cmd = textField(c, "cmd");
  Core &core = Core::instance();
  if (cmd == "peer") return peerCommand(c);
  if (auto answer = runClientsCommand(cmd, c)) return *answer;
  if (auto answer = runAccountCommand(cmd, c)) return *answer;
  if (cmd == "reset") {
    // Each simulated part keeps its own state and needs its own call here; one added later without
    // such a call would carry over from one test to the next. core.clearScripts is not among them:
    // the clear_scripts command calls it.
    SimSessions::instance().resetBehaviours();
    PeersStore::instance().resetScripts();
    resetInputSource();
    SimFiles::instance().reset();
    resetClients();
    resetLocalMachine();
    resetSimPrinters();
    resetAccount();
    SimTerminals::instance().reset();
    resetForwards();
    resetPeerActions();
    return ok();
  }
  if (cmd == "screenshot") {
    auto s = sessionOf(c);
    if (!s) return fail("no open session " + textField(c, "session_id"));
    s->takeScreenshot(intField(c, "display"));
    return ok();
  }
  if (cmd == "printers") {
    // Everything is checked before anything changes.
    std::optional<std::vector<std::string>> names;
    // The optional keeps a missing list apart from an empty one: without names the printers stay
    // as they are, while [] is passed on as a list of none.
    if (const auto it = c.find("names"); it != c.end()) {
      if (!it->is_array()) return fail("names must be a list of printer names");
      names.emplace();
      for (const auto &n : *it) {
        if (!n.is_string()) return fail("names must be a list of printer names");
        names->push_back(n.get<std::string>());
      }
    }
    // A field left unset travels on as an empty optional, so setSimPrinterDriver can tell "not
    // given" from false.
    std::optional<bool> driver, installed;
    std::optional<std::string> install;
    if (const auto it = c.find("driver"); it != c.end()) {
      if (!it->is_boolean()) return fail("driver must be true or false");
      driver = it->get<bool>();
    }
    if (const auto it = c.find("installed"); it != c.end()) {
      if (!it->is_boolean()) return fail("installed must be true or false");
      installed = it->get<bool>();
    }
    if (const auto it = c.find("install"); it != c.end()) {
      if (!it->is_string()) return fail("install must be \"ok\" or a failure text");
      install = it->get<std::string>();
    }
    if (!names && !driver && !installed && !install) return fail("printers needs names, driver, installed or install");
    if (names) setSimPrinters(std::move(*names));
    setSimPrinterDriver(driver, installed, std::move(install));
    return ok();
  }
  if (cmd == "files_root") {
    // The setters return an error text, and the empty text means success; injectOutput and
    // core.script below follow the same rule.
    const std::string error = SimFiles::instance().setRoot(textField(c, "peer"), textField(c, "path"));
    return error.empty() ? ok() : fail(error);
  }
  if (cmd == "terminal_root") {
    const std::string error = SimTerminals::instance().setRoot(textField(c, "peer"), textField(c, "path"));
    return error.empty() ? ok() : fail(error);
  }
  if (cmd == "terminals") return json{{"ok", true}, {"terminals", SimTerminals::instance().list()}};
  if (cmd == "terminal_output") {
    const auto id = c.find("terminal_id");
    if (id == c.end() || !id->is_number_integer()) return fail("terminal_id must be a number");
    const auto data = c.find("data");
    if (data == c.end() || !data->is_string()) return fail("data must be a text");
    const std::string error = SimTerminals::instance().injectOutput(
        normalizeSessionId(textField(c, "session_id").c_str()), id->get<int>(), data->get<std::string>());
    return error.empty() ? ok() : fail(error);
  }
  if (cmd == "forwards") return json{{"ok", true}, {"forwards", forwardsState()}};
  if (cmd == "peer_actions") {
    // The state is an object of its own, so "ok" is put beside its fields instead of wrapping it;
    // os_cursor, input and update_state do the same.
    json out = peerActionsState();
    out["ok"] = true;
    return out;
  }
  if (cmd == "jobs") return json{{"ok", true}, {"jobs", SimFiles::instance().jobs()}};
  if (cmd == "throttle") {
    const auto it = c.find("bytes_per_second");
    // JSON integers below zero are not unsigned, so this test refuses them along with fractions
    // and texts.
    if (it == c.end() || !it->is_number_unsigned()) return fail("bytes_per_second must be a number of 0 or more");
    SimFiles::instance().setThrottle(it->get<uint64_t>());
    return ok();
  }
  if (cmd == "os_cursor") {
    json out = osCursorState();
    out["ok"] = true;
    return out;
  }
  if (cmd == "sessions") return json{{"ok", true}, {"sessions", SimSessions::instance().list()}};
  // Grouped because each of these needs an open session; the shared pointer keeps it alive until
  // the branch ends, even for drop.
  if (cmd == "drop" || cmd == "resolution" || cmd == "add_display" || cmd == "pause" || cmd == "resume") {
    auto s = sessionOf(c);
    if (!s) return fail("no open session " + textField(c, "session_id"));
    // A missing width or height becomes null, for which displaySide gives 0, so it is refused like
    // a size out of range.
    if ((cmd == "resolution" || cmd == "add_display") &&
        (!displaySide(c.value("width", json())) || !displaySide(c.value("height", json()))))
      return fail(kBadSize);
    if (cmd == "drop") {
      // The terminals hear of the drop first, before the session itself is dropped.
      SimTerminals::instance().sessionDropped(s->setup().sessionId);
      s->drop(textField(c, "text"));
    }
    if (cmd == "resolution") s->changeResolution(intField(c, "display"), intField(c, "width"), intField(c, "height"));
    if (cmd == "add_display") s->addDisplay(intField(c, "width"), intField(c, "height"));
    // One setter serves both commands: the comparison is true for pause and false for resume.
    if (cmd == "pause" || cmd == "resume") s->setPaused(cmd == "pause");
    return ok();
  }
  if (cmd == "input" || cmd == "peer_cursor" || cmd == "peer_mouse") {
    auto s = sessionOf(c);
    if (!s) return fail("no open session " + textField(c, "session_id"));
    if (cmd == "input") {
      json out = s->inputState();
      out["ok"] = true;
      return out;
    }
    if (cmd == "peer_mouse") {
      s->movePeerMouse(intField(c, "x"), intField(c, "y"));
      return ok();
    }
    // A cursor image is generated per pixel: keep it to a size a peer could send.
    const int width = intField(c, "width"), height = intField(c, "height");
    // Missing or non-integer sizes read as 0 and are refused here as well.
    if (width < 1 || height < 1 || width > kMaxPeerCursor || height > kMaxPeerCursor)
      return fail("width and height must be from 1 to " + std::to_string(kMaxPeerCursor));
    const json &id = c.contains("id") ? c["id"] : json();
    // A number is turned into its digits, so 7 and "7" name the same cursor. Any other type gives
    // the empty text and is refused.
    const std::string idText = id.is_string() ? id.get<std::string>() : id.is_number_integer() ? id.dump() : "";
    if (idText.empty()) return fail("peer_cursor needs an id");
    s->sendCursorImage(idText, width, height, intField(c, "hotx"), intField(c, "hoty"));
    return ok();
  }
  if (cmd == "lan_peers") {
    PeersStore::instance().setLanNetwork(c.value("peers", json::array()));
    return ok();
  }
  if (cmd == "recent_peers") {
    const json &peers = c.contains("peers") ? c["peers"] : json();
    if (!peers.is_array()) return fail("recent_peers needs a list of peer records in peers");
    PeersStore::instance().seedRecent(peers);
    return ok();
  }
  if (cmd == "peer_lists") {
    // Reduces the records to their ids; a record without one shows as an empty text, so the list
    // keeps its length.
    auto idsOf = [](const json &records) {
      json ids = json::array();
      for (const auto &r : records) ids.push_back(r.value("id", ""));
      return ids;
    };
    auto &store = PeersStore::instance();
    return json{{"ok", true}, {"recent", idsOf(store.recentPeers())}, {"fav", store.favourites()},
                {"lan", idsOf(store.lanPeers())}};
  }
  if (cmd == "online") {
    // Entries that are not texts are skipped. Without a usable list, setOnline gets no ids.
    std::vector<std::string> ids;
    if (c.contains("ids") && c["ids"].is_array())
      for (const auto &i : c["ids"])
        if (i.is_string()) ids.push_back(i.get<std::string>());
    PeersStore::instance().setOnline(ids, c.value("online", true));
    return ok();
  }
  if (cmd == "global_event") {
    const json &e = c.contains("event") ? c["event"] : json();
    // A text is posted as it stands, which lets a test send something that is not JSON. Any other
    // value is dumped, and a missing event goes out as "null".
    const std::string text = e.is_string() ? e.get<std::string>() : e.dump();
    auto ports = core.globalStreams(textField(c, "app_type"));
    // Posted through the worker, as sim_clients.cpp does, so the event queues up behind earlier
    // posts.
    core.runOnWorker([ports, text] {
      for (int64_t p : ports) Core::instance().postValue(p, text, "stream_text");
    });
    // count is the number of windows listening at this moment; 0 still answers ok, so a test
    // should look at it.
    return json{{"ok", true}, {"count", ports.size()}};
  }
  if (cmd == "session_event") {
    auto port = core.sessionStream(normalizeSessionId(textField(c, "session_id").c_str()));
    if (!port) return fail("no session stream " + textField(c, "session_id"));
    const json &e = c.contains("event") ? c["event"] : json();
    const std::string text = e.is_string() ? e.get<std::string>() : e.dump();
    // Sent in the same [0, text] form that postSession uses for the simulated peer's own events.
    core.runOnWorker([p = *port, text] { Core::instance().postValue(p, json::array({0, text}), "stream_event"); });
    return ok();
  }
  if (cmd == "script") {
    if (textField(c, "op").empty() || !c.contains("answer")) return fail("script needs op and answer");
    if (std::string error = core.script(textField(c, "op"), c["answer"]); !error.empty()) return fail(error);
    return ok();
  }
  if (cmd == "frame_notice" || cmd == "texture_notice") {
    // A notice as the peer's thread sends it; the application answers it as it answers the peer's.
    auto port = core.sessionStream(normalizeSessionId(textField(c, "session_id").c_str()));
    if (!port) return fail("no session stream " + textField(c, "session_id"));
    auto display = c.find("display");
    // The range is checked in 64 bits, before get<int>() below narrows the index.
    if (display == c.end() || !display->is_number_integer() || display->get<int64_t>() < 0 ||
        display->get<int64_t>() > INT32_MAX)
      return fail("display must be a display index");
    const int d = display->get<int>();
    // The first element tells the two apart: [1, display] for a frame, [2, display, gpu] for a
    // texture.
    const json item = cmd == "frame_notice" ? json::array({1, d}) : json::array({2, d, c.value("gpu", false)});
    core.runOnWorker([p = *port, item] { Core::instance().postValue(p, item, "stream_event"); });
    return ok();
  }
  if (cmd == "local") return localMachineCommand(c);
  if (cmd == "build") return buildCommand(c);
  if (cmd == "wayland_token") return waylandTokenCommand(c);
  if (cmd == "update") {
    // What the next update check finds, and the key its downloads are checked with.
    if (!updates::setPublicKey(textField(c, "public_key"))) return fail("public_key must be 64 hex digits");
    AppState::instance().setUpdate(textField(c, "url"), textField(c, "version"));
    return ok();
  }
  if (cmd == "update_state") {
    json answer = updates::state();
    answer["ok"] = true;
    return answer;
  }
  if (cmd == "set_option" || cmd == "option") return setOptionCommand(c);
  if (cmd == "options") return optionsCommand(c);
  if (cmd == "clear_scripts") {
    core.clearScripts();
    return ok();
  }
  return fail("unknown command: " + cmd);
}

// Turns what a command throws into a failed answer. This matters on the socket's threads, where an
// escaping exception would end the whole process.
json runControl(const json &c) {
  if (!c.is_object()) return fail("a command is a JSON object");
  try {
    return runCommand(c);
  } catch (const std::exception &e) {  // a field of the wrong type
    return fail(e.what());
  } catch (const OpError &e) {  // an operation the command ran failed (a store that cannot be written)
    // Falls back to the code so that the error text is not empty when the operation gave no
    // message.
    return fail(e.message.empty() ? e.code : e.message);
  } catch (...) {
    return fail("the command failed");
  }
}

// 1048576 bytes, the most that may pile up without a line end before serveClient gives up on the
// connection.
constexpr size_t kMaxLine = 1 << 20;
constexpr int kMaxClients = 16;   // control connections served at once, one thread each
// Raised by the accepting thread and lowered by the connection threads, hence atomic.
std::atomic<int> clients{0};

// The common way in for the socket, the startup script and corvane_test_sim. The order counts:
// nesting is measured on the raw text, then it is parsed, then run.
json answerText(const std::string &text) {
  // Refused before parsing: copying or printing a deeper tree recurses once per level.
  if (!corvane_json_nesting_within(text.data(), text.size(), CORVANE_MAX_JSON_NESTING))
    return fail("nested deeper than " + std::to_string(CORVANE_MAX_JSON_NESTING));
  const json command = parseBoundedJson(text);
  return command.is_discarded() ? fail("not JSON") : runControl(command);
}

void serveClient(int fd) {
  // Only the user who runs the program may drive it.
  ucred cred{};
  socklen_t len = sizeof(cred);
  // The kernel supplies these credentials, so the client cannot choose them. If they cannot be
  // read, the connection is closed as well.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  // One read may bring half a line or several. Complete lines are answered in order and the rest
  // waits here for the next read.
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    // 0 means that the client closed its side; a last line without its line end is dropped
    // unanswered.
    if (n <= 0) break;
    buffer.append(chunk, static_cast<size_t>(n));
    size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      const std::string line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      // Blank lines get no answer, so a client must not wait for one.
      if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
      const json answer = answerText(line);
      // Compact output escapes line ends inside texts, so the added one marks the end of the
      // answer. Without the replace handler, a text that is not valid UTF-8 would make dump throw.
      const std::string out = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      // send may take just part of the answer, so the loop goes on from where it stopped.
      size_t done = 0;
      while (done < out.size()) {
        // MSG_NOSIGNAL turns a client that has gone into an error return; otherwise SIGPIPE would
        // by default end the program.
        const ssize_t w = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          ::close(fd);
          return;
        }
        done += static_cast<size_t>(w);
      }
    }
    // Tested after the complete lines were taken out, so it measures the unfinished rest alone.
    if (buffer.size() > kMaxLine) break;  // a line this long is not a command
  }
  ::close(fd);
}

// Binds the socket in a private folder first, so that it is never reachable with wider rights,
// then moves it into place.
int bindPrivately(const std::string &path) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link counts as another file too. A missing path
  // passes, and so does a socket left by an earlier run, which the rename replaces.
  if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode)) return -1;  // never replace another file
  // dirname may write into its argument, so it gets a copy.
  std::string dirCopy = path;
  // The folder sits beside the target, which keeps the later rename within one file system.
  std::string tmpl = std::string(::dirname(dirCopy.data())) + "/.corvane-control-XXXXXX";
  // Fills in the X characters in tmpl itself and creates the folder with rights for its owner
  // alone.
  if (!::mkdtemp(tmpl.data())) return -1;
  const std::string tmpPath = tmpl + "/s";
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // sun_path must also hold the closing zero, hence >=. The final path is checked too, because
  // clients have to fit it into the same field to connect.
  if (tmpPath.size() >= sizeof(addr.sun_path) || path.size() >= sizeof(addr.sun_path)) {
    ::rmdir(tmpl.c_str());
    return -1;
  }
  std::memcpy(addr.sun_path, tmpPath.c_str(), tmpPath.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Each step runs if the one before it succeeded. The rename comes last, so the socket appears at
  // its public path with mode 0600 and already listening.
  bool ready = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0 &&
               ::chmod(tmpPath.c_str(), 0600) == 0 && ::listen(fd, 8) == 0 &&
               ::rename(tmpPath.c_str(), path.c_str()) == 0;
  // After success the socket has moved away and the folder is empty. After a failure it may still
  // be inside and must go first, or rmdir would fail.
  if (!ready) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmpPath.c_str());
  }
  ::rmdir(tmpl.c_str());
  return ready ? fd : -1;
}

// Static because the exit handler is a plain function without captures and has to find the path by
// itself.
std::string &controlPath() {
  static std::string path;
  return path;
}

}  // namespace

// Runs the commands of the named script, one JSON object per line, through the same path as the
// socket. A failed command is reported on stderr and the next line still runs.
void applyStartupScript() {
  const char *path = std::getenv("CORVANE_CORE_SCRIPT");
  if (!path || !*path) return;
  std::ifstream in(path);
  if (!in) {
    std::fprintf(stderr, "CORVANE_CORE_SCRIPT: cannot read %s\n", path);
    return;
  }
  std::string line;
  // number counts blank and comment lines as well, so the reported position matches the line in
  // the file.
  for (int number = 1; std::getline(in, line); ++number) {
    const size_t start = line.find_first_not_of(" \t\r");
    // The # is looked for after leading blanks, so an indented comment is skipped too; a # later
    // in the line belongs to the command.
    if (start == std::string::npos || line[start] == '#') continue;  // blank lines and comments
    const json answer = answerText(line);
    if (!answer.value("ok", false))
      std::fprintf(stderr, "CORVANE_CORE_SCRIPT %s:%d: %s\n", path, number,
                   answer.value("error", std::string("failed")).c_str());
  }
}

// Registers no operations; it uses the family's start-up call to open the control socket when the
// variable is set. If the socket cannot be bound, the program goes on without it.
static HandlerFamily control([](Core &) {
  const char *path = std::getenv("CORVANE_CORE_CONTROL");
  if (!path || !*path) return;
  const int fd = bindPrivately(path);
  if (fd < 0) return;
  // This first call builds the static string before atexit registers the handler. Exit work runs
  // in reverse order, so the string still exists when the handler reads it.
  controlPath() = path;
  std::atexit([] { ::unlink(controlPath().c_str()); });
  // One detached thread accepts connections for the life of the process and gives each its own
  // thread, so a slow client does not hold up the others.
  std::thread([fd] {
    for (;;) {
      // SOCK_CLOEXEC keeps the connection from passing to programs this process starts.
      const int client = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        // An interrupted call, or a client that left before it was accepted, is no reason to stop;
        // any other error ends the accepting thread.
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;
      }
      // fetch_add returns the count before the addition: with 16 being served it gives 16, so the
      // newcomer is refused and its count taken back.
      if (clients.fetch_add(1) >= kMaxClients) {
        clients.fetch_sub(1);
        static const char busy[] = "{\"ok\": false, \"error\": \"too many control connections\"}\n";
        // The size leaves out the closing zero. MSG_DONTWAIT keeps a refused client from blocking
        // the accepting thread.
        ssize_t sent = ::send(client, busy, sizeof busy - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        (void)sent;
        ::close(client);
        continue;
      }
      std::thread([client] {
        serveClient(client);
        // serveClient closes the descriptor on each way out, so the place is given back once the
        // connection is closed.
        clients.fetch_sub(1);
      }).detach();
    }
  }).detach();
});

}  // namespace cvcore

// Runs one command on the caller's thread and returns the answer as text. The buffer comes from
// malloc and belongs to the caller, who has to release it.
extern "C" CORVANE_EXPORT char *corvane_test_sim(const char *command_json) {
  using cvcore::json;
  // A null pointer is handled like an empty text.
  const json answer = cvcore::answerText(command_json ? command_json : "");
  const std::string s = answer.dump(-1, ' ', false, json::error_handler_t::replace);
  // One byte more than the text, for the closing zero that the copy below takes along.
  char *out = static_cast<char *>(std::malloc(s.size() + 1));
  std::memcpy(out, s.c_str(), s.size() + 1);
  return out;
}
