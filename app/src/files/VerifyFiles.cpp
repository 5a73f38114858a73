/*
 * Walks the source folder depth first and checks each file it meets against its counterpart under
 * the copied folder. StartVerifyFiles enters TraverseSourceFolder, which calls itself for
 * subfolders, skips excluded names, swaps the folder prefix to get the copied path and hands both
 * paths to CompareFilesBySize. The first failure stops the loop at its level, and the false result
 * unwinds through the callers. The walk follows the source alone, so extra files in the copied
 * folder go unnoticed.
 */
#include "files/VerifyFiles.h"

#include <cstring>
#include <cwchar>
#include <vector>

#include "logging/HlvnLogging.h"

namespace {

// Matched against the last path component of files, so a listed name is skipped at any depth of
// the tree.
const wchar_t* const kExcluded[] = {L"LaunchQ5.exe", L"QBGDB.xml", L"QBDB.xml", L"Thumbs.db"};
constexpr DWORD kBlock = 1024 * 1024;

// The length must leave room for the terminator: 259 characters fit, 260 are refused. On refusal
// `out` is left as it was.
bool copyFolder(LPCWSTR folder, WCHAR (&out)[MAX_PATH]) {
  if (!folder || std::wcslen(folder) >= MAX_PATH) return false;
  std::wcscpy(out, folder);
  return true;
}

HANDLE openForReading(LPCWSTR path) {
  // Without FILE_SHARE_WRITE the open would fail on a file that another program holds open for
  // writing.
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads up to `size` bytes; false on a read error.
bool readBlock(HANDLE file, BYTE* buffer, DWORD size, DWORD& got) {
  got = 0;
  // ReadFile may deliver less than asked, so the loop fills the block; otherwise the two files'
  // blocks could differ in length though their contents match. Zero bytes mean the end of the
  // file, which leaves `got` short and still returns true.
  while (got < size) {
    DWORD now = 0;
    if (!ReadFile(file, buffer + got, size - got, &now, nullptr)) return false;
    if (now == 0) break;
    got += now;
  }
  return true;
}

}  // namespace

CVerifyFiles::CVerifyFiles(LPCWSTR sourceFolder, LPCWSTR copiedFolder) {
  // A source folder that does not fit ends the && early, so the copied folder then stays empty in
  // the log line too.
  m_foldersFit = copyFolder(sourceFolder, m_szSourceFolder) && copyFolder(copiedFolder, m_szCopiedFolder);
  QB_LOG(L"CVerifyFiles::CVerifyFiles", L"Source Folder = %s , Copied Folder = %s ", m_szSourceFolder, m_szCopiedFolder);
}

bool CVerifyFiles::StartVerifyFiles() { return m_foldersFit && TraverseSourceFolder(m_szSourceFolder); }

bool CVerifyFiles::AppendFileName(LPWSTR path, LPCWSTR add, UINT capacity) {
  std::size_t length = std::wcslen(path);
  if (length > 0 && path[length - 1] != L'\\') {
    // Needs room for the backslash and the terminator. If the name does not fit afterwards, the
    // backslash added here stays in the path.
    if (length + 1 >= capacity) {
      QB_LOG(L"CVerifyFiles::AppendFileName", L"AppendFileName(szFilePath = %s, szAdd =%s, nCapacity=%u) -- Failed!!!",
             path, add, capacity);
      return false;
    }
    path[length++] = L'\\';
    path[length] = L'\0';
  }
  if (*add == L'\\') ++add;
  // Example: "C:\a" grows to 5 characters with its backslash, and "b.txt" makes 10, so the
  // capacity must be at least 11.
  if (length + std::wcslen(add) >= capacity) {
    QB_LOG(L"CVerifyFiles::AppendFileName", L"AppendFileName(szFilePath = %s, szAdd =%s, nCapacity=%u) -- Failed!!!",
           path, add, capacity);
    return false;
  }
  std::wcscpy(path + length, add);
  return true;
}

bool CVerifyFiles::TraverseSourceFolder(LPCWSTR folder) {
  WCHAR pattern[kPathCapacity] = {};
  const bool fits = std::wcslen(folder) < kPathCapacity;
  if (fits) std::wcscpy(pattern, folder);
  if (!fits || !AppendFileName(pattern, L"*", kPathCapacity)) {
    QB_LOG(L"CVerifyFiles::TraverseSourceFolder", L"AppendFileName - Failed!!! szPattern = %s", pattern);
    QB_LOG(L"CVerifyFiles::TraverseSourceFolder", L"FindFirstFile(szPattern = %s,... ) Failed!!!!", pattern);
    return false;
  }
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(pattern, &data);
  if (find == INVALID_HANDLE_VALUE) {
    QB_LOG(L"CVerifyFiles::TraverseSourceFolder", L"FindFirstFile(szPattern = %s,... ) Failed!!!!", pattern);
    return false;
  }
  bool result = true;
  do {
    // In a do-while, continue goes to the loop's condition, so the next entry is still fetched.
    if (!std::wcscmp(data.cFileName, L".") || !std::wcscmp(data.cFileName, L"..")) continue;
    WCHAR filePath[kPathCapacity] = {};
    // Fits, because the length of `folder` was checked before the search began.
    std::wcscpy(filePath, folder);
    if (!AppendFileName(filePath, data.cFileName, kPathCapacity)) {
      result = false;
      break;
    }
    // Folders are not looked up in the copy themselves; a missing one shows through the files in
    // it, so an empty source folder passes.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      result = TraverseSourceFolder(filePath);
    } else if (IsFileInExcludeList(filePath)) {
      QB_LOG(L"CVerifyFiles::TraverseSourceFolder",
             L"The file \"%s\" is in the exclude list - we do not verify it existence", data.cFileName);
    } else {
      WCHAR copiedPath[MAX_PATH] = {};
      result = GetCopiedFilePath(filePath, copiedPath, MAX_PATH) && CompareFilesBySize(filePath, copiedPath);
      if (!result)
        QB_LOG(L"CVerifyFiles::TraverseSourceFolder",
               L"CompareFilesBySize(szFileName = %s, szDestFileName = %s) Failed!!!!! - Return with False", filePath,
               copiedPath);
    }
  } while (result && FindNextFileW(find, &data));
  // The breaks lead here as well, so the search handle is closed whatever the result; each level
  // of the recursion has its own.
  FindClose(find);
  return result;
}

