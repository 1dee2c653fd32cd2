// HTTP requests through the core: main_http_request starts one (libcurl, on a thread of its own),
// main_get_http_status answers " " while it runs, then the JSON {"body", "headers", "status_code"}
// once, after which the URL is unknown again (null). A request that fails (no connection, the
// time-out, a body past the bound) leaves no state: its URL reads as null at once, which the
// application reports as "The HTTP request failed".
//
// Requests to one URL are kept in order: the status is that of the oldest one, and reading a
// finished one makes the next one current. Only http and https are spoken, redirects are never
// followed (a request that carries a token must not take it to another host), TLS is checked.
// Neither headers, bodies nor URLs are ever written to a log.
#include "http_client.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdlib>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "core.h"
#include "identity.h"
#include "corvane_json_limits.h"

namespace cvcore::http {

namespace {

constexpr const char *kPending = " ";
constexpr size_t kMaxHttpRequests = 256;               // requests with a state of their own
constexpr size_t kMaxResponseBytes = 16u * 1024 * 1024;  // a larger answer fails the request
constexpr long kTimeoutSeconds = 30;
constexpr auto kKeepFinished = std::chrono::minutes(2);  // an answer nobody reads is dropped then

struct Entry {
  bool done = false;
  std::string result;
  std::chrono::steady_clock::time_point finishedAt;
};

struct Table {
  std::mutex mutex;
  std::map<std::string, std::deque<std::shared_ptr<Entry>>> byUrl;
  size_t count = 0;

  // Drops answers nobody came for; mutex held.
  void expire() {
    const auto now = std::chrono::steady_clock::now();
    for (auto it = byUrl.begin(); it != byUrl.end();) {
      auto &q = it->second;
      while (!q.empty() && q.front()->done && now - q.front()->finishedAt > kKeepFinished) {
        q.pop_front();
        --count;
      }
      it = q.empty() ? byUrl.erase(it) : std::next(it);
    }
  }
  void remove(const std::string &url, const std::shared_ptr<Entry> &e) {
    auto it = byUrl.find(url);
    if (it == byUrl.end()) return;
    for (auto q = it->second.begin(); q != it->second.end(); ++q)
      if (*q == e) {
        it->second.erase(q);
        --count;
        break;
      }
    if (it->second.empty()) byUrl.erase(it);
  }
};

Table &table() {
  static Table *t = new Table();  // never destroyed: request threads may still finish at exit
  return *t;
}

struct Transfer {
  std::string body;
  std::map<std::string, std::string> headers;
  bool tooLarge = false;
};

size_t onBody(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  if (t->body.size() + n > kMaxResponseBytes) {
    t->tooLarge = true;
    return 0;  // ends the transfer with an error
  }
  t->body.append(data, n);
  return n;
}

std::string trimmed(std::string s) {
  const char *ws = " \t\r\n";
  const size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

size_t onHeader(char *data, size_t size, size_t count, void *user) {
  auto *t = static_cast<Transfer *>(user);
  const size_t n = size * count;
  const std::string line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers.clear();  // a new answer (after an interim 100 Continue)
    return n;
  }
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return n;
  std::string name = trimmed(line.substr(0, colon));
  for (char &c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (!name.empty() && t->headers.size() < 256) t->headers[name] = trimmed(line.substr(colon + 1));
  return n;
}

// libcurl is opened and set up on first use. The TLS library under it registers its exit clean-up
// then, and a thread's state of it is freed when the thread ends only until that clean-up has run:
// the worker, which makes requests, must have ended and given its state back before it.
void initOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    Core::instance().drainWorkerBeforeExitHandlersSoFar();
  });
}

}  // namespace

void init() { initOnce(); }

// Every request of the core goes through the user's SOCKS5 proxy when one is set, as every other
// connection does: names are resolved by the proxy too (socks5h), so no lookup goes around it,
// and no "no_proxy" of the environment lets a host bypass it. A proxy that cannot be reached
// fails the request rather than letting it go direct.
void applyProxy(void *handle) {
  const identity::SocksProxy proxy = identity::socksProxy();
  if (proxy.address.empty()) return;
  auto *curl = static_cast<CURL *>(handle);
  std::string address = proxy.address;
  for (const char *scheme : {"socks5h://", "socks5://"})
    if (address.rfind(scheme, 0) == 0) address.erase(0, std::char_traits<char>::length(scheme));
  curl_easy_setopt(curl, CURLOPT_PROXY, ("socks5h://" + address).c_str());
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
  if (!proxy.username.empty() || !proxy.password.empty()) {
    curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, proxy.username.c_str());
    curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, proxy.password.c_str());
  }
}

