#include "options_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "core.h"
#include "corvane_secret_keys.h"
#include "identity.h"
#include "private_files.h"
#include "bounded_json.h"

namespace cvcore {

namespace {

const char *fileName(Store store) {
  switch (store) {
    case Store::Global: return "global.json";
    case Store::Local: return "local.json";
    case Store::LocalUi: return "local_ui.json";
    case Store::UserDefault: return "user_default.json";
    case Store::Peer: return "peers.json";
    case Store::PeerUi: return "peers_ui.json";
    case Store::Private: return "private.json";
  }
  return "other.json";
}

bool isPerPeer(Store store) { return store == Store::Peer || store == Store::PeerUi; }

// Values kept sealed under the device's key (as the proxy password is), never in a file in clear:
// stored under "<key>_sealed". An earlier file with the value in clear is still read, and sealed at
// the first read.
// A new session's default sign-in password for the peer's system is one of them, in any case.
bool isSealedKey(Store store, const std::string &key) {
  return (store == Store::Local && (key == "access_token" || key == "meeting-service-token")) ||
         (store == Store::UserDefault && cv_equal_ignoring_case(key.c_str(), "os-password"));
}
std::string sealedName(const std::string &key) { return key + "_sealed"; }

// URLs that may carry a secret in their user info or query (the account server's address): the
// file shows them masked, and the whole address is kept sealed beside. The masked text also says
// which address the sealed one is: when someone edits the clear one by hand, that one holds.
bool isMaskedUrlKey(Store store, const std::string &key) {
  return store == Store::Global && cv_is_url_option_key(key.c_str());
}

std::string openMaskedUrl(const std::string &shown, const std::string &sealed) {
  if (sealed.empty()) return shown;
  const auto full = identity::unsealSecret(sealed);
  return full && maskUrl(*full) == shown ? *full : shown;
}

std::string textAt(const nlohmann::json &data, const std::string &key) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::string folder() { return files::configPath("options"); }

// Only texts survive a load: a hand-edited or damaged entry of another type is dropped.
nlohmann::json textsOnly(const nlohmann::json &in) {
  nlohmann::json out = nlohmann::json::object();
  if (!in.is_object()) return out;
  for (const auto &[k, v] : in.items())
    if (v.is_string() && !v.get_ref<const std::string &>().empty()) out[k] = v;
  return out;
}

}  // namespace

Options &Options::instance() {
  static Options *options = new Options();  // never destroyed: handlers may run during exit
  return *options;
}

std::string Options::path(Store store) {
  const std::string dir = folder();
  return dir.empty() ? std::string() : dir + "/" + fileName(store);
}

namespace {
// Set while this thread holds the folder lock for a read-modify-write cycle. Initial-exec, as the
// core's other thread-local (core.cpp): see there.
[[gnu::tls_model("initial-exec")]] thread_local bool holdsFolderLock = false;
}  // namespace

void Options::load(Slot &s, Store store, const std::string &file) {
  s.loaded = true;
  s.stamp = files::stampOf(file);
  s.unreadable = false;
  s.damaged = false;
  s.data = nlohmann::json::object();
  if (!s.stamp.exists) return;
  std::string text;
  if (files::readFile(file, text) != files::ReadStatus::Ok) {
    // There but not readable: no value can be trusted, and a write would wipe what it holds.
    std::fprintf(stderr, "[core] option file %s cannot be read\n", file.c_str());
    s.unreadable = true;  // until the file changes
    return;
  }
  nlohmann::json parsed = parseBoundedJson(text);
  if (parsed.is_discarded() || !parsed.is_object()) {
    s.damaged = true;
    return;
  }
  if (isPerPeer(store)) {
    for (const auto &[id, values] : parsed.items()) {
      nlohmann::json kept = textsOnly(values);
      if (!kept.empty()) s.data[id] = std::move(kept);
    }
  } else {
    s.data = textsOnly(parsed);
  }
}

Options::Slot &Options::slot(Store store) {
  Slot &s = slots_[store];
  const std::string file = path(store);
  if (s.loaded && !s.damaged && files::stampOf(file) == s.stamp) return s;
  load(s, store, file);
  if (!s.damaged) return s;
  // A damaged file reads empty and is kept for inspection rather than overwritten by the next
  // write; it is moved aside only under the folder lock and after reading it again, since another
  // process may have just replaced it with a sound one. A reader does not wait for the lock (its
  // holder may be waiting for mutex_): the holder's own read moves the file then.
  std::optional<files::ConfigLock> lock;
  if (!holdsFolderLock) {
    lock.emplace(false);
    if (!lock->locked()) return s;
    load(s, store, file);
    if (!s.damaged) return s;
  }
  const std::string kept = files::keepAsCorrupt(file);
  std::fprintf(stderr, "[core] option file %s is not a JSON object; kept as %s, starting it empty\n", file.c_str(),
               kept.empty() ? "(could not be moved)" : kept.c_str());
  s.damaged = false;
  s.stamp = files::stampOf(file);
  return s;
}

void Options::save(Store store, Slot &s, nlohmann::json data) {
  const std::string file = path(store);
  const std::string text = data.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
  if (!files::replaceFile(file, text)) throw OpError{"IO", "Failed to save options", nullptr};
  s.data = std::move(data);
  s.stamp = files::stampOf(file);
}

template <typename Change>
void Options::update(Store store, Change change) {
  // Writers queue on writeMutex_ and the folder lock; mutex_ is taken only for moments, so a
  // synchronous read never waits behind a write in progress (nor another process's fsync).
  std::lock_guard<std::mutex> writing(writeMutex_);
  files::ConfigLock folderLock;
  if (!folderLock.locked()) throw OpError{"IO", "Failed to save options", nullptr};
  struct Holding {
    Holding() { holdsFolderLock = true; }
    ~Holding() { holdsFolderLock = false; }
  } holding;
  Slot s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s = slot(store);  // the file's current content, also when another process wrote it
  }
  if (s.unreadable) throw OpError{"IO", "Failed to read options", nullptr};
  nlohmann::json next = s.data;
  change(next);
  if (next == s.data) return;
  save(store, s, std::move(next));  // the file is replaced whole: a read meanwhile sees the old one
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[store] = std::move(s);
}

