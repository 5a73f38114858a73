/*
 * Reads and changes how the drive is divided into domains, and tells whether the present layout
 * may be changed. Queries use a handle of their own or the caller's and rest on getDomainCfg and
 * getConfiguredDomainsNum. A change obtains a handle, makes its checks, and goes through
 * sendConfigurationCmd, which sends the command and waits in reconnect until the drive is back. By
 * then the caller's handle is closed, so later steps read the layout again on new handles. The
 * maximum domain count and the capacity are cached in atomics, and a mutex guards the mount-point
 * update.
 */
#include "q5/ConfigServiceImpl.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "commands/Q5AUXCommands.h"
#include "core/ServiceOf.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "discovery/DevicePoll.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "q5/OwnHandle.h"
#include "q5/PrivateAreaImpl.h"
#include "q5/UtilsImpl.h"
#include "reconnect/Q5ReconnectStrategies.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "traits/VendorDeviceTraits.h"
#include "transport/DeviceHandleGuard.h"
#include "transport/PrivateExec.h"
#include "usbinfo/USBInfoParser.h"
#include "vorn/DiskUtils.h"
#include "vorn/FormatConfig.h"
#include "vorn/SDKUtils.h"
#include "vorn/StatusCallbackSynchronizer.h"

namespace vorn::q5 {

namespace {

constexpr DWORD SECTOR_SIZE = 512;
constexpr DWORD DESCRIPTOR_LENGTH = 11;
constexpr DWORD DESCRIPTOR_TYPES_AT = 8;
constexpr DWORD DESCRIPTOR_MAX_TYPES = DESCRIPTOR_LENGTH - DESCRIPTOR_TYPES_AT;
// All 64 bits set: a caller passes this as a size to ask for the space that is left, not for a
// number of bytes.
constexpr ULONGLONG WHOLE_REMAINDER = ~ULONGLONG{0};
constexpr LONG RECONNECT_TIMEOUT_S = 60;
constexpr BYTE BECOMES_PROTECTED = 1;

// Domains of these two types get a LUN and count as volumes; records built here for other types
// carry INVALID_LUN.
bool isLunType(DWORD type) { return type == DT_REMOVABLE || type == DT_CD; }

bool privilege(unsigned index) { return TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(index); }

// Flag bits 1 and 3 are the drive's own.
constexpr WORD SETTABLE_FLAGS = 0xFFF5;

// The FAT options a layout's new removable domains are formatted with.
CFormatConfigFat layoutFormatOptions() {
  CFormatConfigFat options;
  options.setVolumeLabel("");
  options.setKeepBootRecords(false);
  return options;
}

// The volumes (removable and CD domains) among `records`.
BYTE volumesOf(const std::vector<Q5DomainRecord>& records) {
  // The result goes to reconnect as the new number of volumes, so domains without a LUN must stay
  // out of it.
  return static_cast<BYTE>(
      std::count_if(records.begin(), records.end(), [](const Q5DomainRecord& r) { return isLunType(r.type); }));
}

// The drive's records, as many as it has and `command` holds.
std::vector<Q5DomainRecord> recordsOf(const CQ5CfgGetDeviceCfgCmd& command) {
  std::vector<Q5DomainRecord> records;
  for (DWORD i = 0; i < command.GetDomainsNum(); ++i) {
    const auto record = command.GetDomainCfg(i);
    // Stopping at the first missing record keeps positions equal to domain indexes. updateDomain
    // relies on that when it changes next[index], and removeDomain compares sizes to notice a
    // short list.
    if (!record) break;
    records.push_back(*record);
  }
  return records;
}

// The position of the first locked CD among `blocking`, or -1.
int lockedCdAmong(CDomainsContainer& blocking) {
  for (UINT i = 0; i < blocking.getDomainsNum(); ++i)
    if (blocking[i].getStatus() == STATUS_CD_DOMAIN_LOCKED) return static_cast<int>(i);
  return -1;
}

// Removes, with force, the private area of each domain of `blocking` that
// has one (`progress` and `format` passed on); the domain then leaves the
// container; a failed removal logs `failureText`, when given, and leaves
// the domain in the container unless `leaveOnFailure`.
void removeBlockingAreas(CDeviceHandle& handle, CPrivateAreaImpl& area, CDomainsContainer& blocking,
                         CProgressCallback* progress, bool format, bool leaveOnFailure, const char* failureText) {
  // The index moves on only when the domain stays, because a removal brings the next domain to the
  // same position. A domain whose area state cannot be read is treated like one without an area
  // and stays.
  for (UINT i = 0; i < blocking.getDomainsNum();) {
    CDomainAddress address(blocking[i]);
    bool configured = false;
    if (area.isConfigured(handle, address, configured) == STATUS_OK && configured) {
      const bool removed = area.removePrivateArea(handle, address, progress, nullptr, true, format) == STATUS_OK;
      if (!removed && failureText) VORN_LOG(LOG_ERROR, "%hs", failureText);
      if (removed || leaveOnFailure) {
        blocking.removeDomain(i);
        continue;
      }
    }
    ++i;
  }
}

// The root of LUN 0's volume ("E:\" say), which every layout keeps (volumes
// come first), or empty when no letter of the drive is known to be LUN 0's.
std::wstring firstUnitRoot(const CUFDImpl& device) {
  CUSBInfoParser* provider = UsbInfoProvider();
  const DWORD letters = device.getDriveLetters();
  for (WCHAR letter = L'A'; provider && letter <= L'Z'; ++letter) {
    // Bit 0 stands for A, so a mask of 0x10 means E. A letter counts only if the provider maps it
    // to LUN 0.
    if ((letters & DWORD{1} << (letter - L'A')) && provider->getLunByDriveLetter(letter) == 0)
      return {letter, L':', L'\\'};
  }
  return {};
}

CDomainConfiguration domainOf(const Q5DomainRecord& record, BYTE index) {
  // The record does not hold its own index, so the caller supplies it. The mount point is not
  // looked up here, unlike in getDomains.
  CDomainConfiguration domain(static_cast<DOMAIN_TYPE>(record.type), ULONGLONG{record.sectors} * SECTOR_SIZE,
                              record.flags);
  domain.setLun(record.lun);
  domain.setDomainIndex(index);
  return domain;
}

}  // namespace

CConfigServiceImpl::CConfigServiceImpl(WORD version, CUFDImpl* device) : CServiceImpl(SERVICE_ID, version, device) {}

CConfigServiceImpl::CConfigServiceImpl(const CConfigServiceImpl& other)
    : CServiceImpl(other), m_maxDomains(other.m_maxDomains.load()), m_capacity(other.m_capacity.load()) {}

CConfigServiceImpl::~CConfigServiceImpl() = default;

std::unique_ptr<CKAVAPI> CConfigServiceImpl::clone() const { return std::make_unique<CConfigServiceImpl>(*this); }

// Replaces the whole layout: sizes are worked out and checked first, then domains that block the
// change are dealt with, then one command carries all the records. On success the caller's
// container is refilled from the drive, so its sizes, LUNs and mount points are the real ones.
STATUS CConfigServiceImpl::setDomains(CDomainsContainer& domains, bool lock, bool format, bool force,
                                      CProgressCallback* progress, CDomainsContainer* blockingDomains) {
  // The privilege is needed only when formatting is asked for; a layout without formatting passes
  // this test.
  if (!privilege(PRIVILEGE_F) && format) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- this method is not supported in user mode");
    return STATUS_NOT_ADMIN;
  }
  // An empty list is a request to go back to a single removable domain, which has its own path and
  // its own privilege check.
  if (domains.getDomainsNum() == 0) return removeAll(lock, format, force, progress, blockingDomains);
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::setDomains --- enter");

