/*
 * Assembles the vendor command table of each drive family and holds small helpers for sector
 * counts, firmware versions, write protection and little-endian fields. Both tables are built
 * together on the first lookup and then shared by pointer.
 */
#include "FirmwareTables.h"

#include <algorithm>
#include <cstdlib>

#include "sim/Lun.h"

namespace sim {

namespace {

VendorTable buildQ5() {
  VendorTable table;
  addQ5AuxCommands(table);
  addQ5CdCommands(table);
  addQ5ConfigCommands(table);
  addQ5CryptoCommands(table);
  addQ5HiddenAreaCommands(table);
  addQ5PrivateAreaCommands(table);
  addQ5TrustedHostCommands(table);
  addQ5SectorCommands(table);
  addQ5ServiceCommands(table);
  addQ5SessionCommands(table);
  return table;
}

VendorTable buildKav() {
  VendorTable table;
  addKavConfigCommands(table);
  addKavCryptoCommands(table);
  addKavDepositCommands(table);
  addKavHiddenPageCommands(table);
  addKavInfoCommands(table);
  addKavModeCommands(table);
  addKavReconnectCommands(table);
  addKavSessionCommands(table);
  addKavTwinCommands(table);
  addKavVendorKeyCommands(table);
  return table;
}

constexpr std::uint64_t kSectorSize = 512;
constexpr std::uint64_t kMaxSectors = 0xFFFFFFFF;

}  // namespace

std::uint32_t lunSectors(const Lun& lun) {
  // 1000 blocks of 2048 bytes give 4000 sectors. The limit is applied in 64 bits before the cast,
  // so a larger LUN reports the maximum and does not wrap.
  return static_cast<std::uint32_t>(std::min(lun.blocks() * lun.blockSize() / kSectorSize, kMaxSectors));
}

bool firmwareAtLeast(const Identity& identity, double version) {
  const std::string& text = identity.reportId ? identity.reportId->firmware : identity.firmware;
  // strtod reads the leading number and gives 0 for text without one. The small margin keeps
  // rounding from failing an equal version.
  return std::strtod(text.c_str(), nullptr) >= version - 1e-9;
}

void protectLun(std::vector<Lun>& luns, DomainTable& domains, std::size_t lun, bool on) {
  // at throws for an index outside `luns`, before any domain changes. The table may be shorter
  // than the LUN list.
  luns.at(lun).setWriteProtected(on);
  if (lun >= domains.size()) return;
  Domain& domain = domains[lun];
  domain.flags = static_cast<std::uint16_t>(on ? domain.flags | kDomainWriteProtected
                                               : domain.flags & ~kDomainWriteProtected);
}

std::uint32_t paramLe32(const std::array<std::uint8_t, kQ5ParamCount>& params, std::size_t at) {
  // Each byte is widened before its shift, so the top one cannot reach an int's sign bit. Bytes 78
  // 56 34 12 give 0x12345678.
  return static_cast<std::uint32_t>(params[at]) | static_cast<std::uint32_t>(params[at + 1]) << 8 |
         static_cast<std::uint32_t>(params[at + 2]) << 16 | static_cast<std::uint32_t>(params[at + 3]) << 24;
}

void putLe16(std::span<std::uint8_t> data, std::size_t at, std::uint16_t value) {
  data[at] = static_cast<std::uint8_t>(value);
  data[at + 1] = static_cast<std::uint8_t>(value >> 8);
}

void putLe32(std::span<std::uint8_t> data, std::size_t at, std::uint32_t value) {
  // The low half goes first: 0x12345678 is stored as 78 56 34 12.
  putLe16(data, at, static_cast<std::uint16_t>(value));
  putLe16(data, at + 2, static_cast<std::uint16_t>(value >> 16));
}

const VendorTable* vendorTableFor(Family family) {
  // Function-local statics are initialised once, even with concurrent first calls, and the
  // returned pointers stay valid until the program ends.
  static const VendorTable q5 = buildQ5();
  static const VendorTable kav = buildKav();
  switch (family) {
    case Family::Q5:
      return &q5;
    case Family::Kav:
      return &kav;
    case Family::Other:
      break;
  }
  return nullptr;
}

}  // namespace sim
