// Registered window messages: one id per name from 0xC000, shared by the
// processes of a machine folder through a file there.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "win/Types.h"

namespace platform {

// Thread-safe.
class WindowMessageRegistry {
 public:
  static constexpr UINT kFirstId = 0xC000;
  static constexpr UINT kLastId = 0xFFFF;
  static constexpr std::size_t kMaxName = 255;
  // The table in the machine folder, one "<id in hex> <name>" line per name.
  static constexpr const char* kFileName = "window-messages.txt";

  static WindowMessageRegistry& instance();

  // The name's id; 0 with the last error set (ERROR_INVALID_PARAMETER for an
  // empty or too long name, ERROR_NOT_ENOUGH_MEMORY when the ids ran out,
  // ERROR_CANTOPEN / ERROR_CANTWRITE / ERROR_FILE_CORRUPT when the machine's
  // table cannot be used).
  UINT registerName(std::wstring_view name);
  // Forgets the names this process knows (the machine's table stays).
  void reset();

 private:
  // Looks the name up in the machine's table, adding it when missing, with
  // the file locked against the other processes.
  UINT registerInFile(const std::filesystem::path& file, std::wstring_view name, const std::wstring& key);
  UINT registerHere(const std::wstring& key);

  std::mutex m_mutex;
  std::optional<std::filesystem::path> m_folder;  // the folder m_ids came from
  std::unordered_map<std::wstring, UINT> m_ids;   // by folded name
  UINT m_next = kFirstId;
};

}  // namespace platform
