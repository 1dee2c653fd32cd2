/*
 * Keeps one permanent list of named callbacks in each window's registry and offers a back request
 * to them from the last added to the first.
 */
#include "back_hooks.h"

#include <memory>

#include "window_context.h"

namespace cv {

BackHooks &BackHooks::of(WindowContext &ctx) {
  if (auto existing = ctx.registry().find<BackHooks>()) return *existing;
  return *ctx.registry().put(std::make_shared<BackHooks>(), {}, true);
}

void BackHooks::add(const QString &name, Hook hook) { hooks_.append({name, std::move(hook)}); }

void BackHooks::remove(const QString &name) {
  hooks_.removeIf([&](const QPair<QString, Hook> &h) { return h.first == name; });
}

bool BackHooks::contains(const QString &name) const {
  for (const auto &h : hooks_)
    if (h.first == name) return true;
  return false;
}

bool BackHooks::dispatch() {
  // Iterating over a copy lets a hook add or remove hooks, itself included, while the loop runs.
  const auto snapshot = hooks_;
  for (auto it = snapshot.crbegin(); it != snapshot.crend(); ++it) {
    if (it->second && it->second()) return true;
  }
  return false;
}

}  // namespace cv
