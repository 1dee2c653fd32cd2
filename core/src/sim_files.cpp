// The simulated peer's file service and the local folder reads of the file-transfer window.
#include "sim_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core.h"
#include "peers_store.h"
#include "sim_session.h"

namespace cvcore {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kFolder = 1;       // entry types below 3 are folders
constexpr int kUnselectable = 3;  // links and special files of the peer
constexpr int kDrive = 3;         // a drive of a Windows peer
constexpr int kFile = 4;
const std::string kPartSuffix = ".corvane-part";
const char *const kOutside = "path outside the shared folder";
const char *const kLink = "symbolic links are not followed";
const char *const kBadName = "invalid file name";
const char *const kHiddenLeftOut = "hidden entries are not included";
const char *const kNotFile = "not a file or folder";
const char *const kKeptExisting = "existing files are not overwritten";

// An owned file descriptor.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(Fd &&o) noexcept : fd(std::exchange(o.fd, -1)) {}
  Fd &operator=(Fd &&o) noexcept {
    if (this != &o) {
      reset();
      fd = std::exchange(o.fd, -1);
    }
    return *this;
  }
  Fd(const Fd &) = delete;
  Fd &operator=(const Fd &) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  bool ok() const { return fd >= 0; }
};

// A failure that ends an operation, with the text the application shows.
struct FileError {
  std::string text;
};

std::string errnoText(int e) { return std::strerror(e); }

bool validName(const std::string &name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char ch : name)
    if (ch < 0x20 || ch == 0x7f || ch == '/') return false;
  return true;
}

// Splits a relative path into its names; any bad name fails.
std::vector<std::string> names(const std::string &rel) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t end = rel.find('/', start);
    if (end == std::string::npos) end = rel.size();
    std::string part = rel.substr(start, end - start);
    if (!part.empty()) {
      if (!validName(part)) throw FileError{kBadName};
      out.push_back(std::move(part));
    }
    start = end + 1;
  }
  return out;
}

std::string joinNames(const std::vector<std::string> &parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += (i ? "/" : "") + parts[i];
  return out;
}

// Opens `rel` beneath `dirFd`: no "..", no absolute path, no symbolic link on the way.
Fd openBeneath(int dirFd, const std::string &rel, uint64_t flags, uint64_t mode = 0) {
  open_how how{};
  how.flags = flags | O_CLOEXEC;
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  const long fd = ::syscall(SYS_openat2, dirFd, rel.empty() ? "." : rel.c_str(), &how, sizeof(how));
  if (fd < 0) {
    const int e = errno;
    if (e == ELOOP) throw FileError{kLink};
    if (e == EXDEV) throw FileError{kOutside};
    throw FileError{errnoText(e)};
  }
  return Fd(static_cast<int>(fd));
}

