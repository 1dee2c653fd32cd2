#include "peers_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>

#include "core.h"
#include "sha256.h"

namespace cvcore {

namespace {

void makeDirs(const std::string &dir) {
  std::string path;
  std::stringstream ss(dir);
  std::string part;
  if (!dir.empty() && dir[0] == '/') path = "/";
  while (std::getline(ss, part, '/')) {
    if (part.empty()) continue;
    path += part + "/";
    ::mkdir(path.c_str(), 0700);
  }
}

// Writes the whole file or nothing: a temporary file in the same folder, created 0600, flushed to
// disk and renamed over the old one.
bool writeAtomically(const std::string &path, const std::string &content) {
  const std::string tmp = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      ::unlink(tmp.c_str());
      return false;
    }
    done += static_cast<size_t>(n);
  }
  const bool synced = ::fsync(fd) == 0;
  ::close(fd);
  if (!synced || ::rename(tmp.c_str(), path.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return false;
  }
  return true;
}

std::string textOf(const nlohmann::json &o, const char *key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t nowSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

PeersStore &PeersStore::instance() {
  static PeersStore *store = new PeersStore();  // lives until the process ends
  return *store;
}

std::string PeersStore::passwordHash(const std::string &peerId, const std::string &password) {
  return sha256Hex("corvane-peer:" + peerId + ":" + password);
}

std::string PeersStore::filePath() {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  return dir_ + "/peers.json";
}

void PeersStore::ensureLoaded() {
  const std::string dir = Core::instance().configDir();
  if (loaded_ && dir == dir_) return;
  dir_ = dir;
  loaded_ = true;
  recent_ = json::array();
  favs_ = json::array();
  lastRemoteId_.clear();
  newStored_.clear();
  std::ifstream in(dir_ + "/peers.json");
  if (!in) return;
  std::stringstream buf;
  buf << in.rdbuf();
  json doc = json::parse(buf.str(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return;  // an unreadable store counts as empty
  if (doc.contains("recent") && doc["recent"].is_array())
    for (const auto &r : doc["recent"])
      if (r.is_object() && r.contains("id") && r["id"].is_string()) recent_.push_back(r);
  if (doc.contains("favourites") && doc["favourites"].is_array())
    for (const auto &f : doc["favourites"])
      if (f.is_string()) favs_.push_back(f);
  lastRemoteId_ = textOf(doc, "last_remote_id");
}

void PeersStore::save() {
  makeDirs(dir_);
  json doc = {{"recent", recent_}, {"favourites", favs_}, {"last_remote_id", lastRemoteId_}};
  writeAtomically(dir_ + "/peers.json", doc.dump(1, ' ', false, json::error_handler_t::replace));
}

json *PeersStore::findRecent(const std::string &id) {
  for (auto &r : recent_)
    if (r.value("id", "") == id) return &r;
  return nullptr;
}

json PeersStore::publicRecord(const json &s) const {
  // The load events carry the record without any password: the store keeps only a hash.
  return json{{"id", textOf(s, "id")},
              {"hash", textOf(s, "hash")},
              {"password", ""},
              {"username", textOf(s, "username")},
              {"hostname", textOf(s, "hostname")},
              {"platform", textOf(s, "platform")},
              {"alias", textOf(s, "alias")},
              {"tags", s.contains("tags") && s["tags"].is_array() ? s["tags"] : json::array()},
              {"forceAlwaysRelay", s.value("forceAlwaysRelay", false)},
              {"rdpPort", textOf(s, "rdpPort")},
              {"rdpUsername", textOf(s, "rdpUsername")},
              {"loginName", textOf(s, "loginName")},
              {"device_group_name", textOf(s, "device_group_name")},
              {"note", textOf(s, "note")},
              {"same_server", s.value("same_server", false)}};
}

void PeersStore::recordConnection(const std::string &id, const json &info, const std::optional<std::string> &hash) {
  if (id.empty()) return;
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  json record = json::object();
  bool isNew = true;
  for (auto it = recent_.begin(); it != recent_.end(); ++it) {
    if (it->value("id", "") == id) {
      record = *it;
      recent_.erase(it);
      isNew = false;
      break;
    }
  }
  record["id"] = id;
  for (const char *k : {"username", "hostname", "platform"})
    if (info.contains(k) && info[k].is_string()) record[k] = info[k];
  if (hash) record["hash"] = *hash;
  if (!record.contains("hash")) record["hash"] = "";
  record["last_connected"] = nowSeconds();
  recent_.insert(recent_.begin(), record);
  lastRemoteId_ = id;
  if (isNew) newStored_.push_back(id);
  save();
}

json PeersStore::recentPeers() {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  json out = json::array();
  for (const auto &r : recent_) out.push_back(publicRecord(r));
  return out;
}

json PeersStore::favPeers() {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  json out = json::array();
  for (const auto &f : favs_) {
    const json *r = findRecent(f.get<std::string>());
    out.push_back(publicRecord(r ? *r : json{{"id", f}}));
  }
  return out;
}

std::vector<std::string> PeersStore::favourites() {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  return favs_.get<std::vector<std::string>>();
}

void PeersStore::storeFavourites(const std::vector<std::string> &ids) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  favs_ = json::array();
  for (const auto &id : ids)
    if (std::find(favs_.begin(), favs_.end(), id) == favs_.end()) favs_.push_back(id);
  save();
}

bool PeersStore::exists(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  return findRecent(id) != nullptr;
}

bool PeersStore::hasPassword(const std::string &id) { return !storedHash(id).empty(); }

std::string PeersStore::storedHash(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  const json *r = findRecent(id);
  return r ? textOf(*r, "hash") : std::string();
}

void PeersStore::forgetPassword(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  if (json *r = findRecent(id); r && !textOf(*r, "hash").empty()) {
    (*r)["hash"] = "";
    save();
  }
}

void PeersStore::remove(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  const auto before = recent_.size();
  recent_.erase(std::remove_if(recent_.begin(), recent_.end(), [&](const json &r) { return r.value("id", "") == id; }),
                recent_.end());
  if (recent_.size() != before) save();
}

void PeersStore::setAlias(const std::string &id, const std::string &alias) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  json *r = findRecent(id);
  if (!r) {
    recent_.push_back(json{{"id", id}, {"hash", ""}});
    r = &recent_.back();
  }
  (*r)["alias"] = alias;
  save();
}

json PeersStore::storedRecord(const std::string &id) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  const json *r = findRecent(id);
  json s = r ? *r : json::object();
  return json{{"id", id},
              {"info", {{"username", textOf(s, "username")}, {"hostname", textOf(s, "hostname")},
                        {"platform", textOf(s, "platform")}}},
              {"alias", textOf(s, "alias")},
              {"port_forwards", s.contains("port_forwards") && s["port_forwards"].is_array() ? s["port_forwards"]
                                                                                               : json::array()}};
}

std::string PeersStore::lastRemoteId() {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  return lastRemoteId_;
}

json PeersStore::takeNewStoredIds() {
  std::lock_guard<std::mutex> lock(mutex_);
  json out(newStored_);
  newStored_.clear();
  return out;
}

json PeersStore::recentForAddressBook(const json &filterIds) {
  std::lock_guard<std::mutex> lock(mutex_);
  ensureLoaded();
  const bool all = !filterIds.is_array() || filterIds.empty();
  json out = json::array();
  for (const auto &r : recent_) {
    const std::string id = textOf(r, "id");
    if (!all && std::find(filterIds.begin(), filterIds.end(), id) == filterIds.end()) continue;
    json p = publicRecord(r);
    p["forceAlwaysRelay"] = r.value("forceAlwaysRelay", false) ? "true" : "false";
    out.push_back(p);
  }
  return out;
}

void PeersStore::setLanNetwork(const json &peers) {
  std::lock_guard<std::mutex> lock(mutex_);
  lanNetwork_ = json::array();
  if (peers.is_array())
    for (const auto &p : peers)
      if (p.is_object() && p.contains("id") && p["id"].is_string()) lanNetwork_.push_back(p);
}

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
    std::string &target = offline_.count(id) ? off : on;
    if (!target.empty()) target += ",";
    target += id;
  }
  return json{{"name", "callback_query_onlines"}, {"onlines", on}, {"offlines", off}};
}

void PeersStore::resetScripts() {
  std::lock_guard<std::mutex> lock(mutex_);
  lanNetwork_ = json::array();
  discovered_ = json::array();
  offline_.clear();
}

}  // namespace cvcore
