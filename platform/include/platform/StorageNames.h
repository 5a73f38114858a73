// The names Windows gives one logical unit of a USB storage device, derived
// from the device's description alone, so that volumes, MountedDevices
// values, notifications and (later) the device tree agree.
#pragma once

#include <cstdint>
#include <string>

#include "platform/PluggableDevice.h"

namespace platform {

// Texts from the device are cut to their field lengths (vendor 8, product
// 16, revision 4, serial 126); in names, spaces and the characters that
// device and registry names cannot hold (controls, non-ASCII, ",", "\" and
// "#") become "_".
class StorageNames {
 public:
  // `vista`: the forms of Windows Vista; else those of Windows 2000 and XP.
  StorageNames(const DeviceDescription& device, std::uint8_t lun, bool vista);

  // The USBSTOR device key, "Disk&Ven_Morvent&Prod_Q5_Pellor&Rev_2.30"
  // ("CdRom&..." for a CD unit).
  const std::wstring& deviceKey() const { return m_deviceKey; }
  // The USBSTOR instance, "<serial>&<lun>".
  const std::wstring& instance() const { return m_instance; }
  // The instance's ParentIdPrefix, "7&<8 hex digits>&0".
  const std::wstring& parentIdPrefix() const { return m_parentIdPrefix; }
  // The volume interface path, "\\?\...#{53f5630d-b6bf-11d0-94f2-00a0c91efb8b}":
  // "STORAGE#RemovableMedia#<prefix>&RM#..." (XP), "STORAGE#Volume#_??_USBSTOR#<key>#<instance>#{disk class}#..."
  // (Vista), "USBSTOR#<key>#<instance>#..." (CD).
  const std::wstring& volumeInterfacePath() const { return m_interfacePath; }
  // The volume's unique id, the text that its SYSTEM\MountedDevices values
  // hold: "\??\" and the interface path's body (XP, CD), or
  // "_??_USBSTOR#<key>#<instance>#{disk class}" (Vista).
  const std::wstring& uniqueId() const { return m_uniqueId; }

  // A volume GUID "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" made from a unique
  // id; another `attempt` gives another one.
  static std::wstring volumeGuid(const std::wstring& uniqueId, unsigned attempt);
  // The device name under which the older family's Windows 98 driver offers
  // the drive ("\\.\" + it).
  static std::wstring legacyDriverName(const DeviceDescription& device);
  // The interface path of the device's HID collection (interface 1 of the
  // composite device), "\\?\hid#vid_5135&pid_0005&mi_01#8&<8 hex digits>&0&0000#{4d1e55b2-...}".
  static std::wstring hidInterfacePath(const DeviceDescription& device);
  // The serial number as instance ids hold it (in the device's case).
  static std::wstring instanceSerial(const DeviceDescription& device);
  // Windows Me's key of the unit under HKLM "Enum\SCSI":
  // "<VENDOR>_<PRODUCT>\USBSTOR&DISK&VEN_<VENDOR>&PROD_<PRODUCT>&REV_<rev>&<serial>&<lun>"
  // ("USBSTOR&CDROM&..." for a CD unit); the texts in upper case but the serial.
  static std::wstring scsiEnumKey(const DeviceDescription& device, std::uint8_t lun);

 private:
  std::wstring m_deviceKey;
  std::wstring m_instance;
  std::wstring m_parentIdPrefix;
  std::wstring m_interfacePath;
  std::wstring m_uniqueId;
};

}  // namespace platform
