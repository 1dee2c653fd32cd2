// Answers about this machine's media, displays and input devices, from a configurable description.
#include "sim_local_machine.h"

#include <mutex>
#include <string>
#include <vector>

#include "core.h"
#include "corvane_abi.h"
#include "options_store.h"
#include "sim_clients.h"
#include "bounded_json.h"

namespace cvcore {

namespace {

// The facts the handlers below report. localMachineCommand changes a copy and puts it in place as
// a whole, so a reader sees either the old set or the new one.
struct LocalMachine {
  json displays = json::array({json::array({0, 0, 1920, 1080})});  // [[x, y, w, h], ...]
  json main = json::array({1920, 1080});                            // [w, h] or null
  std::optional<bool> wayland;                                      // unset: the environment decides
  // This list and the two after it are held as text and handed out unparsed, so they may hold JSON
  // that does not read.
  std::string inputSources = R"([["Input source 1","Input source 1"],["Input source 2","Input source 2"]])";
  std::string privacyImpls = "[]";
  std::string hwdecodings = R"({"h264":false,"h265":false})";
  bool fileClipboard = true;
  bool removeWallpaper = false;  // whether the wallpaper can be hidden during incoming sessions
};

std::mutex machineMutex;
// The caller must hold machineMutex for as long as it uses the reference.
LocalMachine &machine() {
  static auto *m = new LocalMachine();  // read by handlers until the process ends
  return *m;
}

json fail(const std::string &error) { return json{{"ok", false}, {"error", error}}; }

// Accepts integers only, so 1920.0 is refused. The lower bound is 1, or 0 with allowZero.
bool isSide(const json &v, bool allowZero) {
  if (!v.is_number_integer()) return false;
  const int64_t n = v.get<int64_t>();
  return n >= (allowZero ? 0 : 1) && n <= CORVANE_MAX_DISPLAY_SIDE;
}

// Negative values pass, since a display may lie left of or above the origin. The LL factor makes
// the product 64 bits wide.
bool isCoordinate(const json &v) {
  if (!v.is_number_integer()) return false;
  const int64_t n = v.get<int64_t>();
  return n >= -CORVANE_MAX_DISPLAY_SIDE * 16LL && n <= CORVANE_MAX_DISPLAY_SIDE * 16LL;
}

// A list given as JSON is kept as its text; a text is kept as it is (tests give malformed ones).
std::optional<std::string> listText(const json &v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_array() || v.is_object()) return v.dump();
  return std::nullopt;
}

// An unset wayland shows as null, and the three lists appear as JSON strings even when the command
// gave them as arrays.
json describe(const LocalMachine &m) {
  return json{{"ok", true},
              {"displays", m.displays},
              {"main", m.main},
              {"wayland", m.wayland ? json(*m.wayland) : json()},
              {"input_sources", m.inputSources},
              {"privacy_impls", m.privacyImpls},
              {"hwdecodings", m.hwdecodings},
              {"file_clipboard", m.fileClipboard},
              {"remove_wallpaper", m.removeWallpaper}};
}

// Turns [[0,0,1920,1080]] into the text of a list with one object: x 0, y 0, w 1920, h 1080. It
// indexes four elements without checking, relying on the check in localMachineCommand.
std::string displaysText(const json &displays) {
  json out = json::array();
  for (const auto &d : displays) out.push_back({{"x", d[0]}, {"y", d[1]}, {"w", d[2]}, {"h", d[3]}});
  return out.dump();
}

// The key of the first listed privacy-mode implementation, "" when there is none or the list
// does not read.
std::string firstPrivacyImpl(const std::string &text) {
  const json list = parseBoundedJson(text);
  if (!list.is_array() || list.empty() || !list[0].is_array() || list[0].empty() || !list[0][0].is_string()) return "";
  return list[0][0].get<std::string>();
}

}  // namespace

