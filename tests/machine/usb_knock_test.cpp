// The Q5 drive's string-descriptor commands seen from the host: the
// identification string, the knock that turns a storage-only drive
// composite (and a broken one that does not), the digit that ignores both,
// and the HID reset that drops a reply still pending.
#include <vector>

#include "hid_paths.h"
#include "machine_fixture.h"
#include "platform/UsbBus.h"
#include "sim/Drive.h"
#include "sim/HidSide.h"
#include "sim/MachinePlug.h"
#include "sim/UsbSide.h"
#include "usb_walk.h"

namespace {

using machinetest::MachineTest;

using machinetest::hidPathOf;
using machinetest::openHid;

// A Q5 without its HID side. The version digit decides whether it heeds the knock: 6 is binary
// 110, while 1 and 9, binary 0001 and 1001, have neither of those two bits.
sim::DriveDescription storageOnlyQ5(char digit = '6') {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.identity.usb.composite = false;
  description.identity.usb.versionDigit = digit;
  return description;
}

class UsbKnock : public MachineTest {
 protected:
  // Reads string descriptors from the drive's port, in order; the results.
  std::vector<BOOL> readStrings(const sim::MachinePlug& plug, std::initializer_list<UCHAR> indices) {
    // A drive that is on no port gives an empty list, which differs from a list of failed reads.
    std::vector<BOOL> results;
    auto& bus = machine().usbBus();
    const auto port = bus.portOf(plug.id());
    if (!port) return results;
    HANDLE hub = usbtest::openDevice(L"\\\\.\\" + bus.hubName(port->hub));
    // Each index is one request to the drive, with no read in between. The knock depends on the
    // exact sequence, so an extra or repeated read here would break it.
    for (UCHAR index : indices)
      results.push_back(usbtest::readDescriptor(hub, port->port, USB_STRING_DESCRIPTOR_TYPE, index, 255, 0x0409).ok);
    CloseHandle(hub);
    return results;
  }
  // The string indices the drive was asked for, from its journal.
  static std::vector<int> stringsAsked(const sim::Drive& drive) {
    // Other transports are skipped because their blocks are commands, where bytes 2 and 3 mean
    // something else. In a setup packet byte 3 is the descriptor type and byte 2 the string index.
    std::vector<int> indices;
    for (const auto& entry : drive.journal().entries())
      if (entry.transport == sim::Transport::Usb && entry.blockBytes[3] == USB_STRING_DESCRIPTOR_TYPE)
        indices.push_back(entry.blockBytes[2]);
    return indices;
  }
  // Judges by what Windows made of the drive, not by the drive's own state: usbccgp is the
  // system's parent driver for composite devices. A node that cannot be found counts as not
  // composite.
  static bool composite(const sim::Drive& drive) {
    DEVINST node = 0;
    std::wstring id = L"USB\\Vid_5135&Pid_0005\\" + std::wstring(drive.identity().serial.begin(), drive.identity().serial.end());
    if (CM_Locate_DevNodeW(&node, id.data(), 0) != CR_SUCCESS) return false;
    WCHAR service[32] = {};
    // The length is in bytes, 64 here, not in characters. The zeroed buffer makes a failed query
    // compare as an empty name.
    ULONG length = sizeof service;
    CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_SERVICE, nullptr, service, &length, 0);
    return std::wstring(service) == L"usbccgp";
  }
};

