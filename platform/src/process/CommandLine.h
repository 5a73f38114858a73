// Windows command lines: the image of a command line, its arguments as
// CommandLineToArgvW splits them, and the image search of CreateProcessW.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "win/Types.h"

namespace platform {

// The first token: up to the closing quote when quoted, else to the first
// blank.
std::wstring firstToken(const std::wstring& commandLine);
// Backslashes before a quote halve, a quote opens or closes a quoted run,
// "" inside one is a quote.
std::vector<std::wstring> splitArguments(const std::wstring& commandLine);

class ProcessStaging;

struct FoundImage {
  std::wstring windowsPath;
  // Empty for a file on a simulated volume, which is run from a copy.
  std::filesystem::path hostProgram;
};
// The image CreateProcessW runs (win/Processes.h), or nothing.
std::optional<FoundImage> findImage(std::wstring image);

// An argument with a path ("C:\x", "-oC:\x") in host form: a host-folder
// path directly, a path on a simulated volume as its staged copy.
// ERROR_SUCCESS or the staging's error.
DWORD hostArgument(const std::wstring& argument, ProcessStaging& staging, std::string& host);

}  // namespace platform
