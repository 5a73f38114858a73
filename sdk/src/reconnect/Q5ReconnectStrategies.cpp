/*
 * Takes a drive off the bus and back, either with a private command over an open handle or through
 * a visit of the USB device tree, then merges the returning drive's paths into its record.
 * execImpl only starts the change; for a counted connection the base class runs
 * reconnectedCallback first and signal after it. The constructors fix how many events to wait for.
 * The variant without a handle begins with a connection count of zero and learns the real one in
 * signal, from the drive itself.
 */
#include "reconnect/Q5ReconnectStrategies.h"

#include <algorithm>

#include "commands/Q5AUXCommands.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "transport/DeviceHandle.h"
#include "transport/PrivateExec.h"
#include "usb/DeviceTreeVisit.h"
#include "usb/Q5ValidationVisitor.h"
#include "vorn/SDKUtils.h"

namespace vorn {
namespace {

// The detach-attach command's words: ms before the drive leaves, longest
// ms away.
constexpr DWORD DETACH_DELAY_MS = 80;
constexpr DWORD DETACH_LONGEST_MS = 40000;

}  // namespace

bool CQ5TransparentReconnect::execImpl() {
  CDeviceHandle* handle = deviceHandle();
  // Without a handle there is nothing to send the command through; exec then returns
  // STATUS_COMMUNICATION_FAILURE and does not wait.
  if (!handle) return false;
  CQ5AUXDetachAttachCmd command(DETACH_DELAY_MS, DETACH_LONGEST_MS, commandFlag());
  return ExecutePrivateCommand(*handle, command);
}

void CQ5TransparentReconnect::reconnectedCallback(CDeviceParams& params) {
  VORN_LOG(LOG_DEBUG, "CQ5TransparentReconnect::reconnectedCallback - device path: %s",
           params.getStoredPath(PATH_DEFAULT).c_str());
  takePaths(params);
}

CQ5TransparentReconnectDetachAttach::CQ5TransparentReconnectDetachAttach(std::unique_ptr<CDeviceHandle> handle,
                                                                         CUFDImpl& device, LONG timeoutSeconds,
                                                                         bool commandFlag, bool forgetOnFailure,
                                                                         CStatusCallback* callback,
                                                                         const ParameterBlock* parameters)
    : CQ5TransparentReconnect(std::move(handle), device, timeoutSeconds, commandFlag, forgetOnFailure, callback,
                              parameters) {
  // Runs after the base constructor has copied the parameter block, so byte 1 of a caller's block
  // is overwritten here while its other bytes stay.
  setExpectedCounts(counts(factsOf(device)));
}

// A record with three letters gives {1, 3}, one without letters {1, 1}.
CTransparentReconnect::Counts CQ5TransparentReconnectDetachAttach::counts(const CountFacts& facts) {
  // A letterless record still waits for one connection.
  return {1, std::max<LONG>(facts.letters, 1)};
}

CKAVEvent::event_t CQ5TransparentReconnectWriteProtection::getType() const {
  return parameters()[2] != 0 ? CKAVEvent::RECONNECTED_WRITE_PROTECTION_ON : CKAVEvent::RECONNECTED_WRITE_PROTECTION_OFF;
}

CQ5TransparentReconnectNonAdmin::CQ5TransparentReconnectNonAdmin(CUFDImpl& device, LONG timeoutSeconds,
                                                                 CStatusCallback* callback,
                                                                 const ParameterBlock* parameters)
    : CTransparentReconnect(nullptr, device, timeoutSeconds, false, false, callback, parameters) {
  // The zero connection count marks the total as not yet known; signal replaces it at the first
  // HID arrival.
  setExpectedCounts(counts());
}

CTransparentReconnect::Counts CQ5TransparentReconnectNonAdmin::counts() { return {1, 0}; }

bool CQ5TransparentReconnectNonAdmin::execImpl() {
  // True means only that the visitor found the drive. Whether it comes back is settled by the wait
  // in exec.
  usb::CQ5CompSwitchTriggerVisitor visitor(device().serialNumber());
  usb::CDeviceTreeVisit().Visit(visitor);
  return visitor.isFound();
}

void CQ5TransparentReconnectNonAdmin::reconnectedCallback(CDeviceParams& params) {
  const DWORD types = params.interfaceTypes();
  // A HID arrival overwrites the default path even when an earlier arrival has set one, unlike
  // takePaths, which keeps the first.
  if (types & INTERFACE_HID) {
    const std::wstring defaultPath = params.getStoredPath(PATH_DEFAULT);
    if (!defaultPath.empty()) device().setPath(defaultPath.c_str(), PATH_DEFAULT);
  }
  const std::wstring typePath = types ? params.getStoredPath(types) : std::wstring();
  if (!typePath.empty()) device().setPath(typePath.c_str(), types);
  // The drive came back composite: its services answer over HID now.
  if (types & INTERFACE_HID) device().rebuildServices();
  VORN_LOG(LOG_DEBUG, "CQ5TransparentReconnectNonAdmin::reconnectedCallback - device path: %s",
           params.getStoredPath(PATH_DEFAULT).c_str());
}

bool CQ5TransparentReconnectNonAdmin::signal(CUFDImpl& device) {
  VORN_LOG(LOG_DEBUG, "CQ5TransparentReconnectNonAdmin::signal - device reconnected %d type %d", connections(),
           device.interfaceTypes());
  // This tests the record's types, into which onConnection has already merged the event's. An
  // arrival turned away here still stays in the connection count.
  if (!(device.interfaceTypes() & INTERFACE_HID)) return false;
  if (expectedConnections() == 0) {
    DWORD luns = 0;
    // On failure the expected count remains zero, so the next connection asks the drive again.
    if (CSDKUtils::getLunsNum(device, luns) != STATUS_OK) {
      VORN_LOG(LOG_DEBUG,
               "CQ5TransparentReconnectNonAdmin::signal - Failed to get luns number from device after HID connect "
               "event");
      return false;
    }
    // With 2 LUNs the total becomes 3: if the HID interface came first, two more connections are
    // needed.
    setExpectedConnections(static_cast<LONG>(luns) + 1);
  }
  return CTransparentReconnect::signal(device);
}

}  // namespace vorn
