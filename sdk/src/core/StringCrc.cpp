/*
 * Builds a 256-entry table at compile time, then takes one table step per byte.
 */
#include "core/StringCrc.h"

#include <array>

namespace vorn {
namespace {

constexpr DWORD POLYNOMIAL = 0x04C11DB7;

constexpr std::array<DWORD, 256> makeTable() {
  std::array<DWORD, 256> table{};
  for (DWORD i = 0; i < 256; ++i) {
    DWORD crc = i << 24;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x80000000u) ? (crc << 1) ^ POLYNOMIAL : crc << 1;
    table[i] = crc;
  }
  return table;
}

constexpr std::array<DWORD, 256> TABLE = makeTable();

DWORD addByte(DWORD crc, BYTE byte) { return (crc << 8) ^ TABLE[((crc >> 24) ^ byte) & 0xFF]; }

}  // namespace

DWORD CalcStringCrc(LPCWSTR text) {
  DWORD crc = 0;
  ULONGLONG count = 0;
  for (; text && text[count] != 0; ++count) crc = addByte(crc, static_cast<BYTE>(text[count]));
  // The length goes in low byte first without leading zeros: 3 adds 03, 256 adds 00 and 01, and an
  // empty text adds nothing.
  for (; count != 0; count >>= 8) crc = addByte(crc, static_cast<BYTE>(count));
  return ~crc;
}

}  // namespace vorn
