// FFI: one connection's session object. The session model grows this class; for now the window's
// global session object only needs to exist and to have its own session id.
#pragma once

#include <QUuid>

class FFI {
 public:
  FFI() : sessionId(QUuid::createUuid()) {}
  explicit FFI(const QUuid &id) : sessionId(id.isNull() ? QUuid::createUuid() : id) {}

  QUuid sessionId;
};
