/*
 * Runs the private-area operations of a removable domain by reading its sector counts and login
 * state from the drive and then sending the command which that state permits. readParameters feeds
 * the state queries, and readValidated adds a handle and the domain check for callers that hold
 * neither. configure ties the parts together: it clears what blocks the change, sends the new
 * size, compares the layout before and after, and logs in and out around the formats. Commands
 * with a password digest go through CPrivateAreaExec, and hints through the cookie service.
 */
#include "q5/PrivateAreaImpl.h"

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <string>

#include "commands/Q5PRACommands.h"
#include "core/ServiceOf.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "q5/ConfigServiceImpl.h"
#include "q5/OwnHandle.h"
#include "q5/UtilsImpl.h"
#include "storage/CookieImpl.h"
#include "transport/DeviceHandleGuard.h"
#include "transport/PrivateExec.h"
#include "vorn/DiskUtils.h"
#include "vorn/FormatConfig.h"
#include "vorn/SDKUtils.h"
#include "vorn/StringConvertor.h"
#include "vorn/Version.h"

namespace vorn::q5 {

namespace {

// Converts between sector counts and bytes. Counts are widened to 64 bits before the
// multiplication, because a 32-bit product would overflow from 8388608 sectors (4 GiB) on.
constexpr ULONGLONG SECTOR_SIZE = 512;
constexpr WORD COOKIE_SERVICE_ID = 8;
// Section and entry prefix form the storage key of a hint. If either changes, clearHint no longer
// finds the hints stored under the old names.
constexpr const char* HINT_SECTION = "SDK_PA_API_HINT_SECTION";
constexpr const char* HINT_ENTRY = "SDK_PA_API_HINT_ENTRY";
// The only firmware that formats a whole domain turned private.
constexpr LPCWSTR CONVERSION_FORMAT_FIRMWARE = L"6.510";
constexpr DWORD VERSION_TEXT_LENGTH = 64;

bool privilege(unsigned index) { return TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(index); }

// "SDK_PA_API_HINT_ENTRY_<index>".
std::string hintEntry(BYTE index) {
  // The prefix has 21 characters; with the underscore, at most three digits for a BYTE and the
  // terminator, the longest name takes 26 of the 64 bytes. Domain 3 gives
  // "SDK_PA_API_HINT_ENTRY_3".
  char name[64] = {};
  std::snprintf(name, sizeof name, "%s%c%d", HINT_ENTRY, '_', static_cast<int>(index));
  return name;
}

// Null without a device, and also when the service found is not a CCookieImpl; setHint and
// clearHint turn that into STATUS_ERROR.
CCookieImpl* cookieOf(CUFDImpl* device) {
  return device ? dynamic_cast<CCookieImpl*>(device->queryService(MakeServiceName(COOKIE_SERVICE_ID))) : nullptr;
}

// "\\.\X:" of the volume that shows domain `index`; empty when none does.
std::wstring volumePathOf(CUFDImpl& device, CDomainAddress& address, BYTE index) {
  WCHAR letter = 0;
  if (!CSDKUtils::getDriveLetter(address.getMountPoint(), letter)) {
    // Reached when the mount point itself yields no letter. Bit 0 of the mask stands for A, so E
    // is tested with 1 << 4 = 0x10. The first letter that shows the domain ends the loop, because
    // the condition also requires that none has been found.
    for (WCHAR l = L'A'; l <= L'Z' && !letter; ++l)
      if ((device.getDriveLetters() & (DWORD{1} << (l - L'A'))) && CSDKUtils::getDomainIndexByDriveLetter(l, device) == index)
        letter = l;
  }
  return letter ? std::wstring(L"\\\\.\\") + letter + L":" : std::wstring();
}

// Opens `handle` by the address's letter with privilege O, else (or without
// a letter) on the drive's default path.
void openOwn(CDeviceHandle& handle, CDomainAddress& address) {
  if (privilege(PRIVILEGE_O) && address.getMountPoint()[0]) {
    handle.openByLetter(address.getMountPoint());
  } else {
    handle.openByType(PATH_DEFAULT, -1);
  }
}

// An unreadable version becomes 0.0 instead of an error. It differs from 6.510, so configure then
// skips the format of a freshly converted domain and does not fail because of it.
CVersion firmwareOf(CUFDImpl& device) {
  WCHAR text[VERSION_TEXT_LENGTH] = {};
  DWORD length = VERSION_TEXT_LENGTH;
  if (device.getVersion(text, length) != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::configure --- getVersion failed");
    return CVersion(L"0.0");
  }
  return CVersion(text);
}

}  // namespace

CPrivateAreaImpl::CPrivateAreaImpl(WORD version, CUFDImpl* device) : CServiceImpl(SERVICE_ID, version, device) {}

CPrivateAreaImpl::CPrivateAreaImpl(WORD serviceId, WORD version, CUFDImpl* device)
    : CServiceImpl(serviceId, version, device) {}

std::unique_ptr<CKAVAPI> CPrivateAreaImpl::clone() const { return std::make_unique<CPrivateAreaImpl>(*this); }

STATUS CPrivateAreaImpl::executeCommand(CDeviceHandle& handle, CPrivateCommand& command) {
  return ExecutePrivateCommand(handle, command) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

STATUS CPrivateAreaImpl::readParameters(CDeviceHandle& handle, CDomainAddress& address,
                                        AreaParameters& parameters) {
  const BYTE index = address.resolveIndex(*getDevice());
  if (index == INVALID_DOMAIN_INDEX) return STATUS_ILLEGAL_DOMAIN_ADDRESS;
  CQ5_PRA_GetAreaParameters_Cmd command(index);
  if (executeCommand(handle, command) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  // Filled only after the command has succeeded, so on a failure the caller's structure keeps what
  // it held before.
  parameters.totalSectors = command.getTotalSectors();
  parameters.privateSectors = command.getPrivateSectors();
  parameters.loggedIn = command.isPrivateAreaOpen();
  parameters.loginAttempts = command.getLoginAttempts();
  return STATUS_OK;
}

// Serves the getters that are given no handle. The name in `caller` goes into the log lines and
// nowhere else.
STATUS CPrivateAreaImpl::readValidated(CDomainAddress& address, AreaParameters& parameters, LPCSTR caller) {
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), handle, index, DT_REMOVABLE);
      status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::%hs --- failed to validate domain", caller);
    return status;
  }
  if (readParameters(handle, address, parameters) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  // A private part larger than its domain would wrap the public size.
  if (parameters.privateSectors > parameters.totalSectors) {
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::%hs --- the private area is larger than its domain", caller);
    return STATUS_COMMUNICATION_FAILURE;
  }
  return STATUS_OK;
}

STATUS CPrivateAreaImpl::makeSecuredDiskPublic(CDomainAddress& address, LPCWSTR password, bool lock) {
  if (!password) return STATUS_WRONG_PARAMETERS;
  const CMD5Convertor digest(password);
  if (digest.getStatus() != STATUS_OK) return STATUS_STRING_CONVERSION_ERROR;
  // The domain is checked before anything reaches the drive.
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), index, DT_REMOVABLE);
      status != STATUS_OK)
    return status;

  CDiskUtils diskUtils(false);
  std::unique_ptr<CDeviceHandle> handle;
  // If a lock is asked for but privilege D is missing, the work goes on with an unlocked handle of
  // its own and no error is raised.
  if (lock && privilege(PRIVILEGE_D)) {
    if (!diskUtils.umountDisk(*getDevice(), false, false)) return STATUS_DEVICE_LOCK_FAILURE;
    // The unique_ptr takes over the pointer, as it does the COwnHandle in the other branch. A null
    // one is caught below, before the guard dereferences it.
    handle.reset(diskUtils.getLockedVolumeHandle(0));
  } else {
    handle = std::make_unique<COwnHandle>(getDevice());
  }
  if (!handle) return STATUS_COMMUNICATION_FAILURE;
  // Declared after the handle and therefore destroyed before it, so the guard never outlives what
  // it refers to.
  CDeviceHandleGuard guard(*handle);
  AreaParameters parameters;
  if (!guard.isOpen() || readParameters(*handle, address, parameters) != STATUS_OK)
    return STATUS_COMMUNICATION_FAILURE;

  STATUS result = STATUS_OK;
  // Without private sectors no command is sent and just the hint is cleared. In a domain of 1000
  // sectors, 400 private ones end in STATUS_CONFIGURATION_ERROR, while 1000 pass and the area is
  // made public.
  if (parameters.privateSectors != 0) {
    if (parameters.privateSectors < parameters.totalSectors) return STATUS_CONFIGURATION_ERROR;
    CMakeSecuredDiskPublic command(index, digest.getData());
    CPrivateAreaExec exec(getDevice());
    result = exec(address, command, *handle);
  }
  // A hint that cannot be cleared is logged but does not change the result: by now the domain is
  // public, which is what the caller asked for.
  if (result == STATUS_OK && clearHint(address) != STATUS_OK)
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::configure --- failed to clear the hint");
  return result;
}

