#include "lock_keys.h"

#include <cstdlib>
#include <mutex>

#ifdef CORVANE_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace cv {

#ifdef CORVANE_HAVE_X11
namespace {

// One connection of our own for reading the indicators, opened on first use; the toolkit's
// connection is not ours to query from here.
// The indicators' places are looked up once; each reading is then one request for all of them.
struct IndicatorReader {
  Display *display = nullptr;
  int caps = -1, num = -1, scroll = -1;
  IndicatorReader() {
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name) return;
    display = XOpenDisplay(name);
    if (!display) return;
    caps = index("Caps Lock");
    num = index("Num Lock");
    scroll = index("Scroll Lock");
  }
  int index(const char *indicator) const {
    int ndx = -1;
    const Atom atom = XInternAtom(display, indicator, False);
    if (atom == None || !XkbGetNamedIndicator(display, atom, &ndx, nullptr, nullptr, nullptr)) return -1;
    return ndx;
  }
  static bool on(unsigned state, int ndx) { return ndx >= 0 && ndx < 32 && (state >> ndx) & 1u; }
};

}  // namespace

LockKeys systemLockKeys() {
  static IndicatorReader *reader = new IndicatorReader();  // kept for the process; the server closes it at exit
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  if (!reader->display) return {};
  unsigned state = 0;
  if (XkbGetIndicatorState(reader->display, XkbUseCoreKbd, &state) != Success) return {};
  return LockKeys{IndicatorReader::on(state, reader->caps), IndicatorReader::on(state, reader->num),
                  IndicatorReader::on(state, reader->scroll)};
}
#else
LockKeys systemLockKeys() { return {}; }
#endif

}  // namespace cv
