// One command's reader: takes a drive's input reports into the reply queue.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>

#include "vorn/Event.h"

namespace vorn {

class CDeviceHandle;
class CHIDExecWin;

// Runs on the reader thread (CHIDReaderThread). It opens the drive's cached
// HID handle, gives it 128 input buffers, says it is ready (each task has
// its own ready signal, so no command writes before its own reader is in
// place) and reads until `reports` input reports are in the reply queue,
// with at most one overlapped read pending. It gives up, with an empty
// report in the queue, when a read cannot be started or when the drive
// stays silent for the command's time-out (at least three 500 ms waits in a
// row). A read still pending when it ends is cancelled and its completion
// waited for, so no buffer outlives the task; then the handle is closed.
class CHIDExecWinTask {
 public:
  static constexpr DWORD INPUT_BUFFERS = 128;
  static constexpr DWORD WAIT_SLICE_MS = 500;
  static constexpr DWORD MIN_QUIET_WAITS = 3;
  // Reports asked for by one read.
  static constexpr DWORD MAX_REPORTS_PER_READ = 32;

  // `timeoutMs` is the command's time-out (0: the default wait).
  CHIDExecWinTask(CHIDExecWin& exec, std::shared_ptr<CDeviceHandle> handle, DWORD reports, DWORD timeoutMs);
  ~CHIDExecWinTask();
  CHIDExecWinTask(const CHIDExecWinTask&) = delete;
  CHIDExecWinTask& operator=(const CHIDExecWinTask&) = delete;

  // On the reader thread.
  void run();

  // From the command's thread: the task stops at its next wake-up (the
  // reader thread's wake() makes that now).
  bool waitReady(DWORD timeoutMs) { return m_ready.wait(timeoutMs); }
  void requestStop() { m_stop = true; }
  bool waitEnded(DWORD timeoutMs) { return m_ended.wait(timeoutMs); }

 private:
  struct CReadRequest;

  static void CALLBACK FileIOCompletion(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped);

  void prepareHandle();
  void readReports();
  bool startRead();
  void received(const CReadRequest& request, DWORD errorCode, DWORD bytesTransferred);
  // Ends the pending read, if any, and waits for its completion.
  void cancelPendingRead();
  // Tells the command that no more replies come.
  void giveUp();

  CHIDExecWin& m_exec;
  const std::shared_ptr<CDeviceHandle> m_handle;
  const DWORD m_reports;
  const DWORD m_quietWaitLimit;
  DWORD m_received = 0;
  DWORD m_completions = 0;
  CReadRequest* m_pending = nullptr;
  std::atomic<bool> m_stop{false};
  CEvent m_ready;  // manual-reset
  CEvent m_ended;  // manual-reset
};

}  // namespace vorn
