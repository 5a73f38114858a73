/*
 * Turns Win32 mutex waits into 0, or -1 with the error code in errno. Both acquires hand their
 * wait result to ownedAfter(), which decides whether the mutex is owned; without a handle they and
 * release() fail before any system call.
 */
#include "core/NamedMutex.h"

#include <cerrno>

namespace vorn {
namespace {

constexpr const wchar_t* DEFAULT_NAME = L"___KAV_MUTEX_DEFAULT_NAME";

int failWith(DWORD error) {
  errno = static_cast<int>(error);
  return -1;
}

}  // namespace

CNamedMutex::CNamedMutex(LPCWSTR name) : m_hMutex(CreateMutexW(nullptr, FALSE, name ? name : DEFAULT_NAME)) {}

CNamedMutex::~CNamedMutex() {
  if (m_hMutex) CloseHandle(m_hMutex);
}

int CNamedMutex::acquire() {
  if (!m_hMutex) return failWith(ERROR_INVALID_HANDLE);
  return ownedAfter(WaitForSingleObject(m_hMutex, ACQUIRE_TIMEOUT_MS));
}

int CNamedMutex::acquireUnless(HANDLE stop) {
  if (!m_hMutex) return failWith(ERROR_INVALID_HANDLE);
  // The mutex comes first because the wait reports the lowest signalled index: when both are
  // signalled the caller owns the mutex, and index 1 means that only `stop` was.
  const HANDLE objects[] = {m_hMutex, stop};
  const DWORD result = WaitForMultipleObjects(2, objects, FALSE, ACQUIRE_TIMEOUT_MS);
  return result == WAIT_OBJECT_0 + 1 ? failWith(ERROR_OPERATION_ABORTED) : ownedAfter(result);
}

int CNamedMutex::ownedAfter(DWORD waitResult) {
  switch (waitResult) {
    case WAIT_OBJECT_0:
    case WAIT_ABANDONED:
      return 0;
    case WAIT_TIMEOUT:
      return failWith(ERROR_TIMEOUT);
    default:
      return failWith(GetLastError());
  }
}

int CNamedMutex::release() {
  if (!m_hMutex) return failWith(ERROR_INVALID_HANDLE);
  return ReleaseMutex(m_hMutex) ? 0 : failWith(GetLastError());
}

}  // namespace vorn
