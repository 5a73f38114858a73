/*
 * Carries out drive maintenance by private commands and FAT formatting, then gets Windows to
 * notice the result through a pulse or a reconnect. An operation without a handle takes a closed
 * one from ownHandle, opens it, runs its command and lets scope exit release it; the locking
 * variants use the locked volume's handle from CDiskUtils instead. Setting write protection reads
 * the current configuration first, writes back an altered copy, and chooses between reconnecting
 * and pulsing by firmware and platform. The asynchronous form runs the same method on a clone.
 */
#include "kav/UtilsImpl.h"

#include "commands/KAVDeviceCommands.h"
#include "commands/SCSICommands.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "discovery/KAVEvent.h"
#include "kav/DriveFirmware.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "os/PlatformType.h"
#include "q5/UtilsImpl.h"
#include "storage/FatServices.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceHandleGuard.h"
#include "transport/PrivateExec.h"
#include "transport/SCSIExec.h"
#include "vorn/DiskUtils.h"
#include "vorn/FunctionCall.h"
#include "vorn/SDKUtils.h"
#include "vorn/Version.h"
#include "win/IoControl.h"

namespace vorn::kav {

namespace {

constexpr LONG RECONNECT_TIMEOUT_S = 60;
constexpr LONG RECONNECT_TIMEOUT_ME_S = 30;
constexpr double WRITE_PROTECTION_FIRMWARE = 3.0;
constexpr double IMMEDIATE_PROTECTION_FIRMWARE = 4.3;
constexpr int GATED_GENERATION = 5;
constexpr DWORD HW_FLAG_SET = 2;
constexpr DWORD HW_FLAG_CLEAR = 1;

const wchar_t* outcome(bool ok) { return ok ? L"succeeded" : L"failed"; }

// The record's fields by GetDeviceInfo's device kind.
struct DeviceKindFields {
  DWORD kind;
  DWORD field1, field2, field3;
};
// Word 1 of the reply selects the row: kind 3 gives fields 2, 3, 1, while kinds 1 and 8 share 2,
// 2, 1. The order of the rows does not matter, as each kind appears once.
constexpr DeviceKindFields kDeviceKinds[] = {
    {1, 2, 2, 1}, {8, 2, 2, 1}, {2, 2, 1, 1}, {7, 2, 1, 1}, {3, 2, 3, 1}, {4, 1, 1, 1}, {5, 1, 1, 2}, {6, 2, 1, 2},
};

// Reports exactly one completion to the caller's callback.
STATUS fail(CStatusCallbackSafeProxy& callback, STATUS status, LPCSTR text = nullptr) {
  callback.onError(status, text);
  return status;
}

// IOCTL_DISK_UPDATE_PROPERTIES on `handle`, logged with `line`.
bool updateProperties(CDeviceHandle& handle, const char* line) {
  DWORD returned = 0;
  const bool sent =
      DeviceIoControl(handle.handle(), IOCTL_DISK_UPDATE_PROPERTIES, nullptr, 0, nullptr, 0, &returned, nullptr) != FALSE;
  VORN_LOG(sent ? LOG_DEBUG : LOG_ERROR, line, outcome(sent));
  return sent;
}

}  // namespace

std::unique_ptr<CKAVAPI> CUtilsImpl::clone() const { return std::make_unique<CUtilsImpl>(*this); }

DWORD CUtilsImpl::platformCode() const { return TSimpleSingleton<CPlatformFactory, 1>::instance().getPlatformCode(); }

std::unique_ptr<CDeviceHandle> CUtilsImpl::ownHandle() const {
  return std::make_unique<CDeviceHandle>(getDevice(), true, GENERIC_READ | GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE);
}

CVersion CUtilsImpl::firmware() const { return DriveFirmware(getDevice()); }

bool CUtilsImpl::firmwareBelow(double version) const { return firmware() < CVersion(version); }

STATUS CUtilsImpl::isWriteProtected(bool& isProtected) {
  isProtected = false;
  if (firmwareBelow(WRITE_PROTECTION_FIRMWARE)) return STATUS_NOT_SUPPORTED;
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  // ownHandle returns the handle closed; the guard opens it for this scope, so isOpen must be
  // checked before a command is sent.
  CDeviceHandleGuard guard(*handle);
  CKAVGetCurrFixConfigCommand config;
  if (!guard.isOpen() || !ExecutePrivateCommand(*handle, config)) return STATUS_COMMUNICATION_FAILURE;
  isProtected = config.isWriteProtected();
  return STATUS_OK;
}

STATUS CUtilsImpl::configureWriteProtection(bool protect, CStatusCallback* status, bool lock) {
  // Each path below completes this proxy once or leaves that to reconnect, never both.
  CStatusCallbackSafeProxy callback(status);
  if (firmwareBelow(WRITE_PROTECTION_FIRMWARE))
    return fail(callback, STATUS_NOT_SUPPORTED, "the command is not supported for this version");
  std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CKAVGetCurrFixConfigCommand current;
  if (handle->openByType(PATH_DEFAULT, -1) == INVALID_HANDLE_VALUE || !ExecutePrivateCommand(*handle, current))
    return fail(callback, STATUS_COMMUNICATION_FAILURE);
  // An unchanged state stops here with 1, so no dismount, reconnect or notice to other processes
  // follows.
  if (current.isLunWriteProtected(0) == protect) {
    VORN_LOG(LOG_DEBUG, "CUtilsImpl::configureWriteProtection - nothing to do, calling &CStatusCallback::onDone");
    callback.onDone(STATUS_OK_ALREADY_IN_STATE);
    return STATUS_OK_ALREADY_IN_STATE;
  }
  // An open handle of our own could stand in the way of locking the volumes, so it is closed
  // first; without lock the same object is opened again below.
  handle->close();
  if (lock) {
    CDiskUtils disk(false);
    if (!disk.umountDisk(*getDevice(), false, false)) return fail(callback, STATUS_DEVICE_LOCK_FAILURE);
    handle.reset(disk.getLockedVolumeHandle(PATH_REMOVABLE));
  }
  if (handle && !handle->isOpen()) handle->openByType(PATH_DEFAULT, -1);
  if (!handle || !handle->isOpen()) return fail(callback, STATUS_COMMUNICATION_FAILURE);
  // The new configuration starts as a copy of the one read, so only LUN 0's protection bit
  // changes: its other flags are masked through and go back as read.
  CKAVSetKavFixConfigCommand set(current);
  const DWORD flags = set.getLunFlags(0);
  set.setLunFlags(0, protect ? flags | CKAVGetCurrFixConfigCommand::WRITE_PROTECTED
                             : flags & ~CKAVGetCurrFixConfigCommand::WRITE_PROTECTED);
  if (!ExecutePrivateCommand(*handle, set)) return fail(callback, STATUS_COMMUNICATION_FAILURE);

  STATUS result = STATUS_OK;
  const DWORD code = platformCode();
  const bool below43 = firmwareBelow(IMMEDIATE_PROTECTION_FIRMWARE);
  // Below 4.3, or on Me and 98 SE, a reconnect makes the change visible: firmware 3.5 on XP passes
  // detachAttach true, firmware 4.5 on Me passes false.
  if (below43 || code == PLATFORM_WINME || code == PLATFORM_WIN98SE) {
    // The handle is released first because reconnect opens its own; reconnect gets the raw status,
    // so the proxy here must stay silent.
    handle.reset();
    // The reconnect completes the callback.
    if (!reconnect(true, below43, status)) result = STATUS_ERROR;
  } else {
    bool ready = CSDKUtils::WaitForReady(*handle);
    // The pulse's own result is not used: the wait after it decides whether 0 or 301 is reported.
    if (ready && TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O)) {
      pulse(*handle);
      ready = CSDKUtils::WaitForReady(*handle);
    }
    if (!ready) result = STATUS_DEVICE_NOT_READY;
    VORN_LOG(ready ? LOG_DEBUG : LOG_ERROR, "CUtilsImpl::configureWriteProtection - %s, calling callback",
             ready ? L"ok" : L"failed");
    if (ready) {
      callback.onDone(STATUS_OK);
    } else {
      callback.onError(result, "error setting device write protection status");
    }
  }
  if (result == STATUS_OK)
    CSDKUtils::notifyTransparentReconnect(getDevice()->getSerial(),
                                          protect ? CKAVEvent::WRITE_PROTECTION_ON : CKAVEvent::WRITE_PROTECTION_OFF, 0);
  return result;
}