STATUS CPrivateAreaImpl::login(CDeviceHandle& handle, CDomainAddress& address, const BYTE* digest,
                               CPrivateAreaExec& exec) {
  // isConfigured and isLoggedIn each read the parameters from the drive, so a login costs two
  // reads before the open command is sent.
  bool configured = false;
  if (const STATUS status = isConfigured(handle, address, configured); status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::login --- failed to test if configured");
    return status;
  }
  if (!configured) return STATUS_CONFIGURATION_ERROR;
  bool loggedIn = false;
  if (const STATUS status = isLoggedIn(handle, address, loggedIn); status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::login --- failed to test if logged in");
    return status;
  }
  // An area that is already open is answered without sending the digest. STATUS_OK therefore says
  // that the area is open, not that the password matched.
  if (loggedIn) return STATUS_OK;
  CQ5_PRA_Open_Cmd command(address.resolveIndex(*getDevice()), digest);
  return exec(address, command, handle);
}

STATUS CPrivateAreaImpl::logout(CDeviceHandle& handle, CDomainAddress& address) {
  bool configured = false;
  if (const STATUS status = isConfigured(handle, address, configured); status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::logout --- failed to test if configured");
    return status;
  }
  if (!configured) return STATUS_CONFIGURATION_ERROR;
  bool loggedIn = false;
  if (const STATUS status = isLoggedIn(handle, address, loggedIn); status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::logout --- isLoggedIn failed");
    return status;
  }
  // A closed area needs neither the flush nor the close command, so logging out twice is no error.
  if (!loggedIn) return STATUS_OK;
  const BYTE index = address.resolveIndex(*getDevice());
  if (index == INVALID_DOMAIN_INDEX) return STATUS_ILLEGAL_DOMAIN_ADDRESS;
  // The drive shows the public part once the area closes: what the private
  // volume still holds in its buffers must reach the private part first.
  const std::wstring volume = volumePathOf(*getDevice(), address, index);
  // When no drive letter shows the domain, there is no volume path to flush and the area is closed
  // directly.
  if (!volume.empty()) CSDKUtils::flushVolume(volume.c_str());
  CQ5_PRA_Close_Cmd command(index);
  return executeCommand(handle, command);
}

