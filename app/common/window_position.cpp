/*
 * Saves window frames as JSON text under a key per kind of window, and places windows by them
 * again. A save reads the live frame, compares it with the last one noted for that kind and window
 * id, and starts a debounce timer; when it fires, or on a flush, the text goes to the local
 * options and then to the window's peers. A restore reads the peer's or the kind's text, corrects
 * size and position and applies them. A count of writes under way and the idle signal let a flush
 * wait for writes it did not start.
 */
#include "common/window_position.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <qcoro/qcorofuture.h>
#include <qcoro/qcorosignal.h>

#include "generated_bridge.h"
#include "log.h"
#include "models/native_model.h"
#include "common/state_model.h"
#include "utils/task_helpers.h"
#include "multi_window.h"
#include "utils/multi_window_manager.h"
#include "utils/json_limits.h"

namespace {

// Any non-empty value of this variable turns restoring off; saving does not look at it.
const QString kDisableRestoreEnv = QStringLiteral("DISABLE_CORVANE_RESTORE_WINDOW_POSITION");
const QString kSubWindowIdMissing =
    QStringLiteral("Error: windowId cannot be null when saving positions for sub window");

// Every store of the process, so that all pending writes can be flushed before it ends.
QList<QPointer<WindowPositionStore>> &liveStores() {
  // The constructor adds a store and the destructor removes it; flushAll walks the list.
  static QList<QPointer<WindowPositionStore>> stores;
  return stores;
}

// A missing key and an explicit null both mean absent. A value of another kind throws, which makes
// loadFromString drop the whole frame rather than one field.
std::optional<double> numberField(const nlohmann::json &o, const char *key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_number()) throw std::runtime_error(std::string("\"") + key + "\" is not a number");
  return it->get<double>();
}

std::optional<bool> boolField(const nlohmann::json &o, const char *key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::nullopt;
  if (!it->is_boolean()) throw std::runtime_error(std::string("\"") + key + "\" is not a bool");
  return it->get<bool>();
}

// Numbers as the frame's JSON writes them (1280.0), "null" when absent.
template <typename T>
QString text(const std::optional<T> &v) {
  if (!v) return QStringLiteral("null");
  return QString::fromStdString(nlohmann::json(*v).dump());
}

bool remoteLike(WindowType type) { return type == WindowType::RemoteDesktop || type == WindowType::ViewCamera; }

// A switch that cannot be read counts as off, so a failing call leads to the plain "wm_" keys and
// to the behaviour of an unrestricted build.
bool buildSwitch(CorvaneImpl &bind, bool (CorvaneImpl::*ask)()) {
  try {
    return (bind.*ask)();
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to read a build switch: ") + errorText(e));
    return false;
  }
}

}  // namespace

// ---- LastWindowPosition ----

std::optional<LastWindowPosition> LastWindowPosition::loadFromString(const QString &text) {
  if (text.isEmpty()) return std::nullopt;
  try {
    const nlohmann::json o = parseBoundedJson(text.toStdString());
    if (!o.is_object()) throw std::runtime_error("not an object");
    LastWindowPosition p;
    p.width = numberField(o, "width");
    p.height = numberField(o, "height");
    p.offsetWidth = numberField(o, "offsetWidth");
    p.offsetHeight = numberField(o, "offsetHeight");
    p.isMaximized = boolField(o, "isMaximized");
    p.isFullscreen = boolField(o, "isFullscreen");
    return p;
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to load LastWindowPosition \"") + text + QStringLiteral("\" ") +
            QString::fromUtf8(e.what()));
    return std::nullopt;
  }
}

// An ordered object keeps the order of insertion, where the plain json type would sort the keys.
// Absent values become null, which the field readers turn back into absent, so a frame survives
// the round trip unchanged.
nlohmann::ordered_json LastWindowPosition::toJson() const {
  auto num = [](const std::optional<double> &v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); };
  auto flag = [](const std::optional<bool> &v) { return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(); };
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["width"] = num(width);
  o["height"] = num(height);
  o["offsetWidth"] = num(offsetWidth);
  o["offsetHeight"] = num(offsetHeight);
  o["isMaximized"] = flag(isMaximized);
  o["isFullscreen"] = flag(isFullscreen);
  return o;
}

QString LastWindowPosition::toString() const { return QString::fromStdString(toJson().dump()); }

