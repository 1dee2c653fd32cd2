// The message-posting facility: numbered ports to which native code posts message objects from any
// thread. Each message is copied at once and handled on the port owner's thread, in posting order.
#pragma once

#include <QObject>
#include <QPointer>
#include <functional>
#include <memory>

#include "corvane_abi.h"

namespace cv {

// An owned deep copy of a posted message object. External typed data keeps pointing at the
// poster's memory and is released through its callback when the copy is dropped. Typed data of an
// unknown kind or of more than 1 GiB, arrays of more than 2^24 elements, nesting deeper than 64
// and copies whose memory cannot be had arrive as null.
struct HostObjectDeleter {
  void operator()(Host_CObject *obj) const;
};
using HostObjectPtr = std::unique_ptr<Host_CObject, HostObjectDeleter>;

HostObjectPtr copyHostObject(const Host_CObject *obj);

class MessagePorts {
 public:
  using Handler = std::function<void(HostObjectPtr)>;

  // Opens a port whose messages are handled by `handler` on `owner`'s thread. A one-shot port
  // closes with its first message: later messages to it are never handled. Once the owner is
  // destroyed the port takes nothing more, and what was queued to it is dropped.
  static int64_t open(QObject *owner, Handler handler, bool oneShot);
  static void close(int64_t port);
  // Whether the port still takes messages.
  static bool isOpen(int64_t port);

  // The function handed to the core: copies the message and queues it to the port's owner.
  static bool post(int64_t port, Host_CObject *message);
};

}  // namespace cv
