// Checks that every file of a reference tree (the backup folder) exists in a
// copied folder with the same size and the same bytes. Files named on the
// exclude list ("LaunchQ5.exe", "QBGDB.xml", "QBDB.xml", "Thumbs.db",
// compared with case) are not checked. Synchronous; one object per check;
// every failure is logged and ends the check with false.
#pragma once

#include "windows.h"

class CVerifyFiles {
 public:
  // Folders of at most 259 characters; a longer one makes the check fail.
  CVerifyFiles(LPCWSTR sourceFolder, LPCWSTR copiedFolder);

  bool StartVerifyFiles();
  bool TraverseSourceFolder(LPCWSTR folder);
  // Joins with one backslash; false, with the path unchanged past what fit,
  // when the result and its terminator do not fit `capacity` characters.
  bool AppendFileName(LPWSTR path, LPCWSTR add, UINT capacity);
  // The part of a file path below the source folder.
  LPCWSTR GetRelativePath(LPCWSTR filePath);
  // The copied folder, a backslash, the relative path; false when that does
  // not fit `capacity` characters with its terminator.
  bool GetCopiedFilePath(LPCWSTR filePath, LPWSTR copiedPath, UINT capacity);
  // Both open, of equal 64-bit size and equal contents (read in blocks, the
  // first difference ends the comparison).
  bool CompareFilesBySize(LPCWSTR filePath, LPCWSTR copiedPath);
  bool IsFileInExcludeList(LPCWSTR filePath);

 private:
  static constexpr UINT kPathCapacity = 261;

  WCHAR m_szSourceFolder[MAX_PATH] = {};
  WCHAR m_szCopiedFolder[MAX_PATH] = {};
  bool m_foldersFit = false;
};
