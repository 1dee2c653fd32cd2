/*
 * Reads, replaces, locks and sets aside files in a per-user folder using plain POSIX calls.
 * Reading and writing do not take the lock themselves, so a caller doing read-modify-write holds a
 * ConfigLock from before its read until after its write. A write goes to a temporary file beside
 * the target and is renamed over it, so the folder must pass the ownership check first. The
 * writer's process id in the temporary name is what later lets the cleanup tell an abandoned file
 * from one in progress.
 */
#include "private_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core.h"
#include "password_hash.h"

namespace cvcore::files {

namespace {

// "/a/b" gives "/a", "/b" gives "/" and "b" gives ".". The last two are refused by
// ensurePrivateFolder, so replaceFile fails for such paths.
std::string parentOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool writeAll(int fd, const std::string &content) {
  for (size_t done = 0; done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Zero counts as failure too, otherwise a write that makes no progress would loop forever.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The writer's process id in a temporary file's name "<name>.tmp.<pid>.<serial>.<random>"; 0 when
// the name is not of that form.
pid_t temporaryWriter(const std::string &name) {
  // The last mark counts, since the file's own name may contain ".tmp." as well. For
  // "peers.json.tmp.412.0.77" the rest is "412.0.77".
  const size_t mark = name.rfind(".tmp.");
  if (mark == std::string::npos || mark == 0) return 0;
  const std::string rest = name.substr(mark + 5);
  // Exactly three runs of digits separated by dots.
  int fields = 1;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (rest[i] == '.') {
      // A dot at either end or right after another dot would mean an empty field.
      if (i == 0 || rest[i - 1] == '.' || i + 1 == rest.size()) return 0;
      ++fields;
    } else if (rest[i] < '0' || rest[i] > '9') {
      return 0;
    }
  }
  if (fields != 3 || rest.empty()) return 0;
  // Parsing stops at the first dot, giving 412 in the example. A number too long for the type
  // saturates and then fails the range check below.
  const long long pid = std::strtoll(rest.c_str(), nullptr, 10);
  return pid > 0 && pid <= 0x7fffffff ? static_cast<pid_t>(pid) : 0;
}

// Signal 0 delivers nothing and only tests for existence. EPERM means the process runs under
// another user, so only ESRCH counts as gone.
bool processGone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

int removeStaleIn(const std::string &dir) {
  DIR *d = ::opendir(dir.c_str());
  if (!d) return 0;
  std::vector<std::string> stale;
  while (const dirent *e = ::readdir(d)) {
    const std::string name = e->d_name;
    const pid_t pid = temporaryWriter(name);
    // Our own process id is skipped because another thread may be between creating its temporary
    // file and renaming it.
    if (pid != 0 && pid != ::getpid() && processGone(pid)) stale.push_back(name);
  }
  ::closedir(d);
  int removed = 0;
  for (const std::string &name : stale) {
    struct stat st {};
    const std::string path = dir + "/" + name;
    // Only a regular file of ours; a link or anything else in its place stays where it is.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
        ::unlink(path.c_str()) == 0)
      ++removed;
  }
  return removed;
}

}  // namespace

int removeStaleTemporaries() {
  const std::string root = Core::instance().configDir();
  if (root.empty()) return 0;
  // Checked before locking, because taking the lock creates the folders.
  struct stat st {};
  if (::stat(root.c_str(), &st) != 0) return 0;  // nothing written yet: nothing to clean
  ConfigLock lock;
  if (!lock.locked()) return 0;
  return removeStaleIn(root) + removeStaleIn(root + "/options");
}

std::string configPath(const std::string &name) {
  const std::string dir = Core::instance().configDir();
  return dir.empty() ? std::string() : dir + "/" + name;
}

bool ensurePrivateFolder(const std::string &dir) {
  if (dir.size() < 2 || dir[0] != '/') return false;  // never a relative path, never the root folder
  // Creates one level per slash: "/a/b" makes "/a" at pos 2 and "/a/b" at pos 4. Levels that
  // already exist are accepted.
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // The folder itself, not a link put in its place; ours, and closed to everyone else.
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && st.st_uid == ::geteuid();
  // Rights are only taken away, never added: 0755 becomes 0700, and 0500 stays as it is.
  if (ok && (st.st_mode & 077) != 0) ok = ::fchmod(fd, st.st_mode & 0700) == 0;
  ::close(fd);
  return ok;
}

// Each object opens the lock file anew, and flock belongs to that opening, so threads of one
// process exclude each other too. A thread that already holds one and waits for a second blocks on
// itself.
ConfigLock::ConfigLock(bool wait) {
  const std::string dir = configPath("options");
  if (dir.empty() || !ensurePrivateFolder(Core::instance().configDir()) || !ensurePrivateFolder(dir)) return;
  fd_ = ::open((dir + "/.lock").c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  while (::flock(fd_, wait ? LOCK_EX : LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    ::close(fd_);
    fd_ = -1;
    return;
  }
}

ConfigLock::~ConfigLock() {
  if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

// A failed stat leaves the default stamp, so two stamps of a missing file compare equal.
Stamp stampOf(const std::string &path) {
  struct stat st {};
  Stamp stamp;
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = static_cast<unsigned long long>(st.st_dev);
  stamp.inode = static_cast<unsigned long long>(st.st_ino);
  stamp.size = static_cast<unsigned long long>(st.st_size);
  stamp.mtimeSec = static_cast<long long>(st.st_mtim.tv_sec);
  stamp.mtimeNsec = static_cast<long long>(st.st_mtim.tv_nsec);
  return stamp;
}

bool syncFolder(const std::string &dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

bool replaceFile(const std::string &path, const std::string &content) {
  static std::atomic<unsigned> serial{0};
  const std::string dir = parentOf(path);
  if (!ensurePrivateFolder(dir)) return false;
  // Unique per process and call, and unguessable: no other writer opens the same name.
  std::string temp;
  try {
    uint64_t nonce = 0;
    const std::string bytes = passwords::randomBytes(sizeof nonce);
    std::memcpy(&nonce, bytes.data(), sizeof nonce);
    temp = path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial++) + "." + std::to_string(nonce);
  } catch (const std::runtime_error &) {
    return false;
  }
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  // The mode given to open is narrowed by the umask; fchmod sets exactly 0600. The flush comes
  // before the rename so that the final name does not point to data not yet on disk.
  bool ok = ::fchmod(fd, 0600) == 0 && writeAll(fd, content) && ::fsync(fd) == 0;
  // The close stands first so that it runs even after a failed write.
  ok = ::close(fd) == 0 && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  syncFolder(dir);  // the file is in place; a failed folder flush only risks the rename on power loss
  return true;
}

ReadStatus readFile(const std::string &path, std::string &text) {
  text.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? ReadStatus::Missing : ReadStatus::Unreadable;
  struct stat st {};
  // A folder can be opened for reading too, so the type is checked on the open descriptor.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return ReadStatus::Unreadable;
  }
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof(buf));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      // Drops what was read so far, so a caller never sees part of a file.
      text.clear();
      return ReadStatus::Unreadable;
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ReadStatus::Ok;
}

std::string keepAsCorrupt(const std::string &path) {
  const std::time_t now = std::time(nullptr);
  std::tm utc {};
  ::gmtime_r(&now, &utc);
  char stamp[32] = {};
  std::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%SZ", &utc);
  const std::string base = path + ".corrupt." + stamp;
  // A second damage within the same second gets its own name too.
  for (int n = 0; n < 1000; ++n) {
    const std::string target = n == 0 ? base : base + "." + std::to_string(n);
    // Unlike rename, link fails when the target exists, so an earlier kept file cannot be
    // overwritten. Names run from the base through ".1" up to ".999".
    if (::link(path.c_str(), target.c_str()) == 0) {
      ::unlink(path.c_str());
      return target;
    }
    if (errno == EEXIST) continue;
    // A file system without hard links: rename, having seen the name free.
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0 && errno == ENOENT && ::rename(path.c_str(), target.c_str()) == 0)
      return target;
    break;
  }
  return {};
}

}  // namespace cvcore::files
