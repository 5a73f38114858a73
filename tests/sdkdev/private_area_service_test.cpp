// The private area service against a plugged Q5 drive with a file-backed
// removable LUN: the parts it makes and formats (held against fsck.fat and
// mtools on the LUN's file), the digest (against md5sum), login and logout as
// the volume shows them, the drive's refusals, whole-domain areas and their
// conversion by firmware, the password and its hint, and the layouts over a
// private area.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>

#include "CryptoTestSupport.h"
#include "PrivateAreaFixture.h"
#include "commands/Q5PRACommands.h"
#include "vorn/q5/ConfigService.h"
#include "vorn/q5/PrivateArea.h"

namespace {

using namespace vorn;
using namespace vorn::q5;
using namespace q5test;

// The 64 MiB domain is split in 512-byte sectors: 48 MiB public is 98304 sectors from sector 0,
// and 16 MiB private is 32768 sectors from sector 98304. The fsckPart and labelOf calls below
// address the parts by these numbers, so a different split size means changing them too.
TEST_F(PrivateAreaTest, ConfigureMakesBothPartsAndLoginSwitchesTheVolumeBetweenThem) {
  plugDrive("2.30", true);  // digests outside a session are refused
  Progress progress;
  ASSERT_EQ(configure(16 * kMiB, kPassword, true, false, &progress), STATUS_OK);
  // The private part's format reports into 0-25, the public part's 25-100.
  ASSERT_FALSE(progress.reported.empty());
  EXPECT_LE(progress.reported.front(), 25);
  EXPECT_GE(progress.reported.back(), 99);
  // Equal neighbours pass, so a percentage may repeat; a fall, such as the second format starting
  // again from 0, fails.
  EXPECT_TRUE(std::is_sorted(progress.reported.begin(), progress.reported.end()));
  const CPrivateAreaConfiguration made = configuration();
  EXPECT_EQ(made.publicSize, 48 * kMiB);
  EXPECT_EQ(made.privateSize, 16 * kMiB);
  EXPECT_FALSE(made.loggedIn);
  const ToolRun publicFat = fsckPart(0, 98304);
  EXPECT_EQ(publicFat.status, 0) << publicFat.output;
  EXPECT_EQ(labelOf(0, 98304), "OPEN");

  // The convertor's form: UTF-16LE with the terminator's two bytes.
  const fs::path utf8 = folder() / "password.txt";
  const fs::path utf16 = folder() / "password.utf16";
  // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
  // before the shell command reads it.
  std::ofstream(utf8, std::ios::binary) << kPasswordUtf8;
  // Naming UTF-16LE rather than UTF-16 keeps iconv from putting a byte order mark in front, which
  // would change the digest.
  const ToolRun md5 = run("iconv -f UTF-8 -t UTF-16LE " + shellQuoted(utf8) + " > " + shellQuoted(utf16) +
                          " && printf '\\0\\0' >> " + shellQuoted(utf16) + " && md5sum " + shellQuoted(utf16));
  ASSERT_EQ(md5.status, 0) << md5.output;
  const sim::PrivateAreaState state = areaState();
  // md5sum prints 32 hex digits and then the file name, so only the first 32 characters are
  // compared.
  EXPECT_EQ(md5.output.substr(0, 32), cryptotest::toHex(state.digest.data(), state.digest.size()));

  // Written while logged out, so the file lands in the public part; it must vanish at login and be
  // back after logout.
  ASSERT_TRUE(writeFile(L"public.txt", "public"));
  ASSERT_EQ(login(), STATUS_OK);
  EXPECT_TRUE(configuration().loggedIn);
  EXPECT_FALSE(exists(L"public.txt"));
  ASSERT_TRUE(writeFile(L"secret.txt", "secret"));
  EXPECT_EQ(login(), STATUS_OK) << "already in";

  // A file open across the logout: its data was flushed, its next write fails.
  HANDLE open = CreateFileW((root(kRemovable) + L"open.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(open, "before", 6, &written, nullptr));
  ASSERT_EQ(logout(), STATUS_OK);
  // The volume shows the public part again by now. The old handle has to fail here, or data meant
  // for the private part would end up in the public one.
  EXPECT_FALSE(WriteFile(open, "after", 5, &written, nullptr));
  CloseHandle(open);
  EXPECT_FALSE(exists(L"secret.txt"));
  EXPECT_TRUE(exists(L"public.txt"));
  // The public file system is checked again because files were written through the same volume
  // while the private part was showing.
  const ToolRun stillClean = fsckPart(0, 98304);
  EXPECT_EQ(stillClean.status, 0) << stillClean.output;
  const ToolRun privateFat = fsckPart(98304, 32768);
  EXPECT_EQ(privateFat.status, 0) << privateFat.output;
  EXPECT_EQ(labelOf(98304, 32768), "SAFE");
  EXPECT_NE(listing().find("secret.txt"), std::string::npos) << listing();

  ASSERT_EQ(login(), STATUS_OK);
  // Both files of the first session are back, so a login only switches parts and does not format.
  EXPECT_TRUE(exists(L"secret.txt"));
  EXPECT_TRUE(exists(L"open.txt"));
}

// Five wrong passwords use up the limit, and the sixth attempt fails although its password is
// right. The status is the same in both cases; only the error text tells a wrong password from a
// reached limit.
TEST_F(PrivateAreaTest, AWrongPasswordCountsUntilTheLimitRefusesEvenTheRightOne) {
  plugDrive();
  ASSERT_EQ(configure(16 * kMiB, kPassword, false), STATUS_OK);
  for (int attempt = 1; attempt <= 5; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(login(L"wrong"), STATUS_COMMUNICATION_FAILURE);
    EXPECT_EQ(lastErrorText(), L"Command: PRA__Open Error code: WRONG_PSWD");
  }
  EXPECT_EQ(login(), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(lastErrorText(), L"Command: PRA__Open Error code: CURRENTNOA_EQ_TO_MAXNOA");
  EXPECT_FALSE(configuration().loggedIn);
}

// The cases share one drive and build on each other: the login above leaves the area open for the
// first, the second logs out so that only the password can fail, and the third adds write
// protection to the closed area. Reordering them changes which check refuses.
TEST_F(PrivateAreaTest, FailuresBeforeTheChangeReachTheStatusCallback) {
  plugDrive();
  // One wide character beyond the 16-bit range. It keeps its value only where wchar_t is wider
  // than 16 bits; a 16-bit one would cut it to 0xF600.
  const std::wstring unconvertible = L"pass" + std::wstring(1, static_cast<wchar_t>(0x1F600));
  ASSERT_EQ(configure(16 * kMiB, kPassword, false), STATUS_OK);
  ASSERT_EQ(login(), STATUS_OK);
  struct Case {
    const char* what;
    std::function<void(PrivateAreaTest&)> setUp;
    // A bare pointer, so the string it points to must outlive the table; the unconvertible
    // password is a local declared before it for that reason.
    LPCWSTR password;
    STATUS status;
  };
  const std::vector<Case> cases = {
      {"open, without force", [](PrivateAreaTest&) {}, kPassword, STATUS_WRONG_DEVICE_STATE},
      {"a password that has no digest", [](PrivateAreaTest& t) { ASSERT_EQ(t.logout(), STATUS_OK); },
       unconvertible.c_str(), STATUS_STRING_CONVERSION_ERROR},
      {"write-protected, without force",
       [](PrivateAreaTest& t) { t.q5->drive.setWriteProtected(kRemovable, true); }, kPassword,
       STATUS_DEVICE_WRITE_PROTECTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp(*this);
    Errors errors;
    // Cleared after the case's own set-up, so that a logout made there does not count among the
    // commands of configure.
    q5->drive.journal().clear();
    EXPECT_EQ(configure(32 * kMiB, c.password, false, false, nullptr, &errors), c.status);
    // The callback hears of the failure exactly once, with the same status that configure returns.
    EXPECT_EQ(errors.reported, std::vector<STATUS>{c.status});
    EXPECT_TRUE(sent(0xA2).empty());
  }
  // Each case asked for 32 MiB, so the old 16 MiB shows that none of them took effect.
  EXPECT_EQ(configuration().privateSize, 16 * kMiB);
}

TEST_F(PrivateAreaTest, LoginAndLogoutNeedAnArea) {
  plugDrive();
  EXPECT_EQ(login(), STATUS_CONFIGURATION_ERROR);
  EXPECT_EQ(logout(), STATUS_CONFIGURATION_ERROR);
  EXPECT_TRUE(sent(0xA4).empty());
  // Starts as true, so the false read below must have been written by the call. A missing area is
  // an answer with STATUS_OK here, while login and logout treat it as an error.
  bool configured = true;
  CDomainAddress removable = address(kRemovable);
  ASSERT_EQ(CPrivateArea(q5->device).isConfigured(removable, configured), STATUS_OK);
  EXPECT_FALSE(configured);
  CDomainAddress cdDomain = address(kCd);
  EXPECT_EQ(area().isConfigured(cdDomain, configured), STATUS_DOMAIN_TYPE_NOT_SUPPORTED);
}

// A whole domain turned private keeps its bytes; its format, which leaves
// the area open, comes only with firmware 6.510.
TEST_F(PrivateAreaTest, AWholeDomainConversionFormatsOnlyOnOneFirmwareAndTurnsPublicWithItsBytes) {
  // The version is not compared as plain text: "6.51" formats just like "6.510", while the added
  // letter in "6.510a" is enough to rule the format out.
  const struct {
    const char* firmware;
    bool formats;
  } cases[] = {{"2.30", false}, {"6.510a", false}, {"6.510", true}, {"6.51", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.firmware);
    plugDrive(c.firmware);
    CFormatConfigFat fat;
    // The label and the file kept.txt mark the old file system. After the conversion, "OLD" means
    // the bytes were left alone and "SAFE" means a format replaced them.
    fat.setVolumeLabel("OLD");
    CDomainAddress removable = address(kRemovable);
    ASSERT_EQ(utils().format(removable, fat, nullptr, false, false), STATUS_OK);
    ASSERT_TRUE(writeFile(L"kept.txt", "kept"));

    ASSERT_EQ(configure(kDomainSectors * 512ull), STATUS_OK);
    const CPrivateAreaConfiguration whole = configuration();
    EXPECT_EQ(whole.publicSize, 0u);
    EXPECT_EQ(whole.privateSize, 64 * kMiB);
    EXPECT_EQ(whole.loggedIn, c.formats);
    EXPECT_EQ(labelOf(0, kDomainSectors), c.formats ? "SAFE" : "OLD");
    EXPECT_EQ(keptOnLun(), !c.formats);
    const ToolRun fsck = fsckPart(0, kDomainSectors);
    EXPECT_EQ(fsck.status, 0) << fsck.output;

    // The hint is set only so that the end of the turn can show that turning the domain public
    // removes it as well.
    ASSERT_EQ(area().setHint(removable, L"hint", false), STATUS_OK);
    ASSERT_EQ(area().makeSecuredDiskPublic(removable, kPassword, false), STATUS_OK);
    EXPECT_EQ(configuration().privateSize, 0u);
    EXPECT_EQ(keptOnLun(), !c.formats) << "the bytes stay";
    EXPECT_EQ(exists(L"kept.txt"), !c.formats) << "and show on the volume";
    char hint[64] = {};
    DWORD size = sizeof hint;
    EXPECT_NE(cookie().readHiddenString("SDK_PA_API_HINT_SECTION", "SDK_PA_API_HINT_ENTRY_0", hint, size), STATUS_OK);
    // The handle is given up before the drive goes, and the next turn plugs one in with its own
    // firmware.
    handle.reset();
    unplug();
  }
}

// Unlike a domain turned private in one step, an area that grows from 16 MiB to the full 64 MiB is
// formatted without a particular firmware being asked for. The label at sector 0 therefore changes
// to the private one.
TEST_F(PrivateAreaTest, AnAreaGrownToTheWholeDomainIsFormattedAndStaysOpen) {
  plugDrive();
  ASSERT_EQ(configure(16 * kMiB), STATUS_OK);
  ASSERT_EQ(configure(kDomainSectors * 512ull), STATUS_OK);
  const CPrivateAreaConfiguration whole = configuration();
  EXPECT_EQ(whole.publicSize, 0u);
  EXPECT_TRUE(whole.loggedIn);
  EXPECT_EQ(labelOf(0, kDomainSectors), "SAFE");
  EXPECT_TRUE(writeFile(L"inside.txt", "inside")) << "its volume stays visible";
}

TEST_F(PrivateAreaTest, OnlyAWholeDomainAreaIsMadePublic) {
  plugDrive();
  CDomainAddress removable = address(kRemovable);
  q5->drive.journal().clear();
  EXPECT_EQ(area().makeSecuredDiskPublic(removable, kPassword, false), STATUS_OK) << "no area: nothing to do";
  EXPECT_TRUE(sent(0xA7).empty());
  ASSERT_EQ(configure(16 * kMiB, kPassword, false), STATUS_OK);
  EXPECT_EQ(area().makeSecuredDiskPublic(removable, kPassword, false), STATUS_CONFIGURATION_ERROR);
  // The same 16 MiB area gave STATUS_CONFIGURATION_ERROR with a password, so this status shows
  // that a null password is refused before the area's size matters.
  EXPECT_EQ(area().makeSecuredDiskPublic(removable, nullptr, false), STATUS_WRONG_PARAMETERS);
  CDomainAddress cdDomain = address(kCd);
  // Earlier calls may have left entries in the journal; the checks below must see only what the CD
  // domain's call sends.
  q5->drive.journal().clear();
  EXPECT_EQ(area().makeSecuredDiskPublic(cdDomain, kPassword, false), STATUS_DOMAIN_TYPE_NOT_SUPPORTED);
  EXPECT_TRUE(sent(0xA0).empty()) << "the domain is checked first";
  EXPECT_TRUE(sent(0xA7).empty());
}

TEST_F(PrivateAreaTest, ANewPasswordLogsInAndItsHintIsKeptInTheHiddenArea) {
  plugDrive();
  ASSERT_EQ(configure(16 * kMiB, kPassword, false), STATUS_OK);
  CDomainAddress removable = address(kRemovable);
  q5->drive.journal().clear();
  const std::wstring longHint(33, L'h');
  EXPECT_EQ(area().changePassword(removable, kPassword, L"new", longHint.c_str()), STATUS_WRONG_PARAMETERS);
  // The hint of 33 characters is refused before anything goes to the drive, so the password cannot
  // have changed without its hint.
  EXPECT_TRUE(q5->drive.journal().entries().empty());

  EXPECT_EQ(area().changePassword(removable, L"not it", L"new", L"x"), STATUS_COMMUNICATION_FAILURE);
  ASSERT_EQ(area().changePassword(removable, kPassword, L"new", L"Caf\u00E9 hint"), STATUS_OK);
  EXPECT_EQ(login(), STATUS_COMMUNICATION_FAILURE) << "the old password";
  EXPECT_EQ(login(L"new"), STATUS_OK);
  char hint[64] = {};
  DWORD size = sizeof hint;
  ASSERT_EQ(cookie().readHiddenString("SDK_PA_API_HINT_SECTION", "SDK_PA_API_HINT_ENTRY_0", hint, size), STATUS_OK);
  // The wide é arrives as the two UTF-8 bytes C3 A9, so a hint can take more bytes than it has
  // characters.
  EXPECT_STREQ(hint, "Caf\xC3\xA9 hint");
}

TEST_F(PrivateAreaTest, AForcedRemovalLogsOutAndFormatsNothing) {
  plugDrive();
  ASSERT_EQ(configure(16 * kMiB), STATUS_OK);
  ASSERT_EQ(login(), STATUS_OK);
  EXPECT_EQ(configure(32 * kMiB), STATUS_WRONG_DEVICE_STATE) << "open, without force";
  // The journal is cleared after the refused attempt, so the single 0xA5 command and the absence
  // of sector writes belong to the forced removal alone.
  q5->drive.journal().clear();
  CDomainAddress removable = address(kRemovable);
  ASSERT_EQ(area().removePrivateArea(*handle, removable, nullptr, nullptr, true, false), STATUS_OK);
  EXPECT_EQ(sent(0xA5).size(), 1u);
  EXPECT_EQ(q5->drive.firmwareState().domains[kRemovable].privateSectors, 0u);
  EXPECT_EQ(sectorWrites(), 0u);
  // The private sectors belong to the domain again, so the label is looked up over its full
  // length; the public file system still starts at sector 0.
  EXPECT_EQ(labelOf(0, kDomainSectors), "OPEN") << "the public part as it was";
}

TEST_F(PrivateAreaTest, ALayoutOverAPrivateAreaRemovesItOnlyWhenForced) {
  plugDrive();
  ASSERT_EQ(configure(16 * kMiB, kPassword, false), STATUS_OK);
  CConfigService config(q5->device);
  CDomainsContainer unforced = newLayout();
  CDomainsContainer blocking;
  EXPECT_EQ(config.setDomains(unforced, DISABLE_DEVICE_LOCK | DISABLE_FORMAT, nullptr, &blocking),
            STATUS_WRONG_DEVICE_STATE);
  // The call returns one status for the whole layout; the container names the domain that stands
  // in the way and gives the reason as that domain's own status.
  ASSERT_EQ(blocking.getDomainsNum(), 1u);
  EXPECT_EQ(blocking[0].getDomainIndex(), kRemovable);
  EXPECT_EQ(blocking[0].getStatus(), STATUS_PRIVATE_AREA_EXISTS);

  CDomainsContainer forced = newLayout();
  // ENABLE_FORCE is the only flag added to the refused call, so it alone makes the difference.
  ASSERT_EQ(config.setDomains(forced, DISABLE_DEVICE_LOCK | DISABLE_FORMAT | ENABLE_FORCE, nullptr, nullptr),
            STATUS_OK);
  const auto domains = q5->drive.firmwareState().domains;
  ASSERT_EQ(domains.size(), 2u);
  // In numbers, 131072 + 16384 - 4096 = 143360 sectors, which is 12288 more than the domain had
  // before.
  EXPECT_EQ(domains[0].sectors, kDomainSectors + 4096 * 4 - 4096);
  EXPECT_EQ(domains[0].privateSectors, 0u);
}

}  // namespace
