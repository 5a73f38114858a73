// The description of one drive as the SDK knows it.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <windows.h>

#include "core/ThreadMutex.h"
#include "transport/DeviceRecord.h"
#include "vorn/Status.h"
#include "vorn/Version.h"

namespace vorn {

class CVendorDeviceTraits;

// Capacity of a path slot, terminator included.
inline constexpr DWORD PATH_LEN = 256;
// The low 26 bits of a drive-letter set: bit n is letter 'A' + n.
inline constexpr DWORD DRIVE_LETTERS_MASK = (DWORD{1} << 26) - 1;

// A value. What the poll thread changes while applications use the drive
// is thread-safe: the drive letters, the connection status and the
// interface types are atomic; the paths, the firmware version and the
// mount-point map are guarded by the record mutex, which copies share, and
// are handed out as copies. The rest is not thread-safe (the device list
// changes records on the poll thread). Lock order: the record mutex comes
// after every other lock (a service's own first) and nothing is called
// while it is held.
class CDeviceParams : public IDeviceRecord {
 public:
  static constexpr DWORD VENDOR_LEN = 8;
  static constexpr DWORD PRODUCT_LEN = 16;

  CDeviceParams();
  CDeviceParams(const CDeviceParams& other);
  CDeviceParams& operator=(const CDeviceParams& other);
  ~CDeviceParams() override;

  // Trailing blanks are removed; a null text is ignored.
  const std::wstring& serialNumber() const override { return m_serialNumber; }
  void setSerialNumber(LPCWSTR serialNumber);
  // At most VENDOR_LEN (PRODUCT_LEN) characters are kept, then trailing
  // blanks are removed; a null text is ignored.
  LPCWSTR vendorString() const { return m_vendor; }
  void setVendorString(LPCWSTR vendor);
  LPCWSTR productString() const { return m_product; }
  void setProductString(LPCWSTR product);

  // -1 while unknown.
  LONG getVendorID() const { return m_vendorId; }
  void setVendorID(LONG id) { m_vendorId = id; }
  LONG getProductID() const { return m_productId; }
  void setProductID(LONG id) { m_productId = id; }

  // Bit n: drive letter 'A' + n belongs to the drive; bits above 25 are dropped.
  DWORD getDriveLetters() const { return m_driveLetters.load(std::memory_order_relaxed); }
  DWORD driveMask() const override { return getDriveLetters(); }
  void setDriveLetters(DWORD letters) { m_driveLetters.store(letters & DRIVE_LETTERS_MASK, std::memory_order_relaxed); }

  // 0 while the drive is connected, STATUS_DEVICE_NOT_CONNECTED after it left.
  STATUS getConnectionStatus() const { return m_connectionStatus.load(std::memory_order_relaxed); }
  void setConnectionStatus(STATUS status) { m_connectionStatus.store(status, std::memory_order_relaxed); }

  // The drive shows a HID interface and storage volumes of one device. The
  // setter logs the change.
  bool isComposite() const { return m_composite; }
  void composite(bool composite);

  // The domain that sector access over the HID disk interface addresses.
  BYTE sectorDomainIndex() const override { return m_sectorDomainIndex; }
  void setSectorDomainIndex(BYTE index) { m_sectorDomainIndex = index; }

  // The family that recognised the drive; not owned, null while unknown.
  CVendorDeviceTraits* getTraits() const { return m_pTraits; }
  void setTraits(CVendorDeviceTraits* traits) { m_pTraits = traits; }
  const IVendorTransportTraits* transportTraits() const override;

  CVersion getFirmwareVersion() const override;
  void setFirmwareVersion(const CVersion& version);

  const std::wstring& getDescription() const { return m_description; }
  // An empty description leaves the old one.
  void setDescription(const std::wstring& description);

  // DeviceInterfaceType flags.
  DWORD interfaceTypes() const override { return m_interfaceTypes.load(std::memory_order_relaxed); }
  void setInterfaceTypes(DWORD types) { m_interfaceTypes.store(types, std::memory_order_relaxed); }

  // The path of `type` (DevicePathType) for `index` (-1: the drive's own;
  // else a drive-letter number, 0 for A). The default path (PATH_DEFAULT,
  // index -1; with privilege S a volume path, else the HID path) and the
  // HID path are kept once built; every other request is
  // built anew by the platform's path builder into a scratch slot, which the
  // next such request reuses, so it never disturbs the kept paths. An
  // unknown type fails the consistency check; it, and a path that cannot be
  // built, answer empty. The builder runs without the record mutex.
  std::wstring getPath(DWORD type, int index) override;
  // The kept path of `type` without building it: the default or HID path,
  // else the scratch slot's last content. Empty for an unknown type.
  std::wstring getStoredPath(DWORD type) const;
  // Stores `path` as the path of `type` (for a volume type, in the scratch
  // slot). A path of PATH_LEN characters or
  // more fails the consistency check and is cut; a null path changes nothing.
  void setPath(LPCWSTR path, DWORD type);

  // The domain index shown under an upper-case drive letter. Inserting a
  // letter that is mapped already changes nothing and answers false. The
  // getter answers 255 for an unmapped letter.
  bool insertDomainIndexByMountPoint(WCHAR letter, BYTE domainIndex);
  BYTE getDomainIndexByMountPoint(WCHAR letter) const;
  void clearMountPoints();

  // The older family's cached deposit parameters.
  void getDepositParams(DWORD& total, DWORD& unit) const {
    total = m_depositTotal;
    unit = m_depositUnit;
  }
  void setDepositParams(DWORD total, DWORD unit) {
    m_depositTotal = total;
    m_depositUnit = unit;
  }

  // After the drive left: no letters, mount points, volume or default paths
  // and interface types, not composite, firmware version 0.
  void invalidate();

 private:
  enum Slot : int { SLOT_VOLUME = 0, SLOT_HID = 1, SLOT_SCRATCH = 2, SLOT_COUNT = 3, SLOT_NONE = -1 };

  // The slot that keeps the path of `type`, or SLOT_NONE for an unknown type.
  static int keptSlot(DWORD type);
  // The record mutex held.
  void clearSlot(int slot) { m_paths[slot][0] = 0; }

  CVersion m_firmwareVersion;
  std::wstring m_serialNumber;
  WCHAR m_vendor[VENDOR_LEN + 1] = {};
  WCHAR m_product[PRODUCT_LEN + 1] = {};
  LONG m_vendorId = -1;
  LONG m_productId = -1;
  std::atomic<DWORD> m_driveLetters{0};
  std::atomic<STATUS> m_connectionStatus{STATUS_DEVICE_NOT_CONNECTED};
  bool m_composite = false;
  BYTE m_sectorDomainIndex = 0;
  CVendorDeviceTraits* m_pTraits = nullptr;
  std::wstring m_description;
  std::map<WCHAR, BYTE> m_mountPoints;
  std::shared_ptr<CThreadMutex> m_pMutex;
  std::atomic<DWORD> m_interfaceTypes{0};
  WCHAR m_paths[SLOT_COUNT][PATH_LEN] = {};
  DWORD m_depositTotal = 0;
  DWORD m_depositUnit = 0;
};

}  // namespace vorn
