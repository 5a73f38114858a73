// What the transport reads from a drive's device record.
#pragma once

#include <string>
#include <windows.h>

#include "vorn/Version.h"

namespace vorn {

class CSCSICommand;
class CDiskInterface;

// Device interface types of a drive (its record's type flags).
enum DeviceInterfaceType : DWORD {
  INTERFACE_REMOVABLE = 1,
  INTERFACE_CDROM = 2,
  INTERFACE_HID = 4,
};

// Path types of a drive's paths.
enum DevicePathType : DWORD {
  PATH_DEFAULT = 0,    // the path used for device commands
  PATH_REMOVABLE = 1,  // a removable volume
  PATH_CDROM = 2,      // a CD-ROM volume
  PATH_HID = 4,        // the HID interface
};

// The part of a drive family's traits that the transport uses: the family's
// vendor command block and sector-level disk interface.
class IVendorTransportTraits {
 public:
  virtual ~IVendorTransportTraits() = default;

  // A new vendor command over the caller's buffer (owned by the caller of
  // this function), or null when the family sends no private commands.
  virtual CSCSICommand* createCommand(void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun,
                                      DWORD timeoutMs) const = 0;
  // A new disk interface, owned by the caller.
  virtual CDiskInterface* createDiskInterface() const = 0;
};

// The transport's view of a drive's device record. The record outlives every
// handle and command that refers to it. Not thread-safe unless stated.
class IDeviceRecord {
 public:
  virtual ~IDeviceRecord() = default;

  virtual const std::wstring& serialNumber() const = 0;
  // Bit n set: drive letter 'A' + n belongs to the drive (bits 0-25).
  virtual DWORD driveMask() const = 0;
  // DeviceInterfaceType flags.
  virtual DWORD interfaceTypes() const = 0;
  // The traits that recognised the drive, or null.
  virtual const IVendorTransportTraits* transportTraits() const = 0;
  // The domain that sector access over the HID disk interface addresses.
  virtual BYTE sectorDomainIndex() const = 0;
  // The drive's firmware version; 0 while unknown.
  virtual CVersion getFirmwareVersion() const = 0;
  // The drive's path of `pathType` (DevicePathType) for `index` (-1: the
  // type's default), built on demand; empty when there is none.
  virtual std::wstring getPath(DWORD pathType, int index) = 0;
};

}  // namespace vorn