// Incoming is asked first and wins if both switches are on. The prefix is part of the stored key,
// so changing it would orphan the frames saved so far.
QString windowFramePrefix(CorvaneImpl &bind) {
  QString prefix = QStringLiteral("wm_");
  if (buildSwitch(bind, &CorvaneImpl::isIncomingOnly)) return prefix + QStringLiteral("incoming_");
  if (buildSwitch(bind, &CorvaneImpl::isOutgoingOnly)) return prefix + QStringLiteral("outgoing_");
  return prefix;
}

QString windowFrameKey(CorvaneImpl &bind, WindowType type) { return windowFramePrefix(bind) + nameOf(type); }

// ---- WindowPositionStore ----

WindowPositionStore &WindowPositionStore::of(cv::WindowContext &context) {
  // The registry holds a shared cell with a plain pointer in it, not the store itself: the store
  // is a child of the context and is deleted with it.
  if (auto found = context.registry().find<WindowPositionStore *>(); found && *found) return **found;
  auto *store = new WindowPositionStore(context);
  context.registry().put(std::make_shared<WindowPositionStore *>(store), {}, true);
  return *store;
}

WindowPositionStore::WindowPositionStore(cv::WindowContext &context) : QObject(&context), context_(context) {
  // The default asks for the available geometry, which leaves out task bars and docks, on each
  // call, so screens plugged in later are seen. It is a replaceable member so that a test can
  // supply its own areas.
  screenAreas = [] {
    QList<QRectF> areas;
    for (QScreen *s : QGuiApplication::screens()) areas.append(QRectF(s->availableGeometry()));
    return areas;
  };
  liveStores().append(this);
  // A write still waiting for its debounce goes to the core before the event loop ends, and before
  // the window's context goes away.
  if (QCoreApplication *app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { startPendingWrites(); });
  connect(&context, &cv::WindowContext::aboutToBeDestroyed, this, [this] { startPendingWrites(); });
}

WindowPositionStore::~WindowPositionStore() { liveStores().removeAll(this); }

// Turns each running debounce into a write at once, without waiting for the result. The timer is
// stopped first, or the same frame would be written again when it fired.
void WindowPositionStore::startPendingWrites() {
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (!it->timer || !it->timer->isActive()) continue;
    it->timer->stop();
    // The write's first step, the core call, runs before this returns.
    startWrite(static_cast<WindowType>(it.key().first),
               it.key().second < 0 ? std::nullopt : std::optional<int>(it.key().second));
  }
}

// Creates the slot on first use, with -1 standing for an absent window id. The reference points
// into the hash, and a later insertion can move the entries, so it must not be kept across a
// co_await.
WindowPositionStore::Slot &WindowPositionStore::slot(WindowType type, std::optional<int> windowId) {
  return slots_[SlotKey(static_cast<int>(type), windowId.value_or(-1))];
}

// A frame counts as pending from the start of its debounce until its write has ended, peers
// included.
bool WindowPositionStore::hasPendingWrites() const {
  for (const Slot &s : slots_)
    if (s.timer && s.timer->isActive()) return true;
  return writing_ > 0;
}

// The timer is bound to this store, so an action still waiting when the store is destroyed never
// runs.
void WindowPositionStore::later(std::function<void()> action) { QTimer::singleShot(stateDelayMs, this, std::move(action)); }

void WindowPositionStore::startWrite(WindowType type, std::optional<int> windowId) {
  spawnLogged(write(type, windowId), QStringLiteral("Saving frame"));
}

std::optional<LastWindowPosition> WindowPositionStore::readKindFrame(CorvaneImpl &bind, const QString &key) {
  return LastWindowPosition::loadFromString(bind.getLocalUiOption(key));
}

