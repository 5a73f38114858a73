// The USB bus as a walk by hub and host-controller controls sees it: the
// default controllers, each drive on a port with the descriptors of its
// description, name queries in two steps, stalls, external hubs, hidden and
// failing controllers, and the drive's journal of control requests.
#include <algorithm>

#include "machine_fixture.h"
#include "platform/UsbBus.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "usb_walk.h"

namespace {

using machinetest::MachineTest;
using usbtest::readDescriptor;

class UsbBusTest : public MachineTest {
 protected:
  static platform::UsbBus& bus() { return machine().usbBus(); }

  // The hub a drive sits on, open, and its port.
  struct Seat {
    // Owns the hub handle and closes it when the test's scope ends, also after a failed assertion.
    // A copy would close the same handle twice, so seat() fills the caller's object by reference.
    HANDLE hub = INVALID_HANDLE_VALUE;
    ULONG port = 0;
    ~Seat() {
      if (hub != INVALID_HANDLE_VALUE) CloseHandle(hub);
    }
  };
  // Returns nothing because the ASSERT macros need a void function. A failed one leaves this
  // helper, not the test that called it.
  static void seat(const sim::MachinePlug& plug, Seat& seat) {
    const auto port = bus().portOf(plug.id());
    ASSERT_TRUE(port);
    // The bus gives the hub's name without a prefix; the device namespace prefix turns it into a
    // path that can be opened.
    seat.hub = usbtest::openDevice(L"\\\\.\\" + bus().hubName(port->hub));
    ASSERT_NE(seat.hub, INVALID_HANDLE_VALUE);
    seat.port = port->port;
  }
};

TEST_F(UsbBusTest, TheMachineHasOneHighSpeedAndTwoFullSpeedControllers) {
  const auto walk = usbtest::walkBus();
  ASSERT_EQ(walk.controllers.size(), 3u);
  ASSERT_EQ(walk.hubs.size(), 3u);
  // The second member is the hub's port count: 8 on the high-speed root hub, 2 on each full-speed
  // one.
  EXPECT_EQ(walk.hubs[0].second, 8);
  EXPECT_EQ(walk.hubs[1].second, 2);
  EXPECT_EQ(walk.hubs[2].second, 2);
  EXPECT_TRUE(walk.hubs[0].first.starts_with(L"USB#ROOT_HUB20#")) << walk.hubs[0].first;
  // The name ends with the interface class GUID of USB hubs, and unlike the controller paths below
  // it keeps its upper case.
  EXPECT_TRUE(walk.hubs[0].first.ends_with(L"#{f18a0e88-c30c-11d0-8815-00a0c906bed8}"));
  EXPECT_TRUE(walk.controllers[0].starts_with(L"\\\\?\\pci#")) << "SetupAPI paths are lower case";
  EXPECT_TRUE(walk.devices.empty());
}

// One drive and what the walk must report for it. The pipe count also tells the cases apart: 4
// means a composite drive with interrupt endpoints, 2 a storage-only one.
struct DriveCase {
  const char* name;
  sim::DriveDescription description;
  std::size_t controller;  // where its speed puts it
  USHORT packet;           // the bulk endpoints' wMaxPacketSize
  std::size_t pipes;
};

TEST_F(UsbBusTest, EachDriveSitsOnAPortWithTheDescriptorsOfItsDescription) {
  // A drive whose string indices and endpoints differ from the usual ones, to show that the bus
  // takes them from the description. The top bit of an endpoint address is the direction: 0x86 is
  // endpoint 6 in, 0x07 is endpoint 7 out.
  sim::DriveDescription lowerCase = sim::DriveDescription::q5();
  lowerCase.identity.serial = "q5p00000000abcde";
  lowerCase.identity.usb.iManufacturer = 5;
  lowerCase.identity.usb.iProduct = 7;
  lowerCase.identity.usb.iSerialNumber = 9;
  lowerCase.identity.usb.bulkIn = 0x86;
  lowerCase.identity.usb.bulkOut = 0x07;
  lowerCase.identity.usb.composite = false;
  // High-speed drives go to controller 0 and have bulk packets of 512 bytes; the full-speed one
  // goes to controller 1, where 64 is the limit.
  const DriveCase cases[] = {
      {"q5", sim::DriveDescription::q5(), 0, 512, 4},
      {"kav", sim::DriveDescription::kav(), 0, 512, 4},
      {"other", sim::DriveDescription::other(), 1, 64, 2},
      {"q5 storage-only, other indices and endpoints", lowerCase, 0, 512, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Drive and plug live for one pass. The plug, declared last, is destroyed first, so it does
    // not outlive the drive it refers to, and the next case starts with an empty bus.
    sim::Drive drive(c.description);
    sim::MachinePlug plug(drive);
    const auto& id = c.description.identity;
    const auto walk = usbtest::walkBus();
    const auto port = usbtest::deviceOf(walk, id.usbVendorId);
    ASSERT_TRUE(port);
    EXPECT_EQ(port->controller, c.controller);
    const auto& device = port->info.DeviceDescriptor;
    EXPECT_EQ(device.bLength, 18);
    // The USB structures are packed, and the EXPECT macros bind their arguments by reference. The
    // unary plus makes a copy, so no reference to an unaligned field is formed.
    EXPECT_EQ(+device.bcdUSB, 0x0200);
    EXPECT_EQ(+device.idProduct, id.usbProductId);
    EXPECT_EQ(device.iManufacturer, id.usb.iManufacturer);
    EXPECT_EQ(device.iSerialNumber, id.usb.iSerialNumber);
    EXPECT_EQ(port->info.CurrentConfigurationValue, 1);
    ASSERT_EQ(port->pipes.size(), c.pipes);
    // The order of the pipes is part of the check: bulk in, bulk out, then the interrupt endpoints
    // of a composite drive.
    EXPECT_EQ(port->pipes[0].EndpointDescriptor.bEndpointAddress, id.usb.bulkIn);
    EXPECT_EQ(port->pipes[1].EndpointDescriptor.bEndpointAddress, id.usb.bulkOut);
    EXPECT_EQ(port->pipes[0].EndpointDescriptor.bmAttributes & USB_ENDPOINT_TYPE_MASK, USB_ENDPOINT_TYPE_BULK);
    EXPECT_EQ(+port->pipes[0].EndpointDescriptor.wMaxPacketSize, c.packet);
    if (c.pipes == 4) {
      EXPECT_EQ(port->pipes[2].EndpointDescriptor.bmAttributes & USB_ENDPOINT_TYPE_MASK, USB_ENDPOINT_TYPE_INTERRUPT);
      EXPECT_EQ(+port->pipes[2].EndpointDescriptor.wMaxPacketSize, 64);
    }
    EXPECT_TRUE(port->driverKey.starts_with(L"{36fc9e60-c465-11cf-8056-444553540000}\\")) << port->driverKey;

    HANDLE hub = usbtest::openDevice(L"\\\\.\\" + port->hub);
    ASSERT_NE(hub, INVALID_HANDLE_VALUE);
    // 255 is the longest a descriptor can be, as its length field is one byte; 0x0409 asks for US
    // English.
    const auto serial = readDescriptor(hub, port->port, USB_STRING_DESCRIPTOR_TYPE, device.iSerialNumber, 255, 0x0409);
    ASSERT_TRUE(serial.ok);
    // The returned count includes the request header in front of the descriptor, while bytes holds
    // the descriptor alone. Its first byte is its own length and the second its type.
    EXPECT_EQ(serial.returned, kUsbDescriptorRequestHeader + serial.bytes.size());
    EXPECT_EQ(serial.bytes[1], USB_STRING_DESCRIPTOR_TYPE);
    EXPECT_EQ(serial.bytes[0], serial.bytes.size());
    EXPECT_EQ(usbtest::stringText(serial.bytes), std::wstring(id.serial.begin(), id.serial.end()))
        << "the serial keeps its case";
    // String index 0 holds the list of languages, not text: length 4, type 3, then 0x0409 with the
    // low byte first.
    const auto languages = readDescriptor(hub, port->port, USB_STRING_DESCRIPTOR_TYPE, 0, 255);
    ASSERT_TRUE(languages.ok);
    EXPECT_EQ(languages.bytes, (std::vector<BYTE>{4, 3, 0x09, 0x04}));
    // The configuration is read in two steps: the fixed 9-byte header first, then as many bytes as
    // its total length names.
    const auto header = readDescriptor(hub, port->port, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 9);
    ASSERT_TRUE(header.ok);
    ASSERT_EQ(header.bytes.size(), 9u);
    // The total length is in bytes 2 and 3, low byte first: 0x20, 0x00 gives 32.
    const USHORT total = static_cast<USHORT>(header.bytes[2] | header.bytes[3] << 8);
    const auto whole = readDescriptor(hub, port->port, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, total);
    EXPECT_EQ(whole.bytes.size(), total);
    EXPECT_EQ(header.bytes[4], c.pipes == 4 ? 2 : 1) << "interfaces";
    CloseHandle(hub);
  }
}

TEST_F(UsbBusTest, NameQueriesAnswerTheSizeNeededInABareStructure) {
  HANDLE controller = usbtest::openDevice(L"\\\\.\\HCD0");
  ASSERT_NE(controller, INVALID_HANDLE_VALUE);
  // Has room for the length and a single character, so the call succeeds with a cut name and tells
  // the size that a second call needs.
  USB_ROOT_HUB_NAME bare{};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(controller, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, &bare, sizeof bare, &returned,
                              nullptr));
  EXPECT_EQ(returned, sizeof bare);
  const auto name = usbtest::queryName(controller, IOCTL_USB_GET_ROOT_HUB_NAME, 0);
  ASSERT_TRUE(name);
  // The length counts the field in front of the name and the closing null: a name of 10 characters
  // needs 4 + 11 * 2 = 26 bytes.
  EXPECT_EQ(+bare.ActualLength, offsetof(USB_ROOT_HUB_NAME, RootHubName) + (name->size() + 1) * sizeof(WCHAR));
  EXPECT_EQ(+bare.RootHubName[0], (*name)[0]) << "the name is cut";
  // Four bytes cannot hold even the bare structure, so here the call fails instead of cutting the
  // name.
  DWORD small = 0;
  // Cleared so that the error read below must have been set by this call.
  SetLastError(0);
  EXPECT_FALSE(DeviceIoControl(controller, IOCTL_USB_GET_ROOT_HUB_NAME, nullptr, 0, &small, sizeof small, &returned,
                               nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  const auto key = usbtest::queryName(controller, IOCTL_GET_HCD_DRIVERKEY_NAME, 0);
  ASSERT_TRUE(key);
  EXPECT_TRUE(key->starts_with(L"{36fc9e60-c465-11cf-8056-444553540000}\\")) << *key;
  CloseHandle(controller);
}

TEST_F(UsbBusTest, AShortConnectionBufferLeavesThePipesOut) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  Seat s;
  seat(plug, s);
  // Room for one pipe and 3 bytes more, too few for a second. The answer must stop after the last
  // whole pipe and leave the spare bytes out of the returned count.
  std::vector<BYTE> buffer(offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) + sizeof(USB_PIPE_INFO) + 3, 0);
  // The port number is the first field of the structure; the same buffer carries the question in
  // and the answer out.
  std::memcpy(buffer.data(), &s.port, sizeof s.port);
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(s.hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer.data(),
                              static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()),
                              &returned, nullptr));
  EXPECT_EQ(returned, offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList) + sizeof(USB_PIPE_INFO));
  // The pipe count still tells how many the drive has, 4, though just one fitted.
  ULONG pipes = 0;
  std::memcpy(&pipes, buffer.data() + offsetof(USB_NODE_CONNECTION_INFORMATION, NumberOfOpenPipes), sizeof pipes);
  EXPECT_EQ(pipes, 4u);

  // The hub has 8 ports and holds one drive, so port 8 is empty unless the drive sits there; then
  // 7 is.
  ULONG empty = s.port == 8 ? 7 : 8;
  // NoDeviceConnected is 0, so a zeroed buffer would pass the check even if the call wrote
  // nothing. The 0xEE bytes make the status a value that the call must have written.
  std::fill(buffer.begin(), buffer.end(), BYTE{0xEE});
  std::memcpy(buffer.data(), &empty, sizeof empty);
  ASSERT_TRUE(DeviceIoControl(s.hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer.data(),
                              static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()),
                              &returned, nullptr));
  USB_CONNECTION_STATUS status{};
  std::memcpy(&status, buffer.data() + offsetof(USB_NODE_CONNECTION_INFORMATION, ConnectionStatus), sizeof status);
  EXPECT_EQ(status, NoDeviceConnected);
  // One past the hub's 8 ports: an error, unlike an empty port, which is answered.
  ULONG bad = 9;
  std::memcpy(buffer.data(), &bad, sizeof bad);
  EXPECT_FALSE(DeviceIoControl(s.hub, IOCTL_USB_GET_NODE_CONNECTION_INFORMATION, buffer.data(),
                               static_cast<DWORD>(buffer.size()), buffer.data(), static_cast<DWORD>(buffer.size()),
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(UsbBusTest, FaultRulesShapeWhatTheDriveAnswersAndTheJournalKeepsEachRequest) {
  sim::Drive drive(sim::DriveDescription::q5());
  // The three rules match by descriptor type and index, so each read below meets its own. This one
  // is spent after two matches.
  drive.faults().add(sim::FaultRule::stall().onDescriptor(USB_STRING_DESCRIPTOR_TYPE, 3).times(2));
  drive.faults().add(sim::FaultRule::answerWith({5, 3, 'A', 0, 'B'}).onDescriptor(USB_STRING_DESCRIPTOR_TYPE, 2));
  // Bytes 2 and 3, 0xFF and 0x7F, claim a total length of 32767, while the rule supplies 9 bytes.
  drive.faults().add(
      sim::FaultRule::answerWith({9, 2, 0xFF, 0x7F, 1, 1, 0, 0x80, 50}).onDescriptor(USB_CONFIGURATION_DESCRIPTOR_TYPE, 0));
  sim::MachinePlug plug(drive);
  Seat s;
  seat(plug, s);
  // Cleared after the drive is seated, so the entries counted below are those of this test's reads
  // and not of its arrival.
  drive.journal().clear();

  for (int i = 0; i < 2; ++i) {
    const auto stalled = readDescriptor(s.hub, s.port, USB_STRING_DESCRIPTOR_TYPE, 3, 255, 0x0409);
    EXPECT_FALSE(stalled.ok);
    // The host sees a stalled control request as ERROR_GEN_FAILURE.
    EXPECT_EQ(stalled.error, ERROR_GEN_FAILURE);
  }
  EXPECT_TRUE(readDescriptor(s.hub, s.port, USB_STRING_DESCRIPTOR_TYPE, 3, 255, 0x0409).ok) << "two stalls only";
  const auto odd = readDescriptor(s.hub, s.port, USB_STRING_DESCRIPTOR_TYPE, 2, 255);
  ASSERT_TRUE(odd.ok);
  EXPECT_EQ(odd.bytes, (std::vector<BYTE>{5, 3, 'A', 0, 'B'}));
  const auto raw = readDescriptor(s.hub, s.port, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 255);
  ASSERT_TRUE(raw.ok);
  EXPECT_EQ(raw.bytes.size(), 9u) << "wTotalLength past the data moves only the data";

  // Five reads, five entries in order: two stalls, the string after them, the odd string and the
  // configuration. A failed request is recorded too.
  const auto entries = drive.journal().entries();
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].transport, sim::Transport::Usb);
  EXPECT_EQ(entries[0].completion, sim::Completion::Failed);
  EXPECT_TRUE(entries[0].faulted);
  EXPECT_EQ(entries[2].completion, sim::Completion::Succeeded);
  // In a descriptor request's setup packet byte 2 is the index and byte 3 the type. The data
  // length is what the host asked for, 255, not what the drive returned.
  EXPECT_EQ(entries[2].blockBytes[2], 3) << "the setup packet is the block";
  EXPECT_EQ(entries[2].blockBytes[3], USB_STRING_DESCRIPTOR_TYPE);
  EXPECT_EQ(entries[2].dataLength, 255u);
}

