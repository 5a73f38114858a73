/*
 * Forwards results to the wrapped callback, if there is one, and swallows what it throws, so no
 * exception reaches the reporting code.
 */
#include "vorn/StatusCallback.h"

namespace vorn {

void CStatusCallbackSafeProxy::onDone(STATUS status) {
  if (!m_pCallback) return;
  try {
    m_pCallback->onDone(status);
  } catch (...) {
  }
}

void CStatusCallbackSafeProxy::onError(STATUS status, LPCSTR description) {
  if (!m_pCallback) return;
  try {
    m_pCallback->onError(status, description);
  } catch (...) {
  }
}

}  // namespace vorn
