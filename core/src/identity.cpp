// The identity family: own ID and UUID, one-time and permanent passwords, settings PIN, ID-server
// link, account-server address, SOCKS5 proxy and server address checks (HTTP requests: ops_http.cpp).
//
// Files in the config folder, each written with mode 0600:
//   identity.json            {"id", "uuid"}
//   permanent_password.json  {"scheme": "argon2id", "hash"}: only an Argon2id hash with a random
//                            salt, since no operation ever reads the password back. The earlier
//                            {"scheme": "pbkdf2-sha256", "iterations", "salt", "hash"} is still
//                            read, and rewritten in the current form at its first good check.
//   unlock_pin.json          {"pin_sealed"}: kept, because main_get_unlock_pin answers it, but
//                            sealed like the proxy password below. The earlier {"pin"} in clear is
//                            still read, and sealed at once.
//   socks.json               {"proxy", "username", "password_sealed"}: the password is kept, because
//                            main_get_socks answers it, but sealed (libsodium's secretbox) under the
//                            random key in secret.key, so it is never in a file in clear. The
//                            earlier {"password"} in clear is still read, and sealed at once.
// Each file is replaced whole under the config folder's lock (private_files.h). None of these
// values is ever written to a log.
#include "identity.h"

#include "app_state.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <cstdio>
#include <map>
#include <optional>

#include "core.h"
#include "http_client.h"
#include "corvane_test_identity.h"
#include "identity_options.h"
#include "password_hash.h"

#include <sodium.h>
#include "private_files.h"
#include "bounded_json.h"

