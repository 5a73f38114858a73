// Registered window messages: one id per name from 0xC000, shared by the
// processes of a machine folder through a file there. A name keeps its id for
// the process's life, across resets and machine folders.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "win/Types.h"

namespace platform {

// Thread-safe; usable from static initialisers.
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

 private:
  struct Known {
    UINT id;
    std::wstring name;  // as first registered
  };
  // Looks the name up in the machine's table, adding it when missing, with
  // the file locked against the other processes. An id of the table that
  // this process already gave another name is not taken.
  UINT registerInFile(const std::filesystem::path& file, std::wstring_view name, const std::wstring& key);
  // Writes the names this process knows into a machine's table that lacks
  // them, where their ids are free, so that its processes agree with ids
  // taken before the folder was loaded.
  void publishKnown(const std::filesystem::path& file);
  UINT registerHere(std::wstring_view name, const std::wstring& key);
  bool idKnown(UINT id) const;

  std::mutex m_mutex;
  std::optional<std::filesystem::path> m_folder;  // the folder last used
  std::unordered_map<std::wstring, Known> m_ids;  // by folded name
  UINT m_highest = kFirstId - 1;                  // the highest id known
};

}  // namespace platform
