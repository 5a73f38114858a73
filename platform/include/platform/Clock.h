// The machine's clock. It runs in real time scaled by a factor, so tests can
// make a 60 s time-out pass in milliseconds.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

#include "win/Types.h"

namespace platform {

// Thread-safe.
class Clock {
 public:
  Clock();

  // Milliseconds of machine time since the clock started.
  std::uint64_t nowMs() const;
  // Machine time runs `factor` times faster than real time (factor >= 1e-3).
  void setScale(double factor);
  // Machine time goes on from `ms` (a start value: a test can run
  // GetTickCount across its 32-bit wrap). Waits under way keep their real
  // deadlines.
  void setNow(std::uint64_t ms);
  double scale() const;
  // The real duration that `ms` of machine time lasts.
  std::chrono::steady_clock::duration toReal(std::uint64_t ms) const;
  // A real deadline `ms` machine milliseconds from now; INFINITE gives max().
  std::chrono::steady_clock::time_point deadlineAfter(DWORD ms) const;
  void reset();

 private:
  mutable std::mutex m_mutex;
  std::chrono::steady_clock::time_point m_realBase;
  double m_machineBaseMs = 0;
  double m_scale = 1.0;
};

}  // namespace platform
