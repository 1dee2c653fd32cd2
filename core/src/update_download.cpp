/*
 * Runs each download on a detached worker thread that stores the file and then checks it, while
 * callers watch and steer it by id. A registry maps ids to shared records; the worker holds its
 * own reference, so a record outlives its registry entry. The file is fetched first, then its
 * manifest and signature, and the record becomes done and verified in one locked step at the end.
 * The registry's mutex is taken before a record's mutex when both are held, and the reverse order
 * could deadlock.
 */
#include "update_download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app_state.h"
#include "bounded_json.h"
#include "core.h"
#include "http_client.h"
#include "private_files.h"

namespace cvcore::updates {

namespace {

constexpr int64_t kMaxFileBytes = int64_t(512) << 20;  // larger answers are refused, not written
constexpr long kConnectTimeoutSeconds = 15;
constexpr long kLowSpeedSeconds = 30;  // an answer that stalls this long fails

// Shared between one worker and the callers. The id and url are set before the worker starts and
// stay unchanged, so they are read without the lock. The atomics let curl's callbacks report
// progress and notice a cancel without locking. A failed download keeps done false and carries an
// error instead.
struct Record {
  std::string id, url, path;
  std::atomic<int64_t> total{-1};  // -1 while unknown
  std::atomic<int64_t> downloaded{0};
  std::atomic<bool> cancel{false};
  std::mutex mutex;  // guards the fields below
  std::string error;
  bool done = false;
  bool verified = false;
  std::string sha256;  // hex, of the verified file
  std::string version;  // the verified file's, from its signed manifest
  bool listed = true;  // false once cancelled or removed: its id answers "not found"
};

struct Registry {
  std::mutex mutex;
  int64_t lastId = 0;
  std::map<std::string, std::shared_ptr<Record>> records;  // by id, kept for runUpdate and state()
  std::vector<unsigned char> key;                          // the release key; empty: none
  nlohmann::json lastUpdateMe;                             // null until "update-me" was asked
};

// Allocated once and never destroyed, so a thread still calling in while the process exits finds a
// live mutex and map.
Registry &registry() {
  static Registry *r = new Registry();
  return *r;
}

bool startsWith(const std::string &s, const std::string &prefix) { return s.rfind(prefix, 0) == 0; }


// The SHA-256 of a file, read in pieces: a download may be large, and is never held in memory whole.
std::optional<std::string> fileSha256(const std::string &path) {
  // The last read usually comes up short and sets the stream's fail state, yet gcount still gives
  // the bytes it delivered. A file of 150000 bytes is hashed as 65536, 65536 and 18928 bytes, and
  // then the loop ends. Only bad() marks a real read error.
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  std::vector<char> buf(1 << 16);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto n = static_cast<size_t>(in.gcount());
    if (n == 0) break;
    crypto_hash_sha256_update(&st, reinterpret_cast<const unsigned char *>(buf.data()), n);
  }
  if (in.bad()) return std::nullopt;
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&st, digest);
  // Written straight into its array: a temporary string moved into the optional trips GCC 12's
  // bounds warning at -O2.
  char text[crypto_hash_sha256_BYTES * 2 + 1];
  // Writes 64 lowercase digits and a closing zero byte. The manifest's digest is lowercased to
  // compare with this form.
  sodium_bin2hex(text, sizeof(text), digest, sizeof(digest));
  return std::make_optional<std::string>(text);
}

// The last path segment of the address, as it is.
std::string lastSegmentOf(const std::string &url) {
  // The manifest's file name is compared with this unreduced form, while fileNameOf serves only
  // the name on disk. Without a '?' or '#', find_first_of gives npos and substr keeps the whole
  // address.
  const std::string path = url.substr(0, url.find_first_of("?#"));
  return path.substr(path.rfind('/') + 1);
}

// The last path segment of the address, reduced to letters, digits, '.', '-' and '_'.
std::string fileNameOf(const std::string &url) {
  std::string path = url.substr(0, url.find_first_of("?#"));
  std::string name = path.substr(path.rfind('/') + 1);
  std::string out;
  for (unsigned char c : name)
    if (std::isalnum(c) || c == '.' || c == '-' || c == '_') out += static_cast<char>(c);
  while (!out.empty() && out[0] == '.') out.erase(0, 1);
  if (out.size() > 96) out.resize(96);
  return out.empty() ? std::string("update") : out;
}

struct FileSink {
  int fd = -1;
  Record *record = nullptr;
  bool failed = false;
};

