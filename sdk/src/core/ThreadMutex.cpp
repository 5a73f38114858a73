/*
 * Wraps a heap-allocated critical section that lives exactly as long as its mutex, and turns the
 * Win32 calls into 0 and -1 results.
 */
#include "core/ThreadMutex.h"

namespace vorn {

CThreadMutex::CThreadMutex() : m_pSection(new CRITICAL_SECTION{}) {
  InitializeCriticalSection(m_pSection);
}

CThreadMutex::~CThreadMutex() {
  if (!m_pSection) return;
  DeleteCriticalSection(m_pSection);
  delete m_pSection;
}

int CThreadMutex::acquire() {
  EnterCriticalSection(m_pSection);
  return 0;
}

int CThreadMutex::tryAcquire() { return TryEnterCriticalSection(m_pSection) ? 0 : -1; }

int CThreadMutex::release() {
  LeaveCriticalSection(m_pSection);
  return 0;
}

}  // namespace vorn
