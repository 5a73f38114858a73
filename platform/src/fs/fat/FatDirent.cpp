/*
 * Converts between the 32 raw bytes of a short directory entry and a struct, and between clock
 * times and FAT's packed date and time fields. Decoding and encoding use the same byte offsets and
 * must change together. Stamping packs a time point through stampOf, while the FILETIME getters
 * unpack the fields through fileTimeOf, which gives a zero FILETIME for fields that are no real
 * date or time.
 */
#include "fs/fat/FatDirent.h"

#include <algorithm>
#include <cstring>

#include "fs/DiskBytes.h"

namespace platform {
namespace {

using namespace std::chrono;
using disk::le16;
using disk::le32;
using disk::put16;
using disk::put32;

// 100 ns ticks from 1601-01-01 (FILETIME's epoch) to 1970-01-01.
constexpr std::int64_t kFileTimeEpochTicks = 116444736000000000LL;

struct Stamp {
  std::uint16_t date = 0;
  std::uint16_t time = 0;
  std::uint8_t tenths = 0;  // the odd second and its hundredths, in 10 ms units
};

// 2024-03-15 13:45:31.250 becomes date 44<<9 | 3<<5 | 15, time 13<<11 | 45<<5 | 15 and tenths 125:
// the time field counts two-second steps, so the odd second and the 250 ms go to tenths. Times out
// of range are clamped to the first or last moment that can be stored.
Stamp stampOf(system_clock::time_point now) {
  // Rounds down, not towards zero, so that the time of day is not negative for dates before 1970.
  const auto day = floor<days>(now);
  year_month_day ymd{day};
  int y = static_cast<int>(ymd.year());
  hh_mm_ss hms{floor<milliseconds>(now - day)};
  // FAT dates cover 1980 to 2107.
  if (y < 1980) return Stamp{(0 << 9) | (1 << 5) | 1, 0, 0};
  if (y > 2107) return Stamp{(127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29, 199};
  Stamp s;
  s.date = static_cast<std::uint16_t>((y - 1980) << 9 | static_cast<unsigned>(ymd.month()) << 5 |
                                      static_cast<unsigned>(ymd.day()));
  const auto seconds = static_cast<unsigned>(hms.seconds().count());
  s.time = static_cast<std::uint16_t>(hms.hours().count() << 11 | hms.minutes().count() << 5 | seconds / 2);
  s.tenths = static_cast<std::uint8_t>((seconds % 2) * 100 + hms.subseconds().count() / 10);
  return s;
}

FILETIME fileTimeOf(std::uint16_t date, std::uint16_t time, std::uint8_t tenths) {
  const year_month_day ymd{year{1980 + (date >> 9)}, month{static_cast<unsigned>(date >> 5 & 0x0F)},
                           day{static_cast<unsigned>(date & 0x1F)}};
  const unsigned hours = time >> 11, minutes = time >> 5 & 0x3F, seconds = (time & 0x1F) * 2;
  // An unset date of 0 has month 0 and fails here, as does 30 February. The seconds field can hold
  // 30 and 31, which would mean 60 and 62.
  if (!ymd.ok() || hours > 23 || minutes > 59 || seconds > 59) return FILETIME{};
  // Tenths are capped at 199, adding at most 1.99 s, so 58 s stays within its minute.
  const auto at = sys_days{ymd} + std::chrono::hours{hours} + std::chrono::minutes{minutes} +
                  std::chrono::seconds{seconds} + milliseconds{std::min<unsigned>(tenths, 199) * 10};
  const std::int64_t ticks = duration_cast<duration<std::int64_t, std::ratio<1, 10000000>>>(at.time_since_epoch()).count() +
                             kFileTimeEpochTicks;
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
}

}  // namespace

FatDirent FatDirent::decode(const std::uint8_t* slot, bool fat32) {
  FatDirent d;
  FatShortName::Bytes bytes;
  std::memcpy(bytes.data(), slot, bytes.size());
  d.name = FatShortName(bytes);
  d.attributes = slot[11];
  // Only the two case bits are kept, so encoding the entry again clears the others in this byte.
  d.caseFlags = slot[12] & (FatShortName::kLowerBase | FatShortName::kLowerExtension);
  d.createTenths = slot[13];
  d.createTime = le16(slot + 14);
  d.createDate = le16(slot + 16);
  d.accessDate = le16(slot + 18);
  d.writeTime = le16(slot + 22);
  d.writeDate = le16(slot + 24);
  d.firstCluster = le16(slot + 26) | (fat32 ? static_cast<std::uint32_t>(le16(slot + 20)) << 16 : 0);
  d.size = le32(slot + 28);
  return d;
}

void FatDirent::encode(std::uint8_t* slot, bool fat32) const {
  // On FAT12 and FAT16 the two bytes at 20 are read from the slot and put back unchanged, so the
  // slot must hold meaningful bytes before the call.
  const std::uint16_t high = fat32 ? static_cast<std::uint16_t>(firstCluster >> 16) : le16(slot + 20);
  std::memcpy(slot, name.bytes().data(), name.bytes().size());
  slot[11] = attributes;
  slot[12] = caseFlags;
  slot[13] = createTenths;
  put16(slot + 14, createTime);
  put16(slot + 16, createDate);
  put16(slot + 18, accessDate);
  put16(slot + 20, high);
  put16(slot + 22, writeTime);
  put16(slot + 24, writeDate);
  put16(slot + 26, firstCluster & 0xFFFF);
  put32(slot + 28, size);
}

void FatDirent::stampCreation(system_clock::time_point now) {
  const Stamp s = stampOf(now);
  createDate = writeDate = accessDate = s.date;
  createTime = writeTime = s.time;
  createTenths = s.tenths;
}

// Leaves the creation fields as they are.
void FatDirent::stampWrite(system_clock::time_point now) {
  const Stamp s = stampOf(now);
  writeDate = accessDate = s.date;
  writeTime = s.time;
}

FILETIME FatDirent::creation() const { return fileTimeOf(createDate, createTime, createTenths); }
// Only a date is stored for access, so the result is midnight; the last write is exact to two
// seconds.
FILETIME FatDirent::lastAccess() const { return fileTimeOf(accessDate, 0, 0); }
FILETIME FatDirent::lastWrite() const { return fileTimeOf(writeDate, writeTime, 0); }

}  // namespace platform
