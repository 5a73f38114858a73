/*
 * Checks how version resources of files are sized, copied and queried on the simulated machine. A
 * test registers a resource for a path or relies on one the profile brings, creates the file, and
 * reads the block with versionInfo(). fixedInfo() and text() then look values up inside that
 * block. File and resource are separate state, and a query succeeds only when both are there. The
 * values found point into the block, so it has to outlive them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/ModuleTable.h"
#include "win/Errors.h"
#include "win/Files.h"
#include "win/Handles.h"
#include "win/Version.h"

namespace {

constexpr const wchar_t* kProgram = L"C:\\Program Files\\qbinstaller\\qbinstaller.exe";

// OPEN_ALWAYS creates the file or opens the one already there, so it does not matter whether the
// profile has put it on the disk. The function returns void because ASSERT_NE needs that; a
// failure leaves only this helper, and the calling test goes on.
void touch(const wchar_t* path) {
  HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  CloseHandle(file);
}

std::vector<BYTE> versionInfo(const wchar_t* path) {
  // Starts at a value other than zero to show that the call really writes the zero expected below.
  DWORD handle = 99;
  const DWORD size = GetFileVersionInfoSizeW(path, &handle);
  EXPECT_EQ(handle, 0u);
  std::vector<BYTE> block(size);
  // A size of zero means the query failed, and the caller gets an empty block.
  if (size) {
    EXPECT_TRUE(GetFileVersionInfoW(path, 0, size, block.data()));
  }
  return block;
}

// The sub-block "\" names the root, whose value is the fixed structure. The result points into the
// block and is valid only as long as the block is; a failed query or an unexpected length gives
// null.
const VS_FIXEDFILEINFO* fixedInfo(const std::vector<BYTE>& block) {
  void* info = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), L"\\", &info, &length) || length != sizeof(VS_FIXEDFILEINFO)) return nullptr;
  return static_cast<const VS_FIXEDFILEINFO*>(info);
}

// The string and VerQueryValueW's length, checked to lie inside the block.
std::optional<std::wstring> text(const std::vector<BYTE>& block, const wchar_t* subBlock) {
  void* value = nullptr;
  UINT chars = 0;
  if (!VerQueryValueW(block.data(), subBlock, &value, &chars)) return std::nullopt;
  const auto* begin = static_cast<const BYTE*>(value);
  EXPECT_GE(begin, block.data());
  EXPECT_LE(begin + chars * sizeof(WCHAR), block.data() + block.size());
  EXPECT_GE(chars, 1u);
  const auto* wide = static_cast<const WCHAR*>(value);
  EXPECT_EQ(wide[chars - 1], L'\0') << "the length counts the terminator";
  return std::wstring(wide, chars - 1);
}

class VersionResource : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    platform::FileVersionResource program;
    program.fileVersion = {1, 2, 3, 4};
    program.productVersion = {5, 6, 7, 8};
    // Strings added without a language are found under 040904b0. ProductName is there twice with
    // different texts, so a lookup that ignored the language would show. The 040704b0 one is added
    // last, and the test of the cut copy relies on it ending the block.
    program.withString(L"FileVersion", L"1.2.3.4")
        .withString(L"ProductVersion", L"5.6.7.8")
        .withString(L"CompanyName", L"Quillbase")
        .withString(L"OriginalFilename", L"qbinstaller.exe")
        .withString(L"ProductName", L"Installer")
        .withString(L"ProductName", L"Quillbase Installer", L"040704b0");
    platform::Machine::instance().modules().versions().set(kProgram, program);
    // The resource alone is not enough: without a file at the path the queries report
    // ERROR_FILE_NOT_FOUND.
    touch(kProgram);
  }
  void TearDown() override { platform::Machine::instance().reset(); }
};

TEST_F(VersionResource, TheUsbStorageDriverHasTheVersionOfItsWindows) {
  struct Case {
    const char* name;
    platform::OsProfile profile;
    const wchar_t* path;
    DWORD ms, ls;
    const wchar_t* text;
  };
  // No resource is registered for these drivers; it comes with the profile. Each DWORD packs two
  // parts of the version: 5.1 is 0x00050001, and 2600.2180 is 0x0A28 above 0x0884. The second path
  // is in mixed case to show that the lookup ignores it.
  const Case cases[] = {
      {"XP SP2", platform::OsProfile::windowsXP(2), L"C:\\WINDOWS\\system32\\drivers\\usbstor.sys", 0x00050001,
       0x0A280884, L"5.1.2600.2180"},
      {"2000 SP4", platform::OsProfile::windows2000(4), L"c:\\winnt\\SYSTEM32\\DRIVERS\\USBSTOR.SYS", 0x00050000,
       0x08931AEB, L"5.0.2195.6891"},
      {"Vista", platform::OsProfile::windowsVista(), L"C:\\Windows\\System32\\drivers\\usbstor.sys", 0x00060000,
       0x17724655, L"6.0.6002.18005"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::Machine::instance().reset(c.profile);
    touch(c.path);
    const auto block = versionInfo(c.path);
    const auto* fixed = fixedInfo(block);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    EXPECT_EQ(fixed->dwFileVersionMS, c.ms);
    EXPECT_EQ(fixed->dwFileVersionLS, c.ls);
    EXPECT_EQ(fixed->dwProductVersionMS, c.ms);
    EXPECT_EQ(fixed->dwProductVersionLS, c.ls);
    EXPECT_EQ(fixed->dwFileType, VFT_DRV);
    EXPECT_EQ(text(block, L"\\StringFileInfo\\040904b0\\ProductVersion"), c.text);
  }
}

TEST_F(VersionResource, StringsAreFoundByTheirSubBlockWithoutCase) {
  const auto block = versionInfo(kProgram);
  const auto* fixed = fixedInfo(block);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00070008u);

  struct Case {
    const wchar_t* subBlock;
    std::optional<std::wstring> text;
  };
  // The last three have no text: 040704b0 holds only ProductName and does not fall back to the
  // other language, Comments was never set, and a string table by itself is not a string.
  const Case cases[] = {
      {L"\\StringFileInfo\\040904b0\\FileVersion", L"1.2.3.4"},
      {L"\\StringFileInfo\\040904b0\\CompanyName", L"Quillbase"},
      {L"\\StringFileInfo\\040904b0\\OriginalFilename", L"qbinstaller.exe"},
      {L"\\stringfileinfo\\040904B0\\PRODUCTNAME", L"Installer"},
      {L"\\StringFileInfo\\040704b0\\ProductName", L"Quillbase Installer"},
      {L"\\StringFileInfo\\040704b0\\FileVersion", std::nullopt},
      {L"\\StringFileInfo\\040904b0\\Comments", std::nullopt},
      {L"\\StringFileInfo\\040904b0", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.subBlock)));
    EXPECT_EQ(text(block, c.subBlock), c.text);
  }
}

TEST_F(VersionResource, ACutCopyAnswersOnlyWhatIsInIt) {
  const auto full = versionInfo(kProgram);
  // Lose the last string's final character and terminator.
  std::vector<BYTE> cut(full.size() - 2 * sizeof(WCHAR));
  // A buffer smaller than the resource is no error: the call fills what there is and succeeds. A
  // string that lost its end is then not found at all, rather than returned short or read past the
  // block.
  ASSERT_TRUE(GetFileVersionInfoW(kProgram, 0, static_cast<DWORD>(cut.size()), cut.data()));
  EXPECT_NE(fixedInfo(cut), nullptr);
  EXPECT_EQ(text(cut, L"\\StringFileInfo\\040904b0\\FileVersion"), L"1.2.3.4");
  EXPECT_EQ(text(cut, L"\\StringFileInfo\\040704b0\\ProductName"), std::nullopt);

  // Sixteen bytes cannot even hold the 52 of VS_FIXEDFILEINFO, and here the call does fail.
  std::vector<BYTE> tiny(16);
  SetLastError(0);
  EXPECT_FALSE(GetFileVersionInfoW(kProgram, 0, static_cast<DWORD>(tiny.size()), tiny.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(VersionResource, FilesWithoutAResourceOrMissingFail) {
  touch(L"C:\\plain.txt");
  // A resource without a file, the opposite of plain.txt. The removal below uses another case than
  // SetUp did and leaves the program's file in place, so that path becomes a file without a
  // resource.
  platform::Machine::instance().modules().versions().set(L"C:\\gone.dll", {});
  ASSERT_TRUE(platform::Machine::instance().modules().versions().remove(L"C:\\PROGRAM FILES\\qbinstaller\\qbinstaller.exe"));
  struct Case {
    const wchar_t* path;
    DWORD error;
  };
  // A missing file is reported as such even when a resource is registered for its path; the
  // resource error is kept for files that exist.
  const Case cases[] = {
      {L"C:\\plain.txt", ERROR_RESOURCE_TYPE_NOT_FOUND},
      {kProgram, ERROR_RESOURCE_TYPE_NOT_FOUND},
      {L"C:\\gone.dll", ERROR_FILE_NOT_FOUND},
      {L"C:\\missing.sys", ERROR_FILE_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(c.path)));
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeW(c.path, nullptr), 0u);
    EXPECT_EQ(GetLastError(), c.error);
    BYTE block[256];
    EXPECT_FALSE(GetFileVersionInfoW(c.path, 0, sizeof block, block));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(VersionResource, PathsNameTheSameFileInEveryForm) {
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Program Files"));
  for (const wchar_t* path : {L"qbinstaller\\QBINSTALLER.EXE", L"\\\\?\\C:\\Program Files\\qbinstaller\\qbinstaller.exe",
                              L"c:/program files/qbinstaller/qbinstaller.exe"}) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(path)));
    const auto block = versionInfo(path);
    EXPECT_EQ(text(block, L"\\StringFileInfo\\040904b0\\ProductVersion"), L"5.6.7.8");
  }
}

TEST_F(VersionResource, ABlockThatIsNotVersionInformationIsRefused) {
  // VerQueryValueW is not told the size of the block and has to judge by its contents. Read as the
  // leading length of a version block, these bytes would claim 0xABAB, or 43947, bytes where there
  // are 256.
  std::vector<BYTE> junk(256, 0xAB);
  void* value = nullptr;
  UINT length = 0;
  EXPECT_FALSE(VerQueryValueW(junk.data(), L"\\", &value, &length));
  EXPECT_FALSE(VerQueryValueW(junk.data(), L"\\StringFileInfo\\040904b0\\FileVersion", &value, &length));
}

}  // namespace
