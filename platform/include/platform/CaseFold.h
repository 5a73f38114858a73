// Names that Windows compares without case: registry keys, modules, file paths.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The upper-case form of one UTF-16 code unit (simple one-to-one mapping;
// surrogates and characters without an upper case stay as they are).
wchar_t foldCase(wchar_t c);
std::wstring foldCase(std::wstring_view text);
bool equalsIgnoreCase(std::wstring_view a, std::wstring_view b);

}  // namespace platform
