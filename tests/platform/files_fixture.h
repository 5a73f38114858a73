// A fresh machine for each file test, and small file helpers over the Win32 calls.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "win/Errors.h"
#include "win/Files.h"
#include "win/Handles.h"

namespace filestest {

// Fixtures that override SetUp must call this one before they touch the drive.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }

  static platform::FileNamespace& names() { return platform::Machine::instance().files(); }

  // The caller closes the handle. On failure GetLastError still holds the reason, which the tests
  // read.
  static HANDLE open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
  }

  // Creates or empties the file and writes `data`.
  static bool writeFile(const std::wstring& path, std::string_view data) {
    // Share mode 0 makes this fail while another handle to the file is open.
    HANDLE h = open(path, GENERIC_WRITE, 0, CREATE_ALWAYS);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
    CloseHandle(h);
    // A short write counts as failure; empty data succeeds, as 0 equals 0.
    return ok && written == data.size();
  }

  // An empty file gives an empty string, while nullopt means that the open failed.
  static std::optional<std::string> readFile(const std::wstring& path) {
    HANDLE h = open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    std::string data;
    // A file of 5000 bytes takes reads of 4096 and 904, then one of 0 that ends the loop.
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) data.append(buffer, got);
    CloseHandle(h);
    return data;
  }

  // Makes the last folder of the path; its parent must exist already.
  static bool makeFolder(const std::wstring& path) { return CreateDirectoryW(path.c_str(), nullptr); }

  // Throws when the path has no host path.
  static std::filesystem::path host(const std::wstring& path) { return names().hostPath(path).value(); }
};

}  // namespace filestest
