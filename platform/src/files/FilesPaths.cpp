// Path texts: full and long forms, the machine's folders, the current
// directory, the running program.
#include "files/FilesCommon.h"
#include "win/Files.h"

using namespace platform;
using platform::files::fail;

namespace {

bool isSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }
bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The part of a path that GetLongPathNameW keeps as it is: "\\?\C:\", "C:\",
// "C:", "\" or nothing.
std::size_t rootLength(std::wstring_view path) {
  if (path.substr(0, 4) == L"\\\\?\\" && path.size() >= 7 && isLetter(path[4]) && path[5] == L':' &&
      path[6] == L'\\')
    return 7;
  // "C:\x" gives 3 and "C:x" gives 2. The second is relative to a directory on that drive, so no
  // separator may be counted or added after the colon.
  if (path.size() >= 2 && isLetter(path[0]) && path[1] == L':')
    return path.size() >= 3 && isSeparator(path[2]) ? 3 : 2;
  return !path.empty() && isSeparator(path[0]) ? 1 : 0;
}

// Builds two texts side by side. lookup grows with the parts as the caller wrote them and is what
// gets resolved at each step; out collects the names the volume reports. For "C:\PROGRA~1\x" the
// first round looks up "C:\PROGRA~1" and, if the entry is named "Program Files", out becomes
// "C:\Program Files\". On an error out is left half built, so callers must not use it.
DWORD longPath(std::wstring_view path, std::wstring& out) {
  const std::size_t root = rootLength(path);
  std::wstring lookup(path.substr(0, root));
  out = lookup;
  for (auto& c : out)
    if (c == L'/') c = L'\\';
  std::wstring_view rest = path.substr(root);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end])) ++end;
    const std::wstring_view part = rest.substr(0, end);
    const bool separated = end < rest.size();
    // A run of separators is swallowed whole, and out gets one backslash for it: "a//b" becomes
    // "a\b". A trailing separator is kept the same way.
    std::size_t next = end;
    while (next < rest.size() && isSeparator(rest[next])) ++next;
    rest.remove_prefix(next);
    if (part.empty()) continue;
    // Nothing is inserted after a colon, because "C:" plus "x" must stay "C:x"; a backslash would
    // turn it into a path from the root.
    if (!lookup.empty() && !isSeparator(lookup.back()) && lookup.back() != L':') lookup += L'\\';
    lookup += part;

    std::wstring name(part);
    // Dot parts are copied to out unchanged and not looked up, but they stay in lookup, so the
    // parts after them are resolved from the right folder.
    if (part != L"." && part != L"..") {
      ResolvedPath resolved;
      FileEntry entry;
      DWORD error = files::names().resolve(lookup, resolved);
      if (!error) error = resolved.kind == ResolvedPath::Kind::File ? resolved.volume->stat(resolved.components, entry)
                                                                    : ERROR_FILE_NOT_FOUND;
      // A missing part with more parts behind it is a missing folder, hence ERROR_PATH_NOT_FOUND.
      // Only the last part, with or without a trailing separator, reports ERROR_FILE_NOT_FOUND.
      if (error) return (error == ERROR_FILE_NOT_FOUND && !rest.empty()) ? ERROR_PATH_NOT_FOUND : error;
      // With no components the path leads to the volume's root, so the part is kept as written.
      if (!resolved.components.empty()) name = entry.name;
    }
    out += name;
    if (separated) out += L'\\';
  }
  return ERROR_SUCCESS;
}

}  // namespace

DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart) {
  if (!lpFileName) return fail(ERROR_INVALID_PARAMETER, 0u);
  std::wstring full;
  if (const DWORD error = files::names().fullPath(files::text(lpFileName), full)) return fail(error, 0u);
  const DWORD result = files::copyOut(full, lpBuffer, nBufferLength);
  // The file part points into the caller's buffer, so it is set only when the whole text fitted.
  // In "C:\dir\f.txt" the last backslash is at 6 and the part starts at 7; a path ending in a
  // backslash has no file part and gives null.
  if (lpBuffer && result < nBufferLength && lpFilePart)
    *lpFilePart = full.back() == L'\\' ? nullptr : lpBuffer + full.rfind(L'\\') + 1;
  return result;
}

DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
  if (!lpszShortPath) return fail(ERROR_INVALID_PARAMETER, 0u);
  const std::wstring_view path = files::text(lpszShortPath);
  if (path.empty()) return fail(ERROR_PATH_NOT_FOUND, 0u);
  std::wstring out;
  if (const DWORD error = longPath(path, out)) return fail(error, 0u);
  return files::copyOut(out, lpszLongPath, cchBuffer);
}

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return files::copyOut(files::names().folders().temp + L"\\", lpBuffer, nBufferLength);
}

DWORD GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return files::copyOut(files::names().folders().system, lpBuffer, uSize);
}

DWORD GetWindowsDirectoryW(LPWSTR lpBuffer, UINT uSize) {
  return files::copyOut(files::names().folders().windows, lpBuffer, uSize);
}

DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
  return files::copyOut(files::names().currentDirectory(), lpBuffer, nBufferLength);
}

BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
  if (!lpPathName) return fail(ERROR_INVALID_PARAMETER, FALSE);
  std::wstring full;
  if (const DWORD error = files::names().fullPath(files::text(lpPathName), full)) return fail(error, FALSE);
  // Room for the trailing backslash the directory is kept with.
  if (full.size() >= MAX_PATH - 1) return fail(ERROR_FILENAME_EXCED_RANGE, FALSE);
  ResolvedPath resolved;
  if (const DWORD error = files::resolveFile(lpPathName, resolved)) return fail(error, FALSE);
  FileEntry entry;
  if (const DWORD error = resolved.volume->stat(resolved.components, entry)) return fail(error, FALSE);
  if (!entry.isDirectory()) return fail(ERROR_DIRECTORY, FALSE);
  // The directory is put together from the resolved parts instead of the caller's text, so a
  // prefix or forward slashes do not survive. Components a and b on drive C give "C:\a\b", and the
  // root alone gives "C:\".
  std::wstring directory{resolved.letter, L':', L'\\'};
  for (std::size_t i = 0; i < resolved.components.size(); ++i) {
    if (i) directory += L'\\';
    directory += resolved.components[i];
  }
  files::names().setCurrentDirectory(std::move(directory));
  return TRUE;
}

DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
  // Null stands for the running program, the one module whose path is known here.
  if (hModule) return fail(ERROR_MOD_NOT_FOUND, 0u);
  const std::wstring path = files::names().programPath();
  const DWORD result = files::copyOut(path, lpFilename, nSize);
  if (result < nSize) return result;
  if (lpFilename && nSize) lpFilename[0] = L'\0';
  return fail(ERROR_INSUFFICIENT_BUFFER, 0u);
}
