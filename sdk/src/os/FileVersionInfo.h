// The version resource of a file.
#pragma once

#include <array>
#include <string>
#include <windows.h>

namespace vorn {

class CFileVersionInfo {
 public:
  static constexpr std::size_t MAX_TEXT_LENGTH = 255;
  static constexpr std::size_t MAX_PATH_LENGTH = 255;

  struct Record {
    // Major first.
    std::array<WORD, 4> fileVersion{};
    std::array<WORD, 4> productVersion{};
    // The resource's US English Unicode texts, each at most MAX_TEXT_LENGTH
    // characters; empty when missing.
    std::wstring productVersionText;
    std::wstring fileVersionText;
    std::wstring companyName;
    std::wstring originalFilename;
    std::wstring productName;
  };

  // Fills `record` from the version resource of the file at `path` (blanks
  // at both ends ignored). False when the file does not exist, the path is
  // longer than MAX_PATH_LENGTH, or the resource is missing or unreadable.
  static bool read(const std::wstring& path, Record& record);
  // The product version as "%d.%d.%d.%d"; empty when read() fails.
  static std::wstring getVersionText(const std::wstring& path);
};

}  // namespace vorn
