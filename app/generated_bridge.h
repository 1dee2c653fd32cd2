// The typed bridge to the core library: CorvaneImpl (one method per core operation), CorvanePlatform
// (argument encoders, the three call kinds, reply decoding) and CorvaneWire (the core's entry points,
// resolved on first use). The per-operation methods are generated from core/include/corvane_ops.table.
#pragma once

#include <QException>
#include <QFuture>
#include <QHash>
#include <QList>
#include <QPromise>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <exception>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>
#include <vector>

#include "corvane_ops.h"
#include "message_ports.h"
#include "window_context.h"

// ---- Errors ----

// A failed core call: (code, message, details).
class CoreCallError : public QException {
 public:
  CoreCallError(QString code, QString message, nlohmann::json details = nullptr);
  QString code;
  QString message;
  nlohmann::json details;
  // "CoreCallError(code, message, details)"
  QString toString() const;
  const char *what() const noexcept override { return what_.constData(); }
  void raise() const override { throw *this; }
  CoreCallError *clone() const override { return new CoreCallError(*this); }

 private:
  QByteArray what_;
};

// A failure of the machinery itself: a missing export, a value of the wrong kind, an unknown
// message, an unknown event tag.
class CoreBridgeError : public QException {
 public:
  explicit CoreBridgeError(QString message);
  QString message;
  const char *what() const noexcept override { return what_.constData(); }
  void raise() const override { throw *this; }
  CoreBridgeError *clone() const override { return new CoreBridgeError(*this); }

 private:
  QByteArray what_;
};

// The text of any error a bridge call can fail with.
QString errorText(const std::exception_ptr &error);
QString errorText(const std::exception &error);
// What a user can act on: the core's own message (its code when it gave none) without the call's
// machinery; the full text (errorText) belongs in the log.
QString userErrorText(const std::exception_ptr &error);
QString userErrorText(const std::exception &error);

// ---- Session stream items ----

struct EventToUI_Event {
  QString field0;
  bool operator==(const EventToUI_Event &o) const { return field0 == o.field0; }
};
struct EventToUI_Rgba {
  int64_t field0 = 0;
  bool operator==(const EventToUI_Rgba &o) const { return field0 == o.field0; }
};
struct EventToUI_Texture {
  int64_t field0 = 0;
  bool field1 = false;
  bool operator==(const EventToUI_Texture &o) const { return field0 == o.field0 && field1 == o.field1; }
};
using EventToUI = std::variant<EventToUI_Event, EventToUI_Rgba, EventToUI_Texture>;
QString toString(const EventToUI &item);

// ---- Decoders: one per result type, applied to the data of a success reply ----

void _wire2api_unit(const Host_CObject &raw);
QString _wire2api_String(const Host_CObject &raw);
bool _wire2api_bool(const Host_CObject &raw);
int32_t _wire2api_i32(const Host_CObject &raw);
int64_t _wire2api_i64(const Host_CObject &raw);
uint64_t _wire2api_usize(const Host_CObject &raw);
double _wire2api_f64(const Host_CObject &raw);
std::optional<QString> _wire2api_opt_String(const Host_CObject &raw);
std::optional<bool> _wire2api_opt_box_autoadd_bool(const Host_CObject &raw);
std::optional<int32_t> _wire2api_opt_box_autoadd_i32(const Host_CObject &raw);
std::optional<QList<int32_t>> _wire2api_opt_int_32_list(const Host_CObject &raw);
QStringList _wire2api_StringList(const Host_CObject &raw);
EventToUI _wire2api_event_to_ui(const Host_CObject &raw);

// Any message object as JSON (failure details) and as text ("Unsupported message" errors).
nlohmann::json hostObjectToJson(const Host_CObject &raw);
QString hostObjectToText(const Host_CObject &raw);

// ---- Streams ----

// A single-subscription stream of a core operation. Nothing reaches the core until `listen`;
// destroying the stream or calling `cancel` closes its port (the core is not told).
template <typename T>
class CoreStream {
 public:
  using Decoder = T (*)(const Host_CObject &);
  using Starter = std::function<void(int64_t port)>;
  using ItemFn = std::function<void(const T &)>;
  using ErrorFn = std::function<void(const std::exception_ptr &)>;
  using DoneFn = std::function<void()>;

