// The stand-in core's files in the config folder, which the main and connection-manager processes
// share: a private folder, one lock for read-modify-write cycles, whole-file replacement that is
// never seen half-written, and reads that tell a missing file from one that cannot be read.
#pragma once

#include <string>

namespace cvcore::files {

// `name` inside the config folder; empty when there is no config folder (no home folder found), so
// that every read finds nothing and every write fails.
std::string configPath(const std::string &name);

// Makes `dir` and its missing parents (0700). The folder itself must be a real folder of the
// current user; group or other rights on it are taken away. False when that cannot be had
// (including an empty or relative path).
bool ensurePrivateFolder(const std::string &dir);

// Serialises read-modify-write cycles on the config folder's files with other processes and
// threads: the option store's lock file. Held from construction to destruction; locked() is false
// when the lock file cannot be opened (the caller then fails its write). With `wait` false it does
// not wait for another holder: locked() is then false too while someone else holds it.
class ConfigLock {
 public:
  explicit ConfigLock(bool wait = true);
  ~ConfigLock();
  ConfigLock(const ConfigLock &) = delete;
  ConfigLock &operator=(const ConfigLock &) = delete;
  bool locked() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Replaces `path` with `content`: a temporary file of a name no other writer uses, created with
// O_EXCL|O_NOFOLLOW and mode 0600, written, flushed to disk, renamed into place, and the folder
// flushed too. False (and nothing changed) on any failure.
bool replaceFile(const std::string &path, const std::string &content);

enum class ReadStatus { Ok, Missing, Unreadable };
// Reads a whole regular file (never through a symbolic link).
ReadStatus readFile(const std::string &path, std::string &text);

// Renames a damaged file to "<path>.corrupt.<UTC time>" (a later damage never overwrites an
// earlier one) and returns the new name; empty when it could not be moved.
std::string keepAsCorrupt(const std::string &path);

// Removes the temporary files that writers killed before their rename left in the config folder
// and its options folder ("<name>.tmp.<pid>.<serial>.<random>"), those of processes no longer
// running only. Takes the folder lock; returns how many it removed.
int removeStaleTemporaries();

// What identifies one version of a file: a write elsewhere (another process of the program shares
// these files) replaces the file and so changes its stamp.
struct Stamp {
  bool exists = false;
  unsigned long long device = 0, inode = 0, size = 0;
  long long mtimeSec = 0, mtimeNsec = 0;
  bool operator==(const Stamp &) const = default;
};
Stamp stampOf(const std::string &path);

// Flushes a folder's entries (a rename in it) to disk.
bool syncFolder(const std::string &dir);

}  // namespace cvcore::files
