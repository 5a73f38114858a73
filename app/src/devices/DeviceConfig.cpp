// The device manager's reconfiguration of a drive: a CD domain for the image
// and a removable domain with the rest (two removable domains on firmware
// that emulates its CD badly), then the data domains formatted.
#include <algorithm>

#include "devices/Q5DeviceManager.h"
#include "devices/SdkStatusLog.h"
#include "logging/HlvnLogging.h"
#include "vorn/Service.h"
#include "vorn/WMListening.h"
#include "vorn/q5/ConfigService.h"
#include "vorn/q5/PrivateArea.h"
#include "vorn/q5/Utils.h"

namespace {

constexpr wchar_t kModule[] = L"CQ5DeviceManager";
constexpr int kAreaQueryTries = 3;
constexpr DWORD kAreaQueryPauseMs = 1000;
constexpr DWORD kMountWaitMs = 30000;
constexpr DWORD kMountPollMs = 250;

// The layout's sizes: what is left of the capacity, and the rounding by the
// drive (a failed rounding leaves the size as the call left it).
class SizePlanner {
 public:
  SizePlanner(const vorn::q5::CConfigService& config, ULONGLONG capacity) : m_config(config), m_remaining(capacity) {}

  ULONGLONG remaining() const { return m_remaining; }
  ULONGLONG round(vorn::DOMAIN_TYPE type, ULONGLONG size, BYTE mode) const {
    ULONGLONG valid = size;
    LogSdkStatus(L"CConfigService::getNearestValidDomainSize",
                 m_config.getNearestValidDomainSize(type, size, valid, mode));
    return valid;
  }
  // Clamped to the remaining capacity, rounded and taken from it; 0 stays 0.
  ULONGLONG take(vorn::DOMAIN_TYPE type, ULONGLONG size, BYTE mode) {
    if (size == 0) return 0;
    // The clamp comes before the rounding, so the drive is asked about a size that can fit. With
    // 1000 left and 300 wanted, a drive that rounds to 320 gives 320 and leaves 680 for the next
    // call.
    const ULONGLONG valid = round(type, std::min(size, m_remaining), mode);
    // Rounding may go up past what is left: with 100 left and 128 returned, a plain subtraction
    // would wrap the unsigned counter to a huge value, while this second clamp stops it at 0.
    m_remaining -= std::min(valid, m_remaining);
    return valid;
  }
  // Clamped and rounded without taking it.
  ULONGLONG fit(vorn::DOMAIN_TYPE type, ULONGLONG size) const {
    return size == 0 ? 0 : round(type, std::min(size, m_remaining), 0);
  }
  // Does not lower the counter, so it belongs last, after the take() calls; called earlier, it
  // would hand out space that later domains also claim.
  ULONGLONG rest(vorn::DOMAIN_TYPE type) const { return round(type, m_remaining, 0); }

 private:
  const vorn::q5::CConfigService& m_config;
  ULONGLONG m_remaining;
};

// The device capacity, logged with the free capacity.
ULONGLONG capacityOf(const vorn::CUFD& device, const vorn::q5::CConfigService& config) {
  ULONGLONG freeCapacity = 0;
  LogSdkStatus(L"CConfigService::getFreeCapacity", config.getFreeCapacity(freeCapacity));
  ULONGLONG capacity = 0;
  LogSdkStatus(L"CUFD::getCapacity", device.getCapacity(capacity));
  QB_LOG(kModule, L"Free capacity %llu, device capacity %llu", freeCapacity, capacity);
  return capacity;
}

// A size of 0 stands for a domain that is not wanted: the container gets no entry for it, and the
// domains added later move up one index.
void addIfSized(vorn::CDomainsContainer& domains, vorn::DOMAIN_TYPE type, ULONGLONG size) {
  if (size != 0) domains.addDomain(vorn::CDomainConfiguration(type, size, 0));
}

// A forced layout removes private areas, whose files a backup holds only as
// far as the volume shows them: a drive with one (or whose removable domains
// cannot be asked) is not changed.
bool holdsPrivateArea(const vorn::CUFD& device, const vorn::CDomainsContainer& current) {
  const auto area = vorn::GetService<vorn::q5::CPrivateArea>(device);
  // Answers true at the first removable domain that has an area or gives no clear answer, so doubt
  // stops the change. False needs every removable domain to say no, or one to report that areas
  // are not supported.
  for (UINT i = 0; i < current.getDomainsNum(); ++i) {
    if (current[i].getDomainType() != vorn::DT_REMOVABLE) continue;
    vorn::CDomainAddress address(current[i]);
    bool configured = false;
    vorn::STATUS status = area.isConfigured(address, configured);
    // A drive just back from a reconnect may not answer at once.
    for (int retry = 1; retry < kAreaQueryTries && status != vorn::STATUS_OK && status != vorn::STATUS_NOT_SUPPORTED;
         ++retry) {
      Sleep(kAreaQueryPauseMs);
      status = area.isConfigured(address, configured);
    }
    if (status == vorn::STATUS_NOT_SUPPORTED) return false;  // the drive has no private areas
    if (status != vorn::STATUS_OK || configured) {
      QB_LOG(kModule, L"Domain %u holds a private area (or cannot tell: %s): the drive is not reconfigured", i,
             vorn::StatusToString(status));
      return true;
    }
  }
  return false;
}

}  // namespace