std::string Options::get(Store store, const std::string &key) {
  std::string sealed, plain;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const nlohmann::json &data = slot(store).data;
    plain = textAt(data, key);
    if (!isSealedKey(store, key) && !isMaskedUrlKey(store, key)) return plain;
    sealed = textAt(data, sealedName(key));
  }
  if (isMaskedUrlKey(store, key)) {
    if (sealed.empty() && maskUrl(plain) != plain) {
      try {
        set(store, key, plain);  // an earlier address with its secret in clear: sealed now
      } catch (const OpError &) {
        // Not writable now: sealed at a later read.
      }
    }
    return openMaskedUrl(plain, sealed);
  }
  if (!sealed.empty()) return identity::unsealSecret(sealed).value_or(std::string());
  if (!plain.empty()) {
    try {
      set(store, key, plain);  // the earlier form in clear: sealed now
    } catch (const OpError &) {
      // Not writable now: read again in clear, sealed at a later read.
    }
  }
  return plain;
}

void Options::set(Store store, const std::string &key, const std::string &value) {
  if (isMaskedUrlKey(store, key)) {
    const std::string shown = maskUrl(value);
    const std::string sealed = shown == value ? std::string() : identity::sealSecret(value);
    if (shown != value && sealed.empty()) throw OpError{"IO", "Failed to save options", nullptr};
    update(store, [&](nlohmann::json &data) {
      if (value.empty())
        data.erase(key);
      else
        data[key] = shown;
      if (sealed.empty())
        data.erase(sealedName(key));
      else
        data[sealedName(key)] = sealed;
    });
    return;
  }
  if (isSealedKey(store, key)) {
    // Sealed before the folder lock is taken: making the key may need that lock.
    const std::string sealed = value.empty() ? std::string() : identity::sealSecret(value);
    if (!value.empty() && sealed.empty()) throw OpError{"IO", "Failed to save options", nullptr};
    update(store, [&](nlohmann::json &data) {
      data.erase(key);
      if (sealed.empty())
        data.erase(sealedName(key));
      else
        data[sealedName(key)] = sealed;
    });
    return;
  }
  update(store, [&](nlohmann::json &data) {
    if (value.empty())
      data.erase(key);
    else
      data[key] = value;
  });
}

nlohmann::json Options::all(Store store) {
  nlohmann::json stored;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stored = slot(store).data;
  }
  // The addresses kept masked are answered whole, as get() answers them.
  nlohmann::json out = nlohmann::json::object();
  for (const auto &[key, value] : stored.items()) {
    if (key.ends_with("_sealed") && isMaskedUrlKey(store, key.substr(0, key.size() - 7))) continue;
    out[key] = isMaskedUrlKey(store, key) && value.is_string()
                   ? nlohmann::json(openMaskedUrl(value.get<std::string>(), textAt(stored, sealedName(key))))
                   : value;
  }
  return out;
}

std::string Options::getPeer(Store store, const std::string &id, const std::string &key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const nlohmann::json &data = slot(store).data;
  auto peer = data.find(id);
  if (peer == data.end() || !peer->is_object()) return {};
  auto it = peer->find(key);
  return it != peer->end() && it->is_string() ? it->get<std::string>() : std::string();
}

void Options::setPeer(Store store, const std::string &id, const std::string &key, const std::string &value) {
  update(store, [&](nlohmann::json &data) {
    if (!value.empty()) {
      data[id][key] = value;
    } else if (data.contains(id)) {
      data[id].erase(key);
      if (data[id].empty()) data.erase(id);
    }
  });
}

void Options::reload() {
  std::lock_guard<std::mutex> lock(mutex_);
  slots_.clear();
}

}  // namespace cvcore
