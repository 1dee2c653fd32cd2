// The ground the touch gesture recognizers stand on: pointer events as the recognizers see them,
// a clock with one-shot timers (injected, so tests step time by hand), and the arena that decides
// which recognizer wins each pointer, with the routes that carry a pointer's further events to the
// recognizers that follow it. Widget-free: the region that owns the recognizers feeds the events.
//
// Arena rules, per pointer: every interested recognizer joins while the pointer goes down; the
// arena closes after the down. A member may accept (it wins at once, or once the arena closes) or
// reject (it leaves). When a closed arena is left with one member, that member wins. When the
// pointer goes up the arena is swept (the first member wins, the others lose) unless members
// hold it; the sweep then waits until every holder released it or left the arena.
#pragma once

#include <QPointF>
#include <QtGlobal>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

enum class PointerDeviceKind { touch, mouse, stylus, invertedStylus, trackpad, unknown };

struct GesturePointerEvent {
  enum class Type { down, move, up, cancel };
  Type type = Type::down;
  int pointer = 0;
  PointerDeviceKind kind = PointerDeviceKind::touch;
  int buttons = 1;         // 1 primary, 2 secondary, 4 middle
  QPointF position;        // in the window (the recognizers' global coordinates)
  QPointF localPosition;   // in the region
  QPointF delta;           // since this pointer's previous event
};

// Time in milliseconds and one-shot timers. A cancelled or fired timer never runs again.
class GestureClock {
 public:
  virtual ~GestureClock() = default;
  virtual qint64 nowMs() const = 0;
  virtual int startTimer(int ms, std::function<void()> callback) = 0;
  virtual void cancelTimer(int id) = 0;
};

// The event loop's clock (QTimer, monotonic time).
std::unique_ptr<GestureClock> makeEventLoopGestureClock();

// A clock that moves only when told; `advance` runs the timers that come due, in time order.
class ManualGestureClock : public GestureClock {
 public:
  qint64 nowMs() const override { return now_; }
  int startTimer(int ms, std::function<void()> callback) override;
  void cancelTimer(int id) override;
  void advance(qint64 ms);
  int pendingTimers() const { return static_cast<int>(timers_.size()); }

 private:
  struct Due {
    qint64 at;
    std::function<void()> callback;
  };
  qint64 now_ = 1'000'000;
  int nextId_ = 1;
  std::map<int, Due> timers_;
};

// A one-shot timer on a clock, cancelled when it goes.
class GestureTimer {
 public:
  explicit GestureTimer(GestureClock &clock) : clock_(clock) {}
  ~GestureTimer() { cancel(); }
  GestureTimer(const GestureTimer &) = delete;
  GestureTimer &operator=(const GestureTimer &) = delete;
  void start(int ms, std::function<void()> callback);
  void cancel();
  bool isActive() const { return id_ != 0; }

 private:
  GestureClock &clock_;
  int id_ = 0;
};

class GestureArenaMember {
 public:
  virtual ~GestureArenaMember() = default;
  virtual void acceptGesture(int pointer) = 0;
  virtual void rejectGesture(int pointer) = 0;
};

class GestureArena;

// A member's place in one pointer's arena.
struct GestureArenaEntry {
  GestureArena *arena = nullptr;
  int pointer = 0;
  GestureArenaMember *member = nullptr;
  // Accepts or rejects for the member; nothing once the arena has been decided.
  void resolve(bool accepted) const;
};

class GestureArena {
 public:
  using Route = std::function<void(const GesturePointerEvent &)>;

  GestureArenaEntry add(int pointer, GestureArenaMember *member);
  void close(int pointer);
  void sweep(int pointer);
  void hold(int pointer, GestureArenaMember *member);
  void release(int pointer, GestureArenaMember *member);
  void resolve(int pointer, GestureArenaMember *member, bool accepted);
  // Whether the pointer's arena is still undecided.
  bool isOpen(int pointer) const { return arenas_.count(pointer) > 0; }

  void addRoute(int pointer, const void *owner, Route route);
  void removeRoute(int pointer, const void *owner);
  // Gives the event to every route of its pointer (a route removed meanwhile is skipped).
  void route(const GesturePointerEvent &event);
  // A member that goes away leaves every arena and route it was in, without callbacks.
  void forget(GestureArenaMember *member);

 private:
  struct Arena {
    std::vector<GestureArenaMember *> members;
    bool open = true;
    std::vector<GestureArenaMember *> holders;
    bool pendingSweep = false;
    GestureArenaMember *eagerWinner = nullptr;
  };
  void tryResolve(int pointer);
  // Drops the member's hold; sweeps a pending sweep once nobody holds the arena.
  void dropHold(int pointer, GestureArenaMember *member);
  void resolveInFavorOf(int pointer, GestureArenaMember *winner);

  std::map<int, Arena> arenas_;
  std::map<int, std::vector<std::pair<const void *, std::shared_ptr<Route>>>> routes_;
};
