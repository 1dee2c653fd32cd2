// Answers about this machine: installation, service, update check, system permissions and facts,
// and the build switches. The stand-in installs nothing: it records an installation in its private
// store and answers from there, as an installed Linux copy would.
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <string>

#include "app_state.h"
#include "core.h"
#include "options_store.h"
#include "sim_local_machine.h"

namespace cvcore {

namespace {

Options &opts() { return Options::instance(); }

// Anything but "Y", a missing value included, means not installed. In this file recordInstallation
// is what sets it.
bool isInstalled() { return opts().get(Store::Private, "installed") == "Y"; }

// The installer's flags: nothing, " startmenu", " desktopicon" or both in that order.
bool validInstallFlags(const std::string &flags) {
  // The whole text is compared, leading spaces included, so " desktopicon startmenu" or a trailing
  // space is refused. That lets recordInstallation find each flag with a plain search.
  return flags.empty() || flags == " startmenu" || flags == " desktopicon" || flags == " startmenu desktopicon";
}

// An absolute, normalised folder: "/a/b" or "D:\\a\\b"; no empty, "." or ".." part, no quote and
// no control character (the path ends up in shortcuts and service command lines).
bool validInstallPath(const std::string &path) {
  if (path.empty() || path.size() > 1024) return false;
  // Read as unsigned, the bytes of non-ASCII letters are above 0x7f and pass; as signed characters
  // they could be negative and be taken for control characters.
  for (unsigned char c : path)
    if (c < 0x20 || c == 0x7f || c == '"' || c == '\'' || c == '`') return false;
  char sep = '/';
  // Index of the first character after the root: 1 for "/a/b", 3 for "D:\\a\\b".
  size_t from = 1;
  if (path[0] != '/') {
    // The length is tested first because the next tests read indexes 1 and 2. "D:" and "D:a" fail
    // here, being relative to the drive's current folder.
    if (path.size() < 3 || !std::isalpha(static_cast<unsigned char>(path[0])) || path[1] != ':' || path[2] != '\\')
      return false;
    sep = '\\';
    from = 3;
    // Parts are cut only at the backslash here, so a "/" would hide others: "D:\\a\\x/../b" would
    // show the part "x/../b" and not its "..".
    if (path.find('/') != std::string::npos) return false;
  }
  // Without this the loop would find one empty part after the root and refuse it.
  if (path.size() == from) return true;  // the root itself
  size_t start = from;
  for (;;) {
    const size_t end = path.find(sep, start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Tested before the end check, so the last part is covered too. "/a/b" yields "a" and "b" and
    // passes; "/a/" yields "a" and an empty part and fails, as does "//a".
    if (part.empty() || part == "." || part == "..") return false;
    if (end == std::string::npos) return true;
    start = end + 1;
  }
}

// Both inputs are checked before the first write, so a refusal leaves an earlier installation
// record untouched. install_install_me drops the result, which is why a refusal is also noted as a
// fact.
bool recordInstallation(const std::string &flags, const std::string &path) {
  if (!validInstallFlags(flags) || !validInstallPath(path)) {
    AppState::instance().setFact("install-refused", "Y");
    return false;
  }
  const bool startMenu = flags.find(" startmenu") != std::string::npos;
  const bool desktop = flags.find(" desktopicon") != std::string::npos;
  // Stored as JSON text with "1" and "0" as texts, not numbers: " startmenu" gives
  // {"DESKTOPSHORTCUTS":"0","STARTMENUSHORTCUTS":"1"}.
  opts().set(Store::Private, "install-options",
             json{{"STARTMENUSHORTCUTS", startMenu ? "1" : "0"}, {"DESKTOPSHORTCUTS", desktop ? "1" : "0"}}.dump());
  opts().set(Store::Private, "install-path", path);
  opts().set(Store::Private, "installed-version", kAppVersion);
  // Written last: if an earlier write throws during a first installation, the machine does not
  // count as installed with details missing.
  opts().set(Store::Private, "installed", "Y");
  return true;
}

std::string defaultInstallPath() { return std::string("/opt/") + kAppName; }

std::string recordingsDir() {
  const std::string chosen = opts().get(Store::Local, "video-save-directory");
  if (!chosen.empty()) return chosen;
  const char *home = std::getenv("HOME");
  // An unset or empty HOME leads to a folder below /tmp. The path is only named here, not created.
  return std::string(home && *home ? home : "/tmp") + "/Videos/" + kAppName;
}

bool isWayland() {
  // The test asks whether an answer was given, not what it is: a told "false" also wins over the
  // environment.
  if (auto told = localMachineWayland()) return *told;
  const char *type = std::getenv("XDG_SESSION_TYPE");
  return type && std::string(type) == "wayland";
}

std::string handleRestoreToken(const std::string &key, const std::string &action) {
  // The private store also holds other entries, such as the installation record and sealed
  // passwords, so one key alone is let through, before any action is looked at.
  if (key != "wayland-restore-token") return "Unknown key";
  if (action == "get") return opts().get(Store::Private, key);
  if (action == "clear") {
    try {
      opts().set(Store::Private, key, "");
    } catch (const OpError &e) {
      // The failure becomes the answer's text; an empty answer to "clear" means it worked.
      return e.message;
    }
    return "";
  }
  return "Unknown action";
}

}  // namespace

static HandlerFamily buildSwitches([](Core &core) {
  const std::pair<CvOpId, const char *> switches[] = {
      {CV_OP_is_custom_client, "is_custom_client"},
      {CV_OP_is_disable_ab, "is_disable_ab"},
      {CV_OP_is_disable_account, "is_disable_account"},
      {CV_OP_is_disable_group_panel, "is_disable_group_panel"},
      {CV_OP_is_disable_installation, "is_disable_installation"},
      {CV_OP_is_disable_settings, "is_disable_settings"},
      {CV_OP_is_incoming_only, "is_incoming_only"},
      {CV_OP_is_outgoing_only, "is_outgoing_only"},
  };
  for (const auto &[op, name] : switches) {
    // The handler outlives this loop and keeps its own copy of the name. The switch itself is read
    // at each call, not at registration.
    const std::string n = name;
    core.setHandler(op, [n](const Call &) -> json { return BuildConfig::instance().isOn(n); });
  }
});

static HandlerFamily system([](Core &core) {
  // Installation.
  core.setHandler(CV_OP_install_install_options, [](const Call &) -> json {
    const std::string stored = opts().get(Store::Private, "install-options");
    // An empty JSON object, so that a caller can parse the answer before any installation.
    return stored.empty() ? std::string("{}") : stored;
  });
  core.setHandler(CV_OP_install_install_path, [](const Call &) -> json {
    const std::string stored = opts().get(Store::Private, "install-path");
    return stored.empty() ? defaultInstallPath() : stored;
  });
  core.setHandler(CV_OP_install_install_me, [](const Call &c) -> json {
    recordInstallation(c.text("options"), c.text("path"));
    return json();
  });
  core.setHandler(CV_OP_install_run_without_install, [](const Call &) -> json {
    AppState::instance().setFact("run-without-install", "Y");
    return json();
  });
  core.setHandler(CV_OP_install_show_run_without_install, [](const Call &) -> json { return false; });
  core.setHandler(CV_OP_main_is_installed, [](const Call &) -> json { return isInstalled(); });
  core.setHandler(CV_OP_main_is_installed_lower_version, [](const Call &) -> json {
    // Without an installation the version is not read. Equal versions give false, so the answer
    // turns false after main_update_me.
    return isInstalled() &&
           versionToNumber(opts().get(Store::Private, "installed-version")) < versionToNumber(kAppVersion);
  });
  core.setHandler(CV_OP_main_goto_install, [](const Call &) -> json {
    recordInstallation(" startmenu desktopicon", defaultInstallPath());
    return true;
  });
  core.setHandler(CV_OP_main_update_me, [](const Call &) -> json {
    if (!isInstalled()) return false;
    opts().set(Store::Private, "installed-version", kAppVersion);
    return true;
  });

  // Service.
  core.setHandler(CV_OP_main_start_service, [](const Call &) -> json {
    AppState::instance().setFact("service-started", "Y");
    return json();
  });

  // Update check: the outcome goes to the main windows as an event; no update is an empty address.
  core.setHandler(CV_OP_main_get_software_update_url, [](const Call &) -> json {
    // The caller gets null at once; the address travels only in the event.
    postGlobalEventTo("main", {{"name", "check_software_update_finish"}, {"url", AppState::instance().updateUrl()}});
    return json();
  });
  core.setHandler(CV_OP_main_get_new_version, [](const Call &) -> json { return AppState::instance().updateVersion(); });

  // Permissions: a Linux desktop asks for none of these; elevation is whether we already run as root.
  auto granted = [](const Call &) -> json { return true; };
  core.setHandler(CV_OP_main_is_can_input_monitoring, granted);
  core.setHandler(CV_OP_main_is_can_screen_recording, granted);
  core.setHandler(CV_OP_main_is_process_trusted, granted);
  core.setHandler(CV_OP_main_check_super_user_permission, [](const Call &) -> json { return ::geteuid() == 0; });

  // System facts.
  core.setHandler(CV_OP_main_current_is_wayland, [](const Call &) -> json { return isWayland(); });
  core.setHandler(CV_OP_main_hide_dock, [](const Call &) -> json { return false; });  // no dock icon here
  core.setHandler(CV_OP_main_get_mouse_time, [](const Call &) -> json { return AppState::instance().mouseTime(); });
  core.setHandler(CV_OP_main_is_share_rdp, [](const Call &) -> json { return opts().get(Store::Private, "share-rdp") == "Y"; });
  core.setHandler(CV_OP_main_set_share_rdp, [](const Call &c) -> json {
    const bool on = c.arg("enable").is_boolean() && c.arg("enable").get<bool>();
    // Off is stored as the empty text, which the reader above takes as not "Y".
    opts().set(Store::Private, "share-rdp", on ? "Y" : "");
    return json();
  });
  core.setHandler(CV_OP_main_video_save_directory, [](const Call &c) -> json {
    const bool root = c.arg("root").is_boolean() && c.arg("root").get<bool>();
    return root ? std::string("/var/lib/taveron/recordings") : recordingsDir();
  });
  // The argument called "value" carries the action, "get" or "clear", not a token to store.
  core.setHandler(CV_OP_main_handle_wayland_screencast_restore_token,
                  [](const Call &c) -> json { return handleRestoreToken(c.text("key"), c.text("value")); });
});

}  // namespace cvcore
