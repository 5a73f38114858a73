/*
 * Forwards progress to an optional callback: one proxy swallows its exceptions, the other maps
 * 0-100 percent onto a part of a larger task.
 */
#include "vorn/ProgressCallback.h"

#include <algorithm>
#include <cstdint>

namespace vorn {

void CProgressCallbackSafeProxy::onProgress(WORD percent) {
  if (!m_pCallback) return;
  try {
    m_pCallback->onProgress(percent);
  } catch (...) {
  }
}

void CProgressCallbackScopeProxy::onProgress(WORD percent) {
  if (!m_pCallback) return;
  const DWORD range = m_nTo - m_nFrom;
  const long double scaled = static_cast<long double>(range) * percent * static_cast<long double>(0.01f);
  // From 50 to 80, 55 percent is 30 * 55 * 0.01 = 16.5, cut to 16 and reported as 66. The cap
  // precedes the narrowing to WORD, which could otherwise wrap.
  const auto value = static_cast<DWORD>(m_nFrom + static_cast<std::uint64_t>(scaled));
  m_pCallback->onProgress(static_cast<WORD>(std::min<DWORD>(value, 100)));
}

}  // namespace vorn
