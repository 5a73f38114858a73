// Start and stop of the device SDK.
#pragma once

#include <ostream>
#include <windows.h>

#include "vorn/LogLevel.h"
#include "vorn/Status.h"

namespace vorn {

// Init flag: talk to every drive by HID reports, never by SCSI pass-through.
// Only the flags of the first successful init take effect.
inline constexpr DWORD FORCE_HID_USAGE = 0x800;

// Reference counted: every init must be matched by one fini. The first init
// creates the SDK's process-wide objects; the last fini stops device polling
// and drops every device object; the objects themselves live until the
// process exits. Calls are serialised; call them from the application's
// thread, not from an SDK callback.
class SDK {
 public:
  // Checks the operating system (STATUS_OS_NOT_SUPPORTED below Windows 2000
  // SP4, STATUS_OLD_USB_STORAGE_DRIVER for a USB storage driver older than
  // 5.0.2195.4456 on Windows 2000 SP4 and XP before SP2; either leaves
  // everything unchanged), then counts the call and applies the log
  // settings. logMask is a set of LogLevel bits, 0 for the default (errors,
  // or everything when the registry value "Logger" is 1). logStream, when not
  // null, receives the log lines instead of the debugger output; it must
  // outlive the process's use of the SDK, and only the first init's choice of
  // output counts.
  static STATUS init(const DWORD& flags, DWORD logMask, std::wostream* logStream);
  static STATUS init(const DWORD& flags, DWORD logMask);
  // An unmatched fini is logged and changes nothing.
  static void fini();

  SDK() = delete;
};

}  // namespace vorn
