// Path forms, names, length limits, buffers, the current directory and the
// machine's folders.
#include <fstream>
#include <functional>
#include <vector>

#include "files_fixture.h"
#include "platform/OsProfile.h"
#include "win/Shell.h"

namespace {

using filestest::FilesTest;
using platform::Machine;
using platform::OsProfile;

// Gives the full path, or the error as "<n>". The buffer holds 520 characters, so a path just over
// MAX_PATH still fits. Longer results must not be used here: n would then be the size needed and
// not a length.
std::wstring fullPathOf(const std::wstring& path) {
  WCHAR buffer[MAX_PATH * 2];
  const DWORD n = GetFullPathNameW(path.c_str(), MAX_PATH * 2, buffer, nullptr);
  return n ? std::wstring(buffer, n) : L"<" + std::to_wstring(GetLastError()) + L">";
}

TEST_F(FilesTest, FullPathNormalisesEveryForm) {
  ASSERT_TRUE(makeFolder(L"C:\\dir"));
  // The base for the relative cases: "x\y" becomes C:\dir\x\y, and "C:x" becomes C:\dir\x.
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\dir"));
  struct Case {
    const wchar_t* input;
    const wchar_t* full;
  };
  // The text alone is worked on; most of these paths do not exist. ".." stops at the root, and
  // dots and spaces at the end are cut. "\\?\" keeps its text unchanged, while "\\.\" still has
  // its ".." resolved. "D:x" starts at the root of D:, and nul.txt is the device NUL in spite of
  // its folder and extension.
  const Case cases[] = {
      {L"C:\\a\\b", L"C:\\a\\b"},
      {L"c:/a/b/", L"C:\\a\\b\\"},
      {L"C:\\a\\.\\b\\..\\c", L"C:\\a\\c"},
      {L"C:\\..\\..\\a", L"C:\\a"},
      {L"C:\\a\\\\b", L"C:\\a\\b"},
      {L"C:\\a\\b. .", L"C:\\a\\b"},
      {L"x\\y", L"C:\\dir\\x\\y"},
      {L"..\\..\\..\\x", L"C:\\x"},
      {L"\\x", L"C:\\x"},
      {L"C:x", L"C:\\dir\\x"},
      {L"D:x", L"D:\\x"},
      {L"C:", L"C:\\dir"},
      {L"\\\\?\\C:\\a\\..\\b", L"\\\\?\\C:\\a\\..\\b"},
      {L"\\\\.\\C:", L"\\\\.\\C:"},
      {L"\\\\.\\C:\\a\\..\\b", L"\\\\.\\C:\\b"},
      {L"C:\\dir\\nul.txt", L"\\\\.\\NUL"},
  };
  for (const auto& c : cases) EXPECT_EQ(fullPathOf(c.input), c.full) << c.input;
}

TEST_F(FilesTest, EveryFormOfAPathReachesTheSameFile) {
  ASSERT_TRUE(makeFolder(L"C:\\Data"));
  ASSERT_TRUE(makeFolder(L"C:\\Data\\Sub"));
  ASSERT_TRUE(writeFile(L"C:\\Data\\Sub\\File.txt", "payload"));
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Data"));
  // C:\Data\x does not exist; the form through it works because "x\.." is removed from the text
  // before the disk is asked. The "\\?\" forms skip that step but still ignore case.
  const wchar_t* forms[] = {
      L"C:\\Data\\Sub\\File.txt",       L"c:\\data\\sub\\FILE.TXT",           L"C:/Data/Sub/File.txt",
      L"\\\\?\\C:\\Data\\Sub\\File.txt", L"\\\\?\\C:\\DATA\\SUB\\file.txt",     L"\\\\.\\C:\\Data\\Sub\\File.txt",
      L"C:\\Data\\x\\..\\Sub\\.\\File.txt", L"C:\\..\\..\\Data\\Sub\\File.txt", L"Sub\\File.txt",
      L"\\Data\\Sub\\File.txt",         L"C:Sub\\File.txt",                   L"C:\\Data\\Sub\\File.txt. ",
  };
  // The substitute text makes a failed read show up as a mismatch instead of an exception.
  for (const wchar_t* form : forms) EXPECT_EQ(readFile(form).value_or("<none>"), "payload") << form;
}

TEST_F(FilesTest, DotDotNeverLeavesTheVolume) {
  const auto root = names().driveFolder();
  // A real file right beside the drive's host folder, named after that folder so that parallel
  // runs do not meet.
  const auto outside = root.parent_path() / ("outside-" + root.filename().string() + ".txt");
  { std::ofstream(outside) << "secret"; }
  const std::wstring escape = L"C:\\..\\outside-" + root.filename().wstring() + L".txt";
  EXPECT_FALSE(readFile(escape));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Now the name exists on the drive as well, and its host path must lie directly in the drive
  // folder.
  ASSERT_TRUE(writeFile(escape, "inside"));
  EXPECT_EQ(host(escape).parent_path(), root);
  // The extended form takes ".." as a name, which no file can have.
  EXPECT_EQ(open(L"\\\\?\\C:\\..\\x", GENERIC_READ, 0, OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // This file is outside the drive, so a reset would not remove it.
  std::filesystem::remove(outside);
}

TEST_F(FilesTest, NamesWindowsRejectsAreRefused) {
  // One character more than the 255 that a single name may have. It is used with "\\?\", so the
  // limit on the whole path cannot be what refuses it.
  const std::wstring longName(256, L'n');
  // The literal is split after \x01 because the "b" would otherwise be read as another hex digit.
  // A bad character in a folder part, as in "d*", counts too, and after "\\?\" the forward slash
  // is no separator but a forbidden character.
  const std::wstring names[] = {L"C:\\a<b",   L"C:\\a>b",       L"C:\\a:b", L"C:\\a\"b",
                                L"C:\\a|b",   L"C:\\a?b",       L"C:\\a*b", std::wstring(L"C:\\a\x01" L"b"),
                                L"C:\\d*\\x", L"\\\\?\\C:\\a/b", L"\\\\?\\C:\\" + longName};
  for (const auto& name : names) {
    EXPECT_EQ(open(name, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE) << name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME) << name;
  }
}

TEST_F(FilesTest, NamesKeepTheirCaseAndAreFoundWithoutIt) {
  ASSERT_TRUE(writeFile(L"C:\\MixedCase.TXT", "one"));
  // Opens the file made above, so its text is replaced while the stored name keeps its first
  // spelling.
  ASSERT_TRUE(writeFile(L"C:\\mixedcase.txt", "two"));
  const auto root = names().driveFolder();
  EXPECT_TRUE(std::filesystem::exists(root / "MixedCase.TXT"));
  EXPECT_FALSE(std::filesystem::exists(root / "mixedcase.txt"));
  EXPECT_EQ(readFile(L"C:\\MIXEDCASE.txt"), "two");

  // Files made outside are found the same way, and their case is reported.
  std::filesystem::create_directories(root / "Outside Folder");
  { std::ofstream(root / "Outside Folder" / "Data.Bin") << "x"; }
  WCHAR buffer[MAX_PATH];
  // The 26 characters are 3 for "c:\", 14 for the folder, 1 for the separator and 8 for the file.
  // The drive letter stays as it was passed.
  ASSERT_EQ(GetLongPathNameW(L"c:\\OUTSIDE FOLDER\\data.bin", buffer, MAX_PATH), 26u);
  EXPECT_STREQ(buffer, L"c:\\Outside Folder\\Data.Bin");
}

TEST_F(FilesTest, HostNamesAreUtf8) {
  // The last two units are a surrogate pair, one character that must become a single four-byte
  // UTF-8 sequence in the host name.
  const std::wstring name = L"Gr\u00fc\u00dfe-\u65e5\u672c-\xD83D\xDE00.txt";
  ASSERT_TRUE(writeFile(L"C:\\" + name, "x"));
  EXPECT_TRUE(std::filesystem::exists(names().driveFolder() / u8"Grüße-日本-😀.txt"));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(L"C:\\gr*.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::wstring(data.cFileName), name);
  FindClose(find);
}

TEST_F(FilesTest, OverLongPathsFailAsWindowsFails) {
  // 3 + 100 = 103 characters; the lengths noted below add a backslash and the name to that, as in
  // 103 + 1 + 155 = 259.
  const std::wstring dir = L"C:\\" + std::wstring(100, L'd');
  ASSERT_TRUE(makeFolder(dir));
  const std::wstring fits = dir + L"\\" + std::wstring(155, L'f');  // 259 characters
  const std::wstring over = dir + L"\\" + std::wstring(156, L'f');  // 260
  // MAX_PATH counts the terminating null, so 259 characters are the most that fit.
  ASSERT_EQ(fits.size(), MAX_PATH - 1);
  EXPECT_TRUE(writeFile(fits, "x"));

  EXPECT_EQ(open(over, GENERIC_WRITE, 0, CREATE_ALWAYS), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(over.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  WIN32_FIND_DATAW data;
  // With the "*" the pattern has 261 characters and fails before a search starts.
  EXPECT_EQ(FindFirstFileW((over + L"*").c_str(), &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  // Folders leave room for a file name below them.
  EXPECT_TRUE(makeFolder(dir + L"\\" + std::wstring(144, L'g')));   // 248
  // The limit of 248 is MAX_PATH less 12, the length of an 8.3 name. Folders over it get another
  // error than files do.
  EXPECT_FALSE(makeFolder(dir + L"\\" + std::wstring(145, L'g')));  // 249
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  // A file path of 259 characters was accepted above, but a current directory of that length is
  // not. The folder does not exist, so its length is judged before its existence.
  EXPECT_FALSE(SetCurrentDirectoryW((dir + L"\\" + std::wstring(155, L'g')).c_str()));  // 259
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

  // "\\?\" lifts the limit.
  std::wstring deep = L"\\\\?\\C:";
  // Four levels of 121 characters after the 6 of the prefix give 490. They are made from the top
  // down because a folder needs its parent.
  for (int i = 0; i < 4; ++i) {
    deep += L"\\" + std::wstring(120, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(makeFolder(deep)) << GetLastError();
  }
  EXPECT_TRUE(writeFile(deep + L"\\file.txt", "deep"));
  EXPECT_EQ(readFile(deep + L"\\FILE.TXT"), "deep");
  // The full path of a long path is still answered.
  EXPECT_EQ(fullPathOf(over), over);
}

TEST_F(FilesTest, ShortBuffersAreRefusedNeverCut) {
  ASSERT_TRUE(makeFolder(L"C:\\Folder"));
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Folder"));
  const auto folders = names().folders();
  // `run` takes buffer and size in one order, as the calls themselves differ in theirs.
  struct Case {
    const char* call;
    std::wstring expected;
    std::function<DWORD(LPWSTR, DWORD)> run;
  };
  const std::vector<Case> cases = {
      {"GetFullPathNameW", L"C:\\Folder\\x.txt",
       [](LPWSTR b, DWORD n) { return GetFullPathNameW(L"x.txt", n, b, nullptr); }},
      {"GetLongPathNameW", L"c:\\Folder", [](LPWSTR b, DWORD n) { return GetLongPathNameW(L"c:\\folder", b, n); }},
      {"GetCurrentDirectoryW", L"C:\\Folder", [](LPWSTR b, DWORD n) { return GetCurrentDirectoryW(n, b); }},
      {"GetTempPathW", folders.temp + L"\\", [](LPWSTR b, DWORD n) { return GetTempPathW(n, b); }},
      {"GetSystemDirectoryW", folders.system, [](LPWSTR b, DWORD n) { return GetSystemDirectoryW(b, n); }},
      {"GetWindowsDirectoryW", folders.windows, [](LPWSTR b, DWORD n) { return GetWindowsDirectoryW(b, n); }},
  };
  for (const auto& c : cases) {
    const auto length = static_cast<DWORD>(c.expected.size());
    std::wstring buffer(length + 1, L'#');
    // One character short, for the null. C:\Folder\x.txt has 15 characters: with room for 15 the
    // call returns 16, the size needed, and with room for 16 it returns 15, the length written.
    EXPECT_EQ(c.run(buffer.data(), length), length + 1) << c.call;
    // The "#" marks are intact, so a refused call wrote nothing, not even a null.
    EXPECT_EQ(buffer, std::wstring(length + 1, L'#')) << c.call;
    EXPECT_EQ(c.run(nullptr, 0), length + 1) << c.call;
    EXPECT_EQ(c.run(buffer.data(), length + 1), length) << c.call;
    // The comparison includes the last element and so checks the terminating null.
    EXPECT_EQ(buffer, c.expected + L'\0') << c.call;
  }

  // The program path cannot report its size: the call fails instead of cutting.
  const std::wstring program = names().programPath();
  std::wstring buffer(program.size() + 1, L'#');
  // Cleared so that the error below must come from the call.
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(program.size())), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // Unlike the calls above, this one does write on failure: it leaves an empty string, not part of
  // a path.
  EXPECT_EQ(buffer[0], L'\0');
  EXPECT_EQ(GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size())), program.size());
  EXPECT_EQ(buffer, program + L'\0');
}

TEST_F(FilesTest, FilePartPointsAtTheLastComponent) {
  WCHAR buffer[MAX_PATH];
  LPWSTR part = nullptr;
  ASSERT_EQ(GetFullPathNameW(L"C:\\a\\b.txt", MAX_PATH, buffer, &part), 10u);
  // "C:\a\" takes indexes 0 to 4, so the name starts at 5.
  EXPECT_EQ(part, buffer + 5);
  ASSERT_EQ(GetFullPathNameW(L"C:\\a\\", MAX_PATH, buffer, &part), 5u);
  // A path that ends in a backslash has no last name. `part` still pointed into the buffer from
  // the first call, so it must have been set to null.
  EXPECT_EQ(part, nullptr);
}

TEST_F(FilesTest, CurrentDirectoryIsVirtualAndResolvesRelativePaths) {
  // Compared again below: moving about on the drive must not move the host process.
  const auto hostDirectory = std::filesystem::current_path();
  WCHAR buffer[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, buffer), 0u);
  EXPECT_STREQ(buffer, L"C:\\Program Files\\qbinstaller");

  ASSERT_TRUE(makeFolder(L"C:\\Work"));
  ASSERT_TRUE(writeFile(L"C:\\Work\\note.txt", "note"));
  ASSERT_TRUE(SetCurrentDirectoryW(L"c:\\work\\"));
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, buffer), 0u);
  // The spelling passed in is kept, not the stored "Work", and the backslash at the end is
  // dropped.
  EXPECT_STREQ(buffer, L"C:\\work");
  EXPECT_EQ(readFile(L"note.txt"), "note");
  EXPECT_EQ(readFile(L".\\NOTE.TXT"), "note");
  ASSERT_TRUE(SetCurrentDirectoryW(L".."));
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, buffer), 0u);
  // A root keeps its backslash, since "C:" alone would mean the current folder of the drive.
  EXPECT_STREQ(buffer, L"C:\\");
  EXPECT_EQ(readFile(L"Work\\note.txt"), "note");
  EXPECT_EQ(std::filesystem::current_path(), hostDirectory);

  struct Case {
    const wchar_t* path;
    DWORD error;
  };
  // A missing last folder gives a file error, a missing one before it a path error. An existing
  // file gets an error of its own.
  const Case refused[] = {{L"C:\\missing", ERROR_FILE_NOT_FOUND},
                          {L"C:\\missing\\deeper", ERROR_PATH_NOT_FOUND},
                          {L"C:\\Work\\note.txt", ERROR_DIRECTORY},
                          {L"Q:\\", ERROR_PATH_NOT_FOUND}};
  for (const auto& c : refused) {
    EXPECT_FALSE(SetCurrentDirectoryW(c.path)) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
  // The refused changes left the current directory where it was.
  ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, buffer), 0u);
  EXPECT_STREQ(buffer, L"C:\\");
}