TEST_F(UsbBusTest, ADriveBehindAnExternalHubIsWalked) {
  // Puts a hub with 4 ports on port 3 of hub 0.
  const auto hub = bus().addHub({0, 3}, 4);
  ASSERT_TRUE(hub);
  // Must come before the plug is built, as it decides where the next arrival sits.
  bus().setNextPort({*hub, 2});
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  const auto walk = usbtest::walkBus();
  // The three root hubs and the external one. The external hub is also listed as a device on its
  // parent's port, which is how the walk finds it.
  ASSERT_EQ(walk.hubs.size(), 4u);
  const auto external = std::find_if(walk.devices.begin(), walk.devices.end(),
                                     [](const usbtest::Port& p) { return p.info.DeviceIsHub != 0; });
  ASSERT_NE(external, walk.devices.end());
  EXPECT_EQ(external->port, 3u);
  const auto port = usbtest::deviceOf(walk, drive.identity().usbVendorId);
  ASSERT_TRUE(port);
  EXPECT_EQ(port->hub, bus().hubName(*hub));
  EXPECT_EQ(port->port, 2u);
  EXPECT_FALSE(bus().addHub({0, 3}, 4)) << "the port is taken";
}

TEST_F(UsbBusTest, WithoutControllerInterfacesTheControllersStillOpenByNumber) {
  // Hides the interfaces that SetupAPI lists, so the walk must fall back to the numbered HCD
  // names.
  bus().setControllerInterfacesHidden(true);
  EXPECT_TRUE(usbtest::controllerInterfaces().empty());
  sim::Drive drive(sim::DriveDescription::other());
  sim::MachinePlug plug(drive);
  const auto walk = usbtest::walkBus();
  EXPECT_EQ(walk.controllers, (std::vector<std::wstring>{L"\\\\.\\HCD0", L"\\\\.\\HCD1", L"\\\\.\\HCD2"}));
  EXPECT_TRUE(usbtest::deviceOf(walk, drive.identity().usbVendorId));
}

