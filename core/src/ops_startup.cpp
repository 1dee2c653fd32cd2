// Answers of the start-up, environment and small system questions: identity, languages and
// translation, version numbers, the process environment, theme and language changes.
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "app_state.h"
#include "core.h"
#include "options_store.h"

namespace cvcore {

namespace {

using Table = std::map<std::string, std::string>;

// The languages offered, in the order to show, with their own names.
const std::vector<std::pair<std::string, std::string>> &languages() {
  // Never destroyed, like every table a handler reads: the core's worker may answer during exit.
  static const auto &langs = *new std::vector<std::pair<std::string, std::string>>{
      {"en", "English"}, {"de", "Deutsch"}, {"fr", "Français"}};
  // Each code must be spelled the way languageOf returns it, lower case and without a region, and
  // needs a table of the same name in translations(). A code offered here without such a table
  // shows English texts or the bare keys.
  return langs;
}

// Texts by language. Keys with a "{}" stand for keys with one "{name}" part, whose name is put in
// place of the "{}". Plain English keys need no English entry.
const std::map<std::string, Table> &translations() {
  // The outer key is a language code, the inner one a text key. A language may leave keys out,
  // since translate falls back to English for each missing key on its own. In a key with "{}" the
  // text needs its own "{}" where the name belongs; a text without one is shown with the name
  // dropped.
  static const auto &tables = *new std::map<std::string, Table>{
      {"en",
       {{"desk_tip", "This computer can be reached with the ID and password below."},
        {"outgoing_only_desk_tip", "This edition connects to other computers; it cannot be reached from them."},
        {"install_tip", "Install the program on this computer so that it can be reached at any time."},
        {"new-version-of-{}-tip", "A new version of {} is available"},
        {"{}-to-update-tip", "{} will close now and install the new version."},
        {"download-new-version-failed-tip", "The download of the new version failed or could not be verified."},
        {"password-hidden-tip", "A permanent password is set (hidden)."},
        {"preset-password-in-use-tip", "The preset password is in use."},
        {"agreement_tip", "By installing, you accept the license agreement."},
        {"powered_by_me", "Powered by Taveron"},
        {"empty_recent_tip", "No recent sessions yet. The peers you connect to are listed here."},
        {"empty_favorite_tip", "No favorites yet. Add peers to your favorites to find them here."},
        {"empty_lan_tip", "No peers discovered on your local network."},
        {"empty_address_book_tip", "This address book holds no peers yet."},
        {"setup_server_tip", "Set up a server of your own for faster connections"},
        {"connecting_status", "Connecting to the network..."},
        {"not_ready_status", "Not ready. Please check your connection"},
        {"id_input_tip", "You can enter an ID, a direct IP address, or a domain with a port (<domain>:<port>)."},
        {"note-at-conn-end-tip", "Ask for a note when a connection ends"},
        {"terminal-clipboard-write-tip", "A program in the terminal wants to copy text to your clipboard."},
        {"not_close_tcp_tip", "Keep this window open while you use the tunnel"},
        {"keep-awake-during-outgoing-sessions-label", "Keep the screen on during outgoing sessions"},
        {"keep-awake-during-incoming-sessions-label", "Keep the screen on during incoming sessions"},
        {"allow-only-conn-window-open-tip", "Accept connections only while a program window is open"},
        {"printer-requires-installed-{}-client-tip", "Remote printing needs an installed {} client."},
        {"resolution_original_tip", "Original resolution"},
        {"resolution_fit_local_tip", "Fit local resolution"},
        {"resolution_custom_tip", "Custom resolution"},
        {"pull_group_failed_tip", "Failed to refresh the accessible devices"},
        {"pull_ab_failed_tip", "Failed to refresh the address book"},
        {"push_ab_failed_tip", "Failed to sync the address book to the server"},
        {"exceed_max_devices", "You have reached the maximum number of managed devices."},
        {"share_warning_tip", "The fields above are shared and visible to others."},
        {"ab_web_console_tip", "Open the web console"},
        {"whitelist_sep", "Separated by comma, semicolon, spaces or new line"},
        {"rdp-password-stored-tip", "A password is stored; type a new one to replace it"},
        {"synced_peer_readded_tip", "The devices of recent sessions will be synchronized back to the address book."},
        {"upgrade_server_pro_to_{}_tip", "Please upgrade the account server to version {} or later"},
        {"network_error_tip", "Please check your network connection, then click Retry."},
        {"invalid_bot_token_tip", "The bot token is not valid"},
        {"verify_corvane_password_tip", "Enter the password of the remote device."},
        {"terminal-admin-login-tip", "Sign in with an administrator account of the remote device."},
        {"request_elevation_tip", "You can also ask for elevation when someone is at the remote side."},
        {"elevation_username_tip", "Enter a user name or domain\\user name"},
        {"still_click_uac_tip", "The remote user still has to confirm the elevation prompt."},
        {"wait_accept_uac_tip", "Please wait for the remote user to accept the elevation prompt."},
        {"enter-2fa-title", "Two-factor authentication"},
        {"screenshot-action-tip", "What would you like to do with the screenshot?"},
        {"screenshot-merged-screen-not-supported-tip",
         "A screenshot of several displays at once is not supported. Switch to one display and try again."},
        {"print-incoming-job-confirm-tip", "A print job came in from the remote device. Print it here?"},
        {"use-the-default-printer-tip", "Use the default printer"},
        {"use-the-selected-printer-tip", "Use the selected printer"},
        {"printer-os-requirement-tip", "Printing to a remote device is not supported on this system."},
        {"printer-{}-ready-tip", "The {} Printer is installed: print jobs can go to the remote device."},
        {"printer-{}-not-installed-tip", "The {} Printer is not installed yet."},
        {"auto-print-tip", "Print incoming jobs without asking"},
        {"whitelist_tip", "Only the IP addresses on the whitelist can reach this computer"},
        {"id_whitelist_tip", "Only the IDs on the whitelist can reach this computer"},
        {"auto_disconnect_option_tip", "Automatically close incoming sessions after a period of user inactivity"},
        {"enable-2fa-title", "Enable two-factor authentication"},
        {"cancel-2fa-confirm-tip", "Are you sure you want to turn two-factor authentication off?"},
        {"enable-bot-tip", "Receive the verification code through a Telegram bot"},
        {"cancel-bot-confirm-tip", "Are you sure you want to turn the Telegram bot off?"},
        {"enable-trusted-devices-tip", "Trusted devices skip the two-factor verification"},
        {"websocket_tip", "Connect over WebSocket; only relay connections are possible then"},
        {"server-oss-not-support-tip", "Not every self-hosted server supports this."},
        {"allow-insecure-tls-fallback-tip",
         "Fall back to a connection without certificate checks when the server's certificate cannot be verified"},
        {"disable-udp-tip", "Use TCP only: connections may be slower"},
        {"default_proxy_tip", "The scheme is socks5 when none is given, for example 127.0.0.1:1080"},
        {"proxy-password-stored-tip", "A password is stored; leave this empty to keep it"},
        {"save-settings-tip", "Save these settings"},
        {"dont-show-again-tip", "Do not show this again"},
        {"wayland-keyboard-input-consent-tip",
         "Typing on a Wayland desktop needs the remote user's consent to simulate the keyboard."},
        {"wayland-keyboard-input-disabled-tip", "Keyboard input to this Wayland desktop is turned off."},
        {"wayland-keyboard-input-reset-choice-tip", "Ask again before typing on the Wayland desktop"},
        {"remember-wayland-keyboard-choice-tip", "Remember my choice for this device"},
        {"swap-left-right-mouse", "Swap left and right mouse buttons"},
        {"allow-remote-toolbar-docking-any-edge", "Allow the session toolbar to dock at any edge"},
        {"port-forward-mux-tip", "Carry every forwarded port of a peer over one connection"},
        {"texture_render_tip", "Draw the remote screen through the graphics card; smoother on most computers"},
        {"d3d_render_tip", "Draw the remote screen with Direct3D (Windows only)"},
        {"relay-fallback-delay-tip",
         "How long a WebRTC connection may take before the relay is used instead; empty for the default"},
        {"sync-clipboard-between-sessions-tip", "Share one clipboard between all open sessions"},
        {"show_monitors_tip", "Show monitors on the toolbar"},
        {"clear_Wayland_screen_selection_tip", "Forget the screen chosen for Wayland screen sharing; you will be asked again"},
        {"confirm_clear_Wayland_screen_selection_tip", "Forget the screen chosen for Wayland screen sharing?"},
        {"display_is_plugged_out_msg", "The display was unplugged; switching to the first display."},
        {"identical_file_tip", "This file is identical to the one on the other side."},
        {"no_audio_input_device_tip", "No audio input device was found."},
        {"one-way-file-transfer-tip", "Files can only be sent in one direction in this session."},
        {"preset_password_warning",
         "This build carries a preset password. Anyone who knows it can take full control of this computer."},
        {"rel-mouse-exit-{}-tip", "Press {} to leave relative mouse mode."},
        {"rel-mouse-lock-failed-tip", "The pointer could not be locked; relative mouse mode is off."},
        {"rel-mouse-not-ready-tip", "Relative mouse mode is not ready yet; try again in a moment."},
        {"rel-mouse-not-supported-peer-tip", "The remote device does not support relative mouse mode."},
        {"rel-mouse-permission-lost-tip", "Keyboard permission was withdrawn; relative mouse mode is off."},
        {"relay_hint_tip", "A direct connection may not be possible; you can try to connect via relay."},
        {"verification_tip", "A verification code was sent to your e-mail address. Enter it to sign in."},
        {"logout_tip", "Are you sure you want to log out?"},
        {"invalid_http", "must start with http:// or https://"},
        {"unlock-pin-wait-{}-tip", "Wait {} s before the next try."},
        {"About Corvane", "About Taveron"},
        {"id_change_tip", "Only a-z, A-Z, 0-9, - (dash) and _ (underscore) are allowed. The first letter must be a-z or A-Z. Length between 6 and 16."},
        {"whitelist_sep", "Separated by comma, semicolon, spaces or new line"},
        {"whitelist_cidr_tip", "A whole network can be given in CIDR form, such as 192.168.1.0/24."},
        {"id_whitelist_wildcard_tip", "\"*\" matches any run of characters, such as abc* for every ID that starts with abc."},
        {"id_whitelist_caveat_tip", "Only the ID is checked: whoever can use a listed ID can connect."},
        {"enable-2fa-title", "Enable two-factor authentication"},
        {"enable-2fa-desc", "Please set up your authenticator now. You can use any authenticator app on your phone or desktop. Scan the QR code with your app and enter the code that your app shows to enable two-factor authentication."},
        {"wrong-2fa-code", "Can't verify the code. Check that the code and the local time settings are correct"},
        {"enable-bot-desc", "1. Open a chat with the bot father and send /newbot; you get a token back. 2. Start a chat with your new bot and send it a message that starts with a slash, such as /hello, to activate it."}}},
      {"de",
       {{"Connect", "Verbinden"},
        {"Settings", "Einstellungen"},
        {"Cancel", "Abbrechen"},
        {"Close", "Schließen"},
        {"Error", "Fehler"},
        {"Failed", "Fehlgeschlagen"},
        {"Successful", "Erfolgreich"},
        {"Default", "Standard"},
        {"Install", "Installieren"},
        {"Update", "Aktualisieren"},
        {"Download", "Herunterladen"},
        {"Directory", "Verzeichnis"},
        {"Remote ID", "Entfernte ID"},
        {"Downloading {}", "{} wird heruntergeladen"},
        {"new-version-of-{}-tip", "Eine neue Version von {} ist verfügbar"},
        {"desk_tip", "Dieser Computer ist mit der ID und dem Passwort unten erreichbar."}}},
      {"fr",
       {{"Connect", "Se connecter"},
        {"Settings", "Paramètres"},
        {"Cancel", "Annuler"},
        {"Close", "Fermer"},
        {"Error", "Erreur"},
        {"Failed", "Échec"},
        {"Successful", "Réussi"},
        {"Default", "Par défaut"},
        {"Install", "Installer"},
        {"Update", "Mettre à jour"},
        {"Download", "Télécharger"},
        {"Directory", "Dossier"},
        {"Remote ID", "ID distant"},
        {"Downloading {}", "Téléchargement de {}"},
        {"new-version-of-{}-tip", "Une nouvelle version de {} est disponible"},
        {"desk_tip", "Cet ordinateur est joignable avec l'ID et le mot de passe ci-dessous."}}},
  };
  // The tables do not change after this first construction, so the pointers lookup hands out stay
  // valid for the life of the process.
  return tables;
}

// "de_DE.UTF-8" -> "de"; the language chosen in the settings wins over the platform's locale.
std::string languageOf(const std::string &locale) {
  // Read again on every call, so a language stored under "lang" takes effect with the next text
  // and nothing has to be reset.
  std::string chosen = Options::instance().get(Store::Local, "lang");
  // "default" is a stored choice that means no choice: cleared here, it lets the platform's locale
  // decide, just as a missing value does.
  if (chosen == "default") chosen.clear();
  std::string code = chosen.empty() ? locale : chosen;
  // Lower case makes "DE" and "de" find the same table. The parameter is unsigned char because
  // std::tolower is undefined for negative values, which a plain char can hold for bytes above
  // 0x7f.
  std::transform(code.begin(), code.end(), code.begin(), [](unsigned char c) { return std::tolower(c); });
  // The cut falls at the first separator of any kind: "fr-CA" gives "fr" and "de@euro" gives "de".
  // A code without a separator is kept whole, and an empty locale stays empty, which matches no
  // table and so ends in English.
  const size_t end = code.find_first_of("_-.@");
  return end == std::string::npos ? code : code.substr(0, end);
}

// Null means either that the language has no table or that its table lacks the key; callers treat
// both alike and try the next source. The result points into the table, so nothing is copied until
// a caller needs the text.
const std::string *lookup(const std::string &lang, const std::string &key) {
  const auto &tables = translations();
  auto table = tables.find(lang);
  if (table == tables.end()) return nullptr;
  auto it = table->second.find(key);
  return it == table->second.end() ? nullptr : &it->second;
}

// The search goes from the user's language to English and then to the key itself, so a text comes
// back even for an unknown key. "Connect" gives "Verbinden" for German and, having no English
// entry, "Connect" for English; "logout_tip" gives the English sentence for German.
std::string translate(const std::string &key, const std::string &locale) {
  const std::string lang = languageOf(locale);
  // One "{name}" part: look the key up with "{}" and put the name back in.
  const size_t open = key.find('{');
  // The closing brace is searched from the opening one onwards, so a stray "}" earlier in the key
  // does not count. A key with an opening brace but no closing one is looked up below as a plain
  // key.
  const size_t close = open == std::string::npos ? std::string::npos : key.find('}', open);
  if (close != std::string::npos) {
    // For "new-version-of-{Foo}-tip" the braces are at 15 and 19, so the name is the three
    // characters from 16, "Foo", and the pattern becomes "new-version-of-{}-tip". Only the first
    // pair is taken out; a second one would stay in the pattern and have to match literally.
    const std::string name = key.substr(open + 1, close - open - 1);
    const std::string pattern = key.substr(0, open) + "{}" + key.substr(close + 1);
    const std::string *text = lookup(lang, pattern);
    // English is tried with the same pattern, not with the original key, because the tables know
    // nothing of the actual name.
    if (!text) text = lookup("en", pattern);
    // Without an entry the pattern serves as the text: "Downloading {Foo}" in English has none and
    // still becomes "Downloading Foo", while German gives "Foo wird heruntergeladen".
    std::string out = text ? *text : pattern;
    // The position is searched again in the translated text, since languages put the name in
    // different places. One replacement is made and the result is not scanned again, so a name
    // that itself contains "{}" is left as it is.
    const size_t at = out.find("{}");
    if (at != std::string::npos) out.replace(at, 2, name);
    return out;
  }
  if (const std::string *text = lookup(lang, key)) return *text;
  if (const std::string *text = lookup("en", key)) return *text;
  return key;
}

// Both macros are fixed when this source file is compiled. An incremental build that does not
// recompile it therefore keeps the earlier date and time.
std::string buildDate() {
  // __DATE__ is "Mmm dd yyyy"; the About tab shows "yyyy-mm-dd hh:mm".
  static const char *const months = "JanFebMarAprMayJunJulAugSepOctNovDec";
  const std::string d = __DATE__;
  const std::string t = __TIME__;
  // Each month takes three letters and is the only place with its capital, so the offset divided
  // by three counts the months before it: "Mar" is found at 6, and 6 / 3 + 1 is 3. An unknown name
  // would count as January.
  const char *m = std::strstr(months, d.substr(0, 3).c_str());
  const int month = m ? static_cast<int>(m - months) / 3 + 1 : 1;
  // The day stands at offset 4, two characters wide, and is padded with a space below ten: " 5"
  // has to become "05" to keep the result's fixed width.
  std::string day = d.substr(4, 2);
  if (day[0] == ' ') day[0] = '0';
  char out[32];
  // The year is the four characters from offset 7, and the time loses its seconds by keeping the
  // first five characters of "hh:mm:ss". The result is 16 characters and a terminator, well within
  // the buffer.
  std::snprintf(out, sizeof out, "%s-%02d-%s %s", d.substr(7, 4).c_str(), month, day.c_str(), t.substr(0, 5).c_str());
  return out;
}

// An empty HOME counts as unset; otherwise the answer would be an empty path. The user database
// comes next, and "/" is the last resort when the user has no entry there.
std::string homeDir() {
  if (const char *h = std::getenv("HOME"); h && *h) return h;
  // getpwuid may reuse its storage on a later call, so the folder is copied into the returned
  // string at once and the pointer is not kept.
  if (const passwd *pw = ::getpwuid(::getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

// Starts at 1, so 0 is not among the first keys given out. It is atomic so that two requests at
// the same time cannot receive the same key.
std::atomic<int32_t> nextTextureKey{1};

// Returns a null json so that a handler whose whole work is to note something can do it in one
// return statement. The handlers below that use it declare no result type and take json from here.
json recordFact(const char *fact, const std::string &value) {
  AppState::instance().setFact(fact, value);
  return json();
}

}  // namespace

// The function given to this static object registers the answers of the family on the core it
// receives. AppState is touched first, before a handler can be called, so that its one reading of
// the environment is not put off until the first question.
static HandlerFamily startup([](Core &core) {
  AppState::instance();  // the environment is read once, when the core starts
  core.setHandler(CV_OP_main_get_app_name, [](const Call &) -> json { return kAppName; });
  core.setHandler(CV_OP_main_get_app_name_sync, [](const Call &) -> json { return kAppName; });
  core.setHandler(CV_OP_main_get_version, [](const Call &) -> json { return kAppVersion; });
  core.setHandler(CV_OP_main_get_build_date, [](const Call &) -> json { return buildDate(); });
  core.setHandler(CV_OP_main_uri_prefix_sync, [](const Call &) -> json { return kUriPrefix; });
  core.setHandler(CV_OP_main_get_langs, [](const Call &) -> json {
    // Starting from an array rather than a null value makes an empty list come out as "[]".
    json list = json::array();
    for (const auto &[code, name] : languages()) list.push_back({code, name});
    // The answer is a text that holds JSON, not a JSON array:
    // [["en","English"],["de","Deutsch"],...]. The caller has to parse it, and the pairs keep the
    // order of languages().
    return list.dump();
  });
  core.setHandler(CV_OP_translate, [](const Call &c) -> json { return translate(c.text("name"), c.text("locale")); });
  core.setHandler(CV_OP_version_to_number, [](const Call &c) -> json { return versionToNumber(c.text("v")); });
  // Peers from this version on can hold several UI sessions at once.
  core.setHandler(CV_OP_is_support_multi_ui_session,
                  [](const Call &c) -> json { return versionToNumber(c.text("version")) >= versionToNumber("1.2.0"); });

  core.setHandler(CV_OP_main_get_env, [](const Call &c) -> json { return AppState::instance().environment(c.text("key")); });
  core.setHandler(CV_OP_main_set_env, [](const Call &c) -> json {
    const std::string key = c.text("key");
    // An environment entry has the form "name=value" and ends at a NUL, so a name with "=" would
    // be split at the wrong place and one with a NUL cut short. The check comes before the change,
    // so a refused name leaves the environment as it was.
    if (key.empty() || key.find('=') != std::string::npos || key.find('\0') != std::string::npos)
      throw OpError{"INVALID", "Invalid environment variable name", nullptr};
    AppState::instance().setEnvironment(key, c.text("value"));
    return json();
  });

  core.setHandler(CV_OP_get_double_click_time, [](const Call &) -> json { return 500; });
  // The post-increment hands out the value before the step: the first caller gets 1, the next 2.
  core.setHandler(CV_OP_get_next_texture_key, [](const Call &) -> json { return nextTextureKey++; });
  core.setHandler(CV_OP_main_get_home_dir, [](const Call &) -> json {
    // A folder told through main_set_home_dir wins over the one found from the process. An empty
    // fact counts as not told, so setting an empty folder brings back the lookup in homeDir().
    const std::string set = AppState::instance().fact("home-dir");
    return set.empty() ? homeDir() : set;
  });
  core.setHandler(CV_OP_main_get_async_status, [](const Call &) -> json { return AppState::instance().asyncStatus(); });
  core.setHandler(CV_OP_peer_get_sessions_count, [](const Call &c) -> json {
    // The type is checked before get, which throws on a text or a null. A missing or non-numeric
    // connType is asked for as type 0.
    return AppState::instance().sessionCount(c.text("id"), c.arg("connType").is_number() ? c.arg("connType").get<int32_t>() : 0);
  });
  // A session this side closes is closed for good.
  core.setHandler(CV_OP_will_session_close_close_session, [](const Call &) -> json { return true; });

  // What the windows tell the core at start-up and later.
  core.setHandler(CV_OP_cm_init, [](const Call &) { return recordFact("cm-init", "Y"); });
  core.setHandler(CV_OP_main_device_id, [](const Call &c) { return recordFact("device-id", c.text("id")); });
  core.setHandler(CV_OP_main_device_name, [](const Call &c) { return recordFact("device-name", c.text("name")); });
  core.setHandler(CV_OP_main_set_home_dir, [](const Call &c) { return recordFact("home-dir", c.text("home")); });
  // One call leaves two facts; the result of the first recordFact is dropped because both are the
  // same null answer.
  core.setHandler(CV_OP_main_init, [](const Call &c) {
    recordFact("custom-client-config", c.text("customClientConfig"));
    return recordFact("app-dir", c.text("appDir"));
  });
  core.setHandler(CV_OP_main_on_main_window_close, [](const Call &) { return recordFact("main-window-closed", "Y"); });
  core.setHandler(CV_OP_send_url_scheme, [](const Call &c) { return recordFact("url-scheme", c.text("url")); });
  core.setHandler(CV_OP_set_cur_session_id, [](const Call &c) { return recordFact("current-session", c.text("sessionId")); });
  core.setHandler(CV_OP_host_stop_system_key_propagate, [](const Call &c) {
    // Only a real boolean true is recorded as "Y". A missing argument, a text such as "true" or a
    // number gives "N", and the type test first keeps get<bool> from throwing on them.
    return recordFact("stop-system-key-propagate", c.arg("stopped").is_boolean() && c.arg("stopped").get<bool>() ? "Y" : "N");
  });

  // The window that makes the change has applied it; every other window is told.
  core.setHandler(CV_OP_main_change_theme, [](const Call &c) -> json {
    // The value of "dark" is passed on as the text that came in; nothing is stored here, so a
    // window opened later does not learn the theme from this event.
    postGlobalEventExcept("main", {{"name", "theme"}, {"dark", c.text("dark")}});
    return json();
  });
  core.setHandler(CV_OP_main_change_language, [](const Call &c) -> json {
    // This only spreads the news. The texts of translate follow the "lang" option in the local
    // store, which this handler does not write, so that option has to be set separately for the
    // core's own answers to change.
    postGlobalEventExcept("main", {{"name", "language"}, {"lang", c.text("lang")}});
    return json();
  });
});

}  // namespace cvcore