// Notes the window's present frame and writes it later, or at once with `flush`. A missing id, a
// hidden window or a position out of range ends the call before the slot is touched, so the frame
// noted earlier stays in force.
QCoro::Task<> WindowPositionStore::saveWindowPosition(WindowType type, std::optional<int> windowId, bool flush) {
  if (type != WindowType::Main && !windowId) {
    cv::log(kSubWindowIdMissing);
    co_return;
  }
  auto f = cv::MultiWindow::of(context_);
  if (!f) co_return;
  CorvaneImpl &bind = PlatformFFI::of(context_).bind();
  // The main window is addressed as 0 whatever id was passed.
  const int id = type == WindowType::Main ? 0 : *windowId;

  // Full screen is the window's own state; a window saved by another one (the main window closing
  // its sub-windows) is asked through the facility.
  const bool isFullscreen =
      id == context_.windowId() ? StateGlobal::instance(context_).fullscreen() : f->isFullScreen(id);
  bool isMaximized = false;
  if (type == WindowType::Main)
    isMaximized = !buildSwitch(bind, &CorvaneImpl::isIncomingOnly) && f->isMaximized(0);
  else
    isMaximized = f->isMaximized(id);
  const QRectF frame = f->getFrame(id);
  // A null frame has neither width nor height; saving it would overwrite a usable frame with an
  // empty one.
  if (frame.isNull()) {
    cv::log(QStringLiteral("Failed to get frame of window ") + QString::number(id) + QStringLiteral(", it may be hidden"));
    co_return;
  }

  std::optional<QSizeF> size = frame.size();
  std::optional<QPointF> position = frame.topLeft();
  if (isFullscreen || isMaximized) {
    // Keep the normal frame last saved: a maximised window's frame is the screen's.
    size.reset();
    position.reset();
    // Size and position are taken over separately and only as complete pairs. With nothing saved
    // yet they stay absent and are written as null, so just the two flags are recorded.
    if (auto saved = readKindFrame(bind, windowFrameKey(bind, type))) {
      if (saved->width && saved->height) size = QSizeF(*saved->width, *saved->height);
      if (saved->offsetWidth && saved->offsetHeight) position = QPointF(*saved->offsetWidth, *saved->offsetHeight);
    }
  }
  // The limits themselves pass: x = 10000 is saved, x = -10001 is not. This also turns away a
  // minimised window on Windows, which is parked near -32000.
  if (position && (position->x() < -kMaxOffset || position->x() > kMaxOffset || position->y() < -kMaxOffset ||
                   position->y() > kMaxOffset)) {
    cv::log(QStringLiteral("Invalid position: (") + QString::number(position->x()) + QStringLiteral(", ") +
            QString::number(position->y()) + QStringLiteral("), ignore saving position"));
    co_return;
  }

  LastWindowPosition pos;
  if (size) {
    pos.width = size->width();
    pos.height = size->height();
  }
  if (position) {
    pos.offsetWidth = position->x();
    pos.offsetHeight = position->y();
  }
  pos.isMaximized = isMaximized;
  pos.isFullscreen = isFullscreen;

  Slot &s = slot(type, windowId);
  // The comparison is with the frame noted in memory, not with the stored text, so the first save
  // in a process always counts as a change.
  const bool changed = !s.last || *s.last != pos;
  const bool pending = s.timer && s.timer->isActive();
  // An unchanged frame still has work to do when its write is waiting, because a flush must bring
  // that write forward.
  if (!changed && !pending) co_return;
  s.last = pos;
  if (flush) {
    if (s.timer) s.timer->stop();
    co_await write(type, windowId);
    co_return;
  }
  // The running timer already covers this frame; starting it again would only put the write off.
  if (!changed) co_return;
  // One timer serves the slot for good, so its callback can keep the kind and id it was created
  // with.
  if (!s.timer) {
    s.timer = new QTimer(this);
    s.timer->setSingleShot(true);
    connect(s.timer, &QTimer::timeout, this, [this, type, windowId] { startWrite(type, windowId); });
  }
  // Starting a running timer begins the wait anew. With 1000 ms, changes at 0, 400 and 900 ms give
  // one write at 1900 ms, with the last frame.
  s.timer->start(debounceMs);
}

