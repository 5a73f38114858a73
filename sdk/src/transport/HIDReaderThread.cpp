/*
 * Runs queued reader tasks one after another on a single thread that lasts as long as the object;
 * an empty task, which the destructor puts in, ends the loop after the tasks before it.
 */
#include "transport/HIDReaderThread.h"

#include "logger/Log.h"
#include "transport/HIDExecWinTask.h"

namespace vorn {

namespace {
// Does nothing itself: delivering the call is what ends an alertable SleepEx early.
void CALLBACK wakeUp(ULONG_PTR) {}
}  // namespace

CHIDReaderThread::CHIDReaderThread()
    : m_tasks(TASK_CAPACITY),
      m_started(false, false),
      m_thread(CreateThread(nullptr, 0, threadMain, this, 0, nullptr)) {
  if (m_thread)
    m_started.wait();
  else
    VORN_LOG(LOG_ERROR, "CHIDReaderThread - CreateThread failed (error = %d)", GetLastError());
}

CHIDReaderThread::~CHIDReaderThread() {
  if (m_thread) {
    m_tasks.put(nullptr);  // an empty task ends the loop
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
  }
}

bool CHIDReaderThread::queue(std::shared_ptr<CHIDExecWinTask> task) {
  // An empty task is refused here, as it would end the thread.
  return m_thread && task && m_tasks.put(std::move(task), QUEUE_TIMEOUT_MS);
}

void CHIDReaderThread::wake() {
  if (m_thread) QueueUserAPC(wakeUp, m_thread, 0);
}

DWORD WINAPI CHIDReaderThread::threadMain(LPVOID parameter) {
  static_cast<CHIDReaderThread*>(parameter)->run();
  return 0;
}

void CHIDReaderThread::run() {
  m_started.set();
  while (std::shared_ptr<CHIDExecWinTask> task = m_tasks.get().value_or(nullptr)) task->run();
}

}  // namespace vorn
