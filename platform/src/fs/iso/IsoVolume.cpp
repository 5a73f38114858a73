/*
 * Mounts an ISO 9660 image from a block device and serves lookups, listings and file reads from
 * it. mount picks the primary or Joliet descriptor and builds the volume around that descriptor's
 * root record. Each path call then walks down from the root through locate, which reads and parses
 * every folder on the way afresh, as no folder is cached. File data and folders alike reach the
 * device through readBytes, which confines them to the volume's blocks. Calls that would change
 * the volume are refused.
 */
#include "fs/iso/IsoVolume.h"

#include <cdio/iso9660.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <vector>

#include "fs/DiskBytes.h"
#include "fs/iso/IsoFile.h"
#include "platform/CaseFold.h"
#include "platform/ShareAccess.h"
#include "win/Errors.h"
#include "win/Files.h"

namespace platform {
namespace {

constexpr std::size_t kBlock = ISO_BLOCKSIZE;
constexpr std::uint32_t kFirstDescriptor = ISO_PVD_SECTOR;
constexpr std::uint32_t kMaxDescriptors = 64;
constexpr std::size_t kRootRecord = offsetof(iso9660_pvd_t, root_directory_record);
// The 33 bytes up to the name, plus the root's one-byte name.
constexpr std::size_t kRootRecordBytes = 34;

// Bytes of the device from `offset`, which must lie within `limit`.
DWORD readDevice(BlockDevice& device, ULONGLONG limit, ULONGLONG offset, std::size_t length, void* buffer) {
  if (length == 0) return ERROR_SUCCESS;
  const ULONGLONG sector = device.sectorSize();
  // Subtracting after the first test keeps offset + length from overflowing.
  if (offset > limit || length > limit - offset) return ERROR_FILE_CORRUPT;
  const ULONGLONG first = offset / sector, last = (offset + length - 1) / sector;
  if (last >= device.sectorCount()) return ERROR_FILE_CORRUPT;
  const auto count = static_cast<DWORD>(last - first + 1);
  if (offset % sector == 0 && length % sector == 0) return device.readSectors(first, count, buffer);
  // An unaligned range goes through whole sectors. With 512-byte sectors, 100 bytes at 3000 touch
  // sectors 5 and 6, and the copy starts 440 bytes into the bounce buffer.
  std::vector<std::uint8_t> bounce(count * sector);
  if (const DWORD error = device.readSectors(first, count, bounce.data())) return error;
  std::memcpy(buffer, bounce.data() + offset % sector, length);
  return ERROR_SUCCESS;
}

// The escape sequences "%/@", "%/C" and "%/E" mark the three UCS-2 levels of Joliet; other
// supplementary descriptors are passed over.
bool isJoliet(const std::vector<std::uint8_t>& descriptor) {
  const std::uint8_t* escape = &descriptor[offsetof(iso9660_svd_t, escape_sequences)];
  return escape[0] == '%' && escape[1] == '/' && (escape[2] == '@' || escape[2] == 'C' || escape[2] == 'E');
}

// The field has a fixed width, so the padding of spaces or nulls is cut from its end.
std::wstring labelOf(const std::vector<std::uint8_t>& descriptor, bool joliet) {
  const std::uint8_t* id = &descriptor[offsetof(iso9660_pvd_t, volume_id)];
  std::wstring label;
  if (joliet)
    for (std::size_t i = 0; i + 1 < ISO_MAX_VOLUME_ID; i += 2) label += static_cast<wchar_t>(id[i] << 8 | id[i + 1]);
  else
    for (std::size_t i = 0; i < ISO_MAX_VOLUME_ID; ++i) label += static_cast<wchar_t>(id[i]);
  while (!label.empty() && (label.back() == L' ' || label.back() == L'\0')) label.pop_back();
  return label;
}

FileEntry entryOf(const IsoRecord& record) {
  FileEntry entry;
  entry.name = record.name;
  entry.attributes = FILE_ATTRIBUTE_READONLY | (record.directory ? FILE_ATTRIBUTE_DIRECTORY : 0) |
                     (record.hidden ? FILE_ATTRIBUTE_HIDDEN : 0);
  entry.size = record.directory ? 0 : record.size;
  entry.creationTime = entry.lastAccessTime = entry.lastWriteTime = record.recorded;
  return entry;
}

}  // namespace

DWORD IsoVolume::mount(std::shared_ptr<BlockDevice> device, std::shared_ptr<IsoVolume>& volume) {
  const ULONGLONG sectorSize = device->sectorSize();
  const ULONGLONG sectors = device->sectorCount();
  // Keeps the product below from overflowing.
  if (sectorSize == 0 || sectors > ~0ull / sectorSize) return ERROR_UNRECOGNIZED_VOLUME;
  const ULONGLONG deviceBytes = sectors * sectorSize;
  std::optional<std::vector<std::uint8_t>> primary, joliet;
  std::vector<std::uint8_t> descriptor(kBlock);
  // The scan ends at the terminator, at a block without the standard identifier, at the device's
  // end or after kMaxDescriptors blocks. The first descriptor of each wanted kind wins.
  for (std::uint32_t block = kFirstDescriptor; block < kFirstDescriptor + kMaxDescriptors; ++block) {
    if (ULONGLONG{block + 1} * kBlock > deviceBytes) break;
    if (const DWORD error = readDevice(*device, deviceBytes, ULONGLONG{block} * kBlock, kBlock, descriptor.data()))
      return error;
    if (std::memcmp(&descriptor[1], ISO_STANDARD_ID, 5) != 0) break;
    const std::uint8_t type = descriptor[0];
    if (type == ISO_VD_END) break;
    if (type == ISO_VD_PRIMARY && !primary) primary = descriptor;
    if (type == ISO_VD_SUPPLEMENTARY && !joliet && isJoliet(descriptor)) joliet = descriptor;
  }
  if (!primary) return ERROR_UNRECOGNIZED_VOLUME;
  if (disk::le16(&(*primary)[offsetof(iso9660_pvd_t, logical_block_size)]) != kBlock) return ERROR_UNRECOGNIZED_VOLUME;
  const std::uint32_t space = disk::le32(&(*primary)[offsetof(iso9660_pvd_t, volume_space_size)]);
  // A device shorter than the volume claims limits it to the whole blocks that are there.
  const auto blocks = static_cast<std::uint32_t>(std::min<ULONGLONG>(space, deviceBytes / kBlock));

  auto rootOf = [](const std::vector<std::uint8_t>& d, IsoRecord& root) {
    return IsoDirectory::parseRoot(std::span(d).subspan(kRootRecord, kRootRecordBytes), root);
  };
  IsoRecord root;
  // A Joliet descriptor whose root record doesn't parse falls back to the primary one. Root, label
  // and the joliet flag must come from the same descriptor, because the flag decides how names are
  // decoded.
  bool useJoliet = joliet && rootOf(*joliet, root) == ERROR_SUCCESS;
  if (!useJoliet && rootOf(*primary, root) != ERROR_SUCCESS) return ERROR_UNRECOGNIZED_VOLUME;
  VolumeInformation information{L"CDFS", labelOf(useJoliet ? *joliet : *primary, useJoliet), 0};
  volume = std::make_shared<IsoVolume>(std::move(device), blocks, useJoliet, std::move(root), std::move(information));
  return ERROR_SUCCESS;
}

IsoVolume::IsoVolume(std::shared_ptr<BlockDevice> device, std::uint32_t blocks, bool joliet, IsoRecord root,
                     VolumeInformation information)
    : m_device(std::move(device)),
      m_blocks(blocks),
      m_joliet(joliet),
      m_root(std::move(root)),
      m_information(std::move(information)) {}

DWORD IsoVolume::readBytes(ULONGLONG offset, std::size_t length, void* buffer) {
  return readDevice(*m_device, ULONGLONG{m_blocks} * kBlock, offset, length, buffer);
}

DWORD IsoVolume::readDirectory(const IsoRecord& folder, std::vector<IsoRecord>& records) {
  // Bounds the memory that a size taken from the disc can claim.
  if (folder.size > kMaxDirectoryBytes) return ERROR_FILE_CORRUPT;
  std::vector<std::uint8_t> bytes;
  for (const auto& extent : folder.extents) {
    const std::size_t at = bytes.size();
    // Rounded up to whole blocks (3000 bytes become 4096), so that each extent starts on a block
    // border in `bytes`, as parse's block arithmetic needs.
    const std::size_t whole = (extent.bytes + kBlock - 1) / kBlock * kBlock;
    bytes.resize(at + whole);
    if (const DWORD error = readBytes(ULONGLONG{extent.block} * kBlock, whole, &bytes[at])) return error;
  }
  return IsoDirectory::parse(bytes, m_joliet, records);
}

// An empty path yields the root. For a\b\c, a missing c is ERROR_FILE_NOT_FOUND, while a missing a
// or b, or a file in their place, is ERROR_PATH_NOT_FOUND.
DWORD IsoVolume::locate(const VolumePath& path, IsoRecord& record) {
  record = m_root;
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (!record.directory) return ERROR_PATH_NOT_FOUND;
    std::vector<IsoRecord> records;
    if (const DWORD error = readDirectory(record, records)) return error;
    const auto found = std::find_if(records.begin(), records.end(),
                                    [&](const IsoRecord& r) { return equalsIgnoreCase(r.name, path[i]); });
    if (found == records.end()) return i + 1 == path.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    record = std::move(*found);
  }
  return ERROR_SUCCESS;
}

