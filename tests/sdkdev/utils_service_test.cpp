// The utilities service on Windows XP SP2 with administrator rights, against
// plugged Q5 drives: formats through the facade held against fsck.fat,
// mtools and sfdisk, readiness, the pulse and its refreshes, write
// protection and the drive's last error as text.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "UtilsFixture.h"
#include "platform/Machine.h"
#include "platform/VolumeManager.h"
#include "storage/MBRServices.h"
#include "transport/DeviceHandle.h"
#include "vorn/q5/Utils.h"
#include "win/IoControl.h"

namespace {

using namespace vorn;
using namespace utilstest;

// Each test plugs a simulated drive, calls the service or its facade and then checks the outcome
// from two sides: what the drive's journal and firmware state recorded, and what Windows file
// calls or external disk tools read back. The q5 pointer is used only after plug(), so a test
// plugs before it asks for counts, codes or addresses. The journal keeps growing until it is
// cleared, so tests that count commands of one call clear it just before that call. The table of
// error names is checked without a drive.
class UtilsService : public UtilsFixture {
 protected:
  // The count covers everything recorded since the journal was last cleared, not just the latest
  // call. A test that expects an exact number either clears first or knows that nothing earlier
  // sent the code.
  std::size_t count(std::uint16_t code) const {
    const auto codes = q5->codes();
    return static_cast<std::size_t>(std::count(codes.begin(), codes.end(), code));
  }
};

// FAT12 and FAT16 share PART_FS_FAT as their expected type, so the sizes and not the types tell
// those two cases apart. With 512-byte blocks, 16 * 2048 blocks make 16 MiB, and 4194336 blocks
// are 2 GiB plus 32 blocks.
struct FormatCase {
  const char* name;
  std::uint64_t blocks;
  DWORD fsType;
};

class UtilsFormat : public UtilsService, public testing::WithParamInterface<FormatCase> {};

TEST_P(UtilsFormat, TheFacadesFormatLeavesAVolumeEveryToolAndTheSystemAgreeOn) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.luns = {sim::LunDescription::removable(GetParam().blocks)};
  plug(description);
  CFormatConfigFat config;
  config.setVolumeLabel("QB UTILS");
  CDomainAddress domain = address(0);
  ASSERT_EQ(q5::CUtils(q5->device).format(domain, config, nullptr, 0), STATUS_OK);
  EXPECT_GE(count(0x100), 1u);

  const ToolRun checked = fsck();
  EXPECT_EQ(checked.status, 0) << checked.output;
  const ToolRun dir = run("mdir " + mtools() + " ::");
  EXPECT_NE(dir.output.find("Volume in drive : is QB UTILS"), std::string::npos) << dir.output;
  // mdir may print the number in groups, such as "16 740 352 bytes free". The pattern therefore
  // accepts spaces between digits, and they are removed before stoull, which would otherwise stop
  // after 16.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(dir.output, m, std::regex("([0-9 ]+) bytes free"))) << dir.output;
  std::string free = m[1];
  free.erase(std::remove(free.begin(), free.end(), ' '), free.end());
  ULARGE_INTEGER available{}, total{}, totalFree{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(root(0).c_str(), &available, &total, &totalFree));
  EXPECT_EQ(totalFree.QuadPart, std::stoull(free));

  // The type is checked twice: against the case, and against the type byte in the partition table.
  // Bytes 0x0B and 0x0C are the two FAT32 partition types, so either must go with PART_FS_FAT32
  // and other bytes with PART_FS_FAT.
  DWORD type = 0;
  ASSERT_EQ(utils().getFSType(domain, type, 0), STATUS_OK);
  EXPECT_EQ(type, GetParam().fsType);
  const int typeByte = partition().second;
  EXPECT_EQ(type, typeByte == 0x0B || typeByte == 0x0C ? PART_FS_FAT32 : PART_FS_FAT) << typeByte;

  // The file is written by the system and read by mtools, which fails if they disagree on the
  // tables or the data area. At 3000 bytes it ends inside a 512-byte sector (5 * 512 + 440), so
  // the stored length matters too.
  const std::string contents = disktest::pattern(3000, 3);
  ASSERT_EQ(writeFile(root(0) + L"COPIED.BIN", contents), 0u);
  EXPECT_EQ(run("mtype " + mtools() + " ::/COPIED.BIN").output, contents);
}

INSTANTIATE_TEST_SUITE_P(Sizes, UtilsFormat,
                         testing::Values(FormatCase{"Fat12", 16 * 2048, PART_FS_FAT},
                                         FormatCase{"Fat16", 128 * 2048, PART_FS_FAT},
                                         FormatCase{"Fat32", 4194336, PART_FS_FAT32}),
                         [](const testing::TestParamInfo<FormatCase>& info) { return info.param.name; });

