// An open of the older family's Windows 98 driver for one plugged drive
// (platform/LegacyStorageDriver.h).
#pragma once

#include <atomic>
#include <memory>

#include "platform/DeviceNamespace.h"
#include "platform/DeviceObject.h"
#include "platform/PluggableDevice.h"

namespace platform {

class LegacyDriverHandle final : public DeviceObject {
 public:
  // Opens of the drive while `plugged` holds.
  static DeviceOpener opener(std::shared_ptr<PluggableDevice> device, std::shared_ptr<const std::atomic<bool>> plugged);

  LegacyDriverHandle(std::shared_ptr<PluggableDevice> device, std::shared_ptr<const std::atomic<bool>> plugged,
                     DWORD access);

  DWORD control(DWORD code, std::span<const BYTE> input, std::span<BYTE> output, DWORD& returned) override;

 private:
  const std::shared_ptr<PluggableDevice> m_device;
  const std::shared_ptr<const std::atomic<bool>> m_plugged;
};

}  // namespace platform
