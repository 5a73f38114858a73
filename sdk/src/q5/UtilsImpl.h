// The platform family's utilities service (service id 20).
#pragma once

#include <memory>
#include <string>
#include <windows.h>

#include "core/ServiceImpl.h"
#include "vorn/DomainAddress.h"
#include "vorn/FormatConfig.h"
#include "vorn/ProgressCallback.h"
#include "vorn/StatusCallback.h"

namespace vorn::q5 {

// Formats domains with FAT, tells the system about changed media, has the
// drive re-enumerated, reads and sets a removable domain's write protection
// and names the drive's last error. No state of its own: every operation
// opens and closes the handles it needs, except where the caller passes one
// in. Calls block on the drive's commands; the formats and the reconnect
// also wait for the drive (not on the poll thread). Several threads may call
// at once: nothing is shared between calls but the device record. An "own
// handle" is an owning CDeviceHandle on the device record, read and write,
// shared for both. Privilege O (isAdminMode) chooses locking and opening by
// drive letter.
class CUtilsImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 20;
  // getLastError's bytes after the code.
  static constexpr DWORD ERROR_DETAILS_LENGTH = 508;
  // waitForReady's tries of the get-ready command.
  static constexpr int READY_TRIES = 20;

  explicit CUtilsImpl(WORD version, CUFDImpl* device = nullptr) : CServiceImpl(SERVICE_ID, version, device) {}

  std::unique_ptr<CKAVAPI> clone() const override;

  // Privilege O.
  virtual bool isAdminMode() const;
  // Formats the domain at `address` on the caller's open `handle` (its
  // volume), which also carries the domain for sector access; with `pulse`
  // the drive's view is refreshed afterwards. 301 when, with privilege O,
  // the unit does not become ready; 104 without FAT services; 200 when the
  // handle cannot be opened again after the partition shift; else the
  // formatter's or the refresh's status.
  virtual STATUS format(CDomainAddress& address, CDeviceHandle& handle, CFormatConfigFat& config,
                        CProgressCallback* progress, bool pulse);
  // Formats a removable domain on its volume: 107/108 from ValidateDomain,
  // 202 when locking fails, 200 without a handle, 103 when the mount point
  // does not open, 104 for options that are not FAT; else as above.
  virtual STATUS format(CDomainAddress& address, CFormatConfig& config, CProgressCallback* progress, bool lock,
                        bool removableOnly);
  // Registers the detach-attach reconnect (`detachAttach`: the command's
  // flag) with the reconnections manager, announced once every volume the
  // drive has now is back, at most 60 s (30 s on Windows Me):
  // `blocking` waits for the drive's return, else it runs on a thread of its
  // own and `callback` hears how it ended. 200 when no handle opens or the
  // manager refuses (a blocking one also when the drive does not come back).
  virtual STATUS reconnect(bool blocking, bool detachAttach, CStatusCallback* callback);
  // The drive's not-ready pulse on the domain, between two view refreshes:
  // 0 when done, else 200.
  virtual STATUS pulse(CDomainAddress& address, CDeviceHandle& handle);
  // The pulse on an own handle (nothing on Windows 98 SE): 200 when it
  // does not open.
  virtual STATUS reconnect(CDomainAddress& address);
  // The file-system kind (1 FAT, 2 FAT32) of partition `partition` (0 to 3)
  // of the drive's default path: 100 for another number or no FAT there.
  virtual STATUS getFSType(CDomainAddress& address, DWORD& type, DWORD partition);
  // "Command: <name> Error code: <name>" of the drive's last error; 500 with
  // the needed length (NUL included) when `buffer` is null or short.
  virtual STATUS getLastErrorText(LPWSTR buffer, DWORD& length);
  // The drive's last error; with a buffer of at least 508 bytes also the
  // bytes after the code. `length` becomes 508. 200 on a failed command.
  virtual STATUS getLastError(DWORD& code, DWORD& length, BYTE* buffer);
  // Sets or clears a removable domain's write protection through the
  // configuration service, which re-enumerates the drive; the handle is
  // released whatever happens. 501 without the configuration service.
  virtual STATUS configureWriteProtection(std::unique_ptr<CDeviceHandle> handle, CDomainAddress& address,
                                          bool protect);
  // The same on a handle of getLockedHandle: its failure is the result.
  virtual STATUS configureWriteProtection(CDomainAddress& address, bool protect, bool lock);
  virtual STATUS isWriteProtected(CDeviceHandle& handle, CDomainAddress& address, bool& isProtected);
  virtual STATUS isWriteProtected(CDomainAddress& address, bool& isProtected);
  // Appends "Command: " and the name of the code's command (its high 16
  // bits), "Unknown" for a code not named.
  virtual std::wstring& getCommandName(DWORD code, std::wstring& text) const;
  // Appends " Error code: " and the name of the code's single error bit,
  // "NO_ERROR" for 0, "UNKNOWN" for any other pair.
  virtual std::wstring& getErrorName(DWORD code, std::wstring& text) const;

  // A handle for the domain at `address`: with `lock` (and privilege O past
  // Windows Me) the drive's volumes locked and dismounted and the locked
  // handle of the address's letter, else an own one; opened by the letter
  // with privilege O, else on the default path. 202 when locking fails, 200
  // when no handle opens. The caller owns the handle.
  STATUS getLockedHandle(CDomainAddress& address, std::unique_ptr<CDeviceHandle>& handle, bool lock,
                         bool removableOnly);
  // Tells the system that the domain's medium changed, by platform code;
  // a handle open at entry is open again at exit.
  STATUS refreshOS(CDomainAddress& address, CDeviceHandle& handle, bool pulse);
  // Whether the unit answers ready, asked at most READY_TRIES times (true
  // at once in user mode or for a secured, logged-out private area).
  bool waitForReady(CDomainAddress& address, CDeviceHandle& handle);

 protected:
  // The process's platform code (a test may answer one that detection never
  // gives).
  virtual DWORD platformCode() const;

 private:
  // Before or after a pulse: IOCTL_DISK_UPDATE_PROPERTIES on Windows XP SP2
  // with privilege O, else the shell's notice for the domain's root. Always
  // counts as done.
  bool refreshView(CDeviceHandle& handle, LPCWSTR mountPoint, bool before);
  // Opens `handle` by the mount point's letter with privilege O, else on the
  // default path.
  void reopen(CDeviceHandle& handle, LPCWSTR mountPoint) const;
};

}  // namespace vorn::q5
