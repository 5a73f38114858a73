/*
 * Passes each line to OutputDebugStringW whatever its level.
 */
#include "logger/LogOutputDebugout.h"

namespace vorn {

void CLogOutputDebugout::write(DWORD, const wchar_t* line) {
  OutputDebugStringW(line);
  OutputDebugStringW(L"\n");
}

}  // namespace vorn
