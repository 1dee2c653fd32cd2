// The core's persistent option stores: text values under text keys, one JSON file per store under
// Core::configDir()/options. Thread-safe, and safe between processes that share the folder (each
// write merges into the file's current content under the config folder's lock; reads notice a
// newer file); files are replaced whole (see private_files.h), with mode 0600. A file that is there
// but cannot be read reads as empty and makes every write to its store fail.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "private_files.h"

namespace cvcore {

enum class Store {
  Global,       // controlled side, server and network settings
  Local,        // this user interface's preferences and the signed-in account
  LocalUi,      // view state of this user interface
  UserDefault,  // the values a new session starts with
  Peer,         // per peer id and key
  PeerUi,       // UI-only values per peer id and key
  Private,      // the core's own state (installation, tokens, password markers); no operation reads
                // or writes it directly
};

class Options {
 public:
  static Options &instance();

  // Flat stores. An unset key reads as the empty text; writing the empty text removes the key.
  // Writes throw OpError when the store cannot be saved; the value in memory is then unchanged.
  std::string get(Store store, const std::string &key);
  void set(Store store, const std::string &key, const std::string &value);
  nlohmann::json all(Store store);  // a JSON object of key to text

  // Per-peer stores (Store::Peer, Store::PeerUi).
  std::string getPeer(Store store, const std::string &id, const std::string &key);
  void setPeer(Store store, const std::string &id, const std::string &key, const std::string &value);

  // Drops everything in memory; each store is read again from its file on next use.
  void reload();

  // The file that holds a store (under the current config folder).
  static std::string path(Store store);

 private:
  Options() = default;
  using Stamp = files::Stamp;
  struct Slot {
    bool loaded = false;
    bool unreadable = false;  // the file is there but cannot be read: writes fail rather than wipe it
    bool damaged = false;     // not a JSON object, and not yet moved aside (read without the lock)
    Stamp stamp;
    nlohmann::json data = nlohmann::json::object();  // key -> text, or peer id -> {key -> text}
  };
  Slot &slot(Store store);  // (re)loads when the file changed since it was read; mutex_ held
  static void load(Slot &slot, Store store, const std::string &file);  // reads the file as it is now
  void save(Store store, Slot &slot, nlohmann::json data);  // throws OpError; writeMutex_ held
  template <typename Change>
  void update(Store store, Change change);  // read-modify-write under the folder's file lock

  std::mutex writeMutex_;  // held through a whole write, file work included
  std::mutex mutex_;       // slots_; never held across file writes or the folder lock
  std::map<Store, Slot> slots_;
};

}  // namespace cvcore
