/*
 * Checks the registry and file version wrappers against a machine state that the tests set up
 * themselves. Both fixtures first reset the Machine singleton and then fill it through Win32
 * calls, so the order matters and no test relies on what another left behind. The registry tests
 * open, list and close keys through CRegistry and watch its mode. The version tests attach a
 * resource to a path and read it back through CFileVersionInfo, which needs both the file and the
 * resource.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>
#include <windows.h>

#include "TestSupport.h"
#include "logger/Log.h"
#include "os/FileVersionInfo.h"
#include "os/Registry.h"
#include "platform/Machine.h"
#include "platform/ModuleTable.h"

namespace {

using namespace vorn;

class RegistryTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    // The names are created out of order and in mixed case so that the enumeration test can tell
    // how they are sorted. Gamma is never created by itself; RegCreateKeyExW adds it as the
    // missing parent of Deep.
    for (const wchar_t* key : {L"Software\\Test\\Beta", L"Software\\Test\\alpha", L"Software\\Test\\Gamma\\Deep"}) {
      HKEY h = nullptr;
      ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr),
                ERROR_SUCCESS);
      RegCloseKey(h);
    }
  }
};

TEST_F(RegistryTest, KeyExistsOpensForReading) {
  EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, L"Software\\Test"));
  // Key names are matched without regard to case.
  EXPECT_TRUE(RegistryKeyExists(HKEY_CURRENT_USER, L"software\\test\\GAMMA\\deep"));
  EXPECT_FALSE(RegistryKeyExists(HKEY_CURRENT_USER, L"Software\\Missing"));
  EXPECT_TRUE(RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion"));

  CRegistry registry;
  EXPECT_TRUE(registry.keyExists(CRegistry::rootCurrentUser, L"Software\\Test\\Beta"));
  EXPECT_FALSE(registry.keyExists(CRegistry::rootLocalMachine, L"Software\\Test\\Beta"));
  // 7 is not one of the roots, and the answer is a plain false.
  EXPECT_FALSE(registry.keyExists(7, L"Software"));
  // Asking whether a key exists must not leave the object open, or the next open would be reported
  // as a second one.
  EXPECT_EQ(registry.mode(), CRegistry::omClose);
}

TEST_F(RegistryTest, EnumeratesTheSubkeysOfTheOpenKey) {
  CRegistry registry;
  ASSERT_TRUE(registry.open(CRegistry::rootCurrentUser, CRegistry::omRead, L"Software\\Test"));
  EXPECT_EQ(registry.mode(), CRegistry::omRead);
  std::vector<std::wstring> names{L"kept"};
  EXPECT_TRUE(registry.enumerateSubkeys(names));
  // New names are appended, so "kept" stays in front. alpha precedes Beta only in a case-blind
  // order, as 'B' (0x42) sorts before 'a' (0x61) by code. Deep is absent because only direct
  // subkeys are listed.
  EXPECT_EQ(names, (std::vector<std::wstring>{L"kept", L"alpha", L"Beta", L"Gamma"}));
  registry.close();

  ASSERT_TRUE(registry.open(CRegistry::rootCurrentUser, CRegistry::omRead, L"Software\\Test\\Beta"));
  std::vector<std::wstring> none;
  // A key that opened but has no subkeys also returns false.
  EXPECT_FALSE(registry.enumerateSubkeys(none));
  registry.close();
}

TEST_F(RegistryTest, WriteModeNeedsAdministratorUnderLocalMachine) {
  CRegistry registry;
  EXPECT_TRUE(registry.open(CRegistry::rootLocalMachine, CRegistry::omWrite, L"SOFTWARE"));
  EXPECT_EQ(registry.mode(), CRegistry::omWrite);
  registry.close();

  auto user = platform::OsProfile::windowsXP(2);
  user.administrator = false;
  platform::Machine::instance().reset(user);
  EXPECT_FALSE(registry.open(CRegistry::rootLocalMachine, 5, L"SOFTWARE"));
  // A refused open leaves the object closed, so the read below can follow without a close().
  EXPECT_EQ(registry.mode(), CRegistry::omClose);
  EXPECT_TRUE(registry.open(CRegistry::rootLocalMachine, CRegistry::omRead, L"SOFTWARE"));
  registry.close();
}

TEST_F(RegistryTest, OpeningOverAnOpenKeyIsReportedAndClosesIt) {
  // Static and never deleted, because the logger is a singleton that outlives this test and has
  // been handed the pointer.
  static sdktest::RecordingOutput* alerts = new sdktest::RecordingOutput;
  CLogHandler& logger = CLogHandlerSingleton::instance();
  logger.addOutput("registry test", alerts, LOG_ALERT);
  logger.setMask(LOG_ALERT);
  // With the message alone in the pattern, each line starts with the assertion text, which the
  // prefix check below relies on.
  logger.setPattern("%M");
  {
    CRegistry registry;
    ASSERT_TRUE(registry.open(CRegistry::rootCurrentUser, CRegistry::omRead, L"Software\\Test"));
    // The first report comes from this open, as the mode is still omRead; the second comes from
    // the destructor at the end of the block.
    ASSERT_TRUE(registry.open(CRegistry::rootCurrentUser, CRegistry::omRead, L"Software\\Test\\Beta"));
  }  // destroyed while open
  ASSERT_EQ(alerts->lines.size(), 2u);
  for (const auto& line : alerts->lines) EXPECT_EQ(line.find(L"kav_assert --- [m_CurrentMode == omClose] ("), 0u);
}

class FileVersionTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    // The file is left empty, since the version data comes from describe(). CREATE_NEW fails on an
    // existing file, so the reset has to come first.
    HANDLE h = CreateFileW(L"C:\\tool.exe", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    CloseHandle(h);
  }

  // The texts differ from the numbers so that a mix-up shows. The company name is longer than the
  // reader keeps, and ProductName exists only under the German block 040704b0.
  static void describe(std::wstring path, std::array<WORD, 4> file, std::array<WORD, 4> product) {
    platform::FileVersionResource resource;
    resource.fileVersion = file;
    resource.productVersion = product;
    resource.withString(L"ProductVersion", L"1.2 beta")
        .withString(L"FileVersion", L"3.4")
        .withString(L"CompanyName", std::wstring(400, L'c'))
        .withString(L"ProductName", L"Deutsch", L"040704b0");
    platform::Machine::instance().modules().versions().set(path, resource);
  }
};

TEST_F(FileVersionTest, ReadsNumbersAndUsEnglishTexts) {
  describe(L"C:\\tool.exe", {3, 4, 5, 6}, {1, 2, 65535, 0});
  CFileVersionInfo::Record record;
  // The blanks around the path are dropped before the file is looked up.
  ASSERT_TRUE(CFileVersionInfo::read(L"  C:\\tool.exe ", record));
  EXPECT_EQ(record.fileVersion, (std::array<WORD, 4>{3, 4, 5, 6}));
  EXPECT_EQ(record.productVersion, (std::array<WORD, 4>{1, 2, 65535, 0}));
  EXPECT_EQ(record.productVersionText, L"1.2 beta");
  EXPECT_EQ(record.fileVersionText, L"3.4");
  // Of the 400 characters set, 255 are kept.
  EXPECT_EQ(record.companyName, std::wstring(255, L'c'));
  EXPECT_EQ(record.originalFilename, L"");
  EXPECT_EQ(record.productName, L"");  // only in another language
  // Built from the product numbers, not from the text "1.2 beta" or the file version. 65535 also
  // shows that the parts are printed unsigned.
  EXPECT_EQ(CFileVersionInfo::getVersionText(L"C:\\tool.exe"), L"1.2.65535.0");
}

TEST_F(FileVersionTest, FailsWithoutFileOrResource) {
  CFileVersionInfo::Record record;
  EXPECT_FALSE(CFileVersionInfo::read(L"C:\\tool.exe", record));  // no resource
  describe(L"C:\\gone.exe", {1, 0, 0, 0}, {1, 0, 0, 0});
  EXPECT_FALSE(CFileVersionInfo::read(L"C:\\gone.exe", record));  // no file
  EXPECT_FALSE(CFileVersionInfo::read(L"", record));
  EXPECT_EQ(CFileVersionInfo::getVersionText(L"C:\\gone.exe"), L"");
  // A path that would have to be cut is refused rather than read elsewhere.
  EXPECT_FALSE(CFileVersionInfo::read(L"C:\\" + std::wstring(260, L'a'), record));
}

}  // namespace
