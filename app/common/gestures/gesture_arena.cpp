/*
 * Provides the clocks and timers for gesture recognition and decides which recognizer wins each
 * pointer. A pointer's arena gathers members through add, is closed after the down and is settled
 * by resolve, by running out of rivals or by sweep; routes carry the pointer's events to their
 * owners separately. Arena and route entries hold raw member pointers, so a member must be taken
 * out with forget before it is destroyed. Callbacks may re-enter the arena, so a decided arena is
 * erased before its members are told.
 */
#include "gesture_arena.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

namespace {

// Real-time clock on QTimer. The map from id to timer lets cancelTimer ignore ids that have fired
// or were cancelled.
class EventLoopGestureClock : public GestureClock {
 public:
  EventLoopGestureClock() { elapsed_.start(); }
  qint64 nowMs() const override { return elapsed_.elapsed(); }
  int startTimer(int ms, std::function<void()> callback) override {
    const int id = nextId_++;
    auto *timer = new QTimer(&owner_);
    timer->setSingleShot(true);
    // The entry is removed before the callback runs, so the callback may start or cancel timers.
    // The QTimer goes through deleteLater, because deleting it inside its own timeout signal would
    // destroy the function being run.
    QObject::connect(timer, &QTimer::timeout, &owner_, [this, id, callback = std::move(callback)] {
      auto it = timers_.find(id);
      if (it == timers_.end()) return;
      it->second->deleteLater();
      timers_.erase(it);
      callback();
    });
    timers_[id] = timer;
    timer->start(ms);
    return id;
  }
  void cancelTimer(int id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    timers_.erase(it);
  }

 private:
  QElapsedTimer elapsed_;
  // Parent of the timers, so those still pending are deleted with the clock and cannot fire into
  // it.
  QObject owner_;
  int nextId_ = 1;
  std::map<int, QTimer *> timers_;
};

}  // namespace

std::unique_ptr<GestureClock> makeEventLoopGestureClock() { return std::make_unique<EventLoopGestureClock>(); }

// ---- ManualGestureClock ----

int ManualGestureClock::startTimer(int ms, std::function<void()> callback) {
  const int id = nextId_++;
  // A negative delay counts as zero: the timer is due at the current time but waits for the next
  // advance.
  timers_[id] = Due{now_ + std::max(0, ms), std::move(callback)};
  return id;
}

void ManualGestureClock::cancelTimer(int id) { timers_.erase(id); }

void ManualGestureClock::advance(qint64 ms) {
  // The end is fixed up front, and timers started by a callback take part as well. With
  // advance(300), a timer due after 100 that starts another of 150 sees that one fire at 250 in
  // the same call.
  const qint64 until = now_ + ms;
  for (;;) {
    // The earliest due timer; among equals the one started first.
    auto next = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it)
      if (it->second.at <= until && (next == timers_.end() || it->second.at < next->second.at)) next = it;
    if (next == timers_.end()) break;
    // Time moves to the due moment first, so nowMs inside the callback reads the moment the timer
    // was set for.
    now_ = std::max(now_, next->second.at);
    auto callback = std::move(next->second.callback);
    timers_.erase(next);
    callback();
  }
  now_ = until;
}

// ---- GestureTimer ----

void GestureTimer::start(int ms, std::function<void()> callback) {
  // Starting again replaces the pending run, so at most one callback is outstanding.
  cancel();
  id_ = clock_.startTimer(ms, [this, callback = std::move(callback)] {
    // Cleared before the callback, which may call start again; clearing afterwards would lose the
    // new id.
    id_ = 0;
    callback();
  });
}

void GestureTimer::cancel() {
  if (id_) clock_.cancelTimer(id_);
  id_ = 0;
}

// ---- GestureArena ----

void GestureArenaEntry::resolve(bool accepted) const {
  if (arena) arena->resolve(pointer, member, accepted);
}

GestureArenaEntry GestureArena::add(int pointer, GestureArenaMember *member) {
  Arena &a = arenas_[pointer];
  // Joining twice keeps the first place. The order matters, as sweep lets the front member win.
  if (std::find(a.members.begin(), a.members.end(), member) == a.members.end()) a.members.push_back(member);
  return GestureArenaEntry{this, pointer, member};
}

void GestureArena::close(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  // From here on, resolve decides at once instead of noting an eager winner.
  it->second.open = false;
  tryResolve(pointer);
}

void GestureArena::sweep(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  if (!it->second.holders.empty()) {
    it->second.pendingSweep = true;
    return;
  }
  // Works on a copy with the arena already erased, so a resolve made from one of the callbacks
  // finds nothing to decide.
  const std::vector<GestureArenaMember *> members = it->second.members;
  arenas_.erase(it);
  if (members.empty()) return;
  members.front()->acceptGesture(pointer);
  for (size_t i = 1; i < members.size(); ++i) members[i]->rejectGesture(pointer);
}

