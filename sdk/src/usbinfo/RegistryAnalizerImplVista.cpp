/*
 * Reads the USB identity straight out of a MountedDevices text that names the disk, so no USBSTOR
 * search is needed; the letter and id lookups are inherited.
 */
#include "usbinfo/RegistryAnalizerImplVista.h"

#include "logger/Log.h"
#include "usbinfo/USBInfoText.h"

namespace vorn {

void CRegistryAnalizerImplVista::extractRemovableInfo(const std::wstring& identifier, CUSBInfo& info) {
  info.reset();
  const std::size_t brace = identifier.rfind(L'{');
  if (brace == std::wstring::npos || brace + 1 == identifier.size() || brace < 2) return;
  info.interfaceData = identifier.substr(brace - 2, 1);
  const std::vector<std::wstring> pieces = SplitText(identifier, L"#");
  if (pieces.size() <= 2) {
    KavAssertFailed("List.size() > 2", __FILE__, __LINE__);
    return;
  }
  for (const std::wstring& piece : SplitText(pieces[1], L"&")) {
    if (extractField(piece, L"Ven_", L"", info.vendor)) continue;
    if (extractField(piece, L"Prod_", L"", info.product)) continue;
    extractField(piece, L"Rev_", L"", info.revision);
  }
  const std::vector<std::wstring> instance = SplitText(pieces[2], L"&");
  if (instance.size() <= 1) {
    KavAssertFailed("List.size() > 1", __FILE__, __LINE__);
    return;
  }
  // The last part is the LUN and the one before it the serial number: "0123&0" gives "0123" and
  // the LUN from "0".
  info.lun = ParseLun(instance.back());
  info.serialNumber = instance[instance.size() - 2];
}

}  // namespace vorn