// One side of a transfer: the peer's root, or this computer's file system.
// A path without its trailing slashes ("/" stays): "link/" would name what a link points to.
std::string withoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// Whether a path of this computer is itself a symbolic link.
bool isLink(const std::string &path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

struct Side {
  bool peer = false;
  std::string root;  // the peer's root, resolved
  // A Windows peer shows its root as drive C: ("C:\\..." paths) and "/" as its list of drives.
  bool windows = false;

  // A Windows peer's path as the root-based path of this machine; other paths as they are.
  std::string real(const std::string &path) const {
    if (!windows) return path;
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    if (p.size() >= 2 && (p[0] == 'C' || p[0] == 'c') && p[1] == ':') {
      std::string rest = p.substr(2);
      while (!rest.empty() && rest[0] == '/') rest.erase(0, 1);
      return rest.empty() ? root : root + "/" + rest;
    }
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') throw FileError{kOutside};  // another drive
    return p;
  }
  // A path of this side as the application is shown it.
  std::string shown(const std::string &path) const {
    if (!windows) return path;
    std::string rel = relative(path);
    std::replace(rel.begin(), rel.end(), '/', '\\');
    return "C:\\" + rel;
  }

  // The path below the root, for a path given relative or absolute.
  std::string relative(const std::string &given) const {
    const std::string path = real(given);
    if (path.find('\0') != std::string::npos) throw FileError{kBadName};
    if (path.empty()) return {};
    if (path[0] != '/') {
      const auto parts = names(path);
      return joinNames(parts, parts.size());
    }
    if (path == root) return {};
    if (path.compare(0, root.size() + 1, root + "/") != 0) {
      names(path);  // a bad name says so before the place does
      throw FileError{kOutside};
    }
    const auto parts = names(path.substr(root.size() + 1));
    return joinNames(parts, parts.size());
  }

  // Opens a path of this side.
  Fd open(const std::string &path, uint64_t flags) const {
    if (!peer) {
      if (path.find('\0') != std::string::npos) throw FileError{kBadName};
      const int fd = ::open(path.empty() ? home().c_str() : path.c_str(), static_cast<int>(flags) | O_CLOEXEC);
      if (fd < 0 && errno == ELOOP && (flags & O_NOFOLLOW)) throw FileError{kLink};
      if (fd < 0) throw FileError{errnoText(errno)};
      return Fd(fd);
    }
    const std::string rel = relative(path);
    Fd rootFd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!rootFd.ok()) throw FileError{"the shared folder is missing: " + errnoText(errno)};
    return openBeneath(rootFd.fd, rel, flags);
  }

  // The folder a path names, and the last name of the path.
  std::pair<Fd, std::string> parentOf(const std::string &given) const {
    const std::string path = real(given);
    if (path.find('\0') != std::string::npos) throw FileError{kBadName};
    const std::string p = withoutTrailingSlashes(path);
    const size_t slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    std::string dir = slash == std::string::npos ? std::string() : slash == 0 ? "/" : p.substr(0, slash);
    if (!validName(name)) throw FileError{kBadName};
    if (peer) relative(path);  // refuses a path outside with its reason
    if (!peer && dir.empty()) dir = ".";
    Fd parent = open(dir, O_PATH | O_DIRECTORY);
    // A link of the peer's is neither replaced, removed nor renamed: it is not ours to judge.
    if (peer) {
      struct stat st {};
      if (::fstatat(parent.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) throw FileError{kLink};
    }
    return {std::move(parent), name};
  }

  // The absolute form of a path of this side (the peer's paths are shown under the root).
  std::string absolute(const std::string &path) const {
    if (!peer) return path.empty() ? home() : path;
    const std::string rel = relative(path);
    return rel.empty() ? root : root + "/" + rel;
  }

  static std::string home() {
    const char *h = std::getenv("HOME");
    return h && *h ? h : "/";
  }
};

struct Stat {
  struct stat st {};
  bool isDir() const { return S_ISDIR(st.st_mode); }
  bool isFile() const { return S_ISREG(st.st_mode); }
};

std::optional<Stat> statAt(int dirFd, const std::string &name, bool follow) {
  Stat s;
  if (::fstatat(dirFd, name.c_str(), &s.st, follow ? 0 : AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return s;
}

// The names in an open folder, without "." and "..".
std::vector<std::string> readNames(int dirFd) {
  std::vector<std::string> out;
  const int dup = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dup < 0) throw FileError{errnoText(errno)};
  DIR *dir = ::fdopendir(dup);
  if (!dir) {
    ::close(dup);
    throw FileError{errnoText(errno)};
  }
  while (dirent *e = ::readdir(dir)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(dir);
  std::sort(out.begin(), out.end());
  return out;
}

nlohmann::json entryJson(int type, int64_t mtime, const std::string &name, int64_t size) {
  return {{"entry_type", type}, {"modified_time", mtime}, {"name", name}, {"size", size}};
}

// One folder's listing. The peer's links and special files cannot be selected; on this computer
// links count as what they point to.
nlohmann::json listing(const Side &side, int dirFd, const std::string &shownPath, bool showHidden, int id) {
  nlohmann::json entries = nlohmann::json::array();
  for (const auto &n : readNames(dirFd)) {
    if (!showHidden && n[0] == '.') continue;
    auto s = statAt(dirFd, n, !side.peer);
    if (!s) continue;
    const int type = s->isDir() ? kFolder : s->isFile() ? kFile : kUnselectable;
    entries.push_back(entryJson(type, static_cast<int64_t>(s->st.st_mtime), n, s->isFile() ? s->st.st_size : 0));
  }
  return {{"id", id}, {"path", shownPath}, {"entries", std::move(entries)}};
}

// A file below a folder being sent, removed or received.
struct WalkItem {
  std::string rel;
  int64_t size = 0;
  int64_t mtime = 0;
  mode_t mode = 0644;
};
struct Walk {
  std::vector<WalkItem> files;
  std::vector<std::string> emptyDirs;  // relative, "" for the folder itself
  std::vector<std::pair<std::string, mode_t>> dirs;  // every sub-folder, parents before children
  // Entries left out, counted by reason, in the order the reasons first came up.
  std::vector<std::pair<std::string, int>> skipped;

  void skip(const std::string &reason) {
    for (auto &[r, n] : skipped)
      if (r == reason) {
        ++n;
        return;
      }
    skipped.emplace_back(reason, 1);
  }
  int skippedCount() const {
    int n = 0;
    for (const auto &r : skipped) n += r.second;
    return n;
  }
};

// Every file below a folder, and the folders without entries. Links are never followed, and what
// is left out (links, special files, hidden entries unless asked for, names the other side cannot
// take, folders that cannot be read) is counted with its reason instead of ending the walk.
void walk(int dirFd, const std::string &prefix, bool showHidden, Walk &out, int depth = 0) {
  if (depth > 256) throw FileError{"folder too deep"};
  bool any = false;
  for (const auto &n : readNames(dirFd)) {
    if (!showHidden && n[0] == '.') {
      out.skip(kHiddenLeftOut);
      continue;
    }
    if (!validName(n)) {
      out.skip(kBadName);
      continue;
    }
    auto s = statAt(dirFd, n, false);
    if (!s) {
      out.skip(errnoText(errno));
      continue;
    }
    const std::string rel = prefix.empty() ? n : prefix + "/" + n;
    if (s->isDir()) {
      Fd sub(::openat(dirFd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!sub.ok()) {
        out.skip(errnoText(errno));
        continue;
      }
      any = true;
      out.dirs.emplace_back(rel, s->st.st_mode & 0777);
      walk(sub.fd, rel, showHidden, out, depth + 1);
    } else if (s->isFile()) {
      any = true;
      out.files.push_back({rel, s->st.st_size, static_cast<int64_t>(s->st.st_mtime), s->st.st_mode & 0777});
    } else if (S_ISLNK(s->st.st_mode)) {
      out.skip(kLink);
    } else {
      out.skip(kNotFile);
    }
  }
  if (!any) out.emptyDirs.push_back(prefix);
}

// "symbolic links are not followed: 91; invalid file name: 1"
std::string skipReasons(const Walk &w) {
  std::string out;
  for (const auto &[reason, n] : w.skipped) out += (out.empty() ? "" : "; ") + reason + ": " + std::to_string(n);
  return out;
}

// Creates every folder of `rel` below `dirFd` and opens the last one.
Fd makeDirs(int dirFd, const std::string &rel) {
  Fd cur(::openat(dirFd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (const auto &n : names(rel)) {
    if (::mkdirat(cur.fd, n.c_str(), 0755) != 0 && errno != EEXIST) throw FileError{errnoText(errno)};
    cur = openBeneath(cur.fd, n, O_PATH | O_DIRECTORY);
  }
  return cur;
}

std::string text(int64_t v) { return std::to_string(v); }

int intArg(const Call &c, const char *name) {
  const json &v = c.arg(name);
  return v.is_number_integer() ? v.get<int>() : 0;
}
bool boolArg(const Call &c, const char *name) {
  const json &v = c.arg(name);
  return v.is_boolean() && v.get<bool>();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Jobs

namespace {

struct Job {
  std::string sessionId, peerId;
  int id = 0;
  bool download = false;  // from the peer to this computer
  std::string path, to;
  bool includeHidden = false;
  int startFile = 0;
  bool resume = false;

  std::atomic<bool> cancelled{false}, interrupted{false};
  std::atomic<uint64_t> bytes{0}, total{0};
  std::atomic<int> fileNum{0};

  std::mutex mutex;
  std::condition_variable answered;
  std::string state = "paused";       // paused, running, waiting, done, error, cancelled, interrupted
  std::optional<bool> answer;         // the user's answer to the pending question
  std::optional<bool> remembered;     // "Do this for all conflicts"
  int asked = -1;                     // file number of the pending question
  std::thread thread;

  void setState(const std::string &s) {
    std::lock_guard<std::mutex> lock(mutex);
    state = s;
  }
};

}  // namespace

struct SimFilesState {
  std::mutex mutex;
  std::map<std::string, std::string> roots;  // peer id (or "*") -> root
  std::map<std::pair<std::string, int>, std::shared_ptr<Job>> jobs;
  std::map<std::string, json> lastJobs;  // peer id -> the interrupted transfer
  std::atomic<uint64_t> throttle{0};
};

static SimFilesState &state() {
  static auto *s = new SimFilesState();  // outlives the transfer threads at exit
  return *s;
}

namespace {

void post(const std::string &sessionId, const json &event) {
  auto port = Core::instance().sessionStream(sessionId);
  if (port) Core::instance().postValue(*port, json::array({0, event.dump(-1, ' ', false, json::error_handler_t::replace)}), "stream_event");
}

void postJobError(const std::string &sessionId, int id, const std::string &err, int fileNum = 0) {
  post(sessionId, {{"name", "job_error"}, {"id", text(id)}, {"err", err}, {"file_num", text(fileNum)}});
}

// A finished job; entries it left out are counted in "skipped", with their reasons in "skip_reasons".
void postJobDone(const std::string &sessionId, int id, int fileNum, uint64_t speed = 0, int skipped = 0,
                 const std::string &reasons = {}) {
  json event = {{"name", "job_done"}, {"id", text(id)}, {"file_num", text(fileNum)}, {"speed", text(static_cast<int64_t>(speed))}};
  if (skipped > 0) {
    event["skipped"] = text(skipped);
    event["skip_reasons"] = reasons;
  }
  post(sessionId, event);
}

// How many files a job sends and their size, for its row.
void postJobTotals(const std::string &sessionId, int id, size_t files, uint64_t total) {
  post(sessionId, {{"name", "update_folder_files"},
                   {"info", json{{"id", id}, {"num_entries", files}, {"total_size", static_cast<double>(total)}}.dump()}});
}

// How far a job is: its file, its speed and the bytes done.
void postJobProgress(const std::string &sessionId, int id, int fileNum, int64_t speed, int64_t finished) {
  post(sessionId, {{"name", "job_progress"},
                   {"id", text(id)},
                   {"file_num", text(fileNum)},
                   {"speed", text(speed)},
                   {"finished_size", text(finished)}});
}

struct SessionInfo {
  std::string sessionId, peerId;
};

SessionInfo sessionOf(const Call &c) {
  SessionInfo s;
  s.sessionId = normalizeSessionId(c.text("sessionId").c_str());
  if (auto open = SimSessions::instance().find(s.sessionId)) s.peerId = open->setup().peerId;
  return s;
}

Side peerSide(const std::string &peerId) {
  return Side{true, SimFiles::instance().root(peerId), SimSessions::instance().behaviour(peerId).platform == "Windows"};
}
Side localSide() { return Side{false, {}}; }
Side sideOf(bool remote, const std::string &peerId) { return remote ? peerSide(peerId) : localSide(); }

// Changes to the peers' remembered transfers, written in order by one thread of their own: a
// transfer never waits for the disk (the record's file is synced on every write). The thread ends
// once it has had nothing to write for a while, and the next change starts another: a process does
// not keep it for good after its last transfer.
class LastJobWriter {
 public:
  static LastJobWriter &instance() {
    static auto *w = new LastJobWriter();  // outlives the transfer threads at exit
    return *w;
  }
  void post(std::function<void()> change) {
    bool start = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(change));
      start = !running_;
      running_ = true;
    }
    if (start) {
      std::thread([this] { run(); }).detach();
    } else {
      wake_.notify_all();
    }
  }
  // Returns once every change posted before has been written.
  void flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [&] { return queue_.empty() && !busy_; });
  }

 private:
  static constexpr std::chrono::seconds kIdleExpiry{5};

  LastJobWriter() = default;
  void run() {
    pthread_setname_np(pthread_self(), "cv-last-job");
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      if (!wake_.wait_for(lock, kIdleExpiry, [&] { return !queue_.empty(); })) {
        // Decided under the lock: a change posted from now on starts a new thread.
        running_ = false;
        return;
      }
      auto change = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      change();
      lock.lock();
      busy_ = false;
      if (queue_.empty()) idle_.notify_all();
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_, idle_;
  std::deque<std::function<void()>> queue_;
  bool busy_ = false;
  bool running_ = false;  // a writer thread is there
};

// The "load_last_job" form of a transfer, as the peer's record keeps it.
json lastJobRecord(const Job &job) {
  return json{{"remote", job.download ? job.path : job.to},
              {"to", job.download ? job.to : job.path},
              {"show_hidden", job.includeHidden},
              {"file_num", job.fileNum.load()},
              {"is_remote", job.download},
              {"auto_start", false},
              {"id", job.id}};
}

// Same length and same bytes.
bool identical(int a, int b) {
  struct stat sa {}, sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  off_t off = 0;
  for (;;) {
    const ssize_t na = ::pread(a, ba.data(), ba.size(), off);
    const ssize_t nb = ::pread(b, bb.data(), bb.size(), off);
    if (na != nb || na < 0) return false;
    if (na == 0) return true;
    if (std::memcmp(ba.data(), bb.data(), static_cast<size_t>(na)) != 0) return false;
    off += na;
  }
}

// Why a copy stopped early.
enum class Stop { None, Cancelled, Interrupted };

class Transfer {
 public:
  explicit Transfer(std::shared_ptr<Job> job) : job_(std::move(job)) {}

  void run() {
    job_->setState("running");
    const Side src = sideOf(job_->download, job_->peerId);
    const Side dst = sideOf(!job_->download, job_->peerId);
    dstWindows_ = dst.windows;
    remember();
    try {
      // What the user picked on this computer may itself be a link: it is left out and counted,
      // as inside a folder, and neither it nor what it points to is sent.
      const std::string from = src.peer ? job_->path : withoutTrailingSlashes(src.absolute(job_->path));
      if (!src.peer && isLink(from)) {
        walk_.skip(kLink);
        postTotals(0, 0);
        finish(Stop::None, false);
        return;
      }
      Fd source = src.open(from, O_RDONLY | (src.peer ? 0 : O_NOFOLLOW));
      struct stat st {};
      if (::fstat(source.fd, &st) != 0) throw FileError{errnoText(errno)};
      auto [parent, name] = dst.parentOf(job_->to);
      Stop stop = Stop::None;
      bool skippedAll = false;
      if (S_ISDIR(st.st_mode)) {
        stop = sendFolder(source, parent, name);
      } else if (S_ISREG(st.st_mode)) {
        job_->total = static_cast<uint64_t>(st.st_size);
        // The row counts the file too: one made from a remembered job knows neither count nor size.
        postTotals(1, job_->total);
        bool skipped = false;
        stop = sendFile(source, parent.fd, name, 0, skipped, job_->to);
        skippedAll = skipped;
      } else {
        throw FileError{kNotFile};
      }
      finish(stop, skippedAll);
    } catch (const FileError &e) {
      job_->setState("error");
      forget();
      postJobError(job_->sessionId, job_->id, e.text, job_->fileNum);
    }
  }

 private:
  void postTotals(size_t files, uint64_t total) { postJobTotals(job_->sessionId, job_->id, files, total); }

  void finish(Stop stop, bool skipped) {
    if (stop == Stop::Cancelled) {
      job_->setState("cancelled");
      forget();
      return;
    }
    if (stop == Stop::Interrupted) {
      job_->setState("interrupted");
      remember(true);
      return;
    }
    job_->setState("done");
    forget();
    if (skipped)
      postJobError(job_->sessionId, job_->id, "skipped", job_->fileNum);
    else
      postJobDone(job_->sessionId, job_->id, job_->fileNum, speed(), walk_.skippedCount(), skipReasons(walk_));
  }

  // The running transfer is kept in the peer's record, so that a process that ends without
  // closing its session (killed, or crashed) still offers to resume it next time. Written when
  // the job starts and when it moves on to a later file (at most once a second).
  void remember(bool now = true) {
    if (job_->peerId.empty()) return;
    const auto t = Clock::now();
    if (!now && t - lastRemembered_ < std::chrono::seconds(1)) return;
    lastRemembered_ = t;
    LastJobWriter::instance().post([peer = job_->peerId, record = lastJobRecord(*job_)] {
      PeersStore::instance().setLastJob(peer, record);
    });
  }
  // A job that ended for good is no longer offered, unless another job took its place meanwhile.
  void forget() {
    if (job_->peerId.empty()) return;
    LastJobWriter::instance().post([peer = job_->peerId, record = lastJobRecord(*job_)] {
      const json kept = PeersStore::instance().lastJob(peer);
      if (kept.is_object() && kept.value("id", -1) == record["id"] && kept.value("remote", "") == record["remote"])
        PeersStore::instance().setLastJob(peer, json());
    });
  }

  // Bytes this run sent: what an earlier run left done is no part of its speed or its pace.
  uint64_t sentThisRun() const {
    const uint64_t bytes = job_->bytes;
    return bytes > carried_ ? bytes - carried_ : 0;
  }

  uint64_t speed() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    return ms > 0 ? sentThisRun() * 1000 / static_cast<uint64_t>(ms) : sentThisRun();
  }

  // The place a file of the job goes to, as the other side's user reads it.
  std::string targetOf(const std::string &rel) const {
    std::string r = rel;
    const char sep = dstWindows_ ? '\\' : '/';
    if (dstWindows_) std::replace(r.begin(), r.end(), '/', '\\');
    std::string to = job_->to;
    while (to.size() > 1 && (to.back() == '/' || to.back() == '\\')) to.pop_back();
    return to + sep + r;
  }

  Stop sendFolder(Fd &source, Fd &parent, const std::string &name) {
    Walk &w = walk_;
    walk(source.fd, "", job_->includeHidden, w);
    uint64_t total = 0;
    for (const auto &f : w.files) total += static_cast<uint64_t>(f.size);
    job_->total = total;
    postTotals(w.files.size(), total);
    if (::mkdirat(parent.fd, name.c_str(), 0755) != 0 && errno != EEXIST) throw FileError{errnoText(errno)};
    Fd target = openBeneath(parent.fd, name, O_PATH | O_DIRECTORY);
    for (const auto &dir : w.emptyDirs)
      if (!dir.empty()) makeDirs(target.fd, dir);
    for (size_t i = 0; i < w.files.size(); ++i) {
      const std::string &rel = w.files[i].rel;
      const size_t slash = rel.rfind('/');
      const std::string leaf = slash == std::string::npos ? rel : rel.substr(slash + 1);
      Fd dir = slash == std::string::npos ? openBeneath(target.fd, "", O_PATH | O_DIRECTORY)
                                          : makeDirs(target.fd, rel.substr(0, slash));
      // A resumed job passes over the files it finished before; one that only got as far as
      // its part file (or is missing) is sent again.
      if (static_cast<int>(i) < job_->startFile) {
        auto done = statAt(dir.fd, leaf, false);
        if (done && done->isFile() && done->st.st_size == w.files[i].size) {
          job_->bytes += static_cast<uint64_t>(w.files[i].size);
          carried_ += static_cast<uint64_t>(w.files[i].size);
          continue;
        }
      }
      job_->fileNum = static_cast<int>(i);
      remember(false);
      // A file left out counts among the skipped, and its bytes as done for the row's progress.
      const auto leaveOut = [&](const std::string &reason) {
        w.skip(reason);
        job_->bytes += static_cast<uint64_t>(w.files[i].size);
      };
      Fd file;
      try {
        file = openBeneath(source.fd, rel, O_RDONLY);
      } catch (const FileError &e) {
        // One file that cannot be read is left out; the rest of the folder still goes.
        leaveOut(e.text);
        continue;
      }
      bool skipped = false;
      const Stop stop = sendFile(file, dir.fd, leaf, static_cast<int>(i), skipped, targetOf(rel));
      if (stop != Stop::None) return stop;
      if (skipped) {
        // The user chose to keep the file there: the row says so among what was left out.
        leaveOut(kKeptExisting);
      }
    }
    // Folders get their permission bits last, so that a read-only one could still be filled.
    for (auto it = w.dirs.rbegin(); it != w.dirs.rend(); ++it)
      ::fchmodat(target.fd, it->first.c_str(), it->second, 0);
    struct stat top {};
    if (::fstat(source.fd, &top) == 0) ::fchmodat(parent.fd, name.c_str(), top.st_mode & 0777, 0);
    return Stop::None;
  }

  Stop stopped() const {
    if (job_->cancelled) return Stop::Cancelled;
    if (job_->interrupted) return Stop::Interrupted;
    return Stop::None;
  }

  // Asks whether an existing file is overwritten; nullopt when the job ended meanwhile.
  std::optional<bool> ask(int fileNum, const std::string &target, bool same) {
    std::unique_lock<std::mutex> lock(job_->mutex);
    if (job_->remembered) return *job_->remembered;
    job_->answer.reset();
    job_->asked = fileNum;
    job_->state = "waiting";
    lock.unlock();
    post(job_->sessionId, {{"name", "override_file_confirm"},
                           {"id", text(job_->id)},
                           {"file_num", text(fileNum)},
                           {"read_path", target},
                           {"write_path", target},
                           {"is_identical", same ? "true" : "false"},
                           {"is_upload", job_->download ? "false" : "true"}});
    lock.lock();
    job_->answered.wait(lock, [&] { return job_->answer || job_->cancelled || job_->interrupted; });
    job_->asked = -1;
    job_->state = "running";
    if (!job_->answer) return std::nullopt;
    return *job_->answer;
  }

  // Copies one file into `<name>.corvane-part` below `dirFd`, then renames it. Holes stay holes,
  // and the file keeps its permission bits. `target` is the file's full path on the other side.
  Stop sendFile(Fd &source, int dirFd, const std::string &name, int fileNum, bool &skipped, const std::string &target) {
    if (!validName(name)) throw FileError{kBadName};
    struct stat st {};
    if (::fstat(source.fd, &st) != 0) throw FileError{errnoText(errno)};
    const std::string part = name + kPartSuffix;
    // A resumed job continues every part file it finds; a part is never taken for the file.
    const bool resuming = job_->resume;
    if (auto existing = statAt(dirFd, name, false)) {
      bool same = false;
      if (existing->isFile()) {
        Fd old(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        same = old.ok() && identical(old.fd, source.fd);
      } else if (existing->isDir()) {
        throw FileError{"a folder of that name exists"};
      } else if (S_ISLNK(existing->st.st_mode)) {
        throw FileError{"a symbolic link of that name exists; it is not followed"};
      } else {
        throw FileError{"something other than a file of that name exists"};
      }
      const auto answer = ask(fileNum, target, same);
      if (!answer) return stopped();
      if (!*answer) {
        skipped = true;
        return Stop::None;
      }
    }
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    if (!resuming) flags |= O_TRUNC;
    Fd out(::openat(dirFd, part.c_str(), flags, 0644));
    if (!out.ok()) throw FileError{errnoText(errno)};
    off_t from = 0;
    if (resuming) {
      struct stat ps {};
      if (::fstat(out.fd, &ps) == 0) from = std::min<off_t>(ps.st_size, st.st_size);
      job_->bytes += static_cast<uint64_t>(from);
      carried_ += static_cast<uint64_t>(from);
      // The row shows at once what an earlier run already sent.
      if (from > 0) progress(fileNum, true);
    }
    const Stop stop = copyData(source.fd, out.fd, from, st.st_size, fileNum);
    if (stop == Stop::Cancelled) {
      out.reset();
      ::unlinkat(dirFd, part.c_str(), 0);
      return stop;
    }
    if (stop == Stop::Interrupted) return stop;  // the part stays for a resume
    if (::ftruncate(out.fd, st.st_size) != 0) throw FileError{errnoText(errno)};
    if (::fchmod(out.fd, st.st_mode & 0777) != 0) throw FileError{errnoText(errno)};
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.fd, times);
    out.reset();
    if (::renameat(dirFd, part.c_str(), dirFd, name.c_str()) != 0) throw FileError{errnoText(errno)};
    return Stop::None;
  }

  Stop copyData(int in, int out, off_t from, off_t size, int fileNum) {
    constexpr off_t kChunk = 8 << 20;
    off_t pos = from;
    while (pos < size) {
      if (const Stop s = stopped(); s != Stop::None) return s;
      off_t data = ::lseek(in, pos, SEEK_DATA);
      if (data < 0) {
        if (errno == ENXIO) break;  // only a hole is left
        data = pos;
      }
      off_t hole = ::lseek(in, data, SEEK_HOLE);
      if (hole < 0) hole = size;
      if (hole > data) {  // a hole before `data` is kept by not writing it
        job_->bytes += static_cast<uint64_t>(data - pos);
        pos = data;
      }
      while (pos < hole) {
        if (const Stop s = stopped(); s != Stop::None) return s;
        off_t chunk = std::min(kChunk, hole - pos);
        const uint64_t limit = state().throttle;
        if (limit) chunk = std::min<off_t>(chunk, std::max<off_t>(4096, static_cast<off_t>(limit / 10)));
        loff_t inOff = pos, outOff = pos;
        ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, static_cast<size_t>(chunk), 0);
        if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL)) n = copyPlain(in, out, pos, chunk);
        if (n < 0) throw FileError{errnoText(errno)};
        if (n == 0) return Stop::None;  // the source got shorter
        pos += n;
        job_->bytes += static_cast<uint64_t>(n);
        if (limit) pace(limit);
        progress(fileNum);
      }
    }
    job_->bytes += static_cast<uint64_t>(std::max<off_t>(0, size - pos));
    return Stop::None;
  }

  static ssize_t copyPlain(int in, int out, off_t pos, off_t len) {
    std::vector<char> buf(static_cast<size_t>(std::min<off_t>(len, 1 << 20)));
    const ssize_t n = ::pread(in, buf.data(), buf.size(), pos);
    if (n <= 0) return n;
    return ::pwrite(out, buf.data(), static_cast<size_t>(n), pos);
  }

  // Keeps the average rate at the limit.
  void pace(uint64_t limit) {
    paced_ = sentThisRun();
    const auto due = started_ + std::chrono::microseconds(paced_ * 1000000 / limit);
    std::unique_lock<std::mutex> lock(job_->mutex);
    job_->answered.wait_until(lock, due, [&] { return job_->cancelled || job_->interrupted; });
  }

  void progress(int fileNum, bool force = false) {
    const auto now = Clock::now();
    if (!force && now - lastProgress_ < std::chrono::milliseconds(100)) return;
    lastProgress_ = now;
    postJobProgress(job_->sessionId, job_->id, fileNum, static_cast<int64_t>(speed()),
                    static_cast<int64_t>(job_->bytes.load()));
  }

  std::shared_ptr<Job> job_;
  Walk walk_;
  bool dstWindows_ = false;
  Clock::time_point lastRemembered_;
  Clock::time_point started_ = Clock::now();
  Clock::time_point lastProgress_ = Clock::now();
  uint64_t paced_ = 0;
  uint64_t carried_ = 0;  // of job_->bytes, done by an earlier run
};

std::shared_ptr<Job> findJob(const std::string &sessionId, int id) {
  std::lock_guard<std::mutex> lock(state().mutex);
  auto it = state().jobs.find({sessionId, id});
  return it == state().jobs.end() ? nullptr : it->second;
}

void startJob(const std::shared_ptr<Job> &job) {
  std::lock_guard<std::mutex> lock(job->mutex);
  if (job->thread.joinable()) return;  // already running or ran
  job->state = "running";
  job->thread = std::thread([job] { Transfer(job).run(); });
}

void addJob(const std::shared_ptr<Job> &job) {
  std::shared_ptr<Job> old;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    auto &slot = state().jobs[{job->sessionId, job->id}];
    old = std::exchange(slot, job);
  }
  if (old) {
    old->cancelled = true;
    old->answered.notify_all();
    if (old->thread.joinable()) old->thread.join();
  }
}