STATUS CUtilsImpl::configureWriteProtectionAsync(bool protect, CStatusCallback* status, bool lock) {
  if (!status) return STATUS_WRONG_PARAMETERS;
  // The thread owns its copy: this service may go before it ends.
  std::shared_ptr<CUtilsImpl> copy(static_cast<CUtilsImpl*>(clone().release()));
  // The functor's shared_ptr keeps the clone alive for the call, but status is a bare pointer: the
  // caller must keep it valid until its completion arrives.
  auto* call = new MethodFunctor3<std::shared_ptr<CUtilsImpl>, decltype(&CUtilsImpl::configureWriteProtection), bool,
                                  CStatusCallback*, bool>(copy, &CUtilsImpl::configureWriteProtection, protect, status,
                                                          lock);
  const HANDLE thread = StartFunctionCallThread(call);
  if (!thread) return STATUS_ERROR;
  CloseHandle(thread);
  return STATUS_OK;
}

bool CUtilsImpl::reconnect(bool blocking, bool detachAttach, CStatusCallback* status) {
  const LONG timeout = platformCode() == PLATFORM_WINME ? RECONNECT_TIMEOUT_ME_S : RECONNECT_TIMEOUT_S;
  std::unique_ptr<CDeviceHandle> handle = ownHandle();
  if (handle->openByType(PATH_DEFAULT, -1) == INVALID_HANDLE_VALUE) {
    VORN_LOG(LOG_ERROR, "pHandle.get()");
    CStatusCallbackSafeProxy(status).onError(STATUS_COMMUNICATION_FAILURE, nullptr);
    return false;
  }
  // Ownership of the open handle moves into the call, so it must not be used here afterwards.
  return CSDKUtils::TransparentReconnectDetachAttach(std::move(handle), *getDevice(), timeout, detachAttach, blocking,
                                                     status, nullptr);
}

