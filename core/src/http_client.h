// The core's HTTP requests for the application (main_http_request / main_get_http_status).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cvcore::http {

// Sets up libcurl, and with it the TLS library, for the whole process; the requests do it too, so
// this only decides when. The core calls it once as it starts (see Core::Core).
void init();

// Sends a request (a libcurl handle) through the SOCKS5 proxy the user set, if any.
void applyProxy(void *curl);

struct Request {
  std::string url;
  std::string method;  // "get", "post", "put" or "delete"
  std::optional<std::string> body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Reads the operation's arguments; nothing (with `error` set) when the header text is not a JSON
// object of single-line texts.
std::optional<Request> requestFromCall(const std::string &url, const std::string &method,
                                       const std::optional<std::string> &body, const std::string &headerText,
                                       std::string &error);
// Starts the request; "" when it runs, else why it was refused.
std::string start(Request request);
// " " while the oldest request to `url` runs, its answer once it ended (and then it is gone),
// nothing when no request to `url` is known.
std::optional<std::string> status(const std::string &url);
size_t stateCount();

// One request performed on the calling thread (the core's own account work): the status code and
// body, or nothing when it failed.
struct Answer {
  long status = 0;
  std::string body;
};
std::optional<Answer> fetch(const Request &request);
void clear();

}  // namespace cvcore::http