STATUS CPrivateAreaImpl::getAreaSizes(CDomainAddress& address, ULONGLONG& publicBytes, ULONGLONG& privateBytes) {
  AreaParameters parameters;
  if (const STATUS status = readValidated(address, parameters, "getAreaSizes"); status != STATUS_OK) return status;
  // readValidated has refused a private part above the total, so this unsigned subtraction cannot
  // wrap. With 1000 sectors in all and 400 private ones, the results are 307200 public and 204800
  // private bytes.
  publicBytes = ULONGLONG{parameters.totalSectors - parameters.privateSectors} * SECTOR_SIZE;
  privateBytes = ULONGLONG{parameters.privateSectors} * SECTOR_SIZE;
  return STATUS_OK;
}

// Takes no address, so unlike the size queries it resolves and validates no domain.
STATUS CPrivateAreaImpl::getConfigurationBoundaries(ULONGLONG& bytes) {
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  CQ5_PRA_GetConfigurationBoundaries_Cmd command(0);
  if (executeCommand(handle, command) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  bytes = ULONGLONG{command.getBoundarySectors()} * SECTOR_SIZE;
  return STATUS_OK;
}

STATUS CPrivateAreaImpl::changePassword(CDomainAddress& address, LPCWSTR oldPassword, LPCWSTR newPassword,
                                        LPCWSTR newHint) {
  // The hint is checked first although it is stored last: setHint refuses the same texts, and by
  // then the password would already have been changed. An empty hint passes, and so does one of
  // exactly 32 characters.
  if (!oldPassword || !newPassword || !newHint || std::wcslen(newHint) > HINT_LEN) return STATUS_WRONG_PARAMETERS;
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), index, DT_REMOVABLE);
      status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::changePassword --- failed to validate domain");
    return status;
  }
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  bool configured = false;
  if (!guard.isOpen() || isConfigured(handle, address, configured) != STATUS_OK)
    return STATUS_COMMUNICATION_FAILURE;
  if (!configured) return STATUS_CONFIGURATION_ERROR;
  const CMD5Convertor oldDigest(oldPassword);
  const CMD5Convertor newDigest(newPassword);
  if (oldDigest.getStatus() != STATUS_OK || newDigest.getStatus() != STATUS_OK)
    return STATUS_STRING_CONVERSION_ERROR;
  CQ5_PRA_ChangePassword_Cmd command(index, oldDigest.getData(), newDigest.getData());
  CPrivateAreaExec exec(getDevice());
  if (const STATUS status = exec(address, command, handle); status != STATUS_OK) return status;
  // The new password is already in force at this point. Whatever setHint answers on failure, the
  // caller gets STATUS_HINT_FAILURE and can tell this case from a password change that did not
  // happen.
  return setHint(address, newHint, false) == STATUS_OK ? STATUS_OK : STATUS_HINT_FAILURE;
}

