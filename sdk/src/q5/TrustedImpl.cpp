/*
 * Lets a private area be opened with a pair of ids in place of the password. createDeviceId sends
 * the expanded PC id and the password's digest and gets a host id back; login later sends the PC
 * id with that host id. Both validate the domain, get a handle and refuse an area that is not
 * configured before their own command goes out. Neither method stores the ids, so the caller has
 * to keep them.
 */
#include "q5/TrustedImpl.h"

#include <algorithm>

#include "commands/Q5TrustedHostCommands.h"
#include "core/ServiceOf.h"
#include "logger/Log.h"
#include "q5/ConfigServiceImpl.h"
#include "q5/OwnHandle.h"
#include "q5/UtilsImpl.h"
#include "transport/DeviceHandleGuard.h"
#include "vorn/SecureBuffer.h"
#include "vorn/StringConvertor.h"

namespace vorn::q5 {

namespace {

using CExpandedPcId = TSecureArray<BYTE, CTrustedImpl::EXPANDED_PC_ID_SIZE>;

}  // namespace

CTrustedImpl::CTrustedImpl(WORD version, CUFDImpl* device) : CPrivateAreaImpl(SERVICE_ID, version, device) {}

std::unique_ptr<CKAVAPI> CTrustedImpl::clone() const { return std::make_unique<CTrustedImpl>(*this); }

// Needs two commands: the first has the drive make the id, the second reads it back. hostId must
// have room for HOST_ID_SIZE bytes and is written on success alone.
STATUS CTrustedImpl::createDeviceId(CDomainAddress& address, LPCWSTR password, const BYTE* pcId, BYTE* hostId) {
  if (!password || !pcId || !hostId) {
    VORN_LOG(LOG_ERROR, "Q5: CTrustedImpl::createDeviceId(): Null pointer parameter");
    return STATUS_WRONG_PARAMETERS;
  }
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), index, DT_REMOVABLE);
      status != STATUS_OK)
    return status;
  COwnHandle handle(getDevice());
  CDeviceHandleGuard guard(handle);
  if (!guard.isOpen()) {
    VORN_LOG(LOG_ERROR, "Q5: CTrustedImpl::createDeviceId(): Opening handle to device failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  bool configured = false;
  if (const STATUS status = isConfigured(handle, address, configured); status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CTrustedImpl::createDeviceId(): failed to test if configured");
    return status;
  }
  if (!configured) return STATUS_CONFIGURATION_ERROR;
  CExpandedPcId expanded{};
  // The result can be dropped: it reports null pointers, and both are ruled out by now.
  expandPCID(expanded.data(), pcId);
  const CMD5Convertor digest(password);
  // A password that does not convert stops here, before the drive has been asked to make an id.
  if (digest.getStatus() != STATUS_OK) return STATUS_STRING_CONVERSION_ERROR;

  CPrivateAreaExec exec(getDevice());
  CQ5_TH_CreateTrustedHostID_Cmd create(index, expanded.data(), digest.getData());
  CQ5_TH_GetTrustedHostID_Cmd get(index);
  STATUS status = exec(address, create, handle);
  if (status == STATUS_OK) status = exec(address, get, handle);
  // A read that succeeds can still yield no id; the null then becomes STATUS_COMMUNICATION_FAILURE
  // below, as status itself is OK.
  const BYTE* made = status == STATUS_OK ? get.getTrustedHostID() : nullptr;
  if (!made) {
    VORN_LOG(LOG_ERROR, "Q5: CTrustedImpl::createDeviceId(): Execution private commands failure");
    return status != STATUS_OK ? status : STATUS_COMMUNICATION_FAILURE;
  }
  std::copy_n(made, HOST_ID_SIZE, hostId);
  VORN_LOG(LOG_DEBUG, "Q5: CTrustedImpl::createDeviceId(): Succeeded");
  return STATUS_OK;
}

STATUS CTrustedImpl::login(CDomainAddress& address, const BYTE* pcId, const BYTE* hostId, bool lock) {
  if (!pcId || !hostId) {
    VORN_LOG(LOG_ERROR, "Q5: CTrustedImpl::login(): Null pointer parameter");
    return STATUS_WRONG_PARAMETERS;
  }
  const BYTE index = address.resolveIndex(*getDevice());
  if (const STATUS status = CConfigServiceImpl::ValidateDomain(getDevice(), index, DT_REMOVABLE);
      status != STATUS_OK)
    return status;
  auto* utils = ServiceOf<CUtilsImpl>(getDevice());
  if (!utils) return STATUS_ERROR;
  // The call owns the handle: a locked one unlocks the volumes when it goes.
  std::unique_ptr<CDeviceHandle> handle;
  if (const STATUS status = utils->getLockedHandle(address, handle, lock, false); status != STATUS_OK) return status;
  bool configured = false;
  if (const STATUS status = isConfigured(*handle, address, configured); status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CTrustedImpl::login(): failed to test if configured");
    return status;
  }
  if (!configured) return STATUS_CONFIGURATION_ERROR;
  bool loggedIn = false;
  if (const STATUS status = isLoggedIn(*handle, address, loggedIn); status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CTrustedImpl::login(): failed to test if logged in");
    return status;
  }
  // An area already open counts as success: the ids are not sent and the volume is not pulsed.
  if (loggedIn) return STATUS_OK;
  CExpandedPcId expanded{};
  expandPCID(expanded.data(), pcId);
  // pcId is expanded as in createDeviceId, so the drive gets the same bytes for the same PC id.
  CQ5_TH_OpenPrivateArea_Cmd command(index, expanded.data(), hostId);
  CPrivateAreaExec exec(getDevice());
  if (const STATUS status = exec(address, command, *handle); status != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "Q5: CTrustedImpl::login(): Execution private command failure");
    return status;
  }
  // The area is open by now, so a failed pulse does not undo the login; it gets a status of its
  // own that sets it apart from a refused command.
  const STATUS result = utils->pulse(address, *handle) == STATUS_OK ? STATUS_OK : STATUS_FILE_SYSTEM_REFRESH_FAILURE;
  VORN_LOG(LOG_DEBUG, "Q5: CTrustedImpl::login(): login status is %s", StatusToString(result));
  return result;
}

// Null-checked front to ExpandPCID, which takes its arguments the other way round. The expanded
// buffer must hold EXPANDED_PC_ID_SIZE bytes.
STATUS CTrustedImpl::expandPCID(BYTE* expanded, const BYTE* pcId) {
  if (!expanded || !pcId) return STATUS_WRONG_PARAMETERS;
  ExpandPCID(pcId, expanded);
  return STATUS_OK;
}

}  // namespace vorn::q5