namespace cvcore::identity {

namespace {

constexpr size_t kMaxEncryptLen = 128;
constexpr const char *kPending = " ";

struct PermanentPassword {
  std::string encoded;  // the current form: libsodium's Argon2id text
  // An earlier form (PBKDF2-SHA-256), kept until the first good check rewrites it.
  std::string legacySalt, legacyHash;  // raw bytes
  uint32_t legacyIterations = 0;
  bool set() const { return !encoded.empty() || !legacyHash.empty(); }
  bool operator==(const PermanentPassword &) const = default;
};

struct State {
  std::mutex mutex;
  bool loaded = false;
  bool identityUnreadable = false;  // identity.json is there but cannot be read: no ID, tried again
  std::string id;
  std::string uuid;
  std::string temporaryPassword;
  PermanentPassword permanent;
  std::string pin;
  std::string socksProxy, socksUser, socksPassword;
  std::string asyncStatus;  // the last ID change: " " running, "" done, else the reason
  bool watchingServer = false;
  int videoConnCount = 0;
};

State &state() {
  static State &s = *new State();  // never destroyed: the core's worker may still use it at exit
  return s;
}

// ---- files ----

std::string pathOf(const char *name) { return files::configPath(name); }

// Replaces the file whole under the config folder's lock; the new file is created 0600.
bool writePrivateFile(const char *name, const std::string &content) {
  files::ConfigLock lock;
  return lock.locked() && files::replaceFile(pathOf(name), content);
}

bool removePrivateFile(const char *name) {
  files::ConfigLock lock;
  return lock.locked() && (::unlink(pathOf(name).c_str()) == 0 || errno == ENOENT);
}

json readJsonFile(const char *name) {
  std::string text;
  if (files::readFile(pathOf(name), text) != files::ReadStatus::Ok) return json();
  json v = parseBoundedJson(text);
  return v.is_discarded() || !v.is_object() ? json() : v;
}

std::string textOf(const json &obj, const char *key) {
  if (!obj.is_object()) return {};
  auto it = obj.find(key);
  return it != obj.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// ---- sealed values: kept secrets that must be read back ----

// The key in secret.key: its bytes, or why there are none.
enum class KeyFile { Good, Missing, Unreadable, Damaged };

KeyFile readSealingKey(std::string &key) {
  key.clear();
  std::string text;
  switch (files::readFile(pathOf("secret.key"), text)) {
    case files::ReadStatus::Missing: return KeyFile::Missing;
    case files::ReadStatus::Unreadable: return KeyFile::Unreadable;
    case files::ReadStatus::Ok: break;
  }
  const json v = parseBoundedJson(text);
  key = passwords::fromHex(textOf(v.is_discarded() ? json() : v, "key"));
  if (key.size() == crypto_secretbox_KEYBYTES) return KeyFile::Good;
  key.clear();
  return KeyFile::Damaged;
}

// Said once per kind of trouble, not at every sealed value read.
void reportKeyTrouble(KeyFile trouble, const std::string &kept = {}) {
  static std::atomic<bool> unreadableSaid{false};
  if (trouble == KeyFile::Unreadable) {
    if (!unreadableSaid.exchange(true))
      std::fprintf(stderr,
                   "[core] %s cannot be read; sealed values stay closed and the file is left as it is\n",
                   pathOf("secret.key").c_str());
    return;
  }
  unreadableSaid = false;
  if (trouble == KeyFile::Damaged && kept.empty())
    std::fprintf(stderr, "[core] %s is damaged and cannot be kept aside; it is left as it is\n",
                 pathOf("secret.key").c_str());
  else if (trouble == KeyFile::Damaged)
    std::fprintf(stderr, "[core] %s is damaged; kept as %s, making a new key\n", pathOf("secret.key").c_str(),
                 kept.c_str());
}

// The key that seals them, made at first use; empty when it cannot be read or made. A key file
// that is there but cannot be read is never replaced: a new key would make every value sealed
// under the old one unreadable for good. A damaged one is kept aside before a new key is made.
std::string sealingKey() {
  // One named result, returned in one place: copies of it on several paths made GCC 12 see a
  // string copy out of bounds (a false -Warray-bounds).
  std::string key;
  KeyFile found = readSealingKey(key);
  if (found == KeyFile::Missing || found == KeyFile::Damaged) {
    files::ConfigLock lock;
    if (lock.locked()) found = readSealingKey(key);  // another process made it meanwhile
    if (!lock.locked() || found == KeyFile::Unreadable) {
      key.clear();
    } else if (found != KeyFile::Good) {
      std::string kept;
      if (found == KeyFile::Damaged) {
        kept = files::keepAsCorrupt(pathOf("secret.key"));
        reportKeyTrouble(found, kept);
      }
      // A damaged key that could not be moved aside is not overwritten either.
      if (found == KeyFile::Damaged && kept.empty()) {
        key.clear();
      } else {
        key = passwords::randomBytes(crypto_secretbox_KEYBYTES);
        if (key.size() != crypto_secretbox_KEYBYTES ||
            !files::replaceFile(pathOf("secret.key"), json{{"key", passwords::toHex(key)}}.dump()))
          key.clear();
      }
    }
  }
  if (found == KeyFile::Unreadable) reportKeyTrouble(found);
  return key;
}

// Hex of nonce and sealed bytes; empty when there is no key.
std::string seal(const std::string &plain) {
  const std::string key = sealingKey();
  if (key.empty()) return {};
  std::string out = passwords::randomBytes(crypto_secretbox_NONCEBYTES);
  if (out.size() != crypto_secretbox_NONCEBYTES) return {};
  out.resize(out.size() + crypto_secretbox_MACBYTES + plain.size());
  auto *u = reinterpret_cast<unsigned char *>(out.data());
  crypto_secretbox_easy(u + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char *>(plain.data()),
                        plain.size(), u, reinterpret_cast<const unsigned char *>(key.data()));
  return passwords::toHex(out);
}

std::optional<std::string> unseal(const std::string &hex) {
  const std::string raw = passwords::fromHex(hex);
  if (raw.size() < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES) return std::nullopt;
  const std::string key = sealingKey();
  if (key.empty()) return std::nullopt;
  std::string plain(raw.size() - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
  const auto *u = reinterpret_cast<const unsigned char *>(raw.data());
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char *>(plain.data()), u + crypto_secretbox_NONCEBYTES,
                                 raw.size() - crypto_secretbox_NONCEBYTES, u,
                                 reinterpret_cast<const unsigned char *>(key.data())) != 0)
    return std::nullopt;
  return plain;
}

json socksFile(const std::string &proxy, const std::string &user, const std::string &password) {
  json f{{"proxy", proxy}, {"username", user}};
  if (!password.empty()) {
    const std::string sealed = seal(password);
    if (sealed.empty()) return json();  // never written in clear
    f["password_sealed"] = sealed;
  }
  return f;
}

json unlockPinFile(const std::string &pin) {
  const std::string sealed = seal(pin);
  if (sealed.empty()) return json();  // never written in clear
  return json{{"pin_sealed", sealed}};
}

// ---- random values ----

uint32_t randomBelow(uint32_t bound) { return passwords::randomBelow(bound); }

std::string newId() {
  std::string id(1, static_cast<char>('1' + randomBelow(9)));  // nine digits, no leading zero
  for (int i = 0; i < 8; ++i) id += static_cast<char>('0' + randomBelow(10));
  return id;
}

std::string newUuid() {
  std::string b = passwords::randomBytes(16);
  b[6] = static_cast<char>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<char>((b[8] & 0x3f) | 0x80);
  const std::string hex = passwords::toHex(b);
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20);
}

size_t temporaryPasswordLength() {
  const std::string v = identityOption("temporary-password-length");
  if (v == "8") return 8;
  if (v == "10") return 10;
  return 6;
}

std::string newTemporaryPassword() {
  const bool numeric = identityOption("allow-numeric-one-time-password") == "Y";
  const std::string alphabet = numeric ? "0123456789" : "abcdefghijkmnpqrstuvwxyz23456789";
  std::string pw;
  const size_t len = temporaryPasswordLength();
  for (size_t i = 0; i < len; ++i) pw += alphabet[randomBelow(static_cast<uint32_t>(alphabet.size()))];
  return pw;
}

// ---- ID rules ----

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A chosen ID: 6 to 16 letters, digits, "_" or "-", starting with a letter.
bool isValidChosenId(const std::string &id) {
  if (id.size() < 6 || id.size() > 16 || !isLetter(id[0])) return false;
  for (char c : id)
    if (!isLetter(c) && !isDigit(c) && c != '_' && c != '-') return false;
  return true;
}

bool isGeneratedId(const std::string &id) {
  if (id.size() != 9 || id[0] == '0') return false;
  for (char c : id)
    if (!isDigit(c)) return false;
  return true;
}

std::string trim(const std::string &s) {
  const char *ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// ---- state ----

void saveIdentity(State &s) { writePrivateFile("identity.json", json{{"id", s.id}, {"uuid", s.uuid}}.dump()); }

bool validIdentity(const json &ident) {
  const std::string id = textOf(ident, "id");
  return (isGeneratedId(id) || isValidChosenId(id)) && textOf(ident, "uuid").size() == 36;
}

// identity.json as it is on disk: missing, unreadable, or read (then `ident` holds what parsed,
// null for text that is not a JSON object).
files::ReadStatus readIdentityFile(json &ident) {
  std::string text;
  const files::ReadStatus status = files::readFile(pathOf("identity.json"), text);
  ident = json();
  if (status == files::ReadStatus::Ok) {
    json v = parseBoundedJson(text);
    if (!v.is_discarded() && v.is_object()) ident = std::move(v);
  }
  return status;
}

// The first start makes the ID; when two processes start at once, the one that comes second under
// the lock reads the first one's ID instead of making its own. A file that is there but cannot be
// read gives no identity at all (null) and is left alone: a new ID and UUID written over it would
// be for good. A damaged one is kept aside before the new identity is written (and when it cannot
// be moved aside, it is treated as unreadable).
json loadOrCreateIdentity() {
  json ident;
  files::ReadStatus status = readIdentityFile(ident);
  if (status == files::ReadStatus::Ok && validIdentity(ident)) return ident;
  files::ConfigLock lock;
  if (lock.locked()) status = readIdentityFile(ident);
  if (status == files::ReadStatus::Unreadable) return json();
  if (status == files::ReadStatus::Ok && validIdentity(ident)) return ident;
  if (status == files::ReadStatus::Ok && lock.locked()) {
    const std::string kept = files::keepAsCorrupt(pathOf("identity.json"));
    if (kept.empty()) return json();  // neither kept aside nor replaced
    std::fprintf(stderr, "[core] %s is damaged; kept as %s, keeping what is sound of it\n",
                 pathOf("identity.json").c_str(), kept.c_str());
  }
  std::string id = textOf(ident, "id");
  if (!isGeneratedId(id) && !isValidChosenId(id)) id = newId();
  std::string uuid = textOf(ident, "uuid");
  if (uuid.size() != 36) uuid = newUuid();
  ident = json{{"id", id}, {"uuid", uuid}};
  if (lock.locked()) files::replaceFile(pathOf("identity.json"), ident.dump());
  return ident;
}

PermanentPassword readPermanentPassword() {
  const json pw = readJsonFile("permanent_password.json");
  PermanentPassword p;
  const std::string scheme = textOf(pw, "scheme");
  if (scheme == "argon2id" && passwords::isCurrent(textOf(pw, "hash"))) {
    p.encoded = textOf(pw, "hash");
  } else if (scheme == "pbkdf2-sha256" && pw["iterations"].is_number_unsigned() &&
             pw["iterations"].get<uint64_t>() > 0 && pw["iterations"].get<uint64_t>() <= 10000000) {
    p.legacySalt = passwords::fromHex(textOf(pw, "salt"));
    p.legacyHash = passwords::fromHex(textOf(pw, "hash"));
    p.legacyIterations = pw["iterations"].get<uint32_t>();
    if (p.legacySalt.empty() || p.legacyHash.size() != 32) p = {};
  }
  return p;
}

void loadIdentity(State &s) {
  const json ident = loadOrCreateIdentity();
  if (ident.is_null() && !s.identityUnreadable)
    std::fprintf(stderr, "[core] %s cannot be read; the identity is not replaced\n", pathOf("identity.json").c_str());
  s.identityUnreadable = ident.is_null();
  s.id = textOf(ident, "id");
  s.uuid = textOf(ident, "uuid");
}

void ensureLoaded(State &s) {
  if (s.loaded) {
    if (s.identityUnreadable) loadIdentity(s);  // readable again since?
    return;
  }
  s.loaded = true;
  loadIdentity(s);
  s.permanent = readPermanentPassword();
  const json pinFile = readJsonFile("unlock_pin.json");
  if (pinFile.is_object() && pinFile.contains("pin_sealed")) {
    s.pin = unseal(textOf(pinFile, "pin_sealed")).value_or(std::string());
  } else {
    s.pin = textOf(pinFile, "pin");
    // An earlier file with the PIN in clear: sealed now.
    if (!s.pin.empty())
      if (const json f = unlockPinFile(s.pin); !f.is_null()) writePrivateFile("unlock_pin.json", f.dump());
  }
  const json socks = readJsonFile("socks.json");
  s.socksProxy = textOf(socks, "proxy");
  s.socksUser = textOf(socks, "username");
  if (socks.is_object() && socks.contains("password_sealed")) {
    s.socksPassword = unseal(textOf(socks, "password_sealed")).value_or(std::string());
  } else {
    s.socksPassword = textOf(socks, "password");
    // An earlier file with the password in clear: sealed now.
    if (!s.socksPassword.empty())
      if (const json f = socksFile(s.socksProxy, s.socksUser, s.socksPassword); !f.is_null())
        writePrivateFile("socks.json", f.dump());
  }
  // The one-time password lives in memory only: every start makes a new one.
  s.temporaryPassword = newTemporaryPassword();
}

constexpr const char *kIdentityUnreadable = "The identity file cannot be read";

// The state, when it has an identity; else the operation fails (a caller never sees an empty ID).
const State &identityOrFail(const State &s) {
  if (s.identityUnreadable) throw OpError{"IO", kIdentityUnreadable, nullptr};
  return s;
}

template <typename F>
auto withState(F &&f) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ensureLoaded(s);
  return f(s);
}

json permanentPasswordFile(const std::string &encoded) { return json{{"scheme", "argon2id"}, {"hash", encoded}}; }

bool setPermanentPassword(const std::string &password) {
  if (password.size() > kMaxEncryptLen) return false;
  // Hashing takes a while: done before taking the lock that synchronous reads wait for.
  PermanentPassword p;
  if (!password.empty()) {
    p.encoded = passwords::hash(password);
    if (p.encoded.empty()) return false;
  }
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  ensureLoaded(s);
  if (password.empty()) {
    if (!removePrivateFile("permanent_password.json")) return false;
    s.permanent = {};
    return true;
  }
  if (!writePrivateFile("permanent_password.json", permanentPasswordFile(p.encoded).dump())) return false;
  s.permanent = p;
  return true;
}

int connectStatusNum(const State &s) {
  if (identityOption("stop-service") == "Y") return -1;
  return s.watchingServer ? 1 : 0;
}

// "host", "host:port", "[v6]:port" or "[v6]", with an optional scheme already removed by callers.
// `hostOut`, when given, receives the host part of a valid address.
std::string checkServerAddress(const std::string &raw, std::string *hostOut = nullptr) {
  const std::string invalid = "Invalid server address";
  const std::string addr = trim(raw);
  if (addr.empty()) return invalid;
  std::string host, port;
  if (addr[0] == '[') {
    const size_t close = addr.find(']');
    if (close == std::string::npos) return invalid;
    host = addr.substr(1, close - 1);
    const std::string rest = addr.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return invalid;
      port = rest.substr(1);
      if (port.empty()) return invalid;
    }
    if (host.empty()) return invalid;
    for (char c : host)
      if (!isDigit(c) && !((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) && c != ':' && c != '.') return invalid;
  } else {
    const size_t colon = addr.rfind(':');
    host = colon == std::string::npos ? addr : addr.substr(0, colon);
    if (colon != std::string::npos) {
      port = addr.substr(colon + 1);
      if (port.empty()) return invalid;
    }
    if (host.empty() || host.size() > 253 || host.front() == '.' || host.back() == '.' || host.front() == '-')
      return invalid;
    if (host.find("..") != std::string::npos) return invalid;
    for (char c : host)
      if (!isLetter(c) && !isDigit(c) && c != '-' && c != '.' && c != '_') return invalid;
  }
  if (!port.empty()) {
    if (port.size() > 5) return invalid;
    for (char c : port)
      if (!isDigit(c)) return invalid;
    const int p = std::stoi(port);
    if (p < 1 || p > 65535) return invalid;
  }
  if (hostOut) *hostOut = host;
  return "";
}

// The syntax check, then whether the host resolves (names in /etc/hosts and address literals
// resolve without a network). The lookup runs on a thread of its own so that a hanging resolver
// holds the core's worker for a bounded time only.
std::string testServerAddress(const std::string &raw) {
  std::string host;
  if (std::string invalid = checkServerAddress(raw, &host); !invalid.empty()) return invalid;
  // Names under the reserved ".invalid" domain never resolve: answer without asking a resolver,
  // which without a network may take its whole timeout to say so.
  std::string lower = host;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  while (!lower.empty() && lower.back() == '.') lower.pop_back();
  if (lower == "invalid" || (lower.size() > 8 && lower.ends_with(".invalid"))) return "Failed to resolve the server's host name";
  auto outcome = std::make_shared<std::promise<bool>>();
  std::future<bool> resolved = outcome->get_future();
  std::thread([host, outcome] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *res = nullptr;
    const bool ok = ::getaddrinfo(host.c_str(), nullptr, &hints, &res) == 0 && res;
    if (res) ::freeaddrinfo(res);
    outcome->set_value(ok);
  }).detach();
  if (resolved.wait_for(std::chrono::seconds(5)) != std::future_status::ready || !resolved.get())
    return "Failed to resolve the server's host name";
  return "";
}

