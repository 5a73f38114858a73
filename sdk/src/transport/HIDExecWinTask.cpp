/*
 * Turns a drive's input into single 63-byte reports in the executor's queue, using overlapped
 * ReadFileEx calls whose completion routine runs inside SleepEx on the reader thread itself. Hence
 * m_pending, m_received and m_completions need no lock while the task runs; the command's thread
 * steers it through m_stop and the two events. Control goes from startRead through SleepEx and
 * FileIOCompletion to received, and round again until enough reports are queued, the drive falls
 * silent, a read cannot start or a stop is requested.
 */
#include "transport/HIDExecWinTask.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include "logger/Log.h"
#include "os/PlatformType.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/HIDExecWin.h"

namespace vorn {

namespace {

constexpr DWORD OPEN_ATTEMPTS = 3;
// Bytes of a fresh read buffer, so that what the read did not fill shows.
constexpr BYTE UNREAD_FILL = 2;
// Waits for the completion of a cancelled read.
constexpr DWORD CANCEL_WAITS = 20;

}  // namespace

// One overlapped read; ReadFileEx leaves hEvent to its caller, so it points
// back at the request. A request whose task is gone frees itself.
struct CHIDExecWinTask::CReadRequest {
  OVERLAPPED overlapped{};
  CHIDExecWinTask* task = nullptr;
  std::vector<BYTE> buffer;
};

// Rounds the time-out up to whole 500 ms waits: 2200 ms gives 4 + 1 = 5, while 0 gives the minimum
// of 3, or 1.5 s.
CHIDExecWinTask::CHIDExecWinTask(CHIDExecWin& exec, std::shared_ptr<CDeviceHandle> handle, DWORD reports,
                                 DWORD timeoutMs)
    : m_exec(exec),
      m_handle(std::move(handle)),
      m_reports(reports),
      m_quietWaitLimit(std::max(MIN_QUIET_WAITS, timeoutMs / WAIT_SLICE_MS + (timeoutMs % WAIT_SLICE_MS ? 1 : 0))),
      m_ready(true, false),
      m_ended(true, false) {}

CHIDExecWinTask::~CHIDExecWinTask() {
  // A read whose completion never came (cancelled above) frees itself if it ever does.
  if (m_pending) m_pending->task = nullptr;
}

void CHIDExecWinTask::run() {
  if (!m_stop) {
    prepareHandle();
    // Set whether or not the handle opened; on a bad handle the first read fails and giveUp tells
    // the command.
    m_ready.set();
    readReports();
    cancelPendingRead();
    if (m_exec.platformCode() == PLATFORM_WIN2003) FlushFileBuffers(m_handle->handle());
    m_handle->close();
  }
  // Comes last, because endCommand lets go of the task and lets the next command begin once it
  // sees this.
  m_ended.set();
}

void CHIDExecWinTask::prepareHandle() {
  m_handle->openByType(PATH_DEFAULT, -1);
  ULONG buffers = 0;
  BOOLEAN got = FALSE;
  for (DWORD attempt = 1; attempt <= OPEN_ATTEMPTS; ++attempt) {
    got = HidD_GetNumInputBuffers(m_handle->handle(), &buffers);
    if (got) break;
    VORN_LOG(LOG_ERROR, "Failed to get hid size of buffer - attempt no %d", attempt);
    if (attempt == OPEN_ATTEMPTS) break;
    m_handle->close();
    m_handle->openByType(PATH_DEFAULT, -1);
  }
  // The HID driver drops old reports when its ring is full, so a larger ring gives the reader more
  // time between reads.
  const BOOLEAN set = HidD_SetNumInputBuffers(m_handle->handle(), INPUT_BUFFERS);
  if (!got || !set) VORN_LOG(LOG_ERROR, "error changing hid buff number from %d, b1:%d, b2:%d", buffers, got, set);
}

void CHIDExecWinTask::readReports() {
  DWORD quietWaits = 0;
  while (m_received < m_reports && !m_stop) {
    if (!m_pending && !startRead()) {
      VORN_LOG(LOG_ERROR, "CHIDExecWinTask::operator read error");
      giveUp();
      return;
    }
    // SleepEx returns the same value for a finished read and for wake(), so the counter tells them
    // apart; only a full slice without a completion counts as quiet.
    const DWORD completions = m_completions;
    const DWORD woke = SleepEx(WAIT_SLICE_MS, TRUE);
    if (m_completions != completions) {
      quietWaits = 0;
    } else if (woke == 0 && ++quietWaits >= m_quietWaitLimit) {
      giveUp();
      return;
    }
  }
}

bool CHIDExecWinTask::startRead() {
  const DWORD reports = std::min(m_reports - m_received, MAX_REPORTS_PER_READ);
  auto request = std::make_unique<CReadRequest>();
  request->task = this;
  request->buffer.assign(static_cast<std::size_t>(reports) * CHIDExec::REPORT_SIZE, UNREAD_FILL);
  request->overlapped.hEvent = request.get();
  if (!ReadFileEx(m_handle->handle(), request->buffer.data(), static_cast<DWORD>(request->buffer.size()),
                  &request->overlapped, FileIOCompletion))
    return false;  // the request goes with `request`
  // From here the completion routine owns the request. It cannot run before this assignment, as it
  // needs an alertable wait on this thread.
  m_pending = request.release();
  return true;
}

void CALLBACK CHIDExecWinTask::FileIOCompletion(DWORD errorCode, DWORD bytesTransferred, LPOVERLAPPED overlapped) {
  const std::unique_ptr<CReadRequest> request(static_cast<CReadRequest*>(overlapped->hEvent));
  if (request->task) request->task->received(*request, errorCode, bytesTransferred);
}

void CHIDExecWinTask::received(const CReadRequest& request, DWORD errorCode, DWORD bytesTransferred) {
  m_pending = nullptr;
  ++m_completions;
  // A 32-bit process on 64-bit Windows finds the count in the OVERLAPPED.
  if (m_exec.isWow64())
    std::memcpy(&bytesTransferred,
                reinterpret_cast<const BYTE*>(&request.overlapped) + offsetof(OVERLAPPED, InternalHigh),
                sizeof(bytesTransferred));
  if (errorCode)
    VORN_LOG(LOG_ERROR, "CHIDExecWinTask::FileIOCompletion error %d, Bytes Trasfered %d", errorCode, bytesTransferred);
  // Whole reports only, and never past the buffer.
  const std::size_t usable = std::min<std::size_t>(bytesTransferred, request.buffer.size());
  const DWORD putTimeout = m_quietWaitLimit * WAIT_SLICE_MS;
  // A partial report at the end is left out: 150 bytes give two reports, and the last 24 bytes are
  // ignored.
  for (std::size_t at = 0; at + CHIDExec::REPORT_SIZE <= usable; at += CHIDExec::REPORT_SIZE) {
    const auto first = request.buffer.begin() + static_cast<std::ptrdiff_t>(at);
    if (!m_exec.replies().put(std::vector<BYTE>(first, first + CHIDExec::REPORT_SIZE), putTimeout)) {
      VORN_LOG(LOG_ERROR, "CHIDExecWinTask::FileIOCompletion - reply queue full, reader stops");
      m_stop = true;
      return;
    }
    ++m_received;
  }
}

void CHIDExecWinTask::cancelPendingRead() {
  if (!m_pending) return;
  // CancelIo covers only the calling thread's requests and does not wait for them. The buffer
  // stays in use until the completion routine has run, so the loop waits alertably, for about 10 s
  // at most.
  CancelIo(m_handle->handle());
  for (DWORD wait = 0; m_pending && wait < CANCEL_WAITS; ++wait) SleepEx(WAIT_SLICE_MS, TRUE);
}

void CHIDExecWinTask::giveUp() {
  if (!m_exec.replies().put(std::vector<BYTE>(), m_quietWaitLimit * WAIT_SLICE_MS))
    VORN_LOG(LOG_ERROR, "CHIDExecWinTask::giveUp - reply queue full");
}

}  // namespace vorn
