/*
 * Writes each line to the borrowed stream and flushes it at once.
 */
#include "logger/LogOutputStream.h"

namespace vorn {

void CLogOutputStream::write(DWORD, const wchar_t* line) {
  if (!m_pStream) return;
  if (!m_pStream->fail()) *m_pStream << line << L'\n';
  m_pStream->flush();
}

}  // namespace vorn
