#include "q5/ConfigServiceImpl.h"

#include <algorithm>
#include <cwctype>
#include <vector>

#include "commands/Q5AUXCommands.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "q5/PrivateAreaImpl.h"
#include "q5/UtilsImpl.h"
#include "traits/VendorDeviceTraits.h"
#include "transport/DeviceHandleGuard.h"
#include "transport/PrivateExec.h"
#include "vorn/DiskUtils.h"
#include "vorn/FormatConfig.h"
#include "vorn/SDKUtils.h"

namespace vorn::q5 {

namespace {

constexpr DWORD SECTOR_SIZE = 512;
constexpr DWORD DESCRIPTOR_LENGTH = 11;
constexpr DWORD DESCRIPTOR_TYPES_AT = 8;
constexpr DWORD DESCRIPTOR_MAX_TYPES = DESCRIPTOR_LENGTH - DESCRIPTOR_TYPES_AT;
constexpr ULONGLONG WHOLE_REMAINDER = ~ULONGLONG{0};
constexpr DWORD RECONNECT_TIMEOUT_MS = 60000;
constexpr DWORD RECONNECT_POLL_MS = 100;

// A handle of the service's own on the device record (not yet opened).
class COwnHandle : public CDeviceHandle {
 public:
  explicit COwnHandle(CUFDImpl* device)
      : CDeviceHandle(device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE) {}
};

bool isLunType(DWORD type) { return type == DT_REMOVABLE || type == DT_CD; }

template <class Service>
Service* serviceOf(CUFDImpl* device) {
  if (!device) return nullptr;
  return dynamic_cast<Service*>(device->queryService(MakeServiceName(Service::SERVICE_ID)));
}

// The drive comes back from the detach-attach that follows a layout change:
// until the reconnect manager consumes its events, the wait ends when the
// drive's default path answers the configuration query again, at most 60
// machine seconds.
STATUS detachAttachAndWait(CConfigServiceImpl& service, CDeviceHandle& handle, CUFDImpl* device) {
  CQ5AUXDetachAttachCmd detachAttach(80, 40000, 0);
  if (!ExecutePrivateCommand(handle, detachAttach)) return STATUS_COMMUNICATION_FAILURE;
  handle.close();
  const DWORD start = GetTickCount();
  do {
    Sleep(RECONNECT_POLL_MS);
    COwnHandle own(device);
    CDeviceHandleGuard guard(own);
    DWORD count = 0;
    if (guard.isOpen() && service.getConfiguredDomainsNum(own, count) == STATUS_OK) return STATUS_OK;
  } while (GetTickCount() - start < RECONNECT_TIMEOUT_MS);
  return STATUS_COMMUNICATION_FAILURE;
}

}  // namespace

CConfigServiceImpl::CConfigServiceImpl(WORD version, CUFDImpl* device) : CServiceImpl(SERVICE_ID, version, device) {}

CConfigServiceImpl::CConfigServiceImpl(const CConfigServiceImpl& other)
    : CServiceImpl(other), m_maxDomains(other.m_maxDomains.load()), m_capacity(other.m_capacity.load()) {}

CConfigServiceImpl::~CConfigServiceImpl() = default;

std::unique_ptr<CKAVAPI> CConfigServiceImpl::clone() const { return std::make_unique<CConfigServiceImpl>(*this); }

STATUS CConfigServiceImpl::setDomains(CDomainsContainer& domains, bool lock, bool format, bool force,
                                      CProgressCallback* progress, CDomainsContainer* blockingDomains) {
  if (!TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_F) && format) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- this method is not supported in user mode");
    return STATUS_NOT_ADMIN;
  }
  if (domains.getDomainsNum() == 0) return removeAll(lock, format, force, progress, blockingDomains);
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::setDomains --- enter");

  CDiskUtils diskUtils(false);
  std::unique_ptr<CDeviceHandle> handle;
  if (lock) {
    if (!diskUtils.umountDisk(*getDevice(), false, false)) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- failed to lock device");
      return STATUS_DEVICE_LOCK_FAILURE;
    }
    handle.reset(diskUtils.getLockedVolumeHandle(0));
  } else {
    handle = std::make_unique<COwnHandle>(getDevice());
  }
  std::unique_ptr<CDeviceHandleGuard> guard;
  if (handle) guard = std::make_unique<CDeviceHandleGuard>(*handle);
  if (!handle || !guard->isOpen()) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- failed to open device handle");
    return STATUS_COMMUNICATION_FAILURE;
  }

  // The layout is checked before anything is changed: a forced call that
  // fails on it has removed no private area.
  DWORD maxDomains = 0;
  DWORD capacity = 0;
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
  for (UINT position = n; position-- > 0;) {
    CDomainConfiguration& domain = domains[position];
    ULONGLONG size = domain.getDomainSize();
    BYTE mode = 1;
    if (position != 0 && size == WHOLE_REMAINDER) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- Domain size of -1 is allowed only on the last domain");
      return STATUS_CONFIGURATION_ERROR;
    }
    if (position == 0) {
      const ULONGLONG remaining = (capacity - std::min<ULONGLONG>(used, capacity)) * SECTOR_SIZE;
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
    if (calcValidDomainSize(*handle, domain.getDomainType(), static_cast<DWORD>(sectors), valid, mode) != STATUS_OK)
      return STATUS_COMMUNICATION_FAILURE;
    if (valid == 0) continue;
    used += valid;
    if (used > capacity) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- the requested domain size is to big");
      return STATUS_CAPACITY_EXCEEDED;
    }
    Q5DomainRecord& record = records[position];
    record.type = static_cast<BYTE>(domain.getDomainType());
    record.lun = isLunType(record.type) ? static_cast<BYTE>(position) : static_cast<BYTE>(INVALID_LUN);
    record.flags = domain.getFlags();
    record.sectors = valid;
    if (isLunType(record.type)) ++volumes;
  }

  CDomainsContainer internalBlocking;
  if (force && !blockingDomains) blockingDomains = &internalBlocking;
  const bool configurable = isConfigurable(*handle, status, blockingDomains);
  if (force) {
    auto* area = serviceOf<CPrivateAreaImpl>(getDevice());
    if (!area) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- failed to get Private area service");
      return STATUS_ERROR;
    }
    for (UINT i = 0; i < blockingDomains->getDomainsNum(); ++i) {
      if ((*blockingDomains)[i].getStatus() == STATUS_CD_DOMAIN_LOCKED) {
        VORN_LOG(LOG_ERROR, "Cannot force set the domains since there's a locked CD on domain %d", i);
        return STATUS_CD_DOMAIN_LOCKED;
      }
    }
    VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::setDomains --- force removing private areas");
    for (UINT i = 0; i < blockingDomains->getDomainsNum();) {
      CDomainAddress address((*blockingDomains)[i]);
      bool configured = false;
      if (area->isConfigured(*handle, address, configured) == STATUS_OK && configured) {
        if (area->removePrivateArea(*handle, address, nullptr, nullptr, true, false) == STATUS_OK) {
          blockingDomains->removeDomain(i);
          continue;
        }
        VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- failed to force remove private area");
      }
      ++i;
    }
    status = STATUS_OK;
  } else if (!configurable) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- device is not configurable");
    return status;
  }

  CQ5CfgSetDeviceCfgCmd command(static_cast<BYTE>(n), records.data());
  if (sendConfigurationCmd(*handle, command, volumes, 0) != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- failed to set domains");
    return STATUS_COMMUNICATION_FAILURE;
  }
  guard.reset();
  handle.reset();
  status = getDomains(domains);
  if (status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::setDomains --- failed to get domains");
    return status;
  }
  bool formatFailed = false;
  if (format) {
    auto* utils = serviceOf<CUtilsImpl>(getDevice());
    CFormatConfigFat options;
    options.setVolumeLabel("");
    options.setKeepBootRecords(false);
    UINT removable = 0;
    for (UINT i = 0; i < domains.getDomainsNum(); ++i)
      if (domains[i].getDomainType() == DT_REMOVABLE) ++removable;
    UINT k = 0;
    for (UINT i = 0; i < domains.getDomainsNum(); ++i) {
      if (domains[i].getDomainType() != DT_REMOVABLE) continue;
      CProgressCallbackSafeProxy safe(progress);
      CProgressCallbackScopeProxy scope(&safe, k * 100 / removable, (k + 1) * 100 / removable);
      CDomainAddress address(domains[i]);
      if (!utils || utils->format(address, options, &scope, false, false) != STATUS_OK) formatFailed = true;
      ++k;
    }
  }
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::setDomains --- exit");
  const STATUS result = formatFailed ? STATUS_FORMAT_FAILURE : status;
  if (progress && result == STATUS_OK) CProgressCallbackSafeProxy(progress).onProgress(100);
  return result;
}

