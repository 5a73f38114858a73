/*
 * Runs a worker thread that calls OnStart, then RunOnce after each wake-up, then OnStop. The `run`
 * flag asks the loop to go on, `running` tells what the worker is doing, and the events hand over
 * between the threads: `started` releases start, `stopped` releases stop, and `wake` ends the
 * pause between two steps. Exceptions from the hooks are logged and end the loop instead of the
 * process.
 */
#include "vorn/Thread.h"

#include <atomic>
#include <exception>

#include "logger/Log.h"
#include "vorn/Event.h"

namespace vorn {

struct CThread::CState {
  std::atomic<bool> run{false};
  std::atomic<bool> running{false};
  CEvent started{true, false};
  CEvent stopped{true, false};
  CEvent wake{true, true};
  HANDLE thread = nullptr;
  std::atomic<DWORD> threadId{0};
};

namespace {

template <class TStep>
bool runHook(TStep step, const char* name) {
  try {
    step();
    return true;
  } catch (const std::exception& e) {
    VORN_LOG(LOG_ERROR, "CThread::%hs --- ended by an exception: %hs", name, e.what());
  } catch (...) {
    VORN_LOG(LOG_ERROR, "CThread::%hs --- ended by an exception", name);
  }
  return false;
}

}  // namespace

CThread::CThread() : m_pState(std::make_unique<CState>()) {}

CThread::~CThread() {
  kav_assert(!isRunning());
  requestStop();
  join();
}

bool CThread::start(DWORD* threadId) {
  CState& state = *m_pState;
  if (isRunning()) return false;
  if (!state.started.getHandle() || !state.stopped.getHandle() || !state.wake.getHandle()) return false;
  // A worker that ended by itself has left its handle open. Joining before the reset below
  // matters: that worker's last act is to set `stopped`, and a late set would let the next stop
  // return too early.
  join();
  state.stopped.reset();
  state.run = true;
  DWORD id = 0;
  state.thread = CreateThread(nullptr, 0, threadMain, this, 0, &id);
  if (!state.thread) {
    state.run = false;
    return false;
  }
  state.started.wait();
  state.started.reset();
  if (threadId) *threadId = id;
  return true;
}

void CThread::requestStop() {
  m_pState->run = false;
  m_pState->wake.set();
}

void CThread::stop() {
  if (!isRunning()) return;
  requestStop();
  // The worker can't wait for its own end. It leaves the loop after the current hook, and a later
  // start or the destructor closes the handle.
  if (GetCurrentThreadId() == m_pState->threadId) return;
  m_pState->stopped.wait();
  m_pState->stopped.reset();
  join();
}

bool CThread::resetWake() {
  if (!m_pState->wake.reset()) return false;
  // requestStop clears the flag before it sets the event: either it sees this
  // reset and sets the event after it, or the flag is already clear here.
  if (!m_pState->run) m_pState->wake.set();
  return true;
}

bool CThread::setWake() { return m_pState->wake.set(); }

bool CThread::isRunning() const { return m_pState && m_pState->running; }

DWORD WINAPI CThread::threadMain(LPVOID parameter) {
  static_cast<CThread*>(parameter)->runLoop();
  return 0;
}

void CThread::runLoop() {
  CState& state = *m_pState;
  // Set here, before any hook can call stop on this thread.
  state.threadId = GetCurrentThreadId();
  // A failed OnStart skips the loop, but OnStop still runs and `started` is still set, or start
  // would block forever.
  if (!runHook([this] { OnStart(); }, "OnStart")) state.run = false;
  state.running = true;
  state.started.set();
  while (state.run) {
    if (!runHook([this] { RunOnce(); }, "RunOnce")) {
      state.run = false;
      break;
    }
    if (!state.run) break;
    state.wake.wait();
  }
  runHook([this] { OnStop(); }, "OnStop");
  // Cleared before `stopped` is set, so isRunning is already false when stop wakes up.
  state.running = false;
  // Last touch of this object on the worker.
  state.stopped.set();
}

void CThread::join() {
  CState& state = *m_pState;
  if (!state.thread) return;
  if (GetCurrentThreadId() != state.threadId) WaitForSingleObject(state.thread, INFINITE);
  CloseHandle(state.thread);
  state.thread = nullptr;
  state.threadId = 0;
}

}  // namespace vorn
