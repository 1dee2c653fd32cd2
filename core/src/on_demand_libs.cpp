// libcurl and libcrypto, loaded the first time they are used. Linked as needed libraries they
// (and the TLS, Kerberos, LDAP and SSH libraries under libcurl) were mapped and relocated when the
// program loaded the core, before its first window, and took about 5 MiB of every process that
// never signs in or checks for an update. The core calls them by their usual names: these
// definitions (hidden, like everything in the core) forward to the loaded library. When a library
// cannot be loaded, each call fails the way the library reports a failure: no handle, an error
// code, no digest.
#define CURL_DISABLE_TYPECHECK  // the type-checking macros would take over the definitions below
#include <curl/curl.h>
#include <dlfcn.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdarg>
#include <cstdlib>
#include <mutex>

#include "core.h"

namespace {

// A library by its run-time name, opened once, kept for the life of the process.
class OnDemandLibrary {
 public:
  explicit OnDemandLibrary(const char *soname) : soname_(soname) {}

  template <typename Fn>
  Fn symbol(const char *name) {
    std::call_once(opened_, [this] { handle_ = ::dlopen(soname_, RTLD_NOW | RTLD_LOCAL); });
    return handle_ ? reinterpret_cast<Fn>(::dlsym(handle_, name)) : nullptr;
  }

 private:
  const char *soname_;
  std::once_flag opened_;
  void *handle_ = nullptr;
};

OnDemandLibrary &curlLibrary() {
  static OnDemandLibrary lib("libcurl.so.4");
  return lib;
}

OnDemandLibrary &cryptoLibrary() {
  static OnDemandLibrary lib("libcrypto.so.3");
  return lib;
}

// The crypto library registers its exit clean-up when it first sets itself up (in the first HMAC,
// not in EVP_sha1), and a thread's state of it is freed when the thread ends only until that
// clean-up has run.
void drainWorkerBeforeCryptoCleanUp() {
  static std::once_flag once;
  std::call_once(once, [] { cvcore::Core::instance().drainWorkerBeforeExitHandlersSoFar(); });
}

// One resolved function per name, looked up once.
#define CV_ON_DEMAND(lib, type, name) \
  static const auto fn = lib().symbol<type>(#name)

}  // namespace

extern "C" {

// The library's own prototypes put an enumeration before the "...": its values are ints, which
// reach va_start unchanged on every platform the core builds for.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"

CURLcode curl_global_init(long flags) {
  CV_ON_DEMAND(curlLibrary, CURLcode (*)(long), curl_global_init);
  return fn ? fn(flags) : CURLE_FAILED_INIT;
}

CURL *curl_easy_init(void) {
  CV_ON_DEMAND(curlLibrary, CURL *(*)(void), curl_easy_init);
  return fn ? fn() : nullptr;
}

// Every option takes one argument, whose type the option's number range gives (see curl.h).
CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...) {
  CV_ON_DEMAND(curlLibrary, CURLcode (*)(CURL *, CURLoption, ...), curl_easy_setopt);
  if (!fn) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = fn(curl, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = fn(curl, option, va_arg(args, void *));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = fn(curl, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = fn(curl, option, va_arg(args, curl_off_t));
  } else {
    rc = fn(curl, option, va_arg(args, void *));
  }
  va_end(args);
  return rc;
}

CURLcode curl_easy_perform(CURL *curl) {
  CV_ON_DEMAND(curlLibrary, CURLcode (*)(CURL *), curl_easy_perform);
  return fn ? fn(curl) : CURLE_FAILED_INIT;
}

// Every piece of information is written through one pointer.
CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...) {
  CV_ON_DEMAND(curlLibrary, CURLcode (*)(CURL *, CURLINFO, ...), curl_easy_getinfo);
  if (!fn) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode rc = fn(curl, info, va_arg(args, void *));
  va_end(args);
  return rc;
}

void curl_easy_cleanup(CURL *curl) {
  CV_ON_DEMAND(curlLibrary, void (*)(CURL *), curl_easy_cleanup);
  if (fn) fn(curl);
}

const char *curl_easy_strerror(CURLcode code) {
  CV_ON_DEMAND(curlLibrary, const char *(*)(CURLcode), curl_easy_strerror);
  return fn ? fn(code) : "libcurl could not be loaded";
}

struct curl_slist *curl_slist_append(struct curl_slist *list, const char *text) {
  CV_ON_DEMAND(curlLibrary, struct curl_slist *(*)(struct curl_slist *, const char *), curl_slist_append);
  return fn ? fn(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist *list) {
  CV_ON_DEMAND(curlLibrary, void (*)(struct curl_slist *), curl_slist_free_all);
  if (fn) fn(list);
}

const EVP_MD *EVP_sha1(void) {
  CV_ON_DEMAND(cryptoLibrary, const EVP_MD *(*)(void), EVP_sha1);
  return fn ? fn() : nullptr;
}

unsigned char *HMAC(const EVP_MD *md, const void *key, int keyLength, const unsigned char *data, size_t dataLength,
                    unsigned char *out, unsigned int *outLength) {
  CV_ON_DEMAND(cryptoLibrary,
               unsigned char *(*)(const EVP_MD *, const void *, int, const unsigned char *, size_t, unsigned char *,
                                  unsigned int *),
               HMAC);
  unsigned char *digest = fn && md ? fn(md, key, keyLength, data, dataLength, out, outLength) : nullptr;
  if (digest) drainWorkerBeforeCryptoCleanUp();
  return digest;
}

#pragma GCC diagnostic pop

}  // extern "C"
