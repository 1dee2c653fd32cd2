/*
 * Keeps recent peers, favourites and the last remote id in peers.json, with a copy in memory.
 * Readers call refresh(), which loads the file again when its path or stamp differs; changes go
 * through modify(), which rereads the file under the config lock, runs a callback on the lists and
 * replaces the file whole. Both, like findRecent() and recentOrNew(), expect mutex_ to be held.
 * Connecting moves a peer to the front of the list, while records made by other changes join the
 * end. Discovered LAN peers, the offline set and a seeded recent list live in memory alone.
 */
#include "peers_store.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>

#include "core.h"
#include "password_hash.h"
#include "bounded_json.h"

namespace cvcore {

namespace {

// A missing field and one of another type both read as empty: an rdpPort stored as the number 3389
// gives "", not "3389".
std::string textOf(const nlohmann::json &o, const char *key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A yes/no field read leniently: a hand-edited or older file may hold 1, "true" or "Y" for true; any
// other type reads as false rather than making the whole list fail to load.
bool flagOf(const nlohmann::json &o, const char *key) {
  auto it = o.find(key);
  if (it == o.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) {
    const std::string &v = it->get_ref<const std::string &>();
    // The match is exact, so "True" or "yes" reads as false.
    return v == "true" || v == "1" || v == "Y" || v == "y";
  }
  return false;
}

// Wall-clock seconds since the epoch, since the value is stored in the file and must keep its
// meaning after a restart.
int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

PeersStore &PeersStore::instance() {
  static PeersStore *store = new PeersStore();  // lives until the process ends
  return *store;
}

std::string PeersStore::filePath() {
  std::lock_guard<std::mutex> lock(mutex_);
  return files::configPath("peers.json");
}

// `underLock` says that the caller has already been through taking the config lock, so a damaged
// file may be moved aside in this pass. Pointers and references into recent_ from before the call
// may dangle afterwards, because the lists are rebuilt.
void PeersStore::refresh(bool underLock) {
  const std::string path = files::configPath("peers.json");
  // The stamp is taken before the file is read. If another process writes in between, the stamp
  // kept here is the older one and the next refresh() reads again; taken afterwards, it could hide
  // that write.
  const files::Stamp now = files::stampOf(path);
  if (loaded_ && path == path_ && now == stamp_) return;
  // Another config folder means another list, so ids noted as new for the previous one no longer
  // apply.
  if (path != path_) newStored_.clear();
  path_ = path;
  stamp_ = now;
  loaded_ = true;
  unreadable_ = false;
  // Emptied before reading, so that each early return below leaves an empty store rather than the
  // previous file's entries.
  recent_ = json::array();
  favs_ = json::array();
  lastRemoteId_.clear();
  std::string text;
  const files::ReadStatus status = files::readFile(path, text);
  // A missing file is an ordinary empty store that modify() may write. An unreadable one also
  // looks empty to readers, but unreadable_ makes modify() refuse.
  if (status == files::ReadStatus::Missing) return;
  if (status == files::ReadStatus::Unreadable) {
    std::fprintf(stderr, "[core] %s cannot be read\n", path.c_str());
    unreadable_ = true;  // until the file changes; writes refuse to replace it meanwhile
    return;
  }
  json doc = parseBoundedJson(text);
  if (doc.is_discarded() || !doc.is_object()) {
    if (!underLock) {
      // Moved aside only under the lock, after reading again: another process may have just
      // replaced it with a sound file.
      files::ConfigLock lock;
      // Without this the second pass would return at the stamp check above, as the file may not
      // have changed. That pass has underLock set, so it cannot recurse again.
      loaded_ = false;
      refresh(true);
      return;
    }
    // Kept for inspection (a later damage gets a name of its own); the store starts empty.
    const std::string kept = files::keepAsCorrupt(path);
    std::fprintf(stderr, "[core] %s is damaged; kept as %s, starting empty\n", path.c_str(),
                 kept.empty() ? "(could not be moved)" : kept.c_str());
    // Remembers the state after the move, so that later reads do not take the move itself for a
    // change and load again.
    stamp_ = files::stampOf(path);
    return;
  }
  // Filtered entry by entry: a record without a text id or a favourite that is not text is dropped
  // and the rest still load. favPeers() and favourites() rely on this when they convert each
  // favourite to a string without a check. The next write saves the filtered lists.
  if (doc.contains("recent") && doc["recent"].is_array())
    for (const auto &r : doc["recent"])
      if (r.is_object() && r.contains("id") && r["id"].is_string()) recent_.push_back(r);
  if (doc.contains("favourites") && doc["favourites"].is_array())
    for (const auto &f : doc["favourites"])
      if (f.is_string()) favs_.push_back(f);
  lastRemoteId_ = textOf(doc, "last_remote_id");
}

// Runs `change` on freshly read lists and writes them when it returns true. The result is true
// also when nothing had to be written, and false when the lock, the read or the save failed; in
// the first two cases `change` never runs. Look records up inside the callback, since the refresh
// here replaces the lists.
template <typename Change>
bool PeersStore::modify(Change change) {
  files::ConfigLock lock;
  if (!lock.locked()) return false;
  loaded_ = false;  // whatever another process wrote since is the base of this change
  refresh(true);
  if (unreadable_) return false;  // there but unreadable: never replaced by a list without it
  if (!change()) return true;
  // The document is built from these three members alone, so any new top-level field must be both
  // loaded in refresh() and added here, or the next write loses it.
  const json doc = {{"recent", recent_}, {"favourites", favs_}, {"last_remote_id", lastRemoteId_}};
  // With the replace handler, invalid UTF-8 in a name becomes a replacement character; by default
  // dump() would throw.
  const bool saved = files::replaceFile(path_, doc.dump(1, ' ', false, json::error_handler_t::replace));
  // The stamp of our own write, so that the next refresh() finds memory current and skips the
  // read.
  stamp_ = files::stampOf(path_);
  if (!saved) loaded_ = false;  // memory and file differ: read the file again next time
  return saved;
}

// The pointer leads into recent_ and holds until that array next grows, shrinks or is reloaded.
json *PeersStore::findRecent(const std::string &id) {
  for (auto &r : recent_)
    if (textOf(r, "id") == id) return &r;
  return nullptr;
}

// A new record goes to the end, since making one for an alias or a port forward is no connection.
// The reference is good until recent_ changes again.
json &PeersStore::recentOrNew(const std::string &id) {
  if (json *r = findRecent(id)) return *r;
  recent_.push_back(json{{"id", id}, {"hash", ""}});
  return recent_.back();
}

// Copies named fields instead of passing the record through, so stored extras such as
// port_forwards, last_job and last_connected stay inside. Missing fields get empty or false
// values, which lets sparse LAN and seeded records take the same path.
json PeersStore::publicRecord(const json &s) const {
  // The windows learn only whether a password is remembered, never its hash.
  return json{{"id", textOf(s, "id")},
              {"hash", ""},
              {"has_password", !textOf(s, "hash").empty()},
              {"password", ""},
              {"username", textOf(s, "username")},
              {"hostname", textOf(s, "hostname")},
              {"platform", textOf(s, "platform")},
              {"alias", textOf(s, "alias")},
              {"tags", s.contains("tags") && s["tags"].is_array() ? s["tags"] : json::array()},
              {"forceAlwaysRelay", flagOf(s, "forceAlwaysRelay")},
              {"rdpPort", textOf(s, "rdpPort")},
              {"rdpUsername", textOf(s, "rdpUsername")},
              {"loginName", textOf(s, "loginName")},
              {"device_group_name", textOf(s, "device_group_name")},
              {"note", textOf(s, "note")},
              {"same_server", flagOf(s, "same_server")}};
}

void PeersStore::recordConnection(const std::string &id, const json &info,
                                  const std::optional<std::string> &remember) {
  if (id.empty()) return;
  // Three cases: no `remember` leaves the stored hash as it is, an empty text clears it, and any
  // other text replaces it.
  std::optional<std::string> hash;
  if (remember) hash = remember->empty() ? std::string() : passwords::hash(*remember);  // slow: before the lock
  std::lock_guard<std::mutex> lock(mutex_);
  bool isNew = true;
  modify([&] {
    json record = json::object();
    isNew = true;
    for (auto it = recent_.begin(); it != recent_.end(); ++it) {
      if (it->is_object() && textOf(*it, "id") == id) {
        // Copied before the erase, so that alias, tags, port forwards and the rest survive the
        // move to the front: connecting to C turns A, B, C into C, A, B.
        record = *it;
        recent_.erase(it);
        isNew = false;
        break;
      }
    }
    record["id"] = id;
    // Only texts overwrite; a name the peer did not send this time keeps its earlier value.
    for (const char *k : {"username", "hostname", "platform"})
      if (info.contains(k) && info[k].is_string()) record[k] = info[k];
    if (hash) record["hash"] = *hash;
    if (!record.contains("hash") || !record["hash"].is_string()) record["hash"] = "";
    record["last_connected"] = nowSeconds();
    recent_.insert(recent_.begin(), record);
    lastRemoteId_ = id;
    return true;
  });
  if (isNew) newStored_.push_back(id);
}

// The hash is read under mutex_ inside storedHash(), then checked with no lock held, because
// Argon2id is slow and the listings wait for that mutex. The record may therefore change before
// the rewrite, which compares it with `stored` again.
bool PeersStore::checkRemembered(const std::string &id, const std::string &password) {
  const std::string stored = storedHash(id);
  if (stored.empty()) return false;
  if (passwords::isCurrent(stored)) return passwords::verify(stored, password);
  if (!passwords::verifyLegacyPeerHash(stored, id, password)) return false;
  // The earlier form (a hash salted only with the public id): rewrite it once it proved right.
  const std::string current = passwords::hash(password);
  // The password has already matched, so the answer stays true when no new hash can be made or
  // when the save below fails. The old form then remains and is tried again at the next check.
  if (current.empty()) return true;
  std::lock_guard<std::mutex> lock(mutex_);
  modify([&] {
    json *r = findRecent(id);
    if (!r || textOf(*r, "hash") != stored) return false;  // changed meanwhile: leave it
    (*r)["hash"] = current;
    return true;
  });
  return true;
}

json PeersStore::recentPeers() {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  json out = json::array();
  // Once set, a seeded list replaces the stored one here, even when it is empty.
  for (const auto &r : seededRecent_ ? *seededRecent_ : recent_) out.push_back(publicRecord(r));
  return out;
}

json PeersStore::favPeers() {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  json out = json::array();
  // A favourite may have no recent record; it is then listed with its id and empty fields. The
  // lookup goes to the stored records, not to a seeded list.
  for (const auto &f : favs_) {
    const json *r = findRecent(f.get<std::string>());
    out.push_back(publicRecord(r ? *r : json{{"id", f}}));
  }
  return out;
}

std::vector<std::string> PeersStore::favourites() {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  return favs_.get<std::vector<std::string>>();
}

// Replaces the whole list and keeps the first place of a repeated id: b, a, b is stored as b, a.
void PeersStore::storeFavourites(const std::vector<std::string> &ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  modify([&] {
    favs_ = json::array();
    for (const auto &id : ids)
      if (std::find(favs_.begin(), favs_.end(), id) == favs_.end()) favs_.push_back(id);
    return true;
  });
}

bool PeersStore::exists(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  return findRecent(id) != nullptr;
}

bool PeersStore::hasPassword(const std::string &id) { return !storedHash(id).empty(); }

// Takes mutex_ itself, and a std::mutex cannot be locked twice by one thread, so callers such as
// hasPassword() must not hold it.
std::string PeersStore::storedHash(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  const json *r = findRecent(id);
  return r ? textOf(*r, "hash") : std::string();
}

// The record stays in the list with an empty hash, which reads as no password remembered. Without
// a hash to clear, the callback returns false and the file is not written.
void PeersStore::forgetPassword(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  modify([&] {
    json *r = findRecent(id);
    if (!r || textOf(*r, "hash").empty()) return false;
    (*r)["hash"] = "";
    return true;
  });
}

// Removes the peer from the seeded list as well as the stored one, or its card would stay visible
// while a seed is active. Favourites are left alone, so a favourite removed here is still listed
// by its bare id.
void PeersStore::remove(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (seededRecent_)
    seededRecent_->erase(std::remove_if(seededRecent_->begin(), seededRecent_->end(),
                                        [&](const json &r) { return textOf(r, "id") == id; }),
                         seededRecent_->end());
  modify([&] {
    const auto before = recent_.size();
    recent_.erase(std::remove_if(recent_.begin(), recent_.end(), [&](const json &r) { return textOf(r, "id") == id; }),
                  recent_.end());
    return recent_.size() != before;
  });
}

std::string PeersStore::alias(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  // A seeded list stands in for the stored one in every listing: the rename reads what the card shows.
  if (seededRecent_)
    for (const auto &r : *seededRecent_)
      if (textOf(r, "id") == id) return textOf(r, "alias");
  const json *r = findRecent(id);
  return r ? textOf(*r, "alias") : std::string();
}

void PeersStore::setAlias(const std::string &id, const std::string &alias) {
  if (id.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (seededRecent_)
    for (auto &r : *seededRecent_)
      if (textOf(r, "id") == id) r["alias"] = alias;
  modify([&] {
    json *r = findRecent(id);
    if (!r && alias.empty()) return false;  // nothing to clear: no record is made for it
    if (!r) r = &recentOrNew(id);
    // The contains() test matters for an empty alias: a record without the field gets an explicit
    // empty one, while a record that already holds the same text causes no write.
    if (r->contains("alias") && textOf(*r, "alias") == alias) return false;
    (*r)["alias"] = alias;
    return true;
  });
}

// Entries have the form [local port, host, remote port] and the local port identifies them. With
// 8080 and 9000 stored, setting 8080 again drops its old entry and appends the new one, leaving
// 9000, 8080.
void PeersStore::setPortForward(const std::string &id, int localPort, const std::string &host, int remotePort) {
  std::lock_guard<std::mutex> lock(mutex_);
  modify([&] {
    json *r = &recentOrNew(id);
    // operator[] adds a null field when there is none; the next line turns that, or a value of
    // another type, into an empty array.
    json &list = (*r)["port_forwards"];
    if (!list.is_array()) list = json::array();
    json kept = json::array();
    for (const auto &f : list)
      if (!(f.is_array() && !f.empty() && f[0] == localPort)) kept.push_back(f);
    kept.push_back(json::array({localPort, host, remotePort}));
    list = std::move(kept);
    return true;
  });
}

void PeersStore::removePortForward(const std::string &id, int localPort) {
  std::lock_guard<std::mutex> lock(mutex_);
  modify([&] {
    json *r = findRecent(id);
    if (!r || !r->contains("port_forwards") || !(*r)["port_forwards"].is_array()) return false;
    json kept = json::array();
    for (const auto &f : (*r)["port_forwards"])
      if (!(f.is_array() && !f.empty() && f[0] == localPort)) kept.push_back(f);
    // Compared before the move below, which leaves `kept` without its entries. An unknown port
    // changes no count, so nothing is written.
    const bool changed = kept.size() != (*r)["port_forwards"].size();
    (*r)["port_forwards"] = std::move(kept);
    return changed;
  });
}

// An unknown id still gets a full answer, with empty texts and no forwards. This reads the stored
// list even while a seeded one is active.
json PeersStore::storedRecord(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  const json *r = findRecent(id);
  json s = r ? *r : json::object();
  return json{{"id", id},
              {"info", {{"username", textOf(s, "username")}, {"hostname", textOf(s, "hostname")},
                        {"platform", textOf(s, "platform")}}},
              {"alias", textOf(s, "alias")},
              {"port_forwards", s.contains("port_forwards") && s["port_forwards"].is_array() ? s["port_forwards"]
                                                                                               : json::array()}};
}

// Null stands for no job, the same value that makes setLastJob() erase one. A stored value that is
// not an object is also answered as null.
json PeersStore::lastJob(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  const json *r = findRecent(id);
  return r && r->contains("last_job") && (*r)["last_job"].is_object() ? (*r)["last_job"] : json();
}

void PeersStore::setLastJob(const std::string &id, const json &job) {
  if (id.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  modify([&] {
    json *r = findRecent(id);
    // Null clears the job and never creates a record for an unknown peer.
    if (job.is_null()) {
      if (!r || !r->contains("last_job")) return false;
      r->erase("last_job");
      return true;
    }
    if (!r) r = &recentOrNew(id);
    // `job` is not null here, so the null default for a missing field cannot equal it and a first
    // job is stored; an identical job costs no write.
    if (r->value("last_job", json()) == job) return false;
    (*r)["last_job"] = job;
    return true;
  });
}

void PeersStore::clearLastJobs() {
  std::lock_guard<std::mutex> lock(mutex_);
  modify([&] {
    bool changed = false;
    for (auto &r : recent_)
      if (r.is_object() && r.contains("last_job")) {
        r.erase("last_job");
        changed = true;
      }
    return changed;
  });
}

std::string PeersStore::lastRemoteId() {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  return lastRemoteId_;
}

// Hands each noted id over once: the list is copied and cleared under one lock, so an id added
// later waits for the next call.
json PeersStore::takeNewStoredIds() {
  std::lock_guard<std::mutex> lock(mutex_);
  json out(newStored_);
  newStored_.clear();
  return out;
}

json PeersStore::recentForAddressBook(const json &filterIds) {
  std::lock_guard<std::mutex> lock(mutex_);
  refresh();
  // No filter, whether not an array or an empty one, means all peers rather than none.
  const bool all = !filterIds.is_array() || filterIds.empty();
  json out = json::array();
  for (const auto &r : recent_) {
    const std::string id = textOf(r, "id");
    if (!all && std::find(filterIds.begin(), filterIds.end(), id) == filterIds.end()) continue;
    json p = publicRecord(r);
    // Here the flag goes out as the text "true" or "false", replacing the boolean that
    // publicRecord() gives.
    p["forceAlwaysRelay"] = flagOf(r, "forceAlwaysRelay") ? "true" : "false";
    out.push_back(p);
  }
  return out;
}

// Sets what a later discover() will find; lanPeers() shows none of it until then. Entries without
// a text id are dropped, since discover() matches by id.
void PeersStore::setLanNetwork(const json &peers) {
  std::lock_guard<std::mutex> lock(mutex_);
  lanNetwork_ = json::array();
  if (peers.is_array())
    for (const auto &p : peers)
      if (p.is_object() && p.contains("id") && p["id"].is_string()) lanNetwork_.push_back(p);
}

// Merges by id: a known peer is overwritten in place and a new one appended. A peer that has left
// lanNetwork_ stays discovered until removeDiscovered() or resetScripts() takes it out.
void PeersStore::discover() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &p : lanNetwork_) {
    bool known = false;
    for (auto &d : discovered_)
      if (d["id"] == p["id"]) {
        d = p;
        known = true;
      }
    if (!known) discovered_.push_back(p);
  }
}

json PeersStore::lanPeers() {
  std::lock_guard<std::mutex> lock(mutex_);
  json out = json::array();
  for (const auto &d : discovered_) out.push_back(publicRecord(d));
  return out;
}

void PeersStore::removeDiscovered(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  discovered_.erase(std::remove_if(discovered_.begin(), discovered_.end(),
                                   [&](const json &d) { return d.value("id", "") == id; }),
                    discovered_.end());
}

// Only offline ids are kept, so a peer nobody has reported counts as online.
void PeersStore::setOnline(const std::vector<std::string> &ids, bool online) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto &id : ids) {
    if (online)
      offline_.erase(id);
    else
      offline_.insert(id);
  }
}

json PeersStore::onlineAnswer(const std::vector<std::string> &ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string on, off;
  for (const auto &id : ids) {
    // With b offline, asking for a, b, c gives onlines "a,c" and offlines "b". The order of the
    // request is kept within each text.
    std::string &target = offline_.count(id) ? off : on;
    if (!target.empty()) target += ",";
    target += id;
  }
  return json{{"name", "callback_query_onlines"}, {"onlines", on}, {"offlines", off}};
}

// Input that is not an array seeds an empty list rather than lifting the seed; resetScripts() does
// that. The file is not touched.
void PeersStore::seedRecent(const json &records) {
  std::lock_guard<std::mutex> lock(mutex_);
  json seeded = json::array();
  if (records.is_array())
    for (const auto &r : records)
      if (r.is_object() && r.contains("id") && r["id"].is_string() && !r["id"].get_ref<const std::string &>().empty())
        seeded.push_back(r);
  seededRecent_ = std::move(seeded);
}

void PeersStore::resetScripts() {
  std::lock_guard<std::mutex> lock(mutex_);
  seededRecent_.reset();
  lanNetwork_ = json::array();
  discovered_ = json::array();
  offline_.clear();
}

}  // namespace cvcore
