// The USB ids that tell the maker's drive families apart. They are settings
// of the installer: the simulated drives of the tests and of the machine are
// given the same values (README, "Drive families").
#pragma once

#include <algorithm>
#include <array>

#include "windows.h"

namespace device_families {

// The maker's USB vendor id: its platform drives, the Tamble line among them.
inline constexpr LONG kMakerVendorId = 0x5135;
// The predecessor company's USB vendor id.
inline constexpr LONG kPredecessorVendorId = 0x5442;
// Drives of the Tarrowby brand, under the predecessor's vendor id.
inline constexpr std::array<LONG, 4> kTarrowbyProductIds{0x0A01, 0x0A02, 0x0A03, 0x0A04};
// Drives of the Tamble line, under the maker's vendor id.
inline constexpr std::array<LONG, 2> kTambleProductIds{0x0071, 0x0072};

template <std::size_t N>
constexpr bool contains(const std::array<LONG, N>& ids, LONG id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace device_families