STATUS CConfigServiceImpl::updateDomain(CDomainConfiguration&, bool, bool, bool, CProgressCallback*) {
  return STATUS_NOT_SUPPORTED;
}

STATUS CConfigServiceImpl::getDomainCfg(CDeviceHandle& handle, BYTE index, Q5DomainRecord& record) {
  DWORD maxDomains = 0;
  if (const STATUS status = getMaxDomainsNum(handle, maxDomains); status != STATUS_OK) return status;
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

STATUS CConfigServiceImpl::getDomainByMountPoint(LPCWSTR path, CDomainConfiguration& domain) {
  if (!path || !path[0]) return STATUS_WRONG_PARAMETERS;
  const WCHAR mountPoint[] = {static_cast<WCHAR>(std::towupper(path[0])), L':', L'\\', 0};
  CDomainsContainer domains;
  if (getDomains(domains) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  for (UINT i = 0; i < domains.getDomainsNum(); ++i) {
    if (std::wstring_view(domains[i].getMountPoint()) == mountPoint) {
      domain = domains[i];
      return STATUS_OK;
    }
  }
  return STATUS_DOMAIN_NOT_FOUND;
}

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
    if (!record || (type != DT_ALL && type != record->type)) continue;
    CDomainConfiguration domain(static_cast<DOMAIN_TYPE>(record->type), ULONGLONG{record->sectors} * SECTOR_SIZE,
                                record->flags);
    domain.setLun(record->lun);
    domain.setDomainIndex(static_cast<BYTE>(i));
    WCHAR letter = 0;
    STATUS mapped = STATUS_OK;
    {
      std::lock_guard lock(m_mountPointMutex);
      mapped = CSDKUtils::UpdateDomainIndexByMountPointMap(record->lun, static_cast<BYTE>(i), *getDevice(), letter);
    }
    if (mapped != STATUS_OK) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::getDomains --- failed to get domain mount point");
      return STATUS_INTERNAL_ERROR;
    }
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

STATUS CConfigServiceImpl::getMaxDomainsNum(CDeviceHandle& handle, DWORD& count) {
  if (m_maxDomains.load() == -1) {
    BYTE maximumPlusOne = 0;
    DWORD length = 0;
    const STATUS status = getServiceRootSpecificFields(handle, SERVICE_ID, &maximumPlusOne, 1, length);
    if (status != STATUS_OK || length == 0) {
      VORN_LOG(LOG_ERROR, "CConfigServiceImpl::getMaxDomainsNum --- failed to get max number of domains");
      return status != STATUS_OK ? status : STATUS_COMMUNICATION_FAILURE;
    }
    m_maxDomains.store(LONG{maximumPlusOne} - 1);
  }
  count = static_cast<DWORD>(std::max<LONG>(m_maxDomains.load(), 0));
  return STATUS_OK;
}

STATUS CConfigServiceImpl::getConfiguredDomainsNum(CDeviceHandle& handle, DWORD& count) {
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::getConfiguredDomainsNum --- enter");
  CQ5CfgGetDeviceCfgCmd command(1);
  if (!ExecutePrivateCommand(handle, command)) {
    VORN_LOG(LOG_ERROR, "CConfigServiceImpl::getConfiguredDomainsNum --- failed to get number of domains");
    return STATUS_COMMUNICATION_FAILURE;
  }
  count = command.GetDomainsNum();
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::getConfiguredDomainsNum --- Exit. %d domains returned", count);
  return STATUS_OK;
}

STATUS CConfigServiceImpl::addDomainCmd(CDomainConfiguration&, bool, bool, CProgressCallback*) {
  return STATUS_NOT_SUPPORTED;
}

STATUS CConfigServiceImpl::removeDomain(bool, bool) { return STATUS_NOT_SUPPORTED; }

STATUS CConfigServiceImpl::removeAll(bool, bool, bool, CProgressCallback*, CDomainsContainer*) {
  return STATUS_NOT_SUPPORTED;
}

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

STATUS CConfigServiceImpl::getFreeCapacity(CDeviceHandle& handle, DWORD& freeSectors) {
  DWORD maxDomains = 0;
  DWORD capacity = 0;
  if (const STATUS status = getMaxDomainsNum(handle, maxDomains); status != STATUS_OK) return status;
  if (const STATUS status = getDeviceCapacity(handle, capacity); status != STATUS_OK) return status;
  CQ5CfgGetDeviceCfgCmd command(static_cast<BYTE>(std::min<DWORD>(maxDomains, 255)));
  if (!ExecutePrivateCommand(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  ULONGLONG used = 0;
  for (DWORD i = 0; i < command.GetDomainsNum(); ++i)
    if (const auto record = command.GetDomainCfg(i)) used += record->sectors;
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
  if (type < DT_INVALID || type > DT_ALL) return STATUS_DOMAIN_TYPE_NOT_SUPPORTED;
  return getDomains(handle, domains, static_cast<DWORD>(type));
}

STATUS CConfigServiceImpl::getSupportedDomainTypes(DWORD* types, DWORD capacity, DWORD& count) {
  if (!types) return STATUS_WRONG_PARAMETERS;
  BYTE descriptor[DESCRIPTOR_LENGTH] = {};
  DWORD length = 0;
  if (getServiceDescriptor(SERVICE_ID, descriptor, DESCRIPTOR_LENGTH, length, false) != STATUS_OK)
    return STATUS_COMMUNICATION_FAILURE;
  // The record holds at most three types (bytes 8 to 10).
  const DWORD listed = descriptor[7];
  const DWORD offered = listed == 0 ? 0 : listed - 1;
  if (length != DESCRIPTOR_LENGTH || listed > DESCRIPTOR_MAX_TYPES || capacity < offered)
    return STATUS_BUFFER_TOO_SMALL;
  count = 0;
  for (DWORD i = 0; i < listed; ++i) {
    const BYTE type = descriptor[DESCRIPTOR_TYPES_AT + i];
    if (type == DT_HIDDEN) continue;
    if (count == capacity) return STATUS_BUFFER_TOO_SMALL;
    types[count++] = type;
  }
  return STATUS_OK;
}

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

STATUS CConfigServiceImpl::setDomainFlags(CDeviceHandle&, CDomainAddress&, WORD, bool) {
  return STATUS_NOT_SUPPORTED;
}

STATUS CConfigServiceImpl::sendConfigurationCmd(CDeviceHandle& handle, CPrivateCommand& command,
                                                BYTE newDomainCount, BYTE writeProtectChange) {
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::sendConfigurationCmd - enter");
  STATUS res = STATUS_COMMUNICATION_FAILURE;
  if (ExecutePrivateCommand(handle, command)) {
    if (newDomainCount != 0) {
      VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::sendConfigurationCmd - CQ5TransparentReconnect");
    } else if (writeProtectChange != 0) {
      VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::sendConfigurationCmd - CQ5TransparentReconnectWriteProtection");
    } else {
      VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::sendConfigurationCmd - CQ5TransparentReconnectDetachAttach");
    }
    res = detachAttachAndWait(*this, handle, getDevice());
  }
  VORN_LOG(LOG_DEBUG, "CConfigServiceImpl::sendConfigurationCmd - exit. (STATUS)res = %d", res);
  return res;
}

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
    if (blockingDomains && domainStatus != STATUS_COMMUNICATION_FAILURE) {
      blockingDomains->addDomain(domains[i]);
      continue;
    }
    break;
  }
  status = all ? STATUS_OK : last == STATUS_COMMUNICATION_FAILURE ? STATUS_COMMUNICATION_FAILURE
                                                                  : STATUS_WRONG_DEVICE_STATE;
  return all;
}

bool CConfigServiceImpl::isConfigurable(CDeviceHandle& handle, CDomainConfiguration& domain, STATUS& status) {
  status = STATUS_OK;
  domain.setStatus(STATUS_OK);
  CDomainAddress address(domain);
  switch (domain.getDomainType()) {
    case DT_REMOVABLE: {
      auto* area = serviceOf<CPrivateAreaImpl>(getDevice());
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

STATUS CConfigServiceImpl::calcValidDomainSize(CDeviceHandle& handle, DOMAIN_TYPE type, DWORD sectors,
                                               DWORD& validSectors, BYTE mode) {
  CQ5CfgCalcValidDomainSizeCmd command(static_cast<BYTE>(type), sectors, mode);
  if (!ExecutePrivateCommand(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  validSectors = command.getValidDomainSize();
  return STATUS_OK;
}

STATUS CConfigServiceImpl::validate(CDeviceHandle& handle, BYTE index, DWORD type) {
  DWORD count = 0;
  if (handle.isOpen()) {
    if (getConfiguredDomainsNum(handle, count) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  }
  if (index == INVALID_DOMAIN_INDEX || index >= count) return STATUS_ILLEGAL_DOMAIN_ADDRESS;
  Q5DomainRecord record;
  if (getDomainCfg(handle, index, record) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  if (type == DT_INVALID) return STATUS_DOMAIN_TYPE_NOT_SUPPORTED;
  if (type != DT_ALL && type != record.type) return STATUS_DOMAIN_TYPE_NOT_SUPPORTED;
  return STATUS_OK;
}

STATUS CConfigServiceImpl::ValidateDomain(CUFDImpl* device, BYTE index, DWORD type) {
  auto* config = serviceOf<CConfigServiceImpl>(device);
  if (!config) return STATUS_NOT_SUPPORTED;
  COwnHandle handle(device);
  CDeviceHandleGuard guard(handle);
  return config->validate(handle, index, type);
}

STATUS CConfigServiceImpl::ValidateDomain(CUFDImpl* device, CDeviceHandle& handle, BYTE index, DWORD type) {
  auto* config = serviceOf<CConfigServiceImpl>(device);
  if (!config) return STATUS_NOT_SUPPORTED;
  return config->validate(handle, index, type);
}

}  // namespace vorn::q5
