/*
 * Reads and writes sectors of one logical unit and tracks which medium is in it. Transfers are
 * checked against a stored Medium, which after construction only checkMedium refreshes. A transfer
 * that meets a change sets the shared flag and stops; the next checkMedium takes the flag, asks
 * the unit and reads the medium again. The mutex covers only the stored Medium, never a SCSI
 * command.
 */
#include "io/LunBlockDevice.h"

#include <algorithm>

#include "io/ScsiCommands.h"
#include "win/Errors.h"
#include "win/ScsiPassThrough.h"

namespace platform {

LunBlockDevice::LunBlockDevice(std::shared_ptr<PluggableDevice> device, std::uint8_t lun, const StorageLun& plugged,
                               std::shared_ptr<std::atomic<bool>> mediumChanged)
    : m_device(std::move(device)),
      m_lun(lun),
      m_plugged(plugged),
      m_mediumChanged(std::move(mediumChanged)),
      m_medium{plugged.blocks > 0, plugged.blocks, plugged.writeProtected} {}

LunBlockDevice::Medium LunBlockDevice::medium() const {
  std::lock_guard lock(m_mutex);
  return m_medium;
}

ULONGLONG LunBlockDevice::sectorCount() const { return medium().blocks; }

bool LunBlockDevice::isWriteProtected() const { return medium().writeProtected; }

bool LunBlockDevice::checkMedium() {
  if (m_retired.load()) return false;
  // Taken before the unit is asked, so a change flagged meanwhile is kept for the next check.
  bool changed = m_mediumChanged->exchange(false);
  const DWORD error = scsi::testUnitReady(m_device->scsi(), m_lun, changed);
  // A unit that does not answer keeps what was known of it.
  if (error != ERROR_SUCCESS && error != ERROR_NOT_READY) return changed;
  const bool ready = error == ERROR_SUCCESS;
  if (ready != medium().present) changed = true;
  if (changed) readMedium(ready);
  return changed;
}

void LunBlockDevice::readMedium(bool ready) {
  Medium next{false, 0, m_plugged.writeProtected};
  bool changed = false;
  std::uint32_t blockSize = 0;
  // A medium whose blocks differ in size from the plugged unit's counts as absent, since
  // sectorSize() stays fixed.
  if (ready && scsi::readCapacity(m_device->scsi(), m_lun, next.blocks, blockSize, changed) == ERROR_SUCCESS &&
      blockSize == m_plugged.blockSize) {
    next.present = true;
    if (m_plugged.kind == StorageKind::Removable) {
      bool writeProtected = false;
      if (scsi::readWriteProtection(m_device->scsi(), m_lun, writeProtected, changed) == ERROR_SUCCESS)
        next.writeProtected = writeProtected;
    }
  } else {
    // readCapacity may have filled this in before the block size was refused.
    next.blocks = 0;
  }
  std::lock_guard lock(m_mutex);
  m_medium = next;
}

DWORD LunBlockDevice::readSectors(ULONGLONG first, DWORD count, void* buffer) {
  return transfer(false, first, count, static_cast<std::uint8_t*>(buffer));
}

DWORD LunBlockDevice::writeSectors(ULONGLONG first, DWORD count, const void* buffer) {
  // WRITE(10) only reads the buffer.
  return transfer(true, first, count, static_cast<std::uint8_t*>(const_cast<void*>(buffer)));
}

DWORD LunBlockDevice::transfer(bool writing, ULONGLONG first, DWORD count, std::uint8_t* buffer) {
  if (count && !buffer) return ERROR_INVALID_PARAMETER;
  const Medium medium = this->medium();
  if (m_retired.load() || !medium.present) return ERROR_NOT_READY;
  // Subtracting avoids overflow in first + count: with 100 blocks, first 90 and count 20, 20 > 10
  // is refused.
  if (first > medium.blocks || count > medium.blocks - first) return ERROR_SECTOR_NOT_FOUND;
  if (writing && medium.writeProtected) return ERROR_WRITE_PROTECT;
  // READ(10) and WRITE(10) count blocks in 16 bits; 0x10000 would be cut to 0. If 128 blocks fit a
  // command, 300 go as 128, 128 and 44.
  const ULONGLONG perCommand = std::min<ULONGLONG>(kMaxScsiTransfer / m_plugged.blockSize, 0xFFFF);
  for (ULONGLONG done = 0; done < count;) {
    // Tested before each command, so retire() stops a long transfer partway.
    if (m_retired.load()) return ERROR_NOT_READY;
    const ULONGLONG n = std::min<ULONGLONG>(perCommand, count - done);
    bool changed = false;
    // Units hold at most 2^32 blocks, so every address fits READ(10).
    const DWORD error = scsi::transfer(m_device->scsi(), m_lun, writing, static_cast<std::uint32_t>(first + done),
                                       static_cast<std::uint16_t>(n),
                                       {buffer + done * m_plugged.blockSize, n * m_plugged.blockSize}, changed);
    if (changed) {
      // The caller is not told of blocks that earlier commands already moved.
      m_mediumChanged->store(true);
      return ERROR_NOT_READY;
    }
    if (error) return error;
    done += n;
  }
  return ERROR_SUCCESS;
}

}  // namespace platform
