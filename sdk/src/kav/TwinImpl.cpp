/*
 * Pairs a host id with the drive, opens and closes the deposit's secure side with such a pairing,
 * and switches the drive between CD only and CD with deposit. Pairing and verification run inside
 * a CTwinsSession, a secure session tied to one open handle; the plain queries go straight to the
 * drive. enterWithTwin() and exitTwin() both ask checkDeposit() for the current state and then
 * share verifyTwinId(). configureSecure() wraps switchMode() so that its many exits produce one
 * callback, and configureSecureAsync() runs the same path on a thread with a copy of the service.
 */
#include "kav/TwinImpl.h"

#include <algorithm>

#include "commands/KAVDeviceCommands.h"
#include "commands/KAVTwinCommands.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "discovery/KAVEvent.h"
#include "kav/DepositImpl.h"
#include "kav/DepositSize.h"
#include "kav/DriveFirmware.h"
#include "kav/UtilsImpl.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "reconnect/KAVReconnectStrategies.h"
#include "reconnect/TransparentReconnectionsManager.h"
#include "session/ExecuteInSecureSession.h"
#include "session/KAVSecureSession.h"
#include "session/SecureSession.h"
#include "traits/DriveHandle.h"
#include "transport/PrivateExec.h"
#include "vorn/DiskUtils.h"
#include "vorn/FormatConfig.h"
#include "vorn/FunctionCall.h"
#include "vorn/SDKUtils.h"
#include "vorn/SecureBuffer.h"
#include "vorn/StringConvertorFactory.h"

namespace vorn::kav {

namespace {

constexpr LONG CD_EJECT_TIMEOUT_S = 20;
constexpr int GATED_GENERATION = 5;
constexpr DWORD PAIRED_WORD = 5;
constexpr DWORD MOST_WORD = 6;
constexpr DWORD CD_SIZE_WORD = 3;

using CExpandedPcId = TSecureArray<BYTE, EXPANDED_PC_ID_SIZE>;

const CPlatformFactory& platform() { return TSimpleSingleton<CPlatformFactory, 1>::instance(); }

// Null without a device, and also when the service found under that name has another type, so
// callers need a single check.
template <class Service>
Service* serviceOf(CUFDImpl* device) {
  return device ? dynamic_cast<Service*>(device->queryService(Service::NAME)) : nullptr;
}

// The drive's random twins session on `handle` for a scope: opened and
// started (0x352) when made, closed when it goes.
class CTwinsSession {
 public:
  CTwinsSession(CUFDImpl& device, CDeviceHandle& handle)
      : m_session(&device), m_handle(handle), m_scope(m_session, handle, m_init) {}

  bool isOpen() const { return m_scope.isOpen(); }
  // `command` in the session, its data enciphered (out) or deciphered (in):
  // 0 or 200.
  STATUS run(CPrivateCommand& command) {
    return ExecuteInSecureSession(command, m_handle, m_init, m_session) == STATUS_OK ? STATUS_OK
                                                                                     : STATUS_COMMUNICATION_FAILURE;
  }

