/*
 * Drops null lines and disabled outputs before the derived write().
 */
#include "logger/LogOutputDevice.h"

namespace vorn {

void CLogOutputDevice::output(DWORD level, const wchar_t* line) {
  if (line && m_enabled) write(level, line);
}

}  // namespace vorn
