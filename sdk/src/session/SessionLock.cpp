#include "session/SessionLock.h"

#include "logger/Log.h"

namespace vorn {

CSessionLock::CSessionLock(const std::wstring& name)
    : m_mutex(name.c_str()),
      m_acquired(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_released(CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}

CSessionLock::~CSessionLock() {
  release();
  if (m_acquired) CloseHandle(m_acquired);
  if (m_released) CloseHandle(m_released);
}

DWORD WINAPI CSessionLock::holdMain(LPVOID parameter) {
  auto* self = static_cast<CSessionLock*>(parameter);
  const int acquired = self->m_mutex.acquire();
  self->m_acquireResult = acquired;
  SetEvent(self->m_acquired);
  if (acquired != 0) return 1;
  WaitForSingleObject(self->m_released, INFINITE);
  self->m_releaseResult = self->m_mutex.release();
  return 0;
}

bool CSessionLock::acquire() {
  if (m_holder || !m_acquired || !m_released || !m_mutex.isValid()) return false;
  m_acquireResult = -1;
  m_holder = CreateThread(nullptr, 0, holdMain, this, 0, nullptr);
  if (!m_holder) {
    VORN_LOG(LOG_ERROR, "CSessionLock::acquire - CreateThread failed (error = %d)", GetLastError());
    return false;
  }
  WaitForSingleObject(m_acquired, INFINITE);
  if (m_acquireResult == 0) return true;
  WaitForSingleObject(m_holder, INFINITE);
  CloseHandle(m_holder);
  m_holder = nullptr;
  return false;
}

bool CSessionLock::release() {
  if (!m_holder) return false;
  m_releaseResult = -1;
  SetEvent(m_released);
  WaitForSingleObject(m_holder, INFINITE);
  CloseHandle(m_holder);
  m_holder = nullptr;
  return m_releaseResult == 0;
}

}  // namespace vorn
