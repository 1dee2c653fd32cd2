/*
 * Runs an HTTP server on the loopback address that answers sign-in, user, device, address book and
 * audit calls from state held in memory. A second channel, a Unix socket taking one JSON command
 * per line, changes that same state. Each HTTP request is recorded with its secrets masked, then
 * route() looks for a scripted answer before passing it to providerApi() or userApi(), which hands
 * address book paths to abApi(). The resulting Reply is sent at once, after a delay, or not at
 * all. resetState() builds the starting state that the routes rely on, so the constructor runs it
 * before anything can listen.
 */
#include "account_server.h"

#include <QHostAddress>
#include <QHttpServerRequest>
#include <QFile>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <QPointer>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>

using json = nlohmann::json;

namespace {

// A larger page size is not cut down to this limit; page() falls back to 100 instead.
constexpr int kPageSizeMax = 1000;
// Once this many requests are held, each new one pushes out the oldest.
constexpr int kMaxRecorded = 10000;
// How many bytes, 1 MiB, may pile up on the control socket without completing a line before the
// client is dropped.
constexpr qint64 kMaxControlLine = 1 << 20;

// Gives two digits per byte, so randomHex(6) is 12 characters long. A byte of 175 becomes "af":
// 175 >> 4 is 10 and 175 & 15 is 15.
std::string randomHex(int bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (int i = 0; i < bytes; ++i) {
    const quint32 b = QRandomGenerator::system()->bounded(256u);
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// A missing field and one of another type both read as "", so callers that test for empty cover
// both. find() on a value that is not an object returns end(), so a body that failed to parse
// reads as "" as well.
std::string text(const json &o, const char *key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A tag's colour as the client sends it: an ARGB value of 32 bits without sign (opaque colours
// are above 2^31, so a signed int would turn them negative). Anything else is 0.
json tagColor(const json &body) {
  auto it = body.find("color");
  if (it == body.end() || !it->is_number_integer()) return 0u;
  // Going through 64 bits keeps 4278190080 as it is, and the signed form of the same colour,
  // -16777216, wraps to that same value.
  return static_cast<uint32_t>(it->get<int64_t>());
}

// Keys whose values are never kept in the record of requests.
bool secretKey(const std::string &key) {
  // The match is exact and minds the case. The list serves both JSON fields and query parameters
  // in the record.
  static const char *const keys[] = {"password", "access_token", "secret", "tfaCode", "verificationCode",
                                     "token",    "code",         "bot",    "2fa",     "hash"};
  for (const char *k : keys)
    if (key == k) return true;
  return false;
}

// Walks objects and arrays to any depth and returns a copy; the request itself is untouched.
// {"user":{"token":"x"}} becomes {"user":{"token":"***"}}. A secret that is null stays null, so
// the record still shows that no value was sent, and a secret that is an object or list is
// replaced whole.
json masked(const json &v) {
  if (v.is_object()) {
    json out = json::object();
    for (const auto &[k, value] : v.items()) out[k] = secretKey(k) && !value.is_null() ? json("***") : masked(value);
    return out;
  }
  if (v.is_array()) {
    json out = json::array();
    for (const auto &item : v) out.push_back(masked(item));
    return out;
  }
  return v;
}

// These spellings are what the routes compare with and what the "method" of a scripted answer has
// to match.
std::string methodName(QHttpServerRequest::Method m) {
  switch (m) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    default: return "OTHER";
  }
}

json ok() { return json{{"ok", true}}; }
json fail(const std::string &e) { return json{{"ok", false}, {"error", e}}; }

// The devices command picks from this with i % 4, so the number of entries and that divisor must
// change together.
const char *const kPlatforms[] = {"Windows / 10 x86_64", "Linux / Debian 12", "macOS / 14.2", "Android / 14"};

}  // namespace

AccountServer::AccountServer(QObject *parent) : QAbstractHttpServer(parent) { resetState(); }

// The notifier goes first because it watches the descriptor closed next. The socket file is
// removed only if listenControl() succeeded, since controlPath_ is set only then.
AccountServer::~AccountServer() {
  controlNotifier_.reset();
  if (controlFd_ >= 0) {
    ::close(controlFd_);
    ::unlink(QFile::encodeName(controlPath_).constData());
  }
}

// With port 0 the system picks a free port. The port really used is kept for base(), and 0 comes
// back when listening fails.
quint16 AccountServer::start(quint16 port) {
  port_ = listen(QHostAddress::LocalHost, port);
  return port_;
}

// Useful only after start() has succeeded. providerApi() builds the sign-in page's URL from it.
QString AccountServer::base() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

// Puts the control socket at the given path and starts watching it. On failure it returns false
// and leaves the members as they were, so they describe a socket only when one is listening.
bool AccountServer::listenControl(const QString &path) {
  const QByteArray name = QFile::encodeName(path);
  sockaddr_un addr{};
  // The name needs room for its terminating zero, hence >= and not >: with the 108 bytes Linux has
  // here, 107 is the longest name.
  if (name.size() >= qsizetype(sizeof(addr.sun_path))) return false;
  struct stat st {};
  // lstat() does not follow a symbolic link, so a link at this path counts as another file and is
  // refused. A socket left by an earlier run is removed, because bind() fails on a path that
  // exists.
  if (::lstat(name.constData(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return false;  // never replace another file
    ::unlink(name.constData());
  }
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  addr.sun_family = AF_UNIX;
  // The extra byte is the terminating zero that QByteArray keeps after its data.
  std::memcpy(addr.sun_path, name.constData(), size_t(name.size()) + 1);
  // bind() creates the socket file with rights cut by the umask, so the mask must be set before
  // it. It belongs to the whole process and is put back straight after.
  const mode_t old = ::umask(077);  // only this user may connect
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0 && ::listen(fd, 8) == 0;
  ::umask(old);
  if (!ok) {
    ::close(fd);
    return false;
  }
  controlFd_ = fd;
  controlPath_ = path;
  controlNotifier_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
  connect(controlNotifier_.get(), &QSocketNotifier::activated, this, [this] {
    // SOCK_CLOEXEC keeps the descriptor out of programs this process may start.
    // serveControlClient() takes ownership and closes it on every path.
    const int client = ::accept4(controlFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) serveControlClient(client);
  });
  return true;
}

// One client at a time, on the server's thread: the lines it sent at once are answered, then the
// connection ends; a client that closes its side after its last line still gets the answers.
void AccountServer::serveControlClient(int fd) {
  // The kernel reports the user at the other end of the socket. A client of another user is closed
  // without an answer, whatever the rights of the socket file.
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid()) {
    ::close(fd);
    return;
  }
  // The two seconds count for each read, not for the whole connection.
  timeval wait{2, 0};  // a client that says nothing is dropped
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  QByteArray buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) buffer.append(chunk, n);
    // True when the client closed its side (0), and also on a timeout or another error (below 0);
    // what was read before is still answered.
    const bool end = n <= 0;
    qsizetype nl;
    // Takes whole lines, and at the end also a last line without a newline. With "a\nb" in the
    // buffer, "a" is answered and "b" waits for more input, unless the end was reached: then "b"
    // is answered too.
    while ((nl = buffer.indexOf('\n')) >= 0 || (end && !buffer.trimmed().isEmpty())) {
      const QByteArray line = (nl >= 0 ? buffer.left(nl) : buffer).trimmed();
      buffer.remove(0, nl >= 0 ? nl + 1 : buffer.size());
      // Blank lines get no answer, so a client should count answers against its non-blank lines
      // only.
      if (line.isEmpty()) continue;
      // With the last argument false a parse error gives a discarded value instead of an
      // exception.
      const json command = json::parse(line.toStdString(), nullptr, false);
      const json answer = command.is_discarded() ? fail("not JSON") : control(command);
      // dump() would throw on text that is not valid UTF-8; the replace handler swaps the bad
      // bytes instead. Without indentation the output has no raw line break, so one answer is
      // always one line.
      const std::string out = answer.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
      size_t done = 0;
      while (done < out.size()) {
        // send() may take only part of the text, so the loop goes on from done. MSG_NOSIGNAL turns
        // a client that has gone into an error return instead of a SIGPIPE that would end the
        // process.
        const ssize_t w = ::send(fd, out.data() + done, out.size() - done, MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) break;
        done += size_t(w);
      }
    }
    // Every whole line is answered: the connection ends unless a line is still coming.
    if (end || buffer.isEmpty() || buffer.size() > kMaxControlLine) break;
  }
  ::close(fd);
}

// Returns the data to its starting point but leaves the port and the control socket alone. Tokens
// given out before stop working. An answer already waiting on a timer is still sent, because the
// timer holds its own reference to the responder.
void AccountServer::resetState() {
  accounts_.clear();
  tokens_.clear();
  pendingCodes_.clear();
  // Must not be empty: the devices command takes an index modulo its size.
  groups_ = {"Office", "Lab"};
  devices_ = json::array();
  loginOptions_ = json::array({"oidc/Example"});
  scripted_.clear();
  requests_ = json::array();
  audits_ = json::array();
  activeConns_ = json::array();
  provider_.clear();
  lastProviderCode_.clear();
  held_.clear();
  abBooks_.clear();
  // The personal book has to be the first entry: abApi() takes front() as personal and lists the
  // entries from index 1 as shared. Its GUID is new after each reset, so clients have to ask for
  // it again.
  abBooks_.push_back(AbBook{"personal-" + randomHex(6), "My address book", "demo", 3, nullptr, json::array(), json::array()});
  abLegacy_ = false;
  abLegacyBlob_ = nullptr;
  abLicensed_ = nullptr;
  abMaxPeers_ = 0;
  // As the first account, this is the one a provider sign-in ends in until the order of accounts_
  // changes.
  accounts_.push_back(Account{"demo", "demo-pass", "demo@example.com", "Demo User", "", "", "", 1, true});
}

// Turns one command into one answer, with "ok" telling success. A field of the wrong type makes
// the JSON library throw, which the catch at the end turns into a failure answer. Whatever the
// command changed before that point stays changed.
json AccountServer::control(const json &c) {
  if (!c.is_object()) return fail("a command is a JSON object");
  try {
    const std::string cmd = text(c, "cmd");
    if (cmd == "reset") {
      resetState();
      return ok();
    }
    if (cmd == "account") {
      Account a;
      a.name = text(c, "name");
      if (a.name.empty()) return fail("account needs a name");
      a.password = text(c, "password");
      a.email = text(c, "email");
      a.displayName = text(c, "display_name");
      a.avatar = text(c, "avatar");
      a.emailCode = text(c, "email_code");
      a.tfaCode = text(c, "tfa_code");
      a.status = c.value("status", 1);
      a.admin = c.value("admin", false);
      // An account with the same name is replaced and goes to the end of the list, which can
      // change which one is first. Tokens point to names, so those already given out now lead to
      // the new record.
      std::erase_if(accounts_, [&](const Account &x) { return x.name == a.name; });
      accounts_.push_back(a);
      json out = ok();
      // A token given (or asked for with "token": true) signs the account in at once.
      if (c.contains("token")) {
        // A string is used as the token as it stands; any other value gets a fresh one.
        std::string token = c["token"].is_string() ? c["token"].get<std::string>() : issueToken(a.name);
        tokens_[token] = a.name;
        out["token"] = token;
      }
      return out;
    }
    if (cmd == "devices") {
      const int count = c.value("count", 0);
      // Checked before the list is replaced, so a refused count leaves the old devices in place.
      if (count < 0 || count > 100000) return fail("count must be 0 to 100000");
      devices_ = json::array();
      // For i = 5 this gives id 100000006, user5, host-5, the second platform (5 % 4 = 1) and the
      // second group (5 % 2 = 1).
      for (int i = 0; i < count; ++i) {
        devices_.push_back({{"id", std::to_string(100000001 + i)},
                            {"info",
                             {{"username", "user" + std::to_string(i)},
                              {"os", kPlatforms[i % 4]},
                              {"device_name", "host-" + std::to_string(i)}}},
                            {"status", 1},
                            {"user", ""},
                            {"user_name", accounts_.empty() ? std::string() : accounts_.front().name},
                            {"device_group_name", groups_[static_cast<size_t>(i) % groups_.size()]},
                            {"note", ""}});
      }
      return ok();
    }
    if (cmd == "login_options") {
      if (!c.contains("options") || !c["options"].is_array()) return fail("options must be a list");
      loginOptions_ = c["options"];
      return ok();
    }
    if (cmd == "answer") {
      Scripted s;
      // An empty method matches every method, while the path is required and has to match exactly,
      // without the query.
      s.method = text(c, "method");
      s.path = text(c, "path");
      if (s.path.empty()) return fail("answer needs a path");
      s.status = c.value("status", 200);
      // A string goes out as it is, so a test can send a body that is not JSON; any other value is
      // written out as JSON text.
      if (c.contains("body")) s.body = c["body"].is_string() ? c["body"].get<std::string>() : c["body"].dump();
      s.headers = c.value("headers", json::object());
      if (!s.headers.is_object()) return fail("headers must be an object");
      // Zero answers at once, a positive value waits that long, and a negative one holds the
      // request without answering.
      s.delayMs = c.value("delay_ms", 0);
      // How many requests this answer serves before it is dropped; zero or less means it never
      // runs out.
      s.times = c.value("times", 1);
      if (s.status < 100 || s.status > 599) return fail("status must be 100 to 599");
      scripted_.push_back(s);
      return ok();
    }
    if (cmd == "provider") {
      const std::string action = text(c, "action");
      std::string code = text(c, "code");
      // Without a code the command acts on the sign-in started last, so the caller need not know
      // the random code.
      if (code.empty()) code = lastProviderCode_;
      auto it = provider_.find(code);
      if (it == provider_.end()) return fail("no sign-in waits");
      if (action != "approve" && action != "deny") return fail("action must be approve or deny");
      // Only the state changes here. The client learns of it with its next auth-query, which also
      // removes the entry.
      it->second.state = action == "approve" ? "approved" : "denied";
      return ok();
    }
    if (cmd == "ab_mode") {
      abLegacy_ = c.value("legacy", false);
      // Left out, the earlier value stays; given as null, it makes the legacy answer omit the
      // field.
      if (c.contains("licensed_devices")) abLicensed_ = c["licensed_devices"];
      return ok();
    }
    if (cmd == "ab_settings") {
      abMaxPeers_ = c.value("max_peer_one_ab", 0);
      return ok();
    }
    if (cmd == "ab_book") {
      const std::string name = text(c, "name");
      if (name.empty()) return fail("ab_book needs a name");
      // This one name stands for the legacy blob and not for an entry in abBooks_.
      if (name == "Legacy address book") {
        // The blob is kept as JSON text inside a JSON string, the form in which the legacy API
        // carries it. A null clears it.
        if (c.contains("blob")) abLegacyBlob_ = c["blob"].is_null() ? json() : json(c["blob"].dump());
        if (c.contains("peers") || c.contains("tags")) {
          json tags = json::array(), colors = json::object();
          // A tag may be a plain string or an object. {"name":"work","color":5} adds "work" to the
          // tags and an entry work: 5 to the colours.
          for (const auto &t : c.value("tags", json::array())) {
            const std::string n = t.is_string() ? t.get<std::string>() : text(t, "name");
            tags.push_back(n);
            if (t.is_object() && t.contains("color")) colors[n] = t["color"];
          }
          // tag_colors is itself written as text inside the blob's text, so a reader has to parse
          // twice to reach a colour. Peers or tags given here win over a "blob" in the same
          // command.
          abLegacyBlob_ = json{{"tags", tags}, {"peers", c.value("peers", json::array())}, {"tag_colors", colors.dump()}}.dump();
        }
        json out = ok();
        out["book"] = abLegacyBlob_.is_string() ? json::parse(abLegacyBlob_.get<std::string>(), nullptr, false) : json();
        return out;
      }
      AbBook *b = nullptr;
      for (AbBook &x : abBooks_)
        if (x.name == name) b = &x;
      if (!b) {
        // A new book starts as shared with rule 2, the lowest that abApi() lets write.
        abBooks_.push_back(AbBook{"shared-" + randomHex(6), name, "someone", 2, nullptr, json::array(), json::array()});
        // Taken only after push_back(), as the new entry has no address before that.
        b = &abBooks_.back();
      }
      // Only the fields present are changed, so a later command can alter one and keep the rest.
      // The book was found by name, so the GUID can be replaced too.
      if (c.contains("guid")) b->guid = text(c, "guid");
      if (c.contains("owner")) b->owner = text(c, "owner");
      if (c.contains("rule")) b->rule = c["rule"].get<int>();
      if (c.contains("info")) b->info = c["info"];
      if (c.contains("peers")) b->peers = c["peers"];
      if (c.contains("tags")) b->tags = c["tags"];
      if (c.value("remove", false)) {
        // After this b no longer points to a book, so the branch has to return without using it.
        std::erase_if(abBooks_, [&](const AbBook &x) { return x.name == name; });
        return ok();
      }
      json out = ok();
      out["book"] = abBookJson(*b);
      return out;
    }
    if (cmd == "requests") {
      json out = ok();
      // Copied into the answer before the list is cleared, so one command can read the record and
      // empty it.
      out["requests"] = requests_;
      if (c.value("clear", false)) requests_ = json::array();
      return out;
    }
    if (cmd == "audits") {
      json out = ok();
      out["audits"] = audits_;
      out["active"] = activeConns_;
      return out;
    }
    return fail("unknown command: " + cmd);
  } catch (const std::exception &e) {  // a field of the wrong type
    return fail(e.what());
  }
}

// Finds the account behind the request's token, or null if the header, the token or the account is
// missing. It does not look at the status, so routes that refuse disabled users check that
// themselves. The pointer leads into accounts_ and must not be kept once that list changes.
const AccountServer::Account *AccountServer::bearer(const QHttpServerRequest &request) const {
  const QByteArray auth = request.value("Authorization");
  if (!auth.startsWith("Bearer ")) return nullptr;
  // "Bearer " is 7 characters long, so mid(7) is the bare token.
  auto it = tokens_.find(auth.mid(7).toStdString());
  if (it == tokens_.end()) return nullptr;
  for (const Account &a : accounts_)
    if (a.name == it->second) return &a;
  return nullptr;
}

// The token is valid as soon as this returns. Earlier tokens of the account stay, so several
// sign-ins can exist side by side.
std::string AccountServer::issueToken(const std::string &account) {
  std::string token = "tok-" + randomHex(20);
  tokens_[token] = account;
  return token;
}

// The password and the expected codes are left out, so this form can go to clients.
json AccountServer::userJson(const Account &a) const {
  return json{{"name", a.name},          {"display_name", a.displayName}, {"avatar", a.avatar},
              {"email", a.email},        {"note", ""},                    {"status", a.status},
              {"is_admin", a.admin},     {"verifier", nullptr}};
}

// Cuts one page out of a list; "total" counts the whole list, not the page. With current=3,
// pageSize=20 and 45 items, from is 40 and the last 5 items come back with total 45. A page past
// the end has empty data and the same total.
json AccountServer::page(const QHttpServerRequest &request, const json &items) const {
  const QUrlQuery q = request.query();
  // toInt() gives 0 for a missing or unreadable number, which the two checks below turn into page
  // 1 and 100 items.
  int current = q.queryItemValue(QStringLiteral("current")).toInt();
  int size = q.queryItemValue(QStringLiteral("pageSize")).toInt();
  if (current < 1) current = 1;
  if (size < 1 || size > kPageSizeMax) size = 100;
  json data = json::array();
  // Widened before multiplying, so a huge page number does not overflow an int.
  const size_t from = static_cast<size_t>(current - 1) * static_cast<size_t>(size);
  for (size_t i = from; i < items.size() && i < from + static_cast<size_t>(size); ++i) data.push_back(items[i]);
  return json{{"total", items.size()}, {"data", data}};
}

// Runs before routing, so refused, unknown and scripted requests are in the record as well.
void AccountServer::record(const std::string &method, const QHttpServerRequest &request) {
  QUrlQuery q(request.url().query());
  QUrlQuery shown;
  for (const auto &[k, v] : q.queryItems()) shown.addQueryItem(k, secretKey(k.toStdString()) ? QStringLiteral("***") : v);
  std::string path = request.url().path().toStdString();
  if (!shown.isEmpty()) path += "?" + shown.toString().toStdString();
  json headers = json::object();
  for (const auto &[name, value] : request.headers()) {
    // Names are stored in lower case, so a reader need not know how the client spelled them. A
    // header sent twice keeps its last value.
    const std::string n = name.toLower().toStdString();
    // The token is hidden, but the record still shows whether one was sent in the Bearer form.
    headers[n] = n == "authorization" ? std::string(value.startsWith("Bearer ") ? "Bearer ***" : "***")
                                      : value.toStdString();
  }
  json body = json::parse(request.body().toStdString(), nullptr, false);
  // The legacy address book travels as a JSON text inside "data": its peers' hashes are masked too.
  if (body.is_object() && body.contains("data") && body["data"].is_string()) {
    json inner = json::parse(body["data"].get<std::string>(), nullptr, false);
    // The parsed form replaces the text in the record only; a "data" text that is not JSON is left
    // as it came.
    if (!inner.is_discarded()) body["data"] = inner;
  }
  json entry{{"method", method}, {"path", path}, {"headers", headers}};
  if (!request.body().isEmpty())
    entry["body"] = body.is_discarded() ? json("(" + std::to_string(request.body().size()) + " bytes)") : masked(body);
  if (requests_.size() >= kMaxRecorded) requests_.erase(requests_.begin());
  requests_.push_back(entry);
}

// Records, routes and answers a request. It returns true on every path, which tells Qt that the
// request has been taken.
bool AccountServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) {
  const std::string method = methodName(request.method());
  record(method, request);
  // A responder can be moved but not copied, so a shared pointer lets both held_ and the timer's
  // callback keep it.
  auto responder = std::make_shared<QHttpServerResponder>(makeResponder(request, socket));
  const Reply reply = route(method, request);
  if (reply.delayMs == 0) {
    send(*responder, reply);
    return true;
  }
  // Without a place in held_ the responder would be destroyed on return. With a negative delay no
  // timer starts, and it stays here until a reset.
  held_.push_back(responder);
  if (reply.delayMs > 0) {
    // Turns null when the socket is deleted, so a client that left during the delay is not written
    // to.
    QPointer<QTcpSocket> alive(socket);
    // With this as context object the callback is dropped if the server is destroyed first.
    QTimer::singleShot(reply.delayMs, this, [this, responder, reply, alive] {
      if (alive) send(*responder, reply);
      held_.remove(responder);
    });
  }
  return true;
}

void AccountServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) {
  QHttpServerResponder r = makeResponder(request, socket);
  r.write(QByteArrayLiteral("{\"error\":\"Not found\"}"), QByteArrayLiteral("application/json"),
          QHttpServerResponder::StatusCode::NotFound);
}

void AccountServer::send(QHttpServerResponder &responder, const Reply &reply) {
  responder.writeStatusLine(static_cast<QHttpServerResponder::StatusCode>(reply.status));
  // The default JSON type is added only if the reply names none, in any spelling of the case, so
  // the header is not sent twice.
  bool typed = false;
  for (const auto &[name, value] : reply.headers) {
    typed = typed || QByteArray::fromStdString(name).toLower() == "content-type";
    responder.writeHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  if (!typed) responder.writeHeader(QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json"));
  // Counts bytes, not characters, and is sent as 0 for an empty body.
  responder.writeHeader(QByteArrayLiteral("Content-Length"), QByteArray::number(qsizetype(reply.body.size())));
  responder.writeBody(QByteArray::fromStdString(reply.body));
}

// Scripted answers come first, so a test can override any route, also those that need no token.
AccountServer::Reply AccountServer::route(const std::string &method, const QHttpServerRequest &request) {
  const std::string path = request.url().path().toStdString();
  for (auto it = scripted_.begin(); it != scripted_.end(); ++it) {
    // The first match in the order of adding wins. A 500 with times 1 followed by a 200 for the
    // same path therefore gives one failure and then a success.
    if (it->path != path || (!it->method.empty() && it->method != method)) continue;
    Reply r{it->status, it->body, {}, it->delayMs};
    for (const auto &[k, v] : it->headers.items())
      if (v.is_string()) r.headers.emplace_back(k, v.get<std::string>());
    // The reply is built before this because erasing ends the entry, and the return follows at
    // once because the iterator is no longer valid. An entry whose times is zero or less is
    // neither counted nor erased.
    if (it->times > 0 && --it->times == 0) scripted_.erase(it);
    return r;
  }
  // An empty or broken body becomes a discarded value, which is neither object nor array, so the
  // type checks in the routes refuse it.
  const json body = json::parse(request.body().toStdString(), nullptr, false);
  if (path.rfind("/oidc/", 0) == 0 || path.rfind("/api/oidc/", 0) == 0) return providerApi(method, path, request, body);
  return userApi(method, path, request, body);
}

AccountServer::Reply AccountServer::userApi(const std::string &method, const std::string &path,
                                            const QHttpServerRequest &request, const json &body) {
  // Most refusals use the default status 200 with an "error" field; other statuses are passed in
  // explicitly.
  auto answer = [](const json &j, int status = 200) { return Reply{status, j.dump(), {}, 0}; };
  if (method == "POST" && path == "/api/login") {
    if (!body.is_object()) return answer(json{{"error", "Invalid request"}}, 400);
    const std::string type = text(body, "type");
    const Account *who = nullptr;
    if (type == "account") {
      for (const Account &a : accounts_)
        if (a.name == text(body, "username") && a.password == text(body, "password")) who = &a;
      if (!who) return answer(json{{"error", "Wrong username or password"}});
      if (who->status == 0) return answer(json{{"error", "User is disabled"}});
      // An account with a code set needs a second step: no token yet, only a secret that ties the
      // next request to this account and its expected code. If both codes are set, the tfa code is
      // the one asked for. "type" is the same in both cases and "tfa_type" tells them apart.
      if (!who->emailCode.empty() || !who->tfaCode.empty()) {
        const std::string secret = randomHex(16);
        const bool tfa = !who->tfaCode.empty();
        pendingCodes_[secret] = {who->name, tfa ? who->tfaCode : who->emailCode};
        return answer(json{{"type", "email_check"},
                           {"tfa_type", tfa ? "tfa_check" : "email_check"},
                           {"secret", secret},
                           {"access_token", nullptr},
                           {"user", nullptr}});
      }
    } else if (type == "email_code") {
      auto it = pendingCodes_.find(text(body, "secret"));
      const std::string code = text(body, "tfaCode").empty() ? text(body, "verificationCode") : text(body, "tfaCode");
      // A wrong code leaves the entry in place, so the client can try again with the same secret.
      if (it == pendingCodes_.end() || code != it->second.second) return answer(json{{"error", "Wrong code"}});
      for (const Account &a : accounts_)
        if (a.name == it->second.first) who = &a;
      // Erased only after the account was looked up, since the name lives in the entry. The secret
      // thus works once.
      pendingCodes_.erase(it);
      if (!who) return answer(json{{"error", "Wrong code"}});
    } else {
      return answer(json{{"error", "Unknown login type"}}, 400);
    }
    // Both ways of signing in meet here, with who set.
    return answer(json{{"type", "access_token"}, {"access_token", issueToken(who->name)}, {"user", userJson(*who)}});
  }
  if (method == "GET" && path == "/api/login-options") return answer(loginOptions_);
  const Account *who = bearer(request);
  // Stands before the token check, so signing out with an unknown token, or none, still gets an
  // empty object and status 200.
  if (method == "POST" && path == "/api/logout") {
    const QByteArray auth = request.value("Authorization");
    if (auth.startsWith("Bearer ")) tokens_.erase(auth.mid(7).toStdString());
    return answer(json::object());
  }
  // Everything below may use who without checking it.
  if (!who) return answer(json{{"error", "Invalid token"}}, 401);
  if (path.rfind("/api/ab", 0) == 0) {
    // abApi() sets this false when no route of its own fits, and the request then goes on to the
    // routes below.
    bool handled = false;
    Reply r = abApi(method, path, request, body, handled);
    if (handled) return r;
  }
  if (method == "POST" && path == "/api/currentUser") {
    if (who->status == 0) return answer(json{{"error", "User is disabled"}});
    return answer(userJson(*who));
  }
  if (method == "GET" && path == "/api/device-group/accessible") {
    json items = json::array();
    for (const std::string &g : groups_) items.push_back({{"name", g}});
    return answer(page(request, items));
  }
  if (method == "GET" && path == "/api/users") {
    if (who->status == 0) return answer(json{{"error", "User is disabled"}});
    json items = json::array();
    for (const Account &a : accounts_) items.push_back(userJson(a));
    return answer(page(request, items));
  }
  if (method == "GET" && path == "/api/peers") {
    if (who->status == 0) return answer(json{{"error", "User is disabled"}});
    return answer(page(request, devices_));
  }
  // The audit record of a connection, asked for once it is up: the same connection (peer, session
  // and kind) always gets the same GUID, which its end-of-connection note is sent with.
  if (method == "GET" && path == "/api/audit/conn/active") {
    const QUrlQuery query = request.query();
    // Full decoding turns percent-encoded characters back, so the values are compared and stored
    // as the client meant them.
    const std::string id = query.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded).toStdString();
    const std::string session = query.queryItemValue(QStringLiteral("session_id"), QUrl::FullyDecoded).toStdString();
    // toInt() returns 0 for a missing type too, and 0 is a valid type; the flag tells the two
    // apart.
    bool typeOk = false;
    const int type = query.queryItemValue(QStringLiteral("conn_type")).toInt(&typeOk);
    if (id.empty() || session.empty() || !typeOk || type < 0 || type > 4)
      return answer(json{{"error", "Invalid request"}}, 400);
    // All three values have to match. The same peer in a new session, or with another type, gets a
    // new record.
    for (const json &c : activeConns_)
      if (c["id"] == id && c["session_id"] == session && c["conn_type"] == type) return answer(c["guid"]);
    const std::string guid = "audit-" + randomHex(8);
    activeConns_.push_back({{"guid", guid}, {"id", id}, {"session_id", session}, {"conn_type", type}});
    return answer(guid);
  }
  if (method == "PUT" && path == "/api/audit") {
    if (!body.is_object()) return answer(json{{"error", "Invalid request"}}, 400);
    audits_.push_back(body);
    return answer(json::object());
  }
  return answer(json{{"error", "Not found"}}, 404);
}

// The sign-in has three parts: the client starts it and gets a code and URL, the page or the
// provider command sets the state, and the client polls auth-query until it gets a result. None of
// these routes looks for a bearer token.
AccountServer::Reply AccountServer::providerApi(const std::string &method, const std::string &path,
                                                const QHttpServerRequest &request, const json &body) {
  auto answer = [](const json &j, int status = 200) { return Reply{status, j.dump(), {}, 0}; };
  const std::string code = request.query().queryItemValue(QStringLiteral("code")).toStdString();
  if (method == "POST" && path == "/api/oidc/auth") {
    if (!body.is_object() || text(body, "op").empty()) return answer(json{{"error", "Invalid request"}}, 400);
    const std::string fresh = randomHex(12);
    provider_[fresh] = {text(body, "op"), "pending"};
    // Remembered so that the provider command works without naming a code.
    lastProviderCode_ = fresh;
    return answer(json{{"code", fresh}, {"url", base().toStdString() + "/oidc/page?code=" + fresh}});
  }
  auto it = provider_.find(code);
  if (method == "GET" && path == "/api/oidc/auth-query") {
    if (it == provider_.end()) return answer(json{{"error", "Unknown sign-in"}});
    // While pending, the entry stays, so the client can ask again. Denied and approved both remove
    // it, so the outcome is told once and a further query gets "Unknown sign-in".
    if (it->second.state == "pending") return answer(json{{"error", "No authed oidc is found"}});
    if (it->second.state == "denied") {
      provider_.erase(it);
      return answer(json{{"error", "Denied by the user"}});
    }
    provider_.erase(it);
    // The first account is signed in, whichever provider "op" named.
    const Account &a = accounts_.front();
    return answer(json{{"type", "access_token"}, {"access_token", issueToken(a.name)}, {"user", userJson(a)}});
  }
  // Below here the entry exists. The pages answer 404 for an unknown code, while auth-query
  // reports it with status 200.
  if (it == provider_.end()) return answer(json{{"error", "Unknown sign-in"}}, 404);
  // The op text came from the client's request, so it is shown only if it holds none of the
  // characters that have a meaning in HTML; otherwise "the provider" stands in its place.
  if (method == "GET" && path == "/oidc/page") {
    // The code is made of hex digits only, so it is safe inside the page.
    const std::string html =
        "<!doctype html><html><head><title>Sign in</title></head><body><h1>Sign in with " +
        std::string(it->second.op.find_first_of("<>&\"'") == std::string::npos ? it->second.op : "the provider") +
        "</h1><form method=\"post\" action=\"/oidc/approve?code=" + code +
        "\"><button>Approve</button></form><form method=\"post\" action=\"/oidc/deny?code=" + code +
        "\"><button>Deny</button></form></body></html>";
    // Names its own type, which keeps send() from adding the JSON one.
    return Reply{200, html, {{"Content-Type", "text/html; charset=utf-8"}}, 0};
  }
  if (method == "POST" && (path == "/oidc/approve" || path == "/oidc/deny")) {
    // A later press can still change the state until auth-query has collected it.
    it->second.state = path == "/oidc/approve" ? "approved" : "denied";
    return Reply{200, "<!doctype html><p>Done. You may close this page.</p>", {{"Content-Type", "text/html"}}, 0};
  }
  return answer(json{{"error", "Not found"}}, 404);
}

// The pointer leads into abBooks_, so it must not be kept across adding or removing a book.
AccountServer::AbBook *AccountServer::abBook(const std::string &guid) {
  for (AbBook &b : abBooks_)
    if (b.guid == guid) return &b;
  return nullptr;
}

// The full form with peers and tags, for the control channel; the client's list of shared books
// carries neither.
json AccountServer::abBookJson(const AbBook &b) const {
  return json{{"guid", b.guid}, {"name", b.name}, {"owner", b.owner}, {"rule", b.rule},
              {"info", b.info}, {"peers", b.peers}, {"tags", b.tags}};
}

// The address books: a personal book and shared ones, each with peers and tags; or, in legacy
// mode, one blob per server. Writes answer 200 with an empty body, as the real server does.
AccountServer::Reply AccountServer::abApi(const std::string &method, const std::string &path,
                                          const QHttpServerRequest &request, const json &body, bool &handled) {
  // Set at the start so that every early return, errors included, counts as handled; only the last
  // lines clear it.
  handled = true;
  auto answer = [](const json &j, int status = 200) { return Reply{status, j.dump(), {}, 0}; };
  const Reply done{200, "", {}, 0};
  // "/api/ab/tags/x1" with the prefix "/api/ab/tags/" gives "x1". An empty result means either
  // another path or nothing after the prefix.
  auto after = [&](const std::string &prefix) -> std::string {
    return path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : std::string();
  };
  if (path == "/api/ab") {
    // This path answers only in legacy mode, and the personal and settings paths only outside it.
    if (!abLegacy_) return answer(json{{"error", "Not found"}}, 404);
    if (method == "GET") {
      // With nothing stored the body is the bare word null, not an object with null data.
      if (abLegacyBlob_.is_null()) return Reply{200, "null", {}, 0};
      json out{{"data", abLegacyBlob_}};
      if (!abLicensed_.is_null()) out["licensed_devices"] = abLicensed_;
      return answer(out);
    }
    if (method == "POST") {
      if (!body.is_object() || !body.contains("data") || !body["data"].is_string())
        return answer(json{{"error", "Invalid request"}}, 400);
      // Kept as the text the client sent, without parsing it, so a later GET returns the same
      // string.
      abLegacyBlob_ = body["data"];
      return done;
    }
  }
  if (method == "POST" && path == "/api/ab/personal") {
    if (abLegacy_) return answer(json{{"error", "Not found"}}, 404);
    return answer(json{{"guid", abBooks_.front().guid}});
  }
  if (method == "POST" && path == "/api/ab/settings") {
    if (abLegacy_) return answer(json{{"error", "Not found"}}, 404);
    return answer(json{{"max_peer_one_ab", abMaxPeers_}});
  }
  if (method == "POST" && path == "/api/ab/shared/profiles") {
    json items = json::array();
    // Starts at 1 because entry 0 is the personal book.
    for (size_t i = 1; i < abBooks_.size(); ++i) {
      const AbBook &b = abBooks_[i];
      json p{{"guid", b.guid}, {"name", b.name}, {"owner", b.owner}, {"rule", b.rule}};
      if (!b.info.is_null()) p["info"] = b.info;
      items.push_back(p);
    }
    return answer(page(request, items));
  }
  if (method == "POST" && path == "/api/ab/peers") {
    AbBook *b = abBook(request.query().queryItemValue(QStringLiteral("ab")).toStdString());
    // An unknown book is an error with status 200 for the two reads, but a 404 for the writes
    // below.
    if (!b) return answer(json{{"error", "No such address book"}});
    return answer(page(request, b->peers));
  }
  if (method == "POST" && !after("/api/ab/tags/").empty()) {
    AbBook *b = abBook(after("/api/ab/tags/"));
    if (!b) return answer(json{{"error", "No such address book"}});
    // The whole list is sent; unlike peers, tags are not paged.
    return answer(b->tags);
  }
  // The writes: the book is named by the last piece of the path.
  const std::string guid = path.substr(path.rfind('/') + 1);
  AbBook *b = abBook(guid);
  if (!b) return answer(json{{"error", "No such address book"}}, 404);
  // The personal book can always be written. A shared one needs rule 2 or more, so rule 1 gets a
  // 403.
  if (b != &abBooks_.front() && b->rule < 2) return answer(json{{"error", "No permission"}}, 403);
  // Returns a pointer into the book's list so that callers can change the peer in place; null
  // means there is none.
  auto peerAt = [&](const std::string &id) -> json * {
    for (auto &p : b->peers)
      if (text(p, "id") == id) return &p;
    return nullptr;
  };
  auto tagAt = [&](const std::string &name) -> json * {
    for (auto &t : b->tags)
      if (text(t, "name") == name) return &t;
    return nullptr;
  };
  if (method == "POST" && path == "/api/ab/peer/add/" + guid) {
    if (!body.is_object() || text(body, "id").empty()) return answer(json{{"error", "Invalid request"}}, 400);
    // A second peer with the same id is refused, which keeps the id a usable key for update and
    // delete.
    if (peerAt(text(body, "id"))) return answer(json{{"error", "Peer already exists"}});
    b->peers.push_back(body);
    return done;
  }
  if (method == "PUT" && path == "/api/ab/peer/update/" + guid) {
    if (!body.is_object()) return answer(json{{"error", "Invalid request"}}, 400);
    json *p = peerAt(text(body, "id"));
    if (!p) return answer(json{{"error", "Peer not found"}});
    // Merges by field: those sent replace the old values whole, the others stay. The id is the one
    // searched for, so it does not change.
    for (const auto &[k, v] : body.items()) (*p)[k] = v;
    return done;
  }
  if (method == "DELETE" && path == "/api/ab/peer/" + guid) {
    if (!body.is_array()) return answer(json{{"error", "Invalid request"}}, 400);
    // Entries that are not strings are skipped, and an id that is not in the book is no error.
    // erase() returns the next element, so the iterator moves on by itself only when nothing was
    // erased.
    for (const auto &id : body)
      if (id.is_string())
        for (auto it = b->peers.begin(); it != b->peers.end();)
          it = text(*it, "id") == id.get<std::string>() ? b->peers.erase(it) : it + 1;
    return done;
  }
  if (method == "POST" && path == "/api/ab/tag/add/" + guid) {
    if (!body.is_object() || text(body, "name").empty()) return answer(json{{"error", "Invalid request"}}, 400);
    // Adding a tag that exists is a success that changes nothing: the old colour stays.
    if (!tagAt(text(body, "name"))) b->tags.push_back(json{{"name", text(body, "name")}, {"color", tagColor(body)}});
    return done;
  }
  if (method == "PUT" && path == "/api/ab/tag/rename/" + guid) {
    json *t = tagAt(text(body, "old"));
    if (!t) return answer(json{{"error", "Tag not found"}});
    (*t)["name"] = text(body, "new");
    // Peers hold tags by name and not by reference, so the new name has to be written into each
    // peer's list as well.
    for (auto &p : b->peers)
      if (p.contains("tags") && p["tags"].is_array())
        for (auto &n : p["tags"])
          if (n == text(body, "old")) n = text(body, "new");
    return done;
  }
  if (method == "PUT" && path == "/api/ab/tag/update/" + guid) {
    json *t = tagAt(text(body, "name"));
    if (!t) return answer(json{{"error", "Tag not found"}});
    (*t)["color"] = tagColor(body);
    return done;
  }
  if (method == "DELETE" && path == "/api/ab/tag/" + guid) {
    if (!body.is_array()) return answer(json{{"error", "Invalid request"}}, 400);
    for (const auto &n : body)
      for (auto it = b->tags.begin(); it != b->tags.end();) it = (*it)["name"] == n ? b->tags.erase(it) : it + 1;
    return done;
  }
  // Reached only if the book exists and may be written but no action fits; userApi() then ignores
  // the empty reply and ends with its own 404.
  handled = false;
  return {};
}
