// The older family's utilities service ("Utils API").
#pragma once

#include <memory>
#include <windows.h>

#include "core/KAVAPI.h"
#include "vorn/FormatConfig.h"
#include "vorn/ProgressCallback.h"
#include "vorn/Status.h"
#include "vorn/Version.h"
#include "vorn/StatusCallback.h"

namespace vorn {

class CDeviceHandle;

// What GetDeviceInfo tells of a drive: three values after the first word,
// which the service leaves alone.
struct CKAVDeviceInfo {
  DWORD size = sizeof(CKAVDeviceInfo);
  DWORD field1 = 0;
  DWORD field2 = 0;
  DWORD field3 = 0;
};

namespace kav {

// Write protection of LUN 0, re-enumeration, the not-ready/ready pulse that
// makes Windows read the medium again, FAT formatting and device
// information. No state of its own: an operation that is not given a handle
// opens its own (read and write, shared) on the drive's default path and
// closes it again; one that does not open gives 200 (or false). Calls block
// on the drive's commands; several threads may call at once.
class CUtilsImpl : public CKAVAPI {
 public:
  static constexpr const char* NAME = "Utils API";

  explicit CUtilsImpl(CUFDImpl* device = nullptr) : CKAVAPI(NAME, device) {}

  std::unique_ptr<CKAVAPI> clone() const override;

  // LUN 0's write protection; `isProtected` is false on every failure. 501
  // below firmware "3.0", 200 when the drive does not answer.
  virtual STATUS isWriteProtected(bool& isProtected);
  // Sets (`protect`) or clears LUN 0's write protection; with `lock` the
  // drive's volumes are dismounted first. `status` (may be null) hears
  // exactly one completion: onDone 1 when already in that state, onDone 0
  // when done, else onError with the result. Below firmware "4.3" (and on
  // Windows Me and 98 SE) the drive is reconnected, which completes
  // `status`. On success the other SDK processes hear notice 8 (set) or 7
  // (cleared). 501 below "3.0", 202 when locking fails, 200 when the drive
  // does not answer, 104 when the reconnect fails, 301 when the unit does
  // not become ready.
  virtual STATUS configureWriteProtection(bool protect, CStatusCallback* status, bool lock);
  // The same on a thread of its own, on a copy of this service: 0 once
  // started, 100 without a status callback (the only way to hear the end),
  // 104 when no thread starts.
  virtual STATUS configureWriteProtectionAsync(bool protect, CStatusCallback* status, bool lock);
  // Registers the drive's detach-attach (`detachAttach`: the command's flag)
  // with the reconnections manager, 60 s (30 s on Windows Me); `blocking`
  // waits for it, else `status` hears the end. False when the manager
  // refuses or no handle opens (`status` then hears onError 200).
  virtual bool reconnect(bool blocking, bool detachAttach, CStatusCallback* status);
  // The not-ready/ready pulse on `handle`, between two
  // IOCTL_DISK_UPDATE_PROPERTIES from Windows XP SP2 on (whose failure ends
  // it, except on Vista).
  virtual bool pulse(CDeviceHandle& handle);
  // The same on an own handle; false at once on Windows 98 SE.
  virtual bool pulse();
  // Formats the drive's volume on `handle` with FAT: 200 when REQUEST SENSE
  // fails, 101 when the unit is neither ready nor in unit attention, 104
  // without FAT services, else the formatter's status; with
  // `pulseAfterwards` (not on Windows 98 SE) the drive is pulsed after it
  // (200 when that fails).
  virtual STATUS format(CDeviceHandle& handle, CFormatConfigFat& config, CProgressCallback* progress,
                        bool pulseAfterwards);
  // The same on an own handle or, with `lock` (privilege O, past Windows
  // Me), on the locked removable volume after dismounting the drive's
  // volumes (202 when that fails); always pulsed afterwards.
  virtual STATUS format(CFormatConfigFat& config, CProgressCallback* progress, bool lock);
  // getDeviceInfo and getHwConfig for firmware generation 5 only, else 501.
  virtual STATUS getDeviceInfoGated(CKAVDeviceInfo& info);
  virtual STATUS getHwConfigGated(DWORD& config);
  // Privilege O.
  virtual STATUS isAdminMode(bool& admin) const;
  // The record's three fields by the drive's device kind: 105 for a kind
  // the table lacks (the record unchanged), 200 when the drive does not
  // answer.
  virtual STATUS getDeviceInfo(CKAVDeviceInfo& info);
  // 2 when the drive's hardware flag is set, else 1; 200 on failure.
  virtual STATUS getHwConfig(DWORD& config);

 protected:
  // The process's platform code.
  DWORD platformCode() const;
  // An own handle, closed.
  std::unique_ptr<CDeviceHandle> ownHandle() const;
  // The drive's firmware, asked again after a reconnect forgot it.
  CVersion firmware() const;
  bool firmwareBelow(double version) const;
};

}  // namespace kav
}  // namespace vorn