// Runs one small peer or local operation; its failure is reported as the job's error.
template <typename F>
void reported(const std::string &sessionId, int id, int fileNum, F &&work) {
  try {
    work();
  } catch (const FileError &e) {
    postJobError(sessionId, id, e.text, fileNum);
  }
}

// A transfer job as a send or add call describes it.
std::shared_ptr<Job> jobOf(const Call &c) {
  const SessionInfo s = sessionOf(c);
  auto job = std::make_shared<Job>();
  job->sessionId = s.sessionId;
  job->peerId = s.peerId;
  job->id = intArg(c, "actId");
  job->download = boolArg(c, "isRemote");
  job->path = c.text("path");
  job->to = c.text("to");
  job->includeHidden = boolArg(c, "includeHidden");
  job->startFile = std::max(0, intArg(c, "fileNum"));
  return job;
}

// A re-created single-file job's row shows at once the file's size and how much of it an earlier
// run left in its part file, before the user resumes it. A folder's totals wait for the job to
// run: counting them means walking the whole folder.
void announceRemembered(const Job &job) {
  try {
    const Side src = sideOf(job.download, job.peerId);
    const Side dst = sideOf(!job.download, job.peerId);
    // Not followed: a link is no file to resume (its own status is no regular file's).
    Fd source = src.open(job.path, O_PATH | O_NOFOLLOW);
    struct stat st {};
    if (::fstat(source.fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
    postJobTotals(job.sessionId, job.id, 1, static_cast<uint64_t>(st.st_size));
    auto [parent, name] = dst.parentOf(job.to);
    const auto part = statAt(parent.fd, name + kPartSuffix, false);
    if (!part || !part->isFile() || part->st.st_size <= 0) return;
    postJobProgress(job.sessionId, job.id, 0, 0, std::min<int64_t>(part->st.st_size, st.st_size));
  } catch (const FileError &) {
    // The job says what is wrong when it runs.
  }
}

// Removes a folder whose sub-folders hold no files, bottom up.
void removeEmptyTree(int parentFd, const std::string &name, int depth = 0) {
  if (depth > 256) throw FileError{"folder too deep"};
  Fd dir = openBeneath(parentFd, name, O_RDONLY | O_DIRECTORY);
  for (const auto &n : readNames(dir.fd)) {
    auto s = statAt(dir.fd, n, false);
    if (s && s->isDir()) removeEmptyTree(dir.fd, n, depth + 1);
  }
  if (::unlinkat(parentFd, name.c_str(), AT_REMOVEDIR) != 0) throw FileError{errnoText(errno)};
}

}  // namespace

// ---------------------------------------------------------------------------------------------

SimFiles &SimFiles::instance() {
  static SimFiles files;
  return files;
}

std::string SimFiles::setRoot(const std::string &peerId, const std::string &path) {
  if (peerId.empty()) return "peer missing";
  char resolved[PATH_MAX];
  if (path.empty() || !::realpath(path.c_str(), resolved)) return "no such folder: " + path;
  struct stat st {};
  if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode)) return "not a folder: " + path;
  std::lock_guard<std::mutex> lock(state().mutex);
  state().roots[peerId] = resolved;
  return {};
}

