// Windows command lines: the image of a command line, its arguments as
// CommandLineToArgvW splits them, and the image search of CreateProcessW.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The first token: up to the closing quote when quoted, else to the first
// blank.
std::wstring firstToken(const std::wstring& commandLine);
// Backslashes before a quote halve, a quote opens or closes a quoted run,
// "" inside one is a quote.
std::vector<std::wstring> splitArguments(const std::wstring& commandLine);

struct FoundImage {
  std::wstring windowsPath;
  std::filesystem::path hostProgram;
};
// The image CreateProcessW runs (win/Processes.h), or nothing.
std::optional<FoundImage> findImage(std::wstring image);

// An argument with a host-folder path ("C:\x", "-oC:\x") in host form.
std::string hostArgument(const std::wstring& argument);

}  // namespace platform
