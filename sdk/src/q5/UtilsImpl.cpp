/*
 * Carries out the drive's utility operations: formatting, write protection, reconnecting,
 * refreshing the system's view of a domain and reading the last error. An operation typically gets
 * a handle, its own or that of a locked volume, checks the domain over it or beforehand, and sends
 * its commands. Formatting ends in refreshOS, which waits for the drive and then, depending on the
 * platform, pulses the domain or polls for its paths. Privilege O and the platform code are asked
 * for at each use and choose the branches, so a change to one operation should be followed through
 * both modes.
 */
#include "q5/UtilsImpl.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "commands/Q5AUXCommands.h"
#include "commands/SCSICommands.h"
#include "core/ServiceOf.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "q5/ConfigServiceImpl.h"
#include "q5/OwnHandle.h"
#include "q5/PrivateAreaImpl.h"
#include "reconnect/Q5ReconnectStrategies.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "storage/FatServices.h"
#include "storage/MBRServices.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceHandleGuard.h"
#include "transport/DeviceRecord.h"
#include "transport/PrivateExec.h"
#include "transport/SCSIExec.h"
#include "transport/SCSIExecWin98.h"
#include "vorn/DiskUtils.h"
#include "vorn/DomainTypes.h"
#include "vorn/SDKUtils.h"
#include "win/IoControl.h"
#include "win/ShellNotify.h"

namespace vorn::q5 {

namespace {

constexpr LONG RECONNECT_TIMEOUT_S = 60;
constexpr LONG RECONNECT_TIMEOUT_ME_S = 30;
constexpr DWORD VISTA_SETTLE_MS = 1000;
constexpr DWORD READY_PAUSE_MS = 100;
constexpr DWORD READY_PAUSE_ME_MS = 1000;
constexpr int PATH_TRIES = 10;
constexpr DWORD PATH_PAUSE_MS = 200;
constexpr DWORD LAST_PARTITION = 3;
// Platform codes past detection's that refreshOS still tells apart.
constexpr DWORD PLATFORM_NO_REFRESH_FIRST = 15;
constexpr DWORD PLATFORM_NO_REFRESH_LAST = 16;
constexpr DWORD PLATFORM_PATHS_REFRESH = 17;

const wchar_t* outcome(bool ok) { return ok ? L"succeeded" : L"failed"; }

}  // namespace

std::unique_ptr<CKAVAPI> CUtilsImpl::clone() const { return std::make_unique<CUtilsImpl>(*this); }

DWORD CUtilsImpl::platformCode() const { return TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode(); }

bool CUtilsImpl::isAdminMode() const { return TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O); }

// With privilege O the handle goes to the volume of `mountPoint`, without it to the default path,
// where the mount point plays no part. Nothing is returned, so callers that depend on the handle
// test isOpen afterwards.
void CUtilsImpl::reopen(CDeviceHandle& handle, LPCWSTR mountPoint) const {
  if (isAdminMode()) {
    handle.openByLetter(mountPoint);
  } else {
    handle.openByType(PATH_DEFAULT, -1);
  }
}

