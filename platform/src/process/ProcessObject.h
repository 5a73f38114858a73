// The kernel object behind a process handle: signalled when the process
// ends, with its exit code. A watcher thread waits for the end (on a pidfd)
// and, for a child of this process, reaps it and keeps its status; the
// object joins the thread when it goes. The process itself has an object
// that never ends. State is guarded by the dispatcher's lock.
#pragma once

#include <optional>
#include <thread>

#include "platform/KernelObject.h"

namespace platform {

class ProcessObject : public KernelObject {
 public:
  // Null when the process has ended already (and is not a child to reap).
  static std::shared_ptr<ProcessObject> open(DWORD processId, bool child);
  ~ProcessObject() override;

  DWORD processId() const { return m_processId; }
  bool isWaitable() const override { return true; }
  bool isSignaled(DWORD) const override { return m_ended; }
  DWORD satisfyWait(DWORD) override { return 0; }

  // STILL_ACTIVE while it runs.
  DWORD exitCode() const;
  // Kills it; its exit code is `code`. False when it ended already.
  bool terminate(DWORD code);

 private:
  ProcessObject(DWORD processId, bool child, int pidfd, int wake);
  void watch();

  const DWORD m_processId;
  const bool m_child;
  const int m_pidfd;  // -1 for this process
  const int m_wake;   // eventfd that stops the watcher
  bool m_ended = false;
  std::optional<DWORD> m_exitCode;
  std::optional<DWORD> m_terminatedWith;
  std::thread m_watcher;
};

}  // namespace platform
