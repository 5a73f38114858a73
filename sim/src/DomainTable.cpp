#include "sim/DomainTable.h"

namespace sim {

std::vector<std::uint64_t> domainStarts(const DomainTable& table) {
  std::vector<std::uint64_t> starts;
  std::uint64_t next = 0;
  for (const Domain& domain : table) {
    starts.push_back(next);
    next += domain.sectors;
  }
  return starts;
}

std::vector<std::uint8_t> domainFillPattern() {
  // xorshift32 from a fixed seed: the same bytes on every drive and run.
  std::vector<std::uint8_t> bytes(kFillPatternBytes);
  std::uint32_t x = 0x2545F491;
  for (std::size_t i = 0; i < bytes.size(); i += 4) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(x >> (8 * k));
  }
  return bytes;
}

}  // namespace sim
