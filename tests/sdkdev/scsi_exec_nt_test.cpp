// The NT family's pass-through, the SCSI disk interface and private commands
// against a simulated Q5 drive plugged into the machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <vector>
#include <windows.h>

#include "CommandTestSupport.h"
#include "commands/DiskInterfacePAHid.h"
#include "commands/DiskInterfaceSCSI.h"
#include "commands/PrivateCommand.h"
#include "commands/SCSICommands.h"
#include "platform/Machine.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "transport/DeviceHandle.h"
#include "transport/PrivateExec.h"
#include "transport/SCSIExecWin2k.h"
#include "transport/VersionFactory.h"
#include "core/SimpleSingleton.h"

namespace {

using namespace vorn;
using Bytes = std::vector<BYTE>;

// The bytes step by 31 modulo 256: seed 3 gives 3, 34, 65 and so on. As 31 is odd, a run of 256
// bytes holds each value once, and a different seed gives different data at every position.
Bytes pattern(std::size_t size, BYTE seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<BYTE>(i * 31 + seed);
  return bytes;
}

// Plugs a simulated drive with a removable and a CD volume into a fresh machine and describes it
// in one record, through which the tests open their handles. The journal of the drive shows what
// really reached it.
class NtPassThrough : public testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset();
    // 60 s of machine time pass in 60 ms.
    platform::Machine::instance().clock().setScale(1000.0);
    plug = std::make_unique<sim::MachinePlug>(drive);
    removable = plug->letter(0);
    cd = plug->letter(1);
    // A letter of 0 would make the shifts below meaningless. A failed ASSERT in SetUp also keeps
    // the test body from running.
    ASSERT_TRUE(removable && cd);
    record.mask = 1u << (removable - L'A') | 1u << (cd - L'A');
    record.traits = &q5Blocks;
    // The first number of the key is the path type that handleOn takes: 0 opens the removable
    // volume and 2 the CD.
    record.paths[{0, -1}] = std::wstring(L"\\\\.\\") + removable + L":";
    record.paths[{2, -1}] = std::wstring(L"\\\\.\\") + cd + L":";
  }
  void TearDown() override { plug.reset(); }

  std::unique_ptr<CDeviceHandle> handleOn(DWORD pathType) {
    auto handle = std::make_unique<CDeviceHandle>(&record, true, GENERIC_READ | GENERIC_WRITE,
                                                  FILE_SHARE_READ | FILE_SHARE_WRITE);
    handle->openByType(pathType, -1);
    EXPECT_TRUE(handle->isOpen());
    return handle;
  }
  // Empty when nothing has been sent, so a test may use last()-> only after a command has reached
  // the drive.
  std::optional<sim::JournalEntry> last() const { return drive.journal().last(); }

  sim::Drive drive{sim::DriveDescription::q5()};
  std::unique_ptr<sim::MachinePlug> plug;
  WCHAR removable = 0;
  WCHAR cd = 0;
  cmdtest::FamilyBlocks q5Blocks{cmdtest::FamilyBlocks::Q5};
  cmdtest::FakeRecord record;
};

