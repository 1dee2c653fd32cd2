// The account side of the core: sign-in through an identity provider of the account server,
// two-factor authentication (authenticator codes), the notification bot, trusted devices and the
// caches of the account's address books and accessible devices.
//
// Files in the config folder, each written with mode 0600 under the folder's lock:
//   ab_cache.json, group_cache.json   the caches, as the application wrote them, sealed
//   trusted_devices.json              [{"hwid": [bytes], "time": ms, "id", "name", "platform"}]
// The two-factor secret and the bot token are kept sealed (the device's key, as the proxy password)
// in the global options "2fa" and "bot"; the application switches either off by storing "".
// The provider sign-in stores the account's token (sealed by the option store) and "user_info".
// None of these values is written to a log.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "account_ops.h"
#include "core.h"
#include "corvane_json_limits.h"
#include "http_client.h"
#include "identity.h"
#include "options_store.h"
#include "password_hash.h"
#include "private_files.h"

namespace cvcore {

namespace {

constexpr int kTotpStep = 30;  // seconds
constexpr int kTotpDigits = 6;
constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr size_t kMaxTrustedDevices = 1000;
constexpr auto kAuthPollEvery = std::chrono::seconds(1);
constexpr auto kAuthGiveUpAfter = std::chrono::minutes(3);

const char *const kAppName = "Taveron";

std::string trim(const std::string &s) {
  const char *ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- private files ----

bool writeFile(const char *name, const std::string &content) {
  files::ConfigLock lock;
  return lock.locked() && files::replaceFile(files::configPath(name), content);
}

bool removeFile(const char *name) {
  files::ConfigLock lock;
  // A file that is already absent counts as removed, so clearing twice succeeds.
  return lock.locked() && (::unlink(files::configPath(name).c_str()) == 0 || errno == ENOENT);
}

// Takes no ConfigLock of its own. A missing, unreadable or empty file reads as "", which callers
// treat as nothing stored.
std::string readText(const char *name) {
  std::string text;
  if (files::readFile(files::configPath(name), text) != files::ReadStatus::Ok) return {};
  return text;
}

// ---- base32 and authenticator codes ----

const char kBase32[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// Bits are collected in buffer and taken out five at a time from the top; the oldest ones fall off
// the left after they have been used. Leftover bits are filled up with zeros on the right, and no
// "=" is added. The single byte 0x66 gives 0x66 >> 3 = 12, "M", then its last three bits 110
// become 11000 = 24, "Y".
std::string base32(const std::string &raw) {
  std::string out;
  uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char c : raw) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 5) {
      out += kBase32[(buffer >> (bits - 5)) & 31];
      bits -= 5;
    }
  }
  if (bits > 0) out += kBase32[(buffer << (5 - bits)) & 31];
  return out;
}

}  // namespace

// The moving part of the code is the number of whole 30-second steps since the epoch, as eight
// bytes with the highest first: second 59 gives counter 1, second 60 gives 2. An empty result
// means the digest could not be made.
std::string totpCode(const std::string &key, int64_t unixSeconds) {
  uint64_t counter = static_cast<uint64_t>(unixSeconds / kTotpStep);
  unsigned char msg[8];
  for (int i = 7; i >= 0; --i) {
    msg[i] = static_cast<unsigned char>(counter & 0xff);
    counter >>= 8;
  }
  unsigned char mac[EVP_MAX_MD_SIZE];
  unsigned int macLen = 0;
  if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), msg, sizeof msg, mac, &macLen) || macLen < 20)
    return {};
  // The low four bits of the last byte choose where four bytes are read. The offset is at most 15,
  // so the read ends at index 18 at the latest, within the 20 bytes checked above. Masking with
  // 0x7f leaves a 31-bit number.
  const int offset = mac[macLen - 1] & 0x0f;
  const uint32_t bin = ((mac[offset] & 0x7fu) << 24) | (mac[offset + 1] << 16) | (mac[offset + 2] << 8) | mac[offset + 3];
  std::string code = std::to_string(bin % 1000000);
  // Leading zeros are part of the code: 4821 becomes "004821".
  return std::string(kTotpDigits - code.size(), '0') + code;
}

