// An open of a volume device: the volume controls, the disk controls and
// SCSI pass-through to the volume's logical unit (win/IoControl.h).
#pragma once

#include <memory>

#include "storage/Volume.h"
#include "platform/DeviceNamespace.h"
#include "platform/DeviceObject.h"

namespace platform {

class VolumeHandle final : public DeviceObject {
 public:
  // The opener of a volume's device names. Writing needs an administrator.
  static DeviceOpener opener(std::shared_ptr<Volume> volume);

  VolumeHandle(std::shared_ptr<Volume> volume, DWORD access);
  ~VolumeHandle() override;

  DWORD control(DWORD code, std::span<const BYTE> input, std::span<BYTE> output, DWORD& returned) override;

 private:
  DWORD volumeControl(DWORD code, std::span<BYTE> output, DWORD& returned);
  DWORD geometry(std::span<BYTE> output, DWORD& returned);

  const std::shared_ptr<Volume> m_volume;
};

}  // namespace platform