  std::unique_ptr<CDeviceHandle> handle;
  if (const STATUS opened = changeHandle(lock, nullptr, handle); opened != STATUS_OK) {
    VORN_LOG(LOG_ERROR, opened == STATUS_DEVICE_LOCK_FAILURE ? "CConfigServiceImpl::setDomains --- failed to lock device"
                                                             : "CConfigServiceImpl::setDomains --- failed to open device handle");
    return opened;
  }

  // The layout is checked before anything is changed: a forced call that
  // fails on it has removed no private area.
  DWORD maxDomains = 0;
  DWORD capacity = 0;
  // Both limits are needed before the loop: the count bounds the number of records and the
  // capacity bounds their sum.
  STATUS status = getMaxDomainsNum(*handle, maxDomains);
  if (status == STATUS_OK) status = getDeviceCapacity(*handle, capacity);
  if (status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "failed to get maximun number of domains allowed");
    return status;
  }
  const UINT n = domains.getDomainsNum();
  if (n > maxDomains) {
    VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::setDomains --- exit");
    return STATUS_TOO_MANY_DOMAINS;
  }
  std::vector<Q5DomainRecord> records(n);
  ULONGLONG used = 0;
  BYTE volumes = 0;
  // Runs from the last position down to 0, so that when the first domain is reached the space
  // taken by all the others is known and it can receive the rest.
  for (UINT position = n; position-- > 0;) {
    CDomainConfiguration& domain = domains[position];
    ULONGLONG size = domain.getDomainSize();
    BYTE mode = 1;
    // Only position 0 is sized after the others, so only there is the remainder defined.
    if (position != 0 && size == WHOLE_REMAINDER) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- Domain size of -1 is allowed only on the last domain");
      return STATUS_CONFIGURATION_ERROR;
    }
    if (position == 0) {
      // With a capacity of 1000 sectors and 300 used, 700 sectors or 358400 bytes remain. The used
      // amount is clamped to the capacity so that the unsigned subtraction cannot wrap.
      const ULONGLONG remaining = (capacity - std::min<ULONGLONG>(used, capacity)) * SECTOR_SIZE;
      // A first domain that asks for as much as is left, or more, is cut to the remainder instead
      // of being refused. Mode 0 marks this case for the size calculation; other sizes use mode 1.
      if (size == WHOLE_REMAINDER || size >= remaining) {
        size = remaining;
        mode = 0;
      }
    }
    // Sizes of 2^32 sectors or more cannot be a domain: past the capacity.
    const ULONGLONG sectors = size / SECTOR_SIZE;
    if (sectors > capacity) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- the requested domain size is to big");
      return STATUS_CAPACITY_EXCEEDED;
    }
    DWORD valid = 0;
    // The test above keeps the sector count within the 32-bit capacity, so this narrowing loses
    // nothing.
    if (calcValidDomainSize(*handle, domain.getDomainType(), static_cast<DWORD>(sectors), valid, mode) != STATUS_OK)
      return STATUS_COMMUNICATION_FAILURE;
    if (valid == 0) continue;
    // The sum uses the sizes the drive returned, which may differ from those requested, so the
    // total is checked again after each addition.
    used += valid;
    if (used > capacity) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- the requested domain size is to big");
      return STATUS_CAPACITY_EXCEEDED;
    }
    Q5DomainRecord& record = records[position];
    record.type = static_cast<BYTE>(domain.getDomainType());
    // The LUN is the position in the list, so volumes have to come first: removable, CD and hidden
    // give 0, 1 and INVALID_LUN.
    record.lun = isLunType(record.type) ? static_cast<BYTE>(position) : static_cast<BYTE>(INVALID_LUN);
    record.flags = domain.getFlags();
    record.sectors = valid;
    if (isLunType(record.type)) ++volumes;
  }

  CDomainsContainer internalBlocking;
  // The force path below reads the list of blocking domains, so a caller who passed none gets a
  // local one.
  if (force && !blockingDomains) blockingDomains = &internalBlocking;
  const bool configurable = isConfigurable(*handle, status, blockingDomains);
  if (force) {
    auto* area = ServiceOf<CPrivateAreaImpl>(getDevice());
    if (!area) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- failed to get Private area service");
      return STATUS_ERROR;
    }
    // Force can remove private areas but not a CD lock. This is tested before the first removal,
    // so a refused call has removed no area.
    if (const int cd = lockedCdAmong(*blockingDomains); cd >= 0) {
      VORN_LOG(LOG_ERROR, "Cannot force set the domains since there's a locked CD on domain %d", cd);
      return STATUS_CD_DOMAIN_LOCKED;
    }
    VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::setDomains --- force removing private areas");
    // Progress and formatting are turned off here, since the new layout replaces these domains and
    // is formatted below if asked.
    removeBlockingAreas(*handle, *area, *blockingDomains, nullptr, false, false,
                        "CConfigServiceImpl::setDomains --- failed to force remove private area");
    status = STATUS_OK;
  } else if (!configurable) {
    // Without force one blocking domain is enough to refuse; the caller finds the reasons in
    // blockingDomains if it passed a container.
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- device is not configurable");
    return status;
  }

  CQ5CfgSetDeviceCfgCmd command(static_cast<BYTE>(n), records.data());
  // The count passed on is that of volumes, not of records, because hidden domains do not come
  // back as volumes after the reconnect.
  if (sendConfigurationCmd(*handle, command, volumes, 0) != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- failed to set domains");
    return STATUS_COMMUNICATION_FAILURE;
  }
  // The reconnect has closed this handle. Dropping it also ends the use of the old volume before
  // getDomains opens a new one.
  handle.reset();
  status = getDomains(domains);
  if (status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- failed to get domains");
    return status;
  }
  bool formatFailed = false;
  if (format) {
    auto* utils = ServiceOf<CUtilsImpl>(getDevice());
    CFormatConfigFat options = layoutFormatOptions();
    // Counted first because it divides the progress range. With none to format, the loop below
    // skips each domain before it reaches the division.
    UINT removable = 0;
    for (UINT i = 0; i < domains.getDomainsNum(); ++i)
      if (domains[i].getDomainType() == DT_REMOVABLE) ++removable;
    UINT k = 0;
    for (UINT i = 0; i < domains.getDomainsNum(); ++i) {
      if (domains[i].getDomainType() != DT_REMOVABLE) continue;
      CProgressCallbackSafeProxy safe(progress);
      // Each domain gets an equal part of the progress: three removable domains cover 0 to 33, 33
      // to 66 and 66 to 100.
      CProgressCallbackScopeProxy scope(&safe, k * 100 / removable, (k + 1) * 100 / removable);
      CDomainAddress address(domains[i]);
      // One failed format does not keep the others from being tried. The layout is in place by
      // then, so the failure is only reported at the end.
      if (!utils || utils->format(address, options, &scope, false, false) != STATUS_OK) formatFailed = true;
      ++k;
    }
  }
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::setDomains --- exit");
  const STATUS result = formatFailed ? STATUS_FORMAT_FAILURE : status;
  if (progress && result == STATUS_OK) CProgressCallbackSafeProxy(progress).onProgress(100);
  return result;
}