void GestureArena::hold(int pointer, GestureArenaMember *member) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  auto &h = it->second.holders;
  if (std::find(h.begin(), h.end(), member) == h.end()) h.push_back(member);
}

void GestureArena::release(int pointer, GestureArenaMember *member) { dropHold(pointer, member); }

void GestureArena::dropHold(int pointer, GestureArenaMember *member) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  auto &h = it->second.holders;
  h.erase(std::remove(h.begin(), h.end(), member), h.end());
  // The sweep that was put off by a hold is made up for here, once the last holder is gone.
  if (h.empty() && it->second.pendingSweep) sweep(pointer);
}

void GestureArena::resolve(int pointer, GestureArenaMember *member, bool accepted) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Arena &a = it->second;
  auto pos = std::find(a.members.begin(), a.members.end(), member);
  if (pos == a.members.end()) return;
  if (!accepted) {
    // The member leaves before it is told, so a second resolve from its rejectGesture returns
    // early. `a` may dangle after that call, hence the new lookup below.
    a.members.erase(pos);
    // A member that leaves no longer holds the arena.
    a.holders.erase(std::remove(a.holders.begin(), a.holders.end(), member), a.holders.end());
    member->rejectGesture(pointer);
    if (!a.open) tryResolve(pointer);
    auto again = arenas_.find(pointer);
    if (again != arenas_.end() && again->second.holders.empty() && again->second.pendingSweep) sweep(pointer);
    return;
  }
  if (a.open) {
    // While members may still join, an accept is just noted, and the first one counts; close acts
    // on it through tryResolve.
    if (!a.eagerWinner) a.eagerWinner = member;
    return;
  }
  resolveInFavorOf(pointer, member);
}

void GestureArena::tryResolve(int pointer) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  Arena &a = it->second;
  if (a.members.empty()) {
    arenas_.erase(it);
  } else if (a.members.size() == 1) {
    // One member left in a closed arena wins without having asked.
    GestureArenaMember *only = a.members.front();
    arenas_.erase(it);
    only->acceptGesture(pointer);
  } else if (a.eagerWinner) {
    resolveInFavorOf(pointer, a.eagerWinner);
  }
}

void GestureArena::resolveInFavorOf(int pointer, GestureArenaMember *winner) {
  auto it = arenas_.find(pointer);
  if (it == arenas_.end()) return;
  const std::vector<GestureArenaMember *> members = it->second.members;
  arenas_.erase(it);
  // Losers are told before the winner, so they have cleaned up by the time the winner acts.
  for (GestureArenaMember *m : members)
    if (m != winner) m->rejectGesture(pointer);
  winner->acceptGesture(pointer);
}

void GestureArena::addRoute(int pointer, const void *owner, Route route) {
  auto &list = routes_[pointer];
  for (auto &[o, r] : list)
    if (o == owner) {
      // A fresh pointer, not an assignment into the old one, lets route() notice that the handler
      // was replaced during delivery.
      r = std::make_shared<Route>(std::move(route));
      return;
    }
  list.emplace_back(owner, std::make_shared<Route>(std::move(route)));
}

void GestureArena::removeRoute(int pointer, const void *owner) {
  auto it = routes_.find(pointer);
  if (it == routes_.end()) return;
  auto &list = it->second;
  list.erase(std::remove_if(list.begin(), list.end(), [owner](const auto &p) { return p.first == owner; }), list.end());
  if (list.empty()) routes_.erase(it);
}

void GestureArena::route(const GesturePointerEvent &event) {
  auto it = routes_.find(event.pointer);
  if (it == routes_.end()) return;
  // The copy shares ownership of the handlers, so one that removes its own route is not destroyed
  // while running.
  const auto snapshot = it->second;
  for (const auto &[owner, handler] : snapshot) {
    // A handler may remove its own or another route: only routes still there get the event.
    auto now = routes_.find(event.pointer);
    if (now == routes_.end()) return;
    const bool present = std::any_of(now->second.begin(), now->second.end(),
                                     [&owner = owner, &handler = handler](const auto &p) { return p.first == owner && p.second == handler; });
    if (present) (*handler)(event);
  }
}

// Takes the member out everywhere. An arena left with one member is not decided here, since that
// would call acceptGesture; it waits for a later close, rejection or sweep.
void GestureArena::forget(GestureArenaMember *member) {
  for (auto it = arenas_.begin(); it != arenas_.end();) {
    auto &m = it->second.members;
    m.erase(std::remove(m.begin(), m.end(), member), m.end());
    if (it->second.eagerWinner == member) it->second.eagerWinner = nullptr;
    auto &h = it->second.holders;
    h.erase(std::remove(h.begin(), h.end(), member), h.end());
    if (m.empty()) it = arenas_.erase(it);
    else ++it;
  }
  for (auto it = routes_.begin(); it != routes_.end();) {
    auto &list = it->second;
    list.erase(std::remove_if(list.begin(), list.end(), [member](const auto &p) { return p.first == member; }), list.end());
    if (list.empty()) it = routes_.erase(it);
    else ++it;
  }
}