namespace {

// State shared by the handlers and the sign-in threads; the mutex guards every other member.
struct AccountState {
  std::mutex mutex;
  std::string pending2fa;  // raw secret made by main_generate2fa, until a code confirms it
  // The provider sign-in: its state text, and a generation that a cancel or new start moves on.
  json auth;  // null while there is nothing to report
  // Each sign-in thread keeps the number it was started with. Once this one differs, the thread's
  // reports are dropped and its polling ends.
  uint64_t authGeneration = 0;
  std::condition_variable authWake;
};

AccountState &account() {
  static AccountState *s = new AccountState();  // never destroyed: a sign-in thread may still run
  return *s;
}

// The raw two-factor secret in force, if any.
std::optional<std::string> current2fa() {
  // An unset option, a value that cannot be unsealed and a secret shorter than 10 bytes all count
  // as two-factor being off.
  const std::string stored = Options::instance().get(Store::Global, "2fa");
  if (stored.empty()) return std::nullopt;
  auto raw = identity::unsealSecret(stored);
  if (!raw || raw->size() < 10) return std::nullopt;
  return raw;
}

// Accepts the code of the previous, current and next step, to allow for clock drift and slow
// typing: at second 100 the counters tried are 2, 3 and 4. The length test comes first, so the
// empty text totpCode returns on failure can never match an empty code.
bool codeMatches(const std::string &key, const std::string &code) {
  if (code.size() != kTotpDigits) return false;
  const int64_t now = nowMs() / 1000;
  for (int step = -1; step <= 1; ++step)
    if (passwords::equalConstantTime(totpCode(key, now + step * kTotpStep), code)) return true;
  return false;
}

// A bot token: the bot's number, ":" and 35 letters, digits, "_" or "-".
bool isBotToken(const std::string &t) {
  const size_t colon = t.find(':');
  if (colon == std::string::npos || colon < 5 || colon > 12) return false;
  for (size_t i = 0; i < colon; ++i)
    if (t[i] < '0' || t[i] > '9') return false;
  const std::string rest = t.substr(colon + 1);
  if (rest.size() != 35) return false;
  for (char c : rest)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-') return false;
  return true;
}

// ---- trusted devices ----

json readTrusted() {
  // Nesting is bounded before parsing, so a deeply nested file is not handed to the parser.
  // Parsing reports errors without throwing, and a broken file, like a missing one, becomes an
  // empty list.
  const std::string text = readText("trusted_devices.json");
  if (text.empty() || !corvane_json_nesting_within(text.data(), text.size(), CORVANE_MAX_JSON_NESTING))
    return json::array();
  json list = json::parse(text, nullptr, false);
  return list.is_array() ? list : json::array();
}

// An empty list is stored as no file at all, which readTrusted reads back as an empty list.
bool writeTrusted(const json &list) {
  if (list.empty()) return removeFile("trusted_devices.json");
  return writeFile("trusted_devices.json", list.dump());
}

// ---- the provider sign-in ----

void setAuth(uint64_t generation, const std::function<void(json &)> &change) {
  // Applies a change only while the attempt that makes it is still the current one. The change
  // runs with the mutex held, so it must not call anything that locks the account state again.
  AccountState &s = account();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (s.authGeneration != generation || s.auth.is_null()) return;
  change(s.auth);
}

// Waits between polls; false when the attempt was cancelled or replaced meanwhile.
bool authWait(uint64_t generation) {
  AccountState &s = account();
  std::unique_lock<std::mutex> lock(s.mutex);
  // The mutex is released during the wait. A cancel or a new start ends it at once through the
  // predicate; otherwise it lasts about a second.
  s.authWake.wait_for(lock, kAuthPollEvery, [&] { return s.authGeneration != generation; });
  return s.authGeneration == generation;
}

std::string apiServer() {
  // Trailing slashes are cut off because the callers append paths that begin with "/".
  std::string api = trim(Options::instance().get(Store::Global, "api-server"));
  while (!api.empty() && api.back() == '/') api.pop_back();
  return api;
}

// Works byte by byte, so a space becomes "%20" and a two-byte UTF-8 character becomes two escapes.
// The bytes must be unsigned: isalnum needs that, and "%02X" then fits the buffer as two digits.
std::string queryEscape(const std::string &v) {
  std::string out;
  for (unsigned char c : v) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

// A JSON object from an answer body, or null.
json objectOf(const std::string &body) {
  if (!corvane_json_nesting_within(body.data(), body.size(), CORVANE_MAX_JSON_NESTING)) return json();
  json v = json::parse(body, nullptr, false);
  return v.is_object() ? v : json();
}

std::string textOf(const json &o, const char *key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The form of a user the application keeps in "user_info".
json userInfoOf(const json &user) {
  // Only 0 and -1 are carried over; a missing status, one that is not an integer or another number
  // such as 7 becomes 1.
  int status = 1;
  if (auto it = user.find("status"); it != user.end() && it->is_number_integer()) {
    const int64_t v = it->get<int64_t>();
    status = v == 0 ? 0 : v == -1 ? -1 : 1;
  }
  nlohmann::ordered_json out;
  out["name"] = textOf(user, "name");
  out["display_name"] = textOf(user, "display_name");
  out["avatar"] = textOf(user, "avatar");
  out["status"] = status;
  return json::parse(out.dump());
}

// Body of the detached sign-in thread: asks the server for a code and a URL, publishes the URL,
// then polls with the code until there is an answer, an error or a time-out. Everything it reports
// goes through setAuth, so an attempt that was replaced cannot overwrite its successor's state.
void runAuth(uint64_t generation, std::string op) {
  const std::string api = apiServer();
  auto fail = [&](const std::string &why) { setAuth(generation, [&](json &a) { a["failed_msg"] = why; }); };
  if (api.empty()) return fail("No account server is set");
  const json device = json::parse(json{{"os", "linux"}, {"type", "client"}}.dump());
  http::Request start{api + "/api/oidc/auth", "post",
                      json{{"op", op}, {"id", identity::myId()}, {"uuid", ""}, {"deviceInfo", device}}.dump(),
                      {{"Content-Type", "application/json"}}};
  const auto answer = http::fetch(start);
  if (!answer) return fail("Failed to request account auth");
  const json started = objectOf(answer->body);
  if (answer->status != 200 || started.is_null() || !textOf(started, "error").empty() ||
      textOf(started, "code").empty()) {
    // The server's own error text is preferred; the general message stands in when there is none.
    const std::string error = started.is_object() ? textOf(started, "error") : std::string();
    return fail(error.empty() ? "Failed to request account auth" : error);
  }
  const std::string code = textOf(started, "code");
  const std::string url = textOf(started, "url");
  setAuth(generation, [&](json &a) { a["url"] = url; });
  const auto until = std::chrono::steady_clock::now() + kAuthGiveUpAfter;
  // The first poll comes after one wait, and a cancelled attempt leaves the loop without
  // reporting. The deadline is tested before each request, so one already under way may end after
  // it.
  while (authWait(generation)) {
    if (std::chrono::steady_clock::now() > until) return fail("Timeout");
    const auto polled = http::fetch(
        {api + "/api/oidc/auth-query?code=" + queryEscape(code) + "&id=" + queryEscape(identity::myId()), "get",
         std::nullopt, {}});
    if (!polled) continue;  // the server may come back
    const json body = objectOf(polled->body);
    if (body.is_null()) continue;
    const std::string error = textOf(body, "error");
    // These two answers mean the user has not finished yet. The test must come before the general
    // error test, which would otherwise end the sign-in on the second of them.
    if (polled->status == 202 || error == "No authed oidc is found") continue;
    if (!error.empty()) return fail(error);
    if (polled->status != 200) return fail("HTTP " + std::to_string(polled->status));
    const std::string token = textOf(body, "access_token");
    if (token.empty() || !body.contains("user") || !body["user"].is_object()) return fail("Invalid auth answer");
    // The options are stored before auth_body is published, so whoever sees the answer finds the
    // token and user in place. An OpError is turned into a failure message here because an
    // exception leaving a thread's function would end the process.
    try {
      Options::instance().set(Store::Local, "access_token", token);
      Options::instance().set(Store::Local, "user_info", userInfoOf(body["user"]).dump());
    } catch (const OpError &e) {
      return fail(e.message);
    }
    setAuth(generation, [&](json &a) { a["auth_body"] = body; });
    return;
  }
}

}  // namespace

// Returns nothing for a command it does not know; "trusted_device" gets an object with "ok" and
// either "error" or the new "hwid".
std::optional<json> runAccountCommand(const std::string &cmd, const json &c) {
  if (cmd != "trusted_device") return std::nullopt;
  auto fail = [](const std::string &e) { return json{{"ok", false}, {"error", e}}; };
  const json &days = c.contains("days_ago") ? c["days_ago"] : json(0);
  // The type is tested before the number is read. The upper bound keeps the later product small:
  // 36500 days are 3,153,600,000,000 ms, far inside 64 bits.
  if (!days.is_number_integer() || days.get<int64_t>() < 0 || days.get<int64_t>() > 36500)
    return fail("days_ago must be 0 to 36500");
  // Checked up front because value() below throws when a key is present with another type.
  for (const char *key : {"id", "name", "platform"})
    if (c.contains(key) && !c[key].is_string()) return fail(std::string(key) + " must be a text");
  json list = readTrusted();
  if (list.size() >= kMaxTrustedDevices) return fail("too many trusted devices");
  json hwid = json::array();
  for (unsigned char b : passwords::randomBytes(16)) hwid.push_back(static_cast<int>(b));
  // The entry is dated back by days_ago: 2 puts its time 172,800,000 ms before now. Absent texts
  // are stored as "".
  list.push_back({{"hwid", hwid},
                  {"time", nowMs() - days.get<int64_t>() * kDayMs},
                  {"id", c.value("id", std::string())},
                  {"name", c.value("name", std::string())},
                  {"platform", c.value("platform", std::string())}});
  if (!writeTrusted(list)) return fail("cannot save the trusted devices");
  return json{{"ok", true}, {"hwid", hwid}};
}

// Drops the unconfirmed two-factor secret and the sign-in state, and makes a running sign-in
// thread stop at its next check. Stored options are left alone. The cancel handler uses this too,
// so cancelling a sign-in also discards a pending secret.
void resetAccount() {
  AccountState &s = account();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.pending2fa.clear();
  s.auth = json();
  ++s.authGeneration;
  s.authWake.notify_all();
}

static HandlerFamily accountFamily([](Core &core) {
  // ---- provider sign-in ----
  core.setHandler(CV_OP_main_account_auth, [](const Call &c) {
    AccountState &s = account();
    uint64_t generation;
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // The new number and the fresh state are set under one lock, so a thread of the previous
      // attempt can never write into the new state.
      generation = ++s.authGeneration;
      s.authWake.notify_all();
      s.auth = json{{"state_msg", "Requesting account auth"},
                    {"failed_msg", ""},
                    {"url", ""},
                    {"url_launched", false},
                    {"auth_body", nullptr}};
    }
    // The handler returns at once and progress is read through main_account_auth_result. The text
    // is taken from the call before the thread starts, so the thread does not depend on the call's
    // lifetime.
    std::thread(runAuth, generation, c.text("op")).detach();
    return json();
  });
  core.setHandler(CV_OP_main_account_auth_cancel, [](const Call &) {
    resetAccount();
    return json();
  });
  core.setHandler(CV_OP_main_account_auth_result, [](const Call &) {
    AccountState &s = account();
    std::lock_guard<std::mutex> lock(s.mutex);
    // No attempt reads as "". Bytes that are not UTF-8 are replaced, since dump would throw on
    // them by default.
    return json(s.auth.is_null() ? std::string() : s.auth.dump(-1, ' ', false, json::error_handler_t::replace));
  });

  // ---- two-factor authentication ----
  core.setHandler(CV_OP_main_generate2fa, [](const Call &) {
    const std::string raw = passwords::randomBytes(20);
    if (raw.size() != 20) throw OpError{"2FA", "No random numbers", nullptr};
    {
      AccountState &s = account();
      std::lock_guard<std::mutex> lock(s.mutex);
      // A new secret replaces an earlier unconfirmed one, but the stored secret stays in force
      // until main_verify2fa accepts a code for this one.
      s.pending2fa = raw;
    }
    const std::string id = identity::myId();
    return json(std::string("otpauth://totp/") + kAppName + ":" + id + "?secret=" + base32(raw) +
                "&issuer=" + kAppName);
  });
  core.setHandler(CV_OP_main_verify2fa, [](const Call &c) {
    const std::string code = trim(c.text("code"));
    std::string pending;
    {
      AccountState &s = account();
      std::lock_guard<std::mutex> lock(s.mutex);
      // Copied so that the code check and the saving run without the mutex.
      pending = s.pending2fa;
    }
    // A pending secret takes precedence: until it is confirmed or dropped, codes are checked
    // against it and not against the stored one.
    if (!pending.empty()) {
      if (!codeMatches(pending, code)) return json(false);
      const std::string sealed = identity::sealSecret(pending);
      if (sealed.empty()) throw OpError{"IO", "Failed to save the two-factor secret", nullptr};
      // Saved before the pending copy is cleared, so if saving throws, the user can enter a code
      // again for the same secret.
      Options::instance().set(Store::Global, "2fa", sealed);
      AccountState &s = account();
      std::lock_guard<std::mutex> lock(s.mutex);
      s.pending2fa.clear();
      return json(true);
    }
    const auto key = current2fa();
    return json(key && codeMatches(*key, code));
  });
  core.setHandler(CV_OP_main_has_valid_2fa_sync, [](const Call &) { return json(current2fa().has_value()); });

  // ---- notification bot ----
  core.setHandler(CV_OP_main_verify_bot, [](const Call &c) {
    const std::string token = trim(c.text("token"));
    // Only the token's form is checked here. The answer is "" on success and a message otherwise.
    if (!isBotToken(token)) return json("invalid_bot_token_tip");
    const std::string sealed = identity::sealSecret(token);
    if (sealed.empty()) return json("Failed to save the bot");
    Options::instance().set(Store::Global, "bot", sealed);
    return json("");
  });
  core.setHandler(CV_OP_main_has_valid_bot_sync, [](const Call &) {
    const std::string stored = Options::instance().get(Store::Global, "bot");
    if (stored.empty()) return json(false);
    const auto token = identity::unsealSecret(stored);
    return json(token && isBotToken(*token));
  });

  // ---- trusted devices ----
  core.setHandler(CV_OP_main_get_trusted_devices, [](const Call &) {
    const json list = readTrusted();
    return json(list.empty() ? std::string() : list.dump());
  });
  core.setHandler(CV_OP_main_remove_trusted_devices, [](const Call &c) {
    const std::string text = c.text("json");
    if (!corvane_json_nesting_within(text.data(), text.size(), CORVANE_MAX_JSON_NESTING))
      throw OpError{"JSON", "not a list of hardware ids", nullptr};
    const json gone = json::parse(text, nullptr, false);
    if (!gone.is_array()) throw OpError{"JSON", "not a list of hardware ids", nullptr};
    json kept = json::array();
    // Hardware ids are compared as whole values: [[1,2]] removes the device whose hwid is [1,2],
    // while [1,2] removes nothing, as its elements are numbers. Entries without a hwid are kept.
    for (const auto &device : readTrusted()) {
      bool drop = false;
      if (device.is_object() && device.contains("hwid"))
        for (const auto &h : gone)
          if (h == device["hwid"]) drop = true;
      if (!drop) kept.push_back(device);
    }
    if (!writeTrusted(kept)) throw OpError{"IO", "Failed to save the trusted devices", nullptr};
    return json();
  });
  core.setHandler(CV_OP_main_clear_trusted_devices, [](const Call &) {
    if (!removeFile("trusted_devices.json")) throw OpError{"IO", "Failed to save the trusted devices", nullptr};
    return json();
  });

  // ---- caches ----
  struct CacheFile {
    CvOpId save, load, clear;
    const char *file;
  };
  for (const CacheFile &f : {CacheFile{CV_OP_main_save_ab, CV_OP_main_load_ab, CV_OP_main_clear_ab, "ab_cache.json"},
                             CacheFile{CV_OP_main_save_group, CV_OP_main_load_group, CV_OP_main_clear_group,
                                       "group_cache.json"}}) {
    // The handlers outlive this loop and its temporary list, so they capture the pointer, which
    // refers to a string literal, and not f.
    const char *file = f.file;
    // The caches carry peers' passwords and the token's digest: they are kept sealed with the
    // device's key, as the proxy password is; a cache that cannot be opened reads as empty.
    core.setHandler(f.save, [file](const Call &c) {
      const std::string sealed = identity::sealSecret(c.text("json"));
      if (sealed.empty() || !writeFile(file, sealed)) throw OpError{"IO", "Failed to save the cache", nullptr};
      return json();
    });
    core.setHandler(f.load, [file](const Call &) {
      const std::string stored = readText(file);
      if (stored.empty()) return json("");
      // A missing file and one that cannot be unsealed both give "", so a caller sees an empty
      // cache, not an error.
      return json(identity::unsealSecret(stored).value_or(std::string()));
    });
    core.setHandler(f.clear, [file](const Call &) {
      if (!removeFile(file)) throw OpError{"IO", "Failed to clear the cache", nullptr};
      return json();
    });
  }
});

}  // namespace cvcore