STATUS CPrivateAreaImpl::getAreaParameter(CDomainAddress& address, DWORD& value) {
  AreaParameters parameters;
  if (const STATUS status = readValidated(address, parameters, "getAreaParameter"); status != STATUS_OK)
    return status;
  value = parameters.loginAttempts;
  return STATUS_OK;
}

// The buffer must have room for ROOT_FIELDS_LENGTH (4) bytes. SERVICE_ID is this class's constant,
// so a service built on it under another id still asks for the fields of service 12.
STATUS CPrivateAreaImpl::getRootSpecificFields(BYTE* buffer) {
  DWORD length = 0;
  return getServiceRootSpecificFields(SERVICE_ID, buffer, ROOT_FIELDS_LENGTH, length);
}

STATUS CPrivateAreaImpl::roundSize(CDeviceHandle& handle, CDomainAddress& address, ULONGLONG size,
                                   ULONGLONG& rounded) {
  // A size of 2^32 sectors or more is none the drive makes: it asks for the
  // largest, never for a wrapped small one.
  const auto sectors = static_cast<DWORD>(std::min<ULONGLONG>(size / SECTOR_SIZE, 0xFFFFFFFF));
  CQ5_PRA_CalcClosestValidSize_Cmd command(address.resolveIndex(*getDevice()), sectors, 1);
  if (executeCommand(handle, command) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  rounded = ULONGLONG{command.getClosestValidSize()} * SECTOR_SIZE;
  return STATUS_OK;
}

STATUS CPrivateAreaImpl::isLoggedIn(CDeviceHandle& handle, CDomainAddress& address, bool& loggedIn) {
  AreaParameters parameters;
  if (const STATUS status = readParameters(handle, address, parameters); status != STATUS_OK) return status;
  loggedIn = parameters.loggedIn;
  return STATUS_OK;
}

STATUS CPrivateAreaImpl::isConfigured(CDeviceHandle& handle, CDomainAddress& address, bool& configured) {
  AreaParameters parameters;
  if (const STATUS status = readParameters(handle, address, parameters); status != STATUS_OK) return status;
  // One private sector is enough to count as configured, and an area that covers its whole domain
  // counts as well.
  configured = parameters.privateSectors != 0;
  return STATUS_OK;
}

STATUS CPrivateAreaImpl::getPrivateAreaConfiguration(CDomainAddress& address,
                                                     CPrivateAreaConfiguration& configuration) {
  AreaParameters parameters;
  if (const STATUS status = readValidated(address, parameters, "getPrivateAreaConfiguration");
      status != STATUS_OK)
    return status;
  // The four fields come from one reply of the drive and so belong to the same moment. After a
  // failure the caller's structure is untouched.
  configuration.publicSize = ULONGLONG{parameters.totalSectors - parameters.privateSectors} * SECTOR_SIZE;
  configuration.privateSize = ULONGLONG{parameters.privateSectors} * SECTOR_SIZE;
  configuration.loggedIn = parameters.loggedIn;
  configuration.loginAttempts = parameters.loginAttempts;
  return STATUS_OK;
}

// Brings the handle and the domain check that the overload with a handle leaves to its caller.
STATUS CPrivateAreaImpl::isConfigured(CDomainAddress& address, bool& configured) {
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), handle, index, DT_REMOVABLE);
      status != STATUS_OK)
    return status;
  return isConfigured(handle, address, configured);
}

