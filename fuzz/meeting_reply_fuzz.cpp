// The meeting service's replies and the stored client list: a reply is an object or nothing, its
// outcome a result or a refusal text, and every loaded client has an e-mail address.
#include <QByteArray>
#include <QString>

#include "fuzz_entry.h"
#include "models/meeting_service.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  if (const auto reply = MeetingService::decode(bytes)) {
    if (!reply->is_object()) __builtin_trap();
    QString refusal;
    if (!MeetingService::resultOf(*reply, &refusal, {}) && refusal.isEmpty()) __builtin_trap();
  }
  for (const MeetingClient &c : MeetingService::parseClients(QString::fromUtf8(bytes)))
    if (c.email.isEmpty()) __builtin_trap();
  return 0;
}
