// The USB tree walk and its visitors against drives plugged into the
// machine's bus: the drive of a serial number in its exact case, its
// identification string, the knock and the HID reset as the drive's journal
// records them, speeds from the bulk endpoints, descriptor faults, external
// hubs, hidden and failing controllers.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "CommandTestSupport.h"
#include "SdkMachineTest.h"
#include "platform/StorageNames.h"
#include "core/SimpleSingleton.h"
#include "os/DeviceEnum.h"
#include "platform/DeviceNotifier.h"
#include "platform/Machine.h"
#include "platform/PlugAndPlay.h"
#include "platform/UsbBus.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "transport/DeviceHandle.h"
#include "transport/HIDHandleMgr.h"
#include "usb/Q5ValidationVisitor.h"
#include "usb/USBCapabilitiesVisitor.h"

namespace {

using namespace vorn;
using namespace vorn::usb;

// A walk is a CDeviceTreeVisit that is handed a visitor built for one serial number, and the
// visitor is asked for its outcome afterwards. What the drive itself saw is read from its journal
// through stringsAsked(), so tests clear the journal just before the walk they measure. After a
// plug, settle() has to run before the walk, or the drive may not be on the bus yet. The bus
// belongs to the shared machine, and a port chosen with setNextPort() must be set before the plug
// it is meant for.
std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

sim::DriveDescription q5(const char* serial = "Q5P0000000000001") {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.identity.serial = serial;
  return description;
}

// With the digit '6' the tests expect both the knock and the HID reset to accept the drive, with
// '1' neither of them.
sim::DriveDescription storageOnlyQ5(char digit = '6') {
  sim::DriveDescription description = q5();
  description.identity.usb.composite = false;
  description.identity.usb.versionDigit = digit;
  return description;
}

// The string indices the drive was asked for since `from` entries.
std::vector<int> stringsAsked(const sim::Drive& drive, std::size_t from = 0) {
  std::vector<int> indices;
  const auto entries = drive.journal().entries();
  // These are bytes of the USB setup packet: byte 3 is the high half of wValue and holds the
  // descriptor type, byte 2 is the low half and holds the index. A request for string 4 has wValue
  // 0x0304 and adds 4 to the list. Repeated requests stay in the list, which lets tests count
  // tries.
  for (std::size_t i = from; i < entries.size(); ++i)
    if (entries[i].transport == sim::Transport::Usb && entries[i].blockBytes[3] == USB_STRING_DESCRIPTOR_TYPE)
      indices.push_back(entries[i].blockBytes[2]);
  return indices;
}

class UsbTreeWalk : public sdktest::SdkMachineTest {
 protected:
  static platform::UsbBus& bus() { return platform::Machine::instance().usbBus(); }
  // Plug and play is waited for first, as its work can still raise notifications; only then is it
  // worth waiting for their delivery.
  static void settle() {
    ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
    platform::DeviceNotifier::instance().waitDelivered();
  }

  static std::vector<std::wstring> hidInterfaces() {
    std::vector<std::wstring> paths;
    // A new enumeration for each call, so that a caller polling in a loop sees devices that
    // arrived since the last one. An empty path ends the list.
    CDeviceEnum hid(CDeviceEnum::KIND_HID);
    for (std::wstring path = hid.getNextDevice(); !path.empty(); path = hid.getNextDevice()) paths.push_back(path);
    return paths;
  }

