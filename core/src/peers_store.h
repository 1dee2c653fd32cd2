// The peers this device knows: recent peers with their records, favourites, the peers found on the
// local network and their online states. Recent peers and favourites persist in peers.json in the
// config folder, which the main and connection-manager processes share: every change re-reads the
// file under the config folder's lock and replaces it whole; reads notice a newer file. A damaged
// file is kept aside as "peers.json.corrupt.<time>" and the store starts empty.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "private_files.h"

namespace cvcore {

class PeersStore {
 public:
  using json = nlohmann::json;

  static PeersStore &instance();

  // A session connected: the peer moves to the front of the recent list with what it reported.
  // `remember`: nullopt keeps the remembered password, "" forgets it, anything else is the password
  // to remember (kept only as an Argon2id hash with a random salt).
  void recordConnection(const std::string &id, const json &info, const std::optional<std::string> &remember);
  // Whether `password` is the one remembered for the peer. A record of an earlier form that matches
  // is rewritten in the current form.
  bool checkRemembered(const std::string &id, const std::string &password);

  json recentPeers();                    // list of peer records, most recent first
  json favPeers();                       // records of the favourites, in favourite order
  std::vector<std::string> favourites();
  void storeFavourites(const std::vector<std::string> &ids);
  bool exists(const std::string &id);
  bool hasPassword(const std::string &id);
  void forgetPassword(const std::string &id);
  void remove(const std::string &id);
  // The peer's display name: kept in its record, which the peer lists show, and answered as the
  // peer option "alias". An empty alias clears it.
  std::string alias(const std::string &id);
  void setAlias(const std::string &id, const std::string &alias);
  // The peer's port-forward rules ([local port, remote host, remote port]); the local port names a rule.
  void setPortForward(const std::string &id, int localPort, const std::string &host, int remotePort);
  void removePortForward(const std::string &id, int localPort);
  json storedRecord(const std::string &id);  // {"info": {...}, "port_forwards": [...], ...}
  // The peer's interrupted transfer, kept in its record so that a later process can offer to
  // resume it; null when there is none. `setLastJob` with null forgets it.
  json lastJob(const std::string &id);
  void setLastJob(const std::string &id, const json &job);
  // Forgets the interrupted transfers of every peer (tests).
  void clearLastJobs();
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

  // Tests: a recent list that stands in for the stored one until the scripts are reset (records
  // front first; entries without a text id are skipped; a removal takes effect in it too).
  void seedRecent(const json &records);

  // Forgets the in-memory network script, the seeded recent list and online states (tests).
  void resetScripts();

  std::string filePath();

 private:
  PeersStore() = default;
  // The file's current content (read again when it changed since); mutex_ held. `underLock`: the
  // caller holds the config folder's lock.
  void refresh(bool underLock = false);
  // Re-reads the file under the config folder's lock, applies `change` (which answers whether it
  // changed anything) and writes the file. mutex_ held. False when it could not be saved.
  template <typename Change>
  bool modify(Change change);
  json publicRecord(const json &stored) const;
  json *findRecent(const std::string &id);
  // The recent record of `id`, added (without a password) when there is none.
  json &recentOrNew(const std::string &id);
  std::string storedHash(const std::string &id);

  std::mutex mutex_;
  std::string path_;  // the file the content below was read from
  files::Stamp stamp_;
  bool loaded_ = false;
  bool unreadable_ = false;
  json recent_ = json::array();
  json favs_ = json::array();
  std::string lastRemoteId_;
  std::vector<std::string> newStored_;
  json lanNetwork_ = json::array();
  json discovered_ = json::array();
  std::set<std::string> offline_;
  std::optional<json> seededRecent_;
};

}  // namespace cvcore