// Stores the slot's noted frame under the kind's key, then copies it to the peers of a
// remote-desktop or camera window. Errors are caught and logged here, so callers that await it go
// on, and the count of writes still drops.
QCoro::Task<> WindowPositionStore::write(WindowType type, std::optional<int> windowId) {
  QPointer<WindowPositionStore> self(this);
  ++writing_;
  // Must run once for each counted write while the store lives: a count that never returned to
  // zero would leave flush waiting for `idle` forever.
  auto done = [self] {
    if (self && --self->writing_ == 0) emit self->idle();
  };
  try {
    const Slot &s = slot(type, windowId);
    if (!s.last) {
      done();
      co_return;
    }
    // A copy, because a save arriving while this coroutine is suspended can change the slot, and
    // the kind and the peers should get the same frame.
    const LastWindowPosition pos = *s.last;
    cv::log(QStringLiteral("Saving frame: ") + text(windowId) + QStringLiteral(": ") + text(pos.width) +
            QStringLiteral("/") + text(pos.height) + QStringLiteral(", offset:") + text(pos.offsetWidth) +
            QStringLiteral("/") + text(pos.offsetHeight) + QStringLiteral(", isMaximized:") + text(pos.isMaximized) +
            QStringLiteral(", isFullscreen:") + text(pos.isFullscreen));
    CorvaneImpl &bind = PlatformFFI::of(context_).bind();
    const QString key = windowFrameKey(bind, type);
    const QString value = pos.toString();
    QPointer<cv::WindowContext> ctx(&context_);
    co_await bind.setLocalUiOption(key, value);
    // The window may have closed during the wait; no member may be touched before this check.
    if (!self || !ctx) co_return;

    if (remoteLike(type) && windowId) {
      QStringList peers;
      if (auto f = cv::MultiWindow::of(context_)) {
        try {
          // Only the window itself knows which peers it shows, and it answers with a
          // comma-separated text. If the question fails the list stays empty: the kind's frame is
          // stored already and only the peer copies are left out.
          const QVariant answer = co_await f->invoke(context_.windowId(), *windowId,
                                                     QStringLiteral("get_remote_list"), QVariant());
          if (!self || !ctx) co_return;
          peers = answer.toString().split(QLatin1Char(','), Qt::SkipEmptyParts);
        } catch (const std::exception &e) {
          if (!self || !ctx) co_return;
          cv::log(QStringLiteral("Failed to get the peers of window ") + QString::number(*windowId) +
                  QStringLiteral(": ") + errorText(e));
        }
      }
      // An absent flag counts as off.
      const bool normal = !pos.isMaximized.value_or(false) && !pos.isFullscreen.value_or(false);
      for (const QString &peer : peers) {
        if (normal) {
          bind.mainSetPeerUiOptionSync(peer, key, value);
          continue;
        }
        // Maximised or full screen: the peer keeps its own normal frame, with the current flags.
        const auto own = LastWindowPosition::loadFromString(bind.mainGetPeerUiOptionSync(peer, key))
                             .value_or(LastWindowPosition{});
        // Each value falls back by itself. A peer with its own width of 1000 keeps it when the
        // kind's frame says 1280; a peer without a saved frame gets 1280.
        LastWindowPosition copy;
        copy.width = own.width ? own.width : pos.width;
        copy.height = own.height ? own.height : pos.height;
        copy.offsetWidth = own.offsetWidth ? own.offsetWidth : pos.offsetWidth;
        copy.offsetHeight = own.offsetHeight ? own.offsetHeight : pos.offsetHeight;
        copy.isMaximized = pos.isMaximized;
        copy.isFullscreen = pos.isFullscreen;
        bind.mainSetPeerUiOptionSync(peer, key, copy.toString());
      }
    }
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to save window position: ") + errorText(e));
  }
  done();
}

// The timers are stopped and their keys collected before the first wait, since saves made during a
// wait can add slots and would invalidate an iterator over the hash. The final loop then waits for
// writes begun elsewhere, such as by a timer that had just fired.
QCoro::Task<> WindowPositionStore::flush() {
  QPointer<WindowPositionStore> self(this);
  QList<SlotKey> due;
  for (auto it = slots_.begin(); it != slots_.end(); ++it)
    if (it->timer && it->timer->isActive()) {
      it->timer->stop();
      due.append(it.key());
    }
  for (const SlotKey &k : due) {
    co_await write(static_cast<WindowType>(k.first), k.second < 0 ? std::nullopt : std::optional<int>(k.second));
    if (!self) co_return;
  }
  while (self && writing_ > 0) co_await qCoro(this, &WindowPositionStore::idle);
}

QCoro::Task<> WindowPositionStore::flushAll() {
  // Works on a copy, since stores can come and go during the waits; the guarded pointers of
  // destroyed ones turn null and are skipped.
  const QList<QPointer<WindowPositionStore>> stores = liveStores();
  for (const auto &store : stores)
    if (store) co_await store->flush();
}

// Accepts the saved position as it is or not at all; it is never shifted, and the caller centres
// the window when there is none.
std::optional<QPointF> WindowPositionStore::visiblePosition(const LastWindowPosition &pos, QSizeF size) const {
  if (!pos.offsetWidth || !pos.offsetHeight) return std::nullopt;
  const QPointF at(*pos.offsetWidth, *pos.offsetHeight);
  const QList<QRectF> areas = screenAreas ? screenAreas() : QList<QRectF>();
  if (!areas.isEmpty()) {
    const QRectF frame(at, size);
    for (const QRectF &area : areas) {
      const QRectF shown = area.intersected(frame);
      // At least 10 by 10 must show on a single screen. On an area 1920 wide, a frame starting at
      // x = 1900 shows 20 and passes, while one at 1915 shows 5 and does not.
      if (shown.width() >= 10 && shown.height() >= 10) return at;
    }
    return std::nullopt;
  }
  // Without screen information one square area is assumed. For a window 1280 wide, x may run from
  // -1270 to 3830 and y from 0 to 3830; a negative y is refused because it would put the top edge
  // out of reach.
  constexpr double kArea = 3840;
  if (at.x() + 10 > kArea || at.y() + 10 > kArea || at.x() + size.width() - 10 < 0 || at.y() < 0) return std::nullopt;
  return at;
}

