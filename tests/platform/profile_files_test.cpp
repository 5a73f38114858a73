// Initialisation files read with GetPrivateProfileStringW/IntW, in both
// encodings, with the limits on lines and size; the user's and the network's
// state from the profile.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Machine.h"
#include "windows.h"

namespace {

// Each test begins from a freshly reset machine, so files written by one test are gone before the
// next, and the tests can reuse names such as qa.ini.
class ProfileFiles : public ::testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }

  // ASSERT in this helper leaves the helper, not the calling test: a failed write is recorded as a
  // failure and the test still goes on to its reads.
  static void write(const std::wstring& path, const std::vector<BYTE>& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
  }
  static std::vector<BYTE> ansi(const std::string& text) { return {text.begin(), text.end()}; }
  // The mark FF FE comes first, then each character with its low byte first, so U+00E9 is written
  // as E9 00.
  static std::vector<BYTE> utf16(const std::wstring& text) {
    std::vector<BYTE> bytes = {0xFF, 0xFE};
    for (wchar_t c : text) {
      bytes.push_back(static_cast<BYTE>(c & 0xFF));
      bytes.push_back(static_cast<BYTE>(c >> 8));
    }
    return bytes;
  }
  // The string is built from the returned length, not up to the first null, so section and key
  // lists keep the nulls between their names.
  static std::wstring get(LPCWSTR section, LPCWSTR key, LPCWSTR file, DWORD size = 64, LPCWSTR fallback = L"none") {
    std::vector<wchar_t> buffer(size);
    const DWORD length = GetPrivateProfileStringW(section, key, fallback, buffer.data(), size, file);
    return std::wstring(buffer.data(), length);
  }
};

// The \xE9 escape ends at the equals sign, which is no hexadecimal digit.
const char kQa[] =
    "; QA settings\r\n"
    "[QA]\r\n"
    "  url = http://127.0.0.1/image.iso  \r\n"
    "LANGID=1031\r\n"
    "quoted=\"  spaced  \"\r\n"
    "hex=0x1F\r\n"
    "negative=-12junk\r\n"
    "word=abc\r\n"
    "caf\xE9=ansi\r\n"
    "[Other]\r\n"
    "url=other\r\n";

TEST_F(ProfileFiles, AnsiAndUtf16FilesGiveTheSameValues) {
  write(L"C:\\qa.ini", ansi(kQa));
  std::wstring wide(kQa, kQa + sizeof kQa - 1);
  // Where char is signed, byte E9 widens to a negative value; going through unsigned char gives
  // U+00E9.
  for (auto& c : wide) c = static_cast<wchar_t>(static_cast<unsigned char>(c));
  write(L"C:\\qa16.ini", utf16(wide));
  for (LPCWSTR file : {L"C:\\qa.ini", L"C:\\qa16.ini"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(get(L"qa", L"URL", file), L"http://127.0.0.1/image.iso");
    EXPECT_EQ(get(L"Other", L"url", file), L"other");
    EXPECT_EQ(get(L"QA", L"quoted", file), L"  spaced  ");
    EXPECT_EQ(get(L"QA", L"caf\u00E9", file), L"ansi");
    EXPECT_EQ(get(L"QA", L"missing", file, 64, L"fallback  "), L"fallback");
    EXPECT_EQ(get(L"Nowhere", L"url", file), L"none");
    EXPECT_EQ(GetPrivateProfileIntW(L"QA", L"LANGID", 0, file), 1031u);
    EXPECT_EQ(GetPrivateProfileIntW(L"QA", L"hex", 0, file), 31u);
    // The function returns an unsigned number, so the cast brings back -12; reading stops at the
    // first character that is no digit.
    EXPECT_EQ(static_cast<INT>(GetPrivateProfileIntW(L"QA", L"negative", 0, file)), -12);
    // The key exists but holds no number, which gives 0; the default of 5 is for an absent key.
    EXPECT_EQ(GetPrivateProfileIntW(L"QA", L"word", 5, file), 0u);
    EXPECT_EQ(GetPrivateProfileIntW(L"QA", L"absent", 5, file), 5u);
  }
  EXPECT_EQ(get(L"QA", L"url", L"C:\\missing.ini"), L"none");
}

TEST_F(ProfileFiles, ValuesAndListsAreCutToTheBuffer) {
  write(L"C:\\qa.ini", ansi(kQa));
  // Five characters hold four of the value and the terminator.
  EXPECT_EQ(get(L"QA", L"url", L"C:\\qa.ini", 5), L"http");
  const std::wstring sections = get(nullptr, nullptr, L"C:\\qa.ini");
  // "QA" and "Other" with a null each make 3 + 6 = 9; the list's closing null is not counted.
  EXPECT_EQ(sections, std::wstring(L"QA\0Other\0", 9));
  wchar_t small[6];
  // A cut list ends in two nulls, so 6 - 2 = 4 characters are reported.
  EXPECT_EQ(GetPrivateProfileStringW(nullptr, nullptr, L"", small, 6, L"C:\\qa.ini"), 4u);
  EXPECT_EQ(std::wstring(small, 6), std::wstring(L"QA\0O\0\0", 6));
  const std::wstring keys = get(L"Other", nullptr, L"C:\\qa.ini");
  EXPECT_EQ(keys, std::wstring(L"url\0", 4));
}

TEST_F(ProfileFiles, LongLinesAndLargeFilesAreReadOnlyInPart) {
  std::string text = "[autorun]\r\nopen=" + std::string(5000, 'x') + "\r\nicon=drive.ico\r\n";
  write(L"C:\\autorun.inf", ansi(text));
  // The line is cut at 4096 characters, of which "open=" takes 5, leaving 4091 of the 5000.
  EXPECT_EQ(get(L"AutoRun", L"open", L"C:\\autorun.inf", 8192).size(), 4096u - 5);
  // The rest of the long line is dropped, and the next line is read as usual.
  EXPECT_EQ(get(L"autorun", L"icon", L"C:\\autorun.inf"), L"drive.ico");

  // The comment line fills 1 MiB by itself, so section b starts beyond that point.
  std::string large = "[a]\r\n" + std::string(1024 * 1024, ';') + "\r\n[b]\r\nkey=late\r\n";
  write(L"C:\\large.ini", ansi(large));
  EXPECT_EQ(get(L"b", L"key", L"C:\\large.ini"), L"none");
}

TEST_F(ProfileFiles, ANameWithoutAFolderIsInTheWindowsFolder) {
  wchar_t windows[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, windows), S_OK);
  write(std::wstring(windows) + L"\\system.ini", ansi("[boot]\r\nshell=explorer.exe\r\n"));
  EXPECT_EQ(get(L"boot", L"shell", L"system.ini"), L"explorer.exe");
}

TEST_F(ProfileFiles, AdministratorAndConnectionComeFromTheProfile) {
  EXPECT_TRUE(IsUserAnAdmin());
  DWORD flags = 0;
  EXPECT_TRUE(InternetGetConnectedState(&flags, 0));
  EXPECT_TRUE(flags & INTERNET_CONNECTION_LAN);
  platform::OsProfile profile;
  profile.administrator = false;
  profile.internetConnected = false;
  platform::Machine::instance().reset(profile);
  EXPECT_FALSE(IsUserAnAdmin());
  EXPECT_FALSE(InternetGetConnectedState(&flags, 0));
  // The flags still hold the LAN bit from the first call, so the failing call must overwrite them.
  EXPECT_EQ(flags, INTERNET_CONNECTION_OFFLINE);
}

}  // namespace
