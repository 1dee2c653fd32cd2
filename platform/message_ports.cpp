#include "message_ports.h"

#include <QHash>
#include <QMutex>
#include <QSet>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace cv {

namespace {

struct Port {
  QObject *owner = nullptr;
  std::shared_ptr<MessagePorts::Handler> handler;
  bool oneShot = false;
  // Set as the owner is destroyed. The port then takes no message, but its handler stays: it may
  // hold the promise of a call a coroutine still awaits, and dropping it would cancel that future,
  // which QCoro then reads as if it had a result.
  bool ownerGone = false;
};

// The core's thread may still post while the process exits, after static objects are destroyed:
// the table and its lock live until the very end.
QMutex &portMutex() {
  static auto *m = new QMutex;
  return *m;
}
QHash<int64_t, Port> &ports() {
  static auto *p = new QHash<int64_t, Port>;
  return *p;
}
int64_t nextPort = 1;
// Owners whose destruction is watched (one connection each).
QSet<QObject *> &watchedOwners() {
  static auto *w = new QSet<QObject *>;
  return *w;
}

// Runs on the owner's thread as it is destroyed, while it is still a QObject. A post that took the
// lock first has queued its call to the owner, and the owner's destruction drops that with its
// other posted events; a later post finds the owner gone. A QPointer to the owner checked in
// post() would leave a gap: the owner could go between that check and the queueing.
void ownerDestroyed(QObject *owner) {
  QMutexLocker lock(&portMutex());
  watchedOwners().remove(owner);
  for (Port &p : ports())
    if (p.owner == owner) p.ownerGone = true;
}

// Bounds of what a copy takes from the core: a message beyond them arrives as null.
constexpr intptr_t kMaxArrayLength = intptr_t(1) << 24;
constexpr size_t kMaxTypedDataBytes = size_t(1) << 30;
constexpr int kMaxDepth = 64;

// 0 for a kind this side does not know: its element size cannot be guessed.
size_t typedElementSize(int32_t type) {
  switch (type) {
    case Host_TypedData_kUint8:
      return 1;
    case Host_TypedData_kInt32:
      return 4;
    case Host_TypedData_kInt64:
    case Host_TypedData_kFloat64:
      return 8;
    default:
      return 0;
  }
}

void freeCopy(Host_CObject *o) {
  if (!o) return;
  switch (o->type) {
    case Host_CObject_kString:
      std::free(o->value.as_string);
      break;
    case Host_CObject_kArray:
      for (intptr_t i = 0; i < o->value.as_array.length; ++i) freeCopy(o->value.as_array.values[i]);
      std::free(o->value.as_array.values);
      break;
    case Host_CObject_kTypedData:
      std::free(const_cast<uint8_t *>(o->value.as_typed_data.values));
      break;
    case Host_CObject_kExternalTypedData:
      if (o->value.as_external_typed_data.callback)
        o->value.as_external_typed_data.callback(o->value.as_external_typed_data.peer);
      break;
    default:
      break;
  }
  std::free(o);
}

}  // namespace

void HostObjectDeleter::operator()(Host_CObject *obj) const { freeCopy(obj); }

namespace {

// A copy that never reads past what the core describes: unknown typed-data kinds, lengths past the
// bounds, trees nested deeper than kMaxDepth and copies whose memory cannot be had become null.
Host_CObject *copyWithin(const Host_CObject *src, int depth) {
  auto *o = static_cast<Host_CObject *>(std::calloc(1, sizeof(Host_CObject)));
  if (!o || !src || depth > kMaxDepth) return o;  // kind 0: null
  switch (src->type) {
    case Host_CObject_kString: {
      const char *s = src->value.as_string ? src->value.as_string : "";
      const size_t n = std::strlen(s);
      char *copy = static_cast<char *>(std::malloc(n + 1));
      if (!copy) break;
      std::memcpy(copy, s, n + 1);
      o->value.as_string = copy;
      o->type = src->type;
      break;
    }
    case Host_CObject_kArray: {
      const intptr_t n = std::max<intptr_t>(src->value.as_array.length, 0);
      if (n > kMaxArrayLength || (n && !src->value.as_array.values)) break;
      auto **values = static_cast<Host_CObject **>(std::calloc(n ? n : 1, sizeof(Host_CObject *)));
      if (!values) break;
      for (intptr_t i = 0; i < n; ++i) values[i] = copyWithin(src->value.as_array.values[i], depth + 1);
      o->value.as_array = {n, values};
      o->type = src->type;
      break;
    }
    case Host_CObject_kTypedData: {
      const size_t element = typedElementSize(src->value.as_typed_data.type);
      const intptr_t n = src->value.as_typed_data.length;
      if (element == 0 || n < 0 || size_t(n) > kMaxTypedDataBytes / element || (n && !src->value.as_typed_data.values))
        break;
      const size_t bytes = size_t(n) * element;
      auto *buf = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
      if (!buf) break;
      if (bytes) std::memcpy(buf, src->value.as_typed_data.values, bytes);
      o->value.as_typed_data = {src->value.as_typed_data.type, n, buf};
      o->type = src->type;
      break;
    }
    default:
      o->type = src->type;
      o->value = src->value;  // scalars, and external data that stays the poster's until released
      break;
  }
  return o;
}

}  // namespace

HostObjectPtr copyHostObject(const Host_CObject *src) { return HostObjectPtr(copyWithin(src, 0)); }

int64_t MessagePorts::open(QObject *owner, Handler handler, bool oneShot) {
  int64_t id = 0;
  bool watch = false;
  {
    QMutexLocker lock(&portMutex());
    id = nextPort++;
    ports().insert(id, Port{owner, std::make_shared<Handler>(std::move(handler)), oneShot});
    if (owner && !watchedOwners().contains(owner)) {
      watchedOwners().insert(owner);
      watch = true;
    }
  }
  // Ports are opened on their owner's thread: it cannot be destroyed before this connects.
  if (watch) QObject::connect(owner, &QObject::destroyed, [owner] { ownerDestroyed(owner); });
  return id;
}

void MessagePorts::close(int64_t port) {
  QMutexLocker lock(&portMutex());
  ports().remove(port);
}

bool MessagePorts::isOpen(int64_t port) {
  QMutexLocker lock(&portMutex());
  auto it = ports().find(port);
  return it != ports().end() && !it->ownerGone;
}

bool MessagePorts::post(int64_t port, Host_CObject *message) {
  QMutexLocker lock(&portMutex());
  auto it = ports().find(port);
  if (it == ports().end() || !it->owner || it->ownerGone) return false;
  auto copy = std::make_shared<HostObjectPtr>(copyHostObject(message));
  // Queued while the lock is held, so messages to one port keep their posting order.
  QMetaObject::invokeMethod(
      it->owner,
      [port, copy] {
        std::shared_ptr<Handler> handler;
        {
          QMutexLocker inner(&portMutex());
          auto p = ports().find(port);
          if (p == ports().end()) return;  // closed meanwhile: the message is dropped
          handler = p->handler;
          if (p->oneShot) ports().erase(p);
        }
        (*handler)(std::move(*copy));
      },
      Qt::QueuedConnection);
  return true;
}

}  // namespace cv