  CoreStream(QString op, QString portName, cv::WindowContext *context, Decoder decode, Starter start)
      : state_(std::make_shared<State>()) {
    state_->op = std::move(op);
    state_->portName = std::move(portName);
    state_->context = context;
    state_->decode = decode;
    state_->start = std::move(start);
  }
  ~CoreStream() { cancel(); }
  CoreStream(const CoreStream &) = delete;
  CoreStream &operator=(const CoreStream &) = delete;

  const QString &portName() const { return state_->portName; }
  bool isDone() const { return state_->done; }

  // Starts the call. Items, then at most one error, then `done` (also after an error).
  void listen(ItemFn onItem, ErrorFn onError = {}, DoneFn onDone = {}) {
    if (state_->listened) throw CoreBridgeError(QStringLiteral("Stream has already been listened to."));
    state_->listened = true;
    state_->onItem = std::move(onItem);
    state_->onError = std::move(onError);
    state_->onDone = std::move(onDone);
    std::weak_ptr<State> weak = state_;
    state_->port = cv::MessagePorts::open(
        state_->context, [weak](cv::HostObjectPtr msg) {
          if (auto s = weak.lock()) handle(s, *msg);
        },
        false);
    try {
      state_->start(state_->port);
    } catch (...) {
      fail(state_, std::current_exception());
    }
  }

  void cancel() {
    if (state_->port) cv::MessagePorts::close(state_->port);
    state_->port = 0;
    state_->done = true;
  }

 private:
  struct State {
    QString op;
    QString portName;
    cv::WindowContext *context = nullptr;
    Decoder decode = nullptr;
    Starter start;
    ItemFn onItem;
    ErrorFn onError;
    DoneFn onDone;
    int64_t port = 0;
    bool listened = false;
    bool done = false;
  };

  static void finish(const std::shared_ptr<State> &s) {
    if (s->port) cv::MessagePorts::close(s->port);
    s->port = 0;
    if (s->done) return;
    s->done = true;
    if (s->onDone) s->onDone();
  }
  static void fail(const std::shared_ptr<State> &s, const std::exception_ptr &e) {
    if (s->done) return;
    if (s->port) cv::MessagePorts::close(s->port);
    s->port = 0;
    if (s->onError) s->onError(e);
    finish(s);
  }
  static void handle(const std::shared_ptr<State> &s, const Host_CObject &msg);

  std::shared_ptr<State> state_;
};

// ---- Wire, platform, impl ----

class CorvaneWire {
 public:
  using Lookup = std::function<void *(const char *name)>;
  explicit CorvaneWire(Lookup lookup);

  // The entry point of an operation; a missing export throws every time it is asked for.
  template <typename F>
  F resolve(CvOpId op) {
    void *&fn = entries_[op];
    if (!fn) fn = lookupOrThrow(QByteArray("wire_") + cv_ops[op].name);
    return reinterpret_cast<F>(fn);
  }
  // A support export, resolved on first use like the operations.
  void *support(const char *name);

 private:
  void *lookupOrThrow(const QByteArray &name);
  Lookup lookup_;
  std::vector<void *> entries_;
  QHash<QByteArray, void *> support_;
};

class CorvanePlatform {
 public:
  CorvanePlatform(cv::WindowContext &context, CorvaneWire &wire);

  wire_uint_8_list *api2wire_uint_8_list(const char *data, int32_t len);
  wire_uint_8_list *api2wire_String(const QString &s);
  wire_uint_8_list *api2wire_opt_String(const std::optional<QString> &s);
  wire_uint_8_list *api2wire_Uuid(const QUuid &id);
  wire_StringList *api2wire_StringList(const QStringList &list);
  wire_int_32_list *api2wire_int_32_list(const QList<int32_t> &list);

  template <typename T, typename Call>
  QFuture<T> callAsync(T (*decode)(const Host_CObject &), Call &&call);
  template <typename T, typename Call>
  T callSync(T (*decode)(const Host_CObject &), Call &&call);
  // An asynchronous call of `op` whose answer carries nothing and is waited for by nobody.
  template <typename Call>
  void callAsyncLogged(const char *op, Call &&call);

  // "<prefix><operation>_<n>", n counting the streams of that operation in this window.
  QString nextStreamName(const char *op);

  cv::WindowContext &context() { return context_; }
  CorvaneWire &wire() { return wire_; }

 private:
  void freeSyncReturn(WireSyncReturn r);
  cv::WindowContext &context_;
  CorvaneWire &wire_;
  QHash<QByteArray, int> streamCounters_;
};