bool CUtilsImpl::pulse(CDeviceHandle& handle) {
  const DWORD code = platformCode();
  const bool updates = code > PLATFORM_WINXP;
  const bool vista = code == PLATFORM_VISTA;
  // The update is sent before Vista is considered, so on Vista it still goes out and only its
  // failure is overlooked; elsewhere a failure stops before the pulse.
  if (updates && !updateProperties(handle, "Before pulse() XP SP2 send IOCTL_DISK_UPDATE_PROPERTIES %s") && !vista)
    return false;
  CKAVNotRdyRdyPulseCommand command;
  if (!ExecutePrivateCommand(handle, command)) {
    VORN_LOG(LOG_ERROR, "KAV: CUtilsImpl::pulse(): pulse %s", outcome(false));
    return false;
  }
  VORN_LOG(LOG_DEBUG, "KAV: CUtilsImpl::pulse(): pulse %s", outcome(true));
  // Evaluated left to right: without updates the pulse alone counts, and Vista is tested last so
  // that the second update is still sent there.
  return !updates || updateProperties(handle, "After pulse(): XP SP2 send IOCTL_DISK_UPDATE_PROPERTIES %s") || vista;
}

bool CUtilsImpl::pulse() {
  if (platformCode() == PLATFORM_WIN98SE) return false;
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  if (handle->openByType(PATH_DEFAULT, -1) == INVALID_HANDLE_VALUE) return false;
  return pulse(*handle);
}

