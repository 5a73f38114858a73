/*
 * Reads registry texts and subkey names with a caller-given length limit. Both functions hold
 * their key in a scoped wrapper, so each early return closes it, and both treat a key that does
 * not open as an empty result.
 */
#include "transport/RegistryValues.h"

#include <algorithm>

namespace vorn {
namespace {

// Enumeration stops here whatever the key reports.
constexpr DWORD MAX_SUBKEYS = 65536;

// Closes the key it holds.
class OpenKey {
 public:
  OpenKey(HKEY key, const wchar_t* subkey) {
    // Null marks a failed open, so the destructor closes only a key that was really opened.
    if (RegOpenKeyExW(key, subkey ? subkey : L"", 0, KEY_READ, &m_key) != ERROR_SUCCESS) m_key = nullptr;
  }
  ~OpenKey() {
    if (m_key) RegCloseKey(m_key);
  }
  OpenKey(const OpenKey&) = delete;
  OpenKey& operator=(const OpenKey&) = delete;

  HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};

}  // namespace

std::optional<std::wstring> ReadRegistryText(HKEY key, const wchar_t* subkey, const wchar_t* name, DWORD maxChars) {
  OpenKey open(key, subkey);
  if (!open.get()) return std::nullopt;
  std::vector<WCHAR> text(maxChars + 1, L'\0');
  DWORD type = REG_NONE;
  DWORD bytes = static_cast<DWORD>(text.size() * sizeof(WCHAR));
  if (RegQueryValueExW(open.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &bytes) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  // A stored text need not end with a zero, so the search stops at the byte count the registry
  // returned. With maxChars 4 the buffer holds 5 characters: "abcd" and its zero pass, while five
  // characters without a zero are refused below.
  const auto end = text.begin() + bytes / sizeof(WCHAR);
  const auto stop = std::find(text.begin(), end, L'\0');
  if (stop - text.begin() > static_cast<std::ptrdiff_t>(maxChars)) return std::nullopt;
  return std::wstring(text.begin(), stop);
}

std::vector<std::wstring> ListRegistrySubkeys(HKEY key, const wchar_t* subkey, DWORD maxChars) {
  std::vector<std::wstring> names;
  OpenKey open(key, subkey);
  if (!open.get()) return names;
  std::vector<WCHAR> name(maxChars + 1);
  for (DWORD index = 0; index < MAX_SUBKEYS; ++index) {
    // RegEnumKeyExW overwrites the length, so it is set to the full buffer size again before each
    // call.
    DWORD length = maxChars + 1;
    const LSTATUS result = RegEnumKeyExW(open.get(), index, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_MORE_DATA) continue;
    if (result != ERROR_SUCCESS) break;
    names.emplace_back(name.data(), std::min(length, maxChars));
  }
  return names;
}

}  // namespace vorn