// Opcode 0x2A is WRITE(10). The test rules out writes only; readiness queries may still appear in
// the journal.
TEST_F(UtilsService, AFormatOfAUnitThatStaysNotReadyAnswers301AndWritesNothing) {
  plug();
  q5->drive.setNotReady(0);
  CFormatConfigFat config;
  CDomainAddress domain = address(0);
  EXPECT_EQ(q5::CUtils(q5->device).format(domain, config, nullptr, DISABLE_DEVICE_LOCK),
            STATUS_DEVICE_NOT_READY);
  for (const auto& entry : q5->drive.journal().entries()) EXPECT_NE(entry.opcode(), 0x2A);
}

TEST_F(UtilsService, AFormatOfTheCdDomainOrOfNoDomainIsRefused) {
  plug();
  CFormatConfigFat config;
  CDomainAddress cd = address(1);
  EXPECT_EQ(utils().format(cd, config, nullptr, false, false), STATUS_DOMAIN_TYPE_NOT_SUPPORTED);
  CDomainConfiguration nowhere;
  nowhere.setMountPoint(L"Q:\\");
  CDomainAddress none(nowhere);
  EXPECT_EQ(utils().format(none, config, nullptr, false, false), STATUS_ILLEGAL_DOMAIN_ADDRESS);
}

