/*
 * Writes reports on the caller's handle while a task on the reader thread collects the replies
 * through a second, cached handle and passes them back in m_replies. A write that expects replies
 * starts the task, readReport takes its reports one by one, and endCommand stops it and empties
 * the queue. What one command leaves for a later one is m_strayStatus, the code of a single-reply
 * query whose status report may still arrive.
 */
#include "transport/HIDExecWin.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <utility>

#include "commands/PrivateCommand.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "transport/DeviceHandle.h"
#include "transport/HIDCommand.h"
#include "transport/HIDExecWinTask.h"
#include "transport/HIDHandleMgr.h"

namespace vorn {

CHIDExecWin* CHIDExecWin::This = nullptr;

CHIDExecWin::CHIDExecWin(DWORD platformCode, bool wow64)
    : m_replies(REPLY_CAPACITY), m_platformCode(platformCode), m_wow64(wow64) {
  kav_assert(This == NULL);
  This = this;
}

CHIDExecWin::~CHIDExecWin() {
  // The task refers to this object and its queue, so it is ended before the members go.
  endCommand();
  kav_assert(This != NULL);
  This = nullptr;
  // m_reader, declared last, stops first.
}

void CHIDExecWin::prepareCommand(CHIDCommand& command) { command.block()[CHIDCommand::RESERVED_OFFSET] = 0; }

bool CHIDExecWin::writeReport(CDeviceHandle& handle, const BYTE* report, CHIDCommand& command, DWORD repliesExpected) {
  if (repliesExpected > 0) {
    CPrivateCommand& privateCommand = command.command();
    if (privateCommand.isSingleReply())
      VORN_LOG(LOG_DEBUG, "CHIDExecWin::writeReport - first command in service discovery read only one transaction");
    std::shared_ptr<CDeviceHandle> cached = TSimpleSingleton<CHIDHandleMgr, 1>::instance().getCachedHandle(handle);
    if (!cached) return false;
    // Shifts the record by one command: after query A, command B checks its first reply against A
    // and leaves nothing behind unless it is a single-reply query too. Commands that expect no
    // replies skip this, so the record waits for the next reader.
    m_strayCheck = std::exchange(m_strayStatus, privateCommand.isSingleReply()
                                                    ? std::optional<WORD>(privateCommand.getCode())
                                                    : std::nullopt);
    const DWORD reports = repliesExpected + (m_strayCheck ? 1 : 0);
    m_task = std::make_shared<CHIDExecWinTask>(*this, std::move(cached), reports, privateCommand.getTimeout());
    // The write below may bring a reply at once, so the reader has to be ready first.
    if (!m_reader.queue(m_task) || !m_task->waitReady(READER_READY_TIMEOUT_MS)) {
      VORN_LOG(LOG_ERROR, "CHIDExecWin::writeReport - the reader is not in place");
      return false;
    }
  }
  DWORD written = 0;
  return WriteFile(handle.handle(), report, REPORT_SIZE, &written, nullptr) && written == REPORT_SIZE;
}

bool CHIDExecWin::readReport(HANDLE, BYTE* buffer, DWORD size, DWORD timeoutMs) {
  std::optional<std::vector<BYTE>> data = m_replies.get(timeoutMs);
  // The exchange limits the test to the first reply, whatever that turns out to be.
  if (const std::optional<WORD> stray = std::exchange(m_strayCheck, std::nullopt);
      stray && data && isStatusReportOf(data->data(), static_cast<DWORD>(data->size()), *stray)) {
    VORN_LOG(LOG_DEBUG, "CHIDExecWin::readReport - late status report of command 0x%x dropped", *stray);
    data = m_replies.get(timeoutMs);
  }
  if (!data) {
    VORN_LOG(LOG_ERROR, "CHIDExecWin::readReport - m_task.get(0x%x) returns NULL, probably because of timeout",
             timeoutMs);
    return false;
  }
  if (data->size() <= 1) {
    VORN_LOG(LOG_ERROR, "CHIDExecWin::readReport - data->size() <= 1");
    return false;
  }
  std::memcpy(buffer, data->data(), std::min<std::size_t>(data->size(), size));
  return true;
}

void CHIDExecWin::endCommand() {
  if (m_task && !m_task->waitEnded(0)) {
    m_task->requestStop();
    m_reader.wake();
    // A reader waiting for room in the queue goes on and sees the request.
    m_replies.clear();
    if (!m_task->waitEnded(READER_END_TIMEOUT_MS)) VORN_LOG(LOG_ERROR, "CHIDExecWin::endCommand - the reader goes on");
  }
  m_task.reset();
  // Drops what the reader queued between the clear above and its end.
  m_replies.clear();
}

}  // namespace vorn