// The order is fixed: domain check, write protection, logout, rounding, the configuration command,
// then the formats. Failures up to the reading of the new layout go through `fail` and reach the
// status callback; a failed format is reported by the return value alone.
STATUS CPrivateAreaImpl::configure(CDeviceHandle& handle, CDomainAddress& address, CPrivateAreaConfig& config,
                                   CProgressCallback* progress, CStatusCallback* status, bool force,
                                   bool format) {
  CStatusCallbackSafeProxy report(status);
  const auto fail = [&report](STATUS result, LPCSTR text = "") {
    report.onError(result, text);
    return result;
  };
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS valid = CConfigServiceImpl::ValidateDomain(getDevice(), handle, index, DT_REMOVABLE);
      valid != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::configure --- failed to validate the domain");
    return fail(valid);
  }
  // This service answers for the write protection and later runs both formats, so a device without
  // it is turned away before anything has changed.
  auto* utils = ServiceOf<CUtilsImpl>(getDevice());
  bool writeProtected = false;
  if (!utils || utils->isWriteProtected(handle, address, writeProtected) != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::configure --- failed to get write protection state");
    return fail(STATUS_ERROR, "failed to get write protection state");
  }
  // After a write-protection change the drive comes back: the caller's
  // handle is of the old drive, and an own one takes its place.
  CDeviceHandle* current = &handle;
  std::unique_ptr<COwnHandle> reopened;
  if (writeProtected) {
    if (!force) return fail(STATUS_DEVICE_WRITE_PROTECTED);
    VORN_LOG(LOG_DEBUG, "CPrivateAreaImpl::configure --- force removing write protection");
    if (utils->configureWriteProtection(handle.clone(), address, false) != STATUS_OK) {
      VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::configure --- failed to force remove write protection");
      return fail(STATUS_COMMUNICATION_FAILURE);
    }
    reopened = std::make_unique<COwnHandle>(getDevice());
    openOwn(*reopened, address);
    if (!reopened->isOpen()) {
      VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::configure --- failed to reopen the handle after WP configuration");
      return fail(STATUS_COMMUNICATION_FAILURE);
    }
    // `reopened` keeps the ownership and `current` merely points to it until configure returns. A
    // step added below must use `current`, not `handle`.
    current = reopened.get();
  }
  bool loggedIn = false;
  if (const STATUS asked = isLoggedIn(*current, address, loggedIn); asked != STATUS_OK) return fail(asked);
  if (loggedIn) {
    if (!force) return fail(STATUS_WRONG_DEVICE_STATE);
    VORN_LOG(LOG_DEBUG, "CPrivateAreaImpl::configure --- forcing logout");
    if (logout(*current, address) != STATUS_OK) {
      VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::configure --- failed to logout in force remove");
      return fail(STATUS_COMMUNICATION_FAILURE);
    }
  }
  // Built for a removal too, since the configuration command takes a digest in any case;
  // removePrivateArea supplies the empty password for it.
  const CMD5Convertor digest(config.getPassword());
  if (digest.getStatus() != STATUS_OK) return fail(STATUS_STRING_CONVERSION_ERROR);
  const ULONGLONG size = config.getSize();
  ULONGLONG rounded = 0;
  // Size 0 stands for no private area. It skips the rounding, so `rounded` and the sector count
  // below stay 0.
  if (size != 0 && roundSize(*current, address, size, rounded) != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "failed to round size");
    return fail(STATUS_ERROR, "failed to round size");
  }
  const auto sectors = static_cast<DWORD>(rounded / SECTOR_SIZE);

  ULONGLONG publicBefore = 0;
  ULONGLONG privateBefore = 0;
  // Has to come before the command, because this layout is gone afterwards and `converted`
  // compares against it. getAreaSizes opens a handle of its own beside `current`.
  if (const STATUS read = getAreaSizes(address, publicBefore, privateBefore); read != STATUS_OK) return fail(read);
  CQ5_PRA_ConfigPrivateArea_Cmd command(index, sectors, digest.getData());
  CPrivateAreaExec exec(getDevice());
  if (const STATUS configured = exec(address, command, *current); configured != STATUS_OK) return fail(configured);
  ULONGLONG publicAfter = 0;
  ULONGLONG privateAfter = 0;
  // The command has already succeeded here. If this read or a later step fails, the error is
  // returned but nothing restores the old layout.
  if (const STATUS read = getAreaSizes(address, publicAfter, privateAfter); read != STATUS_OK) return fail(read);
  AreaParameters parameters;
  if (readParameters(*current, address, parameters) != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::configure --- failed to open handle to device");
    return fail(STATUS_COMMUNICATION_FAILURE, "failed to open handle to device");
  }
  const DWORD total = parameters.totalSectors;
  // Compares the rounded request with the domain: of 1000 sectors, a request for 1000 is whole,
  // one for 400 is not. A removal asks for 0 and is not whole unless the drive reports no sectors
  // at all.
  const bool whole = total == sectors;
  // True when a fully public domain has just become fully private: 512000 public and 0 private
  // bytes before, 0 and 512000 after. An area that covered its domain before the command has
  // privateBefore above 0 and does not count as converted.
  const bool converted = privateBefore == 0 && publicAfter == 0 && privateAfter == publicBefore;
  const bool privateFits = sectors != 0 && sectors <= total;
  bool formatPrivate = false;
  // A freshly converted domain is formatted on firmware 6.510 alone, a whole-domain area that was
  // private before is formatted on any firmware, and a partial area whenever it has sectors. A
  // removal has none, so just its public part is formatted further down.
  if (format) {
    if (whole && converted) {
      formatPrivate = firmwareOf(*getDevice()) == CVersion(CONVERSION_FORMAT_FIRMWARE) && privateFits;
    } else if (whole) {
      formatPrivate = privateFits;
    } else {
      formatPrivate = sectors != 0;
    }
  }
  // 64 bits and a drive of no sectors covered.
  const auto split =
      static_cast<DWORD>(total == 0 ? 0 : std::min<ULONGLONG>(ULONGLONG{sectors} * 100 / total, 100));
  // One set of options serves both formats; between them just the volume label changes.
  CFormatConfigFat options;
  options.setKeepBootRecords(false);
  options.setActive(false);
  CProgressCallbackSafeProxy safeProgress(progress);

  bool privateFailed = false;
  if (formatPrivate) {
    // The area has to be open while its private part is formatted. A new session is not needed in
    // the code here, as the same `exec` that configured the area carries the login.
    if (login(*current, address, digest.getData(), exec) != STATUS_OK) {
      VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::configure --- entering private area for format - fail");
      // Deliberately no return: with a partial area the public part is still formatted, and the
      // flag decides the final status.
      privateFailed = true;
    } else {
      VORN_LOG(LOG_DEBUG, "CPrivateAreaImpl::configure --- entered private area for format - ok");
      options.setVolumeLabel(config.getSafeAreaLabel());
      // The two formats share one progress scale by size. With 400 of 1000 sectors private,
      // `split` is 40: this format covers 0 to 40 and the public one 40 to 100. A whole-domain
      // area gives 100 and has no public format, a removal gives 0.
      CProgressCallbackScopeProxy share(&safeProgress, 0, split);
      privateFailed = utils->format(address, *current, options, &share, false) != STATUS_OK;
      VORN_LOG(LOG_DEBUG, "CPrivateAreaImpl::configure --- formatting the private area - %hs",
               privateFailed ? "fail" : "ok");
      // A partial area is closed again so that the drive shows the public part for the next
      // format. A whole-domain area has no public part to show and stays open.
      if (!whole) {
        // A failed logout is just logged, because the login state is read again before the public
        // format, and an area still open is counted as a failure there.
        const bool closed = logout(*current, address) == STATUS_OK;
        VORN_LOG(LOG_DEBUG, "CPrivateAreaImpl::configure --- exit private area - %hs", closed ? "ok" : "fail");
      }
    }
  }
  bool publicFailed = false;
  if (format && !whole) {
    bool stillIn = false;
    // A state that cannot be read is treated as still open. With the area open the drive does not
    // show the public part, so a format now could overwrite the private one.
    if (isLoggedIn(*current, address, stillIn) != STATUS_OK || stillIn) {
      VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::configure --- can't format public area while logged in");
      publicFailed = true;
    } else {
      options.setVolumeLabel(config.getPublicAreaLabel());
      CProgressCallbackScopeProxy share(&safeProgress, split, 100);
      publicFailed = utils->format(address, *current, options, &share, true) != STATUS_OK;
      if (publicFailed) VORN_LOG(LOG_ERROR, "CPrivateAreaImpl::configure --- failed format public area");
    }
  }
  // One failed format is enough for STATUS_FORMAT_FAILURE, even if the other went well. The area
  // itself has been configured by then, so this status does not mean that the old layout is still
  // there.
  return privateFailed || publicFailed ? STATUS_FORMAT_FAILURE : STATUS_OK;
}

