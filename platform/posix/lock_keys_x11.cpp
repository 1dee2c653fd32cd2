#include "lock_keys.h"

#include <QGuiApplication>
#include <qguiapplication_platform.h>
#include <cstdlib>
#include <mutex>

#ifdef CORVANE_HAVE_X11
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#endif

namespace cv {

#ifdef CORVANE_HAVE_X11
namespace {

// One connection of our own for reading the indicators and the key map, opened on first use; the
// toolkit's connection is not ours to query from here.
// The indicators are read once when the connection opens; from then on the server tells this
// connection of every change (XKB indicator notifications), and a reading takes in whatever has
// arrived on the connection's socket without asking the server: no round trip per key. The server
// sends the notification while it handles the lock key's press, before it sends the toolkit the
// next key, so a key that follows a lock key sees the new state.
struct IndicatorReader {
  Display *display = nullptr;
  int caps = -1, num = -1, scroll = -1;
  int xkbEventBase = -1;  // -1: no notifications, each reading asks the server
  unsigned state = 0;
  IndicatorReader() {
    const char *name = std::getenv("DISPLAY");
    if (!name || !*name) return;
    display = XOpenDisplay(name);
    if (!display) return;
    caps = index("Caps Lock");
    num = index("Num Lock");
    scroll = index("Scroll Lock");
    int opcode = 0, eventBase = 0, errorBase = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
    if (XkbQueryExtension(display, &opcode, &eventBase, &errorBase, &major, &minor) &&
        XkbSelectEvents(display, XkbUseCoreKbd, XkbIndicatorStateNotifyMask, XkbIndicatorStateNotifyMask))
      xkbEventBase = eventBase;
    // The state the notifications then change; read after selecting them so that no change falls between.
    if (XkbGetIndicatorState(display, XkbUseCoreKbd, &state) != Success) state = 0;
  }
  int index(const char *indicator) const {
    int ndx = -1;
    const Atom atom = XInternAtom(display, indicator, False);
    if (atom == None || !XkbGetNamedIndicator(display, atom, &ndx, nullptr, nullptr, nullptr)) return -1;
    return ndx;
  }
  // The state as of the last notification that has reached this process.
  unsigned current() {
    if (xkbEventBase < 0) {
      unsigned now = 0;
      return XkbGetIndicatorState(display, XkbUseCoreKbd, &now) == Success ? now : 0u;
    }
    // Reads what the socket holds without blocking and without a request.
    while (XEventsQueued(display, QueuedAfterReading) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type != xkbEventBase) continue;
      const auto &xkb = reinterpret_cast<const XkbEvent &>(event);
      if (xkb.any.xkb_type == XkbIndicatorStateNotify) state = xkb.indicators.state;
    }
    return state;
  }
  static bool on(unsigned state, int ndx) { return ndx >= 0 && ndx < 32 && (state >> ndx) & 1u; }
};

std::mutex readerMutex;

// Kept for the process; the server closes it at exit. Call with readerMutex held.
IndicatorReader *sharedReader() {
  static IndicatorReader *reader = new IndicatorReader();
  return reader;
}

}  // namespace

LockKeys systemLockKeys() {
  std::lock_guard<std::mutex> lock(readerMutex);
  IndicatorReader *reader = sharedReader();
  if (!reader->display) return {};
  const unsigned state = reader->current();
  return LockKeys{IndicatorReader::on(state, reader->caps), IndicatorReader::on(state, reader->num),
                  IndicatorReader::on(state, reader->scroll)};
}

std::optional<bool> systemKeyHeldDown(unsigned nativeScanCode) {
  // Only the X11 toolkit's scan codes are X key codes of this display.
  if (nativeScanCode < 8 || nativeScanCode > 255 || QGuiApplication::platformName() != QLatin1String("xcb")) return std::nullopt;
  std::lock_guard<std::mutex> lock(readerMutex);
  IndicatorReader *reader = sharedReader();
  if (!reader->display) return std::nullopt;
  char keys[32] = {};
  XQueryKeymap(reader->display, keys);
  return (static_cast<unsigned char>(keys[nativeScanCode / 8]) >> (nativeScanCode % 8) & 1u) != 0;
}

namespace {
int detectableHolds = 0;         // callers holding the request; GUI thread only
bool detectableGranted = false;  // the server said yes to the toolkit's connection

// The toolkit's own Xlib display: the flag belongs to the connection that receives the key events.
Display *toolkitDisplay() {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) return nullptr;
  auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->display() : nullptr;
}
}  // namespace

void holdDetectableAutoRepeat() {
  if (detectableHolds++ > 0) return;
  Display *display = toolkitDisplay();
  if (!display) return;
  Bool supported = False;
  detectableGranted = XkbSetDetectableAutoRepeat(display, True, &supported) && supported;
}

void releaseDetectableAutoRepeat() {
  if (detectableHolds == 0 || --detectableHolds > 0) return;
  if (!detectableGranted) return;
  detectableGranted = false;
  if (Display *display = toolkitDisplay()) XkbSetDetectableAutoRepeat(display, False, nullptr);
}

bool detectableAutoRepeatOn() { return detectableGranted; }
#else
LockKeys systemLockKeys() { return {}; }
std::optional<bool> systemKeyHeldDown(unsigned) { return std::nullopt; }
void holdDetectableAutoRepeat() {}
void releaseDetectableAutoRepeat() {}
bool detectableAutoRepeatOn() { return false; }
#endif

}  // namespace cv
