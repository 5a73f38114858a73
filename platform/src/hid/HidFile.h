// The file behind a HID interface handle: its own ring of input reports and
// its pending asynchronous reads (semantics in win/Hid.h).
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "platform/FileObject.h"
#include "win/Overlapped.h"

namespace platform {

class HidDevice;

// Thread-safe. Completion routines are queued as APCs of the issuing thread,
// never run inside a call of this class.
class HidFile final : public FileObject {
 public:
  static constexpr ULONG kDefaultInputBuffers = 32;
  static constexpr ULONG kMinInputBuffers = 2;
  static constexpr ULONG kMaxInputBuffers = 512;

  HidFile(DWORD access, std::shared_ptr<HidDevice> device);
  // Aborts the reads still pending and leaves the device.
  ~HidFile() override;

  const std::shared_ptr<HidDevice>& device() const { return m_device; }

  // ReadFileEx: completes at once (the routine queued) when reports are
  // queued, else stays pending. Win32 error when refused.
  DWORD readAsync(void* buffer, DWORD length, OVERLAPPED* overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine);
  // CancelIo: aborts the pending reads issued by thread `threadId`.
  void cancel(DWORD threadId);
  DWORD inputBuffers(ULONG& count) const;
  DWORD setInputBuffers(ULONG count);

  // From the device, its lock held.
  void deliver(std::span<const std::uint8_t> report);
  void disconnect();

  void onLastHandleClosed() override;

 protected:
  // Synchronous ReadFile: waits for a report (holding the file's transfer
  // lock, as Windows does for a handle opened without overlapped I/O).
  DWORD readAt(ULONGLONG offset, void* buffer, DWORD length, DWORD& done) override;
  DWORD writeAt(ULONGLONG offset, const void* buffer, DWORD length, DWORD& done) override;
  // Drops the queued input reports.
  DWORD flushData() override;

 private:
  struct PendingRead {
    std::uint8_t* buffer;
    DWORD length;
    OVERLAPPED* overlapped;
    LPOVERLAPPED_COMPLETION_ROUTINE routine;
    DWORD threadId;
  };

  // Lock held. ERROR_SUCCESS when the file can move reports.
  DWORD state() const;
  DWORD checkReadLength(DWORD length) const;
  // Lock held: moves as many whole queued reports as fit.
  DWORD takeReports(std::uint8_t* buffer, DWORD length);
  static void complete(const PendingRead& read, DWORD error, DWORD bytes);
  // Ends every pending read with `error` and wakes synchronous readers.
  void endAll(DWORD error, bool disconnected);

  const std::shared_ptr<HidDevice> m_device;
  const DWORD m_reportLength;
  mutable std::mutex m_lock;
  std::condition_variable m_changed;
  std::deque<std::vector<std::uint8_t>> m_ring;
  ULONG m_capacity = kDefaultInputBuffers;
  std::deque<PendingRead> m_pending;
  bool m_closed = false;
  bool m_connected = true;
};

}  // namespace platform
