/*
 * Moves sectors and byte ranges between memory and the volume's part of the device. Cluster
 * transfers are turned into sector numbers and pass through read and write, which check the range
 * and add the volume's start.
 */
#include "fs/fat/FatDisk.h"

#include <cstring>
#include <vector>

#include "win/Errors.h"

namespace platform {

FatDisk::FatDisk(std::shared_ptr<BlockDevice> device, const FatLayout& layout)
    : m_device(std::move(device)), m_layout(layout) {}

bool FatDisk::inside(std::uint32_t sector, std::uint32_t count) const {
  // Subtracting avoids a sum that could wrap: sector 0xFFFFFFFF plus a count of 2 would come out
  // as 1.
  return sector <= m_layout.totalSectors && count <= m_layout.totalSectors - sector;
}

DWORD FatDisk::read(std::uint32_t sector, std::uint32_t count, void* buffer) {
  if (!inside(sector, count)) return ERROR_FILE_CORRUPT;
  return m_device->readSectors(m_layout.start + sector, count, buffer);
}

DWORD FatDisk::write(std::uint32_t sector, std::uint32_t count, const void* buffer) {
  if (!inside(sector, count)) return ERROR_FILE_CORRUPT;
  const DWORD error = m_device->writeSectors(m_layout.start + sector, count, buffer);
  // Set only when the device fails, not when the range is refused, and not cleared by later
  // successes.
  if (error) m_damaged = true;
  return error;
}

// Whole sectors go straight into the caller's buffer; other ranges pass through a temporary one.
// With 512-byte sectors, offset 700 and length 1000 start at sector 1, skip 188 bytes and need 3
// sectors.
DWORD FatDisk::readRun(std::uint32_t first, std::size_t offset, std::size_t length, void* buffer) {
  const std::uint32_t bps = m_layout.bytesPerSector;
  const auto sector = static_cast<std::uint32_t>(m_layout.clusterSector(first) + offset / bps);
  const std::size_t skip = offset % bps;
  if (skip == 0 && length % bps == 0) return read(sector, static_cast<std::uint32_t>(length / bps), buffer);
  const auto count = static_cast<std::uint32_t>((skip + length + bps - 1) / bps);
  std::vector<std::uint8_t> bounce(std::size_t{count} * bps);
  if (const DWORD error = read(sector, count, bounce.data())) return error;
  std::memcpy(buffer, bounce.data() + skip, length);
  return ERROR_SUCCESS;
}

DWORD FatDisk::writeRun(std::uint32_t first, std::size_t offset, std::size_t length, const void* buffer) {
  const std::uint32_t bps = m_layout.bytesPerSector;
  const auto sector = static_cast<std::uint32_t>(m_layout.clusterSector(first) + offset / bps);
  const std::size_t skip = offset % bps;
  if (skip == 0 && length % bps == 0) return write(sector, static_cast<std::uint32_t>(length / bps), buffer);
  // Partial sectors at either end: read them, merge, write back.
  const auto count = static_cast<std::uint32_t>((skip + length + bps - 1) / bps);
  std::vector<std::uint8_t> bounce(std::size_t{count} * bps);
  // Only the first and last sectors can hold bytes outside the range; those between are
  // overwritten completely and need no read.
  if (const DWORD error = read(sector, 1, bounce.data())) return error;
  if (count > 1) {
    if (const DWORD error = read(sector + count - 1, 1, bounce.data() + std::size_t{count - 1} * bps)) return error;
  }
  std::memcpy(bounce.data() + skip, buffer, length);
  return write(sector, count, bounce.data());
}

DWORD FatDisk::zeroCluster(std::uint32_t cluster) {
  const std::vector<std::uint8_t> zeros(m_layout.clusterBytes());
  return write(m_layout.clusterSector(cluster), m_layout.sectorsPerCluster, zeros.data());
}

}  // namespace platform
