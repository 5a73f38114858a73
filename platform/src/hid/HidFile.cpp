/*
 * Hands input reports to readers. A delivered report completes the oldest pending asynchronous
 * read, or waits in a ring that later reads drain. One lock guards the ring, the pending reads and
 * the two end flags, and state() decides under it whether reports may still move. Disconnecting,
 * closing the last handle and destruction all end in endAll(). Writes skip the ring and go to the
 * device.
 */
#include "hid/HidFile.h"

#include <algorithm>

#include "hid/HidDevice.h"
#include "platform/Apc.h"
#include "platform/ThreadIdentity.h"
#include "win/Errors.h"

namespace platform {

// m_reportLength is read through m_device, so m_device must stay declared before it.
HidFile::HidFile(DWORD access, std::shared_ptr<HidDevice> device)
    : FileObject(access), m_device(std::move(device)), m_reportLength(m_device->descriptor().inputReportByteLength) {}

HidFile::~HidFile() {
  // Off the device first, so that no report is delivered while the reads end.
  m_device->detach(this);
  endAll(ERROR_OPERATION_ABORTED, false);
}

DWORD HidFile::state() const {
  // Tested first, so a file both unplugged and closed reports the missing device.
  if (!m_connected) return ERROR_DEVICE_NOT_CONNECTED;
  if (m_closed) return ERROR_OPERATION_ABORTED;
  return ERROR_SUCCESS;
}

DWORD HidFile::checkReadLength(DWORD length) const {
  return length < m_reportLength ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

DWORD HidFile::takeReports(std::uint8_t* buffer, DWORD length) {
  DWORD done = 0;
  // Only whole reports move: with 9-byte reports and a length of 20, up to two are copied, 18
  // bytes in all, and the rest stay queued.
  while (!m_ring.empty() && length - done >= m_reportLength) {
    std::copy(m_ring.front().begin(), m_ring.front().end(), buffer + done);
    done += m_reportLength;
    m_ring.pop_front();
  }
  return done;
}

void HidFile::complete(const PendingRead& read, DWORD error, DWORD bytes) {
  // The result is stored before the APC is queued, so the routine finds it in place. The
  // OVERLAPPED must outlive the routine's run.
  read.overlapped->InternalHigh = bytes;
  read.overlapped->Internal = error;
  queueApc(read.threadId,
           [routine = read.routine, error, bytes, overlapped = read.overlapped] { routine(error, bytes, overlapped); });
}

DWORD HidFile::readAsync(void* buffer, DWORD length, OVERLAPPED* overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (!ShareAccess::readsData(access())) return ERROR_ACCESS_DENIED;
  if (const DWORD error = checkReadLength(length)) return error;
  // The thread is recorded because the routine must run on it and cancel() selects reads by it.
  const PendingRead read{static_cast<std::uint8_t*>(buffer), length, overlapped, routine, currentThreadId()};
  std::lock_guard lock(m_lock);
  if (const DWORD error = state()) return error;
  overlapped->Internal = STATUS_PENDING;
  overlapped->InternalHigh = 0;
  // Reads wait only while the ring is empty, and deliver() fills the ring only when no read waits,
  // so the two never hold entries together.
  if (m_ring.empty()) {
    m_pending.push_back(read);
  } else {
    complete(read, ERROR_SUCCESS, takeReports(read.buffer, length));
  }
  return ERROR_SUCCESS;
}

void HidFile::cancel(DWORD threadId) {
  std::lock_guard lock(m_lock);
  // The stable partition keeps the other threads' reads in arrival order and gathers this thread's
  // at the end, where they are aborted and erased.
  auto mine = std::stable_partition(m_pending.begin(), m_pending.end(),
                                    [threadId](const PendingRead& read) { return read.threadId != threadId; });
  for (auto it = mine; it != m_pending.end(); ++it) complete(*it, ERROR_OPERATION_ABORTED, 0);
  m_pending.erase(mine, m_pending.end());
}

DWORD HidFile::inputBuffers(ULONG& count) const {
  std::lock_guard lock(m_lock);
  if (const DWORD error = state()) return error;
  count = m_capacity;
  return ERROR_SUCCESS;
}

DWORD HidFile::setInputBuffers(ULONG count) {
  if (count < kMinInputBuffers || count > kMaxInputBuffers) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(m_lock);
  if (const DWORD error = state()) return error;
  // Shrinking drops the oldest reports: going to 10 with 15 queued loses the first 5.
  m_capacity = count;
  while (m_ring.size() > m_capacity) m_ring.pop_front();
  return ERROR_SUCCESS;
}

void HidFile::deliver(std::span<const std::uint8_t> report) {
  std::lock_guard lock(m_lock);
  if (state() != ERROR_SUCCESS) return;
  if (!m_pending.empty()) {
    const PendingRead read = m_pending.front();
    m_pending.pop_front();
    // The buffer has room, since readAsync() refused anything shorter than a report. One report
    // completes the read, however long its buffer.
    std::copy(report.begin(), report.end(), read.buffer);
    complete(read, ERROR_SUCCESS, m_reportLength);
    return;
  }
  // A full ring gives up its oldest report for the new one.
  if (m_ring.size() >= m_capacity) m_ring.pop_front();
  m_ring.emplace_back(report.begin(), report.end());
  m_changed.notify_all();
}

void HidFile::endAll(DWORD error, bool disconnected) {
  std::lock_guard lock(m_lock);
  if (disconnected)
    m_connected = false;
  else
    m_closed = true;
  // Completing only queues APCs, so no routine runs under the lock.
  for (const PendingRead& read : m_pending) complete(read, error, 0);
  m_pending.clear();
  m_ring.clear();
  m_changed.notify_all();
}

void HidFile::disconnect() { endAll(ERROR_DEVICE_NOT_CONNECTED, true); }

void HidFile::onLastHandleClosed() { endAll(ERROR_OPERATION_ABORTED, false); }

DWORD HidFile::readAt(ULONGLONG, void* buffer, DWORD length, DWORD& done) {
  if (const DWORD error = checkReadLength(length)) return error;
  std::unique_lock lock(m_lock);
  // The wait must also end on a changed state, or a reader would sleep on after an unplug or
  // close.
  m_changed.wait(lock, [this] { return state() != ERROR_SUCCESS || !m_ring.empty(); });
  if (const DWORD error = state()) return error;
  done = takeReports(static_cast<std::uint8_t*>(buffer), length);
  return ERROR_SUCCESS;
}

DWORD HidFile::writeAt(ULONGLONG, const void* buffer, DWORD length, DWORD& done) {
  {
    // Released before the device is called: the device locks itself first and then its files, so
    // holding this lock across the send would invert that order.
    std::lock_guard lock(m_lock);
    if (const DWORD error = state()) return error;
  }
  if (length != m_device->descriptor().outputReportByteLength) return ERROR_INVALID_PARAMETER;
  if (const DWORD error = m_device->sendOutputReport({static_cast<const std::uint8_t*>(buffer), length})) return error;
  done = length;
  return ERROR_SUCCESS;
}

DWORD HidFile::flushData() {
  std::lock_guard lock(m_lock);
  if (const DWORD error = state()) return error;
  // Pending asynchronous reads are left waiting.
  m_ring.clear();
  return ERROR_SUCCESS;
}

}  // namespace platform