DWORD IsoVolume::stat(const VolumePath& path, FileEntry& entry) {
  if (m_dismounted) return ERROR_NOT_READY;
  IsoRecord record;
  if (const DWORD error = locate(path, record)) return error;
  entry = entryOf(record);
  return ERROR_SUCCESS;
}

DWORD IsoVolume::list(const VolumePath& folder, std::vector<FileEntry>& entries) {
  if (m_dismounted) return ERROR_NOT_READY;
  IsoRecord record;
  if (const DWORD error = locate(folder, record)) return error;
  if (!record.directory) return ERROR_PATH_NOT_FOUND;
  std::vector<IsoRecord> records;
  if (const DWORD error = readDirectory(record, records)) return error;
  entries.clear();
  for (const auto& r : records) entries.push_back(entryOf(r));
  return ERROR_SUCCESS;
}

DWORD IsoVolume::openFile(const VolumePath& path, DWORD access, bool truncate, std::shared_ptr<FileObject>& file) {
  if (m_dismounted) return ERROR_NOT_READY;
  // Refused before the lookup, so a request to write gets this error even when the path doesn't
  // exist.
  if (truncate || ShareAccess::writesData(access)) return ERROR_ACCESS_DENIED;
  IsoRecord record;
  if (const DWORD error = locate(path, record)) return error;
  if (record.directory) return ERROR_ACCESS_DENIED;
  // shared_from_this needs a volume owned by a shared_ptr, as mount creates it.
  file = std::make_shared<IsoFile>(access, shared_from_this(), std::move(record));
  return ERROR_SUCCESS;
}