TEST_F(UsbBusTest, AFailingControllerAnswersNothingAndTheNextOneIsWalked) {
  bus().setControllerFailing(0, true);
  sim::Drive drive(sim::DriveDescription::other());  // full speed: the second controller
  sim::MachinePlug plug(drive);
  HANDLE failing = usbtest::openDevice(L"\\\\.\\HCD0");
  ASSERT_NE(failing, INVALID_HANDLE_VALUE);
  // Opening the controller works; its queries are what fails. The error is read before
  // CloseHandle, which could change it.
  EXPECT_FALSE(usbtest::queryName(failing, IOCTL_USB_GET_ROOT_HUB_NAME, 0));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);
  CloseHandle(failing);
  const auto walk = usbtest::walkBus();
  // The root hub of controller 0 cannot be named, so two of the three hubs remain.
  EXPECT_EQ(walk.hubs.size(), 2u);
  EXPECT_TRUE(usbtest::deviceOf(walk, drive.identity().usbVendorId));
}

TEST_F(UsbBusTest, AnUnpluggedDriveLeavesItsPortAndAReplugGetsANewAddress) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  const auto first = usbtest::deviceOf(usbtest::walkBus(), drive.identity().usbVendorId);
  ASSERT_TRUE(first);
  plug.unplug();
  EXPECT_FALSE(usbtest::deviceOf(usbtest::walkBus(), drive.identity().usbVendorId));
  plug.plug();
  const auto second = usbtest::deviceOf(usbtest::walkBus(), drive.identity().usbVendorId);
  ASSERT_TRUE(second);
  // The address is given at each arrival, so it cannot serve to recognise a drive across a replug.
  EXPECT_NE(+second->info.DeviceAddress, +first->info.DeviceAddress);
}

}  // namespace
