/*
 * Sizes, configures, burns and removes the CD area of a drive with private and SCSI commands.
 * Configuration calls converge on configure(), which compares the drive's mode and sector count
 * with the request, changes them and registers a reconnection. Image data runs from a file or
 * buffer through a stream to burnImage(), which passes each block through prepareBlock() before
 * writing it. On a protected drive, configuring and burning need both vendor keys and run inside a
 * VendorSession, whose key also encrypts the blocks. The asynchronous forms copy their arguments
 * into a CDJob and run the ordinary methods on a thread.
 */
#include "kav/CDImpl.h"

#include <algorithm>
#include <vector>

#include "commands/KAVDeviceCommands.h"
#include "commands/KAVTokenCommands.h"
#include "commands/MemoryStreamBuf.h"
#include "commands/SCSICommands.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "crypto/Rijndeal.h"
#include "kav/DepositImpl.h"
#include "kav/DepositSize.h"
#include "kav/DeviceGeometry.h"
#include "kav/DriveFirmware.h"
#include "kav/UtilsImpl.h"
#include "logger/Log.h"
#include "reconnect/KAVReconnectStrategies.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "session/KAVSecureSession.h"
#include "traits/VendorDeviceTraits.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceHandleGuard.h"
#include "transport/DeviceRecord.h"
#include "transport/PrivateExec.h"
#include "transport/SCSIExec.h"
#include "vorn/FStreamUnicodeSupport.h"
#include "vorn/FunctionCall.h"
#include "vorn/SDKUtils.h"
#include "vorn/SecureBuffer.h"

namespace vorn::kav {

namespace {

constexpr ULONGLONG SECTOR_BYTES = 512;
constexpr ULONGLONG MAX_FIELD = 0xFFFFFFFF;
constexpr ULONGLONG LEGACY_SLACK_BYTES = 6144;
constexpr DWORD MAX_SHIFT = 31;
constexpr int K2_GENERATION = 5;
constexpr LONG SET_CD_RECONNECT_S = 60;
constexpr DWORD WIPE_BLOCKS = 16;
constexpr ULONGLONG DEPOSIT_RECORD_BYTES = 512;
constexpr DWORD K2_SIZE = 16;

using Mode = CKAVGetConfigurationCommand::Mode;

// Returns the status it reports, so that a caller can notify and leave in one statement. Callers
// also use it when they were given no callback, so the proxy has to accept a null one.
STATUS fail(CStatusCallbackSafeProxy& callback, STATUS status, LPCSTR text = nullptr) {
  callback.onError(status, text);
  return status;
}

bool run(CDeviceHandle& handle, CPrivateCommand& command) { return ExecutePrivateCommand(handle, command); }

// The caller's vendor key pair, copied for a thread and wiped after.
struct KeyPair {
  TSecureVector<BYTE> modulus;
  TSecureVector<BYTE> privateKey;

  // Both sizes are fixed, so a non-null pointer must have that many readable bytes behind it. A
  // null key leaves its vector empty, and the accessor gives null again, which keeps "no key"
  // distinct from a key for the checks in configureCD().
  KeyPair(const BYTE* key1, const BYTE* key2) {
    if (key1) modulus.assign(key1, key1 + CCDImpl::VENDOR_KEY_SIZE);
    if (key2) privateKey.assign(key2, key2 + CCDImpl::PRIVATE_KEY_SIZE);
  }
  const BYTE* key1() const { return modulus.empty() ? nullptr : modulus.data(); }
  const BYTE* key2() const { return privateKey.empty() ? nullptr : privateKey.data(); }
};

// A vendor session with the caller's keys, opened on `handle` and started
// with 0xBB8; closed with the scope.
class VendorSession {
 public:
  VendorSession(CUFDImpl* device, CDeviceHandle& handle, const BYTE* key1, const BYTE* key2)
      : m_session(device, key1, key2), m_scope(m_session, handle, m_init) {}
  bool isOpen() const { return m_scope.isOpen(); }
  const BYTE* key() const { return m_session.getSessionKey(); }
  // 0xBB8 again: the scope ignores its result.
  bool started(CDeviceHandle& handle) {
    CKAVInitVendorSecSessionCommand init;
    return isOpen() && run(handle, init);
  }

