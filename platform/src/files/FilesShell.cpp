// The shell's folder calls.
#include "files/FilesCommon.h"
#include "win/Files.h"
#include "win/Shell.h"

using namespace platform;

namespace {

// The system's "bad path name"; Errors.h does not list it.
constexpr std::size_t kMaxFolderPath = MAX_PATH - 12;

bool isLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// Accepts "C:\x", "C:/x" and the same behind \\?\, but neither "C:x" nor a path without a drive,
// so the folders made never depend on the current directory.
bool isFullDrivePath(std::wstring_view path) {
  if (path.substr(0, 4) == L"\\\\?\\") path.remove_prefix(4);
  return path.size() >= 3 && isLetter(path[0]) && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/');
}

// Returns an error code and leaves the last error to its callers. A target that is already there
// is reported before anything is created, with different codes for a folder and for a file.
DWORD createFolders(LPCWSTR pszPath) {
  const std::wstring_view path = files::text(pszPath);
  if (!pszPath || !isFullDrivePath(path)) return ERROR_BAD_PATHNAME;
  std::wstring full;
  if (const DWORD error = files::names().fullPath(path, full)) return error;
  if (full.size() > kMaxFolderPath && path.substr(0, 4) != L"\\\\?\\") return ERROR_FILENAME_EXCED_RANGE;
  ResolvedPath resolved;
  if (const DWORD error = files::resolveFile(pszPath, resolved)) return error;
  FileEntry entry;
  if (resolved.volume->stat(resolved.components, entry) == ERROR_SUCCESS)
    return entry.isDirectory() ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS;
  VolumePath folder;
  // Creates the chain from the top down: for "C:\a\b" first a, then a\b. ERROR_ALREADY_EXISTS is
  // normal for the upper folders and is passed over. If a later step fails, the folders made
  // before it remain.
  for (const auto& component : resolved.components) {
    folder.push_back(component);
    const DWORD error = resolved.volume->createDirectory(folder);
    if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) return error;
  }
  return ERROR_SUCCESS;
}

}  // namespace

HRESULT SHGetFolderPathW(HWND, int csidl, HANDLE, DWORD, LPWSTR pszPath) {
  // This local copy must outlive the switch, since folder points into it.
  const WindowsFolders folders = files::names().folders();
  const std::wstring* folder = nullptr;
  // The low byte selects the folder; the bits above it carry flags such as CSIDL_FLAG_CREATE,
  // which is tested further down.
  switch (csidl & 0xFF) {
    case CSIDL_PERSONAL: folder = &folders.personal; break;
    case CSIDL_APPDATA: folder = &folders.appData; break;
    case CSIDL_LOCAL_APPDATA: folder = &folders.localAppData; break;
    case CSIDL_WINDOWS: folder = &folders.windows; break;
    case CSIDL_SYSTEM: folder = &folders.system; break;
    case CSIDL_PROGRAM_FILES: folder = &folders.programFiles; break;
    default: return E_INVALIDARG;
  }
  if (!pszPath) return E_INVALIDARG;
  if (GetFileAttributesW(folder->c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!(csidl & CSIDL_FLAG_CREATE)) return E_FAIL;
    const DWORD error = createFolders(folder->c_str());
    // ERROR_ALREADY_EXISTS is accepted because the folder may have appeared since the attributes
    // were read.
    if (error != ERROR_SUCCESS && error != ERROR_ALREADY_EXISTS) return E_FAIL;
  }
  if (files::copyOut(*folder, pszPath, MAX_PATH) >= MAX_PATH) return E_FAIL;
  return S_OK;
}

// Unlike the BOOL calls, this returns the error code itself, with 0 for success. The last error is
// set to the same value, on success too.
int SHCreateDirectoryExW(HWND, LPCWSTR pszPath, const SECURITY_ATTRIBUTES*) {
  const DWORD result = createFolders(pszPath);
  SetLastError(result);
  return static_cast<int>(result);
}

int SHCreateDirectory(HWND hwnd, LPCWSTR pszPath) { return SHCreateDirectoryExW(hwnd, pszPath, nullptr); }
