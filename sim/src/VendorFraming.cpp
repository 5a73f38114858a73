/*
 * Recognises vendor commands in SCSI command blocks. vendorCodeOf needs only the opcode and the
 * code bytes, while parseVendorBlock also insists on the family's exact length and, for KAV, the
 * trailing tag.
 */
#include "VendorFraming.h"

#include <algorithm>

namespace sim {

namespace {
constexpr std::uint8_t kKavTag[] = {'T', 'O', 'R', 'M'};
}

std::optional<std::uint16_t> vendorCodeOf(std::span<const std::uint8_t> cdb) {
  if (cdb.size() < 3 || cdb[0] != kVendorOpcode) return std::nullopt;
  // Low byte first: FF 4A 00 gives 0x004A.
  return static_cast<std::uint16_t>(cdb[1] | cdb[2] << 8);
}

std::optional<VendorCommand> parseVendorBlock(Family family, std::span<const std::uint8_t> cdb) {
  std::size_t paramCount = 0;
  switch (family) {
    case Family::Q5:
      if (cdb.size() != kQ5BlockLength) return std::nullopt;
      paramCount = kQ5ParamCount;
      break;
    case Family::Kav:
      if (cdb.size() != kKavBlockLength || !std::equal(std::begin(kKavTag), std::end(kKavTag), cdb.begin() + 10)) {
        return std::nullopt;
      }
      paramCount = kKavParamCount;
      break;
    case Family::Other:
      return std::nullopt;
  }
  if (cdb[0] != kVendorOpcode) return std::nullopt;
  VendorCommand command;
  // The length and opcode checks above meet vendorCodeOf's conditions, so it has a value here.
  command.code = *vendorCodeOf(cdb);
  std::copy_n(cdb.begin() + 3, paramCount, command.params.begin());
  return command;
}

}  // namespace sim
