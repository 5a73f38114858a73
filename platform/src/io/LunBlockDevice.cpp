#include "io/LunBlockDevice.h"

#include <algorithm>

#include "io/ScsiCommands.h"
#include "win/Errors.h"
#include "win/ScsiPassThrough.h"

namespace platform {

LunBlockDevice::LunBlockDevice(std::shared_ptr<PluggableDevice> device, std::uint8_t lun, const StorageLun& media,
                               std::shared_ptr<std::atomic<bool>> mediumChanged)
    : m_device(std::move(device)), m_lun(lun), m_media(media), m_mediumChanged(std::move(mediumChanged)) {}

DWORD LunBlockDevice::readSectors(ULONGLONG first, DWORD count, void* buffer) {
  return transfer(false, first, count, static_cast<std::uint8_t*>(buffer));
}

DWORD LunBlockDevice::writeSectors(ULONGLONG first, DWORD count, const void* buffer) {
  // WRITE(10) only reads the buffer.
  return transfer(true, first, count, static_cast<std::uint8_t*>(const_cast<void*>(buffer)));
}

DWORD LunBlockDevice::transfer(bool writing, ULONGLONG first, DWORD count, std::uint8_t* buffer) {
  if (count && !buffer) return ERROR_INVALID_PARAMETER;
  if (first > m_media.blocks || count > m_media.blocks - first) return ERROR_SECTOR_NOT_FOUND;
  if (writing && m_media.writeProtected) return ERROR_WRITE_PROTECT;
  const ULONGLONG perCommand = std::min<ULONGLONG>(kMaxScsiTransfer / m_media.blockSize, 0xFFFF);
  for (ULONGLONG done = 0; done < count;) {
    if (m_retired.load()) return ERROR_NOT_READY;
    const ULONGLONG n = std::min<ULONGLONG>(perCommand, count - done);
    bool changed = false;
    // Units hold at most 2^32 blocks, so every address fits READ(10).
    const DWORD error = scsi::transfer(m_device->scsi(), m_lun, writing, static_cast<std::uint32_t>(first + done),
                                       static_cast<std::uint16_t>(n),
                                       {buffer + done * m_media.blockSize, n * m_media.blockSize}, changed);
    if (changed) m_mediumChanged->store(true);
    if (error) return error;
    done += n;
  }
  return ERROR_SUCCESS;
}

}  // namespace platform