TEST_F(UtilsService, WaitForReadyGivesUpAtItsBoundOnAUnitThatStaysNotReady) {
  plug();
  q5->drive.setNotReady(0);
  CDeviceHandle handle(q5->device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CDomainAddress domain = address(0);
  // Opening the handle may already have sent commands, so the journal is cleared here to leave
  // only those of the wait.
  q5->drive.journal().clear();
  EXPECT_FALSE(utils().waitForReady(domain, handle));
  std::size_t senses = 0;
  // Opcode 0x03 is REQUEST SENSE. The wait sends one per try, so their number equals READY_TRIES
  // and proves that the loop is bounded.
  for (const auto& entry : q5->drive.journal().entries())
    if (entry.opcode() == 0x03) ++senses;
  EXPECT_EQ(senses, static_cast<std::size_t>(q5::CUtilsImpl::READY_TRIES));
  q5->drive.setReady(0);
  EXPECT_TRUE(utils().waitForReady(domain, handle));
}

TEST_F(UtilsService, APulseShowsBytesChangedBehindTheSystemBetweenTwoPropertyUpdates) {
  plug();
  // The failed write proves that the volume starts without a file system, and it makes the system
  // form its view of the blank volume before the bytes change underneath.
  ASSERT_EQ(writeFile(root(0) + L"OLD.TXT", "old"), ERROR_UNRECOGNIZED_VOLUME);
  const fs::path image = folder() / "made.img";
  const ToolRun made = run("truncate -s 64M " + shellQuoted(image) + " && mkfs.fat -F 16 " + shellQuoted(image) +
                           " && echo -n made > " + shellQuoted(folder() / "m.txt") + " && mcopy -i " +
                           shellQuoted(image) + " " + shellQuoted(folder() / "m.txt") + " ::/MADE.TXT");
  ASSERT_EQ(made.status, 0) << made.output;
  std::ifstream in(image, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
  // The image goes straight to block 0 of the unit, past the system's volume. It has no partition
  // table, because mkfs.fat formatted the whole image file. The empty read that follows shows that
  // the system still holds its old view, without which the later success would prove nothing.
  ASSERT_TRUE(q5->drive.writeLun(0, 0, bytes));
  EXPECT_EQ(readFile(root(0) + L"MADE.TXT"), "");

  // The control log already holds entries from plugging and the earlier file calls. Remembering
  // its size lets the loop below look only at what the reconnect added.
  const std::size_t before = platform::Machine::instance().volumes().controls().size();
  CDomainAddress domain = address(0);
  ASSERT_EQ(utils().reconnect(domain), STATUS_OK);
  EXPECT_EQ(readFile(root(0) + L"MADE.TXT"), "made");
  const auto controls = platform::Machine::instance().volumes().controls();
  std::vector<WCHAR> updated;
  for (std::size_t i = before; i < controls.size(); ++i)
    if (controls[i].code == IOCTL_DISK_UPDATE_PROPERTIES) updated.push_back(controls[i].letter);
  // Both property updates must name the letter of unit 0, so a missing update, a third one or one
  // for the CD's letter fails the comparison.
  EXPECT_EQ(updated, (std::vector<WCHAR>{q5->plug.letter(0), q5->plug.letter(0)}));
  EXPECT_EQ(count(0x100), 1u);
}

TEST_F(UtilsService, WriteProtectionFollowsTheDomainsFlagAndTheCdIsRefusedUnlocked) {
  plug();
  CFormatConfigFat config;
  CDomainAddress domain = address(0);
  // The drive needs a file system first, or the file writes below would fail for that reason and
  // not because of the protection.
  ASSERT_EQ(utils().format(domain, config, nullptr, false, false), STATUS_OK);
  q5::CUtils facade(q5->device);
  // Messages from plugging and formatting are dropped, so that expectOneUpdate sees only the one
  // caused by the flag change.
  forgetEvents();
  ASSERT_EQ(facade.configureWriteProtection(domain, true, 0), STATUS_OK);
  expectOneUpdate(UFD_UPDATE_WRITE_PROTECTION_ON);
  EXPECT_EQ(q5->drive.firmwareState().domains[0].flags, DOMAIN_WRITE_PROTECTED);
  EXPECT_EQ(count(0x101), 1u);
  EXPECT_EQ(writeFile(root(0) + L"NEW.TXT", "new"), static_cast<DWORD>(ERROR_WRITE_PROTECT));
  bool isProtected = false;
  ASSERT_EQ(facade.isWriteProtected(domain, isProtected), STATUS_OK);
  EXPECT_TRUE(isProtected);

  ASSERT_EQ(facade.configureWriteProtection(domain, false, DISABLE_DEVICE_LOCK), STATUS_OK);
  expectOneUpdate(UFD_UPDATE_WRITE_PROTECTION_OFF);
  EXPECT_EQ(q5->drive.firmwareState().domains[0].flags, 0);
  EXPECT_EQ(writeFile(root(0) + L"NEW.TXT", "new"), 0u);
  ASSERT_EQ(facade.isWriteProtected(domain, isProtected), STATUS_OK);
  EXPECT_FALSE(isProtected);

  CDomainAddress cd = address(1);
  // 0x26 is the command that sets domain flags. A count of zero shows that the CD is refused
  // before anything is sent to change it.
  q5->drive.journal().clear();
  EXPECT_EQ(facade.configureWriteProtection(cd, true, 0), STATUS_DOMAIN_TYPE_NOT_SUPPORTED);
  EXPECT_EQ(count(0x26), 0u);
  const std::wstring cdVolume = std::wstring(L"\\\\.\\") + q5->plug.letter(1) + L":";
  HANDLE volume = CreateFileW(cdVolume.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // FSCTL_LOCK_VOLUME fails while another handle keeps the volume open or locked. Its success
  // shows that the refused call left no lock or open handle behind on the CD volume.
  EXPECT_TRUE(DeviceIoControl(volume, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  CloseHandle(volume);
}

// Numbers 1 and 3 lie within a table of four entries counted from 0, and 4 and 100 lie beyond it.
// On this drive, which has not been formatted, all of them get the same status. The format test
// covers number 0.
TEST_F(UtilsService, TheFileSystemTypeIsAskedOnlyOfTheFourPartitionEntries) {
  plug();
  CDomainAddress domain = address(0);
  DWORD type = 0;
  for (const DWORD partitionNumber : {1u, 3u, 4u, 100u})
    EXPECT_EQ(utils().getFSType(domain, type, partitionNumber), STATUS_WRONG_PARAMETERS) << partitionNumber;
}

// The utilities on a platform code of the test's choice.
class CodedUtils : public q5::CUtilsImpl {
 public:
  CodedUtils(DWORD code, CUFDImpl* device) : CUtilsImpl(1, device), m_code(code) {}
  // Only the code seen by the service changes; the simulated system stays the one set by the
  // fixture. Differences between cases therefore come from the service's own branching.
  DWORD platformCode() const override { return m_code; }

 private:
  DWORD m_code;
};

TEST_F(UtilsService, RefreshingTheSystemFollowsThePlatformCodeAndLeavesTheHandleAsItFoundIt) {
  struct Case {
    DWORD code;
    bool pulse;
    std::size_t pulses;
  };
  // Only code 11 pulses, and only when asked to. The other codes are all tried with the pulse
  // requested, so their zero shows that the platform code overrides the argument.
  const Case cases[] = {{11, true, 1}, {11, false, 0}, {3, true, 0}, {15, true, 0}, {16, true, 0}, {17, true, 0},
                        {20, true, 0}};
  plug();
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << (c.pulse ? " with pulse" : ""));
    CodedUtils coded(c.code, q5->device);
    CDomainAddress domain = address(0);
    CDeviceHandle handle(q5->device, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    handle.openByLetter(root(0).c_str());
    ASSERT_TRUE(handle.isOpen());
    // Without this, the pulse of the first case would still be counted in the later cases that
    // expect none.
    q5->drive.journal().clear();
    EXPECT_EQ(coded.refreshOS(domain, handle, c.pulse), STATUS_OK);
    EXPECT_EQ(count(0x100), c.pulses);
    EXPECT_TRUE(handle.isOpen());
    EXPECT_EQ(handle.path(), std::wstring(L"\\\\.\\") + q5->plug.letter(0) + L":");
  }
}

// The upper 16 bits of a code select the command and the lower 16 bits its error. 0x00220008 is
// command 0x0022 with error 0x0008, while 0x00220003 keeps the command's name and gets UNKNOWN for
// the error. An unlisted command such as 0x0027 reads "Unknown", and its error is UNKNOWN too.
TEST(UtilsErrorNames, NamesComeFromTheTablesWithEachPrefixOnce) {
  struct Case {
    DWORD code;
    const wchar_t* text;
  };
  const Case cases[] = {
      {0x00220008, L"Command: CFG__Set_Device_Configuration Error code: NEW_CNFG_NOT_SET_HW"},
      {0x00220003, L"Command: CFG__Set_Device_Configuration Error code: UNKNOWN"},
      {0, L"Command: SD__Query_Service_CMD Error code: NO_ERROR"},
      {0x00000001, L"Command: SD__Query_Service_CMD Error code: ILLEGAL_SERVICE_TYPE"},
      {0x00670010, L"Command: HA__Remove_Write_Password Error code: CURRENTNOA_EQ_TO_MAXNOA"},
      {0x00630004, L"Command: HA__Read_Protected_Page Error code: WH_PROBLEM_PAGE_STAT_UNKNOWN"},
      {0x00880001, L"Command: SS__RSA_Get_Device_Secret_Number Error code: NOT_IN_SEQUENCE"},
      {0x00A70008, L"Command: PRA__Make_SecureDisk_Public Error code: LESS_THEN_DOMAIN_SIZE"},
      {0x00E10001, L"Command: CE__3DES_Get_Encrypt_Decrypt_Data Error code: 3DES_OUT_OF_SEQUENCE"},
      {0x01020001, L"Command: AUX__Get_Error_Code Error code: UNKNOWN"},
      {0x00260008, L"Command: CFG__Domain_Set_Flags Error code: UNKNOWN"},
      {0x00270001, L"Command: Unknown Error code: UNKNOWN"},
      {0x01030001, L"Command: Unknown Error code: UNKNOWN"},
  };
  q5::CUtilsImpl utils(1);
  for (const Case& c : cases) {
    std::wstring text;
    // The inner call runs first and puts the command part into text; its result is then passed on
    // for the error part. Swapping the two would change the order of the message.
    utils.getErrorName(c.code, utils.getCommandName(c.code, text));
    EXPECT_EQ(text, c.text) << std::hex << c.code;
  }
}

TEST_F(UtilsService, TheDrivesLastRefusalReadsAsText) {
  plug();
  q5->drive.setLayoutFailure(true);
  CDomainsContainer domains;
  domains.addDomain(CDomainConfiguration(DT_REMOVABLE, ~ULONGLONG{0}));
  EXPECT_NE(config().setDomains(domains, false, false, false, nullptr, nullptr), STATUS_OK);
  const std::wstring expected = L"Command: CFG__Set_Device_Configuration Error code: NEW_CNFG_NOT_SET_HW";
  DWORD length = 0;
  // A null buffer with length 0 asks for the size. The answer counts characters including the
  // terminator, hence size() + 1.
  EXPECT_EQ(utils().getLastErrorText(nullptr, length), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, expected.size() + 1);
  std::vector<WCHAR> buffer(length - 1, L'#');
  // A copy is passed so that length keeps the required size for the real call, whatever the
  // failing call does to its argument.
  DWORD shorter = length - 1;
  EXPECT_EQ(utils().getLastErrorText(buffer.data(), shorter), STATUS_BUFFER_TOO_SMALL);
  buffer.assign(length, L'#');
  ASSERT_EQ(utils().getLastErrorText(buffer.data(), length), STATUS_OK);
  EXPECT_EQ(std::wstring(buffer.data()), expected);

  DWORD code = 0;
  // The buffer really holds 508 bytes, but the call is told 100. Unlike the text query, this one
  // answers STATUS_OK, raises the length to 508 and leaves the 0xEE filler untouched. Only the
  // second call, with the raised length, delivers the details.
  DWORD detailsLength = 100;
  std::vector<BYTE> details(508, 0xEE);
  ASSERT_EQ(utils().getLastError(code, detailsLength, details.data()), STATUS_OK);
  EXPECT_EQ(code, 0x00220008u);
  EXPECT_EQ(detailsLength, 508u);
  EXPECT_EQ(details[0], 0xEE);
  ASSERT_EQ(utils().getLastError(code, detailsLength, details.data()), STATUS_OK);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(details.data())), "Command 0x0022 failed with status 0x0008");
}

}  // namespace