 private:
  // The declaration order matters: m_scope is constructed from the two members above it, so it
  // must come last. It is then also destroyed first, while the session and the command it refers
  // to still exist.
  CKAVSecureSession m_session;
  CKAVInitVendorSecSessionCommand m_init;
  CSecureSessionScope m_scope;
};

// Work of the asynchronous forms: the thread's own copies.
struct CDJob {
  // A clone made by jobFor(), so the job does not depend on the caller's CCDImpl staying alive.
  std::shared_ptr<CCDImpl> service;
  enum Kind { CONFIGURE, WITH_DEPOSIT, REMOVE } kind;
  ULONGLONG size;
  bool withDeposit;
  KeyPair keys;
  // Not copied: the caller's callback object must live until the job has reported its outcome.
  CStatusCallback* status;
  TSecureVector<WCHAR> password;
  std::wstring hint;

  // The methods' return values are dropped here; the outcome reaches the caller through `status`
  // alone.
  void run() {
    switch (kind) {
      case CONFIGURE: service->configureCDGuarded(size, withDeposit, keys.key1(), keys.key2(), status); break;
      case WITH_DEPOSIT:
        service->configureCDWithDeposit(size, keys.key1(), keys.key2(), status, password.data(), hint.c_str());
        break;
      case REMOVE: service->removeCD(keys.key1(), keys.key2(), status); break;
    }
    std::fill(hint.begin(), hint.end(), L'\0');
  }
};

// Without a callback the outcome would be lost, so such a job is refused before a thread is made.
// STATUS_OK means only that the thread has started. Closing the handle does not stop the thread.
STATUS startJob(std::shared_ptr<CDJob> job) {
  if (!job->status) return STATUS_WRONG_PARAMETERS;
  auto* call = new TMethodFunctor<std::shared_ptr<CDJob>, decltype(&CDJob::run)>(std::move(job), &CDJob::run);
  const HANDLE thread = StartFunctionCallThread(call);
  if (!thread) return STATUS_ERROR;
  CloseHandle(thread);
  return STATUS_OK;
}

std::shared_ptr<CDJob> jobFor(const CCDImpl& service, CDJob::Kind kind, ULONGLONG size, bool withDeposit,
                              const BYTE* key1, const BYTE* key2, CStatusCallback* status) {
  // The downcast holds because CCDImpl::clone() always makes a CCDImpl.
  auto copy = std::shared_ptr<CCDImpl>(static_cast<CCDImpl*>(service.clone().release()));
  return std::make_shared<CDJob>(CDJob{copy, kind, size, withDeposit, KeyPair(key1, key2), status, {}, {}});
}

}  // namespace

std::unique_ptr<CKAVAPI> CCDImpl::clone() const { return std::make_unique<CCDImpl>(*this); }

// Only builds the handle object; callers open it through a CDeviceHandleGuard or openByType().
// Methods that use a guard declare the handle first, so the guard is destroyed before the handle
// it refers to.
std::unique_ptr<CDeviceHandle> CCDImpl::ownHandle() const {
  return std::make_unique<CDeviceHandle>(getDevice(), true, GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE);
}

STATUS CCDImpl::isCDConfigured(bool& configured) {
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  CKAVGetConfigurationCommand configuration;
  if (!guard.isOpen() || !run(*handle, configuration)) return STATUS_COMMUNICATION_FAILURE;
  // `configured` is written only on success, so a caller must look at the status before using it.
  configured = configuration.getMode() != Mode::MODE_REMOVABLE;
  return STATUS_OK;
}

STATUS CCDImpl::getCDSize(ULONGLONG& size) {
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  CKAVGetConfigurationCommand configuration;
  if (!guard.isOpen() || !run(*handle, configuration)) return STATUS_COMMUNICATION_FAILURE;
  // The word is widened before the multiplication, since 8,388,608 sectors already make 4 GiB and
  // would overflow 32 bits. The size is stored even when the next line reports that the drive is
  // in removable mode.
  size = ULONGLONG{configuration.getWord3()} * SECTOR_BYTES;
  return configuration.getMode() == Mode::MODE_REMOVABLE ? STATUS_WRONG_DEVICE_STATE : STATUS_OK;
}

STATUS CCDImpl::readCDGeometryWord3(ULONGLONG& size) { return ReadGeometryBytes(getDevice(), GEOMETRY_CD_MIN, size); }

STATUS CCDImpl::readCDGeometryWord4(ULONGLONG& size) { return ReadGeometryBytes(getDevice(), GEOMETRY_CD_MAX, size); }

// The generation check is all that this form adds to readCDGeometryWord3(), which sends the
// request to any drive.
STATUS CCDImpl::getCDGeometryWord3(ULONGLONG& size) {
  if (DriveFirmware(getDevice()).getGeneration() < K2_GENERATION) return STATUS_NOT_SUPPORTED;
  return readCDGeometryWord3(size);
}

STATUS CCDImpl::getCDGeometryWord4(ULONGLONG& size) {
  if (DriveFirmware(getDevice()).getGeneration() < K2_GENERATION) return STATUS_NOT_SUPPORTED;
  return readCDGeometryWord4(size);
}

STATUS CCDImpl::isCdProtected(CDeviceHandle& handle, bool& cdProtected) {
  CKAVGetConfigurationCommand configuration;
  if (!run(handle, configuration)) return STATUS_COMMUNICATION_FAILURE;
  cdProtected = configuration.isCdProtected();
  return STATUS_OK;
}

STATUS CCDImpl::getCDPath(LPWSTR path, DWORD& length) {
  const DWORD letters = getDevice() ? getDevice()->getDriveLetters() : 0;
  // Looks for the first letter in the mask whose drive is a CD-ROM; index 4, for example, tests
  // mask 0x10. Only that one bit is passed on, so the result holds the root of the CD and not
  // those of the drive's other letters. Without a device the mask is 0 and the search ends in
  // STATUS_PATH_ERROR.
  for (int index = 0; index < 26; ++index) {
    if (!(letters & (DWORD{1} << index)) || CSDKUtils::getDriveTypeByIndex(index) != CSDKUtils::DRIVE_TYPE_CDROM)
      continue;
    return CSDKUtils::getDriveRoots(DWORD{1} << index, path, length);
  }
  return STATUS_PATH_ERROR;
}

// Drives from K2_GENERATION on calculate the rounded size in firmware; for older ones it is worked
// out here from the capacity and the deposit layout.
STATUS CCDImpl::getValidCDSize(ULONGLONG size, ULONGLONG& valid) {
  if (DriveFirmware(getDevice()).getGeneration() < K2_GENERATION) return calcCDSizeLegacy(size, valid);
  return findRoundCDSizeByFW(size, valid);
}

STATUS CCDImpl::findRoundCDSizeByFW(ULONGLONG size, ULONGLONG& rounded) {
  rounded = 0;
  const ULONGLONG sectors = size / SECTOR_BYTES;
  if (sectors > MAX_FIELD) return STATUS_WRONG_PARAMETERS;
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  CKAVCalcValidCdSizeCommand command(static_cast<DWORD>(sectors), 1);
  if (!guard.isOpen() || !run(*handle, command)) return STATUS_COMMUNICATION_FAILURE;
  // The reply must satisfy requested <= word 1 <= word 0. If 2048 sectors are asked for, a reply
  // of 2048 and 4096 passes and gives 4096 * 512 = 2,097,152 bytes, while a word 1 of 2000 is
  // refused. `rounded` stays 0 on every failure.
  if (command.getWord1() < sectors || command.getWord0() < command.getWord1()) {
    VORN_LOG(LOG_ERROR, "CCDImpl::findRoundCDSizeByFW - The requested rounded CD size is not fit to the CD geometry");
    return STATUS_WRONG_PARAMETERS;
  }
  rounded = ULONGLONG{command.getWord0()} * SECTOR_BYTES;
  return STATUS_OK;
}

STATUS CCDImpl::calcCDSizeLegacy(ULONGLONG size, ULONGLONG& rounded) {
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  CKAVGetConfigurationCommand configuration;
  if (!guard.isOpen() || !run(*handle, configuration)) return STATUS_COMMUNICATION_FAILURE;
  ULONGLONG sectors = 0;
  const STATUS status = calcCDSectorsLegacy(*handle, configuration, size, sectors);
  // With STATUS_WRONG_PARAMETERS `sectors` holds a marker, 0 or 0xFFFFFFFF, and not a count. It is
  // handed on unscaled so that the caller can recognise it.
  rounded = status == STATUS_WRONG_PARAMETERS ? sectors : sectors * SECTOR_BYTES;
  return status;
}

// Finds the CD size by laying out the rest of the drive. The space the image does not need is
// offered to the deposit calculation, and the public units which that leaves become the CD. The
// first layout may leave the CD too small, so a second one is tried with less room for the
// deposit.
STATUS CCDImpl::calcCDSectorsLegacy(CDeviceHandle& handle, const CKAVGetConfigurationCommand& reply, ULONGLONG size,
                                    ULONGLONG& sectors) {
  sectors = 0;
  if (size == 0) return STATUS_OK;
  CVendorDeviceTraits* traits = getDevice() ? getDevice()->getTraits() : nullptr;
  ULONGLONG capacity = 0;
  if (!traits || !traits->calculateCapacity(handle, capacity)) return STATUS_COMMUNICATION_FAILURE;
  // An existing CD area can be used again, so its bytes count as capacity.
  if (reply.getMode() != Mode::MODE_REMOVABLE) capacity += ULONGLONG{reply.getWord3()} * SECTOR_BYTES;
  const DWORD shift = reply.getWord7();
  // The value is used as a shift count below, so a reply above 31 is treated as a failed exchange.
  if (shift > MAX_SHIFT) return STATUS_COMMUNICATION_FAILURE;
  const ULONGLONG needed = size + LEGACY_SLACK_BYTES;
  const ULONGLONG capacitySectors = capacity / SECTOR_BYTES;
  // An image that does not fit, or a capacity whose sector count exceeds 32 bits, is refused with
  // the 0xFFFFFFFF marker. The test also keeps the subtraction below from wrapping around.
  if (needed > capacity || capacitySectors > MAX_FIELD) {
    sectors = MAX_FIELD;
    return STATUS_WRONG_PARAMETERS;
  }
  // The division is done first, then the two shifts round down to a multiple of 2^shift: 1003
  // sectors with a shift of 3 become 125 and then 1000.
  const ULONGLONG roomSectors = (capacity - needed) / SECTOR_BYTES >> shift << shift;
  ULONGLONG room = roomSectors * SECTOR_BYTES;
  // `room` is captured by reference, so the second call sees the reduced value. On a refusal the
  // deposit result picks the marker: 0xFFFFFFFF if it is nonzero, otherwise 0.
  const auto layout = [&](DWORD& deposit, DWORD& publicUnits, DWORD& unit) {
    const STATUS status = CalcDepositSizeFromDevice(handle, room, static_cast<DWORD>(capacitySectors), deposit,
                                                    publicUnits, unit, DEPOSIT_SHRINK);
    if (status == STATUS_WRONG_PARAMETERS) sectors = deposit != 0 ? MAX_FIELD : 0;
    return status;
  };
  DWORD deposit = 0, publicUnits = 0, unit = 0;
  if (const STATUS status = layout(deposit, publicUnits, unit); status != STATUS_OK) return status;
  for (int pass = 0; pass < 2; ++pass) {
    const ULONGLONG cd = ULONGLONG{publicUnits} * unit;
    if (cd * SECTOR_BYTES >= needed) {
      sectors = cd;
      return STATUS_OK;
    }
    if (pass == 1) break;
    // Counts the units that belong to neither part and takes them from the deposit's room. With
    // 10,000 sectors and units of 64 there are 156 units; if 100 are public and 50 deposit, 6 are
    // spare and the room shrinks by 6 * 64 * 512 = 196,608 bytes. Both min() calls keep the
    // unsigned subtractions from going below zero.
    const ULONGLONG spare = capacitySectors / unit - std::min<ULONGLONG>(capacitySectors / unit, publicUnits + deposit);
    room -= std::min(room, spare * unit * SECTOR_BYTES);
    if (const STATUS status = layout(deposit, publicUnits, unit); status != STATUS_OK) return status;
  }
  // The second layout is compared too: a CD short of the image is refused.
  sectors = 0;
  return STATUS_WRONG_PARAMETERS;
}

// The opened handle is handed over to the strategy, and the strategy to the manager, so neither
// may be used here afterwards. The registration is keyed by the drive's serial number.
bool CCDImpl::RegisterSetCDReconnect() {
  std::unique_ptr<CDeviceHandle> handle = ownHandle();
  if (handle->openByType(PATH_DEFAULT, -1) == INVALID_HANDLE_VALUE) return false;
  CUFDImpl& device = *getDevice();
  auto strategy = std::make_unique<CTransparentReconnectDetachAttachAfterSetCD>(std::move(handle), device,
                                                                               SET_CD_RECONNECT_S, true, true, nullptr);
  return TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().Register(std::move(strategy),
                                                                                  device.serialNumber(), true);
}

// Checks everything that can refuse the request before the first write: field range, write
// protection, current state and permission. Then it wipes the old image, sets the new mode, drops
// the deposit if the mode has none, and waits on the reconnect registration. Each path reports to
// the callback at most once.
STATUS CCDImpl::configure(CDeviceHandle& handle, ULONGLONG sectors, bool withDeposit, bool cdProtected,
                          const BYTE* key1, const BYTE* key2, CStatusCallback* status) {
  CStatusCallbackSafeProxy callback(status);
  if (sectors > MAX_FIELD) return fail(callback, STATUS_WRONG_PARAMETERS);
  CKAVGetCurrFixConfigCommand fixed;
  if (!run(handle, fixed)) return fail(callback, STATUS_COMMUNICATION_FAILURE);
  if (fixed.isWriteProtected()) return fail(callback, STATUS_DEVICE_WRITE_PROTECTED);
  const DWORD count = static_cast<DWORD>(sectors);
  // A count of 0 selects the removable mode whatever `withDeposit` says; this is how removeCD()
  // works.
  const DWORD target = count == 0 ? Mode::MODE_REMOVABLE : withDeposit ? Mode::MODE_CD_AND_DEPOSIT : Mode::MODE_CD;
  CKAVSetConfigurationCommand setConfiguration(target, count);
  CKAVDepositConfigureCommand removeDeposit(0, nullptr);
  removeDeposit.adaptToFirmware(DriveFirmware(getDevice()));

  CKAVGetConfigurationCommand current;
  if (!run(handle, current)) return fail(callback, STATUS_COMMUNICATION_FAILURE);
  // Mode and size must both match. Returning here leaves the existing image alone and spares the
  // drive a reconnection.
  if (current.getMode() == target && current.getWord3() == count) {
    if (status) {
      VORN_LOG(LOG_DEBUG, "CCDImpl::configure - nothing to do, calling &CStatusCallback::onDone");
      callback.onDone(STATUS_OK_ALREADY_IN_STATE);
    }
    VORN_LOG(LOG_DEBUG, "CCDImpl::configure - nothing to do, function returning with no callback");
    return STATUS_OK_ALREADY_IN_STATE;
  }
  // Going back to removable needs byte 5, whereas a CD mode is allowed by either byte.
  const bool permitted = target == Mode::MODE_REMOVABLE
                             ? current.getFlagByte5() != 0
                             : current.getFlagByte5() != 0 || current.getFlagByte6() != 0;
  if (!permitted)
    return fail(callback, STATUS_CONFIGURATION_ERROR,
                target == Mode::MODE_REMOVABLE ? "Removable only configuration is not allowed for this device"
                                               : "CD configuration is not allowed for this device");

  const auto configureFailed = [&]() {
    if (status) VORN_LOG(LOG_ERROR, "CCDImpl::configure - configure failed, calling &CStatusCallback::onError");
    return fail(callback, STATUS_COMMUNICATION_FAILURE, "CD configuration failed");
  };
  // The old image goes only once the change is allowed; a failed wipe is logged, the change goes on.
  const auto wipe = [&](const BYTE* key) {
    if (current.getMode() == Mode::MODE_REMOVABLE) return;
    CDeviceHandle cd(getDevice(), true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    CSCSIWriteBufferCommand zeros(0, 1);
    bool wiped = cd.openByType(PATH_CDROM, -1) != INVALID_HANDLE_VALUE;
    for (DWORD block = 0; wiped && block < WIPE_BLOCKS; ++block) {
      // prepareBlock() encrypts the buffer in place, so the zeros have to be restored for each
      // block.
      std::fill_n(zeros.getBuffer(), CD_BLOCK, BYTE{0});
      zeros.setLBA(block);
      // The preparation uses the caller's handle, on which the session is open, while the block is
      // written through the separate CD-ROM handle.
      wiped = prepareBlock(handle, key, zeros) == STATUS_OK && SCSIExecutor().executeCommand(cd.handle(), zeros);
    }
    if (!wiped) VORN_LOG(LOG_ERROR, "CCDImpl::configure - failed to destroy previous image");
  };
  const bool withoutDeposit = target != Mode::MODE_CD_AND_DEPOSIT;
  if (cdProtected) {
    // The session has to stay open through the wipe and both commands, so they all sit in this
    // scope. It closes before the reconnection is registered.
    VendorSession session(getDevice(), handle, key1, key2);
    if (!session.started(handle)) return configureFailed();
    wipe(session.key());
    if (!run(handle, setConfiguration) || (withoutDeposit && !run(handle, removeDeposit))) return configureFailed();
  } else {
    wipe(nullptr);
    // The deposit is removed only after the drive has accepted the new mode, and only if that mode
    // has no deposit.
    if (!run(handle, setConfiguration) || (withoutDeposit && !run(handle, removeDeposit))) return configureFailed();
  }
  VORN_LOG(LOG_DEBUG, "CCDImpl::configure - configure ok, registering a transparent reconnection");
  if (!RegisterSetCDReconnect()) return fail(callback, STATUS_DEVICE_NOT_CONNECTED, "the drive did not come back");
  callback.onDone(STATUS_OK);
  return STATUS_OK;
}

STATUS CCDImpl::configureCD(ULONGLONG size, bool withDeposit, const BYTE* key1, const BYTE* key2,
                            CStatusCallback* status) {
  CStatusCallbackSafeProxy callback(status);
  std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CKAVGetConfigurationCommand configuration;
  if (handle->openByType(PATH_DEFAULT, -1) == INVALID_HANDLE_VALUE || !run(*handle, configuration))
    return fail(callback, STATUS_COMMUNICATION_FAILURE);
  const bool cdProtected = configuration.isCdProtected();
  // A protected drive is refused here without both keys, before anything has changed. Failures up
  // to this point are reported by this method; from the next call on, configure() does the
  // reporting.
  if (cdProtected && (!key1 || !key2)) return fail(callback, STATUS_WRONG_PARAMETERS);
  return configure(*handle, size / SECTOR_BYTES, withDeposit, cdProtected, key1, key2, status);
}

STATUS CCDImpl::configureCDGuarded(ULONGLONG size, bool withDeposit, const BYTE* key1, const BYTE* key2,
                                   CStatusCallback* status) {
  kav_assert(status);
  return configureCD(size, withDeposit, key1, key2, status);
}

STATUS CCDImpl::configureCDAsync(ULONGLONG size, bool withDeposit, const BYTE* key1, const BYTE* key2,
                                 CStatusCallback* status) {
  return startJob(jobFor(*this, CDJob::CONFIGURE, size, withDeposit, key1, key2, status));
}

STATUS CCDImpl::removeCD(const BYTE* key1, const BYTE* key2, CStatusCallback* status) {
  return configureCD(0, false, key1, key2, status);
}

STATUS CCDImpl::removeCDAsync(const BYTE* key1, const BYTE* key2, CStatusCallback* status) {
  return startJob(jobFor(*this, CDJob::REMOVE, 0, false, key1, key2, status));
}

STATUS CCDImpl::configureCDWithDeposit(ULONGLONG size, const BYTE* key1, const BYTE* key2, CStatusCallback* status,
                                       LPCWSTR password, LPCWSTR hint) {
  CStatusCallbackSafeProxy callback(status);
  if (size == 0) {
    // The null callback keeps the inner call silent, so the caller is notified once, below.
    const STATUS removed = removeCD(key1, key2, nullptr);
    if (removed == STATUS_OK || removed == STATUS_OK_ALREADY_IN_STATE) {
      callback.onDone(removed);
    } else {
      callback.onError(removed, nullptr);
    }
    return removed;
  }
  CUFDImpl* device = getDevice();
  auto* deposit = device ? dynamic_cast<CDepositImpl*>(device->queryService(CDepositImpl::NAME)) : nullptr;
  // Both services are looked up before the CD is touched, so a device that lacks one fails with
  // its configuration unchanged.
  if (!deposit || !device->queryService(CUtilsImpl::NAME)) return fail(callback, STATUS_ERROR);
  CDepositConfigRemovable config;
  config.setPassword(password);
  config.setHint(hint);
  config.setSize(DEPOSIT_RECORD_BYTES);
  // The inner call gets no callback, because an onDone from it would announce success before the
  // deposit exists. A CD already in the requested state is no reason to stop: the deposit is still
  // configured.
  const STATUS configured = configureCD(size, true, key1, key2, nullptr);
  if (configured != STATUS_OK && configured != STATUS_OK_ALREADY_IN_STATE) return fail(callback, configured);
  // The reconnect made a new device object's services current.
  device = getDevice();
  deposit = dynamic_cast<CDepositImpl*>(device->queryService(CDepositImpl::NAME));
  if (!deposit) return fail(callback, STATUS_ERROR);
  if (const STATUS made = deposit->configure(&config, nullptr, nullptr, false); made != STATUS_OK)
    return fail(callback, made);
  callback.onDone(STATUS_OK);
  return STATUS_OK;
}

STATUS CCDImpl::configureCDWithDepositAsync(ULONGLONG size, const BYTE* key1, const BYTE* key2,
                                            CStatusCallback* status, LPCWSTR password, LPCWSTR hint) {
  std::shared_ptr<CDJob> job = jobFor(*this, CDJob::WITH_DEPOSIT, size, true, key1, key2, status);
  const LPCWSTR given = password ? password : L"";
  // The terminator is copied too, since run() passes password.data() as a C string: "abc" takes 4
  // characters.
  job->password.assign(given, given + std::wcslen(given) + 1);
  job->hint = hint ? hint : L"";
  return startJob(std::move(job));
}

STATUS CCDImpl::setVendorKey(const BYTE* key) {
  if (!key) return STATUS_WRONG_PARAMETERS;
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  CKAVGetConfigurationCommand configuration;
  if (!guard.isOpen() || !run(*handle, configuration)) return STATUS_COMMUNICATION_FAILURE;
  const DWORD mode = configuration.getMode();
  // A key can be set only on a drive that has a CD and is not yet protected; an existing key must
  // first go through clearVendorKey().
  if ((mode != Mode::MODE_CD_AND_DEPOSIT && mode != Mode::MODE_CD) || configuration.isCdProtected())
    return STATUS_WRONG_DEVICE_STATE;
  CKAVSetVendorKeyCommand set(key);
  return run(*handle, set) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

STATUS CCDImpl::clearVendorKey(const BYTE* key1, const BYTE* key2) {
  if (!key1 || !key2) return STATUS_WRONG_PARAMETERS;
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  bool cdProtected = false;
  if (!guard.isOpen() || isCdProtected(*handle, cdProtected) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  if (!cdProtected) return STATUS_WRONG_DEVICE_STATE;
  // Clearing needs an open session with the current keys. It is declared after the guard and
  // therefore closes while the handle is still open.
  VendorSession session(getDevice(), *handle, key1, key2);
  CKAVClearVendorKeyCommand clear;
  return session.started(*handle) && run(*handle, clear) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

// Leaves the block as it is without a key. Otherwise it encrypts in place, with the session key on
// older drives and through encryptBlockWithK2() on the others, so a buffer must be filled afresh
// before each call.
STATUS CCDImpl::prepareBlock(CDeviceHandle& handle, const BYTE* key, CSCSIWriteBufferCommand& command) {
  if (!key) return STATUS_OK;
  if (DriveFirmware(getDevice()).getGeneration() < K2_GENERATION) {
    CRijndeal(key).encrypt(command.getBuffer(), command.getBuffer(), CD_BLOCK);
    return STATUS_OK;
  }
  return encryptBlockWithK2(handle, command, key);
}

// The drive's K2 key arrives encrypted under the session key and is unwrapped first. The block is
// encrypted with K2 and then run through the cipher's decrypt direction with the session key.
// Encrypting the result with the session key would thus give back the block as encrypted under K2.
// The key is fetched anew for each block.
STATUS CCDImpl::encryptBlockWithK2(CDeviceHandle& handle, CSCSIWriteBufferCommand& command, const BYTE* key) {
  CKAVGetDeviceK2KeyCommand get;
  if (!run(handle, get)) return STATUS_COMMUNICATION_FAILURE;
  TSecureArray<BYTE, K2_SIZE> k2{};
  std::copy_n(get.getReplyData(), K2_SIZE, k2.begin());
  {
    CRijndeal session(key);
    session.decrypt(k2.data(), k2.data(), K2_SIZE);
  }
  {
    CRijndeal driveKey(k2.data());
    driveKey.encrypt(command.getBuffer(), command.getBuffer(), CD_BLOCK);
  }
  CRijndeal(key).decrypt(command.getBuffer(), command.getBuffer(), CD_BLOCK);
  return STATUS_OK;
}

STATUS CCDImpl::burnImage(CDeviceHandle& handle, std::istream& stream, const BYTE* key) {
  CSCSIWriteBufferCommand command(0, 1);
  ULONGLONG total = 0;
  // peek() notices the end before a read, so an image of whole blocks ends the loop cleanly and an
  // empty stream writes nothing and succeeds. The loop counter is also the block address.
  for (DWORD block = 0; stream.peek() != std::istream::traits_type::eof(); ++block) {
    stream.read(reinterpret_cast<char*>(command.getBuffer()), CD_BLOCK);
    const auto read = static_cast<DWORD>(stream.gcount());
    total += read;
    // Blocks before the short one are already on the drive by now: an image of 2.5 blocks writes
    // two and then fails.
    if (read < CD_BLOCK) {
      VORN_LOG(LOG_ERROR, "CCDImpl::burnImage - the image does not end on a whole block");
      return STATUS_WRONG_PARAMETERS;
    }
    if (const STATUS prepared = prepareBlock(handle, key, command); prepared != STATUS_OK) return prepared;
    command.setLBA(block);
    if (!SCSIExecutor().executeCommand(handle.handle(), command)) return STATUS_COMMUNICATION_FAILURE;
  }
  VORN_LOG(LOG_INFO, "CCDImpl::burnImage - The total number of burning bytes is: %I64d", static_cast<LONGLONG>(total));
  return STATUS_OK;
}

STATUS CCDImpl::burnImageVendor(std::istream& stream, const BYTE* key1, const BYTE* key2) {
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  bool cdProtected = false;
  if (!guard.isOpen() || isCdProtected(*handle, cdProtected) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  // On an unprotected drive the keys are ignored and the image is written as it is.
  if (!cdProtected) return burnImage(*handle, stream, nullptr);
  if (!key1 || !key2) return STATUS_WRONG_PARAMETERS;
  VendorSession session(getDevice(), *handle, key1, key2);
  if (!session.started(*handle)) return STATUS_COMMUNICATION_FAILURE;
  // The key belongs to the session, which therefore has to outlive the whole burn.
  return burnImage(*handle, stream, session.key());
}

STATUS CCDImpl::burnImageFile(LPCWSTR path, const BYTE* key1, const BYTE* key2) {
  if (!path || !*path) return STATUS_WRONG_PARAMETERS;
  ifstream_unicode file(path, std::ios_base::in | std::ios_base::binary);
  if (!file.is_open()) return STATUS_WRONG_PARAMETERS;
  return burnImageVendor(file, key1, key2);
}

STATUS CCDImpl::burnImageBuffer(const BYTE* data, DWORD length, const BYTE* key1, const BYTE* key2) {
  // The length is known in advance, so a partial block is refused before anything is written,
  // unlike with a file. A length of 0 passes and writes nothing.
  if (!data || length % CD_BLOCK != 0) return STATUS_WRONG_PARAMETERS;
  CMemoryStreamBuf buffer(data, length);
  std::istream stream(&buffer);
  return burnImageVendor(stream, key1, key2);
}

// Writes one sector from the stream's current position, so repeated calls walk through a file. The
// sector is read in full before the drive is opened, and a short read sends no command.
STATUS CCDImpl::writeCDTrack(std::istream& stream) {
  CSCSIWriteCDTrackCommand command;
  stream.read(reinterpret_cast<char*>(command.getBuffer()), TRACK_SECTOR);
  if (stream.gcount() < static_cast<std::streamsize>(TRACK_SECTOR)) return STATUS_BUFFER_TOO_SMALL;
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  return guard.isOpen() && SCSIExecutor().executeCommand(handle->handle(), command) ? STATUS_OK
                                                                                    : STATUS_COMMUNICATION_FAILURE;
}

STATUS CCDImpl::writeCDTrackFile(LPCWSTR path) {
  if (!path || !*path) return STATUS_WRONG_PARAMETERS;
  ifstream_unicode file(path, std::ios_base::in | std::ios_base::binary);
  if (!file.is_open()) return STATUS_WRONG_PARAMETERS;
  // Every sector carries its own address: the whole file is written, a
  // partial last sector refused.
  STATUS status = writeCDTrack(file);
  while (status == STATUS_OK && file.peek() != std::istream::traits_type::eof()) {
    status = writeCDTrack(file);
    // A file shorter than one sector keeps STATUS_BUFFER_TOO_SMALL from the first call. Here at
    // least one sector has been written, so a file of 2.5 sectors writes two and ends with
    // STATUS_WRONG_PARAMETERS.
    if (status == STATUS_BUFFER_TOO_SMALL) status = STATUS_WRONG_PARAMETERS;
  }
  return status;
}

STATUS CCDImpl::writeCDTrackBuffer(const BYTE* data) {
  if (!data) return STATUS_WRONG_PARAMETERS;
  // No length is passed in, so `data` must point to at least TRACK_SECTOR bytes; exactly one
  // sector is written.
  CMemoryStreamBuf buffer(data, TRACK_SECTOR);
  std::istream stream(&buffer);
  return writeCDTrack(stream);
}

}  // namespace vorn::kav
