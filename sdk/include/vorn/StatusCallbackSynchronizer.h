// A status callback that a thread waits on until an asynchronous operation
// has delivered its result.
#pragma once

#include <memory>

#include <windows.h>

#include "vorn/StatusCallback.h"

namespace vorn {

// onDone and onError may run on any thread; wait runs on the waiting thread
// and must not run on two threads at once. The object must outlive the
// operation that calls it.
class CStatusCallbackSynchronizer : public CStatusCallback {
 public:
  CStatusCallbackSynchronizer();
  ~CStatusCallbackSynchronizer() override;
  CStatusCallbackSynchronizer(const CStatusCallbackSynchronizer&) = delete;
  CStatusCallbackSynchronizer& operator=(const CStatusCallbackSynchronizer&) = delete;

  // Store the status and end the wait.
  void onDone(STATUS status) override;
  void onError(STATUS status, LPCSTR description) override;

  // The delivered status (104 while none was delivered). When a result is
  // already there, at once (and again at every later call). On the poll
  // thread, which delivers the device events that end such waits, refused at
  // once: kav_assert and STATUS_COMMUNICATION_FAILURE (200). Otherwise
  // blocks: takes this thread's queued messages without dispatching them
  // (messages sent by other threads are served meanwhile), sleeping 100 ms
  // whenever the queue is empty, until a result arrives or `timeoutMs` of
  // machine time have passed; then it queues the posted messages it took
  // again, in their order (timer messages are not kept), and is ready to
  // wait for the next result.
  STATUS wait(DWORD timeoutMs = INFINITE);

 private:
  struct CWaitState;

  void signal(STATUS status);

  std::unique_ptr<CWaitState> m_pImpl;
};

}  // namespace vorn
