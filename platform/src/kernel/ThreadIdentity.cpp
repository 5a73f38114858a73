/*
 * Keeps each thread's id, last error and exit hooks in one thread-local record, made on first use
 * and destroyed with the thread, when the hooks run.
 */
#include "platform/ThreadIdentity.h"

#include <atomic>
#include <vector>

#include "win/Errors.h"

namespace platform {
namespace {

std::atomic<DWORD> g_nextThreadId{0x1000};

struct ThreadRecord {
  DWORD id = g_nextThreadId.fetch_add(4);
  DWORD lastError = 0;
  std::vector<std::function<void()>> exitHooks;

  ~ThreadRecord() {
    // Hooks run in reverse order of registration, and each leaves the list first, so one that
    // registers another is still handled.
    while (!exitHooks.empty()) {
      auto hook = std::move(exitHooks.back());
      exitHooks.pop_back();
      hook();
    }
  }
};

ThreadRecord& record() {
  thread_local ThreadRecord r;
  return r;
}

}  // namespace

DWORD currentThreadId() { return record().id; }

void atThreadExit(std::function<void()> hook) { record().exitHooks.push_back(std::move(hook)); }

}  // namespace platform

DWORD GetLastError() { return platform::record().lastError; }

void SetLastError(DWORD error) { platform::record().lastError = error; }
