#pragma once
// The search's timings: wall clock per step, and the process's CPU time,
// which a shared machine's neighbours disturb less.

#include <chrono>
#include <ctime>

namespace cameo::search_clock {

using Clock = std::chrono::steady_clock;

inline double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline double processCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

}  // namespace cameo::search_clock