std::string SimFiles::root(const std::string &peerId) {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    for (const auto &key : {peerId, std::string("*")}) {
      auto it = state().roots.find(key);
      if (it != state().roots.end()) return it->second;
    }
  }
  std::string dir;
  if (const char *env = std::getenv("CORVANE_SIM_FILES_ROOT"); env && *env) {
    dir = env;
  } else {
    dir = Core::instance().configDir() + "/sim-files";
    ::mkdir(dir.c_str(), 0700);
  }
  char resolved[PATH_MAX];
  return ::realpath(dir.c_str(), resolved) ? std::string(resolved) : dir;
}

void SimFiles::setThrottle(uint64_t bytesPerSecond) { state().throttle = bytesPerSecond; }

json SimFiles::jobs() {
  json out = json::array();
  std::lock_guard<std::mutex> lock(state().mutex);
  for (const auto &[key, job] : state().jobs) {
    std::lock_guard<std::mutex> jl(job->mutex);
    out.push_back({{"session_id", key.first},
                   {"id", key.second},
                   {"state", job->state},
                   {"bytes", job->bytes.load()},
                   {"total", job->total.load()},
                   {"file_num", job->fileNum.load()},
                   {"path", job->path},
                   {"to", job->to}});
  }
  return out;
}

void SimFiles::sessionStarted(const std::string &sessionId, const std::string &peerId) {
  json last;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    auto it = state().lastJobs.find(peerId);
    if (it != state().lastJobs.end()) {
      last = it->second;
      state().lastJobs.erase(it);
    }
  }
  // An earlier process that ended without closing its session left the job in the peer's record.
  LastJobWriter::instance().flush();
  if (last.is_null() && !peerId.empty()) last = PeersStore::instance().lastJob(peerId);
  if (!last.is_object()) return;
  if (!peerId.empty()) PeersStore::instance().setLastJob(peerId, json());
  post(sessionId, {{"name", "load_last_job"}, {"value", last.dump()}});
}

