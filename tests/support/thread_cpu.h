// Stalls of the window's thread, told by the processor time that thread itself spent, not by the
// clock, which other programs on a busy machine move.
#pragma once

#include <time.h>

#include <QTimer>
#include <algorithm>
#include <cstdint>

namespace cvtest {

inline double threadCpuMs() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The most a busy machine is taken to slow the thread's own work down (see StallProbe).
inline constexpr double kMaxSlowdown = 2.0;

// The thread CPU time of a fixed piece of arithmetic (some tens of microseconds).
inline double referenceWorkMs() {
  const double start = cvtest::threadCpuMs();
  volatile std::uint64_t x = 1;
  for (int i = 0; i < 20000; ++i) x = x * 6364136223846793005ULL + 1442695040888963407ULL;
  return cvtest::threadCpuMs() - start;
}

// Ticks on the window's thread and keeps the longest CPU stretch between two ticks.
//
// Thread CPU time still grows with the machine's load: a program on the other hyperthread of the
// same core, or a lower clock, makes the same work take more of it (a 50 ms stretch read 70 ms in a
// full parallel run). So every tick also times a fixed piece of arithmetic; how much slower it ran
// than at its quickest is the slowdown of the moment. A stretch counts divided by the smaller
// slowdown of the two ticks around it, never by more than kMaxSlowdown: the raw stretch bounds it
// from above, so a real stall still shows.
class StallProbe {
 public:
  StallProbe() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(2);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double now = cvtest::threadCpuMs();
      const double stretch = now - lastCpu_;
      const double reference = referenceWorkMs();
      quickestReference_ = std::min(quickestReference_, reference);
      const double slowdown = std::clamp(std::min(reference, lastReference_) / quickestReference_, 1.0, kMaxSlowdown);
      worstRawMs = std::max(worstRawMs, stretch);
      worstMs = std::max(worstMs, stretch / slowdown);
      lastReference_ = reference;
      // The reference work is the probe's own, not the window's.
      lastCpu_ = cvtest::threadCpuMs();
    });
    // The quickest of a few runs before the measured work starts.
    for (int i = 0; i < 20; ++i) quickestReference_ = std::min(quickestReference_, referenceWorkMs());
    lastReference_ = quickestReference_;
    lastCpu_ = cvtest::threadCpuMs();
    timer_.start();
  }
  // The worst stretch corrected for the machine's load, and as measured.
  double worstMs = 0;
  double worstRawMs = 0;

 private:
  QTimer timer_;
  double lastCpu_ = 0;
  double quickestReference_ = 1e9;
  double lastReference_ = 0;
};

}  // namespace cvtest
