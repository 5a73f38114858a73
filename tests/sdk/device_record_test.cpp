// The device record, the device object and the public device handle, in the
// default world (Windows XP SP2, administrator: privileges S and O).
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>
#include <unistd.h>
#include <windows.h>

#include "DeviceFixtures.h"
#include "core/StringCrc.h"
#include "core/UFDImpl.h"
#include "platform/FileNamespace.h"
#include "platform/HostFolderFileSystem.h"
#include "platform/Machine.h"
#include "platform/UsbBus.h"
#include "vorn/UFD.h"

namespace {

using namespace vorn;
using sdktest::FakeTraits;
using sdktest::letterBit;
using sdktest::record;

// The simulated machine is one shared instance, so it is reset before each test.
// UsbSpeedOfAnUnwalkableTreeIsAFailure, for one, leaves its controllers failing and counts on this
// reset to keep that from later tests.
class DeviceRecordTest : public testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }
};

// Covers how the text setters shorten what they are given. The vendor text is cut before its
// trailing spaces are trimmed: the first eight characters of "VORN    EXTRA" are "VORN" and four
// spaces, which trim to "VORN". The product text keeps 16 characters, so it ends in the middle of
// "Model".
TEST_F(DeviceRecordTest, TextsAreTrimmedAndBounded) {
  CDeviceParams params;
  params.setSerialNumber(L"AB12CD  ");
  params.setVendorString(L"VORN    EXTRA");
  params.setProductString(L"Smart Drive Q5 Model 2000");
  params.setDescription(L"USB Mass Storage");
  // An empty description and a null serial number are ignored, so the values set before them must
  // still be there below.
  params.setDescription(L"");
  params.setSerialNumber(nullptr);
  // Bits that stand for no drive letter are dropped, so a mask with all bits set comes back as
  // DRIVE_LETTERS_MASK.
  params.setDriveLetters(0xFFFFFFFF);

  EXPECT_EQ(params.serialNumber(), L"AB12CD");
  EXPECT_STREQ(params.vendorString(), L"VORN");
  EXPECT_STREQ(params.productString(), L"Smart Drive Q5 M");
  EXPECT_EQ(params.getDescription(), L"USB Mass Storage");
  EXPECT_EQ(params.getDriveLetters(), DRIVE_LETTERS_MASK);
  // These two were never set: -1 is the unknown vendor ID, and a new record counts as not
  // connected.
  EXPECT_EQ(params.getVendorID(), -1);
  EXPECT_EQ(params.getConnectionStatus(), STATUS_DEVICE_NOT_CONNECTED);
}

// A copied or assigned record takes over the letter-to-domain map, but later insertions into one
// record must not show in the other.
TEST_F(DeviceRecordTest, CopiesCarryTheMountPointsButKeepTheirOwn) {
  CDeviceParams original = record(L"S1", letterBit(L'E'));
  original.setPath(L"\\\\.\\E:", PATH_DEFAULT);
  EXPECT_TRUE(original.insertDomainIndexByMountPoint(L'E', 1));
  // The first mapping of a letter wins. The second insertion returns false and leaves index 1 in
  // place, which the copy then shows.
  EXPECT_FALSE(original.insertDomainIndexByMountPoint(L'E', 2));

  CDeviceParams copy(original);
  copy.insertDomainIndexByMountPoint(L'F', 0);
  EXPECT_EQ(copy.getDomainIndexByMountPoint(L'E'), 1);
  EXPECT_EQ(copy.getStoredPath(PATH_DEFAULT), L"\\\\.\\E:");
  // 255 is the answer for a letter with no mapping, here because F was inserted into the copy
  // only.
  EXPECT_EQ(original.getDomainIndexByMountPoint(L'F'), 255);

  CDeviceParams assigned;
  assigned = copy;
  EXPECT_EQ(assigned.getDomainIndexByMountPoint(L'F'), 0);
  EXPECT_EQ(assigned.serialNumber(), L"S1");
}

// A stored path holds at most PATH_LEN - 1 characters, which leaves room for the terminator. A
// longer one is cut without an error, and a null path leaves the stored one as it was.
TEST_F(DeviceRecordTest, OverlongPathIsCut) {
  CDeviceParams params;
  const std::wstring longPath(300, L'x');
  params.setPath(longPath.c_str(), PATH_HID);
  EXPECT_EQ(std::wstring(params.getStoredPath(PATH_HID)), longPath.substr(0, PATH_LEN - 1));
  params.setPath(nullptr, PATH_HID);
  EXPECT_EQ(std::wstring(params.getStoredPath(PATH_HID)).size(), PATH_LEN - 1);
}

