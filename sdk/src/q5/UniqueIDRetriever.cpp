/*
 * Produces the 20-byte id shown for a drive. GetUnique looks at the first byte of the drive's own
 * id, the USB vendor and the composite state, then either copies that id or has
 * BuildUniqueDeviceID compose one from the serial number and USB ids. Without privilege S the
 * product id is worked out by markedProductId from registry subkeys named after product ids.
 */
#include "q5/UniqueIDRetriever.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>
#include <string>
#include <vector>

#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/Registry.h"
#include "transport/ByteOrder.h"
#include "vorn/WideToNarrow.h"

namespace vorn {
namespace {

constexpr DWORD SERIAL_BYTES = 16;
constexpr std::size_t MAX_PRODUCT_ID_DIGITS = 4;
// Longer serial numbers make no mark path the registry keeps.
constexpr std::size_t MAX_MARK_SERIAL = 128;

bool privilege(unsigned index) { return TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(index); }

// Both buffers hold UNIQUE_ID_SIZE bytes and must not overlap: `out` is zeroed before the copy, so
// a shared buffer would lose the id.
void copyOriginal(const BYTE* driveId, BYTE* out) {
  std::fill_n(out, UNIQUE_ID_SIZE, BYTE{0});
  std::copy_n(driveId, UNIQUE_ID_SIZE, out);
  VORN_LOG(LOG_INFO, "UniqueIDRetriever::GetUniqueID we just copy the original");
}

// A product id as the marks name it: 1 to 4 hexadecimal digits.
bool parseProductId(const std::wstring& name, WORD& id) {
  // At most four digits, so the value fits a WORD: the largest name, "ffff", gives 0xFFFF.
  if (name.empty() || name.size() > MAX_PRODUCT_ID_DIGITS) return false;
  if (!std::all_of(name.begin(), name.end(), [](wchar_t c) { return std::iswxdigit(c) && c < 0x80; })) return false;
  id = static_cast<WORD>(std::wcstoul(name.c_str(), nullptr, 16));
  return true;
}

// The low 16 bits without leading zeros, so 0x0A12 becomes "a12"; the mask keeps a sign-extended
// value from printing eight digits.
std::wstring lowerHex(LONG value) {
  wchar_t text[16] = {};
  std::swprintf(text, 16, L"%lx", static_cast<unsigned long>(value) & 0xFFFFu);
  return text;
}

}  // namespace

void CUniqueIDRetriever::GetUnique(const CUFDImpl& device, const BYTE* driveId, BYTE* out) const {
  if ((driveId[0] & 0x02) != 0) {
    VORN_LOG(LOG_ALERT, "Alert UniqueIDRetriever::GetUniqueID New MSB is 1 is it new firmaware ??");
    copyOriginal(driveId, out);
    return;
  }
  const LONG vendor = device.getVendorID();
  if (vendor == MAKER_USB_VENDOR_ID) {
    VORN_LOG(LOG_INFO, "CUniqueIDRetriever::GetUnique Vendor is Morvent");
    BuildUniqueDeviceID(device, out);
    return;
  }
  if (vendor == PREDECESSOR_USB_VENDOR_ID) {
    if (device.isComposite()) {
      VORN_LOG(LOG_INFO, "CUniqueIDRetriever::GetUnique Vendor is halvane Is composite");
      BuildUniqueDeviceID(device, out);
      return;
    }
    VORN_LOG(LOG_INFO, "CUniqueIDRetriever::GetUnique Vendor is halvane Is NOT composite");
  }
  copyOriginal(driveId, out);
}

void CUniqueIDRetriever::BuildUniqueDeviceID(const CUFDImpl& device, BYTE* out) const {
  VORN_LOG(LOG_INFO, "CUniqueIDRetriever::BuildUniqueDeviceID Building UniqueDeviceID %hs",
           privilege(PRIVILEGE_W) ? "CanRegistryWrite" : "CanNOTRegistryWrite");
  const bool passThrough = privilege(PRIVILEGE_S);
  if (device.isComposite() && passThrough)
    VORN_LOG(LOG_ALERT, "ALERT Error >>: The device is in Composite but SCSI_PATHTHROUGH is true ");
  const WORD productId = passThrough ? static_cast<WORD>(device.getProductID()) : markedProductId(device);
  VORN_LOG(LOG_INFO, "CUniqueIDRetriever::BuildUniqueDeviceID GenuinePID %X", static_cast<unsigned>(productId));

  // The zeros pad a short serial number: with 12 characters, bytes 12 to 15 stay 0. No terminator
  // is written after a serial that fills all 16.
  std::fill_n(out, UNIQUE_ID_SIZE, BYTE{0});
  const std::string serial = WideToNarrow(device.serialNumber(), CP_ACP);
  std::copy_n(serial.begin(), std::min<std::size_t>(serial.size(), SERIAL_BYTES), out);
  StoreLittleEndian16(out + SERIAL_BYTES, static_cast<WORD>(device.getVendorID()));
  StoreLittleEndian16(out + SERIAL_BYTES + 2, productId);
}

WORD CUniqueIDRetriever::markedProductId(const CUFDImpl& device) const {
  const std::wstring& serial = device.serialNumber();
  // 0 stands for an unknown product id here and on the other failure paths; the id is still built
  // with it.
  if (serial.empty() || serial.size() > MAX_MARK_SERIAL) return 0;
  const std::wstring key =
      m_softwarePrefix + m_separator + lowerHex(device.getVendorID()) + m_separator + serial + m_separator;
  std::vector<std::wstring> names;
  {
    CRegistry registry;
    if (!registry.open(CRegistry::rootCurrentUser, CRegistry::omRead, key.c_str())) return 0;
    registry.enumerateSubkeys(names);
    registry.close();
  }
  std::vector<std::pair<std::wstring, WORD>> products;
  for (const std::wstring& name : names) {
    WORD id = 0;
    if (parseProductId(name, id)) products.emplace_back(name, id);
  }
  // A choice needs at least two product keys; a single one is not taken as the answer.
  if (products.size() <= 1) return 0;
  CRegistry registry;
  for (const auto& [name, id] : products) {
    // The first product without the HID subkey wins, in enumeration order. With keys 1000 and
    // 1001, where only 1000 has a subkey "4", the result is 0x1001; if both have it, the result is
    // 0.
    const std::wstring hidLevel = key + name + m_separator + m_hidInterfaceTypes;
    if (!registry.keyExists(CRegistry::rootCurrentUser, hidLevel.c_str())) return id;
  }
  return 0;
}

}  // namespace vorn