 private:
  CKAVSecureSession m_session;
  CDeviceHandle& m_handle;
  CKAVInitRndTwinsSecSessionCommand m_init;
  // Declared last because it is built from the session, the handle and the init command. Members
  // are destroyed in reverse, so the scope ends while those still exist.
  CSecureSessionScope m_scope;
};

// One completion for the caller: 0 and 1 are done, the rest errors.
STATUS report(CStatusCallback* status, STATUS result) {
  // The result is also returned unchanged, so a caller without a callback learns the same outcome.
  CStatusCallbackSafeProxy callback(status);
  if (result == STATUS_OK || result == STATUS_OK_ALREADY_IN_STATE)
    callback.onDone(result);
  else
    callback.onError(result, nullptr);
  return result;
}

}  // namespace

std::unique_ptr<CKAVAPI> CTwinImpl::clone() const { return std::make_unique<CTwinImpl>(*this); }

STATUS CTwinImpl::expandPCID(const BYTE* pcId, BYTE* expanded) {
  if (!pcId || !expanded) return STATUS_WRONG_PARAMETERS;
  ExpandPCID(pcId, expanded);
  return STATUS_OK;
}

// Stores the password under the expanded PC id and reads back the drive's twin id, both in one
// session. pKAVID is written only when everything succeeded.
STATUS CTwinImpl::pair(LPCWSTR szDepositPassword, const BYTE* pPCID, BYTE* pKAVID) {
  kav_assert(szDepositPassword != NULL && pPCID != NULL && pKAVID != NULL);
  if (!szDepositPassword || !pPCID || !pKAVID) return STATUS_WRONG_PARAMETERS;
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  // Before any command: the drive must not be sent a block that was never filled.
  const std::unique_ptr<ICharStringConvertor> password = CreatePasswordConvertor(szDepositPassword);
  // The converted text is passed on below as a raw byte block, so one shorter than a deposit
  // record is refused.
  if (!password || password->getStatus() != STATUS_OK || password->getSize() < KAV_DEPOSIT_RECORD_SIZE)
    return STATUS_STRING_CONVERSION_ERROR;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  CTwinsSession session(*getDevice(), handle);
  if (!session.isOpen()) return STATUS_AUTHENTICATION_FAILURE;
  CExpandedPcId expanded{};
  ExpandPCID(pPCID, expanded.data());
  CKAVSetUserPasswordCommand set(expanded.data(), reinterpret_cast<const BYTE*>(password->getData()));
  CKAVGetTwinIdCommand get;
  // The order matters: the id is requested only after the drive has taken the password, since the
  // first failure skips the second command.
  if (session.run(set) != STATUS_OK || session.run(get) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
  const BYTE* twinId = ReplyBytes(get, 0, TWIN_ID_SIZE);
  if (!twinId) return STATUS_COMMUNICATION_FAILURE;
  std::copy_n(twinId, TWIN_ID_SIZE, pKAVID);
  return STATUS_OK;
}

// Serves both directions: enterWithTwin() passes the expanded PC id and the twin id, exitTwin()
// passes null for both.
STATUS CTwinImpl::verifyTwinId(const BYTE* expandedPcId, const BYTE* twinId) {
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  // The unmount comes before the drive handle is opened, and a failure ends the call before any
  // session is started.
  if (platform().getPrivilege(PRIVILEGE_D)) {
    CDiskUtils disk(false);
    if (!disk.umountDisk(*getDevice(), true, true)) return STATUS_DEVICE_LOCK_FAILURE;
  }
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) return STATUS_COMMUNICATION_FAILURE;
  CTwinsSession session(*getDevice(), handle);
  if (!session.isOpen()) return STATUS_AUTHENTICATION_FAILURE;
  CKAVVerifyTwinIdCommand verify(expandedPcId, twinId);
  return session.run(verify);
}

// Tells the states apart for its callers: STATUS_ERROR without a deposit service,
// STATUS_WRONG_DEVICE_STATE for a deposit that is not configured, otherwise the answer of
// isLoggedIn(). `secure` has meaning only with STATUS_OK.
STATUS CTwinImpl::checkDeposit(bool& secure) {
  CDepositImpl* deposit = serviceOf<CDepositImpl>(getDevice());
  if (!deposit) return STATUS_ERROR;
  bool configured = false;
  if (const STATUS status = deposit->isConfigured(configured); status != STATUS_OK) return status;
  if (!configured) return STATUS_WRONG_DEVICE_STATE;
  return deposit->isLoggedIn(secure);
}

STATUS CTwinImpl::enterWithTwin(const BYTE* pPCID, const BYTE* pKAVID) {
  kav_assert(pPCID != NULL && pKAVID != NULL);
  if (!pPCID || !pKAVID) return STATUS_WRONG_PARAMETERS;
  bool secure = false;
  // When the secure side is already open this returns STATUS_OK, with no command for the twin and
  // no notification.
  if (const STATUS status = checkDeposit(secure); status != STATUS_OK || secure) return status;
  CExpandedPcId expanded{};
  ExpandPCID(pPCID, expanded.data());
  const STATUS status = verifyTwinId(expanded.data(), pKAVID);
  // Announced only after the drive accepted the ids. The device is known to exist here, because
  // verifyTwinId() fails without one.
  if (status == STATUS_OK)
    CSDKUtils::notifyTransparentReconnect(getDevice()->getSerial(), CKAVEvent::SECURE_AREA_OPENED, 0);
  return status;
}

STATUS CTwinImpl::exitTwin() {
  bool secure = false;
  // Mirrors enterWithTwin(): a side that is already closed counts as success and is not announced
  // again.
  if (const STATUS status = checkDeposit(secure); status != STATUS_OK || !secure) return status;
  const STATUS status = verifyTwinId(nullptr, nullptr);
  if (status == STATUS_OK)
    CSDKUtils::notifyTransparentReconnect(getDevice()->getSerial(), CKAVEvent::SECURE_AREA_CLOSED, 0);
  return status;
}

STATUS CTwinImpl::getTwinConfiguration(DWORD& paired, DWORD& most) {
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  CKAVGetConfigurationCommand configuration;
  if (!handle.isOpen() || !ExecutePrivateCommand(handle, configuration)) return STATUS_COMMUNICATION_FAILURE;
  // ReplyDword() takes a byte offset, so words 5 and 6 are read at 20 and 24. Both outputs stay
  // untouched when the command fails.
  paired = ReplyDword(configuration, 4 * PAIRED_WORD);
  most = ReplyDword(configuration, 4 * MOST_WORD);
  return STATUS_OK;
}

STATUS CTwinImpl::getNextNoaDelay(DWORD& delay) {
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  CKAVGetNextNoaDelayCommand command;
  if (!handle.isOpen() || !ExecutePrivateCommand(handle, command)) return STATUS_COMMUNICATION_FAILURE;
  delay = command.getWord0();
  return STATUS_OK;
}

STATUS CTwinImpl::getNextNoaDelayGated(DWORD& delay) {
  // Checked before getNextNoaDelay() opens its handle, though DriveFirmware() may itself ask the
  // drive for its version.
  if (DriveFirmware(getDevice()).getGeneration() != GATED_GENERATION) return STATUS_NOT_SUPPORTED;
  return getNextNoaDelay(delay);
}

STATUS CTwinImpl::reconnectAfterEject(CStatusCallback* status) {
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CUFDImpl& device = *getDevice();
  // Only a drive with a CD interface, on a platform without PRIVILEGE_S, has an eject registered,
  // with a limit of 20 seconds. In the other cases there is nothing to wait for and success is
  // reported at once.
  if (!platform().getPrivilege(PRIVILEGE_S) && (device.interfaceTypes() & INTERFACE_CDROM)) {
    auto eject = std::make_unique<CTransparentReconnectCDEject>(nullptr, device, CD_EJECT_TIMEOUT_S, false, true,
                                                                status);
    const bool registered = TSimpleSingleton<CTransparentReconnectionsManager, 1>::instance().Register(
        std::move(eject), device.serialNumber(), !status);
    return registered ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
  }
  if (status) {
    // Closing the thread's handle does not stop the thread; the callback is still delivered.
    if (HANDLE thread = StartStatusCallbackThread(status, &CStatusCallback::onDone, STATUS_OK)) CloseHandle(thread);
  }
  return STATUS_OK;
}

STATUS CTwinImpl::reconnectAsRemovable(CStatusCallback* status) {
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  auto handle = std::make_unique<CDeviceHandle>(getDevice(), true, GENERIC_READ | GENERIC_WRITE,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE);
  return CSDKUtils::ReconnectAsRemovable(handle, *getDevice(), status) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
}

STATUS CTwinImpl::configureSecure(bool withSecure, bool format, CStatusCallback* status) {
  VORN_LOG(LOG_DEBUG, "CTwinImpl::configureSecure --- enter");
  // switchMode() learns only whether a callback exists and never calls it, which leaves report()
  // as the one place where the caller is notified.
  const STATUS result = report(status, switchMode(withSecure, format, status != nullptr));
  VORN_LOG(LOG_DEBUG, "CTwinImpl::configureSecure --- exit");
  return result;
}

// Works in three stages: checks that refuse the request, commands that change the mode, then a
// reconnect with an optional format.
STATUS CTwinImpl::switchMode(bool withSecure, bool format, bool hasCallback) {
  CUtilsImpl* utils = serviceOf<CUtilsImpl>(getDevice());
  bool isProtected = false;
  // Below firmware "3.0" the drive has no write protection to ask for.
  const STATUS protection = utils ? utils->isWriteProtected(isProtected) : STATUS_ERROR;
  // A missing utils service arrives here as STATUS_ERROR and returns. Past this point both `utils`
  // and the device are non-null, which the lines below rely on.
  if (protection != STATUS_OK && protection != STATUS_NOT_SUPPORTED) {
    VORN_LOG(LOG_ERROR, "CTwinImpl::configureSecure - unable to execute command");
    return STATUS_COMMUNICATION_FAILURE;
  }
  if (isProtected) return STATUS_DEVICE_WRITE_PROTECTED;

  CDriveHandle handle(*getDevice());
  CKAVGetConfigurationCommand configuration;
  if (!handle.isOpen() || !ExecutePrivateCommand(handle, configuration)) return STATUS_COMMUNICATION_FAILURE;
  if (configuration.getMode() == CKAVGetConfigurationCommand::MODE_REMOVABLE) return STATUS_WRONG_DEVICE_STATE;
  const DWORD target = withSecure ? MODE_CD_AND_DEPOSIT : MODE_CD;
  // Tested before the format rule, so a format request on a drive already in the target mode
  // returns this status and formats nothing.
  if (configuration.getMode() == target) return STATUS_OK_ALREADY_IN_STATE;
  // Formatting is only done by a direct call without callback and without
  // secure: refused before anything changes.
  if (format && (withSecure || hasCallback)) return STATUS_FORMAT_FAILURE;
  if (!withSecure) {
    // As the deposit's own configure: not while its side is shown.
    bool secure = false;
    const STATUS deposit = checkDeposit(secure);
    if (deposit == STATUS_OK && secure) return STATUS_WRONG_DEVICE_STATE;
    // checkDeposit() answers STATUS_WRONG_DEVICE_STATE for a deposit that is not configured. That
    // is no obstacle when the deposit is to be removed, so only other errors stop the switch.
    if (deposit != STATUS_OK && deposit != STATUS_WRONG_DEVICE_STATE) return deposit;
  }

  // The CD size from the reply just read, word 3 at byte 12, is sent back so that the switch keeps
  // it. The refusals stand above because this is the first command that sets the configuration.
  CKAVSetConfigurationCommand set(target, ReplyDword(configuration, 4 * CD_SIZE_WORD));
  if (!ExecutePrivateCommand(handle, set)) return STATUS_COMMUNICATION_FAILURE;
  if (!withSecure) {
    // Leaving the deposit mode also configures the deposit with size 0 and no password. The
    // command must be adapted to the firmware before it is sent.
    CKAVDepositConfigureCommand remove(0, nullptr);
    remove.adaptToFirmware(DriveFirmware(getDevice()));
    if (!ExecutePrivateCommand(handle, remove)) return STATUS_COMMUNICATION_FAILURE;
  }
  // CalcDepositSize() trusts the record's cached values unless one is 0, so they are read again
  // after the mode change.
  if (ReadDepositParams(handle) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;

  STATUS result = utils->reconnect(true, true, nullptr) ? STATUS_OK : STATUS_COMMUNICATION_FAILURE;
  // Past this line the request is a direct call to CD mode without a callback; other format
  // requests were refused earlier.
  if (!format) return result;
  // The handle dates from before the reconnect, so it is closed and opened anew on the removable
  // path, and the drive must report ready before it is formatted.
  handle.close();
  if (handle.openByType(PATH_REMOVABLE, -1) == INVALID_HANDLE_VALUE || !CSDKUtils::WaitForReady(handle))
    return STATUS_FORMAT_FAILURE;
  CFormatConfigFat config;
  result = CUtilsImpl(getDevice()).format(handle, config, nullptr, true);
  return result;
}

STATUS CTwinImpl::configureSecureAsync(bool withSecure, bool format, CStatusCallback* status) {
  // The outcome of the switch reaches the caller only through the callback, so a call without one
  // is refused.
  if (!status) return STATUS_WRONG_PARAMETERS;
  // The thread owns its copy: this service may go before it ends.
  std::shared_ptr<CTwinImpl> copy(static_cast<CTwinImpl*>(clone().release()));
  // The functor holds a shared pointer to the copy, which keeps the service alive while the thread
  // runs. As a callback is present, a format request that passes the earlier checks ends in
  // STATUS_FORMAT_FAILURE.
  auto* call = new MethodFunctor3<std::shared_ptr<CTwinImpl>, decltype(&CTwinImpl::configureSecure), bool, bool,
                                  CStatusCallback*>(copy, &CTwinImpl::configureSecure, withSecure, format, status);
  const HANDLE thread = StartFunctionCallThread(call);
  if (!thread) return STATUS_ERROR;
  // Gives up the handle, not the thread. STATUS_OK therefore means started, not finished.
  CloseHandle(thread);
  return STATUS_OK;
}

}  // namespace vorn::kav