// Gives the caller an open handle, on a locked volume when that was asked for and is possible.
// After a failure `handle` may still hold an unopened object, so the status is what counts, not
// the pointer.
STATUS CUtilsImpl::getLockedHandle(CDomainAddress& address, std::unique_ptr<CDeviceHandle>& handle, bool lock,
                                   bool removableOnly) {
  // Without privilege O, or on Windows ME and older, the request to lock is dropped without an
  // error and the device's own handle is used.
  lock = lock && isAdminMode() && platformCode() > PLATFORM_WINME;
  if (lock) {
    CDiskUtils disk(false);
    if (!disk.umountDisk(*getDevice(), false, removableOnly)) return STATUS_DEVICE_LOCK_FAILURE;
    // `handle` owns the result from here on and outlives `disk`; it may be null, which the checks
    // below allow for.
    handle.reset(disk.getLockedVolumeHandleByLetter(address.getMountPoint()));
  } else {
    handle = std::make_unique<COwnHandle>(getDevice());
  }
  if (handle) reopen(*handle, address.getMountPoint());
  if (!handle || !handle->isOpen()) {
    VORN_LOG(LOG_ERROR, "Q5: CUtilsImpl::getLockedHandle(): Opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  return STATUS_OK;
}

STATUS CUtilsImpl::format(CDomainAddress& address, CFormatConfig& config, CProgressCallback* progress, bool lock,
                          bool removableOnly) {
  // The domain and the type of the configuration are checked before any volume is locked, so a
  // call with wrong arguments leaves the volumes mounted.
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), index, DT_REMOVABLE); status != STATUS_OK)
    return status;
  auto* fat = dynamic_cast<CFormatConfigFat*>(&config);
  if (!fat) return STATUS_ERROR;
  std::unique_ptr<CDeviceHandle> handle;
  if (const STATUS status = getLockedHandle(address, handle, lock, removableOnly); status != STATUS_OK) return status;
  // Opened by letter in either mode, because without privilege O getLockedHandle opens the default
  // path instead of the domain's volume.
  if (handle->openByLetter(address.getMountPoint()) == INVALID_HANDLE_VALUE) {
    VORN_LOG(LOG_ERROR, "Q5: CUtilsImpl::format(): Opening handle to mount point %s fail", address.getMountPoint());
    return STATUS_PATH_ERROR;
  }
  return format(address, *handle, *fat, progress, true);
}

