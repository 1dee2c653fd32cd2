// The core's answer about a running download: whatever the text, the reading gives either a
// failure, or sizes that are never negative.
#include <QString>

#include "fuzz_entry.h"
#include "models/update_download_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
  const DownloadData d = parseDownloadData(text);
  if (d.failure.isEmpty() && d.error.isEmpty() && !d.downloadedSize) __builtin_trap();
  if ((d.totalSize && *d.totalSize < 0) || (d.downloadedSize && *d.downloadedSize < 0)) __builtin_trap();
  downloadBaseOf(text);
  releasePageAllowed(text, QStringLiteral("corvane.com"));
  return 0;
}
