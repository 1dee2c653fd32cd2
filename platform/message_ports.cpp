#include "message_ports.h"

#include <QHash>
#include <QMutex>
#include <cstdlib>
#include <cstring>

namespace cv {

namespace {

struct Port {
  QPointer<QObject> owner;
  std::shared_ptr<MessagePorts::Handler> handler;
  bool oneShot = false;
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

size_t typedElementSize(int32_t type) {
  switch (type) {
    case Host_TypedData_kUint8:
      return 1;
    case Host_TypedData_kInt32:
      return 4;
    default:
      return 8;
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

HostObjectPtr copyHostObject(const Host_CObject *src) {
  auto *o = static_cast<Host_CObject *>(std::calloc(1, sizeof(Host_CObject)));
  if (!src) return HostObjectPtr(o);  // kind 0: null
  o->type = src->type;
  switch (src->type) {
    case Host_CObject_kString: {
      const char *s = src->value.as_string ? src->value.as_string : "";
      const size_t n = std::strlen(s);
      o->value.as_string = static_cast<char *>(std::malloc(n + 1));
      std::memcpy(o->value.as_string, s, n + 1);
      break;
    }
    case Host_CObject_kArray: {
      const intptr_t n = src->value.as_array.length > 0 ? src->value.as_array.length : 0;
      o->value.as_array.length = n;
      o->value.as_array.values = static_cast<Host_CObject **>(std::calloc(n ? n : 1, sizeof(Host_CObject *)));
      for (intptr_t i = 0; i < n; ++i) o->value.as_array.values[i] = copyHostObject(src->value.as_array.values[i]).release();
      break;
    }
    case Host_CObject_kTypedData: {
      const intptr_t n = src->value.as_typed_data.length > 0 ? src->value.as_typed_data.length : 0;
      const size_t bytes = static_cast<size_t>(n) * typedElementSize(src->value.as_typed_data.type);
      auto *buf = static_cast<uint8_t *>(std::malloc(bytes ? bytes : 1));
      if (bytes && src->value.as_typed_data.values) std::memcpy(buf, src->value.as_typed_data.values, bytes);
      o->value.as_typed_data = {src->value.as_typed_data.type, n, buf};
      break;
    }
    default:
      o->value = src->value;  // scalars, and external data that stays the poster's until released
      break;
  }
  return HostObjectPtr(o);
}

int64_t MessagePorts::open(QObject *owner, Handler handler, bool oneShot) {
  QMutexLocker lock(&portMutex());
  const int64_t id = nextPort++;
  ports().insert(id, Port{owner, std::make_shared<Handler>(std::move(handler)), oneShot});
  return id;
}

void MessagePorts::close(int64_t port) {
  QMutexLocker lock(&portMutex());
  ports().remove(port);
}

bool MessagePorts::isOpen(int64_t port) {
  QMutexLocker lock(&portMutex());
  return ports().contains(port);
}

bool MessagePorts::post(int64_t port, Host_CObject *message) {
  QMutexLocker lock(&portMutex());
  auto it = ports().find(port);
  if (it == ports().end() || !it->owner) return false;
  auto copy = std::make_shared<HostObjectPtr>(copyHostObject(message));
  // Queued while the lock is held, so messages to one port keep their posting order.
  QMetaObject::invokeMethod(
      it->owner.data(),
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
