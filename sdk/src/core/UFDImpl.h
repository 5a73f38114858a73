// The SDK-owned object of one drive: its record and its services.
#pragma once

#include <atomic>
#include <string>
#include <windows.h>

#include "core/DeviceParams.h"
#include "core/ServiceRegistry.h"
#include "vorn/PathInfoVector.h"
#include "vorn/Status.h"

namespace vorn {

class CKAVAPI;

// Lives from the first connection of its drive to the last SDK::fini (the
// device list owns it); public handles (CUFD) point to it. The record part
// follows CDeviceParams' rules; the services are thread-safe.
class CUFDImpl : public CDeviceParams {
 public:
  // Copies `params`; the record's traits, when it has any, register the
  // drive's services (which runs commands on the drive).
  explicit CUFDImpl(const CDeviceParams& params);
  CUFDImpl(const CUFDImpl&) = delete;
  CUFDImpl& operator=(const CUFDImpl&) = delete;
  ~CUFDImpl() override;

  LPCWSTR getSerial() const { return serialNumber().c_str(); }

  // The cached FIPS status; FIPS_POST while a transparent reconnect of the
  // drive runs or after it. Any thread.
  static constexpr DWORD FIPS_POST = 4;
  DWORD getFipsStatus() const { return m_fipsStatus.load(); }
  void setFipsStatus(DWORD status) { m_fipsStatus.store(status); }

  // The implementation registered under `name`, or null. A process that may
  // not send vendor commands to this drive (no privilege S, no HID
  // interface, not composite) first has them enabled, which can wait for a
  // transparent reconnect of the drive: not on the poll thread.
  CKAVAPI* queryService(const std::string& name);
  // Registers a clone of `service` under its name, unless the name is taken,
  // and hands the clone this device.
  void registerService(const CKAVAPI& service);
  // Drops the registered services (they stay alive with this object) and
  // has the traits register them again; nothing without traits.
  void rebuildServices();

  // Takes a newer record of this drive. A record with another serial number
  // replaces this one and rebuilds the services: true. Otherwise it is
  // merged (letters added, status, interface paths and types, the default
  // path when this one has none, the firmware version when the process
  // lacks privilege O and the drive is not composite): false.
  bool update(const CDeviceParams& params);
  // Whether `params` describes this drive: the same serial number, a shared
  // drive letter, or, for a record without serial number, the same
  // non-empty default path (letter case ignored).
  bool isSameDevice(const CDeviceParams& params) const;

  // The firmware version's text into `buffer` of `length` characters; the
  // drive is asked first while the version is unknown (0) or, for a
  // composite drive without privilege S, while its text has "0" as fifth
  // character. 100 for no buffer, 105 for an empty text, 500 with the needed
  // length in `length` when it is short.
  STATUS getVersion(LPWSTR buffer, DWORD& length);
  // The drive roots ("E:\", zero, "F:\", zero, zero) of the drive letters;
  // `length` receives the needed length, 4 per letter + 1. 500 when
  // `length` is short (also for a null buffer), 100 for a null buffer, 103
  // for a drive without letters.
  STATUS getPathStrings(LPWSTR buffer, DWORD& length) const;
  // Appends each drive root with its drive type (1 removable, 2 CD-ROM,
  // 0 other). 0, also for a drive without letters.
  STATUS getPathInfo(CPathInfoVector& info) const;
  // The capacity in bytes, read by the traits over the default path. 200
  // when the drive cannot be opened or read, or has no traits.
  STATUS getCapacity(ULONGLONG& capacity);
  // 1 full speed, 2 high speed, 0 other, as the USB tree reports the drive
  // of this serial number. 200 when the tree cannot be walked.
  STATUS getUSBSpeed(DWORD& speed) const;

 private:
  CServiceRegistry m_services;
  std::atomic<DWORD> m_fipsStatus{0};
};

}  // namespace vorn
