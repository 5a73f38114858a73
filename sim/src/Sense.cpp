/*
 * Packs a sense key, its additional codes and an optional information value into 18 bytes, with
 * the information value big-endian and unset bytes zero.
 */
#include "sim/Sense.h"

namespace sim {

std::array<std::uint8_t, 18> Sense::fixed() const {
  std::array<std::uint8_t, 18> bytes{};
  // The top bit marks bytes 3 to 6 as valid, which tells an information value of 0 from none.
  bytes[0] = information ? 0xF0 : 0x70;
  bytes[2] = key & 0x0F;
  if (information) {
    bytes[3] = static_cast<std::uint8_t>(*information >> 24);
    bytes[4] = static_cast<std::uint8_t>(*information >> 16);
    bytes[5] = static_cast<std::uint8_t>(*information >> 8);
    bytes[6] = static_cast<std::uint8_t>(*information);
  }
  bytes[7] = 10;
  bytes[12] = asc;
  bytes[13] = ascq;
  return bytes;
}

}  // namespace sim
