// The named lock that keeps one secure session per drive across threads and
// processes.
#pragma once

#include <windows.h>

#include <string>

#include "core/NamedMutex.h"

namespace vorn {

// A named mutex held by a thread of the lock's own (started with the lock,
// ended with it), so that any thread may end a hold: Win32 refuses a release
// by another thread than the owner. Not thread-safe: its user serialises
// all calls. A holder process that dies abandons the mutex and
// the next acquirer takes it.
class CSessionLock {
 public:
  explicit CSessionLock(const std::wstring& name);
  // Releases a hold and ends the holder thread.
  ~CSessionLock();
  CSessionLock(const CSessionLock&) = delete;
  CSessionLock& operator=(const CSessionLock&) = delete;

  // Blocks until the mutex is held (at most CNamedMutex::ACQUIRE_TIMEOUT_MS).
  // False when it was not taken or this object holds it already. After
  // prepareAcquire, waits for that request's answer.
  bool acquire();
  // Hands the acquire to the holder thread and returns at once, so that the
  // caller works while the mutex is taken; the next acquire() (or
  // cancelAcquire()) takes up the answer. No effect when held or asked already.
  void prepareAcquire();
  // Stops a prepared acquire that acquire() has not taken up (a wait for
  // another owner ends at once) and releases what it took; no effect otherwise.
  void cancelAcquire();
  // From any thread; blocks until the holder thread has released. False when
  // nothing was held or the release failed.
  bool release();
  bool isHeld() const { return m_held; }

  // Whether a lock of this process holds the mutex `name`. Thread-safe.
  static bool isHeldInProcess(const std::wstring& name);

 private:
  enum class Request { Acquire, Release, Stop };

  static DWORD WINAPI holdMain(LPVOID parameter);
  // Hands `request` to the holder thread and waits for its answer.
  bool ask(Request request);
  void post(Request request);
  bool awaitAnswer();

  // Marks the hold in the process's list of held names.
  void noteHeld(bool isHeld);

  std::wstring m_name;
  CNamedMutex m_mutex;
  HANDLE m_asked;     // auto-reset: a request waits in m_request
  HANDLE m_answered;  // auto-reset: m_answer holds the holder's answer
  HANDLE m_stop;      // manual reset: set while cancelAcquire stops an acquire
  HANDLE m_holder = nullptr;
  Request m_request = Request::Stop;  // written before m_asked is set
  bool m_answer = false;              // written before m_answered is set
  bool m_held = false;
  bool m_prepared = false;  // an acquire posted by prepareAcquire awaits its answer
};

}  // namespace vorn