json localMachineCommand(const json &c) {
  // All changes go to this copy, and each early return below drops it, so a command with one bad
  // field leaves the description as it was.
  LocalMachine next;
  {
    std::lock_guard<std::mutex> lock(machineMutex);
    next = machine();
  }
  if (c.contains("displays")) {
    const json &list = c["displays"];
    if (!list.is_array()) return fail("displays must be [[x, y, w, h], ...]");
    for (const auto &d : list)
      if (!d.is_array() || d.size() != 4 || !isCoordinate(d[0]) || !isCoordinate(d[1]) || !isSide(d[2], false) ||
          !isSide(d[3], false))
        return fail("displays must be [[x, y, w, h], ...] with sizes of 1 to " +
                    std::to_string(CORVANE_MAX_DISPLAY_SIDE) + " pixels");
    next.displays = list;
  }
  if (c.contains("main")) {
    const json &m = c["main"];
    // Null stands for no main display, which the handler for it answers with an empty text.
    if (!m.is_null() && (!m.is_array() || m.size() != 2 || !isSide(m[0], false) || !isSide(m[1], false)))
      return fail("main must be [w, h] or null");
    next.main = m;
  }
  if (c.contains("wayland")) {
    if (!c["wayland"].is_boolean() && !c["wayland"].is_null()) return fail("wayland must be a bool or null");
    // Null clears an earlier setting, so the environment decides again.
    next.wayland = c["wayland"].is_boolean() ? std::optional(c["wayland"].get<bool>()) : std::nullopt;
  }
  // The three text fields share one rule, so each key is paired with a pointer into the copy, not
  // into the shared description.
  for (auto [key, field] : {std::pair{"input_sources", &next.inputSources}, std::pair{"privacy_impls", &next.privacyImpls},
                            std::pair{"hwdecodings", &next.hwdecodings}}) {
    if (!c.contains(key)) continue;
    auto text = listText(c[key]);
    if (!text) return fail(std::string(key) + " must be JSON or a text");
    *field = *text;
  }
  if (c.contains("file_clipboard")) {
    if (!c["file_clipboard"].is_boolean()) return fail("file_clipboard must be a bool");
    next.fileClipboard = c["file_clipboard"].get<bool>();
  }
  if (c.contains("remove_wallpaper")) {
    if (!c["remove_wallpaper"].is_boolean()) return fail("remove_wallpaper must be a bool");
    next.removeWallpaper = c["remove_wallpaper"].get<bool>();
  }
  // Sound is kept by another module, which this call changes directly. It therefore comes after
  // every check of the other fields, so that their errors return before anything is passed on.
  if (c.contains("sound_inputs") || c.contains("loopback")) {
    // A command that gives only sound_inputs sends loopback as false.
    json sound{{"loopback", c.value("loopback", false)}};
    if (c.contains("sound_inputs")) sound["devices"] = c["sound_inputs"];
    if (c.contains("loopback") && !c["loopback"].is_boolean()) return fail("loopback must be a bool");
    // A refusal goes back to the caller as it is, and the copy is dropped. An empty answer does
    // not stop the command.
    if (auto answer = runClientsCommand("sound_inputs", sound); answer && !answer->value("ok", false)) return *answer;
  }
  std::lock_guard<std::mutex> lock(machineMutex);
  machine() = next;
  return describe(next);
}

// Sound inputs are not part of LocalMachine, so this leaves them alone.
void resetLocalMachine() {
  std::lock_guard<std::mutex> lock(machineMutex);
  machine() = LocalMachine();
}

std::optional<bool> localMachineWayland() {
  std::lock_guard<std::mutex> lock(machineMutex);
  return machine().wayland;
}

static HandlerFamily localMachine([](Core &core) {
  // Wraps a function of the description into a handler that runs it under the mutex. The result is
  // a json value of its own, so nothing points into the description once the lock is released.
  const auto read = [](auto field) {
    return [field](const Call &) -> json {
      std::lock_guard<std::mutex> lock(machineMutex);
      return field(machine());
    };
  };
  // The answer is a JSON string that itself holds JSON, so the receiver has to parse it once more;
  // several of the handlers below answer the same way.
  core.setHandler(CV_OP_main_get_displays, read([](const LocalMachine &m) { return json(displaysText(m.displays)); }));
  core.setHandler(CV_OP_main_get_main_display, read([](const LocalMachine &m) {
                    return json(m.main.is_null() ? std::string() : json{{"w", m.main[0]}, {"h", m.main[1]}}.dump());
                  }));
  core.setHandler(CV_OP_main_supported_input_source, read([](const LocalMachine &m) { return json(m.inputSources); }));
  core.setHandler(CV_OP_main_supported_privacy_mode_impls,
                  read([](const LocalMachine &m) { return json(m.privacyImpls); }));
  core.setHandler(CV_OP_main_default_privacy_mode_impl,
                  read([](const LocalMachine &m) { return json(firstPrivacyImpl(m.privacyImpls)); }));
  core.setHandler(CV_OP_main_supported_hwdecodings, read([](const LocalMachine &m) { return json(m.hwdecodings); }));
  core.setHandler(CV_OP_main_has_file_clipboard, read([](const LocalMachine &m) { return json(m.fileClipboard); }));
  core.setHandler(CV_OP_main_support_remove_wallpaper,
                  read([](const LocalMachine &m) { return json(m.removeWallpaper); }));
  // The wallpaper test hides nothing here; the call log shows that it was asked for.
  core.setHandler(CV_OP_main_test_wallpaper, [](const Call &) -> json { return json(); });

  // No hardware codecs, video memory or GPU texture renderer on the stand-in's machine.
  const auto no = [](const Call &) -> json { return false; };
  core.setHandler(CV_OP_main_has_hwcodec, no);
  core.setHandler(CV_OP_main_has_vram, no);
  core.setHandler(CV_OP_main_has_gpu_texture_render, no);
  const auto nothing = [](const Call &) -> json { return json(); };
  core.setHandler(CV_OP_main_check_hwcodec, nothing);
  core.setHandler(CV_OP_main_init_input_source, nothing);

  // The local keyboard layout type is kept with this interface's options.
  core.setHandler(CV_OP_get_local_kb_layout_type,
                  [](const Call &) -> json { return Options::instance().get(Store::Local, "kb-layout-type"); });
  // Uses the same store and key as the getter above; the two must change together.
  core.setHandler(CV_OP_set_local_kb_layout_type, [](const Call &c) -> json {
    Options::instance().set(Store::Local, "kb-layout-type", c.text("kbLayoutType"));
    return json();
  });
});

}  // namespace cvcore
