// A remote program's terminal output: bytes go through the pre-scanner into the emulator's screen,
// written in pieces whose size the first byte picks, so sequences cut between writes are covered.
// The clipboard requests it finds go through the clipboard policy to a writer that keeps nothing.
#include <QGuiApplication>
#include <QFuture>

#include "fuzz_entry.h"
#include "models/corvane_terminal.h"

// The emulator library answers a status request it does not know (DCS $ q with an unknown name)
// through the format "0$r%.s": the C library reads nothing for a zero-precision %s, but
// AddressSanitizer's printf check reads its argument as a string anyway, and that argument is not
// one. The check is off in this program (the other checks stay; ASAN_OPTIONS can turn it on).
extern "C" const char *__asan_default_options() { return "check_printf=0"; }

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv) {
  static QGuiApplication *app = nullptr;
  if (!app) app = new QGuiApplication(*argc, *argv);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  CorvaneTerminal terminal([] { return TerminalClipboardWritePermission::allowed; }, [](const QString &) {},
                           [](const QString &) {}, [](const QString &) { return QtFuture::makeReadyFuture(true); });
  terminal.resize(40, 12, 8, 16);
  QString replies;
  terminal.onOutput = [&](const QString &text) { replies += text; };
  const char *bytes = reinterpret_cast<const char *>(data) + 1;
  size_t left = size - 1;
  while (left > 0) {
    const size_t n = std::min(piece, left);
    terminal.writeBytes(bytes, n);
    bytes += n;
    left -= n;
  }
  // Every kept line and the screen read back, and the text of the whole buffer.
  for (int64_t line = terminal.firstLine(); line < terminal.screenTop() + terminal.viewHeight(); ++line)
    (void)terminal.lineCells(line);
  (void)terminal.textBetween({terminal.firstLine(), 0}, {terminal.screenTop() + terminal.viewHeight(), 40});
  return 0;
}
