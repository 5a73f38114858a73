// The kernel object behind a process handle: signalled when the process
// ends, with its exit code. A watcher thread waits for the end (on a pidfd)
// and, for a child of this process, reaps it and keeps its status; the
// object joins the thread when it goes. A child working on staged copies has
// them written back by the watcher before the object is signalled, and its
// object, when it goes first, waits for the end so that they still are. The
// process itself has an object that never ends. State is guarded by the
// dispatcher's lock.
#pragma once

#include <memory>
#include <optional>
#include <thread>

#include "platform/KernelObject.h"
#include "process/ProcessStaging.h"

namespace platform {

class ProcessObject : public KernelObject {
 public:
  // Null when the process has ended already (and is not a child to reap).
  static std::shared_ptr<ProcessObject> open(DWORD processId, bool child,
                                             std::unique_ptr<ProcessStaging> staging = nullptr);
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
  ProcessObject(DWORD processId, bool child, int pidfd, int wake, std::unique_ptr<ProcessStaging> staging);
  void watch();

  const DWORD m_processId;
  const bool m_child;
  const int m_pidfd;  // -1 for this process
  const int m_wake;   // eventfd that stops the watcher
  bool m_ended = false;
  std::optional<DWORD> m_exitCode;
  std::optional<DWORD> m_terminatedWith;
  // Touched only by the watcher once it runs.
  std::unique_ptr<ProcessStaging> m_staging;
  const bool m_writesBack;
  std::thread m_watcher;
};

}  // namespace platform
