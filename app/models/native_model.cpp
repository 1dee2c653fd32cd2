/*
 * Loads the core library, starts it and carries calls and events between it and the program.
 * init() must run first: it opens the library, and initGuarded() creates the bridge object that
 * bind() hands out, attaches the event stream and then makes the start-up calls. Events arrive as
 * JSON text and go to the handlers registered under their name, or to one general callback if
 * there are none. Many steps suspend, so the object checks through a QPointer that it still exists
 * before touching its members again.
 */
#include "native_model.h"

#include <QCoreApplication>
#include <QLocale>
#include <QPointer>
#include <QCoroFuture>
#include <stdexcept>

#include "log.h"
#include "utils/json_limits.h"
#include "window_env.h"

using nlohmann::json;

WindowsTarget getWindowsTarget(int buildNumber) {
  // The first match wins, so the limits must stay in descending order: 22631 is w11, while 19045
  // fails that test and is w10.
  if (buildNumber > 21999) return WindowsTarget::w11;
  if (buildNumber > 10239) return WindowsTarget::w10;
  if (buildNumber > 9599) return WindowsTarget::w8_1;
  if (buildNumber > 9199) return WindowsTarget::w8;
  if (buildNumber > 7600) return WindowsTarget::w7;
  if (buildNumber < 6002) return WindowsTarget::xp;
  return WindowsTarget::vista;
}

QString toString(WindowsTarget target) {
  // The enum's value is the index, so these names must keep the order and number of its entries.
  static const char *const names[] = {"xp", "vista", "w7", "w8", "w8_1", "w10", "w11"};
  return QStringLiteral("WindowsTarget.") + QLatin1String(names[static_cast<int>(target)]);
}

PlatformFFI::PlatformFFI(cv::WindowContext &context) : QObject(&context), context_(context) {}

PlatformFFI &PlatformFFI::of(cv::WindowContext &context) {
  if (auto existing = context.registry().find<PlatformFFI *>()) return **existing;
  auto *ffi = new PlatformFFI(context);  // owned by the context (QObject parent)
  // The shared pointer owns only a cell holding the address, so dropping the registry entry does
  // not delete the object.
  context.registry().put(std::make_shared<PlatformFFI *>(ffi), {}, true);
  return *ffi;
}

CorvaneImpl &PlatformFFI::bind() {
  // bind_ is set in the middle of initGuarded(), so calls before that point, or after a start-up
  // that failed earlier, end here.
  if (!bind_) throw CoreBridgeError(QStringLiteral("LateInitializationError: Field '_ffiBind' has not been initialized."));
  return *bind_;
}

// ---- Start-up ----

QCoro::Task<> PlatformFFI::init(QString appType) {
  appType_ = appType;
  // Only the library in the program's own folder is ever opened: no search path is consulted.
  const QString path = cv::NativeLibrary::corePathInProgramFolder();
  // A library that cannot be opened is the failure that reaches the caller as an exception; errors
  // in the guarded part below are only logged, and init() then still completes.
  if (!library_.open(path))
    throw CoreBridgeError(QStringLiteral("Failed to load ") + path + QStringLiteral(": ") + library_.errorString());
  cv::log(QStringLiteral("initializing FFI ") + appType);

  QPointer<PlatformFFI> self(this);
  try {
    co_await initGuarded();
  } catch (...) {
    cv::log(QStringLiteral("initialize failed: ") + errorText(std::current_exception()));
  }
  if (!self) co_return;
  const QString v = co_await getVersion();
  if (self) version_ = v;
}