std::string hostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof(buf) - 1) != 0 || !buf[0]) return "unknown";
  return buf;
}

}  // namespace

// ---- shared with other families ----

std::string sealSecret(const std::string &plain) { return seal(plain); }
std::optional<std::string> unsealSecret(const std::string &sealed) { return unseal(sealed); }

SocksProxy socksProxy() {
  return withState([](State &s) { return SocksProxy{s.socksProxy, s.socksUser, s.socksPassword}; });
}

std::string myId() {
  return withState([](State &s) { return s.id; });
}

std::string temporaryPassword() {
  return withState([](State &s) { return s.temporaryPassword; });
}

bool permanentPasswordSet() { return localPermanentPasswordSet(); }

bool localPermanentPasswordSet() {
  return withState([](State &s) { return s.permanent.set(); });
}

bool checkPermanentPassword(const std::string &candidate) {
  const PermanentPassword p = withState([](State &s) { return s.permanent; });
  if (!p.set()) return false;
  // Hashed outside the lock: it takes a while.
  if (!p.encoded.empty()) return passwords::verify(p.encoded, candidate);
  if (!passwords::verifyLegacyPbkdf2(p.legacyHash, p.legacySalt, p.legacyIterations, candidate)) return false;
  // A good check of an earlier record: rewrite it in the current form, unless it changed meanwhile.
  PermanentPassword current;
  current.encoded = passwords::hash(candidate);
  if (current.encoded.empty()) return true;
  withState([&](State &s) {
    if (s.permanent == p && writePrivateFile("permanent_password.json", permanentPasswordFile(current.encoded).dump()))
      s.permanent = current;
    return 0;
  });
  return true;
}

