#include "kav/KavFirmware.h"

#include "core/UFDImpl.h"

namespace vorn::kav {

CVersion KavFirmware(CUFDImpl* device) {
  if (!device) return CVersion();
  // A reconnect forgets the version until it is asked for again.
  if (device->getFirmwareVersion() == CVersion()) {
    WCHAR text[32];
    DWORD length = 32;
    device->getVersion(text, length);
  }
  return device->getFirmwareVersion();
}

}  // namespace vorn::kav