QCoro::Task<> PlatformFFI::initGuarded() {
  // Looked up before anything else is built: if the symbol is missing, no bridge is created and
  // bind() keeps throwing.
  sessionGetRgba_ = reinterpret_cast<FrameFunction>(library_.resolve("session_get_rgba"));
  if (!sessionGetRgba_) throw CoreBridgeError(QStringLiteral("Failed to lookup symbol 'session_get_rgba'"));

  // A systemInfo_ set beforehand takes the place of the platform's own source.
  const std::shared_ptr<cv::SystemInfo> info = systemInfo_ ? systemInfo_ : cv::SystemInfo::platformDefault();
  try {
    dir_ = info->documentsDirectory();
  } catch (...) {
    // Not fatal: dir_ keeps the value it had and start-up goes on with it.
    cv::log(QStringLiteral("Failed to get documents directory: ") + errorText(std::current_exception()));
  }

  const cv::NativeLibrary *library = &library_;
  // The resolver holds a pointer to library_, not a copy, so it is usable only while this object
  // lives.
  bind_ = std::make_unique<CorvaneImpl>(context_, [library](const char *name) { return library->resolve(name); });
  // Listening starts before the start-up calls below, so events they raise already have a
  // receiver.
  startGlobalEventStream();

  QString name = QStringLiteral("unknown");
  try {
    // Read before the name, so a failing name lookup still leaves the build number set while the
    // name falls back to "unknown".
    windowsBuildNumber_ = info->windowsBuildNumber();
    name = info->computerName();
  } catch (...) {
    cv::log(QStringLiteral("get windows device info failed: ") + errorText(std::current_exception()));
    name = QStringLiteral("unknown");
  }
  cv::log(QStringLiteral("_appType:") + appType_ + QStringLiteral(",info1-id:") + name +
          QStringLiteral(",info2-name:") + name + QStringLiteral(",dir:") + dir_);

  QPointer<PlatformFFI> self(this);
  // In a cm window cmInit goes before all the other calls.
  if (WindowEnv::of(context_).currentDesktopType == DesktopType::cm) {
    co_await bind_->cmInit();
    if (!self) co_return;
  }
  // The calls are awaited one by one, so mainInit runs only after id, name and home folder were
  // handed over. Each wait can outlive this object, and bind_ with it, hence the check before
  // every next call.
  co_await bind_->mainDeviceId(name);
  if (!self) co_return;
  co_await bind_->mainDeviceName(name);
  if (!self) co_return;
  co_await bind_->mainSetHomeDir(homeDir_);
  if (!self) co_return;
  co_await bind_->mainInit(dir_, QString());
}

QFuture<QString> PlatformFFI::getVersion() {
  return QtFuture::makeReadyFuture(QCoreApplication::applicationVersion());
}

// ---- Global events ----

void PlatformFFI::startGlobalEventStream() {
  // Every remote-desktop window has a stream of its own, so the core can address it.
  QString type = appType_;
  // A remote window with id 3 registers as "remote,3"; other types use their plain name.
  if (type == QLatin1String("remote")) type += QStringLiteral(",") + QString::number(context_.windowId());
  globalEvents_ = bind_->startGlobalEventStream(type);
  // The stream may still deliver after this object is gone; the captured QPointer then turns the
  // event into nothing.
  QPointer<PlatformFFI> self(this);
  globalEvents_->listen(
      [self](const QString &text) {
        // Each event runs in its own task so that a slow handler does not hold back the next one.
        if (self) self->handleGlobalEvent(text);
      },
      [](const std::exception_ptr &error) {
        cv::log(QStringLiteral("global event stream failed: ") + errorText(error));
      });
}

// The text is taken by value because the listener returns while this task may still be waiting.
// Nobody awaits the task, so every exception, also one from a handler, is caught and logged here.
QCoro::Task<> PlatformFFI::handleGlobalEvent(QString text) {
  QPointer<PlatformFFI> self(this);
  try {
    json event = parseBoundedJson(text.toStdString());
    if (!event.is_object()) throw std::runtime_error("the event is not a JSON object");
    const bool handled = co_await tryHandle(event);
    // The general callback sees only events that no registered handler took.
    if (self && !handled && eventCallback_) {
      const EventHandler callback = eventCallback_;  // stays alive even if replaced meanwhile
      co_await callback(std::move(event));
    }
  } catch (...) {
    cv::log(QStringLiteral("json.decode fail(): ") + errorText(std::current_exception()));
  }
}

PlatformFFI::TaggedHandlers *PlatformFFI::handlersOf(const QString &name) {
  auto it = eventHandlers_.find(name);
  // Null means the name was never registered. Unregistering leaves the entry in place, so an empty
  // list is possible too and callers have to allow for both.
  return it == eventHandlers_.end() ? nullptr : &it->second;
}

