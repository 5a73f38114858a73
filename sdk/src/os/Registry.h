// A registry key opened for reading or writing.
#pragma once

#include <string>
#include <vector>
#include <windows.h>

namespace vorn {

// True when `subkey` of `root` opens for reading; the key is closed again.
bool RegistryKeyExists(HKEY root, const wchar_t* subkey);

// One key at a time. Not copyable, not thread-safe.
class CRegistry {
 public:
  enum Root : DWORD { rootClassesRoot = 0, rootCurrentUser = 1, rootLocalMachine = 2 };
  enum Mode : DWORD { omRead = 0, omWrite = 1, omClose = 2 };
  // Longest subkey name that enumerateSubkeys reports.
  static constexpr DWORD MAX_NAME_LENGTH = 260;

  CRegistry() = default;
  // Closes the key; a key still open is reported with kav_assert first.
  ~CRegistry();
  CRegistry(const CRegistry&) = delete;
  CRegistry& operator=(const CRegistry&) = delete;

  // Opens `subkey` under the root of index `root` (Root) with read access
  // for omRead and write access for any other mode. A key still open is
  // reported with kav_assert and closed first. False, and closed, on failure.
  bool open(DWORD root, DWORD mode, const wchar_t* subkey);
  void close();
  // Opens `subkey` for reading and closes it again.
  bool keyExists(DWORD root, const wchar_t* subkey);
  // Appends the name of every subkey of the open key; names longer than
  // MAX_NAME_LENGTH are skipped. True when `names` is not empty.
  bool enumerateSubkeys(std::vector<std::wstring>& names) const;

  HKEY handle() const { return m_hKey; }
  DWORD mode() const { return m_CurrentMode; }

 private:
  HKEY m_hKey = nullptr;
  DWORD m_CurrentMode = omClose;
};

}  // namespace vorn
