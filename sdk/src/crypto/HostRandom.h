// The host's random numbers, for keys, challenges and session secrets: the
// operating system's generator, drawn through a Crypto++ pool of the calling
// thread (seeded from the operating system with 32 bytes when the thread first
// draws). Thread-safe: no pool is shared between threads. The C library's
// `rand` is never used for these.
#pragma once

#include <cstddef>
#include <cryptopp/cryptlib.h>
#include <windows.h>

namespace vorn {

// The calling thread's pool, for Crypto++ calls that take a generator. Throws
// what the pool's seeding throws (the operating system's generator failing).
CryptoPP::RandomNumberGenerator& HostRandomPool();

// Fills `size` bytes; false (and no exception) when the generator fails.
bool HostRandomBytes(BYTE* out, std::size_t size) noexcept;

}  // namespace vorn
