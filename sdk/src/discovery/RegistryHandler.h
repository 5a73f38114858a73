// Registry marks of drives seen before: one key per drive and interface form,
// shared by every process of the machine, kept after the process ends.
#pragma once

#include <optional>
#include <string>
#include <windows.h>

namespace vorn {

class CDeviceParams;

// No state; any thread. The key of a drive is base "\" vendor id "\" serial
// "\" product id "\" interface types [ "\" description ], the ids in
// lower-case hexadecimal; the drive texts in it must make one key name each.
class CRegistryHandler {
 public:
  CRegistryHandler() = delete;

  // The mark's path under `base`; none when the serial number or the
  // description contains "\" or a control character or is longer than a key
  // name.
  static std::optional<std::wstring> markPath(const CDeviceParams& record, const std::wstring& base);

  // Creates (or opens) the mark; true when it exists afterwards.
  static bool insert(const CDeviceParams& record, HKEY root, const std::wstring& base);
  // True when the mark opens.
  static bool find(const CDeviceParams& record, HKEY root, const std::wstring& base);
  // Deletes the mark's last key; true when it was there and went.
  static bool remove(const CDeviceParams& record, HKEY root, const std::wstring& base);

  // Under HKLM "SOFTWARE\" with privilege O, else HKCU "Software\". False for
  // an empty serial number; a missing vendor text is reported with kav_assert.
  static bool isDeviceSeen(const CDeviceParams& record);
  // True when the mark exists or was written.
  static bool markDeviceSeen(const CDeviceParams& record);
  // Removes the mark; false when the vendor text or the serial is empty.
  static bool forgetDevice(const CDeviceParams& record);
};

}  // namespace vorn