  struct Found {
    bool walked = false;
    bool q5 = false;
    bool composite = false;
    USHORT vendorId = 0;
    std::wstring description;
    bool capabilities = false;
    DWORD speed = 0;
  };
  // Makes two separate walks, one for each visitor. The walked field tells only about the first;
  // the result of the second walk is not kept.
  static Found find(const std::wstring& serial) {
    Found found;
    CQ5ValidationVisitor validation(serial);
    found.walked = CDeviceTreeVisit().Visit(validation);
    found.q5 = validation.isFound();
    found.composite = validation.isComposite();
    found.vendorId = validation.getVendorID();
    found.description = validation.getDescription();
    CUSBCapabilitiesVisitor capabilities(serial);
    CDeviceTreeVisit().Visit(capabilities);
    // Having stopped the walk counts as having found the drive, whether or not a speed could be
    // read.
    found.capabilities = capabilities.isStopped();
    found.speed = capabilities.getUSBSpeed();
    return found;
  }
};

TEST_F(UsbTreeWalk, VisitorsFindTheDriveOfTheirSerialNumberInItsExactCase) {
  sim::DriveDescription highOther = sim::DriveDescription::other();
  highOther.identity.usbSpeed = sim::UsbSpeed::High;
  sim::DriveDescription hidOnEndpointOne = q5("Q5P00000000000E1");
  // Bit 7 of an endpoint address marks the IN direction, so 0x81 is IN endpoint 1 and 0x82 IN
  // endpoint 2. With the interrupt pipe on endpoint 1, a search that took the first endpoint for
  // the bulk one would get the speed from the wrong descriptor.
  hidOnEndpointOne.identity.usb.interruptIn = 0x81;
  hidOnEndpointOne.identity.usb.bulkIn = 0x82;
  hidOnEndpointOne.identity.usb.bulkOut = 0x03;
  hidOnEndpointOne.identity.usb.interruptOut = 0x04;
  // Speed 2 is expected of high-speed drives and 1 of full-speed ones; 0 goes with a serial number
  // that matched no drive.
  const struct {
    const char* name;
    sim::DriveDescription description;
    std::wstring asked;  // empty: the drive's own serial
    bool q5;
    bool composite;
    bool capabilities;
    DWORD speed;
  } cases[] = {
      {"q5", q5(), L"", true, true, true, 2},
      {"q5 with lower-case letters", q5("q5p00000000abcde"), L"", true, true, true, 2},
      {"q5 asked in upper case", q5("q5p00000000abcde"), L"Q5P00000000ABCDE", false, false, false, 0},
      {"storage-only q5", storageOnlyQ5(), L"", true, false, true, 2},
      {"kav", sim::DriveDescription::kav(), L"", false, true, true, 2},
      {"other maker at full speed", sim::DriveDescription::other(), L"", false, false, true, 1},
      {"other maker at high speed", highOther, L"", false, false, true, 2},
      {"interrupt endpoint 1, bulk endpoint 2", hidOnEndpointOne, L"", true, true, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Drive drive(c.description);
    sim::MachinePlug plug(drive);
    settle();
    const Found found = find(c.asked.empty() ? wide(c.description.identity.serial) : c.asked);
    EXPECT_TRUE(found.walked);
    EXPECT_EQ(found.q5, c.q5);
    // Vendor and description are compared only where the validation is expected to find a Q5.
    if (c.q5) {
      EXPECT_EQ(found.composite, c.composite);
      EXPECT_EQ(found.vendorId, c.description.identity.usbVendorId);
      EXPECT_EQ(found.description, c.composite ? L"USB Composite Device" : L"USB Mass Storage Device");
    }
    EXPECT_EQ(found.capabilities, c.capabilities);
    EXPECT_EQ(found.speed, c.speed);
  }
}

TEST_F(UsbTreeWalk, TheIdentificationStringAndTheHidStringsFollowTheLargestStandardIndex) {
  sim::DriveDescription indices = storageOnlyQ5();
  // The manufacturer index stays 1, so the largest is now the product's 9 and no longer the serial
  // number's. The identification string is then expected at 10, the knock at 11 and 12 and the
  // reset at 12. With indices 1, 2, 3 the same steps give 4, then 5 and 6, then 6.
  indices.identity.usb.iProduct = 9;
  indices.identity.usb.iSerialNumber = 2;
  const struct {
    const char* name;
    sim::DriveDescription description;
    std::vector<int> validation;  // serial, identification
    std::vector<int> knock;       // after the validation's reads; the drive leaves before the last, which is tried again
    std::vector<int> reset;
  } cases[] = {
      {"indices 1, 2, 3", storageOnlyQ5(), {3, 4}, {5, 5, 6, 6, 5, 5}, {6}},
      {"indices 1, 9, 2", indices, {2, 10}, {11, 11, 12, 12, 11, 11}, {12}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::wstring serial = wide(c.description.identity.serial);
    sim::Drive drive(c.description);
    sim::MachinePlug plug(drive);
    settle();

    // Drops what was asked while the drive was being plugged in, so that only the visitor's reads
    // are compared.
    drive.journal().clear();
    CQ5ValidationVisitor validation(serial);
    ASSERT_TRUE(CDeviceTreeVisit().Visit(validation));
    EXPECT_TRUE(validation.isFound());
    EXPECT_EQ(stringsAsked(drive), c.validation);

    drive.journal().clear();
    // The reset runs before the knock because the knock takes the drive off the bus.
    CQ5HidResetCommandVisitor reset(serial);
    ASSERT_TRUE(CDeviceTreeVisit().Visit(reset));
    EXPECT_TRUE(reset.isFound());
    auto asked = stringsAsked(drive);
    // The first two reads are the serial number and the identification string again, which are
    // skipped below. The check also keeps begin() + 2 inside the vector.
    ASSERT_GE(asked.size(), 2u);
    EXPECT_EQ(std::vector<int>(asked.begin() + 2, asked.end()), c.reset);

    drive.journal().clear();
    CQ5CompSwitchTriggerVisitor knock(serial);
    ASSERT_TRUE(CDeviceTreeVisit().Visit(knock));
    EXPECT_TRUE(knock.isFound());
    asked = stringsAsked(drive);
    // The last read reaches the drive only if it is back before the hub's
    // tries run out: on a loaded host it may never be asked.
    const std::size_t before = 2 + c.knock.size() - 1;
    // Two validation reads and all knock reads but the last must be there: for six knock entries
    // that is 2 + 6 - 1 = 7.
    ASSERT_GE(asked.size(), before);
    EXPECT_EQ(std::vector<int>(asked.begin() + 2, asked.begin() + before),
              std::vector<int>(c.knock.begin(), c.knock.end() - 1));
    for (auto again = asked.begin() + before; again != asked.end(); ++again) EXPECT_EQ(*again, c.knock.back());
    // The last read may be asked once and then nine times more, so six knock entries allow at most
    // 2 + 6 + 9 = 17 requests.
    EXPECT_LE(asked.size(), 2 + c.knock.size() + 9);
    // Lets the drive's leaving and return finish before plug and drive are destroyed at the end of
    // the round.
    settle();
  }
}

TEST_F(UsbTreeWalk, TheKnockTurnsAStorageOnlyDriveComposite) {
  sim::Drive drive(storageOnlyQ5());
  sim::MachinePlug plug(drive);
  settle();
  const std::wstring serial = wide(drive.identity().serial);
  // Both checks fix the starting state, so that the HID interface and the composite answer seen
  // later can only come from the knock.
  ASSERT_FALSE(find(serial).composite);
  ASSERT_TRUE(hidInterfaces().empty());

  CQ5CompSwitchTriggerVisitor knock(serial);
  ASSERT_TRUE(CDeviceTreeVisit().Visit(knock));
  EXPECT_TRUE(knock.isFound());
  // Off the bus, then back composite 600 machine ms later.
  for (int i = 0; i < 1000 && hidInterfaces().empty(); ++i) Sleep(10);
  // The loop above gives up after 1000 sleeps of 10 ms and otherwise ends at the first HID
  // interface. The rest of the arrival may still be under way then, so it is waited for before
  // counting and walking.
  settle();
  EXPECT_EQ(hidInterfaces().size(), 1u);
  EXPECT_TRUE(find(serial).composite);
}

TEST_F(UsbTreeWalk, ADriveWhoseDigitHasNeitherBitIsNotTouched) {
  sim::Drive drive(storageOnlyQ5('1'));
  sim::MachinePlug plug(drive);
  settle();
  const std::wstring serial = wide(drive.identity().serial);
  drive.journal().clear();
  CQ5CompSwitchTriggerVisitor knock(serial);
  // The walk itself succeeds; only isFound() tells that the visitor did not accept the drive.
  EXPECT_TRUE(CDeviceTreeVisit().Visit(knock));
  EXPECT_FALSE(knock.isFound());
  CQ5HidResetCommandVisitor reset(serial);
  CDeviceTreeVisit().Visit(reset);
  EXPECT_FALSE(reset.isFound());
  // Reading the serial number at 3 and the identification string at 4 is allowed. 5 and 6 are the
  // indices that knock and reset use on this drive, so neither may be asked.
  for (int index : stringsAsked(drive)) EXPECT_LE(index, 4);
  EXPECT_FALSE(find(serial).composite);
}

TEST_F(UsbTreeWalk, TheFirstHidHandleOfADriveResetsItsInterfaceOnce) {
  sim::Drive drive(q5());
  sim::MachinePlug plug(drive);
  settle();
  cmdtest::FakeRecord record;
  record.serial = wide(drive.identity().serial);
  record.types = INTERFACE_HID;
  platform::DeviceDescription usb;
  usb.usbVendorId = drive.identity().usbVendorId;
  usb.usbProductId = drive.identity().usbProductId;
  usb.serial = drive.identity().serial;
  // The path is built from the drive's own vendor, product and serial number, because it has to
  // name the interface of the drive plugged above.
  record.paths[{PATH_DEFAULT, -1}] = platform::StorageNames::hidInterfacePath(usb);
  drive.journal().clear();
  CDeviceHandle handle(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  CHIDHandleMgr& manager = TSimpleSingleton<CHIDHandleMgr, 1>::instance();
  ASSERT_NE(manager.getCachedHandle(handle), nullptr);
  // The second request must be served without another reset, which the count of index 6 below
  // proves.
  ASSERT_NE(manager.getCachedHandle(handle), nullptr);
  const auto asked = stringsAsked(drive);
  // Index 6 alone is the reset; index 5 would mean that the knock had been sent as well.
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 6), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), 5), 0);
  // The manager is a singleton and outlives this test, while the record and the drive are locals,
  // so its handle must not stay cached.
  manager.dropCachedHandle(record.serial);
}