TEST_F(FilesTest, LongPathNameGivesTheStoredCase) {
  ASSERT_TRUE(makeFolder(L"C:\\Alpha"));
  ASSERT_TRUE(makeFolder(L"C:\\Alpha\\Beta"));
  ASSERT_TRUE(writeFile(L"C:\\Alpha\\Beta\\Gamma.txt", ""));
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\Alpha"));
  struct Case {
    const wchar_t* input;
    const wchar_t* result;  // null: fails with `error`
    DWORD error;
  };
  // Names take their stored case, while the drive letter, the prefix, ".." and a relative start
  // stay as given. Forward slashes turn into backslashes, and one at the end is kept.
  const Case cases[] = {
      {L"c:\\alpha\\beta\\gamma.TXT", L"c:\\Alpha\\Beta\\Gamma.txt", 0},
      {L"C:/ALPHA/beta/", L"C:\\Alpha\\Beta\\", 0},
      {L"beta\\GAMMA.txt", L"Beta\\Gamma.txt", 0},
      {L"..\\alpha\\beta", L"..\\Alpha\\Beta", 0},
      {L"\\\\?\\C:\\ALPHA\\BETA", L"\\\\?\\C:\\Alpha\\Beta", 0},
      {L"C:\\alpha\\missing.txt", nullptr, ERROR_FILE_NOT_FOUND},
      {L"C:\\missing\\gamma.txt", nullptr, ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    WCHAR buffer[MAX_PATH];
    const DWORD n = GetLongPathNameW(c.input, buffer, MAX_PATH);
    if (c.result) {
      // Built from n characters, so the returned length is checked together with the text.
      EXPECT_EQ(std::wstring(buffer, n), c.result) << c.input;
    } else {
      EXPECT_EQ(n, 0u) << c.input;
      EXPECT_EQ(GetLastError(), c.error) << c.input;
    }
  }
  // In place, as callers often do.
  WCHAR same[MAX_PATH] = L"c:\\alpha\\BETA";
  // Source and target are one buffer, so the input must be fully used before it is overwritten.
  // The length stays 13, as just the case changes.
  EXPECT_EQ(GetLongPathNameW(same, same, MAX_PATH), 13u);
  EXPECT_STREQ(same, L"c:\\Alpha\\Beta");
}

TEST_F(FilesTest, EachProfileHasItsWindowsFolders) {
  struct Case {
    OsProfile profile;
    const wchar_t* windows;
    const wchar_t* system;
    const wchar_t* appData;
  };
  // The profile sets the folder names down to their case: WINDOWS, WINNT or Windows. Windows 98
  // has SYSTEM as its system folder, but system32\drivers is expected to exist there as well.
  const Case cases[] = {
      {OsProfile::windowsXP(2), L"C:\\WINDOWS", L"C:\\WINDOWS\\system32",
       L"C:\\Documents and Settings\\User\\Application Data"},
      {OsProfile::windows2000(4), L"C:\\WINNT", L"C:\\WINNT\\system32",
       L"C:\\Documents and Settings\\User\\Application Data"},
      {OsProfile::windowsNT4(), L"C:\\WINNT", L"C:\\WINNT\\system32", L"C:\\WINNT\\Profiles\\User\\Application Data"},
      {OsProfile::windowsVista(), L"C:\\Windows", L"C:\\Windows\\system32", L"C:\\Users\\User\\AppData\\Roaming"},
      {OsProfile::windows98(true), L"C:\\WINDOWS", L"C:\\WINDOWS\\SYSTEM", L"C:\\WINDOWS\\Application Data"},
  };
  for (const auto& c : cases) {
    // The folders are laid out by a reset, so each profile needs its own.
    Machine::instance().reset(c.profile);
    WCHAR buffer[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryW(buffer, MAX_PATH), 0u);
    EXPECT_STREQ(buffer, c.windows);
    ASSERT_GT(GetSystemDirectoryW(buffer, MAX_PATH), 0u);
    EXPECT_STREQ(buffer, c.system);
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer), S_OK);
    EXPECT_STREQ(buffer, c.appData);
    for (const std::wstring& folder : {std::wstring(c.system), std::wstring(c.windows) + L"\\system32\\drivers",
                                      std::wstring(c.appData)})
      EXPECT_EQ(GetFileAttributesW(folder.c_str()), FILE_ATTRIBUTE_DIRECTORY) << folder;
    ASSERT_GT(GetTempPathW(MAX_PATH, buffer), 0u);
    // The temporary path ends in a backslash, so this also shows that attributes can be asked for
    // in that form.
    EXPECT_EQ(GetFileAttributesW(buffer), FILE_ATTRIBUTE_DIRECTORY) << buffer;
  }
}

