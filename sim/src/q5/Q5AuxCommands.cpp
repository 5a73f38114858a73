// Q5 auxiliary commands (AUX).
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "FirmwareTables.h"
#include "platform/Machine.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint32_t kFwVersionLength = 24;
constexpr std::uint32_t kErrorCodeLength = 512;
constexpr std::size_t kErrorTextAt = 4;

// Error bit of the pulse: the domain has no LUN.
constexpr VendorStatus kPulseNoLun = 1;

// Parameter byte 0 the domain: its LUN answers not ready for the knob's
// time, then reports one unit attention.
VendorStatus readyNotReadyPulse(VendorContext& context, VendorCommand& command) {
  const std::size_t index = command.params[0];
  if (index >= context.luns.size()) return kPulseNoLun;
  Lun& lun = context.luns[index];
  const std::uint32_t ms = context.firmware.pulseNotReadyMs;
  if (ms == 0) {
    lun.raiseUnitAttention();
  } else {
    lun.pulseNotReady(platform::Machine::instance().clock().nowMs() + ms);
  }
  return 0;
}

// The firmware text, zero-padded to 24 bytes.
VendorStatus getFwVersion(VendorContext& context, VendorCommand& command) {
  std::fill(command.data.begin(), command.data.end(), 0);
  const std::string& text = context.identity.firmware;
  std::copy_n(text.begin(), std::min<std::size_t>(text.size(), kFwVersionLength), command.data.begin());
  return 0;
}

// Byte 0 the last error (32 bits), from byte 4 its text, zero-terminated.
VendorStatus getErrorCode(VendorContext& context, VendorCommand& command) {
  std::fill(command.data.begin(), command.data.end(), 0);
  const std::uint32_t error = context.firmware.lastError;
  putLe32(command.data, 0, error);
  char text[64];
  if (error == 0) {
    std::snprintf(text, sizeof text, "No error");
  } else {
    std::snprintf(text, sizeof text, "Command 0x%04X failed with status 0x%04X", error >> 16, error & 0xFFFF);
  }
  const std::string_view view(text);
  std::copy(view.begin(), view.end(), command.data.begin() + kErrorTextAt);
  return 0;
}

}  // namespace

void addQ5AuxCommands(VendorTable& table) {
  table.add({0x100, "AUX__Ready_Not_Ready_Pulse", DataRule::none(), readyNotReadyPulse});
  table.add({0x101, "AUX__Detach_Attach", DataRule::out(kDetachAttachLength), detachAttach});
  table.add({0x102, "AUX__Get_Error_Code", DataRule::in(kErrorCodeLength), getErrorCode});
  table.add({0x103, "AUX__Get_Fw_Version", DataRule::in(kFwVersionLength), getFwVersion});
}

}  // namespace sim