TEST_F(UsbTreeWalk, StringDescriptorsAreTriedTenTimesAndCheckedForSanity) {
  // Nine stalls leave the tenth try to succeed, ten use up all of them. The malformed answers are
  // given always, so trying again cannot help. A bLength of 5 leaves half a UTF-16 character after
  // the two header bytes, type 2 is not a string, and the last answer claims 8 bytes but brings 6.
  const struct {
    const char* name;
    sim::FaultRule rule;
    bool found;
  } cases[] = {
      {"9 stalls", sim::FaultRule::stall().times(9), true},
      {"10 stalls", sim::FaultRule::stall().times(10), false},
      {"odd bLength", sim::FaultRule::answerWith({5, 3, 'Q', 0, '5'}).always(), false},
      {"bLength 0", sim::FaultRule::answerWith({0, 3, 'Q', 0}).always(), false},
      {"another type", sim::FaultRule::answerWith({4, 2, 'Q', 0}).always(), false},
      {"length unlike bLength", sim::FaultRule::answerWith({8, 3, 'Q', 0, '5', 0}).always(), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Drive drive(q5());
    sim::MachinePlug plug(drive);
    settle();
    // Only string 4, the identification, is disturbed; the serial number at 3 stays readable, so
    // the drive is still matched before the fault counts.
    drive.faults().add(c.rule.onDescriptor(USB_STRING_DESCRIPTOR_TYPE, 4));
    CQ5ValidationVisitor validation(wide(drive.identity().serial));
    EXPECT_TRUE(CDeviceTreeVisit().Visit(validation));
    EXPECT_EQ(validation.isFound(), c.found);
  }
}

TEST_F(UsbTreeWalk, TheEndpointSearchStopsAtABrokenConfiguration) {
  // Configuration, interface, then an endpoint of bLength 0 or one past the end.
  const std::vector<std::uint8_t> head = {9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 2, 8, 6, 0x50, 0};
  // The head is 9 + 9 = 18 bytes and the endpoint adds 7, which makes the 25 that the
  // configuration states as its total length. Stepping on by a bLength of 0 would never end, and
  // 40 would lead out of the 25 bytes.
  std::vector<std::uint8_t> zero = head;
  zero.insert(zero.end(), {0, 5, 0x81, 2, 0, 2, 0});
  std::vector<std::uint8_t> past = head;
  past.insert(past.end(), {40, 5, 0x81, 2, 0, 2, 0});
  for (const auto& bytes : {zero, past}) {
    sim::Drive drive(q5());
    sim::MachinePlug plug(drive);
    settle();
    drive.faults().add(sim::FaultRule::answerWith(bytes).always().onDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0));
    const Found found = find(wide(drive.identity().serial));
    // The drive is still found by its serial number; only its speed is lost.
    EXPECT_TRUE(found.capabilities);
    EXPECT_EQ(found.speed, CUSBCapabilitiesVisitor::SPEED_UNKNOWN);
  }
}

