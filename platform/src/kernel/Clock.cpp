#include "platform/Clock.h"

#include <algorithm>

namespace platform {

// Machine time is a line over the steady clock: a base value plus the real milliseconds since
// m_realBase times the scale. Changing the scale or the time moves both base fields together under
// the mutex.
Clock::Clock() : m_realBase(std::chrono::steady_clock::now()) {}

std::uint64_t Clock::nowMs() const {
  std::lock_guard lock(m_mutex);
  const std::chrono::duration<double, std::milli> real = std::chrono::steady_clock::now() - m_realBase;
  return static_cast<std::uint64_t>(m_machineBaseMs + real.count() * m_scale);
}

void Clock::setScale(double factor) {
  // The floor keeps the divisor in toReal() above zero and machine time from stopping or running
  // backwards.
  factor = std::max(factor, 1e-3);
  std::lock_guard lock(m_mutex);
  const auto now = std::chrono::steady_clock::now();
  const std::chrono::duration<double, std::milli> real = now - m_realBase;
  // Banks the time gained at the old scale, so there is no jump. After 1000 real ms at scale 1,
  // setScale(10) stores 1000; 50 real ms later nowMs() gives 1500.
  m_machineBaseMs += real.count() * m_scale;
  m_realBase = now;
  m_scale = factor;
}

void Clock::setNow(std::uint64_t ms) {
  std::lock_guard lock(m_mutex);
  m_realBase = std::chrono::steady_clock::now();
  m_machineBaseMs = static_cast<double>(ms);
}

double Clock::scale() const {
  std::lock_guard lock(m_mutex);
  return m_scale;
}

std::chrono::steady_clock::duration Clock::toReal(std::uint64_t ms) const {
  // Machine time divided by scale: 1000 ms at scale 10 is 100 real ms. scale() locks m_mutex, so
  // the caller must not hold it.
  const std::chrono::duration<double, std::milli> real(static_cast<double>(ms) / scale());
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(real);
}

std::chrono::steady_clock::time_point Clock::deadlineAfter(DWORD ms) const {
  if (ms == INFINITE) return std::chrono::steady_clock::time_point::max();
  return std::chrono::steady_clock::now() + toReal(ms);
}

void Clock::reset() {
  std::lock_guard lock(m_mutex);
  m_realBase = std::chrono::steady_clock::now();
  m_machineBaseMs = 0;
  m_scale = 1.0;
}

}  // namespace platform
