// The HID transport's reader thread: runs reader tasks one after another.
#pragma once

#include <windows.h>

#include <memory>

#include "transport/HIDBlockingQueue.h"
#include "vorn/Event.h"

namespace vorn {

class CHIDExecWinTask;

// Thread-safe. The thread's completion routines run inside its alertable
// waits, so they never race with the task that issued the reads.
class CHIDReaderThread {
 public:
  static constexpr std::size_t TASK_CAPACITY = 100;
  // How long queue() waits while the task queue is full.
  static constexpr DWORD QUEUE_TIMEOUT_MS = 10000;

  // Starts the thread (a failure is logged; queue() then fails).
  CHIDReaderThread();
  // Lets the queued tasks run, then ends the thread and waits for it.
  ~CHIDReaderThread();
  CHIDReaderThread(const CHIDReaderThread&) = delete;
  CHIDReaderThread& operator=(const CHIDReaderThread&) = delete;

  // Queues `task`. False without a thread or when the queue stays full.
  bool queue(std::shared_ptr<CHIDExecWinTask> task);
  // Ends the thread's current alertable wait early.
  void wake();

 private:
  static DWORD WINAPI threadMain(LPVOID parameter);
  void run();

  TBlockingQueue<std::shared_ptr<CHIDExecWinTask>> m_tasks;
  CEvent m_started;  // auto-reset
  HANDLE m_thread;
};

}  // namespace vorn
