/*
 * Seeds a Mersenne Twister at a thread's first call, needing no lock.
 */
#include "core/ThreadRandom.h"

#include <random>

namespace vorn {

std::uint32_t ThreadRandom32() {
  thread_local std::mt19937 engine{std::random_device{}()};
  return static_cast<std::uint32_t>(engine());
}

}  // namespace vorn