// ---- Starting a reconfiguration -----------------------------------------------

bool CQ5DeviceManager::ConfigDevice(DWORD deviceId, ULONGLONG hiddenSize, ULONGLONG cdSize, ULONGLONG removableSize,
                                    bool asynchronous) {
  if (m_configuring) {
    QB_LOG(kModule, L"configure has already started");
    return false;
  }
  if (!IsConnected(deviceId)) {
    QB_LOG(kModule, L"device is not connected, exit function");
    return false;
  }
  if (!asynchronous) {
    m_configuring = true;
    return Is2RemovableConfiguration(deviceId) ? Config2Removable(deviceId, cdSize, removableSize)
                                               : ConfigCDAndRemovable(deviceId, hiddenSize, cdSize, removableSize);
  }
  // The previous thread has posted its result and is ending.
  WaitForWorker(m_hConfigThread);
  m_configDeviceId = deviceId;
  m_configHiddenSize = hiddenSize;
  m_configCDSize = cdSize;
  m_configRemovableSize = removableSize;
  // The window must exist before the thread starts, because the thread posts its result there. It
  // must also be made here: Windows delivers a window's messages to the thread that created it.
  CreateHiddenWindow();
  // Called for what it stores: DeviceConfigThread picks the layout by m_Is2RemovableConfiguration
  // and does not ask the firmware again for that choice.
  Is2RemovableConfiguration(deviceId);
  // Set before the thread exists. Set afterwards, it could overwrite the false of a thread that
  // had already finished, and every later call would be refused.
  m_configuring = true;
  const auto handle = _beginthreadex(nullptr, 0, &CQ5DeviceManager::DeviceConfigThread, this, 0, nullptr);
  if (!handle) {
    QB_LOG(kModule, L"Fail to Create \"DeviceConfigThread\" - The Thread Handle is INVALID_HANDLE_VALUE");
    m_configuring = false;
    return false;
  }
  m_hConfigThread = reinterpret_cast<HANDLE>(handle);
  SetThreadPriority(m_hConfigThread, THREAD_PRIORITY_NORMAL);
  return true;
}

unsigned WINAPI CQ5DeviceManager::DeviceConfigThread(void* context) {
  auto* manager = static_cast<CQ5DeviceManager*>(context);
  hlvn_logging::SetThreadName(L"DeviceConfigThread");
  const DWORD id = manager->m_configDeviceId;
  const bool result = manager->m_Is2RemovableConfiguration
                          ? manager->Config2Removable(id, manager->m_configCDSize, manager->m_configRemovableSize)
                          : manager->ConfigCDAndRemovable(id, manager->m_configHiddenSize, manager->m_configCDSize,
                                                          manager->m_configRemovableSize);
  // Posted, not sent: the window's own thread may be blocked in WaitForWorker until this thread
  // ends, and a sent message would leave each waiting for the other. By now the layout method has
  // cleared m_configuring, so the handler may start the next reconfiguration.
  PostMessageW(manager->m_hHiddenWnd, WM_DEVICE_CONFIG_COMPLETE, id, result ? 1 : 0);
  return 0;
}

