// The link parser and the launch-command reader: a link of the program's scheme becomes a command
// list, which the reader turns into a request; the input is also read as a command list itself
// (arguments split at NUL bytes). Whatever comes out must name a well-formed peer id.
#include <QString>
#include <QStringList>

#include "common/links.h"
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QByteArray bytes(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const QString text = QString::fromUtf8(bytes);
  if (const auto args = urlLinkToCmdArgs(text)) {
    // Only a well-formed id may come out of a link: a password or key never becomes the id.
    const auto request = readCommandList(*args);
    if (request && !isValidLinkPeerId(request->id)) __builtin_trap();
  }
  QStringList list;
  for (const QByteArray &part : bytes.split('\0')) list << QString::fromUtf8(part);
  readCommandList(list);
  isValidLinkPeerId(text);
  return 0;
}
