// The names the log gives HRESULT values.
#pragma once

#include <string>

#include "windows.h"

// "S_OK", "E_FAIL", "E_UNEXPECTED", "E_OUTOFMEMORY", "E_INVALIDARG", or the
// bare value in hexadecimal ("0x80070002").
std::wstring HResultName(HRESULT result);