void SimFiles::sessionClosed(const std::string &sessionId) {
  std::vector<std::shared_ptr<Job>> ended;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    for (auto it = state().jobs.begin(); it != state().jobs.end();) {
      if (it->first.first == sessionId) {
        ended.push_back(it->second);
        it = state().jobs.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto &job : ended) {
    job->interrupted = true;
    job->answered.notify_all();
    if (job->thread.joinable()) job->thread.join();
    std::lock_guard<std::mutex> lock(state().mutex);
    if (job->state == "interrupted" && !job->peerId.empty() && !state().lastJobs.count(job->peerId)) {
      state().lastJobs[job->peerId] = lastJobRecord(*job);
      LastJobWriter::instance().post([peer = job->peerId, record = lastJobRecord(*job)] {
        PeersStore::instance().setLastJob(peer, record);
      });
    }
  }
}

void SimFiles::reset() {
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    state().roots.clear();
    state().lastJobs.clear();
    state().throttle = 0;
  }
  LastJobWriter::instance().flush();
  PeersStore::instance().clearLastJobs();
}

void SimFiles::stopAll() {
  std::vector<std::string> ids;
  {
    std::lock_guard<std::mutex> lock(state().mutex);
    for (const auto &[key, job] : state().jobs) ids.push_back(key.first);
  }
  for (const auto &id : ids) sessionClosed(id);
}

