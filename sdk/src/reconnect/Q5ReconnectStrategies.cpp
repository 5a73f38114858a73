#include "reconnect/Q5ReconnectStrategies.h"

#include "commands/Q5AUXCommands.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "transport/DeviceHandle.h"
#include "transport/PrivateExec.h"
#include "usb/DeviceTreeVisit.h"
#include "usb/Q5ValidationVisitor.h"

namespace vorn {
namespace {

// The detach-attach command's words: ms before the drive leaves, longest
// ms away.
constexpr DWORD DETACH_DELAY_MS = 80;
constexpr DWORD DETACH_LONGEST_MS = 40000;

}  // namespace

bool CQ5TransparentReconnect::execImpl() {
  CDeviceHandle* handle = deviceHandle();
  if (!handle) return false;
  CQ5AUXDetachAttachCmd command(DETACH_DELAY_MS, DETACH_LONGEST_MS, commandFlag());
  return ExecutePrivateCommand(*handle, command);
}

void CQ5TransparentReconnect::reconnectedCallback(const CDeviceParams& params) {
  VORN_LOG(LOG_DEBUG, "CQ5TransparentReconnect::reconnectedCallback - device path: %s",
           params.getStoredPath(PATH_DEFAULT));
  takePaths(params);
}

CQ5TransparentReconnectWriteProtection::CQ5TransparentReconnectWriteProtection(
    std::unique_ptr<CDeviceHandle> handle, CUFDImpl& device, LONG timeoutSeconds, bool commandFlag,
    bool forgetOnFailure, CStatusCallback* callback, const ParameterBlock& parameters)
    : CQ5TransparentReconnectDetachAttach(std::move(handle), device, timeoutSeconds, commandFlag, forgetOnFailure,
                                          callback, &parameters),
      m_writeProtection(parameters[2] != 0) {}

CKAVEvent::event_t CQ5TransparentReconnectWriteProtection::getType() const {
  return m_writeProtection ? CKAVEvent::RECONNECTED_WRITE_PROTECTION_ON : CKAVEvent::RECONNECTED_WRITE_PROTECTION_OFF;
}

CQ5TransparentReconnectNonAdmin::CQ5TransparentReconnectNonAdmin(CUFDImpl& device, LONG timeoutSeconds,
                                                                 CStatusCallback* callback,
                                                                 const ParameterBlock* parameters)
    : CTransparentReconnect(nullptr, device, timeoutSeconds, false, false, callback, parameters) {}

bool CQ5TransparentReconnectNonAdmin::execImpl() {
  usb::CQ5CompSwitchTriggerVisitor visitor(device().serialNumber());
  usb::CDeviceTreeVisit().Visit(visitor);
  return visitor.isFound();
}

}  // namespace vorn
