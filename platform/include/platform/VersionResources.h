// The version resources of the machine's files.
#pragma once

#include <array>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/Version.h"

namespace platform {

struct FileVersionResource {
  // Four numbers each, major first.
  std::array<WORD, 4> fileVersion{};
  std::array<WORD, 4> productVersion{};
  DWORD fileType = VFT_APP;
  struct String {
    std::wstring block;  // language and code page, e.g. "040904b0"
    std::wstring name;   // "FileVersion", "CompanyName", ...
    std::wstring value;
  };
  std::vector<String> strings;

  // Adds the string, or replaces the one of that block and name.
  FileVersionResource& withString(std::wstring name, std::wstring value, std::wstring block = L"040904b0");
};

// Resources by the file's machine path ("C:\WINDOWS\system32\drivers\usbstor.sys"),
// compared without case, with "/" as "\" and a "\\?\" prefix ignored. A
// resource says nothing about whether the file exists. Thread-safe.
class VersionResources {
 public:
  void set(std::wstring_view path, FileVersionResource resource);
  bool remove(std::wstring_view path);
  std::optional<FileVersionResource> find(std::wstring_view path) const;
  void clear();

 private:
  mutable std::mutex m_mutex;
  std::map<std::wstring, FileVersionResource> m_resources;  // by normalised path
};

}  // namespace platform
