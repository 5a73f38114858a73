// The SDK's stand-in for the C library's rand: one engine per thread.
#pragma once

#include <cstdint>

namespace vorn {

// 32 uniformly distributed bits from the calling thread's engine, seeded
// once per thread from the system's random device. Not for keys or secrets.
std::uint32_t ThreadRandom32();

}  // namespace vorn