// Works on a handle that the caller has opened and leaves it reopened if all goes well. The status
// can be that of the final refresh, so a failure does not prove that the volume was left
// unformatted.
STATUS CUtilsImpl::format(CDomainAddress& address, CDeviceHandle& handle, CFormatConfigFat& config,
                          CProgressCallback* progress, bool pulse) {
  const bool vista = platformCode() == PLATFORM_VISTA;
  if (isAdminMode()) {
    if (vista) {
      // Vista gets a fixed pause of one second in place of the readiness poll.
      Sleep(VISTA_SETTLE_MS);
    } else {
      // The poll keeps the handle on the domain's own volume.
      if (CSDKUtils::PollForUnitReady(handle) != CSDKUtils::UNIT_READY) {
        VORN_LOG(LOG_ERROR, "Q5: CUtilsImpl::format(): Not ready (secured)");
        return STATUS_DEVICE_NOT_READY;
      }
    }
  }
  // The domain travels with this handle: formats of other domains at the
  // same time keep theirs.
  handle.setSectorDomainIndex(address.resolveIndex(*getDevice()));
  std::unique_ptr<CFatServices> fat = CFatServices::createFatServices(handle, FAT_SERVICES_AUTO, 0);
  if (!fat) return STATUS_ERROR;
  // Only Vista tries to move the partition start. A shift that does not succeed is no error:
  // formatting goes on with the layout as it is. After a successful one the system is refreshed
  // before the file system is written.
  if (vista && fat->shiftPartitionStart() == STATUS_OK) {
    refreshOS(address, handle, pulse);
    // Opened again on the domain's own volume, which the default path is not
    // for a domain past the first.
    handle.close();
    reopen(handle, address.getMountPoint());
    if (!handle.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  }
  const STATUS status = fat->format(config, progress, 0);
  // The FAT services were created on `handle`, so they are released before refreshOS closes it.
  fat.reset();
  VORN_LOG(status == STATUS_OK ? LOG_DEBUG : LOG_ERROR, "Q5: CUtilsImpl::format(): Format %s",
           outcome(status == STATUS_OK));
  if (status != STATUS_OK) return status;
  return refreshOS(address, handle, pulse);
}

// Waits for the drive, then takes one of three ways: nothing more for codes 15 and 16, a pulse for
// the others below 17 except Windows 98 SE, and a poll for the device paths from 17 up. The handle
// is closed meanwhile and reopened only if it was open on entry; whether that worked is not part
// of the status, so callers check isOpen.
STATUS CUtilsImpl::refreshOS(CDomainAddress& address, CDeviceHandle& handle, bool pulse) {
  VORN_LOG(LOG_DEBUG, "refreshOS - enter");
  const bool wasOpen = handle.isOpen();
  const DWORD code = platformCode();
  // The answer is not used: a drive that does not become ready in time is still refreshed.
  if (code != PLATFORM_WINME) waitForReady(address, handle);
  STATUS result = STATUS_OK;
  // Has to come first, since 15 and 16 would also meet the pulse branch's test for codes below 17.
  if (code == PLATFORM_NO_REFRESH_FIRST || code == PLATFORM_NO_REFRESH_LAST) {
    result = STATUS_OK;
  } else if (pulse && code != PLATFORM_WIN98SE && code < PLATFORM_PATHS_REFRESH) {
    handle.close();
    result = this->pulse(address, handle);
  } else if (code >= PLATFORM_PATHS_REFRESH) {
    handle.close();
    // The first call asks for the length, the second fetches the paths; a nonzero length and
    // STATUS_OK end the wait. Ten tries with pauses of 200 ms make about two seconds, and running
    // out of them leaves the result at STATUS_OK.
    for (int i = 0; i < PATH_TRIES; ++i) {
      DWORD length = 0;
      getDevice()->getPathStrings(nullptr, length);
      std::wstring paths(length, L'\0');
      if (length && getDevice()->getPathStrings(paths.data(), length) == STATUS_OK) break;
      Sleep(PATH_PAUSE_MS);
    }
  }
  handle.close();
  if (wasOpen) reopen(handle, address.getMountPoint());
  VORN_LOG(LOG_DEBUG, "refreshOS - exit. (STATUS)result = %d", result);
  return result;
}

// Returns true without asking the drive when privilege O is missing, when there is no private-area
// service, or when the area's configuration cannot be read.
bool CUtilsImpl::waitForReady(CDomainAddress& address, CDeviceHandle& handle) {
  bool ready = true;
  if (isAdminMode()) {
    auto* area = ServiceOf<CPrivateAreaImpl>(getDevice());
    CPrivateAreaConfiguration configuration;
    if (!area || area->getPrivateAreaConfiguration(address, configuration) != STATUS_OK) return true;
    const DWORD code = platformCode();
    CDeviceHandleGuard guard(handle);
    // With no public part and the private area closed, the poll is skipped and the domain counts
    // as ready.
    if (configuration.publicSize == 0 && !configuration.loggedIn) {
      VORN_LOG(LOG_DEBUG,
               "CSDKUtils::WaitForReady - SECURE flag is on, device is not logged in. Assuming ready.");
    } else if (code == PLATFORM_WIN98SE) {
      auto* win98 = dynamic_cast<CSCSIExecWin98*>(&SCSIExecutor());
      ready = win98 && win98->isReady(handle.handle());
    } else {
      // Starts as false, so that a command that fails, which ends the loop at once, and tries that
      // run out both report not ready.
      ready = false;
      for (int i = 0; i < READY_TRIES; ++i) {
        CSCSIGetReadyCommand getReady;
        if (!SCSIExecutor().executeCommand(handle.handle(), getReady)) break;
        if (getReady.isReady()) {
          ready = true;
          break;
        }
        // Windows ME waits 1000 ms between tries, ten times as long as the others.
        Sleep(code == PLATFORM_WINME ? READY_PAUSE_ME_MS : READY_PAUSE_MS);
      }
    }
  }
  VORN_LOG(ready ? LOG_DEBUG : LOG_ERROR, "CUtilsImpl::waitForReady - WaitForReady %s", ready ? L"ok" : L"failed");
  return ready;
}

// `before` only selects the word in the log. On XP SP2 with privilege O the handle is reopened for
// the request and left closed; elsewhere the shell is told and the handle is not touched. The
// result is true even when the request failed, which is only logged.
bool CUtilsImpl::refreshView(CDeviceHandle& handle, LPCWSTR mountPoint, bool before) {
  if (isAdminMode() && platformCode() == PLATFORM_WINXP_SP2) {
    reopen(handle, mountPoint);
    DWORD returned = 0;
    const bool sent = DeviceIoControl(handle.handle(), IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0,
                                      &returned, nullptr) != FALSE;
    VORN_LOG(sent ? LOG_DEBUG : LOG_ERROR, "%s pulse() XP SP2 send IOCTL_DISK_UPDATE_PROPERTIES %s",
             before ? L"before" : L"after", outcome(sent));
    handle.close();
  } else {
    // Only the drive letter is taken from the mount point: one that starts with E gives "E:\",
    // ended by the 0.
    const WCHAR root[] = {mountPoint[0], L':', L'\\', 0};
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, root, nullptr);
  }
  return true;
}