// Returning anything but the offered size makes curl end the transfer with an error. The failed
// flag tells a disk error apart from an answer over the size limit, which is reported with curl's
// own text. The limit is tested before writing, so the file never grows past it.
size_t writeToFile(char *data, size_t size, size_t count, void *user) {
  auto *sink = static_cast<FileSink *>(user);
  const size_t n = size * count;
  if (sink->record->downloaded.load() + static_cast<int64_t>(n) > kMaxFileBytes) return 0;
  size_t written = 0;
  while (written < n) {
    // A write may take fewer bytes than asked, or be interrupted by a signal, so the loop goes on
    // from the first unwritten byte.
    const ssize_t w = ::write(sink->fd, data + written, n - written);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      sink->failed = true;
      return 0;
    }
    written += static_cast<size_t>(w);
  }
  sink->record->downloaded += static_cast<int64_t>(n);
  return n;
}

// A non-zero result aborts the transfer, which is how a cancel reaches a running download. The
// total changes only once curl knows a length, so it stays -1 for an answer that names none.
int onProgress(void *user, curl_off_t dltotal, curl_off_t, curl_off_t, curl_off_t) {
  auto *record = static_cast<Record *>(user);
  if (dltotal > 0) record->total = static_cast<int64_t>(dltotal);
  return record->cancel.load() ? 1 : 0;
}

size_t writeToString(char *data, size_t size, size_t count, void *user) {
  auto *s = static_cast<std::string *>(user);
  const size_t n = size * count;
  if (s->size() + n > 4096) return 0;
  s->append(data, n);
  return n;
}

void commonOptions(CURL *curl, const std::string &url) {
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A release host may hand the file on to its storage, but only over https.
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Keeps curl from using signals for its timeouts, which is needed when transfers run on several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, kLowSpeedSeconds);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  http::applyProxy(curl);
}

// Fetches a small text (at most 4 KiB): the manifest or its signature; nothing when it fails.
std::optional<std::string> fetchSmall(const std::string &url, Record &record) {
  CURL *curl = curl_easy_init();
  if (!curl) return std::nullopt;
  std::string body;
  commonOptions(curl, url);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToString);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  // Unlike onProgress, this leaves the record's total alone, as the manifest's length would
  // otherwise replace the file's.
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, +[](void *user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Record *>(user)->cancel.load() ? 1 : 0;
  });
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &record);
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || status != 200) return std::nullopt;
  return body;
}

// A signature: 64 bytes as they are, or as 128 hex digits (blanks around them allowed).
std::optional<std::vector<unsigned char>> signatureOf(const std::string &body) {
  std::vector<unsigned char> sig(crypto_sign_BYTES);
  // The two forms can't be confused: the hex form needs at least 128 characters, so a body of
  // exactly 64 bytes is taken as raw.
  if (body.size() == crypto_sign_BYTES) {
    std::copy(body.begin(), body.end(), sig.begin());
    return sig;
  }
  size_t len = 0;
  const char *end = nullptr;
  // With an end pointer given, sodium_hex2bin stops at the first foreign character without
  // failing. Comparing end with the body's end is what refuses text after the digits; a trailing
  // newline is skipped as a blank.
  if (sodium_hex2bin(sig.data(), sig.size(), body.data(), body.size(), " \r\n\t", &len, &end) == 0 &&
      len == crypto_sign_BYTES && end == body.data() + body.size())
    return sig;
  return std::nullopt;
}

// What the release key signs for each file: a small JSON text naming the version, the file's name
// and its SHA-256 ({"version", "file", "sha256"}). Signing the file's bytes alone would let an
// older signed build pass for the new one; the version in the signed text makes that refusable.
struct Manifest {
  std::string version, file, sha256;
};