QCoro::Task<bool> PlatformFFI::tryHandle(json event) {
  const auto nameIt = event.is_object() ? event.find("name") : event.end();
  if (!event.is_object() || nameIt == event.end() || !nameIt->is_string()) co_return false;
  const QString name = QString::fromStdString(nameIt->get<std::string>());
  const TaggedHandlers *handlers = handlersOf(name);
  if (!handlers || handlers->empty()) co_return false;

  // The tags are copied first because a handler may change the list during a wait, which would
  // break an iteration over it. A new tag added meanwhile gets its first event next time.
  std::vector<QString> tags;
  for (const auto &entry : *handlers) tags.push_back(entry.first);
  QPointer<PlatformFFI> self(this);
  for (const QString &tag : tags) {
    if (!self) break;
    // Look the handler up again: an earlier handler may have removed or replaced it. The copy keeps
    // it alive while it runs, even if it is unregistered meanwhile.
    EventHandler handler;
    if (const TaggedHandlers *current = handlersOf(name)) {
      for (const auto &entry : *current)
        if (entry.first == tag) handler = entry.second;
    }
    // Handlers of one event run one after another in the order they were registered; an exception
    // from one leaves the later ones out.
    if (handler) co_await handler(event);
  }
  co_return true;
}

bool PlatformFFI::registerEventHandler(const QString &name, const QString &tag, EventHandler handler,
                                       bool replace) {
  cv::log(QStringLiteral("registerEventHandler ") + name + QStringLiteral(" ") + tag);
  // The lookup creates the entry for a new name. Each tag occurs once per name: a second
  // registration either replaces the handler in its old position or, with replace off, changes
  // nothing and returns false.
  TaggedHandlers &handlers = eventHandlers_[name];
  for (auto &entry : handlers) {
    if (entry.first != tag) continue;
    if (!replace) return false;
    entry.second = std::move(handler);
    return true;
  }
  handlers.emplace_back(tag, std::move(handler));
  return true;
}

void PlatformFFI::unregisterEventHandler(const QString &name, const QString &tag) {
  cv::log(QStringLiteral("unregisterEventHandler ") + name + QStringLiteral(" ") + tag);
  // An unknown name or tag is no error; nothing is removed.
  if (TaggedHandlers *handlers = handlersOf(name)) {
    std::erase_if(*handlers, [&tag](const auto &entry) { return entry.first == tag; });
  }
}

QFuture<void> PlatformFFI::setEventCallback(EventHandler callback) {
  eventCallback_ = std::move(callback);
  return QtFuture::makeReadyFuture();
}

// ---- Frames and textures ----

std::optional<std::span<const uint8_t>> PlatformFFI::getRgba(const QUuid &sessionId, int32_t display, size_t size) {
  // Gives no frame before start-up instead of throwing, unlike the calls below that go through
  // bind().
  if (!sessionGetRgba_) return std::nullopt;
  const QByteArray id = sessionId.toString(QUuid::WithoutBraces).toUtf8();  // NUL-terminated copy
  const uint8_t *frame = sessionGetRgba_(id.constData(), display);
  if (!frame) return std::nullopt;
  // No pixels are copied: the span points at the memory the library returned. Its length is the
  // caller's size, which must not exceed what the frame holds.
  return std::span<const uint8_t>(frame, size);
}

void PlatformFFI::nextRgba(const QUuid &sessionId, int32_t display) {
  bind().sessionNextRgba(sessionId, static_cast<uintptr_t>(display));
}

uint64_t PlatformFFI::getRgbaSize(const QUuid &sessionId, int32_t display) {
  return bind().sessionGetRgbaSize(sessionId, static_cast<uintptr_t>(display));
}

void PlatformFFI::registerPixelbufferTexture(const QUuid &sessionId, int32_t display, uintptr_t texture) {
  bind().sessionRegisterPixelbufferTexture(sessionId, static_cast<uintptr_t>(display), texture);
}

void PlatformFFI::registerGpuTexture(const QUuid &sessionId, int32_t display, uintptr_t texture) {
  bind().sessionRegisterGpuTexture(sessionId, static_cast<uintptr_t>(display), texture);
}

// ---- Texts ----

QString PlatformFFI::translate(const QString &name, const QString &locale) { return bind().translate(name, locale); }

QString PlatformFFI::localeName() { return QLocale::system().name(); }

// Answers with a finished future holding false, whatever the method and arguments.
QFuture<bool> PlatformFFI::invokeMethod(const QString &method, const QVariant &arguments) {
  Q_UNUSED(method);
  Q_UNUSED(arguments);
  return QtFuture::makeReadyFuture(false);
}