STATUS CUtilsImpl::format(CDeviceHandle& handle, CFormatConfigFat& config, CProgressCallback* progress,
                          bool pulseAfterwards) {
  CSCSIGetReadyCommand sense;
  if (!SCSIExecutor().executeCommand(handle.handle(), sense)) return STATUS_COMMUNICATION_FAILURE;
  // A unit attention is accepted because it reports a change, such as a new medium, rather than a
  // unit that cannot work.
  if (!sense.isReady() && !sense.isUnitAttention()) return STATUS_WRONG_DEVICE_STATE;
  std::unique_ptr<CFatServices> fat = CFatServices::createFatServices(handle, FAT_SERVICES_AUTO, 0);
  if (!fat) return STATUS_ERROR;
  const STATUS status = fat->format(config, progress, 0);
  // The FAT services were created on this handle, so they go before it is waited on, closed and
  // reopened.
  fat.reset();
  if (status != STATUS_OK) return status;
  const DWORD code = platformCode();
  if (code != PLATFORM_WINME) CSDKUtils::WaitForReady(handle);
  if (!pulseAfterwards || code == PLATFORM_WIN98SE) return STATUS_OK;
  // The handle may belong to a locked volume or the removable path, so it is reopened on the
  // default path for the pulse. The caller's handle is left closed after this, whether the pulse
  // worked or not; without a pulse this method does not close it.
  handle.close();
  handle.openByType(PATH_DEFAULT, -1);
  const bool pulsed = handle.isOpen() && pulse(handle);
  handle.close();
  return pulsed ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

STATUS CUtilsImpl::format(CFormatConfigFat& config, CProgressCallback* progress, bool lock) {
  std::unique_ptr<CDeviceHandle> handle;
  // Without the privilege, or with a platform code up to Me, lock is dropped without an error and
  // the format goes on through a shared handle.
  if (lock && TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O) &&
      platformCode() > PLATFORM_WINME) {
    CDiskUtils disk(false);
    if (!disk.umountDisk(*getDevice(), false, false)) return STATUS_DEVICE_LOCK_FAILURE;
    handle.reset(disk.getLockedVolumeHandle(PATH_REMOVABLE));
  } else {
    handle = ownHandle();
  }
  if (handle && !handle->isOpen()) handle->openByType(PATH_REMOVABLE, -1);
  if (!handle || !handle->isOpen()) return STATUS_COMMUNICATION_FAILURE;
  return format(*handle, config, progress, true);
}

STATUS CUtilsImpl::getDeviceInfoGated(CKAVDeviceInfo& info) {
  // An exact match: generations 4 and 6 are refused alike.
  if (firmware().getGeneration() != GATED_GENERATION) return STATUS_NOT_SUPPORTED;
  return getDeviceInfo(info);
}

STATUS CUtilsImpl::getHwConfigGated(DWORD& config) {
  if (firmware().getGeneration() != GATED_GENERATION) return STATUS_NOT_SUPPORTED;
  return getHwConfig(config);
}

STATUS CUtilsImpl::isAdminMode(bool& admin) const {
  admin = q5::CUtilsImpl(0).isAdminMode();
  return STATUS_OK;
}

STATUS CUtilsImpl::getDeviceInfo(CKAVDeviceInfo& info) {
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  CKavGetDeviceInfoCommand command;
  if (!guard.isOpen() || !ExecutePrivateCommand(*handle, command)) return STATUS_COMMUNICATION_FAILURE;
  for (const DeviceKindFields& kind : kDeviceKinds) {
    if (kind.kind != command.getWord1()) continue;
    info.field1 = kind.field1;
    info.field2 = kind.field2;
    info.field3 = kind.field3;
    return STATUS_OK;
  }
  return STATUS_INTERNAL_ERROR;
}

STATUS CUtilsImpl::getHwConfig(DWORD& config) {
  const std::unique_ptr<CDeviceHandle> handle = ownHandle();
  CDeviceHandleGuard guard(*handle);
  CKAVGetHwConfigCommand command;
  if (!guard.isOpen() || !ExecutePrivateCommand(*handle, command)) return STATUS_COMMUNICATION_FAILURE;
  // Both answers are non-zero, and config is left untouched on failure.
  config = command.getHwFlag() ? HW_FLAG_SET : HW_FLAG_CLEAR;
  return STATUS_OK;
}

}  // namespace vorn::kav