namespace {

// Performs one request; nothing when it failed.
std::optional<Transfer> transfer(const Request &r, long &status) {
  initOnce();
  CURL *curl = curl_easy_init();
  if (!curl) return std::nullopt;
  Transfer t;
  curl_slist *list = nullptr;
  for (const auto &[name, value] : r.headers) list = curl_slist_append(list, (name + ": " + value).c_str());
  list = curl_slist_append(list, "Expect:");  // the body goes at once, without waiting for "100 Continue"
  curl_easy_setopt(curl, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, kTimeoutSeconds);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, onBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
  applyProxy(curl);
  if (r.method == "get") {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  } else {
    std::string verb = r.method;
    for (char &c : verb) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, verb.c_str());
    if (r.body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body->size()));
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, r.body->data());
    }
  }
  const CURLcode rc = curl_easy_perform(curl);
  status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  if (rc != CURLE_OK || t.tooLarge || status <= 0) return std::nullopt;
  return t;
}

// Performs one request; the answer's JSON, or nothing when the request failed.
std::optional<std::string> perform(const Request &r) {
  long status = 0;
  std::optional<Transfer> got = transfer(r, status);
  if (!got) return std::nullopt;
  Transfer &t = *got;
  json headers = json::object();
  for (const auto &[name, value] : t.headers) headers[name] = value;
  return json{{"body", std::move(t.body)}, {"headers", std::move(headers)}, {"status_code", status}}.dump(
      -1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::optional<Answer> fetch(const Request &request) {
  long status = 0;
  std::optional<Transfer> got = transfer(request, status);
  if (!got) return std::nullopt;
  return Answer{status, std::move(got->body)};
}

std::string start(Request request) {
  initOnce();
  const bool web = request.url.rfind("http://", 0) == 0 || request.url.rfind("https://", 0) == 0;
  if (!web) return "Only http and https addresses are requested";
  for (char &c : request.method) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (request.method != "get" && request.method != "post" && request.method != "put" && request.method != "delete")
    return "Unknown method";
  auto entry = std::make_shared<Entry>();
  {
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.expire();
    if (t.count >= kMaxHttpRequests) return "Too many HTTP requests in flight";
    t.byUrl[request.url].push_back(entry);
    ++t.count;
  }
  std::thread([request = std::move(request), entry] {
    const std::optional<std::string> answer = perform(request);
    Table &t = table();
    std::lock_guard<std::mutex> lock(t.mutex);
    if (!answer) {
      t.remove(request.url, entry);
      return;
    }
    entry->done = true;
    entry->result = *answer;
    entry->finishedAt = std::chrono::steady_clock::now();
  }).detach();
  return {};
}

std::optional<std::string> status(const std::string &url) {
  Table &t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.expire();
  auto it = t.byUrl.find(url);
  if (it == t.byUrl.end() || it->second.empty()) return std::nullopt;
  const std::shared_ptr<Entry> front = it->second.front();
  if (!front->done) return std::string(kPending);
  it->second.pop_front();
  --t.count;
  if (it->second.empty()) t.byUrl.erase(it);
  return front->result;
}

size_t stateCount() {
  Table &t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  return t.count;
}

void clear() {
  Table &t = table();
  std::lock_guard<std::mutex> lock(t.mutex);
  t.byUrl.clear();
  t.count = 0;
}

std::optional<Request> requestFromCall(const std::string &url, const std::string &method,
                                       const std::optional<std::string> &body, const std::string &headerText,
                                       std::string &error) {
  Request r;
  r.url = url;
  r.method = method;
  r.body = body;
  if (!headerText.empty()) {
    if (!corvane_json_nesting_within(headerText.data(), headerText.size(), CORVANE_MAX_JSON_NESTING)) {
      error = "The headers are not a JSON object";
      return std::nullopt;
    }
    const json h = json::parse(headerText, nullptr, false);
    if (h.is_discarded() || !h.is_object()) {
      error = "The headers are not a JSON object";
      return std::nullopt;
    }
    for (const auto &[name, value] : h.items()) {
      if (!value.is_string()) {
        error = "A header value is not a text";
        return std::nullopt;
      }
      const std::string v = value.get<std::string>();
      // A line break would start another header (or end them).
      if (name.empty() || name.find_first_of(":\r\n") != std::string::npos ||
          v.find_first_of("\r\n") != std::string::npos) {
        error = "A header is not a single line";
        return std::nullopt;
      }
      r.headers.emplace_back(name, v);
    }
  }
  return r;
}

}  // namespace cvcore::http

namespace cvcore {

static HandlerFamily httpFamily([](Core &core) {
  core.setHandler(CV_OP_main_http_request, [](const Call &c) {
    const json &body = c.arg("body");
    std::string error;
    auto request = http::requestFromCall(c.text("url"), c.text("method"),
                                         body.is_string() ? std::optional<std::string>(body.get<std::string>())
                                                          : std::nullopt,
                                         c.text("header"), error);
    if (request) error = http::start(std::move(*request));
    if (!error.empty()) throw OpError{"HTTP", error, nullptr};
    return json();
  });
  core.setHandler(CV_OP_main_get_http_status, [](const Call &c) {
    const auto s = http::status(c.text("url"));
    return s ? json(*s) : json();
  });
});

}  // namespace cvcore
