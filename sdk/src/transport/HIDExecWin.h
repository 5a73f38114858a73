// The HID report primitives on Windows: a reader thread with overlapped
// reads of the drive's cached HID handle feeds one bounded reply queue.
#pragma once

#include <windows.h>

#include <memory>
#include <optional>
#include <vector>

#include "transport/HIDBlockingQueue.h"
#include "transport/HIDExec.h"
#include "transport/HIDReaderThread.h"

namespace vorn {

class CHIDExecWinTask;

// The process's one CHIDExec (a second one fails the consistency check
// "This == NULL"). The reader thread runs from construction to destruction.
// A single-reply query takes one report, but the drive may still send the
// query's status report, as late as after the next command report: the next
// command's reader reads one report more, and a first reply in the form of
// that status report is dropped, never taken as the command's own.
// Every call but the constructor and destructor comes from the thread that
// runs the command, under CHIDExec's command lock.
class CHIDExecWin final : public CHIDExec {
 public:
  static constexpr std::size_t REPLY_CAPACITY = 256;
  // How long a command waits for its reader to be in place.
  static constexpr DWORD READER_READY_TIMEOUT_MS = 10000;
  // How long the end of a command waits for its reader to stop.
  static constexpr DWORD READER_END_TIMEOUT_MS = 10000;

  // `platformCode` and `wow64` are the platform factory's.
  CHIDExecWin(DWORD platformCode, bool wow64);
  ~CHIDExecWin() override;

  void prepareCommand(CHIDCommand& command) override;
  bool writeReport(CDeviceHandle& handle, const BYTE* report, CHIDCommand& command, DWORD repliesExpected) override;
  // The handle is not used: replies come from the reader.
  bool readReport(HANDLE handle, BYTE* buffer, DWORD size, DWORD timeoutMs) override;
  void endCommand() override;

  // For the reader task.
  TBlockingQueue<std::vector<BYTE>>& replies() { return m_replies; }
  DWORD platformCode() const { return m_platformCode; }
  bool isWow64() const { return m_wow64; }

 private:
  // The process's executor (made under the platform factory's lock).
  static CHIDExecWin* This;

  TBlockingQueue<std::vector<BYTE>> m_replies;
  const DWORD m_platformCode;
  const bool m_wow64;
  std::shared_ptr<CHIDExecWinTask> m_task;  // the reader of the command in progress
  std::optional<WORD> m_strayStatus;        // a single-reply query whose status may still come
  std::optional<WORD> m_strayCheck;         // that query, for the first reply of this command
  CHIDReaderThread m_reader;                // last: stopped before the rest goes
};

}  // namespace vorn
