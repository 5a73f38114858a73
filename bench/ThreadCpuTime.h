// The calling thread's CPU time, for benchmarks that set it beside the wall
// clock (waits for other threads and the scheduler's delays left out).
#pragma once

#include <ctime>

namespace benchsupport {

inline double threadCpuMicroseconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

}  // namespace benchsupport
