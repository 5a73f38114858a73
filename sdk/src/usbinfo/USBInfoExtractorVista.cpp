/*
 * Takes the disk's identity out of the volume path itself, without climbing to a disk interface;
 * finding the volume of a letter and the USB ids is left to the base class.
 */
#include "usbinfo/USBInfoExtractorVista.h"

#include "core/Singleton.h"
#include "core/ThreadMutex.h"
#include "usbinfo/USBInfoText.h"

namespace vorn {

CUSBInfoExtractorVista& CUSBInfoExtractorVista::instance() {
  return TSingleton<CUSBInfoExtractorVista, CThreadMutex, 1>::instance();
}

void CUSBInfoExtractorVista::extractRemovableInfo(const std::wstring& identifier, CUSBInfo& info) {
  info.reset();
  const std::wstring upper = UpperText(identifier);
  const std::size_t brace = upper.rfind(L'{');
  // Paths that name no disk leave the answer empty; brace < 2 would make the offset below wrap.
  if (upper.find(L"#DISK") == std::wstring::npos || brace == std::wstring::npos || brace < 2) return;
  info.interfaceData = identifier.substr(brace - 2, 1);
  ParseStoragePath(identifier, upper, info);
  info.serialNumber = serialOfNode(volumeOfPath(identifier).node, info.serialNumber);
}

}  // namespace vorn
