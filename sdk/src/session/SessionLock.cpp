/*
 * Runs a named mutex from a dedicated thread, with requests and answers passed through one pair of
 * fields and two events. Callers post a request and wait for its answer, or, with prepareAcquire,
 * collect the answer later through acquire or cancelAcquire. Each request must have its answer
 * collected before the next is posted. A separate process-wide list records the names held, for
 * isHeldInProcess.
 */
#include "session/SessionLock.h"

#include <mutex>
#include <set>

#include "logger/Log.h"

namespace vorn {
namespace {

// The names held in this process. Never destroyed: locks of objects that
// outlive main's end still release.
struct HeldNames {
  std::mutex lock;
  std::multiset<std::wstring> names;
};
HeldNames& held() {
  static HeldNames* names = new HeldNames;
  return *names;
}

}  // namespace

CSessionLock::CSessionLock(const std::wstring& name)
    : m_name(name),
      m_mutex(name.c_str()),
      m_asked(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_answered(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
  // Started last, because the thread uses the events and the mutex at once. If any of them is
  // missing, m_holder stays null and acquire() refuses.
  if (m_asked && m_answered && m_stop && m_mutex.isValid()) m_holder = CreateThread(nullptr, 0, holdMain, this, 0, nullptr);
  if (!m_holder) VORN_LOG(LOG_ERROR, "CSessionLock - no holder thread (error = %d)", GetLastError());
}

CSessionLock::~CSessionLock() {
  // A pending acquire is settled first, otherwise the Stop request below would collect its answer.
  // The thread must have ended before the events it waits on are closed.
  cancelAcquire();
  if (m_held) release();
  if (m_holder) {
    ask(Request::Stop);
    WaitForSingleObject(m_holder, INFINITE);
    CloseHandle(m_holder);
  }
  if (m_asked) CloseHandle(m_asked);
  if (m_answered) CloseHandle(m_answered);
  if (m_stop) CloseHandle(m_stop);
}

// The events order every access to m_request and m_answer.
DWORD WINAPI CSessionLock::holdMain(LPVOID parameter) {
  auto* self = static_cast<CSessionLock*>(parameter);
  for (;;) {
    WaitForSingleObject(self->m_asked, INFINITE);
    const Request request = self->m_request;
    if (request == Request::Stop) {
      self->m_answer = true;
      SetEvent(self->m_answered);
      return 0;
    }
    // Acquire and release both run on this thread, which is therefore the mutex's owner; 0 from
    // the mutex means success.
    self->m_answer =
        (request == Request::Acquire ? self->m_mutex.acquireUnless(self->m_stop) : self->m_mutex.release()) == 0;
    SetEvent(self->m_answered);
  }
}

bool CSessionLock::ask(Request request) {
  post(request);
  return awaitAnswer();
}

// Pair each post with one awaitAnswer: an uncollected answer leaves m_answered set, and the next
// wait would return too early.
void CSessionLock::post(Request request) {
  m_request = request;
  SetEvent(m_asked);
}

bool CSessionLock::awaitAnswer() {
  WaitForSingleObject(m_answered, INFINITE);
  return m_answer;
}

bool CSessionLock::acquire() {
  if (m_held || !m_holder) return false;
  m_held = m_prepared ? awaitAnswer() : ask(Request::Acquire);
  // Cleared whatever the answer, so after a failure the next acquire() posts a new request.
  m_prepared = false;
  if (m_held) noteHeld(true);
  return m_held;
}

void CSessionLock::prepareAcquire() {
  if (m_held || m_prepared || !m_holder) return;
  post(Request::Acquire);
  m_prepared = true;
}

void CSessionLock::cancelAcquire() {
  if (!m_prepared) return;
  m_prepared = false;
  SetEvent(m_stop);
  // The mutex may have been taken just before the stop, so the answer decides whether there is
  // something to release.
  const bool taken = awaitAnswer();
  // A manual-reset event stays set, and would stop the next acquire too.
  ResetEvent(m_stop);
  // Asked directly, because m_held was not set and release() would refuse.
  if (taken) ask(Request::Release);
}

bool CSessionLock::release() {
  if (!m_held) return false;
  m_held = false;
  noteHeld(false);
  return ask(Request::Release);
}

void CSessionLock::noteHeld(bool isHeld) {
  HeldNames& list = held();
  const std::lock_guard lock(list.lock);
  if (isHeld) {
    list.names.insert(m_name);
  } else if (const auto it = list.names.find(m_name); it != list.names.end()) {
    // Erasing by iterator removes one entry; erasing by name would drop every equal one.
    list.names.erase(it);
  }
}

bool CSessionLock::isHeldInProcess(const std::wstring& name) {
  HeldNames& list = held();
  const std::lock_guard lock(list.lock);
  return list.names.contains(name);
}

}  // namespace vorn