// Nothing in here waits, so the window is placed before the call returns; only the steps handed to
// `later` come afterwards.
QCoro::Task<> WindowPositionStore::restoreWindowPosition(WindowType type, std::optional<int> windowId,
                                                         std::optional<QString> peerId, std::optional<int> display) {
  CorvaneImpl &bind = PlatformFFI::of(context_).bind();
  if (!bind.mainGetEnv(kDisableRestoreEnv).isEmpty()) co_return;
  if (type != WindowType::Main && !windowId) {
    cv::log(kSubWindowIdMissing);
    co_return;
  }
  auto f = cv::MultiWindow::of(context_);
  if (!f) co_return;
  const QString key = windowFrameKey(bind, type);
  const int id = type == WindowType::Main ? 0 : *windowId;

  std::optional<LastWindowPosition> saved;
  bool peerOwn = false;
  if (remoteLike(type) && peerId) {
    const QString peerText = bind.mainGetPeerUiOptionSync(*peerId, key);
    if (!peerText.isEmpty()) {
      // Set by the presence of a text, not by its being readable: a peer text that fails to load
      // leads to the unsaved case below, not to the kind's frame.
      peerOwn = true;
      saved = LastWindowPosition::loadFromString(peerText);
    }
  }
  if (!peerOwn) saved = readKindFrame(bind, key);
  if (!saved) {
    // Without a frame the main window is centred and a remote-desktop window is maximised after a
    // short delay; other kinds keep the frame they were opened with.
    cv::log(QStringLiteral("No window position saved, trying to center the window."));
    if (type == WindowType::Main) f->center(0);
    else if (type == WindowType::RemoteDesktop) later([f, id] { f->maximize(id); });
    co_return;
  }

  LastWindowPosition lpos = *saved;
  if (remoteLike(type)) {
    // New windows of the same kind open stepped down and right, and so does each further display.
    double shift = peerOwn ? 0.0 : kNewWindowOffset * id;
    if (display) shift += kNewWindowOffset * *display;
    if (lpos.offsetWidth) *lpos.offsetWidth += shift;
    if (lpos.offsetHeight) *lpos.offsetHeight += shift;
  }
  // Width and height are judged separately, and a bad value is replaced, not clamped: a width of
  // 7000 becomes 1280, while 6480 is kept.
  auto sized = [](std::optional<double> v, double fallback) {
    const double value = v.value_or(fallback);
    return value < 1 || value > kMaxSize ? fallback : value;
  };
  const QSizeF size(sized(lpos.width, kDefaultWidth), sized(lpos.height, kDefaultHeight));
  // Tested after the shift and with the corrected size, because the window will really be placed
  // with these values.
  const std::optional<QPointF> position = visiblePosition(lpos, size);
  const bool maximized = lpos.isMaximized.value_or(false);
  const bool fullscreen = lpos.isFullscreen.value_or(false);
  cv::log(QStringLiteral("restore lpos: ") + text(std::optional<double>(size.width())) + QStringLiteral("/") +
          text(std::optional<double>(size.height())) + QStringLiteral(", offset:") +
          text(position ? std::optional<double>(position->x()) : std::nullopt) + QStringLiteral("/") +
          text(position ? std::optional<double>(position->y()) : std::nullopt) + QStringLiteral(", isMaximized: ") +
          text(lpos.isMaximized) + QStringLiteral(", isFullscreen: ") + text(lpos.isFullscreen));

  if (type != WindowType::Main) {
    if (position)
      f->setFrame(id, QRectF(*position, size));
    else
      f->center(id);
    // Full screen goes before maximised when both flags are set.
    if (fullscreen) {
      QPointer<cv::WindowContext> ctx(&context_);
      later([ctx, f, id] {
        // The delayed action can outlive the window's context, hence the guarded pointer.
        if (!ctx) return;
        if (id == ctx->windowId())
          StateGlobal::instance(*ctx).setFullscreen(true);
        else
          forgetLogged(f->invoke(ctx->windowId(), id, QStringLiteral("set_fullscreen"), QStringLiteral("true")),
                       QStringLiteral("set_fullscreen"));
      });
    } else if (maximized) {
      // A frame comes back as it was saved: a remote window closed unmaximised is not maximised.
      later([f, id] { f->maximize(id); });
    }
    co_return;
  }

  const bool incomingOnly = buildSwitch(bind, &CorvaneImpl::isIncomingOnly);
  const bool outgoingOnly = buildSwitch(bind, &CorvaneImpl::isOutgoingOnly);
  // Moves the main window without resizing it, by giving back the size it has now. It holds
  // `position` by reference, so it must not be handed to `later`.
  auto move = [f, &position] {
    if (!position) {
      f->center(0);
      return;
    }
    f->setFrame(0, QRectF(*position, f->getFrame(0).size()));
  };
  // The saved size is not applied here: the window is moved, which decides the screen it fills,
  // and then maximised unless the build is limited to one direction.
  if (maximized) {
    move();
    if (!incomingOnly && !outgoingOnly) f->maximize(0);
    co_return;
  }
  // False only in an incoming-only build, whose main window keeps its own size.
  const bool setsSize = !incomingOnly || outgoingOnly;
  // The size goes first because `move` reads the window's size and sets it again with the
  // position; it is set once more after the move so that the saved size has the last word.
  if (setsSize) f->setSize(size);
  move();
  if (setsSize) f->setSize(size);
}