// Reading at or past the end succeeds with `done` 0, and a range crossing the end is shortened. On
// a device error `done` stays 0, though earlier extents may already have filled part of the
// buffer. Open files come through here too, so their reads fail once m_dismounted is set.
DWORD IsoVolume::read(const IsoRecord& file, ULONGLONG offset, void* buffer, DWORD length, DWORD& done) {
  done = 0;
  if (m_dismounted) return ERROR_NOT_READY;
  if (offset >= file.size) return ERROR_SUCCESS;
  const ULONGLONG end = offset + std::min<ULONGLONG>(length, file.size - offset);
  auto* out = static_cast<std::uint8_t*>(buffer);
  ULONGLONG start = 0;  // where the extent begins in the file
  for (const auto& extent : file.extents) {
    // The part of the range inside this extent. With extents of 4096 and 1000 bytes, 500 bytes at
    // 4000 take 96 from the first and 404 from the second, placed at out + 96.
    const ULONGLONG from = std::max(offset, start), to = std::min<ULONGLONG>(end, start + extent.bytes);
    if (from < to) {
      const ULONGLONG at = ULONGLONG{extent.block} * kBlock + (from - start);
      if (const DWORD error = readBytes(at, static_cast<std::size_t>(to - from), out + (from - offset))) return error;
    }
    start += extent.bytes;
    if (start >= end) break;
  }
  done = static_cast<DWORD>(end - offset);
  return ERROR_SUCCESS;
}

// This and the following calls refuse without looking at the path or at m_dismounted.
DWORD IsoVolume::createFile(const VolumePath&, DWORD, DWORD, std::shared_ptr<FileObject>&) {
  return ERROR_ACCESS_DENIED;
}
DWORD IsoVolume::createDirectory(const VolumePath&) { return ERROR_ACCESS_DENIED; }
DWORD IsoVolume::removeFile(const VolumePath&) { return ERROR_ACCESS_DENIED; }
DWORD IsoVolume::removeDirectory(const VolumePath&) { return ERROR_ACCESS_DENIED; }
DWORD IsoVolume::rename(const VolumePath&, const VolumePath&) { return ERROR_ACCESS_DENIED; }
DWORD IsoVolume::setAttributes(const VolumePath&, DWORD) { return ERROR_ACCESS_DENIED; }

DWORD IsoVolume::space(ULONGLONG& availableToCaller, ULONGLONG& total, ULONGLONG& free) {
  if (m_dismounted) return ERROR_NOT_READY;
  total = ULONGLONG{m_blocks} * kBlock;
  // Nothing can be written, so no space counts as free.
  availableToCaller = free = 0;
  return ERROR_SUCCESS;
}

}  // namespace platform
