/*
 * Opens, probes, enumerates and closes Windows registry keys. An object holds at most one key:
 * open closes a key left from before, and m_hKey and m_CurrentMode change together, so a null
 * handle goes with omClose. enumerateSubkeys works on the key that open left behind.
 */
#include "os/Registry.h"

#include "logger/Log.h"

namespace vorn {
namespace {

// Enumeration stops here whatever the key reports.
constexpr DWORD MAX_SUBKEYS = 65536;

HKEY rootKey(DWORD root) {
  switch (root) {
    case CRegistry::rootClassesRoot: return HKEY_CLASSES_ROOT;
    case CRegistry::rootCurrentUser: return HKEY_CURRENT_USER;
    case CRegistry::rootLocalMachine: return HKEY_LOCAL_MACHINE;
    // An index outside the three roots gives null, which open reports as failure.
    default: return nullptr;
  }
}

}  // namespace

bool RegistryKeyExists(HKEY root, const wchar_t* subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

CRegistry::~CRegistry() {
  kav_assert(m_CurrentMode == omClose);
  close();
}

bool CRegistry::open(DWORD root, DWORD mode, const wchar_t* subkey) {
  kav_assert(m_CurrentMode == omClose);
  close();
  const HKEY base = rootKey(root);
  if (!base) return false;
  const REGSAM access = mode == omRead ? KEY_READ : KEY_WRITE;
  if (RegOpenKeyExW(base, subkey, 0, access, &m_hKey) != ERROR_SUCCESS) {
    // The failed call's output is not relied on; null keeps close from touching it.
    m_hKey = nullptr;
    return false;
  }
  m_CurrentMode = mode == omRead ? omRead : omWrite;
  return true;
}

void CRegistry::close() {
  if (m_hKey) RegCloseKey(m_hKey);
  m_hKey = nullptr;
  m_CurrentMode = omClose;
}

bool CRegistry::keyExists(DWORD root, const wchar_t* subkey) {
  // Probing goes through open, so a key this object still holds is closed by it.
  const bool opened = open(root, omRead, subkey);
  close();
  return opened;
}

bool CRegistry::enumerateSubkeys(std::vector<std::wstring>& names) const {
  if (m_hKey) {
    for (DWORD index = 0; index < MAX_SUBKEYS; ++index) {
      WCHAR name[MAX_NAME_LENGTH + 1];
      // RegEnumKeyExW overwrites the length, so it is set again for each index.
      DWORD length = MAX_NAME_LENGTH + 1;
      const LONG result = RegEnumKeyExW(m_hKey, index, name, &length, nullptr, nullptr, nullptr, nullptr);
      if (result == ERROR_MORE_DATA) continue;
      if (result != ERROR_SUCCESS) break;
      names.emplace_back(name, length < MAX_NAME_LENGTH ? length : MAX_NAME_LENGTH);
    }
  }
  return !names.empty();
}

}  // namespace vorn
