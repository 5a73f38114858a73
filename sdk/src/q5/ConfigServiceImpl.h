// The platform family's domain configuration service (service id 4).
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <windows.h>

#include "commands/Q5ConfigCommands.h"
#include "core/ServiceImpl.h"
#include "vorn/DomainAddress.h"
#include "vorn/DomainTypes.h"
#include "vorn/DomainsContainer.h"
#include "vorn/FormatConfig.h"
#include "vorn/ProgressCallback.h"

namespace vorn {
class CPrivateCommand;
}

namespace vorn::q5 {

// Reads the drive's domain layout, computes device-valid sizes and rewrites
// the layout with the configuration commands, after which the drive is
// re-enumerated. Thread-safe: the two cached values (maximum number of
// domains, capacity) are atomics filled on first use and never refreshed;
// the mount-point map update of getDomains runs under the service's own
// mutex, a leaf lock. Calls block on the drive's commands; the layout
// changes also wait for the drive's return (never call them on the poll
// thread). An "own handle" is a CDeviceHandle on the device record (owning,
// read and write, shared for both) opened through CDeviceHandleGuard; one
// that does not open answers 200. The single-domain changes (updateDomain,
// addDomainCmd, removeDomain, removeAll, setDomainFlags) send one command
// each and reconnect the same way; those that format read the domain back
// and format it through the utilities service.
class CConfigServiceImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 4;

  explicit CConfigServiceImpl(WORD version, CUFDImpl* device = nullptr);
  // Copies both cached values; the mutex is the copy's own.
  CConfigServiceImpl(const CConfigServiceImpl& other);
  CConfigServiceImpl& operator=(const CConfigServiceImpl&) = delete;
  ~CConfigServiceImpl() override;

  std::unique_ptr<CKAVAPI> clone() const override;

  // Rewrites the layout with `domains` and reads it back into them (see the
  // status list in the source); `blockingDomains` receives the domains that
  // prevent the change.
  virtual STATUS setDomains(CDomainsContainer& domains, bool lock, bool format, bool force,
                            CProgressCallback* progress, CDomainsContainer* blockingDomains);
  virtual STATUS updateDomain(CDomainConfiguration& domain, bool lock, bool format, bool force,
                              CProgressCallback* progress);
  // The record of domain `index`: 108 for an index the drive does not have.
  virtual STATUS getDomainCfg(CDeviceHandle& handle, BYTE index, Q5DomainRecord& record);
  virtual STATUS getDomainCfg(BYTE index, Q5DomainRecord& record);
  // The domain whose mount point is the drive letter that `path` starts
  // with: 100 without a path, 504 when none has it.
  virtual STATUS getDomainByMountPoint(LPCWSTR path, CDomainConfiguration& domain);
  // The domains of `type` (DT_ALL: every one), with their mount points.
  virtual STATUS getDomains(CDeviceHandle& handle, CDomainsContainer& domains, DWORD type);
  virtual STATUS getMaxDomainsNum(CDeviceHandle& handle, DWORD& count);
  virtual STATUS getConfiguredDomainsNum(CDeviceHandle& handle, DWORD& count);
  virtual STATUS addDomainCmd(CDomainConfiguration& domain, bool lock, bool format, CProgressCallback* progress);
  virtual STATUS removeDomain(bool lock, bool force);
  virtual STATUS removeAll(bool lock, bool format, bool force, CProgressCallback* progress,
                           CDomainsContainer* blockingDomains);
  virtual STATUS getDomainType(CDomainAddress& address, DWORD& type);
  virtual STATUS getDomainFlags(CDeviceHandle& handle, CDomainAddress& address, WORD& flags);
  virtual STATUS getDomainLun(CDomainAddress& address, BYTE& lun);
  // `size` bytes rounded by the drive (`mode` passed on): 107 for a type
  // other than 1 to 4.
  virtual STATUS getNearestValidDomainSize(DOMAIN_TYPE type, ULONGLONG size, ULONGLONG& validSize, BYTE mode);
  // Sectors given to no domain (0 when the domains claim more than the capacity).
  virtual STATUS getFreeCapacity(CDeviceHandle& handle, DWORD& freeSectors);
  virtual STATUS getFreeCapacity(ULONGLONG& freeBytes);
  virtual STATUS getDomainsOfType(DOMAIN_TYPE type, CDomainsContainer& domains);
  // The types the drive offers, the hidden type left out: 100 without an
  // array, 500 when the array is too small or the record is not 11 bytes.
  virtual STATUS getSupportedDomainTypes(DWORD* types, DWORD capacity, DWORD& count);
  virtual STATUS getDeviceCapacity(CDeviceHandle& handle, DWORD& sectors);
  virtual STATUS setDomainFlags(CDeviceHandle& handle, CDomainAddress& address, WORD flags, bool set);

