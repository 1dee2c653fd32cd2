// The desktop's screen saver is asked not to start through its freedesktop Inhibit call over the
// session bus. Without QtDBus in the build the request is only logged.
#include <QString>

#include "keep_awake.h"
#include "log.h"

#ifdef CORVANE_HAVE_QTDBUS
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QCoreApplication>
#endif

namespace cv {

namespace {

#ifdef CORVANE_HAVE_QTDBUS
// Holds at most one inhibition, known by the cookie the Inhibit call returned; turning off hands
// that cookie back, and so does destruction.
class ScreenSaverInhibit : public KeepAwake {
 public:
  ~ScreenSaverInhibit() override {
    if (cookie_) setEnabled(false);
  }
  bool setEnabled(bool on) override {
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Tested before the cookie, so without a bus even an "off" with nothing held returns false.
    // The cookie is kept, and a later "off" can still hand it back.
    if (!bus.isConnected()) {
      log(QStringLiteral("keep awake: no session bus, ") + (on ? QStringLiteral("on") : QStringLiteral("off")) +
          QStringLiteral(" not applied"));
      return false;
    }
    QDBusInterface screenSaver(QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("/org/freedesktop/ScreenSaver"),
                               QStringLiteral("org.freedesktop.ScreenSaver"), bus);
    if (on) {
      // A second Inhibit would overwrite the first cookie, which could then no longer be handed
      // back.
      if (cookie_) return true;
      QString app = QCoreApplication::applicationName();
      if (app.isEmpty()) app = QStringLiteral("Taveron");
      // The call blocks until the answer comes; an error or an answer that is not a uint makes the
      // reply invalid.
      const QDBusReply<uint> reply =
          screenSaver.call(QStringLiteral("Inhibit"), app, QStringLiteral("Outgoing remote session"));
      if (!reply.isValid()) {
        log(QStringLiteral("keep awake: Inhibit failed: ") + reply.error().message());
        return false;
      }
      cookie_ = reply.value();
      return true;
    }
    if (!cookie_) return true;
    const QDBusMessage reply = screenSaver.call(QStringLiteral("UnInhibit"), cookie_);
    // Cleared whatever the answer: after a failed UnInhibit the next "off" returns true without a
    // call, and the next "on" asks for a new cookie.
    cookie_ = 0;
    if (reply.type() == QDBusMessage::ErrorMessage) {
      log(QStringLiteral("keep awake: UnInhibit failed: ") + reply.errorMessage());
      return false;
    }
    return true;
  }

 private:
  // 0 means nothing is held.
  uint cookie_ = 0;
};
#else
class LoggingKeepAwake : public KeepAwake {
 public:
  bool setEnabled(bool on) override {
    log(QStringLiteral("keep awake: not supported in this build, ") +
        (on ? QStringLiteral("on") : QStringLiteral("off")) + QStringLiteral(" ignored"));
    return false;
  }
};
#endif

}  // namespace

// The build picks the class; a missing bus shows only when setEnabled returns false.
std::unique_ptr<KeepAwake> KeepAwake::create() {
#ifdef CORVANE_HAVE_QTDBUS
  return std::make_unique<ScreenSaverInhibit>();
#else
  return std::make_unique<LoggingKeepAwake>();
#endif
}

}  // namespace cv