// ---- The layouts ----------------------------------------------------------------

// The current layout, logged; false when it cannot be read or the drive must
// not be changed.
bool CQ5DeviceManager::ReadLayoutBeforeChange(const vorn::CUFD& device, vorn::CDomainsContainer& current) const {
  const auto config = vorn::GetService<vorn::q5::CConfigService>(device);
  if (LogSdkStatus(L"CConfigService::getDomains", config.getDomains(current)) != vorn::STATUS_OK) return false;
  QB_LOG(kModule, L"The device has %u domains before the configuration", current.getDomainsNum());
  return !holdsPrivateArea(device, current);
}

// Replaces the drive's layout, waits for the volumes and formats them. The result is that of
// FormatDevice, which accepts exactly two domains; a wait that runs out is only logged, and the
// format is still tried.
bool CQ5DeviceManager::ApplyLayout(DWORD deviceId, const vorn::q5::CConfigService& config,
                                   vorn::CDomainsContainer& domains) const {
  vorn::CDomainsContainer blocking;
  if (LogSdkStatus(L"CConfigService::setDomains", config.setDomains(domains, kLayoutFlags, nullptr, &blocking)) !=
      vorn::STATUS_OK)
    return false;
  // FormatDevice reads the layout once: the new volumes must have their
  // letters, which come after the drive's return.
  if (!WaitForDataMountPoints(deviceId)) QB_LOG(kModule, L"The new data domains have no mount points yet");
  return FormatDevice(deviceId);
}

// Polls the full layout until each removable domain has a mount point; CD and hidden domains are
// not waited for. A failed GetDomains, as while the drive is away, counts as not mounted and is
// tried again. A layout without removable domains passes at once.
bool CQ5DeviceManager::WaitForDataMountPoints(DWORD deviceId) const {
  const DWORD start = GetTickCount();
  for (;;) {
    vorn::CDomainsContainer domains;
    bool mounted = GetDomains(deviceId, domains, vorn::DT_ALL);
    for (UINT i = 0; mounted && i < domains.getDomainsNum(); ++i)
      if (domains[i].getDomainType() == vorn::DT_REMOVABLE && !*domains[i].getMountPoint()) mounted = false;
    if (mounted) return true;
    // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFF00 and a
    // reading of 0x100 give 0x200, which is 512 ms.
    if (GetTickCount() - start >= kMountWaitMs) return false;
    Sleep(kMountPollMs);
  }
}

bool CQ5DeviceManager::ConfigCDAndRemovable(DWORD deviceId, ULONGLONG hiddenSize, ULONGLONG cdSize,
                                            ULONGLONG removableSize) {
  // The lambda gives its early returns one common exit, so the flag below is cleared on failure as
  // well as on success; a plain return from the method would leave it set.
  const bool result = [&] {
    vorn::CUFD device;
    if (!ConnectedDevice(deviceId, device)) return false;
    const auto config = vorn::GetService<vorn::q5::CConfigService>(device);
    const ULONGLONG capacity = capacityOf(device, config);

    SizePlanner sizes(config, capacity);
    // The domain marked kRemainingCapacity is sized last, from what the others leave. With a
    // capacity of 1000, no hidden domain and a CD of 300 that the drive keeps at 300, the
    // removable domain is rounded from 700. When more than one is marked, the first test that
    // holds decides.
    if (removableSize == kRemainingCapacity) {
      hiddenSize = sizes.take(vorn::DT_HIDDEN, hiddenSize, 0);
      cdSize = sizes.take(vorn::DT_CD, cdSize, 1);
      removableSize = sizes.rest(vorn::DT_REMOVABLE);
    } else if (cdSize == kRemainingCapacity) {
      hiddenSize = sizes.take(vorn::DT_HIDDEN, hiddenSize, 0);
      removableSize = sizes.take(vorn::DT_REMOVABLE, removableSize, 0);
      cdSize = sizes.rest(vorn::DT_CD);
    } else if (hiddenSize == kRemainingCapacity) {
      cdSize = sizes.take(vorn::DT_CD, cdSize, 0);
      removableSize = sizes.take(vorn::DT_REMOVABLE, removableSize, 0);
      hiddenSize = sizes.rest(vorn::DT_HIDDEN);
    } else {
      hiddenSize = sizes.take(vorn::DT_HIDDEN, hiddenSize, 0);
      cdSize = sizes.take(vorn::DT_CD, cdSize, 0);
      removableSize = sizes.fit(vorn::DT_REMOVABLE, removableSize);
    }
    QB_LOG(kModule, L"Sizes: hidden %llu, CD %llu, removable %llu", hiddenSize, cdSize, removableSize);

    vorn::CDomainsContainer domains;
    // The order of adding sets the index in the container. FormatDevice and DoCreateQBRemoval
    // later choose domains by fixed index, so this order cannot be changed on its own.
    addIfSized(domains, vorn::DT_REMOVABLE, removableSize);
    addIfSized(domains, vorn::DT_CD, cdSize);
    addIfSized(domains, vorn::DT_HIDDEN, hiddenSize);
    vorn::CDomainsContainer current;
    if (!ReadLayoutBeforeChange(device, current)) return false;
    return ApplyLayout(deviceId, config, domains);
  }();
  m_configuring = false;
  return result;
}