namespace {
// A finished task for the hooks below to return when the store is gone, so that they need not be
// coroutines.
QCoro::Task<> nothingToDo() { co_return; }
}  // namespace

// Starts with an empty hook, which restoreWindowPositionVia treats as nothing to restore.
WindowPositionSeam &WindowPositionSeam::of(cv::WindowContext &context) {
  auto found = context.registry().find<WindowPositionSeam>();
  if (!found) found = context.registry().put(std::make_shared<WindowPositionSeam>(), {}, true);
  return *found;
}

QCoro::Task<> restoreWindowPositionVia(cv::WindowContext &context, WindowType type, int windowId,
                                       std::optional<QString> peerId, std::optional<int> display) {
  // A copy keeps the callable alive while its task is awaited, even if the seam is given another
  // one meanwhile.
  const RestoreWindowPosition restore = WindowPositionSeam::of(context).restore;
  if (!restore) co_return;
  try {
    co_await restore(context, type, windowId, peerId, display);
  } catch (const std::exception &e) {
    cv::log(QStringLiteral("Failed to restore window position: ") + errorText(e));
  }
}

// Calling it again changes nothing, as hooks that are set are skipped.
void installWindowPositionStore(cv::WindowContext &context) {
  WindowPositionStore &store = WindowPositionStore::of(context);
  // The hooks are kept outside the store and may be called after it is destroyed, so they hold a
  // guarded pointer.
  QPointer<WindowPositionStore> weak(&store);
  // Seams that are set already (a test's recorder) are left as they are. The seams hand back the
  // store's own task instead of being coroutines themselves: a coroutine lambda kept in a
  // std::function and given its text by value has had that text destroyed twice by this compiler.
  if (!WindowPositionSeam::of(context).restore)
    WindowPositionSeam::of(context).restore = [weak](cv::WindowContext &, WindowType type, int windowId,
                                                     std::optional<QString> peerId, std::optional<int> display) {
      return weak ? weak->restoreWindowPosition(type, windowId, std::move(peerId), display) : nothingToDo();
    };
  auto &manager = CorvaneMultiWindowManager::of(context);
  if (!manager.restoreWindowPosition)
    manager.restoreWindowPosition = [weak](WindowType type, int windowId, QString peerId, std::optional<int> display) {
      if (!weak) return nothingToDo();
      std::optional<QString> peer;
      // This hook passes the peer as plain text, with empty meaning none; wrapped as it is, an
      // empty id would be looked up as a peer.
      if (!peerId.isEmpty()) peer = peerId;
      return weak->restoreWindowPosition(type, windowId, std::move(peer), display);
    };
  if (!manager.saveWindowPosition)
    manager.saveWindowPosition = [weak](WindowType type, int windowId) {
    // No flush is asked for, so saves through this hook are debounced, and the caller does not
    // wait for them.
    if (weak) spawnLogged(weak->saveWindowPosition(type, windowId), QStringLiteral("saveWindowPosition"));
  };
}