TEST_F(UsbTreeWalk, DrivesAreFoundBehindHubsAndPastFailingControllers) {
  sim::Drive drive(q5());
  const std::wstring serial = wide(drive.identity().serial);
  {
    const auto hub = bus().addHub({0, 3}, 4);
    ASSERT_TRUE(hub);
    bus().setNextPort({*hub, 2});
    sim::MachinePlug plug(drive);
    settle();
    // Makes sure the drive really sits behind the external hub, as the walk would otherwise prove
    // nothing about hubs.
    ASSERT_EQ(bus().portOf(plug.id())->hub, *hub);
    EXPECT_TRUE(find(serial).q5);
  }
  {
    // Root hub 1 is the first full-speed controller's.
    bus().setNextPort({1, 1});
    sim::MachinePlug plug(drive);
    settle();
    ASSERT_EQ(bus().portOf(plug.id())->hub, 1u);
    // Set only after the drive has settled, and for a controller other than the one it hangs on.
    bus().setControllerFailing(0, true);
    EXPECT_TRUE(find(serial).q5) << "a failing controller hides none after it";
  }
}

TEST_F(UsbTreeWalk, WithoutControllerInterfacesTheWalkTriesHcd0ToHcd9) {
  sim::Drive drive(q5());
  const std::wstring serial = wide(drive.identity().serial);
  // Controllers 3 to 10: HCD9 is the tenth, HCD10 the eleventh.
  for (int i = 3; i <= 10; ++i) bus().addController(platform::UsbControllerKind::Ehci, 1);
  bus().setControllerInterfacesHidden(true);
  // The two rounds take both sides of the limit: the drive on hub 9 is the last one reachable by
  // name, and on hub 10 the same drive must be missed.
  for (const auto& [hcd, found] : {std::pair{9u, true}, std::pair{10u, false}}) {
    SCOPED_TRACE(hcd);
    bus().setNextPort({hcd, 1});
    sim::MachinePlug plug(drive);
    settle();
    ASSERT_EQ(bus().portOf(plug.id())->hub, hcd);
    EXPECT_EQ(find(serial).q5, found);
  }
}

TEST_F(UsbTreeWalk, AWalkOfNoControllerAnswersFalse) {
  bus().setControllerInterfacesHidden(true);
  // Controllers 0 to 2 are the ones the machine starts with. All of them have to fail, as the walk
  // counts as done when it gets through to one, even if it finds no drive there.
  for (std::size_t i = 0; i < 3; ++i) bus().setControllerFailing(i, true);
  CQ5ValidationVisitor validation(L"Q5P0000000000001");
  EXPECT_FALSE(CDeviceTreeVisit().Visit(validation));
}

}  // namespace