bool CQ5DeviceManager::Config2Removable(DWORD deviceId, ULONGLONG launcherSize, ULONGLONG removableSize) {
  const bool result = [&] {
    vorn::CUFD device;
    if (!ConnectedDevice(deviceId, device)) return false;
    const auto config = vorn::GetService<vorn::q5::CConfigService>(device);
    const ULONGLONG capacity = capacityOf(device, config);

    // Only this case is planned and rounded. When the caller names both sizes, they go to
    // setDomains as given, without a clamp to the capacity.
    if (removableSize == kRemainingCapacity) {
      SizePlanner sizes(config, capacity);
      launcherSize = sizes.take(vorn::DT_REMOVABLE, launcherSize, 1);
      removableSize = sizes.rest(vorn::DT_REMOVABLE);
    }
    // A firmware outside the faulty range emulates the CD well after all.
    const vorn::DOMAIN_TYPE launcherType = IsFaultyCdFirmware(deviceId) ? vorn::DT_REMOVABLE : vorn::DT_CD;
    QB_LOG(kModule, L"Sizes: removable %llu, launcher %llu (%s)", removableSize, launcherSize,
           GetDomainTypeName(launcherType));
    const auto layout = [&](vorn::CDomainsContainer& domains) {
      domains.clear();
      addIfSized(domains, vorn::DT_REMOVABLE, removableSize);
      addIfSized(domains, launcherType, launcherSize);
    };

    vorn::CDomainsContainer domains;
    layout(domains);
    vorn::CDomainsContainer current;
    if (!ReadLayoutBeforeChange(device, current)) return false;
    // A drive with a single domain gets the layout twice. The first pass only makes the domains,
    // so that they can be addressed and have their write protection taken off; its status is
    // logged, and the pass in ApplyLayout decides the result.
    if (current.getDomainsNum() == 1) {
      QB_LOG(kModule, L"Performing a special format for Faulty CD Emulation FW");
      vorn::CDomainsContainer blocking;
      LogSdkStatus(L"CConfigService::setDomains", config.setDomains(domains, kLayoutFlags, nullptr, &blocking));
      // The domains as the drive made them: their addresses resolve.
      const auto utils = vorn::GetService<vorn::q5::CUtils>(device);
      const UINT made = domains.getDomainsNum();
      for (UINT i = 0; i < made; ++i) {
        vorn::CDomainAddress address(domains[i]);
        bool isProtected = false;
        LogSdkStatus(L"CUtils::isWriteProtected", utils.isWriteProtected(address, isProtected));
        QB_LOG(kModule, L"Domain %u is %swrite-protected", i, isProtected ? L"" : L"not ");
        LogSdkStatus(L"CUtils::configureWriteProtection",
                     utils.configureWriteProtection(address, false, kWriteProtectionFlags));
      }
      // The container now holds the domains as made, so the requested ones are put back before
      // ApplyLayout sets them again.
      layout(domains);
    }
    return ApplyLayout(deviceId, config, domains);
  }();
  m_configuring = false;
  return result;
}
