/*
 * Runs shell copies and deletes through SHFileOperationW and asks WinINet for the connected state.
 * A path first goes through toList into a zeroed stack buffer, and a refused one ends the call
 * before the shell touches the disk. flagsFor then decides whether the shell shows its progress.
 * The calls share no state and need no order.
 */
#include "shell/ShellUtilities.h"

#include <cwchar>
#include <exception>

namespace {

// The longest accepted path has 259 characters, so at least three zeros follow it in 262, one more
// than the list's end needs.
constexpr std::size_t kListCapacity = 262;

// The path in a zeroed buffer, so that it ends in the shell's double
// terminator; false for a path that is empty, relative or does not fit.
bool toList(LPCWSTR path, WCHAR (&list)[kListCapacity]) {
  if (!path) return false;
  const std::size_t length = std::wcslen(path);
  // The length tests come first, so that a short string is not indexed past its end: "C:" is
  // refused, "C:\" passes.
  const bool drive = length >= 3 && path[1] == L':' && path[2] == L'\\';
  const bool network = length >= 2 && path[0] == L'\\' && path[1] == L'\\';
  if (length == 0 || length >= MAX_PATH || !(drive || network)) return false;
  std::wmemset(list, L'\0', kListCapacity);
  std::wmemcpy(list, path, length);
  return true;
}

FILEOP_FLAGS flagsFor(HWND parent, LPCWSTR title) {
  const FILEOP_FLAGS quiet = FOF_NOCONFIRMATION | FOF_NOCONFIRMMKDIR;
  return parent && title ? quiet | FOF_SIMPLEPROGRESS : quiet | FOF_SILENT;
}

}  // namespace

bool IsInternetConnected() {
  DWORD flags = 0;
  return InternetGetConnectedState(&flags, 0) != FALSE;
}

bool CopyFiles(HWND parent, LPCWSTR from, LPCWSTR to, LPCWSTR title) {
  WCHAR source[kListCapacity];
  WCHAR target[kListCapacity];
  if (!toList(from, source) || !toList(to, target)) return false;
  SHFILEOPSTRUCTW operation{};
  operation.hwnd = parent;
  operation.wFunc = FO_COPY;
  operation.pFrom = source;
  operation.pTo = target;
  operation.fFlags = flagsFor(parent, title);
  operation.lpszProgressTitle = title;
  try {
    return SHFileOperationW(&operation) == 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool DeleteFiles(HWND parent, LPCWSTR path, LPCWSTR title) {
  WCHAR target[kListCapacity];
  if (!toList(path, target)) return false;
  SHFILEOPSTRUCTW operation{};
  operation.hwnd = parent;
  operation.wFunc = FO_DELETE;
  operation.pFrom = target;
  operation.fFlags = flagsFor(parent, title);
  operation.lpszProgressTitle = title;
  return SHFileOperationW(&operation) == 0;
}