// Volume paths, and paths for one chosen letter, are built in a slot of
// their own: asking for them leaves the default path that commands use.
TEST_F(DeviceRecordTest, VolumePathQueriesKeepTheDefaultPath) {
  // The record has no drive letters, so there is no volume to build a CD-ROM or removable path
  // from and those queries give an empty string.
  CDeviceParams params = record(L"S1", 0);
  params.setPath(L"\\\\.\\E:", PATH_DEFAULT);
  params.setPath(L"\\\\?\\hid#vid_1234", PATH_HID);

  EXPECT_EQ(params.getPath(PATH_CDROM, -1), L"");
  EXPECT_EQ(params.getPath(PATH_REMOVABLE, -1), L"");
  // Asking for one chosen letter the drive does not have gives an empty path, not the stored
  // default. With -1, no letter is chosen and the default comes back, which also shows that the
  // queries before it did not overwrite it.
  EXPECT_EQ(params.getPath(PATH_DEFAULT, 5), L"");
  EXPECT_EQ(params.getPath(PATH_DEFAULT, -1), L"\\\\.\\E:");
  EXPECT_EQ(params.getPath(PATH_HID, -1), L"\\\\?\\hid#vid_1234");
  // An unknown path type gives an empty string too.
  EXPECT_EQ(params.getPath(3, -1), L"");
}

// Invalidating drops what depends on the drive being present: letters, mount points, default path,
// composite flag and firmware version. The serial number stays, so the record can still be matched
// with the drive when it returns.
TEST_F(DeviceRecordTest, InvalidateForgetsWhatTheDriveShowed) {
  CDeviceParams params = record(L"S1", letterBit(L'E'));
  params.setPath(L"\\\\.\\E:", PATH_DEFAULT);
  params.setPath(L"\\\\?\\hid", PATH_HID);
  params.setInterfaceTypes(INTERFACE_REMOVABLE | INTERFACE_HID | 0x10);
  params.insertDomainIndexByMountPoint(L'E', 1);
  params.composite(true);
  params.setFirmwareVersion(CVersion(L"2.17"));

  params.invalidate();
  EXPECT_EQ(params.getDriveLetters(), 0u);
  EXPECT_EQ(params.getDomainIndexByMountPoint(L'E'), 255);
  EXPECT_EQ(params.getStoredPath(PATH_DEFAULT), L"");
  EXPECT_EQ(params.getStoredPath(PATH_HID), L"\\\\?\\hid");  // with privilege S it is no default path
  // Only the removable and HID bits are cleared. The extra bit 0x10 is set above to show that
  // other bits survive.
  EXPECT_EQ(params.interfaceTypes(), 0x10u);
  EXPECT_FALSE(params.isComposite());
  EXPECT_EQ(params.getFirmwareVersion(), CVersion());
  EXPECT_EQ(params.serialNumber(), L"S1");
}

// The poll thread rewrites and clears a record's paths and firmware version
// while applications read them: every read is one whole value.
TEST_F(DeviceRecordTest, ReadsDuringChangesSeeWholeValues) {
  // The long tails of a single repeated letter make a mixture of two writes easy to detect. Both
  // paths have to fit within PATH_LEN, because a cut one would equal neither string and be counted
  // as torn.
  const std::wstring first = L"\\\\.\\E:" + std::wstring(200, L'e');
  const std::wstring second = L"\\\\.\\F:" + std::wstring(200, L'f');
  const CVersion firmware(L"2.17");
  CDeviceParams params = record(L"S1", letterBit(L'E'));
  std::atomic<bool> stop{false};
  std::thread poll([&] {
    // Each round writes one of the two paths in turn and then clears it, so the reader can meet
    // either path or an empty one, and either the set version or the default one.
    for (int i = 0; !stop; ++i) {
      params.setPath((i % 2 ? second : first).c_str(), PATH_DEFAULT);
      params.setFirmwareVersion(firmware);
      params.setInterfaceTypes(params.interfaceTypes() | INTERFACE_REMOVABLE);
      params.invalidate();
    }
  });
  // Mismatches are counted and checked after the join. A fatal assertion inside the loop would
  // return while the thread is still joinable, and destroying such a thread ends the program.
  int torn = 0;
  for (int i = 0; i < 20000; ++i) {
    const std::wstring path = params.getStoredPath(PATH_DEFAULT);
    const CVersion version = params.getFirmwareVersion();
    if (!path.empty() && path != first && path != second) ++torn;
    if (version != CVersion() && version != firmware) ++torn;
  }
  stop = true;
  poll.join();
  EXPECT_EQ(torn, 0);
}

