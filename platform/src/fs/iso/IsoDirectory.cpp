/*
 * Decodes the raw bytes of an ISO 9660 directory into IsoRecord values. parse walks the records
 * block by block, parseRecord decodes each with the help of nameOf and fileTimeOf, and parse then
 * drops, merges or keeps the result. parseRoot sends the single record held in a volume descriptor
 * through the same parseRecord. No state survives a call, so the caller has to pass the joliet
 * flag that fits the descriptor the directory was reached from.
 */
#include "fs/iso/IsoDirectory.h"

#include <cdio/iso9660.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <optional>

#include "fs/DiskBytes.h"
#include "platform/FileSystem.h"
#include "win/Errors.h"

namespace platform {
namespace {

constexpr std::size_t kBlock = ISO_BLOCKSIZE;
// libcdio's filename member begins with the length byte, so the characters start one byte later,
// at kName.
constexpr std::size_t kNameLength = offsetof(iso9660_dir_t, filename);
constexpr std::size_t kName = kNameLength + 1;
// 100 ns ticks from 1601-01-01 (FILETIME's epoch) to 1970-01-01.
constexpr std::int64_t kFileTimeEpochTicks = 116444736000000000LL;

// A time that can't be converted becomes a zero FILETIME. One second past the 1970 epoch gives
// 10000000 + 116444736000000000 = 116444736010000000 ticks.
FILETIME fileTimeOf(const iso9660_dtime_t& recorded) {
  struct tm utc {};
  if (!iso9660_get_dtime(&recorded, false, &utc)) return FILETIME{};
  const std::time_t seconds = timegm(&utc);
  if (seconds == static_cast<std::time_t>(-1)) return FILETIME{};
  const std::int64_t ticks = static_cast<std::int64_t>(seconds) * 10000000 + kFileTimeEpochTicks;
  if (ticks < 0) return FILETIME{};
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<std::uint64_t>(ticks) >> 32)};
}

// The name as Windows shows it: Joliet names are UCS-2 big-endian, primary
// names single bytes; either loses its ";1" version, a primary name its
// empty extension's dot.
std::optional<std::wstring> nameOf(const std::uint8_t* bytes, std::size_t length, bool joliet) {
  std::wstring name;
  if (joliet) {
    if (length % 2) return std::nullopt;
    for (std::size_t i = 0; i < length; i += 2) name += static_cast<wchar_t>(bytes[i] << 8 | bytes[i + 1]);
  } else {
    for (std::size_t i = 0; i < length; ++i) name += static_cast<wchar_t>(bytes[i]);
  }
  // The version goes first, since only then is the dot last: "README.;1" becomes "README." and
  // then, as a primary name, "README".
  const std::size_t version = name.rfind(L';');
  if (version != std::wstring::npos) name.resize(version);
  if (!joliet && name.size() > 1 && name.back() == L'.') name.pop_back();
  return name;
}

struct Parsed {
  IsoRecord record;
  std::uint8_t flags = 0;
  bool self = false;  // "." or ".."
};

// `length` bytes must be readable at `at`; they have to hold the fixed part and at least one name
// byte. The data begins after the extended attribute blocks: extent 100 with xa_length 1 gives
// block 101.
DWORD parseRecord(const std::uint8_t* at, std::size_t length, bool joliet, Parsed& parsed) {
  if (length < kName + 1) return ERROR_FILE_CORRUPT;
  iso9660_dir_t fixed;
  std::memcpy(&fixed, at, kName);
  const std::size_t nameLength = at[kNameLength];
  if (nameLength == 0 || kName + nameLength > length) return ERROR_FILE_CORRUPT;
  parsed.flags = fixed.file_flags;
  const std::uint8_t* name = at + kName;
  parsed.self = nameLength == 1 && (name[0] == 0 || name[0] == 1);
  IsoRecord& record = parsed.record;
  record.directory = fixed.file_flags & ISO_DIRECTORY;
  record.hidden = fixed.file_flags & ISO_EXISTENCE;
  record.recorded = fileTimeOf(fixed.recording_time);
  // Both-endian fields: the little-endian half comes first.
  const std::uint32_t block = disk::le32(at + offsetof(iso9660_dir_t, extent)) + fixed.xa_length;
  const std::uint32_t bytes = disk::le32(at + offsetof(iso9660_dir_t, size));
  record.extents = {IsoRecord::Extent{block, bytes}};
  record.size = bytes;
  // The one-byte names 0 and 1 are markers, not text. An odd-length Joliet name leaves the name
  // empty instead of failing the whole directory.
  if (!parsed.self) {
    auto shown = nameOf(name, nameLength, joliet);
    if (shown) record.name = std::move(*shown);
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD IsoDirectory::parseRoot(std::span<const std::uint8_t> record, IsoRecord& root) {
  Parsed parsed;
  // The first byte is the record's own length, so it is held against the span before parseRecord
  // reads that far.
  if (record.empty() || record[0] > record.size()) return ERROR_FILE_CORRUPT;
  if (const DWORD error = parseRecord(record.data(), record[0], false, parsed)) return error;
  if (!parsed.self || !parsed.record.directory) return ERROR_FILE_CORRUPT;
  root = std::move(parsed.record);
  root.name.clear();
  return ERROR_SUCCESS;
}

DWORD IsoDirectory::parse(std::span<const std::uint8_t> bytes, bool joliet, std::vector<IsoRecord>& records) {
  records.clear();
  std::optional<IsoRecord> pending;  // a file whose further extents follow
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::size_t length = bytes[at];
    // Records never cross a block: at 2000 the block ends at 2048, at 2048 it ends at 4096.
    const std::size_t blockEnd = (at / kBlock + 1) * kBlock;
    if (length == 0) {
      at = blockEnd;  // the rest of the block is padding
      continue;
    }
    if (at + length > blockEnd || at + length > bytes.size()) return ERROR_FILE_CORRUPT;
    Parsed parsed;
    if (const DWORD error = parseRecord(&bytes[at], length, joliet, parsed)) return error;
    at += length;
    if (parsed.self || (parsed.flags & ISO_ASSOCIATED)) continue;
    IsoRecord& record = parsed.record;
    // `pending` is set here only if the previous kept record announced a further extent. A record
    // of the same name and kind adds its extent and size to it; another one closes it as it
    // stands.
    if (pending && pending->name == record.name && pending->directory == record.directory) {
      if (pending->extents.size() >= kMaxExtents) return ERROR_FILE_CORRUPT;
      pending->extents.push_back(record.extents.front());
      pending->size += record.size;
    } else {
      if (pending && isValidFileName(pending->name)) records.push_back(std::move(*pending));
      pending = std::move(record);
    }
    if (!(parsed.flags & ISO_MULTIEXTENT)) {
      if (isValidFileName(pending->name)) records.push_back(std::move(*pending));
      pending.reset();
    }
  }
  // A last record that announced a further extent which never came is still delivered.
  if (pending && isValidFileName(pending->name)) records.push_back(std::move(*pending));
  return ERROR_SUCCESS;
}

}  // namespace platform