bool checkTemporaryPassword(const std::string &candidate) {
  const std::string current = temporaryPassword();
  return !current.empty() && passwords::equalConstantTime(candidate, current);
}

void setVideoConnectionCount(int count) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.videoConnCount = count;
}

void reload(bool wipe) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  if (wipe)
    for (const char *f : {"identity.json", "permanent_password.json", "unlock_pin.json", "socks.json"})
      ::unlink(pathOf(f).c_str());
  s.loaded = false;
  s.identityUnreadable = false;
  s.asyncStatus.clear();
  AppState::instance().setAsyncStatus("");
  s.watchingServer = false;
  s.videoConnCount = 0;
  http::clear();
}

// ---- operations ----

static HandlerFamily family([](Core &core) {
  core.setHandler(CV_OP_is_preset_password, [](const Call &) { return json(false); });  // no build presets one

  core.setHandler(CV_OP_main_get_my_id, [](const Call &) {
    return json(withState([](State &s) { return identityOrFail(s).id; }));
  });
  core.setHandler(CV_OP_main_get_uuid, [](const Call &) {
    return json(withState([](State &s) { return identityOrFail(s).uuid; }));
  });

  core.setHandler(CV_OP_main_change_id, [&core](const Call &c) {
    const std::string wanted = trim(c.text("newId"));
    withState([](State &s) {
      s.asyncStatus = kPending;
      AppState::instance().setAsyncStatus(s.asyncStatus);
      return 0;
    });
    // The outcome comes in a later job, as it would after a round trip to the ID server.
    core.runOnWorker([wanted] {
      withState([&wanted](State &s) {
        if (s.identityUnreadable) {
          s.asyncStatus = kIdentityUnreadable;
          AppState::instance().setAsyncStatus(s.asyncStatus);
        } else if (connectStatusNum(s) != 1) {
          s.asyncStatus = "Not connected to the ID server";
          AppState::instance().setAsyncStatus(s.asyncStatus);
        } else if (!isValidChosenId(wanted) && !isGeneratedId(wanted)) {
          s.asyncStatus = "Invalid ID";
          AppState::instance().setAsyncStatus(s.asyncStatus);
        } else {
          s.id = wanted;
          saveIdentity(s);
          s.asyncStatus = "";
          AppState::instance().setAsyncStatus(s.asyncStatus);
        }
        return 0;
      });
    });
    return json();
  });

  core.setHandler(CV_OP_main_check_connect_status, [](const Call &) {
    withState([](State &s) {
      s.watchingServer = true;
      return 0;
    });
    return json();
  });
  core.setHandler(CV_OP_main_get_connect_status, [](const Call &) {
    return withState([](State &s) {
      return json{{"status_num", connectStatusNum(s)}, {"video_conn_count", s.videoConnCount}};
    });
  });
  core.setHandler(CV_OP_main_get_error, [](const Call &) { return json(""); });

  core.setHandler(CV_OP_main_get_api_server, [](const Call &) { return json(trim(identityOption("api-server"))); });
  core.setHandler(CV_OP_main_is_using_public_server,
                  [](const Call &) { return json(trim(identityOption("custom-rendezvous-server")).empty()); });
  core.setHandler(CV_OP_main_test_if_valid_server,
                  [](const Call &c) { return json(testServerAddress(c.text("server"))); });

  core.setHandler(CV_OP_main_get_login_device_info, [](const Call &) {
    return json(json{{"os", "linux"}, {"type", "client"}, {"name", hostName()}}.dump());
  });
  core.setHandler(CV_OP_main_resolve_avatar_url, [](const Call &c) {
    const std::string avatar = trim(c.text("avatar"));
    if (avatar.rfind("http://", 0) == 0 || avatar.rfind("https://", 0) == 0 || avatar.rfind("data:", 0) == 0)
      return json(avatar);
    const std::string api = trim(identityOption("api-server"));
    if (!avatar.empty() && avatar[0] == '/' && !api.empty())
      return json((api.back() == '/' ? api.substr(0, api.size() - 1) : api) + avatar);
    return json("");
  });

  core.setHandler(CV_OP_main_get_temporary_password, [](const Call &) { return json(temporaryPassword()); });
  core.setHandler(CV_OP_main_update_temporary_password, [](const Call &) {
    const std::string fresh = newTemporaryPassword();  // reads options: outside our lock
    withState([&fresh](State &s) {
      s.temporaryPassword = fresh;
      return 0;
    });
    return json();
  });
  core.setHandler(CV_OP_main_set_permanent_password_with_result,
                  [](const Call &c) { return json(setPermanentPassword(c.text("password"))); });
  core.setHandler(CV_OP_main_max_encrypt_len, [](const Call &) { return json(kMaxEncryptLen); });

  core.setHandler(CV_OP_main_get_unlock_pin, [](const Call &) {
    return json(withState([](State &s) { return s.pin; }));
  });
  core.setHandler(CV_OP_main_set_unlock_pin, [](const Call &c) {
    const std::string pin = c.text("pin");
    if (pin.size() > kMaxEncryptLen) return json("Too long");
    if (!pin.empty() && pin.size() < 4) return json("The PIN must have at least 4 characters");
    return withState([&pin](State &s) {
      bool ok;
      if (pin.empty())
        ok = removePrivateFile("unlock_pin.json");
      else if (const json f = unlockPinFile(pin); !f.is_null())
        ok = writePrivateFile("unlock_pin.json", f.dump());
      else
        ok = false;
      if (!ok) return json("Failed to save the PIN");
      s.pin = pin;
      return json("");
    });
  });

  core.setHandler(CV_OP_main_get_socks, [](const Call &) {
    return withState([](State &s) {
      if (s.socksProxy.empty()) return json::array();
      return json::array({s.socksProxy, s.socksUser, s.socksPassword});
    });
  });
  core.setHandler(CV_OP_main_set_socks, [](const Call &c) {
    const std::string proxy = c.text("proxy"), user = c.text("username"), password = c.text("password");
    withState([&](State &s) {
      bool ok;
      if (proxy.empty()) {
        ok = removePrivateFile("socks.json");
      } else {
        const json f = socksFile(proxy, user, password);
        ok = !f.is_null() && writePrivateFile("socks.json", f.dump());
      }
      if (!ok) throw OpError{"IO", "Failed to save the proxy setting", json()};
      s.socksProxy = proxy;
      s.socksUser = proxy.empty() ? std::string() : user;
      s.socksPassword = proxy.empty() ? std::string() : password;
      return 0;
    });
    return json();
  });
  core.setHandler(CV_OP_main_get_proxy_status, [](const Call &) {
    return json(withState([](State &s) { return !s.socksProxy.empty(); }));
  });
});

size_t httpStateCount() { return http::stateCount(); }

}  // namespace cvcore::identity

extern "C" {

CORVANE_EXPORT void corvane_test_identity_reload(int wipe) { cvcore::identity::reload(wipe != 0); }

CORVANE_EXPORT void corvane_test_identity_set_option(const char *key, const char *value) {
  cvcore::setIdentityOption(key ? key : "", value ? value : "");
}

CORVANE_EXPORT int corvane_test_identity_check_permanent_password(const char *password) {
  return cvcore::identity::checkPermanentPassword(password ? password : "") ? 1 : 0;
}

}  // extern "C"
