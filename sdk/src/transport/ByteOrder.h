// Byte order of values that cross the drive interface.
#pragma once

#include <bit>
#include <windows.h>

namespace vorn {

// The drive's order for command codes and parameters is little-endian, the
// host's own here; the value comes back unchanged on a little-endian host.
constexpr WORD HostToDevice16(WORD value) {
  if constexpr (std::endian::native == std::endian::little) return value;
  return static_cast<WORD>(value << 8 | value >> 8);
}

constexpr DWORD HostToDevice32(DWORD value) {
  if constexpr (std::endian::native == std::endian::little) return value;
  return value << 24 | (value & 0xFF00u) << 8 | (value >> 8 & 0xFF00u) | value >> 24;
}

// Little-endian fields of command blocks, parameters and replies, byte by byte.
constexpr void StoreLittleEndian16(BYTE* p, WORD value) {
  p[0] = static_cast<BYTE>(value);
  p[1] = static_cast<BYTE>(value >> 8);
}

constexpr void StoreLittleEndian32(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(value >> (8 * i));
}

constexpr WORD LoadLittleEndian16(const BYTE* p) { return static_cast<WORD>(p[0] | p[1] << 8); }

constexpr DWORD LoadLittleEndian32(const BYTE* p) {
  return DWORD{p[0]} | DWORD{p[1]} << 8 | DWORD{p[2]} << 16 | DWORD{p[3]} << 24;
}

// Big-endian fields (SCSI block addresses, READ CAPACITY, MODE SENSE).
constexpr void StoreBigEndian32(BYTE* p, DWORD value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<BYTE>(value >> (24 - 8 * i));
}

constexpr WORD LoadBigEndian16(const BYTE* p) { return static_cast<WORD>(p[0] << 8 | p[1]); }

constexpr DWORD LoadBigEndian32(const BYTE* p) {
  return DWORD{p[0]} << 24 | DWORD{p[1]} << 16 | DWORD{p[2]} << 8 | DWORD{p[3]};
}

}  // namespace vorn
