/*
 * Wraps a Windows event handle that is closed on destruction; when creation failed, each operation
 * answers false.
 */
#include "vorn/Event.h"

namespace vorn {

CEvent::CEvent(bool manualReset, bool initialState, LPCWSTR name)
    : m_hEvent(CreateEventW(nullptr, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, name)) {}

CEvent::~CEvent() { close(); }

// A timeout and a failed wait both answer false, so callers cannot tell them apart.
bool CEvent::wait(DWORD timeoutMs) { return m_hEvent && WaitForSingleObject(m_hEvent, timeoutMs) == WAIT_OBJECT_0; }

bool CEvent::wait() { return wait(INFINITE); }

bool CEvent::set() { return m_hEvent && SetEvent(m_hEvent) != FALSE; }

bool CEvent::reset() { return m_hEvent && ResetEvent(m_hEvent) != FALSE; }

bool CEvent::close() {
  if (!m_hEvent) return false;
  const bool closed = CloseHandle(m_hEvent) != FALSE;
  // Cleared so that the destructor does not close the handle twice.
  m_hEvent = nullptr;
  return closed;
}

}  // namespace vorn
