// Helpers shared by the Win32 file calls.
#pragma once

#include <string>
#include <string_view>

#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "win/Errors.h"

namespace platform::files {

inline FileNamespace& names() { return Machine::instance().files(); }

// The caller's terminated text, read at most one unit past the longest path
// (a longer text then fails as too long). Null reads as empty.
std::wstring_view text(LPCWSTR s);

// Windows' rule for text results: the text and its terminator when they fit
// `capacity`, answering the length; else nothing written, answering the size
// needed with the terminator.
DWORD copyOut(std::wstring_view value, LPWSTR buffer, DWORD capacity);

// Sets the last error and answers `result`.
template <class T>
T fail(DWORD error, T result) {
  SetLastError(error);
  return result;
}

// Resolves a path that must name a file or folder on a volume; device paths
// answer ERROR_FILE_NOT_FOUND.
DWORD resolveFile(LPCWSTR path, ResolvedPath& resolved, bool wildcards = false);

// The entry a resolved path names; a file named with a trailing backslash is
// ERROR_INVALID_NAME.
DWORD statFile(const ResolvedPath& resolved, FileEntry& entry);

// Whether the current directory is `folder` (or, with `orBelow`, lies below it).
bool holdsCurrentDirectory(const ResolvedPath& folder, bool orBelow);

// Copies a file between any two volumes (CopyFileW's rules).
DWORD copyFile(const ResolvedPath& from, const ResolvedPath& to, bool failIfExists);

}  // namespace platform::files
