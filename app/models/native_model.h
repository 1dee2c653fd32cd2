// PlatformFFI: each window's one handle on the core library.
#pragma once

#include <QFuture>
#include <QObject>
#include <QString>
#include <QUuid>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include <QCoroTask>

#include "generated_bridge.h"
#include "native_library.h"
#include "system_info.h"
#include "window_context.h"

enum class WindowsTarget { xp, vista, w7, w8, w8_1, w10, w11 };

// The Windows generation of a build number.
WindowsTarget getWindowsTarget(int buildNumber);
// "WindowsTarget.<name>"
QString toString(WindowsTarget target);

class PlatformFFI : public QObject {
  Q_OBJECT
 public:
  // A handler of a global event: receives the event's JSON object.
  using EventHandler = std::function<QCoro::Task<>(nlohmann::json event)>;

  // The window's instance, created on first use and kept for the window's life.
  static PlatformFFI &of(cv::WindowContext &context);

  // The window's bridge. Reading it before the bridge is built throws CoreBridgeError.
  CorvaneImpl &bind();
  bool hasBind() const { return bind_ != nullptr; }
  // Installs a bridge built elsewhere (tests build one over the stand-in without init).
  void setBind(std::unique_ptr<CorvaneImpl> bind) { bind_ = std::move(bind); }

  cv::WindowContext &context() { return context_; }

  // Opens the core library, builds the bridge, opens the window's global event stream and
  // initialises the core for this window. Throws when the library cannot be opened; every later
  // failure is logged and the window goes on with what was built.
  QCoro::Task<> init(QString appType);

  // The application's version from the package information.
  static QFuture<QString> getVersion();

  // Runs every handler registered for event["name"], one after another; false when there is none.
  QCoro::Task<bool> tryHandle(nlohmann::json event);
  // Adds the handler of `name` and `tag`. An existing tag is kept (false) unless `replace`, in
  // which case the new handler takes the old one's place in the order.
  bool registerEventHandler(const QString &name, const QString &tag, EventHandler handler, bool replace = false);
  void unregisterEventHandler(const QString &name, const QString &tag);
  // The callback for events that no registered handler took; the last one installed wins.
  QFuture<void> setEventCallback(EventHandler callback);

  // Direct frame access: the display's latest RGBA frame as a view of the core's memory (no copy),
  // valid until nextRgba for that display. Nothing when there is no frame function or no frame.
  std::optional<std::span<const uint8_t>> getRgba(const QUuid &sessionId, int32_t display, size_t size);
  void nextRgba(const QUuid &sessionId, int32_t display);
  uint64_t getRgbaSize(const QUuid &sessionId, int32_t display);
  void registerPixelbufferTexture(const QUuid &sessionId, int32_t display, uintptr_t texture);
  void registerGpuTexture(const QUuid &sessionId, int32_t display, uintptr_t texture);

  // The core's text for `name` in `locale`.
  QString translate(const QString &name, const QString &locale);
  // The platform's locale name, read once.
  static QString localeName();

  // Method calls to the UI host do nothing on this platform.
  QFuture<bool> invokeMethod(const QString &method, const QVariant &arguments = {});

  // Values set by init.
  QString appType() const { return appType_; }
  QString documentsDirectory() const { return dir_; }
  QString homeDirectory() const { return homeDir_; }
  int windowsBuildNumber() const { return windowsBuildNumber_; }
  QString version() const { return version_; }

  // The machine facts init asks for (tests install their own before init).
  void setSystemInfo(std::shared_ptr<cv::SystemInfo> info) { systemInfo_ = std::move(info); }

 private:
  explicit PlatformFFI(cv::WindowContext &context);
  QCoro::Task<> initGuarded();
  void startGlobalEventStream();
  QCoro::Task<> handleGlobalEvent(QString text);

  using TaggedHandlers = std::vector<std::pair<QString, EventHandler>>;
  using FrameFunction = const uint8_t *(*)(const char *, int32_t);

  cv::WindowContext &context_;
  cv::NativeLibrary library_;  // declared first: outlives the bridge built over it
  QString dir_;
  QString homeDir_;
  std::map<QString, TaggedHandlers> eventHandlers_;
  std::unique_ptr<CorvaneImpl> bind_;
  QString appType_;
  EventHandler eventCallback_;
  FrameFunction sessionGetRgba_ = nullptr;

  int windowsBuildNumber_ = 0;
  QString version_;
  std::shared_ptr<cv::SystemInfo> systemInfo_;
  std::unique_ptr<CoreStream<QString>> globalEvents_;

  TaggedHandlers *handlersOf(const QString &name);
};