// The identification string sits one above the largest of the three standard indices: with 1, 9
// and 2 it is at 10. The drives without one must stall at that index.
TEST_F(UsbKnock, TheIdentificationStringFollowsTheLargestStandardIndex) {
  const struct {
    const char* name;
    sim::DriveDescription description;
    UCHAR identification;
    const wchar_t* text;  // empty: none
  } cases[] = {
      {"q5", sim::DriveDescription::q5(), 4, L"Q5P6"},
      {"q5, indices 1, 9, 2", [] {
         auto d = sim::DriveDescription::q5();
         d.identity.usb.iProduct = 9;
         d.identity.usb.iSerialNumber = 2;
         return d;
       }(), 10, L"Q5P6"},
      {"kav", sim::DriveDescription::kav(), 4, L""},
      {"other", sim::DriveDescription::other(), 4, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Drive drive(c.description);
    sim::MachinePlug plug(drive);
    const auto port = machine().usbBus().portOf(plug.id());
    ASSERT_TRUE(port);
    HANDLE hub = usbtest::openDevice(L"\\\\.\\" + machine().usbBus().hubName(port->hub));
    const auto read = usbtest::readDescriptor(hub, port->port, USB_STRING_DESCRIPTOR_TYPE, c.identification, 255, 0x0409);
    // An empty text in the table means that no string is expected, so the read must fail.
    EXPECT_EQ(read.ok, *c.text != 0);
    if (read.ok) {
      EXPECT_EQ(usbtest::stringText(read.bytes), c.text);
    } else {
      EXPECT_EQ(read.error, ERROR_GEN_FAILURE) << "a stall";
    }
    CloseHandle(hub);
  }
}

TEST_F(UsbKnock, AStorageOnlyQ5ComesBackCompositeAfterTheKnock) {
  sim::Drive drive(storageOnlyQ5());
  sim::MachinePlug plug(drive);
  EXPECT_FALSE(composite(drive));
  EXPECT_EQ(openHid(hidPathOf(drive)), INVALID_HANDLE_VALUE) << "no HID interface yet";
  // The port and address before the knock, kept to compare with those after the return.
  const auto before = usbtest::deviceOf(usbtest::walkBus(), drive.identity().usbVendorId);
  ASSERT_TRUE(before);
  // The returning drive must ignore this choice and take its old port; a drive treated as a new
  // arrival would land on port 8.
  machine().usbBus().setNextPort({0, 8});  // another device would take the first free port
  // Drops the requests made by the walk above, so the journal holds just the six reads of the
  // knock.
  drive.journal().clear();

  std::vector<sim::DetachEvent> left;  // the listener runs on this thread, inside the read
  // The listener holds a reference to the vector, so it is removed before the vector goes out of
  // scope.
  const auto listener = drive.addDetachListener([&left](const sim::DetachEvent& event) { left.push_back(event); });

  // Index 4 is the identification string; 5, 5, 6, 6, 5 after it is the knock. The six reads must
  // succeed, the one that completes the knock included.
  const auto results = readStrings(plug, {4, 5, 5, 6, 6, 5});
  drive.removeDetachListener(listener);
  EXPECT_EQ(results, std::vector<BOOL>(6, TRUE));
  EXPECT_EQ(stringsAsked(drive), (std::vector<int>{4, 5, 5, 6, 6, 5}));
  ASSERT_EQ(left.size(), 1u) << "it left after the knock";
  EXPECT_EQ(left[0].cause, sim::DetachCause::Command);
  EXPECT_GT(left[0].absentMs, 0u) << "and comes back by itself";
  // The return is a timed event of the machine, so the drive's new shape can be checked only after
  // this.
  settle();
  EXPECT_TRUE(machine().plugAndPlay().present(plug.id()));
  EXPECT_TRUE(composite(drive));
  HANDLE hid = openHid(hidPathOf(drive));
  EXPECT_NE(hid, INVALID_HANDLE_VALUE);
  CloseHandle(hid);
  EXPECT_NE(plug.letter(0), 0);
  const auto after = usbtest::deviceOf(usbtest::walkBus(), drive.identity().usbVendorId);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->port, before->port) << "the same port";
  EXPECT_NE(+after->info.DeviceAddress, +before->info.DeviceAddress) << "a new address";
  EXPECT_EQ(after->pipes.size(), 4u) << "the current configuration";

  // Pulling the cable makes the drive forget the knock and return to the storage-only shape of its
  // description.
  plug.unplug();
  plug.plug();
  EXPECT_FALSE(composite(drive)) << "composite until the cable is pulled";
}

TEST_F(UsbKnock, ABrokenKnockOrADigitWithoutItsBitsChangesNothing) {
  const struct {
    const char* name;
    char digit;
    // The first case has a 5 where the knock needs its second 6. The other two knock correctly,
    // but with a digit that does not heed it.
    std::initializer_list<UCHAR> reads;
  } cases[] = {{"broken knock", '6', {5, 5, 6, 5, 5, 5}}, {"digit 1", '1', {5, 5, 6, 6, 5, 5}},
               {"digit 9", '9', {5, 5, 6, 6, 5, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Drive drive(storageOnlyQ5(c.digit));
    sim::MachinePlug plug(drive);
    const auto results = readStrings(plug, c.reads);
    // The strings are answered as usual in these cases too; what must be absent is the change of
    // shape.
    EXPECT_EQ(std::count(results.begin(), results.end(), TRUE), static_cast<long>(results.size()));
    settle();
    EXPECT_TRUE(drive.attached());
    EXPECT_FALSE(composite(drive));
  }
}

TEST_F(UsbKnock, AReadOfTheResetStringDropsAPendingHidReply) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  HANDLE hid = openHid(hidPathOf(drive));
  ASSERT_NE(hid, INVALID_HANDLE_VALUE);
  // Builds one output report: byte 0 is the report id, 0, and the command block follows it. The
  // code goes in low byte first, so 0x7001 becomes 0x01, 0x70.
  const auto command = [&](std::uint16_t code) {
    BYTE report[sim::kHidReportLength] = {};
    BYTE* block = report + 1;
    block[0] = static_cast<BYTE>(code);
    block[1] = static_cast<BYTE>(code >> 8);
    std::memcpy(block + 10, "TORM", 4);
    block[14] = 1;
    DWORD done = 0;
    return WriteFile(hid, report, sizeof report, &done, nullptr);
  };
  sim::HidKnobs knobs;
  knobs.replyDelayMs = 3600 * 1000;  // only a reset cuts it short
  knobs.commands = 1;
  // The delay of one hour is set before the first command, so its reply is still pending when
  // string 6 is read.
  plug.hid()->setKnobs(knobs);
  ASSERT_TRUE(command(0x7001));
  EXPECT_EQ(readStrings(plug, {6}), std::vector<BOOL>{TRUE});
  ASSERT_TRUE(command(0x7777));
  BYTE answer[sim::kHidReportLength] = {};
  DWORD done = 0;
  ASSERT_TRUE(ReadFile(hid, answer, sizeof answer, &done, nullptr));
  // The reply carries its command's code in bytes 3 and 4, low byte first. Had the first reply
  // survived, this read would give 0x7001.
  EXPECT_EQ(answer[3] | answer[4] << 8, 0x7777) << "the first command's reply was dropped";
  CloseHandle(hid);
}

}  // namespace