STATUS CPrivateAreaImpl::removePrivateArea(CDeviceHandle& handle, CDomainAddress& address,
                                           CProgressCallback* progress, CStatusCallback* status, bool force,
                                           bool format) {
  // Sets empty texts instead of leaving the fields unset, because configure makes a digest of the
  // password and uses the public label for the format. Size 0 is what turns the configuration into
  // a removal.
  CPrivateAreaConfig none;
  none.setPassword(L"");
  none.setHint(L"");
  none.setSize(0);
  none.setSafeAreaLabel(L"");
  none.setPublicAreaLabel(L"");
  return configure(handle, address, none, progress, status, force, format);
}

STATUS CPrivateAreaImpl::setHint(CDomainAddress& address, LPCWSTR hint, bool skipValidation) {
  // HINT_LEN counts wide characters, not stored bytes: 32 of them can become as many as 96 bytes
  // of UTF-8.
  if (!hint || std::wcslen(hint) > HINT_LEN) return STATUS_WRONG_PARAMETERS;
  const BYTE index = address.resolveIndex(*getDevice());
  if (!skipValidation) {
    if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), index, DT_REMOVABLE);
        status != STATUS_OK)
      return status;
  }
  const CUTF8Convertor utf8(hint);
  if (utf8.getStatus() != STATUS_OK) return STATUS_STRING_CONVERSION_ERROR;
  CCookieImpl* cookie = cookieOf(getDevice());
  if (!cookie) return STATUS_ERROR;
  // The temporary string from hintEntry lives until the end of the full expression, so its c_str()
  // stays valid throughout the call.
  return cookie->writeHiddenString(HINT_SECTION, hintEntry(index).c_str(), utf8.getData()) == STATUS_OK
             ? STATUS_OK
             : STATUS_HINT_FAILURE;
}

// Does not validate the domain itself; makeSecuredDiskPublic has done so before it calls this. The
// cookie service's own status is passed on, where setHint turns a failed write into
// STATUS_HINT_FAILURE.
STATUS CPrivateAreaImpl::clearHint(CDomainAddress& address) {
  CCookieImpl* cookie = cookieOf(getDevice());
  if (!cookie) return STATUS_ERROR;
  return cookie->delHiddenEntry(HINT_SECTION, hintEntry(address.resolveIndex(*getDevice())).c_str());
}

}  // namespace vorn::q5
