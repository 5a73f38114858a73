/*
 * Provides the steps that the path-based calls share: text becomes a ResolvedPath, and that
 * becomes a FileEntry or a copy. Resolving comes first, since statFile and copyFile work through
 * the volume stored in the ResolvedPath. Errors are returned, and the API functions turn them into
 * the last error with fail.
 */
#include "files/FilesCommon.h"

#include <algorithm>
#include <vector>

#include "platform/CaseFold.h"
#include "win/Files.h"

namespace platform::files {

std::wstring_view text(LPCWSTR s) {
  if (!s) return {};
  constexpr std::size_t kLimit = 32768;
  std::size_t n = 0;
  while (n < kLimit && s[n]) ++n;
  return std::wstring_view(s, n);
}

DWORD copyOut(std::wstring_view value, LPWSTR buffer, DWORD capacity) {
  const std::size_t needed = value.size() + 1;
  // For a value of 4 characters, capacity 4 answers 5 and writes nothing, while capacity 5 answers
  // 4. A result below the capacity therefore means success.
  if (!buffer || capacity < needed) return static_cast<DWORD>(needed);
  std::copy(value.begin(), value.end(), buffer);
  buffer[value.size()] = L'\0';
  return static_cast<DWORD>(value.size());
}

DWORD resolveFile(LPCWSTR path, ResolvedPath& resolved, bool wildcards) {
  if (!path) return ERROR_INVALID_PARAMETER;
  if (const DWORD error = names().resolve(text(path), resolved, wildcards)) return error;
  return resolved.kind == ResolvedPath::Kind::File ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

DWORD statFile(const ResolvedPath& resolved, FileEntry& entry) {
  if (const DWORD error = resolved.volume->stat(resolved.components, entry)) return error;
  // The volume sees only the components, so the trailing backslash must be checked here.
  if (resolved.trailingSeparator && !entry.isDirectory()) return ERROR_INVALID_NAME;
  return ERROR_SUCCESS;
}

bool holdsCurrentDirectory(const ResolvedPath& folder, bool orBelow) {
  ResolvedPath current;
  if (names().resolve(names().currentDirectory(), current) != ERROR_SUCCESS || current.letter != folder.letter)
    return false;
  if (current.components.size() < folder.components.size()) return false;
  if (!orBelow && current.components.size() != folder.components.size()) return false;
  // Whole components are compared, so C:\ab is not below C:\a. A drive root has no components and
  // thus matches every current directory on its letter when orBelow is set.
  for (std::size_t i = 0; i < folder.components.size(); ++i)
    if (!equalsIgnoreCase(current.components[i], folder.components[i])) return false;
  return true;
}

DWORD copyFile(const ResolvedPath& from, const ResolvedPath& to, bool failIfExists) {
  FileEntry source;
  if (const DWORD error = statFile(from, source)) return error;
  if (source.isDirectory()) return ERROR_ACCESS_DENIED;

  std::shared_ptr<FileObject> in, out;
  bool existed = false;
  FileOpenRequest read;
  read.access = GENERIC_READ;
  read.share = FILE_SHARE_READ;
  read.disposition = OPEN_EXISTING;
  // The source is opened first, so that a failure here leaves the target untouched.
  if (const DWORD error = from.volume->open(from.components, read, in, existed)) return error;
  FileOpenRequest write;
  write.access = GENERIC_WRITE;
  write.disposition = failIfExists ? CREATE_NEW : CREATE_ALWAYS;
  write.trailingSeparator = to.trailingSeparator;
  if (const DWORD error = to.volume->open(to.components, write, out, existed)) return error;

  std::vector<char> buffer(1024 * 1024);  // large blocks: backups copy at this pace
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    DWORD got = 0, put = 0;
    // The null offsets make both objects advance their own positions. A read of 0 bytes marks the
    // end.
    if ((error = in->read(buffer.data(), static_cast<DWORD>(buffer.size()), nullptr, got)) || got == 0) break;
    if ((error = out->write(buffer.data(), got, nullptr, put))) break;
  }
  // Releases the target before it is changed or deleted by path.
  out.reset();
  if (error == ERROR_SUCCESS) error = to.volume->setAttributes(to.components, source.attributes);
  if (error != ERROR_SUCCESS) {
    // Clears the attributes first so that a read-only flag cannot block the delete. With
    // CREATE_ALWAYS, a failed copy also costs the target its earlier contents.
    to.volume->setAttributes(to.components, 0);
    to.volume->deleteFile(to.components);
  }
  return error;
}

}  // namespace platform::files
