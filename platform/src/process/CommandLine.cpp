/*
 * Turns a Windows command line into something a POSIX host can start. The text is split into a
 * program name and arguments; the name is then resolved by trying candidate folders in order until
 * one holds a runnable image. Arguments that are drive paths are rewritten to host paths, with
 * files on simulated volumes staged through the caller's ProcessStaging. Both lookups go through
 * the Machine singleton. An image found without a host program has to be staged by the caller
 * before it can run.
 */
#include "process/CommandLine.h"

#include <unistd.h>

#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/ProcessTable.h"
#include "platform/Utf.h"
#include "process/ProcessStaging.h"
#include "win/Errors.h"
#include "win/Files.h"
#include "win/Registry.h"

namespace platform {
namespace {

bool isBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// A colon counts as well, so "C:tool.exe" is resolved as a path and not searched for.
bool hasFolder(const std::wstring& path) { return path.find_first_of(L"\\/:") != std::wstring::npos; }

// The backslash is dropped even at a root: "C:\a.exe" gives "C:", and joined() puts it back.
std::wstring folderOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() || folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

// Resolves one candidate to a full path and decides whether it can be started.
std::optional<FoundImage> runnable(const std::wstring& path) {
  std::wstring full(MAX_PATH * 4, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
  // A result as large as the buffer is the size that would have been needed, not a path.
  if (length == 0 || length >= full.size()) return std::nullopt;
  full.resize(length);
  auto& machine = Machine::instance();
  // Asked before the file checks, so a registered program is found whatever the file attributes
  // say.
  if (auto program = machine.processes().program(full)) return FoundImage{full, *program};
  const DWORD attributes = GetFileAttributesW(full.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return std::nullopt;
  // No execute permission is asked for here, because the file runs from a staged copy.
  if (ProcessStaging::onSimulatedVolume(full)) return FoundImage{full, {}};
  const auto host = machine.files().hostPath(full);
  if (!host || ::access(host->c_str(), X_OK) != 0) return std::nullopt;
  return FoundImage{full, *host};
}

// The folders of the machine's PATH.
std::vector<std::wstring> machinePath() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment", 0,
                    KEY_READ, &key) != ERROR_SUCCESS)
    return {};
  wchar_t value[4096] = {};
  // One character is held back and the buffer starts zeroed, so a value stored without its
  // terminator still ends.
  DWORD size = sizeof value - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS status = RegQueryValueExW(key, L"Path", nullptr, &type, reinterpret_cast<LPBYTE>(value), &size);
  RegCloseKey(key);
  if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  std::vector<std::wstring> folders;
  std::wstring all(value);
  for (std::size_t at = 0; at <= all.size();) {
    auto end = all.find(L';', at);
    if (end == std::wstring::npos) end = all.size();
    // Empty entries are skipped: "C:\A;;C:\B" gives two folders.
    if (end > at) folders.push_back(all.substr(at, end - at));
    at = end + 1;
  }
  return folders;
}

}  // namespace

std::wstring firstToken(const std::wstring& commandLine) {
  std::size_t at = 0;
  while (at < commandLine.size() && isBlank(commandLine[at])) ++at;
  // Backslashes have no special meaning in this token, unlike in splitArguments(). Without a
  // closing quote the rest of the line is the name.
  if (at < commandLine.size() && commandLine[at] == L'"') {
    const auto close = commandLine.find(L'"', at + 1);
    return commandLine.substr(at + 1, close == std::wstring::npos ? std::wstring::npos : close - at - 1);
  }
  std::size_t end = at;
  while (end < commandLine.size() && !isBlank(commandLine[end])) ++end;
  return commandLine.substr(at, end - at);
}