// Building the device object registers the services its traits offer, in a single registration.
// The traits are passed by pointer, so they are declared first and outlive the device.
TEST_F(DeviceRecordTest, DeviceObjectRegistersItsServicesOnce) {
  FakeTraits traits;
  traits.serviceIds = {4, 20};
  CUFDImpl device(record(L"S1", 0, &traits));
  EXPECT_EQ(traits.registrations, 1);

  CKAVAPI* config = device.queryService(MakeServiceName(4));
  ASSERT_NE(config, nullptr);
  EXPECT_EQ(config->getDevice(), &device);
  // A second service with an ID already taken does not replace the first: the query must still
  // give the same pointer. ID 8 was not among the traits' services, so it gives null.
  device.registerService(sdktest::CountingService(4, 99));
  EXPECT_EQ(device.queryService(MakeServiceName(4)), config);
  EXPECT_EQ(device.queryService(MakeServiceName(8)), nullptr);
}

// Callers may hold raw service pointers across a rebuild, so the old objects have to stay alive
// although queries now return the new ones. As both objects exist at once, their addresses must
// differ.
TEST_F(DeviceRecordTest, RebuiltServicesLeaveTheOldOnesAlive) {
  FakeTraits traits;
  traits.serviceIds = {20};
  CUFDImpl device(record(L"S1", 0, &traits));
  auto* before = dynamic_cast<sdktest::CountingService*>(device.queryService(MakeServiceName(20)));
  ASSERT_NE(before, nullptr);

  device.rebuildServices();
  auto* after = dynamic_cast<sdktest::CountingService*>(device.queryService(MakeServiceName(20)));
  ASSERT_NE(after, nullptr);
  EXPECT_NE(after, before);
  EXPECT_EQ(after->getServiceVersion(), 2);
  EXPECT_EQ(before->touch(), 1);  // still a live object
}

// An update with the same serial number merges instead of replacing, and returns false. Letters
// and interface types are combined and the connection status is taken over, while a default path
// and a firmware version already known are kept. The services are not registered again.
TEST_F(DeviceRecordTest, UpdateMergesTheSameDrive) {
  FakeTraits traits;
  CDeviceParams first = record(L"S1", letterBit(L'E'), &traits);
  first.setPath(L"\\\\.\\E:", PATH_DEFAULT);
  first.setInterfaceTypes(INTERFACE_REMOVABLE);
  first.setFirmwareVersion(CVersion(L"2.17"));
  CUFDImpl device(first);

  CDeviceParams second = record(L"S1", letterBit(L'F'), &traits);
  second.setPath(L"\\\\.\\F:", PATH_DEFAULT);
  second.setPath(L"\\\\?\\hid#q5", PATH_HID);
  second.setInterfaceTypes(INTERFACE_HID);
  second.setFirmwareVersion(CVersion(L"3.0"));
  second.setConnectionStatus(STATUS_OK);
  // The device starts out as not connected, so that STATUS_OK afterwards can only have come from
  // the update.
  device.setConnectionStatus(STATUS_DEVICE_NOT_CONNECTED);

  EXPECT_FALSE(device.update(second));
  EXPECT_EQ(device.getDriveLetters(), letterBit(L'E') | letterBit(L'F'));
  EXPECT_EQ(device.getConnectionStatus(), STATUS_OK);
  EXPECT_EQ(device.interfaceTypes(), INTERFACE_REMOVABLE | INTERFACE_HID);
  EXPECT_EQ(device.getStoredPath(PATH_DEFAULT), L"\\\\.\\E:");
  EXPECT_EQ(device.getStoredPath(PATH_HID), L"\\\\?\\hid#q5");
  EXPECT_EQ(device.getFirmwareVersion(), CVersion(L"2.17"));  // privilege O keeps the drive's own
  EXPECT_EQ(traits.registrations, 1);

  // The default path is kept only if there is one. This device has none, so it takes the path from
  // the update; the two records share no letter and are matched by serial number.
  CUFDImpl pathless(record(L"S2", letterBit(L'G'), &traits));
  CDeviceParams withPath = record(L"S2", 0, &traits);
  withPath.setPath(L"\\\\.\\G:", PATH_DEFAULT);
  pathless.update(withPath);
  EXPECT_EQ(pathless.getStoredPath(PATH_DEFAULT), L"\\\\.\\G:");
}

