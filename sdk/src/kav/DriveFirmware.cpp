/*
 * Returns the device's firmware version, first calling getVersion() when it is still empty and
 * ignoring the text that call yields.
 */
#include "kav/DriveFirmware.h"

#include "core/UFDImpl.h"

namespace vorn::kav {

CVersion DriveFirmware(CUFDImpl* device) {
  if (!device) return CVersion();
  if (device->getFirmwareVersion() == CVersion()) {
    WCHAR text[32];
    DWORD length = 32;
    device->getVersion(text, length);
  }
  return device->getFirmwareVersion();
}

}  // namespace vorn::kav