TEST_F(FilesTest, ShellFolderIsCreatedOnlyWhenAsked) {
  WCHAR buffer[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, buffer), S_OK);
  // A copy, because the later calls write to `buffer` again.
  const std::wstring local = buffer;
  // Succeeds only on an empty folder, so nothing may have been put there by the reset.
  ASSERT_TRUE(RemoveDirectoryW(local.c_str()));
  // Without the create flag a missing folder is an error; the next call adds the flag and brings
  // the folder back.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, buffer), E_FAIL);
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, buffer), S_OK);
  EXPECT_EQ(GetFileAttributesW(local.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7F, nullptr, 0, buffer), E_INVALIDARG);
}

TEST_F(FilesTest, ProgramPathAndFilesBesideIt) {
  WCHAR buffer[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, buffer, MAX_PATH), 0u);
  EXPECT_STREQ(buffer, L"C:\\Program Files\\qbinstaller\\qbinstaller.exe");
  EXPECT_NE(GetFileAttributesW(buffer), INVALID_FILE_ATTRIBUTES);

  // A stream makes no folders, so C:\QA\Tools must exist on the host once this call is done, or
  // the file written below would be lost.
  ASSERT_TRUE(names().setProgramPath(L"C:\\QA\\Tools\\qbinstaller.exe"));
  ASSERT_GT(GetModuleFileNameW(nullptr, buffer, MAX_PATH), 0u);
  EXPECT_STREQ(buffer, L"C:\\QA\\Tools\\qbinstaller.exe");
  { std::ofstream(host(L"C:\\QA\\Tools\\qa.ini")) << "[QA]\nLANGID=1031\n"; }
  // The file was written on the host, outside the Win32 calls, and is found here in another case.
  EXPECT_EQ(readFile(L"C:\\qa\\tools\\QA.INI"), "[QA]\nLANGID=1031\n");
  // Null stands for the program itself; a made-up module handle is refused.
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1234), buffer, MAX_PATH), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

}  // namespace