  // Every domain on an own handle: the facade's read (its slot follows the
  // table's).
  virtual STATUS getDomains(CDomainsContainer& domains);
  STATUS getDomainFlags(CDomainAddress& address, WORD& flags);
  // Runs a layout command on `handle` and has the drive re-enumerated by a
  // transparent reconnect on a thread of the reconnections manager, then
  // closes `handle`; blocks, taking this thread's messages, until the
  // reconnect's callback reports (at most its 60 s time-out). `newDomainCount`:
  // the volumes the new layout brings (0: none change); `writeProtectChange`:
  // 1 becomes protected, 2 unprotected. 200 when the command fails, on the
  // poll thread (which delivers the reconnect's events; nothing is sent) or
  // when the reconnect could not start, 300 when the drive did not come back.
  STATUS sendConfigurationCmd(CDeviceHandle& handle, CPrivateCommand& command, BYTE newDomainCount,
                              BYTE writeProtectChange);
  // Whether every domain may change: `status` 0, 101, or 200 when the last
  // failed check could not ask; `blockingDomains` (emptied first) receives
  // the domains that block, with their own status.
  bool isConfigurable(CDeviceHandle& handle, STATUS& status, CDomainsContainer* blockingDomains);
  bool isConfigurable(CDeviceHandle& handle, CDomainConfiguration& domain, STATUS& status);
  STATUS calcValidDomainSize(CDeviceHandle& handle, DOMAIN_TYPE type, DWORD sectors, DWORD& validSectors,
                             BYTE mode);

  // Whether domain `index` of `device` exists and is of `type` (DT_ALL:
  // any), on a handle of its own: 0; 501 without a device or configuration
  // service, 108 when no handle opens, for index 255 or one at or above the
  // configured count, 200 when the drive does not answer, 107 for type 0 or
  // another type.
  static STATUS ValidateDomain(CUFDImpl* device, BYTE index, DWORD type);
  // The same on a given handle: a handle that is not open counts no domains.
  static STATUS ValidateDomain(CUFDImpl* device, CDeviceHandle& handle, BYTE index, DWORD type);

 private:
  static constexpr DWORD UNKNOWN_CAPACITY = 0xFFFF;

  STATUS validate(CDeviceHandle& handle, BYTE index, DWORD type);
  // The reconnect after a layout command, with its strategy on a handle of
  // its own on the default path.
  STATUS reconnect(CDeviceHandle& handle, BYTE newDomainCount, BYTE writeProtectChange);
  // An open handle for a change: with `lock` the drive's volumes locked and
  // the locked handle of `mountPoint`'s letter (the first one without a
  // letter), else an own one opened there (on the default path without a
  // letter). 202 when locking fails, 200 when no handle opens.
  STATUS changeHandle(bool lock, LPCWSTR mountPoint, std::unique_ptr<CDeviceHandle>& handle);
  // Reads the domains back and formats domain `index` through the utilities
  // service (104 without it, 200 when it is not read back); `readBack`, when
  // given, receives the domain as read.
  STATUS formatDomain(BYTE index, CFormatConfigFat& options, CProgressCallback* progress,
                      CDomainConfiguration* readBack);
  // The record of the domain at `address`, on `handle` or (null) an own one.
  STATUS recordOf(CDeviceHandle* handle, CDomainAddress& address, Q5DomainRecord& record);

  std::atomic<LONG> m_maxDomains{-1};
  std::atomic<DWORD> m_capacity{UNKNOWN_CAPACITY};
  std::mutex m_mountPointMutex;
};

}  // namespace vorn::q5
