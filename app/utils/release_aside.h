// Frees a large value on a worker thread: the last copy of a list of a hundred thousand records
// takes tens of milliseconds to free, which the window's thread must not spend.
#pragma once

#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>
#include <utility>

// Takes the value over (`value` is left empty); small values (`items` up to the bound) are simply
// dropped here. A value shared with other copies is freed by the last of them, wherever that is.
template <typename T>
void releaseAside(T &&value, qsizetype items) {
  static_assert(!std::is_reference_v<T>, "takes a value over: pass it with std::move");
  constexpr qsizetype kReleaseAsideItems = 5000;
  T held = std::move(value);
  if (items <= kReleaseAsideItems) return;
  // Nobody waits for it: the worker only drops the last reference.
  (void)QtConcurrent::run([held = std::move(held)]() mutable { T gone = std::move(held); });
}
