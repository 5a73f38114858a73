// The drive key's private operation by the Chinese remainder theorem, with
// Montgomery multiplication on 64-bit words and a 4-bit window: no
// big-number objects or allocations. Thread-safe (no state).
#pragma once

#include "sim/DriveSession.h"

namespace sim {

// x^d mod pq from the key's primes, dp, dq and 1/q mod p. The primes are odd
// and above 2 (the key was made or completed); other keys give 0.
RsaNumber crtPower(const RsaNumber& x, const DeviceKey& key);

}  // namespace sim
