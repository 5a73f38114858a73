// Wide text to and from an 8-bit code page, by the system's conversion calls.
#pragma once

#include <string>

#include <windows.h>

namespace vorn {

// The converted text; empty when the system conversion fails. Characters the
// code page lacks are replaced as the system does.
std::string WideToNarrow(const std::wstring& text, UINT codePage);
std::wstring NarrowToWide(const std::string& text, UINT codePage);

}  // namespace vorn