// All three fields must be present as strings, or there is no manifest; other keys are ignored.
// The digest is lowercased because a signer may write it in capitals.
std::optional<Manifest> manifestOf(const std::string &text) {
  const nlohmann::json v = parseBoundedJson(text);
  if (v.is_discarded() || !v.is_object()) return std::nullopt;
  Manifest m;
  const std::pair<std::string *, const char *> fields[] = {{&m.version, "version"}, {&m.file, "file"}, {&m.sha256, "sha256"}};
  for (const auto &[field, key] : fields) {
    const auto it = v.find(key);
    if (it == v.end() || !it->is_string()) return std::nullopt;
    *field = it->get<std::string>();
  }
  std::transform(m.sha256.begin(), m.sha256.end(), m.sha256.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return m;
}

// Keeps the first error, and removes the partial file once its path is known. It takes the
// record's lock, so it must not be called with that lock held.
void fail(Record &record, const std::string &error) {
  std::lock_guard<std::mutex> lock(record.mutex);
  if (record.error.empty()) record.error = error;
  if (!record.path.empty()) ::unlink(record.path.c_str());
}

// Every early return goes through fail, so a record that did not pass each check ends with an
// error and without done. The key is a copy taken at the start: changing the release key later
// does not affect a running download.
void work(std::shared_ptr<Record> record, std::vector<unsigned char> key) {
  const std::string dir = Core::instance().configDir().empty() ? std::string()
                                                               : Core::instance().configDir() + "/downloads";
  if (dir.empty() || !files::ensurePrivateFolder(Core::instance().configDir()) || !files::ensurePrivateFolder(dir))
    return fail(*record, "No private folder for the download");
  // The id in front keeps two downloads of one address apart. Ids begin at 1 again in each
  // process, so an old file may hold the same name; it is unlinked first, as O_EXCL refuses an
  // existing one.
  const std::string path = dir + "/" + record->id + "-" + fileNameOf(record->url);
  ::unlink(path.c_str());
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(*record, "Cannot write the download");
  {
    // The path is published only after the file was created here, so fail and cancel unlink
    // nothing before that.
    std::lock_guard<std::mutex> lock(record->mutex);
    record->path = path;
  }
  http::init();
  CURL *curl = curl_easy_init();
  if (!curl) {
    ::close(fd);
    return fail(*record, "Cannot start the download");
  }
  FileSink sink{fd, record.get()};
  commonOptions(curl, record->url);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToFile);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, onProgress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, record.get());
  const CURLcode rc = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  // Some write errors surface only when data is forced to disk, so a failed fsync counts as a
  // failed write.
  const bool flushed = ::fsync(fd) == 0;
  ::close(fd);
  // Tested before curl's result, because a cancel also shows up as a curl error and would be
  // reported as one.
  if (record->cancel) return fail(*record, "Cancelled");
  if (rc != CURLE_OK || sink.failed || !flushed)
    return fail(*record, sink.failed || !flushed ? "Cannot write the download" : curl_easy_strerror(rc));
  if (status != 200) return fail(*record, "The server answered " + std::to_string(status));
  // Fills in the size when the server named none. data() still holds back the last byte while the
  // checks below run.
  record->total = record->downloaded.load();

  const auto manifestText = fetchSmall(record->url + ".manifest", *record);
  const auto sigText = manifestText ? fetchSmall(record->url + ".manifest.sig", *record) : std::nullopt;
  if (record->cancel) return fail(*record, "Cancelled");
  const auto sig = sigText ? signatureOf(*sigText) : std::nullopt;
  if (!sig) return fail(*record, "The download has no signature");
  // crypto_sign_verify_detached reads the key through a bare pointer, so its length must be
  // settled first. A cleared key ends here.
  if (key.size() != crypto_sign_PUBLICKEYBYTES) return fail(*record, "No release key to check the download with");
  if (crypto_sign_verify_detached(sig->data(), reinterpret_cast<const unsigned char *>(manifestText->data()),
                                  manifestText->size(), key.data()) != 0)
    return fail(*record, "The download's signature does not match");
  // Hashes what is on disk, read back through the path, so the digest covers the stored file and
  // not just the bytes received.
  const auto digest = fileSha256(path);
  if (!digest) return fail(*record, "Cannot read the download");
  const auto manifest = manifestOf(*manifestText);
  if (!manifest || manifest->file != lastSegmentOf(record->url) || manifest->sha256 != *digest)
    return fail(*record, "The download does not match its signed manifest");
  // An equal version is refused too, so the running version can't be installed over itself.
  if (versionToNumber(manifest->version) <= versionToNumber(kAppVersion))
    return fail(*record, "The update is not newer than the running version");
  // One lock covers all four fields, so a reader that sees done also sees the digest and version
  // that belong to it.
  std::lock_guard<std::mutex> lock(record->mutex);
  record->version = manifest->version;
  record->sha256 = *digest;
  record->verified = true;
  record->done = true;
}

// Returns a shared reference and releases the registry's lock, so callers can lock the record
// afterwards without holding both.
std::shared_ptr<Record> find(const std::string &id) {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  auto it = r.records.find(id);
  return it == r.records.end() ? nullptr : it->second;
}

}  // namespace

bool isFetchableAddress(const std::string &url) {
  if (url.size() > 2048) return false;
  for (unsigned char c : url)
    if (c <= 0x20 || c >= 0x7f) return false;
  std::string rest;
  if (startsWith(url, "https://")) {
    rest = url.substr(8);
  } else if (startsWith(url, "http://127.0.0.1:") || startsWith(url, "http://127.0.0.1/")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  const size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  // No user name in the address, and a path to fetch.
  return !authority.empty() && authority.find('@') == std::string::npos && slash != std::string::npos &&
         slash + 1 < rest.size();
}

std::optional<std::string> start(const std::string &url, std::string &error) {
  if (!isFetchableAddress(url)) {
    error = "Invalid download address";
    return std::nullopt;
  }
  Registry &r = registry();
  auto record = std::make_shared<Record>();
  std::vector<unsigned char> key;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    record->id = std::to_string(++r.lastId);
    record->url = url;
    r.records[record->id] = record;
    key = r.key;
  }
  std::thread(work, record, std::move(key)).detach();
  return record->id;
}