TEST_F(NtPassThrough, IdentificationRepliesAreRead) {
  const auto volumeHandle = handleOn(0);
  CDeviceHandle& volume = *volumeHandle;
  CSCSIInquiryCommand inquiry;
  ASSERT_TRUE(SCSIExecutor().executeCommandOnDevice(volume, inquiry));
  // Inquiry fields have a fixed width, 8, 16 and 4 characters, and the vendor and product come
  // back with their padding spaces.
  EXPECT_EQ(inquiry.getVendorId(), "Morvent ");
  EXPECT_EQ(inquiry.getProductId(), "Q5 Pellor       ");
  EXPECT_EQ(inquiry.getProductRevision(), "2.30");
  EXPECT_EQ(inquiry.getDeviceType(), 0);

  CSCSIReportIdCommand report;
  ASSERT_TRUE(SCSIExecutor().executeCommandOnDevice(volume, report));
  EXPECT_EQ(report.getVendor(), "Q5 3");
  EXPECT_EQ(report.getProduct(), "Pellor");
  EXPECT_EQ(report.getSerialNumber(), "Q5P0000000000001");
  EXPECT_EQ(report.getFwVersion(), "");

  const auto cdVolumeHandle = handleOn(2);
  CDeviceHandle& cdVolume = *cdVolumeHandle;
  CSCSIInquiryCommand cdInquiry;
  ASSERT_TRUE(SCSIExecutor().executeCommandOnDevice(cdVolume, cdInquiry));
  EXPECT_EQ(cdInquiry.getDeviceType(), CSCSIInquiryCommand::DEVICE_TYPE_CDROM);
}

