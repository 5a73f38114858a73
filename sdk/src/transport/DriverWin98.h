// The older drive family's USB storage driver on Windows 98: its class
// registry entry and its version.
#pragma once

#include <array>
#include <string>
#include <windows.h>

namespace vorn {

// Reads the registry once, at construction. Not thread-safe.
class CDriverWin98 {
 public:
  // The nine texts of a driver entry, in the record's order.
  enum Field : std::size_t {
    MATCHING_DEVICE_ID,
    INF_SECTION,
    INF_PATH,
    ENUM_NAME,
    DRIVER_DESC,
    DRIVER_DATE,
    DEV_LOADER,
    NTMP_DRIVER,
    PROVIDER_NAME,
    FIELD_COUNT,
  };
  static constexpr DWORD MAX_TEXT_LENGTH = 255;

  // Keeps, among the entries under HKEY_LOCAL_MACHINE
  // "System\CurrentControlSet\Services\Class\USB\" that have all nine values
  // and match "USB\VID_%X&PID_%X" with `vendorId`, the one with the highest
  // product id (the later one among equals). Without one, the record is
  // empty but for the matching id "USB\VID_0&PID_0".
  explicit CDriverWin98(DWORD vendorId);

  const std::wstring& field(Field which) const { return m_record[which]; }
  // The product version of the file "NTMPDriver" names in the system
  // directory, as "%d.%d.%d.%d"; empty when it cannot be read.
  std::wstring getDriverVersion() const;

 private:
  DWORD m_vendorId;
  std::array<std::wstring, FIELD_COUNT> m_record;
};

// Parses "USB\VID_%X&PID_%X"; false for any other text.
bool ParseMatchingDeviceId(const std::wstring& text, DWORD& vendorId, DWORD& productId);

}  // namespace vorn