// Picks the generated form of an asynchronous call that makes no future: its answer is dropped and
// a failure is logged as "<operation> failed: <message>". For calls made per pointer move or key,
// where the future and a continuation on it would cost more than the call itself.
struct ForgetLogged {};

class CorvaneImpl {
 public:
  // Built once per window context over the library's symbol lookup.
  CorvaneImpl(cv::WindowContext &context, CorvaneWire::Lookup lookup);
  CorvanePlatform &platform() { return platform_; }

#include "bridge_ops.gen.h"

 private:
  CorvaneWire wire_;
  CorvanePlatform platform_;
};

// ---- Template definitions ----

namespace cvbridge_detail {
// Reads a reply list: returns its action and checks its shape; throws for malformed messages.
int64_t replyAction(const Host_CObject &msg);
[[noreturn]] void throwUnsupported(const Host_CObject &msg);
CoreCallError failureOf(const Host_CObject &msg);
const Host_CObject &element(const Host_CObject &list, intptr_t index);
}  // namespace cvbridge_detail

template <typename T>
void CoreStream<T>::handle(const std::shared_ptr<State> &s, const Host_CObject &msg) {
  if (s->done) return;
  try {
    switch (cvbridge_detail::replyAction(msg)) {
      case 0: {
        T item = s->decode(cvbridge_detail::element(msg, 1));
        if (s->onItem) s->onItem(item);
        return;
      }
      case 1:
        throw cvbridge_detail::failureOf(msg);
      case 2:
        finish(s);
        return;
      default:
        cvbridge_detail::throwUnsupported(msg);
    }
  } catch (...) {
    fail(s, std::current_exception());
  }
}

template <typename T, typename Call>
QFuture<T> CorvanePlatform::callAsync(T (*decode)(const Host_CObject &), Call &&call) {
  auto promise = std::make_shared<QPromise<T>>();
  QFuture<T> future = promise->future();
  promise->start();
  const int64_t port = cv::MessagePorts::open(
      &context_,
      [promise, decode](cv::HostObjectPtr msg) {
        try {
          switch (cvbridge_detail::replyAction(*msg)) {
            case 0:
              if constexpr (std::is_void_v<T>) {
                decode(cvbridge_detail::element(*msg, 1));
              } else {
                promise->addResult(decode(cvbridge_detail::element(*msg, 1)));
              }
              break;
            case 1:
              throw cvbridge_detail::failureOf(*msg);
            case 2:
              throw CoreBridgeError(QStringLiteral("Stream ended before a reply"));
            default:
              cvbridge_detail::throwUnsupported(*msg);
          }
        } catch (const QException &e) {
          promise->setException(e);
        } catch (const std::exception &e) {
          promise->setException(CoreBridgeError(QString::fromUtf8(e.what())));
        }
        promise->finish();
      },
      true);
  try {
    call(port);
  } catch (...) {
    cv::MessagePorts::close(port);
    throw;
  }
  return future;
}

namespace cvbridge_detail {
// Handles the one reply of a call made with callAsyncLogged: a failure becomes a log line.
cv::MessagePorts::Handler loggedReplyHandler(const char *op);
}  // namespace cvbridge_detail

template <typename Call>
void CorvanePlatform::callAsyncLogged(const char *op, Call &&call) {
  const int64_t port = cv::MessagePorts::open(&context_, cvbridge_detail::loggedReplyHandler(op), true);
  try {
    call(port);
  } catch (...) {
    cv::MessagePorts::close(port);
    throw;
  }
}

template <typename T, typename Call>
T CorvanePlatform::callSync(T (*decode)(const Host_CObject &), Call &&call) {
  WireSyncReturn r = nullptr;
  try {
    r = call();
  } catch (const std::exception &e) {
    throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"), errorText(e));
  }
  struct Release {
    CorvanePlatform *self;
    WireSyncReturn r;
    ~Release() { self->freeSyncReturn(r); }
  } release{this, r};
  try {
    if (!r) throw CoreBridgeError(QStringLiteral("Synchronous call returned no result"));
    const Host_CObject &ok = cvbridge_detail::element(*r, 1);
    if (!_wire2api_bool(ok))
      throw CoreCallError(QStringLiteral("EXECUTE_SYNC"), _wire2api_String(cvbridge_detail::element(*r, 0)));
    return decode(cvbridge_detail::element(*r, 0));
  } catch (const CoreCallError &) {
    throw;
  } catch (const std::exception &e) {
    throw CoreCallError(QStringLiteral("EXECUTE_SYNC_ABORT"), errorText(e));
  }
}
