// The peers this device knows: recent peers with their records, favourites, the peers found on the
// local network and their online states. Recent peers and favourites persist in the config folder.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace cvcore {

class PeersStore {
 public:
  using json = nlohmann::json;

  static PeersStore &instance();

  // A remembered password is kept only as a salted hash of it.
  static std::string passwordHash(const std::string &peerId, const std::string &password);

  // A session connected: the peer moves to the front of the recent list with what it reported.
  // `hash`: nullopt keeps the remembered password, "" forgets it, anything else replaces it.
  void recordConnection(const std::string &id, const json &info, const std::optional<std::string> &hash);

  json recentPeers();                    // list of peer records, most recent first
  json favPeers();                       // records of the favourites, in favourite order
  std::vector<std::string> favourites();
  void storeFavourites(const std::vector<std::string> &ids);
  bool exists(const std::string &id);
  bool hasPassword(const std::string &id);
  std::string storedHash(const std::string &id);
  void forgetPassword(const std::string &id);
  void remove(const std::string &id);
  void setAlias(const std::string &id, const std::string &alias);
  json storedRecord(const std::string &id);  // {"info": {...}, "port_forwards": [...], ...}
  std::string lastRemoteId();
  json takeNewStoredIds();
  json recentForAddressBook(const json &filterIds);

  // Discovery on the local network: nothing is found unless tests script what the network holds.
  void setLanNetwork(const json &peers);
  void discover();
  json lanPeers();
  void removeDiscovered(const std::string &id);

  // Online states: every id is online unless scripted offline.
  void setOnline(const std::vector<std::string> &ids, bool online);
  json onlineAnswer(const std::vector<std::string> &ids);

  // Forgets the in-memory network script and online states (tests).
  void resetScripts();

  std::string filePath();

 private:
  PeersStore() = default;
  void ensureLoaded();  // (re)loads when the config folder changed; mutex_ held
  void save();          // mutex_ held
  json publicRecord(const json &stored) const;
  json *findRecent(const std::string &id);

  std::mutex mutex_;
  std::string dir_;
  bool loaded_ = false;
  json recent_ = json::array();
  json favs_ = json::array();
  std::string lastRemoteId_;
  std::vector<std::string> newStored_;
  json lanNetwork_ = json::array();
  json discovered_ = json::array();
  std::set<std::string> offline_;
};

}  // namespace cvcore
