// The 20-byte id that the SDK shows for a platform-family drive.
#pragma once

#include <string>
#include <windows.h>

namespace vorn {

class CUFDImpl;

inline constexpr DWORD UNIQUE_ID_SIZE = 20;

// USB vendor ids whose drives get an id built by the SDK: the maker's, and
// the predecessor company's on composite drives.
inline constexpr LONG MAKER_USB_VENDOR_ID = 0x5135;
inline constexpr LONG PREDECESSOR_USB_VENDOR_ID = 0x4856;

// Stateless apart from its three texts; thread-safe. BuildUniqueDeviceID
// reads the device marks in HKEY_CURRENT_USER.
class CUniqueIDRetriever {
 public:
  // The id of `device` from the drive's own 20 bytes `driveId`: a copy, or
  // the id built by BuildUniqueDeviceID for the maker's drives (and the
  // predecessor's composite ones) unless bit 1 of the first byte is set.
  void GetUnique(const CUFDImpl& device, const BYTE* driveId, BYTE* out) const;
  // Bytes 0-15 the serial number in the ANSI code page (cut at 16, zeros
  // after a shorter one), 16-17 the USB vendor id, 18-19 the genuine USB
  // product id, both little-endian. Without privilege S the product id
  // comes from the device marks, 0 when none tells it.
  void BuildUniqueDeviceID(const CUFDImpl& device, BYTE* out) const;

 private:
  // The product id of the device mark that has no HID level, 0 without one.
  WORD markedProductId(const CUFDImpl& device) const;

  const std::wstring m_separator = L"\\";
  const std::wstring m_softwarePrefix = L"Software\\";
  const std::wstring m_hidInterfaceTypes = L"4";
};

}  // namespace vorn
