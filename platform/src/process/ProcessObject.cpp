/*
 * Follows a process through a pidfd, so that its end can be waited for and its exit code read.
 * open() gives every object but the one for this process itself a watcher thread. The thread
 * blocks until the process ends or the destructor wakes it; on the end it reaps a child, writes
 * staged copies back and publishes the result under the dispatcher's lock. terminate() only notes
 * the code and sends the kill, leaving the rest to the watcher.
 */
#include "process/ProcessObject.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <mutex>

#include "win/Processes.h"

namespace platform {
namespace {

int pidfdOpen(DWORD processId) { return static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(processId), 0)); }

}  // namespace

std::shared_ptr<ProcessObject> ProcessObject::open(DWORD processId, bool child,
                                                   std::unique_ptr<ProcessStaging> staging) {
  if (processId == static_cast<DWORD>(::getpid()))
    return std::shared_ptr<ProcessObject>(new ProcessObject(processId, false, -1, -1, nullptr));
  const int pidfd = pidfdOpen(processId);
  if (pidfd < 0) return nullptr;
  const int wake = ::eventfd(0, EFD_CLOEXEC);
  if (wake < 0) {
    ::close(pidfd);
    return nullptr;
  }
  auto object = std::shared_ptr<ProcessObject>(new ProcessObject(processId, child, pidfd, wake, std::move(staging)));
  // The thread gets a raw pointer: a shared one would keep the object alive, and the destructor
  // that joins the thread would never run.
  object->m_watcher = std::thread([raw = object.get()] { raw->watch(); });
  return object;
}

ProcessObject::ProcessObject(DWORD processId, bool child, int pidfd, int wake, std::unique_ptr<ProcessStaging> staging)
    : m_processId(processId),
      m_child(child),
      m_pidfd(pidfd),
      m_wake(wake),
      m_staging(std::move(staging)),
      m_writesBack(m_staging != nullptr) {}

ProcessObject::~ProcessObject() {
  // With staged copies the watcher is not woken early, so the second join waits for the process to
  // end and for the write-back.
  if (m_watcher.joinable() && !m_writesBack) {
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(m_wake, &one, sizeof one);
    m_watcher.join();
  }
  if (m_watcher.joinable()) m_watcher.join();
  if (m_pidfd >= 0) ::close(m_pidfd);
  if (m_wake >= 0) ::close(m_wake);
}

void ProcessObject::watch() {
  pollfd fds[2] = {{m_pidfd, POLLIN, 0}, {m_wake, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (fds[1].revents & POLLIN)) return;
    if (fds[0].revents) break;
  }
  std::optional<DWORD> code;
  if (m_child) {
    int status = 0;
    if (::waitpid(static_cast<pid_t>(m_processId), &status, 0) == static_cast<pid_t>(m_processId))
      code = WIFEXITED(status) ? static_cast<DWORD>(WEXITSTATUS(status)) : 1u;
  }
  if (m_staging) {
    m_staging->writeBack();
    m_staging.reset();
  }
  auto& dispatcher = Dispatcher::instance();
  {
    std::lock_guard lock(dispatcher.mutex());
    m_ended = true;
    // A code given to terminate() wins over the wait status: after terminate(5) a killed child
    // yields 1 above, yet 5 is kept.
    m_exitCode = m_terminatedWith ? m_terminatedWith : code ? code : std::optional<DWORD>(0);
  }
  dispatcher.notifyAll();
}

DWORD ProcessObject::exitCode() const {
  std::lock_guard lock(Dispatcher::instance().mutex());
  return m_ended ? m_exitCode.value_or(0) : STILL_ACTIVE;
}

bool ProcessObject::terminate(DWORD code) {
  {
    std::lock_guard lock(Dispatcher::instance().mutex());
    if (m_ended || m_pidfd < 0) return false;
    m_terminatedWith = code;
  }
  return ::syscall(SYS_pidfd_send_signal, m_pidfd, SIGKILL, nullptr, 0) == 0;
}

}  // namespace platform
