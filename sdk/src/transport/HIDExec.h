// Private commands over a drive's HID interface: the report protocol.
#pragma once

#include <windows.h>

#include "core/ThreadMutex.h"
#include "transport/HIDTransport.h"

namespace vorn {

class CDeviceHandle;
class CHIDCommand;
class CPrivateCommand;

// The protocol of one command, in 63-byte reports (byte 0 the report id 0,
// then 62 payload bytes): the command report carrying the block, the data
// reports of the data phase (host to device, or device to host), then the
// status report, whose payload bytes 2-3 must echo the code and 6-7 be 0.
// A failure once the command report is out resets the drive's HID
// interface, so that the next command starts clean.
//
// Thread-safe: a command runs under the drive's named HID mutex and, because
// every drive's replies come through one reply queue, one at a time in the
// process. The process has one executor (the platform factory's slot).
class CHIDExec : public IHIDTransport {
 public:
  static constexpr DWORD REPORT_SIZE = 63;
  static constexpr DWORD PAYLOAD_SIZE = REPORT_SIZE - 1;
  // Status report fields (report byte offsets, after the report id).
  static constexpr DWORD STATUS_CODE_OFFSET = 3;
  static constexpr DWORD STATUS_WORD_OFFSET = 7;
  static constexpr DWORD STATUS_TRANSFERRED_OFFSET = 9;

  static WORD wordAt(const BYTE* report, DWORD offset) {
    return static_cast<WORD>(report[offset] | report[offset + 1] << 8);
  }
  // Whether `report` has the form of the status report of command `code`:
  // the code echoed and nothing but the status word and the count beside it.
  static bool isStatusReportOf(const BYTE* report, DWORD size, WORD code);

  ~CHIDExec() override;

  // Wraps the command in its HID block and runs the protocol.
  bool execute(CDeviceHandle& handle, CPrivateCommand& command) override;
  // Runs the protocol for `command` on the drive of `handle`, which is open
  // on the drive's HID interface. Blocks for the command; true when the
  // status report says success. Replies land in the private command.
  bool operator()(CDeviceHandle& handle, CHIDCommand& command);

  // The report primitives, in the order the protocol calls them.
  virtual void prepareCommand(CHIDCommand& command) = 0;
  // Writes one 63-byte report on `handle`; with `repliesExpected` above 0 a
  // reader for that many input reports is in place before the write.
  virtual bool writeReport(CDeviceHandle& handle, const BYTE* report, CHIDCommand& command, DWORD repliesExpected) = 0;
  // Takes the next input report of the command into `buffer` (at most
  // `size` bytes) within `timeoutMs` (INFINITE: as long as the command's
  // reader may still deliver one).
  virtual bool readReport(HANDLE handle, BYTE* buffer, DWORD size, DWORD timeoutMs) = 0;
  // Ends the command: its reader is stopped and waited for, and whatever it
  // left is dropped, so that the next command sees only its own replies.
  virtual void endCommand() = 0;

 private:
  bool runProtocol(CDeviceHandle& handle, CHIDCommand& command);
  // Resets the drive's HID interface; answers false.
  static bool resetAndFail(CDeviceHandle& handle);

  CThreadMutex m_commandLock;
};

}  // namespace vorn
