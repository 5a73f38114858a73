/*
 * Reads, creates, removes and switches a drive's password-protected deposit through private drive
 * commands. Nothing about the deposit is cached: each query asks the drive for its parameters
 * again. configure carries the main sequence: pick a handle, check the drive's state, send the new
 * layout, switch to the secure side and format it, switch back, format the public side and store
 * the hint. Removal is the same sequence with size 0, and the asynchronous forms run it on a
 * thread with a cloned service. Entering and leaving the secure side share switchSide.
 */
#include "kav/DepositImpl.h"

#include <cstring>
#include <cwchar>

#include "commands/KAVDeviceCommands.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "discovery/KAVEvent.h"
#include "kav/DepositSize.h"
#include "kav/DeviceGeometry.h"
#include "kav/DriveFirmware.h"
#include "kav/TwinsSession.h"
#include "kav/UtilsImpl.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "storage/CookieImpl.h"
#include "storage/FatServices.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceHandleGuard.h"
#include "transport/DeviceRecord.h"
#include "transport/PrivateExec.h"
#include "vorn/DiskUtils.h"
#include "vorn/FunctionCall.h"
#include "vorn/SDKUtils.h"
#include "vorn/SecureBuffer.h"
#include "vorn/StringConvertorFactory.h"

namespace vorn::kav {

namespace {

constexpr ULONGLONG SECTOR_BYTES = 512;
constexpr ULONGLONG MAX_FIELD = 0xFFFFFFFF;
constexpr double TWO_FIVE = 2.5;
constexpr double THREE_ZERO = 3.0;
constexpr double FOUR_THREE = 4.3;
constexpr double LAST_REOPENING_FIRMWARE = 2.72;
constexpr int GENERATION_4 = 4;
constexpr int GENERATION_5 = 5;
constexpr ULONGLONG MIN_UNITS_BYTES = 2048;
constexpr ULONGLONG DEFAULT_MIN_DEPOSIT = 921600;
constexpr int MAX_UNIT_TRIES = 10;
constexpr DWORD MAX_GEOMETRY_FACTOR = 63;
constexpr ULONGLONG GEOMETRY_QUOTIENT_BOUND = 1023;
constexpr DWORD COOKIE_HINT_BUFFER = CDepositImpl::HINT_LEN + 1;
constexpr LPCWSTR REMOVABLE_TYPE = L"REMOVABLE";
constexpr const char* COOKIE_SERVICE = "Cookie API";

const CPlatformFactory& platform() { return TSimpleSingleton<CPlatformFactory, 1>::instance(); }
bool privilegeO() { return platform().getPrivilege(PRIVILEGE_O); }

// Total sectors between which firmware from "4.3" tests the geometry with
// shift 1 (exclusive bounds); elsewhere with shift 2.
constexpr struct {
  DWORD above, below;
} SHIFT_ONE_BANDS[] = {{163840, 409600}, {1228800, 2048000}};

// Lets an early exit report its status to the callback and return the same value in one step.
STATUS fail(CStatusCallbackSafeProxy& callback, STATUS status, LPCSTR text = nullptr) {
  callback.onError(status, text);
  return status;
}

void logConfigure(LPCWSTR text) { VORN_LOG(LOG_DEBUG, "CDepositImpl::configure - %s", text); }

// A missing device, a missing service and a service of another type all come back as null, so
// callers need one test.
CCookieImpl* cookieOf(CUFDImpl* device) {
  return device ? dynamic_cast<CCookieImpl*>(device->queryService(COOKIE_SERVICE)) : nullptr;
}

// As the callers use the answer, word 1 is the flash's total sectors, word 2 the deposit's
// sectors, word 3 nonzero while logged in, and word 4 the sectors in one deposit unit. Any failed
// command becomes STATUS_COMMUNICATION_FAILURE.
STATUS depositParams(CDeviceHandle& handle, CKAVGetDepositParamsCommand& params) {
  return ExecutePrivateCommand(handle, params) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

bool reopen(CDeviceHandle& handle, DWORD domainType) {
  handle.close();
  return handle.openByType(domainType, -1) != INVALID_HANDLE_VALUE;
}

// The 16 bytes the drive keeps for `password`; null when it does not convert.
std::unique_ptr<ICharStringConvertor> convertPassword(LPCWSTR password) {
  std::unique_ptr<ICharStringConvertor> converted = CreatePasswordConvertor(password ? password : L"");
  // The drive commands take a bare byte pointer without a length, so a result shorter than the
  // record size is refused here rather than read past its end.
  if (!converted || converted->getStatus() != STATUS_OK || converted->getSize() < KAV_DEPOSIT_RECORD_SIZE)
    return nullptr;
  return converted;
}

// A job of the asynchronous forms: the thread's own copies of the service
// and of the record.
struct ConfigureJob {
  // Shared ownership keeps the cloned service alive for as long as the job exists, whatever
  // happens to the caller's own service.
  std::shared_ptr<CDepositImpl> service;
  std::unique_ptr<CDepositConfig> config;
  // Both callbacks are borrowed, not copied: the caller must keep them alive until the job has
  // finished.
  CProgressCallback* progress;
  CStatusCallback* status;
  bool lock;

  void run() {
    // A null record means removal. configureAsync refuses a null record before it starts a job, so
    // one reaches this point from removeAsync.
    if (config) {
      service->configureGuarded(config.get(), progress, status, lock);
    } else {
      service->remove(progress, status, lock);
    }
  }
};

STATUS startJob(std::shared_ptr<ConfigureJob> job) {
  // The result of the work can reach the caller only through this callback, so a job without one
  // is not started.
  if (!job->status) return STATUS_WRONG_PARAMETERS;
  auto* call = new TMethodFunctor<std::shared_ptr<ConfigureJob>, decltype(&ConfigureJob::run)>(std::move(job),
                                                                                               &ConfigureJob::run);
  const HANDLE thread = StartFunctionCallThread(call);
  if (!thread) return STATUS_ERROR;
  // Closing the handle does not stop the thread. STATUS_OK therefore says that the job has
  // started, not how it ended.
  CloseHandle(thread);
  return STATUS_OK;
}

}  // namespace

std::unique_ptr<CKAVAPI> CDepositImpl::clone() const { return std::make_unique<CDepositImpl>(*this); }

std::unique_ptr<CKAVAPI> CDepositExtImpl::clone() const { return std::make_unique<CDepositExtImpl>(*this); }

// Builds the handle without opening it; the callers open it through a guard or with openByType.
std::unique_ptr<CDeviceHandle> CDepositImpl::ownHandle() const {
  return std::make_unique<CDeviceHandle>(getDevice(), true, GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE);
}

STATUS CDepositImpl::isVersion25OrLater(bool& later) {
  later = DriveFirmware(getDevice()) >= CVersion(TWO_FIVE);
  return STATUS_OK;
}

STATUS CDepositImpl::isVersion30OrLater(bool& later) {
  later = DriveFirmware(getDevice()) >= CVersion(THREE_ZERO);
  return STATUS_OK;
}

STATUS CDepositImpl::getHint(LPWSTR hint) {
  if (!hint) return STATUS_WRONG_PARAMETERS;
  CCookieImpl* cookie = cookieOf(getDevice());
  if (!cookie) return STATUS_ERROR;
  // Zero-filled and one byte longer than the size offered to the cookie service (35 against 34),
  // so the last byte remains a terminator for the conversion.
  TSecureArray<char, COOKIE_HINT_BUFFER + 1> bytes{};
  DWORD size = COOKIE_HINT_BUFFER;
  // A failed read does not return at once. The buffer is still converted and `hint` terminated,
  // and the read's status is handed back at the end.
  const STATUS read = cookie->readHiddenString(HINT_SECTION, HINT_ENTRY, bytes.data(), size);
  const std::unique_ptr<IWCharStringConvertor> wide = CreateWCharStringConvertor(bytes.data());
  if (!wide || wide->getStatus() != STATUS_OK) return STATUS_STRING_CONVERSION_ERROR;
  // Limits the copy to 33 characters, so the terminator lands at the latest in the 34th and last
  // place of the caller's buffer.
  const std::size_t length = std::min<std::size_t>(wide->getSize(), HINT_LEN);
  std::wmemcpy(hint, wide->getData(), length);
  hint[length] = L'\0';
  return read;
}

STATUS CDepositImpl::getDepositSizes(ULONGLONG& publicSize, ULONGLONG& depositSize) {
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  CKAVGetDepositParamsCommand params;
  if (!guard.isOpen() || depositParams(*handle, params) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  // A deposit the drive reports above its flash leaves no public side.
  const DWORD deposit = std::min(params.getWord2(), params.getWord1());
  // Widened before multiplying: 8388608 sectors of 512 bytes are already 4294967296, one more than
  // 32 bits hold. The clamp above also keeps the subtraction from wrapping: totals of 1000 and a
  // deposit of 1200 give 1000 and 0.
  depositSize = ULONGLONG{deposit} * SECTOR_BYTES;
  publicSize = ULONGLONG{params.getWord1() - deposit} * SECTOR_BYTES;
  return STATUS_OK;
}

STATUS CDepositImpl::getMinDepositSize(ULONGLONG& size) {
  const int generation = DriveFirmware(getDevice()).getGeneration();
  if (generation == GENERATION_5) return getGeometryMinSize(size);
  ULONGLONG minimum = DEFAULT_MIN_DEPOSIT;
  if (generation == GENERATION_4) {
    // This handle lives only in this block, so it is gone before getValidDepositSize opens one of
    // its own.
    const std::unique_ptr<CDeviceHandle> handle = ownHandle();
    CDeviceHandleGuard guard(*handle);
    CKAVGetDepositParamsCommand params;
    if (!guard.isOpen() || depositParams(*handle, params) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
    minimum = ULONGLONG{params.getWord4()} * MIN_UNITS_BYTES;
  }
  return getValidDepositSize(minimum, size);
}

STATUS CDepositImpl::getMaxDepositSize(ULONGLONG& size) {
  if (DriveFirmware(getDevice()).getGeneration() < GENERATION_5) return STATUS_NOT_SUPPORTED;
  return getGeometryMaxSize(size);
}

// The forms that take a handle let configure and switchSide ask through the handle they already
// hold, which may be that of the locked volume.
STATUS CDepositImpl::isLoggedIn(CDeviceHandle& handle, bool& loggedIn) {
  CKAVGetDepositParamsCommand params;
  if (depositParams(handle, params) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  loggedIn = params.getWord3() != 0;
  return STATUS_OK;
}

STATUS CDepositImpl::isLoggedIn(bool& loggedIn) {
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  return isLoggedIn(*handle, loggedIn);
}

STATUS CDepositImpl::isConfigured(CDeviceHandle& handle, bool& configured) {
  CKAVGetDepositParamsCommand params;
  if (depositParams(handle, params) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  configured = params.getWord2() != 0;
  return STATUS_OK;
}

STATUS CDepositImpl::isConfigured(bool& configured) {
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  return isConfigured(*handle, configured);
}

STATUS CDepositImpl::getValidDepositSize(ULONGLONG size, ULONGLONG& valid) {
  // Answered without asking the drive, because roundDepositSize treats a result of 0 as an error.
  if (size == 0) {
    valid = 0;
    return STATUS_OK;
  }
  if (DriveFirmware(getDevice()).getGeneration() < GENERATION_5) return roundDepositSize(size, valid);
  return calcValidDepositSize(size, valid);
}

STATUS CDepositImpl::getGeometryMaxSize(ULONGLONG& size) {
  return ReadGeometryBytes(getDevice(), GEOMETRY_DEPOSIT_MAX, size);
}

STATUS CDepositImpl::getGeometryMinSize(ULONGLONG& size) {
  return ReadGeometryBytes(getDevice(), GEOMETRY_DEPOSIT_MIN, size);
}

STATUS CDepositImpl::findDepositUnits(CDeviceHandle& handle, ULONGLONG size, DWORD& units, DWORD& unit) {
  CKAVGetDepositParamsCommand params;
  if (depositParams(handle, params) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  unit = params.getWord4();
  const DWORD totalSectors = params.getWord1();
  // Checked before the divisions by `unit` below.
  if (unit == 0) return STATUS_COMMUNICATION_FAILURE;
  // Also keeps the sector count within 32 bits, so the cast for `count` below loses nothing.
  if (size / SECTOR_BYTES > totalSectors) return STATUS_WRONG_PARAMETERS;
  const bool from43 = DriveFirmware(getDevice()) >= CVersion(FOUR_THREE);
  // From this firmware on, each side is tested with one unit more than it has; the count handed
  // back does not include that extra unit.
  const DWORD adjustment = from43 ? 1 : 0;
  DWORD shift = 1;
  if (from43) {
    shift = 2;
    // The bounds are exclusive: 200000 total sectors select shift 1, while exactly 163840 keeps
    // shift 2.
    for (const auto& band : SHIFT_ONE_BANDS)
      if (totalSectors > band.above && totalSectors < band.below) shift = 1;
  }
  const DWORD totalUnits = totalSectors / unit;
  DWORD count = static_cast<DWORD>(size / SECTOR_BYTES / unit);
  // Moves up one unit at a time until both the deposit and the rest of the flash have a valid
  // geometry. Below firmware 4.3, with 64-sector units, 64000 total sectors and 1 MiB asked, the
  // count starts at 32 of 1000 units; 32 and 968 both pass, so 32 is the answer. The bound on
  // `count` also keeps `totalUnits - count` from wrapping.
  for (int attempt = 0; attempt < MAX_UNIT_TRIES && count <= totalUnits; ++attempt, ++count) {
    if (isValidGeometry(count + adjustment, shift) && isValidGeometry(totalUnits - count + adjustment, shift)) {
      // `units` is written only on a hit, whereas `unit` has been set even when the search fails.
      units = count;
      return STATUS_OK;
    }
  }
  return STATUS_COMMUNICATION_FAILURE;
}

STATUS CDepositImpl::calcValidDepositSize(ULONGLONG size, ULONGLONG& valid) {
  // getMaxDepositSize refuses generations below 5, and that refusal leaves here as
  // STATUS_COMMUNICATION_FAILURE.
  ULONGLONG maximum = 0;
  if (getMaxDepositSize(maximum) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  // The second test protects the 32-bit cast below, whatever maximum the geometry reports.
  if (size > maximum || size / SECTOR_BYTES > MAX_FIELD) return STATUS_WRONG_PARAMETERS;
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  CKAVCalcValidDepositSizeCommand command(static_cast<DWORD>(size / SECTOR_BYTES), 1);
  if (!guard.isOpen() || !ExecutePrivateCommand(*handle, command)) return STATUS_COMMUNICATION_FAILURE;
  // The drive's own rounded sector count is the answer, turned back into bytes.
  valid = ULONGLONG{command.getRoundedSize()} * SECTOR_BYTES;
  return STATUS_OK;
}

STATUS CDepositImpl::roundDepositSize(ULONGLONG size, ULONGLONG& rounded) {
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  if (!guard.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  DWORD units = 0, unit = 0;
  if (const STATUS status = CalcDepositSize(*handle, size, units, unit, DEPOSIT_GROW); status != STATUS_OK)
    return status;
  // The first factor is widened, so the whole product is computed in 64 bits: 32 units of 64
  // sectors make 1048576 bytes.
  rounded = ULONGLONG{units} * unit * SECTOR_BYTES;
  return rounded == 0 ? STATUS_WRONG_PARAMETERS : STATUS_OK;
}

bool CDepositImpl::isValidGeometry(DWORD count, DWORD shift) {
  // A shift of 32 or more would push every bit out of the 32-bit value kept below.
  if (shift >= 32) return false;
  const ULONGLONG n = static_cast<DWORD>(ULONGLONG{count} << shift);
  // Looks for a divisor that brings the quotient under the bound. Count 1031 with shift 1 gives
  // 2062, whose divisors up to 63 are 1 and 2, leaving 2062 and 1031, so it fails. Count 1032
  // gives 2064, and 3 leaves 688, so it passes. A count of 0 passes at once.
  for (DWORD i = 1; i <= MAX_GEOMETRY_FACTOR; ++i)
    if (n % i == 0 && n / i < GEOMETRY_QUOTIENT_BOUND) return true;
  return false;
}

STATUS CDepositImpl::sendDepositConfigure(CDeviceHandle& handle, const CDepositConfig& config, CUFDImpl& device) {
  CKAVGetDepositParamsCommand params;
  if (depositParams(handle, params) != STATUS_OK || params.getWord4() == 0) return STATUS_COMMUNICATION_FAILURE;
  // Whole units, rounded down: 1 MiB with 64-sector units becomes 32. A size of 0 becomes 0 units,
  // which is how a removal is sent.
  const ULONGLONG units = config.getSize() / SECTOR_BYTES / params.getWord4();
  if (units > MAX_FIELD) return STATUS_WRONG_PARAMETERS;
  // Stays in scope until the command has been executed, since the command is built from a pointer
  // into it.
  const std::unique_ptr<ICharStringConvertor> password = convertPassword(config.getPassword());
  if (!password) return STATUS_STRING_CONVERSION_ERROR;
  CKAVDepositConfigureCommand command(static_cast<DWORD>(units), reinterpret_cast<const BYTE*>(password->getData()));
  command.adaptToFirmware(DriveFirmware(&device));
  return ExecuteInTwinsSession(command, handle, device);
}

STATUS CDepositImpl::formatPublicArea(DWORD mask, CDeviceHandle& handle, CFormatConfigFat& config,
                                      CProgressCallback* progress) {
  // In this mode formatSafeArea has already reported the full range from 0 to 100, so no progress
  // is left for this step.
  if (mask & CSDKUtils::CONFIGURATION_SECURE) return STATUS_OK;
  CProgressCallbackSafeProxy safe(progress);
  CProgressCallbackScopeProxy scope(&safe, 50, 100);
  std::unique_ptr<CFatServices> fat = CFatServices::createFatServices(handle, FAT_SERVICES_AUTO, 0);
  if (!fat) return STATUS_FORMAT_FAILURE;
  // Folds every formatter error into STATUS_FORMAT_FAILURE, whereas formatSafeArea passes the
  // formatter's own status on.
  return fat->format(config, &scope, 0) == STATUS_OK ? STATUS_OK : STATUS_FORMAT_FAILURE;
}

STATUS CDepositImpl::formatSafeArea(DWORD mask, CDeviceHandle& handle, CFormatConfigFat& config,
                                    CProgressCallback* progress) {
  CProgressCallbackSafeProxy safe(progress);
  // Ends at 49 when a public format follows, which then takes over at 50.
  CProgressCallbackScopeProxy scope(&safe, 0, (mask & CSDKUtils::CONFIGURATION_SECURE) ? 100 : 49);
  std::unique_ptr<CFatServices> fat = CFatServices::createFatServices(handle, FAT_SERVICES_AUTO, 0);
  if (!fat) return STATUS_ERROR;
  return fat->format(config, &scope, 0);
}

// A null password asks for the public side; otherwise the pointer must lead to a full converted
// record, as convertPassword ensures.
STATUS CDepositImpl::switchDeposit(CDeviceHandle& handle, const BYTE* password, CUFDImpl& device) {
  CKAVDepositSwitchCommand command(password);
  return ExecuteInTwinsSession(command, handle, device);
}

STATUS CDepositImpl::setHint(LPCWSTR hint, bool force) {
  if (!hint || std::wcslen(hint) > HINT_LEN) return STATUS_WRONG_PARAMETERS;
  CCookieImpl* cookie = cookieOf(getDevice());
  if (!cookie) return STATUS_ERROR;
  bool configured = false;
  // Asked even when `force` is set, so a drive that does not answer fails a forced call too.
  if (isConfigured(configured) != STATUS_OK) return STATUS_ERROR;
  const std::unique_ptr<ICharStringConvertor> bytes = CreateCharStringConvertor(hint);
  if (!bytes || bytes->getStatus() != STATUS_OK) return STATUS_STRING_CONVERSION_ERROR;
  // Counted in the form the drive keeps: getHint reads at most HINT_LEN bytes back.
  if (bytes->getSize() > HINT_LEN) return STATUS_WRONG_PARAMETERS;
  // Comes after the conversion and length checks, so a hint that cannot be stored is reported as
  // such even when there is no deposit.
  if (!configured && !force) return STATUS_WRONG_DEVICE_STATE;
  return cookie->writeHiddenString(HINT_SECTION, HINT_ENTRY, bytes->getData());
}

STATUS CDepositImpl::configure(CDepositConfig* config, CProgressCallback* progress, CStatusCallback* status,
                               bool lock) {
  CStatusCallbackSafeProxy callback(status);
  logConfigure(L"enter");
  // The type is compared exactly, case included, before anything is sent to the drive.
  if (!config || std::wcscmp(config->getType(), REMOVABLE_TYPE) != 0) return fail(callback, STATUS_WRONG_PARAMETERS);
  // From here on, size 0 stands for removal: the switch to the secure side and its format are
  // skipped.
  const bool sized = config->getSize() != 0;
  CUFDImpl& device = *getDevice();
  auto* utils = dynamic_cast<CUtilsImpl*>(device.queryService(CUtilsImpl::NAME));
  if (!utils) return fail(callback, STATUS_ERROR);
  bool writeProtected = false;
  const STATUS protection = utils->isWriteProtected(writeProtected);
  // A drive that does not support the query is not refused; `writeProtected` starts as false for
  // that case.
  if (protection != STATUS_OK && protection != STATUS_NOT_SUPPORTED) {
    logConfigure(L"unable to execute command");
    return fail(callback, STATUS_COMMUNICATION_FAILURE);
  }
  if (writeProtected) return fail(callback, STATUS_DEVICE_WRITE_PROTECTED);

  const DWORD code = platform().getPlatformCode();
  const CVersion firmware = DriveFirmware(&device);
  // The handle in use: the locked volume's (the disk utilities keep it) or
  // one of the service's own.
  CDiskUtils disk(true);
  CDeviceHandle* locked = nullptr;
  std::unique_ptr<CDeviceHandle> own;
  // A lock request takes effect only with this privilege and on platforms above Windows ME.
  // Elsewhere it is dropped without an error and a shared handle is used.
  const bool locking = lock && platform().getPrivilege(PRIVILEGE_D) && code > PLATFORM_WINME;
  if (locking) {
    if (!disk.umountDisk(device, false, false)) {
      logConfigure(L"unable to umount device");
      return fail(callback, STATUS_DEVICE_LOCK_FAILURE);
    }
    locked = disk.getLockedVolumeHandle(PATH_REMOVABLE);
  } else {
    own = ownHandle();
    // The result is not looked at here because the check after the lambdas covers both ways of
    // getting a handle.
    own->openByType(PATH_DEFAULT, -1);
  }
  const auto current = [&]() -> CDeviceHandle* { return locked ? locked : own.get(); };
  // A fresh handle after a reconnect, which may have taken the own one.
  const auto fresh = [&]() -> CDeviceHandle* {
    if (!locked && !own) own = ownHandle();
    // Closing makes the steps after a reconnect open the path they need. The locked volume's
    // handle is left open, since the lock goes with it.
    if (!locked) own->close();
    return current();
  };
  if (!current() || !current()->isOpen()) return fail(callback, STATUS_COMMUNICATION_FAILURE);
  CDeviceHandle* handle = current();

  bool loggedIn = false;
  if (isLoggedIn(*handle, loggedIn) != STATUS_OK) {
    logConfigure(L"read deposit configuration failed");
    return fail(callback, STATUS_COMMUNICATION_FAILURE);
  }
  // Refused while the secure side shows, before any layout command goes out.
  if (loggedIn) {
    logConfigure(L"device is logged to the safe partition");
    return fail(callback, STATUS_WRONG_DEVICE_STATE);
  }
  // Read before the layout changes. It records the mode the drive came in with, and the later
  // steps use it to choose the progress range, skip the public format and bring the CD back.
  const DWORD mask = GetDeviceConfigurationMask(*handle);
  logConfigure(L"mask retrieval ok");
  const bool cdAndSecure = (mask & CSDKUtils::CONFIGURATION_SECURE) != 0;
  if (!sized && cdAndSecure) {
    logConfigure(L"can't remove while CD & Secure, use 'remove secure' instead");
    return fail(callback, STATUS_CONFIGURATION_ERROR);
  }
  // The drive's layout changes here. A failure in a later step returns with the new layout in
  // place, since nothing below restores the old one.
  if (const STATUS sent = sendDepositConfigure(*handle, *config, device); sent != STATUS_OK) {
    logConfigure(L"configure deposit failed");
    return fail(callback, sent);
  }
  logConfigure(L"configure deposit ok");
  // This firmware needs its handle closed and opened again after the layout command. Firmware up
  // to 2.72 passes this step and the later reopening too.
  if (firmware < CVersion(FOUR_THREE)) {
    if (!reopen(*handle, PATH_DEFAULT)) return fail(callback, STATUS_COMMUNICATION_FAILURE);
    logConfigure(L"old device, reopen ok");
  }
  const auto waitOnMe = [&]() { return CSDKUtils::WaitForReady(*current()); };
  // Windows ME and older firmware wait in any case. For the others the drive is asked for its
  // mode, and they wait only if it answers with something other than CD and deposit; a query that
  // fails means no wait.
  bool waitHere = code == PLATFORM_WINME || firmware < CVersion(FOUR_THREE);
  if (!waitHere) {
    CKAVGetConfigurationCommand configuration;
    waitHere = ExecutePrivateCommand(*handle, configuration) &&
               configuration.getMode() != CKAVGetConfigurationCommand::MODE_CD_AND_DEPOSIT;
  }
  if (waitHere && !waitOnMe()) {
    callback.onError(STATUS_COMMUNICATION_FAILURE, nullptr);
    return STATUS_FORMAT_FAILURE;
  }
  // sendDepositConfigure keeps its converted password to itself, so it is converted again for the
  // switch. `passwordBytes` points into this object, which has to outlive that switch.
  const std::unique_ptr<ICharStringConvertor> password = convertPassword(config->getPassword());
  if (!password) {
    logConfigure(L"password could not be converted to 8bit form");
    return fail(callback, STATUS_STRING_CONVERSION_ERROR);
  }
  const auto* passwordBytes = reinterpret_cast<const BYTE*>(password->getData());
  // A removed deposit leaves no secure side to switch to.
  if (sized) {
    if (const STATUS switched = switchDeposit(*handle, passwordBytes, device); switched != STATUS_OK) {
      logConfigure(L"switch sides failed");
      return fail(callback, switched);
    }
    logConfigure(L"switch to secure area ok");
  }
  if (firmware <= CVersion(LAST_REOPENING_FIRMWARE)) {
    if (!reopen(*handle, PATH_DEFAULT)) return fail(callback, STATUS_COMMUNICATION_FAILURE);
    logConfigure(L"old device, reopen ok");
  }
  // Takes `own` by reference and may replace or release it, so a `handle` obtained earlier can
  // dangle afterwards. It is fetched again just below.
  if (!CSDKUtils::ReconnectAsRemovable(own, device, nullptr)) {
    logConfigure(L"enable removable disk failed");
    return fail(callback, STATUS_FORMAT_FAILURE);
  }
  handle = fresh();
  // The locked handle is normally still open and skips the opening; an own handle was closed by
  // `fresh` and is opened on the removable path here.
  if (!handle || (!handle->isOpen() && handle->openByType(PATH_REMOVABLE, -1) == INVALID_HANDLE_VALUE)) {
    logConfigure(L"open device failed");
    return fail(callback, privilegeO() ? STATUS_PATH_ERROR : STATUS_FORMAT_FAILURE);
  }
  logConfigure(L"reopen as removable ok");
  // The format below writes to the medium, so the drive has to report ready after the reconnect
  // first.
  if (!CSDKUtils::WaitForReady(*handle)) {
    logConfigure(L"waiting failed");
    return fail(callback, STATUS_FORMAT_FAILURE);
  }
  logConfigure(L"WaitForReady ok");

  // One format record serves both sides; between the two formats only the volume label changes.
  CFormatConfigFat fat;
  fat.setVolumeLabel(config->getSafeAreaLabel());
  fat.setKeepBootRecords(false);
  fat.setActive(false);
  if (sized) {
    if (const STATUS formatted = formatSafeArea(mask, *handle, fat, progress); formatted != STATUS_OK) {
      logConfigure(L"format safe area failed");
      if (privilegeO()) {
        // Tries to leave the public side showing after the failed format. The outcome is only
        // logged, so the caller still gets the format's own error.
        const bool back = switchDeposit(*handle, nullptr, device) == STATUS_OK;
        VORN_LOG(LOG_DEBUG, "CDepositImpl::configure - switch device back to public area %s",
                 back ? L"ok" : L"failed");
      }
      return fail(callback, formatted);
    }
    logConfigure(L"format safe area ok");
    if (privilegeO()) {
      // A format reaches whichever side the drive shows, so this switch has to come before the
      // public format.
      if (const STATUS switched = switchDeposit(*handle, nullptr, device); switched != STATUS_OK) {
        logConfigure(L"switch to public area failed");
        return fail(callback, switched);
      }
      logConfigure(L"switch to public area ok");
    }
  }
  if (!cdAndSecure) {
    if (!CSDKUtils::WaitForReady(*handle)) {
      logConfigure(L"waiting failed");
      return fail(callback, STATUS_FORMAT_FAILURE);
    }
    logConfigure(L"WaitForReady ok");
  }
  fat.setVolumeLabel(config->getPublicAreaLabel());
  // The result is kept rather than returned, so that the CD reconnect, the file system refresh and
  // the hint still take place. It is reported at the end.
  const STATUS formatResult = formatPublicArea(mask, *handle, fat, progress);
  logConfigure(L"format public area ok");
  if (!cdAndSecure) {
    // Windows 98 SE also has to wait for access; other platforms stop at the ready check.
    if (!CSDKUtils::WaitForReady(*handle) || (code == PLATFORM_WIN98SE && !CSDKUtils::WaitForAccess(*handle))) {
      logConfigure(L"waiting failed");
      return fail(callback, STATUS_FORMAT_FAILURE);
    }
    logConfigure(L"WaitForAccess ok");
  }
  // The format needed the drive as a removable disk, so a drive that came in with a CD is now
  // turned back.
  if ((mask & CSDKUtils::CONFIGURATION_CD) && privilegeO()) {
    if (!locked && own) own->close();
    if (!CSDKUtils::ReconnectAsCD(own, device, nullptr)) {
      logConfigure(L"enable CD failed");
      return fail(callback, STATUS_ERROR);
    }
  }
  // The CD reconnect may have taken the own handle, so it is fetched again, this time for the
  // default path.
  handle = fresh();
  if (!handle || (!handle->isOpen() && handle->openByType(PATH_DEFAULT, -1) == INVALID_HANDLE_VALUE)) {
    logConfigure(L"device reopen failed");
    return fail(callback, STATUS_COMMUNICATION_FAILURE);
  }
  // The refresh is optional: a pulse that fails is neither logged nor reported. Windows ME waits
  // for the drive instead, and Windows 98 SE does neither.
  if (code != PLATFORM_WIN98SE && code != PLATFORM_WINME && privilegeO()) {
    if (utils->pulse(*handle)) logConfigure(L"refresh file system ok");
  } else if (code == PLATFORM_WINME && !waitOnMe()) {
    callback.onError(STATUS_COMMUNICATION_FAILURE, nullptr);
    return STATUS_FORMAT_FAILURE;
  }
  // `own` is set at this point because `fresh` rebuilds it when a reconnect took it. It is closed
  // first, as setHint opens a handle of its own.
  if (!locked) own->close();
  logConfigure(L"close device ok");

  // Without a cookie service (firmware "1.11") there is nowhere to keep a
  // hint, and an empty one needs none.
  STATUS hintResult = STATUS_OK;
  // With a cookie service even an empty hint is written, so a removal, or a new deposit without a
  // hint, replaces the one stored before.
  const bool hintWanted = config->getHint()[0] != L'\0' || cookieOf(&device);
  // Forced, because after a removal there is no deposit and setHint would otherwise refuse.
  if (hintWanted && setHint(config->getHint(), true) != STATUS_OK) hintResult = STATUS_HINT_FAILURE;
  VORN_LOG(LOG_DEBUG, "CDepositImpl::configure - hint %s", hintResult == STATUS_OK ? L"ok" : L"failed");
  // A failed public format outranks a failed hint, both in the callback and in the returned value.
  if (formatResult != STATUS_OK) {
    callback.onError(formatResult, nullptr);
    logConfigure(L"failed");
  } else if (hintResult != STATUS_OK) {
    callback.onError(hintResult, "failed to set hint");
  } else {
    callback.onDone(STATUS_OK);
    logConfigure(L"call opDone ok");
  }
  logConfigure(L"leave");
  return formatResult != STATUS_OK ? formatResult : hintResult;
}

STATUS CDepositImpl::configureGuarded(CDepositConfig* config, CProgressCallback* progress, CStatusCallback* status,
                                      bool lock) {
  if (!config) {
    KavAssertFailed("pDepoConfig", __FILE__, __LINE__);
    CStatusCallbackSafeProxy(status).onError(STATUS_WRONG_PARAMETERS, nullptr);
    return STATUS_WRONG_PARAMETERS;
  }
  return configure(config, progress, status, lock);
}

STATUS CDepositImpl::configureAsync(CDepositConfig* config, CProgressCallback* progress, CStatusCallback* status,
                                    bool lock) {
  // The cast relies on `clone` returning this class or one derived from it; an override has to
  // keep to that.
  auto service = std::shared_ptr<CDepositImpl>(static_cast<CDepositImpl*>(clone().release()));
  std::unique_ptr<CDepositConfig> copy = config ? std::make_unique<CDepositConfig>(*config) : nullptr;
  // Stopped here because a job with a null record would remove the deposit. The callback hears the
  // error on the caller's own thread, before this call returns.
  if (!copy) {
    if (!status) return STATUS_WRONG_PARAMETERS;
    CStatusCallbackSafeProxy(status).onError(STATUS_WRONG_PARAMETERS, nullptr);
    return STATUS_WRONG_PARAMETERS;
  }
  return startJob(std::make_shared<ConfigureJob>(ConfigureJob{service, std::move(copy), progress, status, lock}));
}

STATUS CDepositImpl::remove(CProgressCallback* progress, CStatusCallback* status, bool lock) {
  // A local record is enough, since configure does not return until the work is done.
  CDepositConfigRemovable none;
  none.setHint(L"");
  none.setSize(0);
  return configure(&none, progress, status, lock);
}

STATUS CDepositImpl::removeAsync(CProgressCallback* progress, CStatusCallback* status, bool lock) {
  auto service = std::shared_ptr<CDepositImpl>(static_cast<CDepositImpl*>(clone().release()));
  // The null record is what tells the job to remove.
  return startJob(std::make_shared<ConfigureJob>(ConfigureJob{service, nullptr, progress, status, lock}));
}

STATUS CDepositImpl::enterSafePartition(LPCWSTR password, bool lock) { return switchSide(password, lock, true); }

STATUS CDepositImpl::exitSafePartition(bool lock) { return switchSide(nullptr, lock, false); }

// Picks its handle as configure does, then checks the drive's state before it switches. `disk` has
// to stay alive throughout, because it holds the locked volume's handle.
STATUS CDepositImpl::switchSide(LPCWSTR password, bool lock, bool enter) {
  CUFDImpl& device = *getDevice();
  const DWORD code = platform().getPlatformCode();
  CDiskUtils disk(true);
  CDeviceHandle* handle = nullptr;
  std::unique_ptr<CDeviceHandle> own;
  if (lock && platform().getPrivilege(PRIVILEGE_D) && code > PLATFORM_WINME) {
    if (!disk.umountDisk(device, false, false)) return STATUS_DEVICE_LOCK_FAILURE;
    handle = disk.getLockedVolumeHandle(PATH_REMOVABLE);
  } else {
    own = ownHandle();
    own->openByType(PATH_DEFAULT, -1);
    handle = own.get();
  }
  if (!handle || !handle->isOpen()) return STATUS_COMMUNICATION_FAILURE;
  bool configured = false;
  if (const STATUS status = isConfigured(*handle, configured); status != STATUS_OK) return status;
  if (!configured) return STATUS_WRONG_DEVICE_STATE;
  bool loggedIn = false;
  if (const STATUS status = isLoggedIn(*handle, loggedIn); status != STATUS_OK) return status;
  // Nothing to do when the wanted side already shows. Entering while logged in thus succeeds
  // without the password being looked at, and no notice is sent.
  if (loggedIn == enter) return STATUS_OK;
  // Declared outside the block so that the bytes live through the switch. On leaving it remains
  // null, which asks for the public side.
  std::unique_ptr<ICharStringConvertor> converted;
  if (enter) {
    converted = convertPassword(password);
    if (!converted) return STATUS_STRING_CONVERSION_ERROR;
  }
  // Read before the switch and needed only on leaving, where it decides about the wait for access
  // on Windows 98 SE.
  const DWORD mask = enter ? 0 : GetDeviceConfigurationMask(*handle);
  const STATUS switched =
      switchDeposit(*handle, converted ? reinterpret_cast<const BYTE*>(converted->getData()) : nullptr, device);
  // The result of the wait is not used; the status of the switch is what the caller gets.
  if (switched == STATUS_OK && code <= PLATFORM_WINME) CSDKUtils::WaitForReady(*handle);
  if (code == PLATFORM_WIN98SE && (enter || !(mask & CSDKUtils::CONFIGURATION_SECURE)))
    CSDKUtils::WaitForAccess(*handle);
  if (code >= PLATFORM_WINXP_SP2) {
    VORN_LOG(LOG_DEBUG, enter ? "CDepositImpl::enterSafePartition - WIN_XP_SP2/3 - fix"
                              : "CDepositImpl::exitSafePartition - WIN_XP_SP2/3 fix");
    Sleep(0);
    // Opens a second handle on the same kind of path after the switch and lets it go at the end of
    // the block. Its result is not checked, so it cannot change the outcome.
    CDeviceHandle touch(&device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    touch.openByType(handle->getDomainType(), -1);
  }
  // Other SDK processes are told only about a switch that took place, and after the waits above.
  if (switched == STATUS_OK)
    CSDKUtils::notifyTransparentReconnect(device.getSerial(),
                                          enter ? CKAVEvent::SECURE_AREA_OPENED : CKAVEvent::SECURE_AREA_CLOSED, 0);
  return switched;
}

}  // namespace vorn::kav