LPCWSTR CVerifyFiles::GetRelativePath(LPCWSTR filePath) {
  const std::size_t skip = std::wcslen(m_szSourceFolder);
  // The comparison is case-sensitive, which suits paths built from m_szSourceFolder itself. With
  // source "D:\src", "D:\src\a\b.txt" gives "a\b.txt", a pointer into the argument; a path outside
  // the folder comes back whole.
  if (std::wcsncmp(filePath, m_szSourceFolder, skip) != 0) return filePath;
  filePath += skip;
  return *filePath == L'\\' ? filePath + 1 : filePath;
}

bool CVerifyFiles::GetCopiedFilePath(LPCWSTR filePath, LPWSTR copiedPath, UINT capacity) {
  const std::size_t folder = std::wcslen(m_szCopiedFolder);
  const bool slash = folder > 0 && m_szCopiedFolder[folder - 1] == L'\\';
  const LPCWSTR relative = GetRelativePath(filePath);
  // Example: "E:\out" has 6 characters, the backslash 1 and "a\b.txt" 7, so 14 characters need a
  // capacity of 15.
  if (folder + (slash ? 0 : 1) + std::wcslen(relative) >= capacity) return false;
  std::wcscpy(copiedPath, m_szCopiedFolder);
  if (!slash) std::wcscat(copiedPath, L"\\");
  std::wcscat(copiedPath, relative);
  return true;
}

bool CVerifyFiles::CompareFilesBySize(LPCWSTR filePath, LPCWSTR copiedPath) {
  if (!filePath || !copiedPath) return false;
  const HANDLE left = openForReading(filePath);
  if (left == INVALID_HANDLE_VALUE) {
    QB_LOG(L"CVerifyFiles::CompareFilesBySize", L"Failed to Create Handle to File (%s) - Left Side comparison", filePath);
    return false;
  }
  const HANDLE right = openForReading(copiedPath);
  if (right == INVALID_HANDLE_VALUE) {
    CloseHandle(left);
    QB_LOG(L"CVerifyFiles::CompareFilesBySize", L"Failed to Create Handle to File (%s) - Right Side comparison",
           copiedPath);
    return false;
  }
  LARGE_INTEGER leftSize{}, rightSize{};
  const bool leftKnown = GetFileSizeEx(left, &leftSize);
  if (!leftKnown)
    QB_LOG(L"CVerifyFiles::CompareFilesBySize", L"GetFileSizeEx of %s Failed - %I64d", filePath, leftSize.QuadPart);
  const bool rightKnown = GetFileSizeEx(right, &rightSize);
  if (!rightKnown)
    QB_LOG(L"CVerifyFiles::CompareFilesBySize", L"GetFileSizeEx of %s Failed - %I64d", copiedPath, rightSize.QuadPart);
  bool same = leftKnown && rightKnown && leftSize.QuadPart == rightSize.QuadPart;
  if (leftKnown && rightKnown && !same)
    QB_LOG(L"CVerifyFiles::CompareFilesBySize", L"File %s size is %I64d bytes, File %s size is %I64d bytes", filePath,
           leftSize.QuadPart, copiedPath, rightSize.QuadPart);
  // Equal sizes are not enough for a restore: the bytes must match too.
  if (same) {
    std::vector<BYTE> a(kBlock), b(kBlock);
    // Two empty files skip the loop and count as equal.
    for (LONGLONG offset = 0; offset < leftSize.QuadPart;) {
      DWORD gotA = 0, gotB = 0;
      // A read of 0 bytes before the known size is reached, as when a file shrinks meanwhile, must
      // fail here, or `offset` would stop advancing and the loop would not end.
      if (!readBlock(left, a.data(), kBlock, gotA) || !readBlock(right, b.data(), kBlock, gotB) || gotA != gotB ||
          gotA == 0) {
        QB_LOG(L"CVerifyFiles::CompareFilesBySize", L"Reading %s or %s Failed at byte %I64d", filePath, copiedPath,
               offset);
        same = false;
        break;
      }
      if (std::memcmp(a.data(), b.data(), gotA) != 0) {
        // Needs no bound, since memcmp has just found a difference within gotA bytes. In the
        // second block, `at` 5 is logged as byte 1048576 + 5 = 1048581.
        DWORD at = 0;
        while (a[at] == b[at]) ++at;
        QB_LOG(L"CVerifyFiles::CompareFilesBySize", L"File %s differs from File %s at byte %I64d", filePath, copiedPath,
               offset + at);
        same = false;
        break;
      }
      offset += gotA;
    }
  }
  CloseHandle(left);
  CloseHandle(right);
  return same;
}

bool CVerifyFiles::IsFileInExcludeList(LPCWSTR filePath) {
  const wchar_t* slash = std::wcsrchr(filePath, L'\\');
  const wchar_t* name = slash ? slash + 1 : filePath;
  for (const wchar_t* excluded : kExcluded)
    if (!std::wcscmp(name, excluded)) return true;
  return false;
}