// ---------------------------------------------------------------------------------------------
// The operations.

static HandlerFamily fileServiceHandlers([](Core &core) {
  // This computer runs Linux; the peer runs what its behaviour says.
  core.setHandler(CV_OP_session_get_platform, [](const Call &c) -> json {
    if (!boolArg(c, "isRemote")) return std::string("Linux");
    const SessionInfo s = sessionOf(c);
    if (s.peerId.empty()) return std::string();
    return SimSessions::instance().behaviour(s.peerId).platform;
  });
  core.setHandler(CV_OP_session_read_local_dir_sync, [](const Call &c) {
    const Side side = localSide();
    try {
      const std::string path = side.absolute(c.text("path"));
      Fd dir = side.open(path, O_RDONLY | O_DIRECTORY);
      return json(listing(side, dir.fd, path, boolArg(c, "showHidden"), 0).dump());
    } catch (const FileError &e) {
      throw OpError{"FILE", e.text, json()};
    }
  });
  core.setHandler(CV_OP_session_read_local_empty_dirs_recursive_sync, [](const Call &c) {
    const Side side = localSide();
    try {
      const std::string path = withoutTrailingSlashes(side.absolute(c.text("path")));
      // A link picked for sending is not sent, so none of the folders it points to is made either.
      if (isLink(path)) return json(json::array().dump());
      Fd dir = side.open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      Walk w;
      const bool hidden = boolArg(c, "includeHidden");
      walk(dir.fd, "", hidden, w);
      json out = json::array();
      for (const auto &rel : w.emptyDirs)
        if (!rel.empty()) out.push_back({{"id", 0}, {"path", path + "/" + rel}, {"entries", json::array()}});
      return json(out.dump());
    } catch (const FileError &e) {
      throw OpError{"FILE", e.text, json()};
    }
  });
  core.setHandler(CV_OP_session_read_remote_dir, [](const Call &c) {
    const SessionInfo s = sessionOf(c);
    reported(s.sessionId, 0, 0, [&] {
      const Side side = peerSide(s.peerId);
      if (side.windows && c.text("path") == "/") {
        // The drive list of a Windows peer: its one drive.
        const json drives = {{"id", 0}, {"path", "/"}, {"entries", json::array({entryJson(kDrive, 0, "C:", 0)})}};
        post(s.sessionId, {{"name", "file_dir"}, {"value", drives.dump()}, {"is_local", "false"}});
        return;
      }
      const std::string path = side.absolute(c.text("path"));
      Fd dir = side.open(path, O_RDONLY | O_DIRECTORY);
      post(s.sessionId, {{"name", "file_dir"},
                         {"value", listing(side, dir.fd, side.shown(path), boolArg(c, "includeHidden"), 0).dump()},
                         {"is_local", "false"}});
    });
    return json();
  });
  core.setHandler(CV_OP_session_read_remote_empty_dirs_recursive_sync, [](const Call &c) {
    const SessionInfo s = sessionOf(c);
    reported(s.sessionId, 0, 0, [&] {
      const Side side = peerSide(s.peerId);
      const std::string asked = c.text("path");
      const std::string path = side.absolute(asked);
      Fd dir = side.open(path, O_RDONLY | O_DIRECTORY);
      Walk w;
      walk(dir.fd, "", boolArg(c, "includeHidden"), w);
      json list = json::array();
      for (const auto &rel : w.emptyDirs)
        if (!rel.empty()) list.push_back({{"id", 0}, {"path", side.shown(path + "/" + rel)}, {"entries", json::array()}});
      post(s.sessionId, {{"name", "empty_dirs"},
                         {"value", json{{"path", asked}, {"empty_dirs", list}}.dump()},
                         {"is_local", "false"}});
    });
    return json();
  });
  core.setHandler(CV_OP_session_read_dir_to_remove_recursive, [](const Call &c) {
    const SessionInfo s = sessionOf(c);
    const int id = intArg(c, "actId");
    const bool remote = boolArg(c, "isRemote");
    reported(s.sessionId, id, 0, [&] {
      const Side side = sideOf(remote, s.peerId);
      const std::string path = side.absolute(c.text("path"));
      Fd dir = side.open(path, O_RDONLY | O_DIRECTORY);
      Walk w;
      walk(dir.fd, "", boolArg(c, "showHidden"), w);
      json entries = json::array();
      for (const auto &f : w.files) {
        std::string rel = f.rel;
        if (side.windows) std::replace(rel.begin(), rel.end(), '/', '\\');
        entries.push_back(entryJson(kFile, f.mtime, rel, f.size));
      }
      post(s.sessionId, {{"name", "file_dir"},
                         {"value", json{{"id", id}, {"path", side.shown(path)}, {"entries", entries}}.dump()},
                         {"is_local", remote ? "false" : "true"}});
    });
    return json();
  });
  core.setHandler(CV_OP_session_remove_file, [](const Call &c) {
    const SessionInfo s = sessionOf(c);
    const int id = intArg(c, "actId"), fileNum = intArg(c, "fileNum");
    reported(s.sessionId, id, fileNum, [&] {
      auto [parent, name] = sideOf(boolArg(c, "isRemote"), s.peerId).parentOf(c.text("path"));
      auto st = statAt(parent.fd, name, false);
      if (st && st->isDir()) throw FileError{"not a file"};
      if (::unlinkat(parent.fd, name.c_str(), 0) != 0) throw FileError{errnoText(errno)};
      postJobDone(s.sessionId, id, fileNum);
    });
    return json();
  });
  core.setHandler(CV_OP_session_remove_all_empty_dirs, [](const Call &c) {
    const SessionInfo s = sessionOf(c);
    const int id = intArg(c, "actId");
    reported(s.sessionId, id, 0, [&] {
      auto [parent, name] = sideOf(boolArg(c, "isRemote"), s.peerId).parentOf(c.text("path"));
      removeEmptyTree(parent.fd, name);
      postJobDone(s.sessionId, id, 0);
    });
    return json();
  });
  core.setHandler(CV_OP_session_create_dir, [](const Call &c) {
    const SessionInfo s = sessionOf(c);
    const int id = intArg(c, "actId");
    reported(s.sessionId, id, 0, [&] {
      const Side side = sideOf(boolArg(c, "isRemote"), s.peerId);
      if (side.peer) {
        // Folders on the way are created too, each beneath the one before.
        const std::string rel = side.relative(c.text("path"));
        if (rel.empty()) throw FileError{kBadName};
        Fd rootFd(::open(side.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        makeDirs(rootFd.fd, rel);
      } else {
        auto [parent, name] = side.parentOf(c.text("path"));
        if (::mkdirat(parent.fd, name.c_str(), 0755) != 0 && errno != EEXIST) throw FileError{errnoText(errno)};
      }
      postJobDone(s.sessionId, id, 0);
    });
    return json();
  });
  core.setHandler(CV_OP_session_rename_file, [](const Call &c) {
    const SessionInfo s = sessionOf(c);
    const int id = intArg(c, "actId");
    reported(s.sessionId, id, 0, [&] {
      const std::string newName = c.text("newName");
      if (!validName(newName)) throw FileError{kBadName};
      auto [parent, name] = sideOf(boolArg(c, "isRemote"), s.peerId).parentOf(c.text("path"));
      if (::renameat2(parent.fd, name.c_str(), parent.fd, newName.c_str(), RENAME_NOREPLACE) != 0)
        throw FileError{errnoText(errno)};
      postJobDone(s.sessionId, id, 0);
    });
    return json();
  });
  core.setHandler(CV_OP_session_send_files, [](const Call &c) {
    auto job = jobOf(c);
    addJob(job);
    startJob(job);
    return json();
  });
  core.setHandler(CV_OP_session_add_job, [](const Call &c) {
    auto job = jobOf(c);
    job->resume = true;
    addJob(job);
    announceRemembered(*job);
    return json();
  });
  core.setHandler(CV_OP_session_resume_job, [](const Call &c) {
    if (auto job = findJob(sessionOf(c).sessionId, intArg(c, "actId"))) startJob(job);
    return json();
  });
  core.setHandler(CV_OP_session_cancel_job, [](const Call &c) {
    std::shared_ptr<Job> job;
    {
      std::lock_guard<std::mutex> lock(state().mutex);
      auto it = state().jobs.find({sessionOf(c).sessionId, intArg(c, "actId")});
      if (it == state().jobs.end()) return json();
      job = it->second;
    }
    job->cancelled = true;
    job->answered.notify_all();
    if (job->thread.joinable()) job->thread.join();  // the part file is gone when the call returns
    job->setState("cancelled");
    return json();
  });
  core.setHandler(CV_OP_session_set_confirm_override_file, [](const Call &c) {
    auto job = findJob(sessionOf(c).sessionId, intArg(c, "actId"));
    if (!job) return json();
    {
      std::lock_guard<std::mutex> lock(job->mutex);
      const bool over = boolArg(c, "needOverride");
      job->answer = over;
      if (boolArg(c, "remember")) job->remembered = over;
    }
    job->answered.notify_all();
    return json();
  });
});

}  // namespace cvcore