TEST_F(NtPassThrough, SectorsMoveBothWaysAndCapacityFollowsTheBlockLength) {
  CDiskInterfaceSCSI disk;
  const auto volumeHandle = handleOn(0);
  CDeviceHandle& volume = *volumeHandle;
  const Bytes written = pattern(8 * 512, 3);
  ASSERT_EQ(disk.writeSectors(volume, written.data(), 100, 8), STATUS_OK);
  Bytes stored(written.size());
  // Each direction is checked against the LUN itself, here at byte 100 * 512 = 51200. Writing and
  // reading back through the same interface would hide an error that both share.
  ASSERT_TRUE(drive.readLun(0, 100 * 512, stored));
  EXPECT_EQ(stored, written);

  const Bytes placed = pattern(3 * 512, 7);
  ASSERT_TRUE(drive.writeLun(0, 200 * 512, placed));
  Bytes read(placed.size());
  ASSERT_EQ(disk.readSectors(volume, read.data(), 200, 3), STATUS_OK);
  EXPECT_EQ(read, placed);

  EXPECT_EQ(disk.capacityKB(volume), 64u * 1024);
  EXPECT_EQ(disk.sectorCount(volume), 64u * 1024 * 2);
  BYTE sectorsPerTrack = 0, heads = 0;
  WORD cylinders = 0;
  ASSERT_EQ(disk.getGeometry(volume, sectorsPerTrack, cylinders, heads), STATUS_OK);
  // The geometry multiplies out to the capacity: 64 heads * 32 sectors * 64 cylinders = 131072
  // sectors of 512 bytes, or 64 MiB.
  EXPECT_EQ(heads, 64);
  EXPECT_EQ(sectorsPerTrack, 32);
  EXPECT_EQ(cylinders, 64);

  // The CD LUN counts 2048-byte blocks.
  const auto cdVolumeHandle = handleOn(2);
  CDeviceHandle& cdVolume = *cdVolumeHandle;
  EXPECT_EQ(disk.capacityKB(cdVolume), 8u * 1024);
  // The count is in 512-byte sectors even here: 4096 blocks of 2048 bytes make 16384 sectors.
  EXPECT_EQ(disk.sectorCount(cdVolume), 8u * 1024 * 2);

  // A closed handle is opened for the command and closed again.
  CDeviceHandle closed(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(disk.capacityKB(closed), 64u * 1024);
  EXPECT_FALSE(closed.isOpen());
  EXPECT_EQ(disk.writeSectors(volume, nullptr, 0, 1), STATUS_COMMUNICATION_FAILURE);
}

TEST_F(NtPassThrough, SenseComesBackOnlyForCommandsWithoutData) {
  const auto volumeHandle = handleOn(0);
  CDeviceHandle& volume = *volumeHandle;
  drive.setNotReady(0);
  CSCSITestUnitReady unready;
  EXPECT_FALSE(SCSIExecutor().executeCommandOnDevice(volume, unready));
  EXPECT_TRUE(unready.isNotReady());
  EXPECT_EQ(unready.getSense()[12], 0x3A);  // MEDIUM NOT PRESENT

  BYTE cdb[10] = {0x25};
  BYTE data[8] = {};
  BYTE sense[CSCSICommand::SENSE_SIZE];
  // Filled with a known value so that even one byte of sense written by the call would show.
  std::fill(std::begin(sense), std::end(sense), 0xAA);
  EXPECT_FALSE(SCSIExecutor().Exec(volume.handle(), cdb, sizeof(cdb), data, sizeof(data), sense, 1, NO_LUN, 0,
                                   nullptr));
  // The drive did answer with a SCSI status of 2, so the untouched buffer is not explained by a
  // command that never ran.
  EXPECT_EQ(last()->scsiStatus, 2);
  EXPECT_TRUE(std::all_of(std::begin(sense), std::end(sense), [](BYTE b) { return b == 0xAA; }));

  drive.setReady(0);
  CSCSITestUnitReady ready;
  EXPECT_TRUE(SCSIExecutor().executeCommandOnDevice(volume, ready));
  EXPECT_FALSE(ready.isNotReady());
}

// A time-out of 0 selects the default of 10 s; other values round up, as with 1001 ms giving 2 s.
// The largest DWORD is in the table because adding 999 to it in 32 bits before dividing would wrap
// round to 998 and give 0 s.
TEST_F(NtPassThrough, TimeOutsGoInWholeSecondsRoundedUp) {
  const struct {
    DWORD milliseconds;
    ULONG seconds;
  } table[] = {{0, 10}, {1, 1}, {999, 1}, {1000, 1}, {1001, 2}, {2500, 3}, {50000, 50}, {0xFFFFFFFF, 4294968}};
  for (const auto& row : table) EXPECT_EQ(CSCSIExecWin2k::timeoutSeconds(row.milliseconds), row.seconds);

  // The drive takes 1.5 s: a time-out of 1.8 s (2 s on the wire) is enough,
  // 1 s is not, and the default is 10 s.
  const auto volumeHandle = handleOn(0);
  CDeviceHandle& volume = *volumeHandle;
  const struct {
    DWORD latencyMs;
    DWORD timeoutMs;
    // The last two cases bracket the default: a reply after 9 s is in time, while one after
    // exactly 10 s counts as timed out.
    bool succeeds;
  } cases[] = {{1500, 1800, true}, {1500, 1000, false}, {9000, 0, true}, {10000, 0, false}};
  for (const auto& c : cases) {
    // The rules are added with always(), so the delay of the previous turn would stay in force
    // without this.
    drive.faults().clear();
    drive.faults().add(sim::FaultRule::delay(c.latencyMs).onVendorCode(0x103).always());
    CQ5PrivateCommand version(24, 0x103, DIRECTION_IN, NO_LUN, c.timeoutMs);
    EXPECT_EQ(ExecutePrivateCommand(volume, version), c.succeeds) << c.latencyMs << " " << c.timeoutMs;
    EXPECT_EQ(last()->completion, c.succeeds ? sim::Completion::Succeeded : sim::Completion::TimedOut);
  }
}

TEST_F(NtPassThrough, PrivateCommandsCarryDataBothWays) {
  const auto volumeHandle = handleOn(0);
  CDeviceHandle& volume = *volumeHandle;
  CQ5PrivateCommand version(24, 0x103, DIRECTION_IN, NO_LUN, 0);
  ASSERT_TRUE(ExecutePrivateCommand(volume, version));
  // The reply is read as a C string, which relies on a terminator within its 24 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(version.getData())), "2.30");
  EXPECT_EQ(last()->blockLength, 12);

  // CD write: LUN 1, block 5, one block.
  CQ5PrivateCommand write(2048, 0x42, DIRECTION_OUT, NO_LUN, 0);
  const Bytes block = pattern(2048, 11);
  std::copy(block.begin(), block.end(), write.getData());
  // Block and count take four bytes each, high byte first. The LUN travels in the parameters too,
  // which is how a command sent on the removable volume's handle writes to the CD's LUN.
  const BYTE params[9] = {1, 0, 0, 0, 5, 0, 0, 0, 1};
  write.setParams(params, sizeof(params));
  ASSERT_TRUE(ExecutePrivateCommand(volume, write));
  Bytes stored(2048);
  ASSERT_TRUE(drive.readLun(1, 5 * 2048, stored));
  EXPECT_EQ(stored, block);
}

TEST_F(NtPassThrough, OlderFamilyCodesTravelInTheOlderBlock) {
  const auto volumeHandle = handleOn(0);
  CDeviceHandle& volume = *volumeHandle;
  CQ5PrivateCommand command(0, 0x605, DIRECTION_OUT, NO_LUN, 0);
  const BYTE params[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  command.setParams(params, sizeof(params));
  // The block takes the first seven parameters; a Q5 drive refuses the form.
  EXPECT_FALSE(ExecutePrivateCommand(volume, command));
  // A refused command still gets a journal entry, which is what allows its block to be inspected.
  const auto entry = last();
  ASSERT_TRUE(entry);
  // The code 0x605 goes low byte first as 05 06, then come seven parameters and four closing
  // bytes, 14 in all. Parameters 8 and 9 are dropped without an error.
  EXPECT_EQ(Bytes(entry->block().begin(), entry->block().end()),
            (Bytes{0xFF, 0x05, 0x06, 1, 2, 3, 4, 5, 6, 7, 0x54, 0x4F, 0x52, 0x4D}));
}

TEST_F(NtPassThrough, ShortRepliesAreNotTakenForFullOnes) {
  const auto volumeHandle = handleOn(0);
  CDeviceHandle& volume = *volumeHandle;
  drive.faults().add(sim::FaultRule::shortTransfer(10).onVendorCode(0x103));
  CQ5PrivateCommand version(24, 0x103, DIRECTION_IN, NO_LUN, 0);
  // Ten of the 24 expected bytes make a private command fail, whereas the inquiry below succeeds
  // with a short reply and leaves it to its getters to return what arrived.
  EXPECT_FALSE(ExecutePrivateCommand(volume, version));
  EXPECT_EQ(last()->transferred, 10u);

  drive.faults().add(sim::FaultRule::shortTransfer(12).onOpcode(0x12));
  CSCSIInquiryCommand inquiry;
  ASSERT_TRUE(SCSIExecutor().executeCommandOnDevice(volume, inquiry));
  // The vendor starts at byte 8 of the reply, so 12 bytes carry four of its characters; the
  // product starts at byte 16 and is empty.
  EXPECT_EQ(inquiry.getVendorId(), "Morv");
  EXPECT_EQ(inquiry.getProductId(), "");
}

TEST_F(NtPassThrough, AClosedHandleIsOpenedForTheCommandAndAnOpenOneStaysOpen) {
  CDeviceHandle closed(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CQ5PrivateCommand version(24, 0x103, DIRECTION_IN, NO_LUN, 0);
  EXPECT_TRUE(ExecutePrivateCommand(closed, version));
  EXPECT_FALSE(closed.isOpen());

  const auto openHandle = handleOn(0);
  CDeviceHandle& open = *openHandle;
  // The handle value is compared as well, because an open handle should be used as it is and not
  // replaced.
  const HANDLE before = open.handle();
  EXPECT_TRUE(ExecutePrivateCommand(open, version));
  EXPECT_EQ(open.handle(), before);
}

TEST_F(NtPassThrough, TheHidDiskInterfaceWritesAndSizesByPrivateCommand) {
  CDiskInterfacePAHid disk;
  // This number comes back as the fourth byte of both command blocks checked below.
  record.sectorDomain = 2;
  const auto volumeHandle = handleOn(0);
  CDeviceHandle& volume = *volumeHandle;
  BYTE sectorsPerTrack = 0, heads = 0;
  // Starts at 1 so that the 0 expected below must have been written by the call. The empty journal
  // shows that this geometry is given without asking the drive.
  WORD cylinders = 1;
  ASSERT_EQ(disk.getGeometry(volume, sectorsPerTrack, cylinders, heads), STATUS_OK);
  EXPECT_EQ(sectorsPerTrack, 63);
  EXPECT_EQ(cylinders, 0);
  EXPECT_EQ(heads, 6);
  EXPECT_EQ(drive.journal().size(), 0u);

  // The first refused sector ends the write.
  drive.faults().add(sim::FaultRule::fail(sim::sense::invalidOpcode()).onVendorCode(0x6A).always());
  const Bytes sectors = pattern(3 * 512, 5);
  EXPECT_EQ(disk.writeSectors(volume, sectors.data(), 0x01020304, 3), STATUS_COMMUNICATION_FAILURE);
  // Three sectors were asked for and each goes in a command of its own with 512 bytes, so a single
  // entry means that the second was not tried.
  ASSERT_EQ(drive.journal().size(), 1u);
  const auto write = *last();
  // The sector number 0x01020304 goes low byte first, as 04 03 02 01, unlike the block number of
  // the CD write command.
  EXPECT_EQ(Bytes(write.block().begin(), write.block().end()),
            (Bytes{0xFF, 0x6A, 0x00, 2, 0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}));
  EXPECT_EQ(write.dataLength, 512u);

  drive.faults().add(sim::FaultRule::fail(sim::sense::invalidOpcode()).onVendorCode(0xA0).always());
  // Neither call returns a status, so a refused query shows up only as a size of 0.
  EXPECT_EQ(disk.capacityKB(volume), 0u);
  EXPECT_EQ(disk.sectorCount(volume), 0u);
  const auto query = *last();
  EXPECT_EQ(Bytes(query.block().begin(), query.block().begin() + 4), (Bytes{0xFF, 0xA0, 0x00, 2}));
  EXPECT_EQ(query.dataLength, 16u);
}

TEST_F(NtPassThrough, TheProcessWithPrivilegeOUsesPassThroughAndTheSCSIDiskInterface) {
  CVersionFactory& factory = TSimpleSingleton<CVersionFactory, 1>::instance();
  EXPECT_EQ(factory.getTransportFamily(), TRANSPORT_PASS_THROUGH);
  CDeviceHandle handle(&record, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CDiskInterface* disk = factory.getDiskInterface(handle);
  EXPECT_NE(dynamic_cast<CDiskInterfaceSCSI*>(disk), nullptr);
  // An empty record is enough here: the second request gets the object chosen for the first
  // handle, whatever drive it comes from.
  cmdtest::FakeRecord other;
  CDeviceHandle otherHandle(&other, true, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE);
  EXPECT_EQ(factory.getDiskInterface(otherHandle), disk);
}

TEST_F(NtPassThrough, DrivesWithoutACommandBlockGetNothingSent) {
  cmdtest::FamilyBlocks none{cmdtest::FamilyBlocks::None};
  // Both records are copies of the working one and keep its paths, so the drive could be reached;
  // the missing command block alone stops the command, be it through null traits or through a
  // family that has none.
  cmdtest::FakeRecord withoutTraits = record;
  withoutTraits.traits = nullptr;
  cmdtest::FakeRecord otherMaker = record;
  otherMaker.traits = &none;
  const std::size_t before = drive.journal().size();
  for (cmdtest::FakeRecord* r : {&withoutTraits, &otherMaker}) {
    CDeviceHandle handle(r, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
    CQ5PrivateCommand version(24, 0x103, DIRECTION_IN, NO_LUN, 0);
    EXPECT_FALSE(ExecutePrivateCommand(handle, version));
  }
  EXPECT_EQ(drive.journal().size(), before);
}

}  // namespace
