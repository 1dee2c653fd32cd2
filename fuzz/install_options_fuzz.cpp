// The core's install options text and a picked folder: the flags read from any text give one of
// the four flag texts, and the joined path ends in the application's name.
#include <QString>

#include "common/install_options.h"
#include "fuzz_entry.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const QString flags = installOptionsText(parseInstallOptions(text));
  if (!flags.isEmpty() && flags != QStringLiteral(" startmenu") && flags != QStringLiteral(" desktopicon") &&
      flags != QStringLiteral(" startmenu desktopicon"))
    __builtin_trap();
  if (!joinInstallPath(text, QStringLiteral("Taveron")).endsWith(QStringLiteral("Taveron"))) __builtin_trap();
  return 0;
}
