#include "options_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "core.h"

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

std::string folder() { return Core::instance().configDir() + "/options"; }

bool makeFolder(const std::string &dir) {
  // Creates every missing level; the option folder itself is private to the user.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

// Only texts survive a load: a hand-edited or damaged entry of another type is dropped.
nlohmann::json textsOnly(const nlohmann::json &in) {
  nlohmann::json out = nlohmann::json::object();
  if (!in.is_object()) return out;
  for (const auto &[k, v] : in.items())
    if (v.is_string() && !v.get_ref<const std::string &>().empty()) out[k] = v;
  return out;
}

// Serialises read-modify-write cycles with other processes of the program; released on destruction.
class FolderLock {
 public:
  explicit FolderLock(const std::string &dir) {
    if (!makeFolder(dir)) return;
    fd_ = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ >= 0)
      while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
      }
  }
  ~FolderLock() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderLock(const FolderLock &) = delete;
  FolderLock &operator=(const FolderLock &) = delete;

 private:
  int fd_ = -1;
};

}  // namespace

Options &Options::instance() {
  static Options *options = new Options();  // never destroyed: handlers may run during exit
  return *options;
}

std::string Options::path(Store store) { return folder() + "/" + fileName(store); }

Options::Slot &Options::slot(Store store) {
  Slot &s = slots_[store];
  const std::string file = path(store);
  const Stamp now = stampOf(file);
  if (s.loaded && now == s.stamp) return s;
  s.loaded = true;
  s.stamp = now;
  s.data = nlohmann::json::object();
  if (!now.exists) return s;
  std::ifstream in(file, std::ios::binary);
  if (!in) return s;
  std::stringstream text;
  text << in.rdbuf();
  nlohmann::json parsed = nlohmann::json::parse(text.str(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    // Keep the damaged file for inspection rather than overwrite it with the next write.
    std::fprintf(stderr, "[core] option file %s is not a JSON object; starting it empty\n", file.c_str());
    std::rename(file.c_str(), (file + ".corrupt").c_str());
    s.stamp = stampOf(file);
    return s;
  }
  if (isPerPeer(store)) {
    for (const auto &[id, values] : parsed.items()) {
      nlohmann::json kept = textsOnly(values);
      if (!kept.empty()) s.data[id] = std::move(kept);
    }
  } else {
    s.data = textsOnly(parsed);
  }
  return s;
}

Options::Stamp Options::stampOf(const std::string &file) {
  struct stat st {};
  Stamp stamp;
  if (::stat(file.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = static_cast<unsigned long long>(st.st_dev);
  stamp.inode = static_cast<unsigned long long>(st.st_ino);
  stamp.size = static_cast<unsigned long long>(st.st_size);
  stamp.mtimeSec = static_cast<long long>(st.st_mtim.tv_sec);
  stamp.mtimeNsec = static_cast<long long>(st.st_mtim.tv_nsec);
  return stamp;
}

void Options::save(Store store, Slot &s, nlohmann::json data) {
  static std::atomic<unsigned> serial{0};
  const std::string dir = folder();
  const std::string file = path(store);
  const std::string temp = file + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++);
  const OpError failure{"IO", "Failed to save options", nullptr};
  if (!makeFolder(dir)) throw failure;
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) throw failure;
  const std::string text = data.dump(1, '\t', false, nlohmann::json::error_handler_t::replace);
  bool ok = ::fchmod(fd, 0600) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    throw failure;
  }
  s.data = std::move(data);
  s.stamp = stampOf(file);
}

template <typename Change>
void Options::update(Store store, Change change) {
  // Writers queue on writeMutex_ and the folder lock; mutex_ is taken only for moments, so a
  // synchronous read never waits behind a write in progress (nor another process's fsync).
  std::lock_guard<std::mutex> writing(writeMutex_);
  FolderLock folderLock(folder());
  Slot s;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    s = slot(store);  // the file's current content, also when another process wrote it
  }
  nlohmann::json next = s.data;
  change(next);
  if (next == s.data) return;
  save(store, s, std::move(next));  // the file is replaced whole: a read meanwhile sees the old one
  std::lock_guard<std::mutex> lock(mutex_);
  slots_[store] = std::move(s);
}

std::string Options::get(Store store, const std::string &key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const nlohmann::json &data = slot(store).data;
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void Options::set(Store store, const std::string &key, const std::string &value) {
  update(store, [&](nlohmann::json &data) {
    if (value.empty())
      data.erase(key);
    else
      data[key] = value;
  });
}

nlohmann::json Options::all(Store store) {
  std::lock_guard<std::mutex> lock(mutex_);
  return slot(store).data;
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
