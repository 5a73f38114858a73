// The configuration values of the older family's validation.
#pragma once

#include <array>
#include <string_view>
#include <windows.h>

namespace vorn {

// The defaults recognise the simulated KAV drive (sim/README.md).
struct COlderFamilyValidation {
  struct Pair {
    std::string_view vendorPrefix;
    std::string_view productPrefix;
  };
  // INQUIRY pairs of drives below firmware 2.7: the predecessor's two vendor
  // names with its drive brand, and two further vendors' drives.
  std::array<Pair, 4> acceptedPairs{{{"Kavora", "KAV Key"}, {"KVR", "KAV Key"}, {"Tellam", "Flash Key"},
                                     {"Brixon", "Key Disk"}}};
  // REPORT ID vendor prefixes and the exact product text from firmware 2.7 on.
  std::array<std::string_view, 2> vendorNames{{"Kavora", "KVR"}};
  std::string_view brandText = "KAVKey";
  // A HID interface with these USB ids is refused whatever its capabilities.
  WORD refusedHidVendorId = 0x4B41;
  WORD refusedHidProductId = 0x0001;
};

inline constexpr COlderFamilyValidation kOlderFamilyValidation{};

}  // namespace vorn