// Hands the caller a handle it owns, either on a locked volume after unmounting or as a plain own
// handle. A mount point counts only if it starts with a letter; otherwise volume 0 or the default
// path is used.
STATUS CConfigServiceImpl::changeHandle(bool lock, LPCWSTR mountPoint, std::unique_ptr<CDeviceHandle>& handle) {
  const bool lettered = mountPoint && std::iswalpha(mountPoint[0]);
  if (lock) {
    CDiskUtils diskUtils(false);
    // The unmount comes before the locked handle is requested; if it fails, the caller gets the
    // lock status and no handle.
    if (!diskUtils.umountDisk(*getDevice(), false, false)) return STATUS_DEVICE_LOCK_FAILURE;
    handle.reset(lettered ? diskUtils.getLockedVolumeHandleByLetter(mountPoint) : diskUtils.getLockedVolumeHandle(0));
  } else {
    handle = std::make_unique<COwnHandle>(getDevice());
    if (lettered) {
      handle->openByLetter(mountPoint);
    } else {
      handle->openByType(PATH_DEFAULT, -1);
    }
  }
  // One test covers both ways, a null result as well as a handle that did not open.
  return handle && handle->isOpen() ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

// Looks the domain up by index in a freshly read layout, because the mount point may differ after
// a reconnect. No domain with that index gives STATUS_COMMUNICATION_FAILURE.
STATUS CConfigServiceImpl::formatDomain(BYTE index, CFormatConfigFat& options, CProgressCallback* progress,
                                        CDomainConfiguration* readBack) {
  CDomainsContainer domains;
  if (getDomains(domains) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  for (UINT i = 0; i < domains.getDomainsNum(); ++i) {
    if (domains[i].getDomainIndex() != index) continue;
    // Filled before the format starts, so addDomainCmd's caller learns about the new domain even
    // when formatting fails.
    if (readBack) *readBack = domains[i];
    auto* utils = ServiceOf<CUtilsImpl>(getDevice());
    if (!utils) return STATUS_ERROR;
    CProgressCallbackSafeProxy safe(progress);
    CDomainAddress address(domains[i]);
    return utils->format(address, options, &safe, false, false);
  }
  return STATUS_COMMUNICATION_FAILURE;
}

// Changes the type or the flags of one domain and leaves its size alone. With the type unchanged a
// flags command is enough; a new type needs the change-type command, and before it a check that no
// private area or CD lock stands in the way.
STATUS CConfigServiceImpl::updateDomain(CDomainConfiguration& domain, bool lock, bool format, bool force,
                                        CProgressCallback* progress) {
  if (!privilege(PRIVILEGE_F)) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::addDomain --- this method is not supported in non admin mode");
    return STATUS_NOT_ADMIN;
  }
  CDomainAddress address(domain);
  std::unique_ptr<CDeviceHandle> handle;
  if (const STATUS opened = changeHandle(lock, domain.getMountPoint(), handle); opened != STATUS_OK) {
    if (opened == STATUS_COMMUNICATION_FAILURE)
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::updateDomain --- failed to open a handle to the device");
    return opened;
  }
  const BYTE index = address.resolveIndex(*getDevice());
  Q5DomainRecord current;
  if (const STATUS status = getDomainCfg(*handle, index, current); status != STATUS_OK) return status;
  // Compared in whole sectors, so the caller has to pass the present size: 1024000 bytes match a
  // record of 2000 sectors.
  if (domain.getDomainSize() / SECTOR_SIZE != current.sectors) {
    VORN_LOG(LOG_ERROR, "Updating a single domain size is not allowed");
    return STATUS_SINGLE_DOMAIN_RESIZE_NOT_ALLOWED;
  }
  auto* area = ServiceOf<CPrivateAreaImpl>(getDevice());
  if (!area) return STATUS_ERROR;
  const auto type = static_cast<BYTE>(domain.getDomainType());
  // Clears bits 1 and 3, which the drive controls: 0x000F becomes 0x0005.
  const auto flags = static_cast<WORD>(domain.getFlags() & SETTABLE_FLAGS);
  const bool typeChanged = type != current.type;
  std::unique_ptr<CPrivateCommand> command;
  STATUS status = STATUS_OK;
  bool areaRemoved = false;
  if (!typeChanged) {
    // Nothing to change means nothing is sent, which spares the drive a reconnect.
    if (domain.getFlags() == current.flags) return STATUS_OK;
    command = std::make_unique<CQ5CfgDomainSetFlagsCmd>(index, flags);
  } else {
    // Force applies only to removable domains. A locked CD falls to the branch below and is
    // refused with or without force.
    if (force && current.type == DT_REMOVABLE) {
      bool configured = false;
      status = area->isConfigured(*handle, address, configured);
      if (status == STATUS_OK && configured) {
        // A failed removal lands in status, which keeps the change-type command from being sent
        // further down.
        status = area->removePrivateArea(*handle, address, nullptr, nullptr, true, false);
        areaRemoved = status == STATUS_OK;
      }
    } else if (isLunType(current.type)) {
      CDomainConfiguration old = domainOf(current, index);
      STATUS checked = STATUS_OK;
      if (!isConfigurable(*handle, old, checked))
        return checked == STATUS_COMMUNICATION_FAILURE ? checked : old.getStatus();
    }
    command = std::make_unique<CQ5CfgDomainChangeTypeCmd>(index, type, flags);
  }
  if (status == STATUS_OK) {
    // A change that adds or takes away a volume reconnects to the new number
    // of volumes.
    BYTE volumes = 0;
    // Removable to hidden changes the number of volumes, while removable to CD does not. In the
    // second case volumes stays 0 and reconnect picks another strategy.
    if (typeChanged && isLunType(type) != isLunType(current.type)) {
      DWORD maxDomains = 0;
      if (getMaxDomainsNum(*handle, maxDomains) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
      CQ5CfgGetDeviceCfgCmd all(static_cast<BYTE>(std::min<DWORD>(maxDomains, 255)));
      if (!ExecutePrivateCommand(*handle, all)) return STATUS_COMMUNICATION_FAILURE;
      std::vector<Q5DomainRecord> next = recordsOf(all);
      // The layout is read before the change, so the new type is put in by hand to count the
      // volumes the drive will have afterwards.
      if (index < next.size()) next[index].type = type;
      volumes = volumesOf(next);
    }
    if (sendConfigurationCmd(*handle, *command, volumes, 0) != STATUS_OK) {
      status = STATUS_COMMUNICATION_FAILURE;
    } else if (typeChanged && format && type == DT_REMOVABLE) {
      // formatDomain opens handles of its own, so this one is given up first.
      handle.reset();
      CFormatConfigFat options = layoutFormatOptions();
      if (formatDomain(index, options, progress, nullptr) != STATUS_OK) status = STATUS_FORMAT_FAILURE;
    }
  }
  // This depends on the removal alone, not on whether the later command or format succeeded. A
  // failure here is logged and leaves status as it is.
  if (areaRemoved && area->setHint(address, L"", true) != STATUS_OK)
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::updateDomain --- failed to clear password on force update");
  if (progress && status == STATUS_OK) CProgressCallbackSafeProxy(progress).onProgress(100);
  return status;
}

// Reads the layout in one command and picks out one record. An index without a record is an
// illegal address, and record is then left unchanged.
STATUS CConfigServiceImpl::getDomainCfg(CDeviceHandle& handle, BYTE index, Q5DomainRecord& record) {
  DWORD maxDomains = 0;
  if (const STATUS status = getMaxDomainsNum(handle, maxDomains); status != STATUS_OK) return status;
  // The command takes its record count as a byte, so a larger maximum is held at 255 instead of
  // wrapping.
  CQ5CfgGetDeviceCfgCmd command(static_cast<BYTE>(std::min<DWORD>(maxDomains, 255)));
  if (!ExecutePrivateCommand(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  const auto found = command.GetDomainCfg(index);
  if (!found) return STATUS_ILLEGAL_DOMAIN_ADDRESS;
  record = *found;
  return STATUS_OK;
}

STATUS CConfigServiceImpl::getDomainCfg(BYTE index, Q5DomainRecord& record) {
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  return getDomainCfg(handle, index, record);
}

// Only the first character of the path counts, so e:\folder is looked up as E:\.
STATUS CConfigServiceImpl::getDomainByMountPoint(LPCWSTR path, CDomainConfiguration& domain) {
  if (!path || !path[0]) return STATUS_WRONG_PARAMETERS;
  const WCHAR mountPoint[] = {static_cast<WCHAR>(std::towupper(path[0])), L':', L'\\', 0};
  CDomainsContainer domains;
  if (getDomains(domains) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  for (UINT i = 0; i < domains.getDomainsNum(); ++i) {
    // The view makes this a comparison of the text; two plain pointers would be compared as
    // addresses.
    if (std::wstring_view(domains[i].getMountPoint()) == mountPoint) {
      domain = domains[i];
      return STATUS_OK;
    }
  }
  return STATUS_DOMAIN_NOT_FOUND;
}

// Reads the layout in two steps, the count and then that many records, and adds the domains of the
// wanted type. The container is cleared first and filled as the loop runs, so a failure can leave
// it empty or partly filled.
STATUS CConfigServiceImpl::getDomains(CDeviceHandle& handle, CDomainsContainer& domains, DWORD type) {
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::getDomains --- enter");
  domains.clear();
  DWORD count = 0;
  if (const STATUS status = getConfiguredDomainsNum(handle, count); status != STATUS_OK) return status;
  CQ5CfgGetDeviceCfgCmd command(static_cast<BYTE>(std::min<DWORD>(count, 255)));
  if (!ExecutePrivateCommand(handle, command)) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::getDomains --- failed to get the domains");
    return STATUS_COMMUNICATION_FAILURE;
  }
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::getDomains --- returned %d domains", count);
  for (DWORD i = 0; i < count; ++i) {
    const auto record = command.GetDomainCfg(i);
    // DT_ALL lets each type pass; a missing record is skipped without an error.
    if (!record || (type != DT_ALL && type != record->type)) continue;
    CDomainConfiguration domain(static_cast<DOMAIN_TYPE>(record->type), ULONGLONG{record->sectors} * SECTOR_SIZE,
                                record->flags);
    domain.setLun(record->lun);
    // This is the index on the drive, not the position in the container. The two differ as soon as
    // the type filter skips a domain.
    domain.setDomainIndex(static_cast<BYTE>(i));
    WCHAR letter = 0;
    STATUS mapped = STATUS_OK;
    {
      // The update runs under the mutex so that concurrent calls on this service do not interleave
      // in it. The lock covers this one call and not the commands to the drive.
      std::lock_guard lock(m_mountPointMutex);
      mapped = CSDKUtils::UpdateDomainIndexByMountPointMap(record->lun, static_cast<BYTE>(i), *getDevice(), letter);
    }
    if (mapped != STATUS_OK) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::getDomains --- failed to get domain mount point");
      return STATUS_INTERNAL_ERROR;
    }
    // No letter is not an error: the domain is still added, without a mount point.
    if (letter) {
      const WCHAR mountPoint[] = {letter, L':', L'\\', 0};
      domain.setMountPoint(mountPoint);
    }
    domains.addDomain(domain);
  }
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::getDomains --- exit");
  return STATUS_OK;
}

STATUS CConfigServiceImpl::getDomains(CDomainsContainer& domains) {
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  return getDomains(handle, domains, DT_ALL);
}

// Asks the drive on first use and answers from the cache afterwards; -1 marks a value not yet
// read. A failed read stores nothing, so the next call tries again.
STATUS CConfigServiceImpl::getMaxDomainsNum(CDeviceHandle& handle, DWORD& count) {
  if (m_maxDomains.load() == -1) {
    BYTE maximumPlusOne = 0;
    DWORD length = 0;
    const STATUS status = getServiceRootSpecificFields(handle, SERVICE_ID, &maximumPlusOne, 1, length);
    if (status != STATUS_OK || length == 0) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::getMaxDomainsNum --- failed to get max number of domains");
      return status != STATUS_OK ? status : STATUS_COMMUNICATION_FAILURE;
    }
    // The drive reports the maximum plus one: a byte of 5 gives 4. A byte of 0 stores -1, so the
    // count returned is 0 and the next call asks again.
    m_maxDomains.store(LONG{maximumPlusOne} - 1);
  }
  count = static_cast<DWORD>(std::max<LONG>(m_maxDomains.load(), 0));
  return STATUS_OK;
}

STATUS CConfigServiceImpl::getConfiguredDomainsNum(CDeviceHandle& handle, DWORD& count) {
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::getConfiguredDomainsNum --- enter");
  // Room for one record is enough, because the count in the answer is that of the drive and not of
  // the records returned. getDomains uses it to size its second command.
  CQ5CfgGetDeviceCfgCmd command(1);
  if (!ExecutePrivateCommand(handle, command)) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::getConfiguredDomainsNum --- failed to get number of domains");
    return STATUS_COMMUNICATION_FAILURE;
  }
  count = command.GetDomainsNum();
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::getConfiguredDomainsNum --- Exit. %d domains returned", count);
  return STATUS_OK;
}

// Appends one domain behind the existing ones. The size is fitted to the free space, the drive is
// reconnected with the new number of volumes, and domain is overwritten with what the drive
// reports afterwards.
STATUS CConfigServiceImpl::addDomainCmd(CDomainConfiguration& domain, bool lock, bool format,
                                        CProgressCallback* progress) {
  // Formatting needs the right to; nothing is sent without it.
  if (format && !privilege(PRIVILEGE_F)) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::addDomainCmd --- this method is not supported in user mode");
    return STATUS_NOT_ADMIN;
  }
  std::unique_ptr<CDeviceHandle> handle;
  // A request to lock is dropped without PRIVILEGE_D, and the call goes on with a plain handle.
  if (const STATUS opened = changeHandle(lock && privilege(PRIVILEGE_D), nullptr, handle); opened != STATUS_OK)
    return opened;
  DWORD maxDomains = 0;
  DWORD freeSectors = 0;
  if (getMaxDomainsNum(*handle, maxDomains) != STATUS_OK || getFreeCapacity(*handle, freeSectors) != STATUS_OK)
    return STATUS_COMMUNICATION_FAILURE;
  CQ5CfgGetDeviceCfgCmd current(static_cast<BYTE>(std::min<DWORD>(maxDomains, 255)));
  if (!ExecutePrivateCommand(*handle, current)) return STATUS_COMMUNICATION_FAILURE;
  std::vector<Q5DomainRecord> records = recordsOf(current);
  const DWORD count = current.GetDomainsNum();
  if (count >= maxDomains) return STATUS_TOO_MANY_DOMAINS;

  const ULONGLONG size = domain.getDomainSize();
  DWORD sectors = freeSectors;
  BYTE mode = 0;
  if (size != WHOLE_REMAINDER) {
    // Clamped because the cast alone would wrap: 2^41 bytes are 2^32 sectors, which would become
    // 0.
    sectors = static_cast<DWORD>(std::min<ULONGLONG>(size / SECTOR_SIZE, 0xFFFFFFFF));
    // With 1000 sectors free, a request for 512000 bytes or more uses mode 0 and a request for
    // 102400 bytes uses mode 1 with 200 sectors.
    mode = size >= ULONGLONG{freeSectors} * SECTOR_SIZE ? 0 : 1;
  }
  const auto type = static_cast<DOMAIN_TYPE>(domain.getDomainType());
  DWORD valid = 0;
  if (calcValidDomainSize(*handle, type, sectors, valid, mode) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  Q5DomainRecord record;
  record.type = static_cast<BYTE>(type);
  // The new domain's index is the old count, and a volume takes the same number as its LUN.
  record.lun = isLunType(type) ? static_cast<BYTE>(count) : static_cast<BYTE>(INVALID_LUN);
  record.flags = domain.getFlags();
  record.sectors = valid;
  // Added to the local list so that volumesOf counts the new domain along with the present ones.
  records.push_back(record);
  CQ5CfgDomainAddCmd command(record);
  if (sendConfigurationCmd(*handle, command, volumesOf(records), 0) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  handle.reset();

  const BYTE index = static_cast<BYTE>(count);
  STATUS status = STATUS_OK;
  if (format && type == DT_REMOVABLE) {
    CFormatConfigFat options = layoutFormatOptions();
    status = formatDomain(index, options, progress, &domain);
  } else {
    CDomainsContainer domains;
    if (getDomains(domains) != STATUS_OK || domains.getDomainsNum() == 0) return STATUS_COMMUNICATION_FAILURE;
    // The drive lists the added domain last, so the end of the fresh layout is the one just
    // created.
    domain = domains[domains.getDomainsNum() - 1];
  }
  if (progress && status == STATUS_OK) CProgressCallbackSafeProxy(progress).onProgress(100);
  return status;
}

// Removes the last domain, which is why there is no index to pass. A volume must be free of
// private areas and CD locks, or force must be set for the private area; a locked CD is refused
// either way.
STATUS CConfigServiceImpl::removeDomain(bool lock, bool force) {
  std::unique_ptr<CDeviceHandle> handle;
  if (const STATUS opened = changeHandle(lock && privilege(PRIVILEGE_D), nullptr, handle); opened != STATUS_OK)
    return opened;
  DWORD maxDomains = 0;
  if (getMaxDomainsNum(*handle, maxDomains) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  CQ5CfgGetDeviceCfgCmd current(static_cast<BYTE>(std::min<DWORD>(maxDomains, 255)));
  if (!ExecutePrivateCommand(*handle, current)) return STATUS_COMMUNICATION_FAILURE;
  std::vector<Q5DomainRecord> records = recordsOf(current);
  // The only domain, or none, cannot go.
  if (current.GetDomainsNum() <= 1) return STATUS_CONFIGURATION_ERROR;
  // A short list would make the wrong domain look like the last one, so nothing is sent unless
  // each record arrived.
  if (records.size() != current.GetDomainsNum()) return STATUS_COMMUNICATION_FAILURE;
  const auto lastIndex = static_cast<BYTE>(records.size() - 1);
  CDomainConfiguration last = domainOf(records.back(), lastIndex);
  STATUS checked = STATUS_OK;
  // The type is tested first because isConfigurable handles only volumes and asserts on other
  // types.
  if (isLunType(records.back().type) && !isConfigurable(*handle, last, checked)) {
    if (force && last.getStatus() == STATUS_PRIVATE_AREA_EXISTS) {
      if (auto* area = ServiceOf<CPrivateAreaImpl>(getDevice())) {
        CDomainAddress address(last);
        area->removePrivateArea(*handle, address, nullptr, nullptr, true, false);
      }
    } else {
      return checked == STATUS_COMMUNICATION_FAILURE ? checked : last.getStatus();
    }
  }
  std::vector<BYTE> body;
  // The command carries the LUNs of the domains that stay, followed by a 0: with LUNs 0, 1 and 2
  // the body is 0, 1, 0.
  for (BYTE i = 0; i < lastIndex; ++i) body.push_back(records[i].lun);
  body.push_back(0);
  records.pop_back();
  CQ5CfgDomainRemoveCmd command(body.data(), static_cast<DWORD>(body.size()));
  return sendConfigurationCmd(*handle, command, volumesOf(records), 0);
}

// Turns the drive into one removable domain of the full valid capacity. Blocking domains are
// treated as in setDomains, but the privilege is required even without formatting.
STATUS CConfigServiceImpl::removeAll(bool lock, bool format, bool force, CProgressCallback* progress,
                                     CDomainsContainer* blockingDomains) {
  if (!privilege(PRIVILEGE_F)) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::removeAll --- this method is not supported in user mode");
    return STATUS_NOT_ADMIN;
  }
  std::unique_ptr<CDeviceHandle> handle;
  if (const STATUS opened = changeHandle(lock && privilege(PRIVILEGE_D), nullptr, handle); opened != STATUS_OK)
    return opened;
  STATUS status = STATUS_ERROR;
  CDomainsContainer internalBlocking;
  if (force && !blockingDomains) blockingDomains = &internalBlocking;
  const bool configurable = isConfigurable(*handle, status, blockingDomains);
  if (force) {
    auto* area = ServiceOf<CPrivateAreaImpl>(getDevice());
    if (!area) return STATUS_ERROR;
    // Checked before any area is removed, because force cannot lift a CD lock.
    if (const int cd = lockedCdAmong(*blockingDomains); cd >= 0) {
      VORN_LOG(LOG_ERROR,
               "CConfigServiceImpl::removeAll --- Cannot force set the domains since there's a locked CD on domain %d",
               cd);
      return STATUS_CD_DOMAIN_LOCKED;
    }
    VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::removeAll --- force remove private areas");
    // Here progress and format are passed on, and a domain leaves the list even if its removal
    // failed, unlike in setDomains.
    removeBlockingAreas(*handle, *area, *blockingDomains, progress, format, true, nullptr);
  } else if (!configurable) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::removeAll --- device is not configurable");
    return status;
  }
  DWORD capacity = 0;
  if (getDeviceCapacity(*handle, capacity) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  Q5DomainRecord record;
  record.type = DT_REMOVABLE;
  record.lun = 0;
  record.flags = 0;
  // If the size calculation fails, the raw capacity is used instead of giving up.
  if (calcValidDomainSize(*handle, DT_REMOVABLE, capacity, record.sectors, 0) != STATUS_OK) record.sectors = capacity;
  CQ5CfgSetDeviceCfgCmd command(1, &record);
  // One record makes one volume, which is the number the reconnect is given.
  if (sendConfigurationCmd(*handle, command, 1, 0) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  handle.reset();
  if (!ServiceOf<CUtilsImpl>(getDevice())) return STATUS_ERROR;
  STATUS result = STATUS_OK;
  if (format) {
    CFormatConfigFat options;
    // Boot records are kept in this case, while the formats after a layout change or an added
    // domain do not keep them.
    options.setKeepBootRecords(true);
    result = formatDomain(0, options, progress, nullptr);
  }
  if (progress && result == STATUS_OK) CProgressCallbackSafeProxy(progress).onProgress(100);
  return result;
}

// Shared by the type, flags and LUN queries. With a null handle the record is read on a handle
// opened for this call; otherwise the caller's is used.
STATUS CConfigServiceImpl::recordOf(CDeviceHandle* handle, CDomainAddress& address, Q5DomainRecord& record) {
  const BYTE index = address.resolveIndex(*getDevice());
  if (index == INVALID_DOMAIN_INDEX) return STATUS_ILLEGAL_DOMAIN_ADDRESS;
  return handle ? getDomainCfg(*handle, index, record) : getDomainCfg(index, record);
}

STATUS CConfigServiceImpl::getDomainType(CDomainAddress& address, DWORD& type) {
  Q5DomainRecord record;
  if (const STATUS status = recordOf(nullptr, address, record); status != STATUS_OK) return status;
  type = record.type;
  return STATUS_OK;
}

STATUS CConfigServiceImpl::getDomainFlags(CDeviceHandle& handle, CDomainAddress& address, WORD& flags) {
  Q5DomainRecord record;
  // On failure flags keeps the caller's value, so the status has to be checked first.
  if (const STATUS status = recordOf(&handle, address, record); status != STATUS_OK) return status;
  flags = record.flags;
  return STATUS_OK;
}

STATUS CConfigServiceImpl::getDomainFlags(CDomainAddress& address, WORD& flags) {
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  return getDomainFlags(handle, address, flags);
}

STATUS CConfigServiceImpl::getDomainLun(CDomainAddress& address, BYTE& lun) {
  Q5DomainRecord record;
  if (const STATUS status = recordOf(nullptr, address, record); status != STATUS_OK) return status;
  lun = record.lun;
  return STATUS_OK;
}

STATUS CConfigServiceImpl::getNearestValidDomainSize(DOMAIN_TYPE type, ULONGLONG size, ULONGLONG& validSize,
                                                     BYTE mode) {
  // The range is tested before a handle is opened, so an unsupported type costs no access to the
  // drive.
  if (type < DT_HIDDEN || type > DT_MTP) return STATUS_DOMAIN_TYPE_NOT_SUPPORTED;
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  const ULONGLONG unit = type == DT_CD ? 2048 : 512;
  const auto sectors = static_cast<DWORD>((size + unit) / SECTOR_SIZE);
  DWORD valid = 0;
  if (const STATUS status = calcValidDomainSize(handle, type, sectors, valid, mode); status != STATUS_OK)
    return status;
  validSize = ULONGLONG{valid} * SECTOR_SIZE;
  return STATUS_OK;
}

// Free space is the capacity minus the sectors of the configured domains. With 1000 sectors and
// domains of 600 and 300, the result is 100.
STATUS CConfigServiceImpl::getFreeCapacity(CDeviceHandle& handle, DWORD& freeSectors) {
  DWORD maxDomains = 0;
  DWORD capacity = 0;
  if (const STATUS status = getMaxDomainsNum(handle, maxDomains); status != STATUS_OK) return status;
  if (const STATUS status = getDeviceCapacity(handle, capacity); status != STATUS_OK) return status;
  CQ5CfgGetDeviceCfgCmd command(static_cast<BYTE>(std::min<DWORD>(maxDomains, 255)));
  if (!ExecutePrivateCommand(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  // Summed in 64 bits, since several 32-bit sector counts together can exceed 32 bits.
  ULONGLONG used = 0;
  for (DWORD i = 0; i < command.GetDomainsNum(); ++i)
    if (const auto record = command.GetDomainCfg(i)) used += record->sectors;
  // A sum at or above the capacity gives 0 instead of wrapping to a huge number.
  freeSectors = used >= capacity ? 0 : static_cast<DWORD>(capacity - used);
  return STATUS_OK;
}

STATUS CConfigServiceImpl::getFreeCapacity(ULONGLONG& freeBytes) {
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  DWORD freeSectors = 0;
  if (const STATUS status = getFreeCapacity(handle, freeSectors); status != STATUS_OK) return status;
  freeBytes = ULONGLONG{freeSectors} * SECTOR_SIZE;
  return STATUS_OK;
}

STATUS CConfigServiceImpl::getDomainsOfType(DOMAIN_TYPE type, CDomainsContainer& domains) {
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  // DT_ALL is accepted as the upper bound and returns the same domains as getDomains.
  if (type < DT_INVALID || type > DT_ALL) return STATUS_DOMAIN_TYPE_NOT_SUPPORTED;
  return getDomains(handle, domains, static_cast<DWORD>(type));
}

// Copies the types named in the service descriptor into the caller's array, leaving out DT_HIDDEN.
// A size that does not fit is refused before count is touched.
STATUS CConfigServiceImpl::getSupportedDomainTypes(DWORD* types, DWORD capacity, DWORD& count) {
  if (!types) return STATUS_WRONG_PARAMETERS;
  BYTE descriptor[DESCRIPTOR_LENGTH] = {};
  DWORD length = 0;
  if (getServiceDescriptor(SERVICE_ID, descriptor, DESCRIPTOR_LENGTH, length, false) != STATUS_OK)
    return STATUS_COMMUNICATION_FAILURE;
  // The record holds at most three types (bytes 8 to 10).
  const DWORD listed = descriptor[7];
  // One place less is asked for because the hidden type is not returned: three listed types need
  // room for two. The subtraction is skipped for 0 so that it cannot wrap.
  const DWORD offered = listed == 0 ? 0 : listed - 1;
  if (length != DESCRIPTOR_LENGTH || listed > DESCRIPTOR_MAX_TYPES || capacity < offered)
    return STATUS_BUFFER_TOO_SMALL;
  count = 0;
  for (DWORD i = 0; i < listed; ++i) {
    const BYTE type = descriptor[DESCRIPTOR_TYPES_AT + i];
    if (type == DT_HIDDEN) continue;
    // Needed when the list does not contain the hidden type: three types then pass the test above
    // with room for two, and the third would be written past the array.
    if (count == capacity) return STATUS_BUFFER_TOO_SMALL;
    types[count++] = type;
  }
  return STATUS_OK;
}

// The capacity is worked out once by the vendor traits and cached in sectors. A failure is not
// cached, so a later call can still succeed.
STATUS CConfigServiceImpl::getDeviceCapacity(CDeviceHandle& handle, DWORD& sectors) {
  if (m_capacity.load() == UNKNOWN_CAPACITY) {
    ULONGLONG bytes = 0;
    CVendorDeviceTraits* traits = getDevice()->getTraits();
    if (!traits || !traits->calculateCapacity(handle, bytes)) return STATUS_COMMUNICATION_FAILURE;
    m_capacity.store(static_cast<DWORD>(bytes / SECTOR_SIZE));
  }
  sectors = m_capacity.load();
  return STATUS_OK;
}

// Sets or clears the given bits in the domain's present flags and sends the result as a whole, so
// bits the caller does not name keep their value, apart from the two the drive controls.
STATUS CConfigServiceImpl::setDomainFlags(CDeviceHandle& handle, CDomainAddress& address, WORD flags, bool set) {
  const BYTE index = address.resolveIndex(*getDevice());
  if (index == INVALID_DOMAIN_INDEX) return STATUS_ILLEGAL_DOMAIN_ADDRESS;
  DWORD count = 0;
  if (const STATUS status = getConfiguredDomainsNum(handle, count); status != STATUS_OK) return status;
  if (index >= count) return STATUS_ILLEGAL_DOMAIN_ADDRESS;
  Q5DomainRecord record;
  if (const STATUS status = getDomainCfg(handle, index, record); status != STATUS_OK) return status;
  // With present flags 0x0005, setting 0x0010 gives 0x0015 and clearing 0x0004 gives 0x0001. The
  // mask then takes out bits 1 and 3.
  const auto next = static_cast<WORD>((set ? record.flags | flags : record.flags & ~flags) & SETTABLE_FLAGS);
  const bool wasProtected = (record.flags & DOMAIN_WRITE_PROTECTED) != 0;
  const bool protects = (next & DOMAIN_WRITE_PROTECTED) != 0;
  // 0 means write protection stays as it is, 1 that it is switched on, 2 that it is switched off.
  // Reconnect chooses its strategy by this.
  const BYTE change = wasProtected == protects ? 0 : protects ? 1 : 2;
  CQ5CfgDomainSetFlagsCmd command(index, next);
  return sendConfigurationCmd(handle, command, 0, change);
}

// The one way from this service to the drive for a command that changes the layout or flags. It
// blocks until the reconnect has ended, and after a successful send the caller's handle is closed.
STATUS CConfigServiceImpl::sendConfigurationCmd(CDeviceHandle& handle, CPrivateCommand& command,
                                                BYTE newDomainCount, BYTE writeProtectChange) {
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::sendConfigurationCmd - enter");
  // The poll thread delivers the events that end the reconnect's wait.
  if (CDevicePoll::isPollThread()) {
    KavAssertFailed("!CDevicePoll::isPollThread()", __FILE__, __LINE__);
    return STATUS_COMMUNICATION_FAILURE;
  }
  STATUS res = STATUS_COMMUNICATION_FAILURE;
  // A command that fails leads to no reconnect, and the result stays at communication failure.
  if (ExecutePrivateCommand(handle, command)) res = reconnect(handle, newDomainCount, writeProtectChange);
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::sendConfigurationCmd - exit. (STATUS)res = %d", res);
  return res;
}

STATUS CConfigServiceImpl::reconnect(CDeviceHandle& handle, BYTE newDomainCount, BYTE writeProtectChange) {
  CUFDImpl& device = *getDevice();
  // The caller's volume may be gone with the change, and its lock would
  // keep the strategy's handle out.
  handle.close();
  // The default volume is the one that arrived first, which may be a unit
  // the change has just removed: the reconnect goes to LUN 0's.
  auto own = std::make_unique<COwnHandle>(&device);
  // Without PRIVILEGE_S no letter is looked up and the default path is opened; the same happens
  // when LUN 0 has no known letter or its volume does not open.
  const std::wstring kept = privilege(PRIVILEGE_S) ? firstUnitRoot(device) : std::wstring();
  if (kept.empty() || own->openByLetter(kept.c_str()) == INVALID_HANDLE_VALUE) own->openByType(PATH_DEFAULT, -1);
  if (!own->isOpen()) return STATUS_COMMUNICATION_FAILURE;
  CStatusCallbackSynchronizer synchronizer;
  std::unique_ptr<CTransparentReconnect> strategy;
  // A new volume count goes first, then a change of write protection; with neither, the drive is
  // simply expected to detach and attach again.
  if (newDomainCount != 0) {
    VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::sendConfigurationCmd - CQ5TransparentReconnect");
    const CTransparentReconnect::ParameterBlock parameters{0, newDomainCount, 0, 0};
    strategy = std::make_unique<CQ5TransparentReconnect>(std::move(own), device, RECONNECT_TIMEOUT_S, true, true,
                                                         &synchronizer, &parameters);
  } else if (writeProtectChange != 0) {
    VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::sendConfigurationCmd - CQ5TransparentReconnectWriteProtection");
    // The third field is 1 when protection is switched on and 0 when it is switched off.
    const CTransparentReconnect::ParameterBlock parameters{0, 0, writeProtectChange == BECOMES_PROTECTED, 0};
    strategy = std::make_unique<CQ5TransparentReconnectWriteProtection>(
        std::move(own), device, RECONNECT_TIMEOUT_S, true, true, &synchronizer, &parameters);
  } else {
    VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::sendConfigurationCmd - CQ5TransparentReconnectDetachAttach");
    strategy = std::make_unique<CQ5TransparentReconnectDetachAttach>(std::move(own), device, RECONNECT_TIMEOUT_S,
                                                                     true, true, &synchronizer);
  }
  // Every registration ends in one call of the synchronizer, a refused one
  // included, and the reconnect's own time-out bounds the wait.
  TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().Register(std::move(strategy),
                                                                             device.serialNumber(), false);
  // The synchronizer lives on this stack frame and the strategy holds its address, so the function
  // must not return before the wait is over.
  return synchronizer.wait();
}

// Checks each domain of the present layout. Without a list it stops at the first obstacle; with
// one it goes on and collects the blocking domains, each with the status that explains it.
bool CConfigServiceImpl::isConfigurable(CDeviceHandle& handle, STATUS& status, CDomainsContainer* blockingDomains) {
  if (blockingDomains) blockingDomains->clear();
  CDomainsContainer domains;
  // A layout that cannot be read is a failed check.
  if (getDomains(handle, domains, DT_ALL) != STATUS_OK) {
    status = STATUS_COMMUNICATION_FAILURE;
    return false;
  }
  bool all = true;
  STATUS last = STATUS_OK;
  for (UINT i = 0; i < domains.getDomainsNum(); ++i) {
    STATUS domainStatus = STATUS_OK;
    if (isConfigurable(handle, domains[i], domainStatus)) continue;
    all = false;
    last = domainStatus;
    // A failed read says nothing about the domain, so it is not listed as blocking and ends the
    // loop.
    if (blockingDomains && domainStatus != STATUS_COMMUNICATION_FAILURE) {
      blockingDomains->addDomain(domains[i]);
      continue;
    }
    break;
  }
  // The general status only separates a drive that did not answer from one that refuses; which
  // domain refuses, and why, is in the list.
  status = all ? STATUS_OK : last == STATUS_COMMUNICATION_FAILURE ? STATUS_COMMUNICATION_FAILURE
                                                                  : STATUS_WRONG_DEVICE_STATE;
  return all;
}

// Gives two answers when a domain blocks: status is the general refusal, while the domain's own
// status tells a private area from a CD lock. Force handling in the callers depends on the second.
bool CConfigServiceImpl::isConfigurable(CDeviceHandle& handle, CDomainConfiguration& domain, STATUS& status) {
  status = STATUS_OK;
  domain.setStatus(STATUS_OK);
  CDomainAddress address(domain);
  switch (domain.getDomainType()) {
    case DT_REMOVABLE: {
      auto* area = ServiceOf<CPrivateAreaImpl>(getDevice());
      // Without a private-area service no area can be looked up, and the domain counts as free to
      // change.
      if (!area) return true;
      bool configured = false;
      if (area->isConfigured(handle, address, configured) != STATUS_OK) {
        VORN_LOG(LOG_ERROR, "CConfigServiceImpl::isConfigurable --- failed to test if configured in");
        status = STATUS_COMMUNICATION_FAILURE;
        return false;
      }
      if (!configured) return true;
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::isConfigurable --- private area is configured on domain %d",
               domain.getDomainIndex());
      status = STATUS_CONFIGURATION_NOT_ALLOWED;
      domain.setStatus(STATUS_PRIVATE_AREA_EXISTS);
      return false;
    }
    case DT_CD: {
      WORD flags = 0;
      if (getDomainFlags(handle, address, flags) != STATUS_OK) {
        VORN_LOG(LOG_ERROR, "CConfigServiceImpl::isConfigurable --- failed to test if cd locked");
        status = STATUS_COMMUNICATION_FAILURE;
        return false;
      }
      // An unlocked CD does not block, whatever image it holds.
      if ((flags & DOMAIN_CD_LOCKED) == 0) return true;
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::isConfigurable --- CD is locked in domain %d", domain.getDomainIndex());
      status = STATUS_CONFIGURATION_NOT_ALLOWED;
      domain.setStatus(STATUS_CD_DOMAIN_LOCKED);
      return false;
    }
    default:
      kav_assert(false);
      return true;
  }
}

// The drive itself works out the size it can give a domain of this type. On failure validSectors
// is left unchanged.
STATUS CConfigServiceImpl::calcValidDomainSize(CDeviceHandle& handle, DOMAIN_TYPE type, DWORD sectors,
                                               DWORD& validSectors, BYTE mode) {
  CQ5CfgCalcValidDomainSizeCmd command(static_cast<BYTE>(type), sectors, mode);
  if (!ExecutePrivateCommand(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  validSectors = command.getValidDomainSize();
  return STATUS_OK;
}

// Confirms that the index names a configured domain and that it has the wanted type. The index is
// judged before the type, so a wrong index gives the address error whatever type was asked for.
STATUS CConfigServiceImpl::validate(CDeviceHandle& handle, BYTE index, DWORD type) {
  DWORD count = 0;
  // With a closed handle the count stays 0, so the index test below fails and the call ends with
  // an illegal address.
  if (handle.isOpen()) {
    if (getConfiguredDomainsNum(handle, count) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  }
  if (index == INVALID_DOMAIN_INDEX || index >= count) return STATUS_ILLEGAL_DOMAIN_ADDRESS;
  Q5DomainRecord record;
  if (getDomainCfg(handle, index, record) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  // DT_INVALID is refused by itself, so it can never match a record that happens to carry that
  // value.
  if (type == DT_INVALID) return STATUS_DOMAIN_TYPE_NOT_SUPPORTED;
  if (type != DT_ALL && type != record.type) return STATUS_DOMAIN_TYPE_NOT_SUPPORTED;
  return STATUS_OK;
}

// Static, so other services can check an address with only the device at hand. The handle is
// opened for the check and not tested here, because validate deals with a closed one.
STATUS CConfigServiceImpl::ValidateDomain(CUFDImpl* device, BYTE index, DWORD type) {
  auto* config = ServiceOf<CConfigServiceImpl>(device);
  if (!config) return STATUS_NOT_SUPPORTED;
  COwnHandle handle(device);
  CDeviceHandleGuard guard(handle);
  return config->validate(handle, index, type);
}

// For callers that already hold a handle: it is used as it is and stays theirs.
STATUS CConfigServiceImpl::ValidateDomain(CUFDImpl* device, CDeviceHandle& handle, BYTE index, DWORD type) {
  auto* config = ServiceOf<CConfigServiceImpl>(device);
  if (!config) return STATUS_NOT_SUPPORTED;
  return config->validate(handle, index, type);
}

}  // namespace vorn::q5
