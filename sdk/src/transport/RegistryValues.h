// Bounded reads of registry texts and key lists for the path builders and
// the driver lookup.
#pragma once

#include <optional>
#include <string>
#include <vector>
#include <windows.h>

namespace vorn {

// The text value `name` of `subkey` under `key` (null: the key itself), cut
// at its first zero. Empty when the key or value is missing, is not a text,
// or holds more than `maxChars` characters.
std::optional<std::wstring> ReadRegistryText(HKEY key, const wchar_t* subkey, const wchar_t* name, DWORD maxChars);

// The names of the subkeys of `subkey` under `key`, in the registry's order;
// names longer than `maxChars` are skipped.
std::vector<std::wstring> ListRegistrySubkeys(HKEY key, const wchar_t* subkey, DWORD maxChars);

}  // namespace vorn
