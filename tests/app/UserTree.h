// A user's tree of files for the backup and install tests: written onto a
// drive through the machine's Win32 files and into a host folder as the
// reference, compared by md5sum lists.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LunFileTools.h"
#include "windows.h"

namespace apptest {

inline std::wstring wide(const std::string& utf8) {
  std::wstring out;
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
  out.resize(n > 0 ? n - 1 : 0);
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, out.data(), n);
  return out;
}

enum Attribute { kPlain = 0, kReadOnly = FILE_ATTRIBUTE_READONLY, kHidden = FILE_ATTRIBUTE_HIDDEN };

struct UserFile {
  std::string path;  // relative, '/' separated, UTF-8
  std::string content;
  DWORD attributes;
};

// Nested folders, a long and non-ASCII names, read-only, hidden and empty files.
inline std::vector<UserFile> userTree(const std::string& tag) {
  return {
      {"notes.txt", "plain notes of " + tag, kPlain},
      {"A folder with a rather long name indeed/inner/deeper/leaf " + tag + ".bin", std::string(70000, 'x'), kPlain},
      {"Übersicht Straße ñ日本/Grüße.txt", "non-ASCII " + tag, kPlain},
      {"empty.dat", "", kPlain},
      {"locked.txt", "read-only " + tag, kReadOnly},
      {"secret.txt", "hidden " + tag, kHidden},
  };
}

// Twelve files of one folder, each a size of its own: copies stopped part-way.
inline std::vector<UserFile> manyFiles(const std::string& tag) {
  std::vector<UserFile> files;
  for (int i = 0; i < 12; ++i)
    files.push_back({"file" + std::to_string(100 + i) + ".dat",
                     tag + " " + std::string(4000 + 900 * i, static_cast<char>('a' + i)), kPlain});
  return files;
}

// The files of the tree whose paths are `names` (in any order).
inline std::vector<UserFile> filesNamed(const std::vector<UserFile>& files, const std::vector<std::string>& names) {
  std::vector<UserFile> chosen;
  for (const UserFile& file : files)
    if (std::find(names.begin(), names.end(), file.path) != names.end()) chosen.push_back(file);
  return chosen;
}

// The tree in the host folder `reference` only, which it returns.
inline std::filesystem::path writeReference(const std::vector<UserFile>& files,
                                            const std::filesystem::path& reference) {
  std::filesystem::create_directories(reference);
  for (const UserFile& file : files) {
    const std::filesystem::path host = reference / std::filesystem::u8path(file.path);
    std::filesystem::create_directories(host.parent_path());
    std::ofstream(host, std::ios::binary) << file.content;
  }
  return reference;
}

// The tree on the machine under `root` (a mount point, ending in a
// backslash) and in the host folder `reference`, which it returns.
inline std::filesystem::path writeTree(const std::vector<UserFile>& files, const std::wstring& root,
                                       const std::filesystem::path& reference) {
  writeReference(files, reference);
  for (const UserFile& file : files) {
    const std::wstring relative = wide(file.path);
    for (std::size_t at = relative.find(L'/'); at != std::wstring::npos; at = relative.find(L'/', at + 1)) {
      CreateDirectoryW((root + relative.substr(0, at)).c_str(), nullptr);
    }
    std::wstring machinePath = root + relative;
    for (wchar_t& c : machinePath)
      if (c == L'/') c = L'\\';
    const HANDLE handle = CreateFileW(machinePath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    EXPECT_NE(handle, INVALID_HANDLE_VALUE) << file.path;
    DWORD written = 0;
    if (!file.content.empty()) {
      EXPECT_TRUE(WriteFile(handle, file.content.data(), static_cast<DWORD>(file.content.size()), &written, nullptr));
    }
    CloseHandle(handle);
    if (file.attributes) {
      EXPECT_TRUE(SetFileAttributesW(machinePath.c_str(), file.attributes)) << file.path;
    }
  }
  return reference;
}

// The md5sum list of a host tree, by relative path.
inline std::string digests(const std::filesystem::path& tree) {
  const ToolRun sums = run("cd " + quoted(tree) + " && find . -type f -print0 | sort -z | xargs -0 -r md5sum");
  EXPECT_EQ(sums.status, 0) << sums.output;
  return sums.output;
}

}  // namespace apptest