// Sends the ready/not-ready pulse for the domain, with a refresh of the view on either side; the
// second one runs even when the command failed. A refused command and a drive that does not come
// back give the same status.
STATUS CUtilsImpl::pulse(CDomainAddress& address, CDeviceHandle& handle) {
  CQ5_AUX_ReadyNotReadyPulse_Cmd command(address.resolveIndex(*getDevice()));
  refreshView(handle, address.getMountPoint(), true);
  bool done = false;
  if (ExecutePrivateCommand(handle, command)) {
    // Without privilege O the accepted command is enough. With it, any poll result except
    // UNIT_GAVE_UP counts as success, which is looser than format, where only UNIT_READY will do.
    done = !isAdminMode() || CSDKUtils::PollForUnitReady(handle) != CSDKUtils::UNIT_GAVE_UP;
    VORN_LOG(done ? LOG_DEBUG : LOG_ERROR, "Q5: CUtilsImpl::pulse(): pulse %s", outcome(done));
  }
  refreshView(handle, address.getMountPoint(), false);
  return done ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

// Registers a reconnect strategy under the drive's serial number instead of pulsing a domain;
// `blocking` is passed on to the manager. Windows ME gets 30 seconds, the other platforms 60.
STATUS CUtilsImpl::reconnect(bool blocking, bool detachAttach, CStatusCallback* callback) {
  const LONG timeoutSeconds = platformCode() == PLATFORM_WINME ? RECONNECT_TIMEOUT_ME_S : RECONNECT_TIMEOUT_S;
  auto handle = std::make_unique<COwnHandle>(getDevice());
  // A handle that does not open registers nothing.
  if (handle->openByType(PATH_DEFAULT, -1) == INVALID_HANDLE_VALUE) {
    VORN_LOG(LOG_ERROR, "Q5: CUtilsImpl::reconnect(): Opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  // Every volume of the drive comes back before the reconnect is announced.
  const CTransparentReconnect::ParameterBlock parameters{
      0, static_cast<BYTE>(std::max(1, std::popcount(getDevice()->getDriveLetters()))), 0, 0};
  // The count in `parameters` is the number of bits set in the drive-letter mask, but at least 1:
  // two letters give 2, none gives 1. `handle` moves into the strategy and is null here
  // afterwards.
  auto strategy = std::make_unique<CQ5TransparentReconnectDetachAttach>(
      std::move(handle), *getDevice(), timeoutSeconds, detachAttach, true, callback, &parameters);
  if (!TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().Register(std::move(strategy),
                                                                                   getDevice()->getSerial(), blocking)) {
    VORN_LOG(LOG_ERROR, "Q5: CUtilsImpl::reconnect(): Registration transparent reconnect failre");
    return STATUS_COMMUNICATION_FAILURE;
  }
  return STATUS_OK;
}

// The lighter form: it pulses one domain and registers nothing. Windows 98 SE, which refreshOS
// does not pulse either, reports success without opening the drive.
STATUS CUtilsImpl::reconnect(CDomainAddress& address) {
  if (platformCode() == PLATFORM_WIN98SE) return STATUS_OK;
  COwnHandle handle(getDevice());
  if (handle.openByType(PATH_DEFAULT, -1) == INVALID_HANDLE_VALUE) {
    VORN_LOG(LOG_ERROR, "Q5: CUtilsImpl::reconnect(): Opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  return pulse(address, handle);
}

// The address is not used: `partition` is an index from 0 to 3 into the drive's partition table. A
// larger index is not looked up and ends in the same status as a partition without a known file
// system; `type` is PART_FS_NONE in both cases.
STATUS CUtilsImpl::getFSType(CDomainAddress&, DWORD& type, DWORD partition) {
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) {
    VORN_LOG(LOG_ERROR, "Q5: CUtilsImpl::getFSType(): Opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  type = partition <= LAST_PARTITION ? CMBRServices::findPartFSType(handle, partition) : PART_FS_NONE;
  if (type == PART_FS_NONE) {
    VORN_LOG(LOG_ERROR, "Q5: CUtilsImpl::getFSType(): illegal partition number");
    return STATUS_WRONG_PARAMETERS;
  }
  return STATUS_OK;
}

// `length` is the buffer's size on entry and ERROR_DETAILS_LENGTH on success. A null or too short
// buffer is no error: the code is still returned and only the details are left out.
STATUS CUtilsImpl::getLastError(DWORD& code, DWORD& length, BYTE* buffer) {
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) {
    VORN_LOG(LOG_ERROR, "Q5: CUtilsImpl::getLastError(): Opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  CQ5_AUX_GetErrorCode_Cmd command;
  if (!ExecutePrivateCommand(handle, command)) {
    VORN_LOG(LOG_ERROR, "Q5: CUtilsImpl::getLastError(): Execution private command failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  code = command.getErrorCode();
  // Compares the caller's length, so it has to run before `length` is overwritten below.
  if (buffer && length >= ERROR_DETAILS_LENGTH)
    std::memcpy(buffer, command.getData() + CQ5_AUX_GetErrorCode_Cmd::TEXT_OFFSET, ERROR_DETAILS_LENGTH);
  length = ERROR_DETAILS_LENGTH;
  return STATUS_OK;
}

// `length` counts characters including the terminator and is changed only when the buffer is
// missing or too small. Code 0 gives "Command: SD__Query_Service_CMD Error code: NO_ERROR", 51
// characters, so 52 are needed. The code is read from the drive at each call, so the text may
// differ between asking for the size and fetching it.
STATUS CUtilsImpl::getLastErrorText(LPWSTR buffer, DWORD& length) {
  DWORD code = 0;
  DWORD detailsLength = 0;
  if (const STATUS status = getLastError(code, detailsLength, nullptr); status != STATUS_OK) return status;
  std::wstring text;
  // The inner call runs first and puts the command ahead of the error.
  getErrorName(code, getCommandName(code, text));
  if (!buffer || length < text.size() + 1) {
    length = static_cast<DWORD>(text.size() + 1);
    return STATUS_BUFFER_TOO_SMALL;
  }
  std::copy(text.begin(), text.end(), buffer);
  buffer[text.size()] = 0;
  return STATUS_OK;
}

// Takes over the handle, which is destroyed when the call ends; the domain check and the flag
// change both go through it. Only DOMAIN_WRITE_PROTECTED is named in the change, and `protect`
// says whether to set or clear it.
STATUS CUtilsImpl::configureWriteProtection(std::unique_ptr<CDeviceHandle> handle, CDomainAddress& address,
                                            bool protect) {
  auto* config = ServiceOf<CConfigServiceImpl>(getDevice());
  if (!config) return STATUS_NOT_SUPPORTED;
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), *handle, index, DT_REMOVABLE);
      status != STATUS_OK)
    return status;
  return config->setDomainFlags(*handle, address, DOMAIN_WRITE_PROTECTED, protect);
}

STATUS CUtilsImpl::configureWriteProtection(CDomainAddress& address, bool protect, bool lock) {
  std::unique_ptr<CDeviceHandle> handle;
  // The last argument is false, so the unmounting is not limited to removable volumes.
  const STATUS status = getLockedHandle(address, handle, lock, false);
  if (status == STATUS_DEVICE_LOCK_FAILURE)
    VORN_LOG(LOG_ERROR, "Q5: CUtilsImpl::configureWriteProtection(): Failed to get lock Handle from device");
  if (status != STATUS_OK) return status;
  return configureWriteProtection(std::move(handle), address, protect);
}

// `isProtected` is written only on success; on any other status it keeps the caller's value.
STATUS CUtilsImpl::isWriteProtected(CDeviceHandle& handle, CDomainAddress& address, bool& isProtected) {
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), handle, index, DT_REMOVABLE);
      status != STATUS_OK)
    return status;
  auto* config = ServiceOf<CConfigServiceImpl>(getDevice());
  if (!config) return STATUS_NOT_SUPPORTED;
  WORD flags = 0;
  if (const STATUS status = config->getDomainFlags(handle, address, flags); status != STATUS_OK) return status;
  isProtected = (flags & DOMAIN_WRITE_PROTECTED) != 0;
  return STATUS_OK;
}

STATUS CUtilsImpl::isWriteProtected(CDomainAddress& address, bool& isProtected) {
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  return isWriteProtected(handle, address, isProtected);
}

}  // namespace vorn::q5