std::vector<std::wstring> splitArguments(const std::wstring& line) {
  std::vector<std::wstring> arguments;
  std::size_t at = 0;
  for (;;) {
    while (at < line.size() && isBlank(line[at])) ++at;
    if (at >= line.size()) break;
    std::wstring argument;
    bool quoted = false;
    while (at < line.size() && (quoted || !isBlank(line[at]))) {
      // Backslashes are counted first, since their meaning depends on whether a quote follows.
      std::size_t slashes = 0;
      while (at < line.size() && line[at] == L'\\') {
        ++slashes;
        ++at;
      }
      if (at < line.size() && line[at] == L'"') {
        // Two backslashes and a quote give one backslash and a quote that opens or closes a run;
        // with a single backslash the quote itself is text.
        argument.append(slashes / 2, L'\\');
        if (slashes % 2) {
          argument += L'"';
        } else if (quoted && at + 1 < line.size() && line[at + 1] == L'"') {
          // Both quotes are consumed and the run stays open, so "a""b" gives a"b.
          argument += L'"';
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        argument.append(slashes, L'\\');
        if (at < line.size() && (quoted || !isBlank(line[at]))) argument += line[at++];
      }
    }
    // Reached for "" too, which yields an empty argument instead of none.
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::optional<FoundImage> findImage(std::wstring image) {
  if (image.empty()) return std::nullopt;
  const auto dot = image.find_last_of(L'.');
  const auto slash = image.find_last_of(L"\\/");
  // Only a dot in the last part counts: "C:\v1.2\tool" becomes "C:\v1.2\tool.exe", while
  // "tool.bat" stays.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) image += L".exe";
  if (hasFolder(image)) return runnable(image);
  // The order is the search order, and the first match wins: this program's folder, the current
  // one, the system and Windows folders, then PATH. A folder that does not fit the buffer is left
  // out.
  std::vector<std::wstring> folders;
  wchar_t buffer[MAX_PATH];
  if (const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH); n > 0 && n < MAX_PATH)
    folders.push_back(folderOf(buffer));
  if (const DWORD n = GetCurrentDirectoryW(MAX_PATH, buffer); n > 0 && n < MAX_PATH) folders.emplace_back(buffer);
  if (const DWORD n = GetSystemDirectoryW(buffer, MAX_PATH); n > 0 && n < MAX_PATH) folders.emplace_back(buffer);
  if (const DWORD n = GetWindowsDirectoryW(buffer, MAX_PATH); n > 0 && n < MAX_PATH) folders.emplace_back(buffer);
  for (auto& folder : machinePath()) folders.push_back(std::move(folder));
  for (const auto& folder : folders)
    if (auto found = runnable(joined(folder, image))) return found;
  return std::nullopt;
}

DWORD hostArgument(const std::wstring& argument, ProcessStaging& staging, std::string& host) {
  // The host form of a drive path; nothing for other text.
  const auto translate = [&staging](const std::wstring& path, std::string& translated) -> std::optional<DWORD> {
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return std::nullopt;
    if (const auto onHost = Machine::instance().files().hostPath(path)) {
      translated = onHost->string();
      return ERROR_SUCCESS;
    }
    if (!ProcessStaging::onSimulatedVolume(path)) return std::nullopt;
    std::filesystem::path staged;
    const DWORD error = staging.stage(path, staged);
    translated = staged.string();
    // A staging failure is returned as a value, which keeps it apart from "not a path".
    return error;
  };
  std::string translated;
  auto error = translate(argument, translated);
  // This tests whether the optional holds a value, not the code in it: ERROR_SUCCESS is a result,
  // and only a text that is no path goes on. "-oC:\x" is then tried as "-o" and "C:\x".
  if (!error && argument.size() > 2 && argument[0] == L'-') {
    error = translate(argument.substr(2), translated);
    translated = toUtf8(argument.substr(0, 2)) + translated;
  }
  // No path in either form, so the argument goes over as plain UTF-8 and translated is dropped.
  if (!error) {
    host = toUtf8(argument);
    return ERROR_SUCCESS;
  }
  host = std::move(translated);
  return *error;
}

}  // namespace platform
