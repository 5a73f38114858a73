/*
 * Derives the names Windows would show for a USB storage unit from the texts in its device
 * description, its unit number and the Windows generation. The constructor builds them in steps,
 * each resting on the one before: device key, instance, parent prefix, then the unique id and
 * interface path. The static functions make the volume GUID, driver name, registry key and HID
 * path. Everything is computed from the input by hashing and formatting, so the same device gets
 * the same names at each plug.
 */
#include "platform/StorageNames.h"

namespace platform {
namespace {

constexpr std::wstring_view kVolumeClass = L"{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}";
constexpr std::wstring_view kDiskClass = L"{53f56307-b6bf-11d0-94f2-00a0c91efb8b}";

// Each wide character is mixed in whole, not byte by byte. The seed lets a caller chain hashes or
// vary the result for the same text.
std::uint64_t fnv1a(std::wstring_view text, std::uint64_t seed = 0xcbf29ce484222325ull) {
  std::uint64_t hash = seed;
  for (wchar_t c : text) {
    hash ^= static_cast<std::uint32_t>(c);
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// The low `digits` hexadecimal digits of `value`, lower case.
std::wstring hex(std::uint64_t value, int digits) {
  std::wstring text(static_cast<std::size_t>(digits), L'0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4)
    text[static_cast<std::size_t>(i)] = L"0123456789abcdef"[value & 0xF];
  return text;
}

// A device text as names hold it: cut to its field, trailing spaces dropped,
// unusable characters replaced.
std::wstring nameText(const std::string& text, std::size_t field) {
  // The cut comes before the trim, so padding inside the field goes too: "AB C    " in a field of
  // 8 becomes "AB_C", its inner space replaced by an underscore.
  std::string cut = text.substr(0, field);
  while (!cut.empty() && cut.back() == ' ') cut.pop_back();
  std::wstring name;
  for (char c : cut) {
    const auto u = static_cast<unsigned char>(c);
    const bool usable = u > 0x20 && u < 0x7F && c != ',' && c != '\\' && c != '#';
    name += usable ? static_cast<wchar_t>(u) : L'_';
  }
  return name;
}

}  // namespace

// A unit number beyond the described units counts as a disk.
StorageNames::StorageNames(const DeviceDescription& device, std::uint8_t lun, bool vista) {
  const bool cd = lun < device.luns.size() && device.luns[lun].kind == StorageKind::Cd;
  m_deviceKey = std::wstring(cd ? L"CdRom" : L"Disk") + L"&Ven_" + nameText(device.vendor, 8) + L"&Prod_" +
                nameText(device.product, 16) + L"&Rev_" + nameText(device.revision, 4);
  // The unit number keeps the units of one device apart: serial 1234 gives 1234&0 and 1234&1.
  m_instance = nameText(device.serial, 126) + L"&" + std::to_wstring(lun);
  const std::wstring instancePath = L"USBSTOR\\" + m_deviceKey + L"\\" + m_instance;
  m_parentIdPrefix = L"7&" + hex(fnv1a(instancePath) & 0xFFFFFFFFu, 8) + L"&0";

  const std::wstring usbstor = L"USBSTOR#" + m_deviceKey + L"#" + m_instance + L"#";
  std::wstring body;
  if (cd) {
    body = usbstor + std::wstring(kVolumeClass);
    m_uniqueId = L"\\??\\" + body;
  } else if (vista) {
    const std::wstring disk = usbstor + std::wstring(kDiskClass);
    body = L"STORAGE#Volume#_??_" + disk + L"#" + std::wstring(kVolumeClass);
    m_uniqueId = L"_??_" + disk;
  } else {
    // Only this form names the volume by the hashed prefix; the other two embed the device key and
    // serial directly.
    body = L"STORAGE#RemovableMedia#" + m_parentIdPrefix + L"&RM#" + std::wstring(kVolumeClass);
    m_uniqueId = L"\\??\\" + body;
  }
  m_interfacePath = L"\\\\?\\" + body;
}

// A different attempt changes the seed and so yields another GUID for the same unique id. The
// second half is seeded with the first; together they supply the 32 hexadecimal digits.
std::wstring StorageNames::volumeGuid(const std::wstring& uniqueId, unsigned attempt) {
  const std::uint64_t high = fnv1a(uniqueId, 0xcbf29ce484222325ull + attempt);
  const std::uint64_t low = fnv1a(uniqueId, high);
  return L"{" + hex(high >> 32, 8) + L"-" + hex((high >> 16) & 0xFFFF, 4) + L"-" + hex(high & 0xFFFF, 4) + L"-" +
         hex(low >> 48, 4) + L"-" + hex(low & 0xFFFFFFFFFFFFull, 12) + L"}";
}

std::wstring StorageNames::legacyDriverName(const DeviceDescription& device) {
  return L"UFDDRV_" + hex(fnv1a(nameText(device.serial, 126)) & 0xFFFFFFFFu, 8);
}

std::wstring StorageNames::instanceSerial(const DeviceDescription& device) { return nameText(device.serial, 126); }

std::wstring StorageNames::scsiEnumKey(const DeviceDescription& device, std::uint8_t lun) {
  // Only ASCII letters are raised. The serial is appended below without this step and keeps its
  // case.
  const auto upper = [](std::wstring text) {
    for (wchar_t& c : text)
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
  };
  const bool cd = lun < device.luns.size() && device.luns[lun].kind == StorageKind::Cd;
  const std::wstring vendor = upper(nameText(device.vendor, 8));
  const std::wstring product = upper(nameText(device.product, 16));
  return vendor + L"_" + product + L"\\USBSTOR&" + (cd ? L"CDROM" : L"DISK") + L"&VEN_" + vendor + L"&PROD_" + product +
         L"&REV_" + upper(nameText(device.revision, 4)) + L"&" + instanceSerial(device) + L"&" + std::to_wstring(lun);
}

std::wstring StorageNames::hidInterfacePath(const DeviceDescription& device) {
  const std::wstring ids = L"vid_" + hex(device.usbVendorId, 4) + L"&pid_" + hex(device.usbProductId, 4) + L"&mi_01";
  const std::wstring instance = L"8&" + hex(fnv1a(L"HID\\" + ids + L"\\" + nameText(device.serial, 126)) & 0xFFFFFFFFu, 8);
  return L"\\\\?\\hid#" + ids + L"#" + instance + L"&0&0000#{4d1e55b2-f16f-11cf-88cb-001111000030}";
}

}  // namespace platform
