// A BlockDevice over a plugged device's logical unit, reached with READ(10)
// and WRITE(10) through the device's SCSI target.
#pragma once

#include <atomic>
#include <memory>

#include "platform/BlockDevice.h"
#include "platform/PluggableDevice.h"

namespace platform {

// Besides the errors of BlockDevice: a short transfer or another failure
// ERROR_IO_DEVICE, medium errors ERROR_CRC (read) and ERROR_WRITE_FAULT
// (write), ERROR_SEM_TIMEOUT, ERROR_DEVICE_NOT_CONNECTED after the drive left
// the bus, and ERROR_NOT_READY for ever once retire() was called.
class LunBlockDevice final : public BlockDevice {
 public:
  // `mediumChanged` is set on every unit attention that a transfer meets (the
  // transfer is retried once, as the class drivers do).
  LunBlockDevice(std::shared_ptr<PluggableDevice> device, std::uint8_t lun, const StorageLun& media,
                 std::shared_ptr<std::atomic<bool>> mediumChanged);

  // The volume went away: no transfer reaches the unit any more.
  void retire() { m_retired.store(true); }

  DWORD sectorSize() const override { return m_media.blockSize; }
  ULONGLONG sectorCount() const override { return m_media.blocks; }
  bool isWriteProtected() const override { return m_media.writeProtected; }
  DWORD readSectors(ULONGLONG first, DWORD count, void* buffer) override;
  DWORD writeSectors(ULONGLONG first, DWORD count, const void* buffer) override;

 private:
  DWORD transfer(bool writing, ULONGLONG first, DWORD count, std::uint8_t* buffer);

  const std::shared_ptr<PluggableDevice> m_device;
  const std::uint8_t m_lun;
  const StorageLun m_media;
  const std::shared_ptr<std::atomic<bool>> m_mediumChanged;
  std::atomic<bool> m_retired{false};
};

}  // namespace platform