// With another serial number and no shared letter, the update returns true and the new record
// takes over completely. The letters become F alone, not E and F, and the services are registered
// a second time, so a pointer queried earlier is no longer the current one.
TEST_F(DeviceRecordTest, UpdateFromAnotherDriveReplacesTheRecordAndServices) {
  FakeTraits traits;
  traits.serviceIds = {20};
  CUFDImpl device(record(L"S1", letterBit(L'E'), &traits));
  CKAVAPI* old = device.queryService(MakeServiceName(20));

  EXPECT_TRUE(device.update(record(L"S2", letterBit(L'F'), &traits)));
  EXPECT_EQ(device.serialNumber(), L"S2");
  EXPECT_EQ(device.getDriveLetters(), letterBit(L'F'));
  EXPECT_EQ(traits.registrations, 2);
  EXPECT_NE(device.queryService(MakeServiceName(20)), old);
}

// An equal serial number or one shared drive letter makes two records the same drive. The default
// path is compared, ignoring case, only if the other record has no serial number: S9 with the path
// of E: is another drive, while an empty serial with that path is the same one.
TEST_F(DeviceRecordTest, SameDriveTest) {
  CDeviceParams known = record(L"S1", letterBit(L'E') | letterBit(L'F'));
  known.setPath(L"\\\\.\\E:", PATH_DEFAULT);
  const CUFDImpl device(known);

  auto withPath = [](const wchar_t* serial, DWORD letters, const wchar_t* path) {
    CDeviceParams params = record(serial, letters);
    if (path) params.setPath(path, PATH_DEFAULT);
    return params;
  };
  const struct {
    const char* name;
    CDeviceParams params;
    bool same;
  } cases[] = {
      {"same serial", withPath(L"S1", 0, nullptr), true},
      {"shared letter", withPath(L"S9", letterBit(L'F'), nullptr), true},
      {"no serial, same path in another case", withPath(L"", 0, L"\\\\.\\e:"), true},
      {"no serial, other path", withPath(L"", 0, L"\\\\.\\G:"), false},
      {"no serial, no path", withPath(L"", 0, nullptr), false},
      {"other serial, same path", withPath(L"S9", 0, L"\\\\.\\E:"), false},
      {"other serial, other letter", withPath(L"S9", letterBit(L'G'), nullptr), false},
  };
  for (const auto& c : cases) EXPECT_EQ(device.isSameDevice(c.params), c.same) << c.name;

  // Two missing paths do not count as equal paths; otherwise any two records without serial number
  // and path would match.
  const CUFDImpl pathless(record(L"S2", 0));
  EXPECT_FALSE(pathless.isSameDevice(withPath(L"", 0, nullptr)));
}

