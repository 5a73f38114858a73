// A BlockDevice over a plugged device's logical unit, reached with READ(10)
// and WRITE(10) through the device's SCSI target.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "platform/BlockDevice.h"
#include "platform/PluggableDevice.h"

namespace platform {

// Besides the errors of BlockDevice: a short transfer or another failure
// ERROR_IO_DEVICE, medium errors ERROR_CRC (read) and ERROR_WRITE_FAULT
// (write), ERROR_SEM_TIMEOUT, ERROR_DEVICE_NOT_CONNECTED after the drive left
// the bus, ERROR_NOT_READY without a medium, for a transfer that met a
// medium change (it is not retried: it was meant for the old medium), and
// for ever once retire() was called. Thread-safe.
class LunBlockDevice final : public BlockDevice {
 public:
  // `plugged`: the unit as plug and play found it (a removable unit of 0
  // blocks has no medium). Its kind and block size stay; its capacity and
  // protection are re-read by checkMedium(). `mediumChanged` is set on every
  // unit attention that a transfer meets, and by others who learn of a
  // change.
  LunBlockDevice(std::shared_ptr<PluggableDevice> device, std::uint8_t lun, const StorageLun& plugged,
                 std::shared_ptr<std::atomic<bool>> mediumChanged);

  // The volume went away: no transfer reaches the unit any more.
  void retire() { m_retired.store(true); }

  // Asks the unit (TEST UNIT READY) whether its medium changed since the
  // last check: a unit attention, one that a transfer met, or the unit
  // turning ready or not ready. After a change the capacity (READ CAPACITY)
  // and, on a removable unit, the protection (MODE SENSE) are read again;
  // true then. Blocks on the unit.
  bool checkMedium();
  // What the last check found.
  bool hasMedium() const { return medium().present; }

  DWORD sectorSize() const override { return m_plugged.blockSize; }
  ULONGLONG sectorCount() const override;
  bool isWriteProtected() const override;
  DWORD readSectors(ULONGLONG first, DWORD count, void* buffer) override;
  DWORD writeSectors(ULONGLONG first, DWORD count, const void* buffer) override;

 private:
  struct Medium {
    bool present = false;
    ULONGLONG blocks = 0;
    bool writeProtected = false;
  };

  Medium medium() const;
  void readMedium(bool ready);
  DWORD transfer(bool writing, ULONGLONG first, DWORD count, std::uint8_t* buffer);

  const std::shared_ptr<PluggableDevice> m_device;
  const std::uint8_t m_lun;
  const StorageLun m_plugged;
  const std::shared_ptr<std::atomic<bool>> m_mediumChanged;
  std::atomic<bool> m_retired{false};
  mutable std::mutex m_mutex;  // guards m_medium
  Medium m_medium;
};

}  // namespace platform