// With a total of 1000 and all 1000 bytes received, this reports 999 until the checks pass, then
// 1000. An unknown total is given as null, and so is a total of 0 while the download is not done.
// A failed download keeps answering with its error until it is removed.
std::string data(const std::string &id) {
  auto record = find(id);
  if (!record) return "error:Downloader not found";
  std::lock_guard<std::mutex> lock(record->mutex);
  if (!record->listed) return "error:Downloader not found";
  const int64_t total = record->total.load();
  nlohmann::json out;
  out["total_size"] = total < 0 ? nlohmann::json() : nlohmann::json(total);
  int64_t got = record->downloaded.load();
  // Complete only once verified: until then the last byte is not reported.
  if (!record->done && total > 0 && got >= total) got = total - 1;
  if (!record->done && total == 0) out["total_size"] = nullptr;
  out["downloaded_size"] = got;
  out["error"] = record->error.empty() ? nlohmann::json() : nlohmann::json(record->error);
  return out.dump();
}

// The flag is set first, so the worker stops at its next progress call or check. Unlinking a file
// the worker still has open is fine on POSIX: writes go on to the nameless file until it is
// closed. A finished file is left in place.
void cancel(const std::string &id) {
  if (auto record = find(id)) {
    record->cancel = true;
    std::lock_guard<std::mutex> lock(record->mutex);
    record->listed = false;
    if (!record->done && !record->path.empty()) ::unlink(record->path.c_str());
  }
}

void remove(const std::string &id) {
  if (auto record = find(id)) {
    std::lock_guard<std::mutex> lock(record->mutex);
    record->listed = false;
  }
}

// Searches the records by address and ignores listed, so a download removed from view can still be
// run. The outcome is noted either way: no verified file gives verified false and ran false, a
// file changed since its check gives verified true and ran false.
bool runUpdate(const std::string &url) {
  Registry &r = registry();
  std::shared_ptr<Record> chosen;
  {
    std::lock_guard<std::mutex> lock(r.mutex);
    for (const auto &[id, record] : r.records) {
      std::lock_guard<std::mutex> recordLock(record->mutex);
      if (record->url == url && record->done && record->verified) chosen = record;
    }
  }
  bool ran = false;
  if (chosen) {
    std::string path, expected;
    {
      std::lock_guard<std::mutex> lock(chosen->mutex);
      path = chosen->path;
      expected = chosen->sha256;
    }
    // Hashed with no lock held, as reading a large file would otherwise block data() and state().
    const auto now = fileSha256(path);
    ran = now && *now == expected;
    // The stand-in installs nothing: it notes which file it would have run.
    if (ran) AppState::instance().setFact("update-me", path);
  }
  std::lock_guard<std::mutex> lock(r.mutex);
  r.lastUpdateMe = {{"url", url}, {"verified", chosen != nullptr}, {"ran", ran}};
  return ran;
}

// The length must be exactly 64 and no blanks are skipped, so a foreign character ends the
// decoding early and leaves fewer than 32 bytes, which is refused. The new key is built aside and
// replaces the old one only when complete.
bool setPublicKey(const std::string &hexKey) {
  std::vector<unsigned char> key;
  if (!hexKey.empty()) {
    key.resize(crypto_sign_PUBLICKEYBYTES);
    size_t len = 0;
    const char *end = nullptr;
    if (hexKey.size() != 2 * crypto_sign_PUBLICKEYBYTES ||
        sodium_hex2bin(key.data(), key.size(), hexKey.data(), hexKey.size(), nullptr, &len, &end) != 0 ||
        len != key.size())
      return false;
  }
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  r.key = std::move(key);
  return true;
}

nlohmann::json state() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  nlohmann::json list = nlohmann::json::array();
  for (const auto &[id, record] : r.records) {
    std::lock_guard<std::mutex> recordLock(record->mutex);
    list.push_back({{"id", id},
                    {"url", record->url},
                    {"size", record->downloaded.load()},
                    {"sha256", record->sha256},
                    {"version", record->version},
                    {"verified", record->verified},
                    {"error", record->error}});
  }
  return {{"downloads", std::move(list)}, {"update_me", r.lastUpdateMe}};
}

// Workers are told to stop but not waited for; each ends through its own reference and removes its
// partial file. The id counter goes on, so new file names don't clash with those of workers still
// stopping. The release key and finished files stay.
void reset() {
  Registry &r = registry();
  std::lock_guard<std::mutex> lock(r.mutex);
  for (auto &[id, record] : r.records) record->cancel = true;
  r.records.clear();
  r.lastUpdateMe = nullptr;
}

}  // namespace cvcore::updates