// A handle without a device object answers each query with a status instead of failing on the
// missing object. The length passed in stays 16, so the caller's buffer size is not lost.
TEST_F(DeviceRecordTest, EmptyHandleAnswersNotConnected) {
  const CUFD empty;
  WCHAR buffer[16] = {};
  DWORD length = 16;
  ULONGLONG capacity = 0;
  LONG id = 0;
  DWORD speed = 0;
  CPathInfoVector paths;
  EXPECT_EQ(empty.getCapacity(capacity), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(empty.getSerialNumber(buffer, length), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(empty.getVersion(buffer, length), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(empty.getPathStrings(buffer, length), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(empty.getPathInfo(paths), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(empty.getVendorID(id), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(empty.getProductID(id), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(empty.getUSBSpeed(speed), STATUS_DEVICE_NOT_CONNECTED);
  EXPECT_EQ(empty.getVendorType(), nullptr);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(empty, CUFD(empty));
}

// Handles compare the device object they refer to, not its record: first and second have equal
// records but are different objects.
TEST_F(DeviceRecordTest, HandlesOfOneObjectAreEqual) {
  FakeTraits traits;
  CUFDImpl first(record(L"S1", 0, &traits));
  CUFDImpl second(record(L"S1", 0, &traits));
  EXPECT_EQ(CUFD(&first), CUFD(&first));
  EXPECT_FALSE(CUFD(&first) == CUFD(&second));
  EXPECT_FALSE(CUFD(&first) == CUFD());
  EXPECT_STREQ(CUFD(&first).getVendorType(), L"Q5");
}

// A zero length is a wrong parameter here, not a way to ask for the size as in getPathStrings. A
// length too small is replaced by the one needed, 10 characters plus the terminator, so the same
// variable serves for the next call.
TEST_F(DeviceRecordTest, SerialNumberBufferRules) {
  CUFDImpl device(record(L"0123456789", 0));
  const CUFD ufd(&device);
  WCHAR buffer[11] = {};
  DWORD length = 0;
  EXPECT_EQ(ufd.getSerialNumber(buffer, length), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(length, 0u);
  length = 3;
  EXPECT_EQ(ufd.getSerialNumber(nullptr, length), STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(ufd.getSerialNumber(buffer, length), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 11u);
  EXPECT_EQ(ufd.getSerialNumber(buffer, length), STATUS_OK);
  EXPECT_STREQ(buffer, L"0123456789");
}

TEST_F(DeviceRecordTest, PathStringsListTheDriveRoots) {
  CUFDImpl device(record(L"S1", letterBit(L'E') | letterBit(L'F')));
  const CUFD ufd(&device);
  // A null buffer with length 0 asks for the size. Each root takes four characters with its
  // terminator and one more ends the list: 2 * 4 + 1 = 9.
  DWORD length = 0;
  EXPECT_EQ(ufd.getPathStrings(nullptr, length), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 9u);
  std::array<WCHAR, 12> buffer;
  // The filler shows writes past the end: the list takes elements 0 to 8, and element 9 must still
  // hold the filler.
  buffer.fill(L'#');
  EXPECT_EQ(ufd.getPathStrings(buffer.data(), length), STATUS_OK);
  // Both strings are built with an explicit length, as the terminators inside the list would
  // otherwise end them after the first root.
  EXPECT_EQ(std::wstring(buffer.data(), 9), std::wstring(L"E:\\\0F:\\\0\0", 9));
  EXPECT_EQ(buffer[9], L'#');
  length = 9;
  EXPECT_EQ(ufd.getPathStrings(nullptr, length), STATUS_WRONG_PARAMETERS);

  // A drive without letters is a path error, not an empty list, and the length is left alone.
  CUFDImpl noLetters(record(L"S2", 0));
  length = 1;
  EXPECT_EQ(CUFD(&noLetters).getPathStrings(buffer.data(), length), STATUS_PATH_ERROR);
  EXPECT_EQ(length, 1u);
}

// Removable volumes get type 1 and CD-ROM volumes type 2. Q is a letter of the record with nothing
// mounted on it, so its root is still listed, with type 0. The roots come in letter order.
TEST_F(DeviceRecordTest, PathInfoGivesEachRootItsDriveType) {
  // The process ID in the folder name keeps test runs going on at the same time out of each
  // other's folders.
  const auto root = std::filesystem::temp_directory_path() / ("device_record_" + std::to_string(getpid()));
  std::filesystem::create_directories(root / "e");
  std::filesystem::create_directories(root / "f");
  auto& files = platform::Machine::instance().files();
  ASSERT_TRUE(files.mount(L'E', std::make_shared<platform::HostFolderFileSystem>(root / "e"), DRIVE_REMOVABLE));
  ASSERT_TRUE(files.mount(L'F', std::make_shared<platform::HostFolderFileSystem>(root / "f"), DRIVE_CDROM));

  CUFDImpl device(record(L"S1", letterBit(L'E') | letterBit(L'F') | letterBit(L'Q')));
  CPathInfoVector paths;
  EXPECT_EQ(CUFD(&device).getPathInfo(paths), STATUS_OK);
  ASSERT_EQ(paths.getPathsNum(), 3u);
  EXPECT_STREQ(paths.getPath(0), L"E:\\");
  EXPECT_EQ(paths.getPathType(0), 1u);
  EXPECT_STREQ(paths.getPath(1), L"F:\\");
  EXPECT_EQ(paths.getPathType(1), 2u);
  EXPECT_STREQ(paths.getPath(2), L"Q:\\");
  EXPECT_EQ(paths.getPathType(2), 0u);
  files.unmount(L'E');
  files.unmount(L'F');
  std::filesystem::remove_all(root);
}

// While the record has no firmware version, getVersion reads it from the drive and keeps it. The
// first call already does so although its buffer is too small, so the second is answered without
// another read. "2.17b" is written out as "2.170b", six characters and a terminator, hence 7.
TEST_F(DeviceRecordTest, VersionIsAskedOfTheDriveWhileUnknown) {
  FakeTraits traits;
  traits.firmware = CVersion(L"2.17b");
  CUFDImpl device(record(L"S1", 0, &traits));
  const CUFD ufd(&device);
  WCHAR buffer[8] = {};
  DWORD length = 3;
  EXPECT_EQ(ufd.getVersion(buffer, length), STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 7u);
  EXPECT_EQ(ufd.getVersion(buffer, length), STATUS_OK);
  EXPECT_STREQ(buffer, L"2.170b");
  EXPECT_EQ(traits.firmwareReads, 1);  // known from then on
  EXPECT_EQ(ufd.getVersion(nullptr, length), STATUS_WRONG_PARAMETERS);

  // If the drive cannot be asked, its own status is passed on to the caller.
  FakeTraits failing;
  failing.firmwareStatus = STATUS_COMMUNICATION_FAILURE;
  CUFDImpl silent(record(L"S2", 0, &failing));
  EXPECT_EQ(CUFD(&silent).getVersion(buffer, length), STATUS_COMMUNICATION_FAILURE);
}

// The traits are able to report a capacity, so the failure comes from the drive: the record has
// neither letter nor path through which it could be opened.
TEST_F(DeviceRecordTest, CapacityNeedsAnOpenDrive) {
  FakeTraits traits;
  traits.capacityReadable = true;
  CUFDImpl device(record(L"S1", 0, &traits));
  ULONGLONG capacity = 0;
  EXPECT_EQ(CUFD(&device).getCapacity(capacity), STATUS_COMMUNICATION_FAILURE);
}

// Separates a drive that was not found from a search that could not be made. The first is
// STATUS_OK with speed 0; the second is a failure that leaves the caller's value alone, which the
// starting value 7 makes visible.
TEST_F(DeviceRecordTest, UsbSpeedOfAnUnwalkableTreeIsAFailure) {
  CUFDImpl device(record(L"S1", 0));
  DWORD speed = 7;
  EXPECT_EQ(CUFD(&device).getUSBSpeed(speed), STATUS_OK) << "no drive of the serial number on the bus";
  EXPECT_EQ(speed, 0u);
  platform::UsbBus& bus = platform::Machine::instance().usbBus();
  bus.setControllerInterfacesHidden(true);
  for (std::size_t controller = 0; controller < 3; ++controller) bus.setControllerFailing(controller, true);
  speed = 7;
  EXPECT_EQ(CUFD(&device).getUSBSpeed(speed), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(speed, 7u);
}

// cksum of the low byte of each character.
DWORD cksumOf(const std::wstring& text) {
  const auto file = std::filesystem::temp_directory_path() / ("crc_" + std::to_string(getpid()));
  {
    // The inner scope closes the stream, so all bytes are in the file before cksum reads it.
    std::ofstream out(file, std::ios::binary);
    for (wchar_t c : text) out.put(static_cast<char>(c & 0xFF));
  }
  const std::string command = "cksum < '" + file.string() + "'";
  FILE* pipe = popen(command.c_str(), "r");
  unsigned long crc = 0;
  // cksum prints the checksum first and the byte count after it; only the first number is needed.
  EXPECT_EQ(std::fscanf(pipe, "%lu", &crc), 1);
  pclose(pipe);
  std::filesystem::remove(file);
  return static_cast<DWORD>(crc);
}

// The cksum algorithm also runs the text's length through the CRC, using as many bytes as the
// length needs. 255 fits in one byte while 300 (0x12C) takes two, so the two long strings cover
// both cases.
TEST(CalcStringCrc, AgreesWithCksum) {
  const std::wstring serials[] = {L"",
                                  L"abc",
                                  L"0123456789ABCDEF",
                                  L"AA00000000012345",
                                  std::wstring(255, L'7'),
                                  std::wstring(300, L'Z')};
  for (const auto& serial : serials) EXPECT_EQ(CalcStringCrc(serial.c_str()), cksumOf(serial)) << serial.size();
  EXPECT_EQ(CalcStringCrc(L""), 0xFFFFFFFFu);
  EXPECT_EQ(CalcStringCrc(L"abc"), 0x48AA78A2u);
  // A null string counts as an empty one.
  EXPECT_EQ(CalcStringCrc(nullptr), 0xFFFFFFFFu);
  // Only the low byte of each character counts: 0x141 and 0x142 reduce to 0x41 and 0x42, the codes
  // of A and B. The literal is split before C because C is a hex digit and would become part of
  // the escape.
  EXPECT_EQ(CalcStringCrc(L"\x0141\x0142" L"C"), CalcStringCrc(L"ABC"));
}

}  // namespace
