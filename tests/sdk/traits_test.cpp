// The drive families' traits: which services a drive gets, serial rules,
// command blocks and disk interfaces; and identification of simulated
// drives of each family plugged into the machine (administrator: private
// commands by pass-through).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "commands/DiskInterfaceNotSupported.h"
#include "commands/KAVDeviceCommands.h"
#include "commands/DiskInterfacePAHid.h"
#include "commands/PrivateCommand.h"
#include "commands/SCSICommand.h"
#include "core/ServiceImpl.h"
#include "core/UFDImpl.h"
#include "platform/Machine.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "traits/DriveHandle.h"
#include "traits/KAVServiceFactory.h"
#include "traits/Q5ServiceFactory.h"
#include "traits/VendorDeviceTraitsANY.h"
#include "traits/VendorDeviceTraitsKAV.h"
#include "traits/VendorDeviceTraitsQ5.h"
#include "traits/VendorIdentifier.h"
#include "transport/PrivateExec.h"
#include "vorn/UFD.h"

namespace {

using namespace vorn;
using Bytes = std::vector<BYTE>;

std::vector<std::string> names(const std::vector<const ServiceFactoryEntry*>& services) {
  std::vector<std::string> out;
  for (const ServiceFactoryEntry* service : services) out.emplace_back(service->name);
  return out;
}

TEST(KAVServiceFactory, ServicesFollowTheFirmware) {
  using Names = std::vector<std::string>;
  const struct {
    const wchar_t* firmware;
    Names services;
  } cases[] = {
      {L"1.11", {"utilities", "configuration", "twin", "CD", "deposit"}},
      {L"1.10", {"utilities", "configuration", "direct communication"}},
      {L"2.01", {"utilities", "configuration", "direct communication", "cookie"}},
      {L"2.50", {"utilities", "configuration", "direct communication", "cookie"}},
      {L"2.51", {"utilities", "configuration", "direct communication", "cookie", "deposit"}},
      {L"3.0",
       {"utilities", "configuration", "direct communication", "cookie", "deposit", "crypto", "extended deposit"}},
      {L"4.30",
       {"utilities", "configuration", "direct communication", "cookie", "deposit", "crypto", "extended deposit", "CD",
        "twin"}},
  };
  for (const auto& c : cases) EXPECT_EQ(names(KAVServicesFor(CVersion(c.firmware))), c.services) << c.firmware;
}

TEST(Q5ServiceFactory, TypesAndVersionsChooseTheImplementation) {
  const Q5ServiceFactory& factory = Q5Services();
  const struct {
    WORD type;
    WORD version;
    const char* name;  // null: nothing is made
  } cases[] = {
      {4, 1, "configuration"},  {8, 0, "cookie V1"},  {8, 1, "cookie V1"},  {8, 2, "cookie V2"},
      {8, 3, "cookie V2"},      {8, 4, nullptr},      {19, 1, "crypto S1"}, {19, 0, "crypto"},
      {19, 7, "crypto"},        {20, 1, "utilities"}, {26, 1, "FIPS"},      {50, 0, "direct communication"},
      {99, 3, "user service"},  {7, 1, "user service"},
  };
  for (const auto& c : cases) {
    const ServiceFactoryEntry* entry = factory.find(c.type, c.version);
    const char* name = factory.knows(c.type) ? (entry ? entry->name : nullptr) : factory.userService.name;
    if (!c.name) {
      EXPECT_EQ(name, nullptr) << c.type << " v" << c.version;
    } else {
      ASSERT_NE(name, nullptr) << c.type << " v" << c.version;
      EXPECT_STREQ(name, c.name) << c.type << " v" << c.version;
    }
  }
  // The discovery service and type 16 make nothing.
  for (WORD type : {WORD{3}, WORD{16}}) {
    const ServiceFactoryEntry* entry = factory.find(type, 1);
    EXPECT_TRUE(entry == nullptr || entry->make == nullptr) << type;
  }
}

// A service that counts its live objects, made by the test factory below.
class LiveService : public CServiceImpl {
 public:
  LiveService(WORD type, WORD version) : CServiceImpl(type, version) { ++live; }
  LiveService(const LiveService& other) : CServiceImpl(other) { ++live; }
  ~LiveService() override { --live; }
  std::unique_ptr<CKAVAPI> clone() const override { return std::make_unique<LiveService>(*this); }
  static inline int live = 0;
};

template <WORD Type>
std::unique_ptr<CKAVAPI> makeLive(CUFDImpl&, WORD version) {
  return std::make_unique<LiveService>(Type, version);
}

std::unique_ptr<CKAVAPI> makeUser(CUFDImpl&, WORD type, WORD version) {
  return std::make_unique<LiveService>(type, version);
}

constexpr Q5ServiceFactoryEntry kTestEntries[] = {
    {4, 0, 0xFFFF, {"configuration", makeLive<4>}},
    {8, 0, 1, {"cookie V1", makeLive<8>}},
    {20, 0, 0xFFFF, {"utilities", makeLive<20>}},
    {50, 0, 0xFFFF, {"direct communication", makeLive<50>}},
};
const Q5ServiceFactory kTestFactory{kTestEntries, {"user service", makeUser}};

class Q5Registration : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    LiveService::live = 0;
  }
  // The version registered for `type`, or -1.
  static int versionOf(CUFDImpl& device, WORD type) {
    auto* service = dynamic_cast<CServiceImpl*>(device.queryService(MakeServiceName(type)));
    return service ? service->getServiceVersion() : -1;
  }
};

TEST_F(Q5Registration, RegistersListedServicesAndTheTwoDefaults) {
  CUFDImpl device{CDeviceParams()};
  RegisterQ5Services(device, {{4, 2}, {8, 1}, {8, 4}}, kTestFactory);
  EXPECT_EQ(versionOf(device, 4), 2);
  EXPECT_EQ(versionOf(device, 8), 1);
  EXPECT_EQ(versionOf(device, 20), 1);  // not listed: version 1
  EXPECT_EQ(versionOf(device, 50), 0);  // not listed: version 0
  EXPECT_EQ(LiveService::live, 4);      // only the registered clones remain
}

TEST_F(Q5Registration, ARepeatedTypeKeepsTheFirstAndLeaksNothing) {
  {
    CUFDImpl device{CDeviceParams()};
    RegisterQ5Services(device, {{20, 3}, {20, 5}, {50, 2}, {50, 2}, {0x7777, 1}, {0x7777, 9}}, kTestFactory);
    EXPECT_EQ(versionOf(device, 20), 3);
    EXPECT_EQ(versionOf(device, 50), 2);
    EXPECT_EQ(versionOf(device, 0x7777), 1);
    EXPECT_EQ(LiveService::live, 3);
  }
  EXPECT_EQ(LiveService::live, 0);
}

TEST(VendorTraits, NamesAndSerialRules) {
  CVendorDeviceTraitsKAV kav;
  CVendorDeviceTraitsQ5 q5;
  CVendorDeviceTraitsANY any;
  EXPECT_STREQ(kav.getName(), L"KAV");
  EXPECT_STREQ(q5.getName(), L"Q5");
  EXPECT_STREQ(any.getName(), L"ANY Device");
  const struct {
    const wchar_t* serial;
    bool kav, q5, any;
  } cases[] = {
      {L"KAV0000000000001", true, true, true},
      {L"KAV000000000001", false, true, true},    // 15 characters
      {L"KAV00000000000012", false, true, true},  // 17
      {L"", false, true, false},
      {nullptr, false, false, false},
  };
  for (const auto& c : cases) {
    const std::wstring shown = c.serial ? c.serial : L"(null)";
    EXPECT_EQ(kav.isValidSerial(c.serial), c.kav) << shown;
    EXPECT_EQ(q5.isValidSerial(c.serial), c.q5) << shown;
    EXPECT_EQ(any.isValidSerial(c.serial), c.any) << shown;
  }
}

Bytes cdbOf(const CSCSICommand& command) { return Bytes(command.getCdb(), command.getCdb() + command.getCdbSize()); }

TEST(VendorTraits, CommandBlocksAndDiskInterfaces) {
  CVendorDeviceTraitsKAV kav;
  CVendorDeviceTraitsQ5 q5;
  CVendorDeviceTraitsANY any;
  BYTE data[32] = {};

  const std::unique_ptr<CSCSICommand> q5Block(q5.createCommand(data, 32, 0x0103, 1, NO_LUN, 7000));
  EXPECT_EQ(cdbOf(*q5Block), (Bytes{0xFF, 0x03, 0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(q5Block->getBuffer(), data);
  EXPECT_EQ(q5Block->getTimeout(), 7000u);

  const std::unique_ptr<CSCSICommand> kavBlock(kav.createCommand(data, 32, 0x0361, 0, NO_LUN, 7000));
  EXPECT_EQ(cdbOf(*kavBlock), (Bytes{0xFF, 0x61, 0x03, 0, 0, 0, 0, 0, 0, 0, 'T', 'O', 'R', 'M'}));
  EXPECT_EQ(kavBlock->getTimeout(), 0u);  // the executor sets it afterwards

  EXPECT_EQ(any.createCommand(data, 32, 0x0103, 1, NO_LUN, 0), nullptr);
  EXPECT_EQ(any.createOwnBufferCommand(32, 0x0103, 1, NO_LUN, 0), nullptr);

  const auto own = q5.createOwnBufferCommand(24, 0x0103, 1, NO_LUN, 0);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own->getBuffer(), nullptr);
  EXPECT_EQ(own->getDataSize(), 24u);
  EXPECT_EQ(kav.createOwnBufferCommand(40, 0x0100, 1, NO_LUN, 0)->getCdbSize(), 14u);

  const std::unique_ptr<CDiskInterface> q5Disk(q5.createDiskInterface());
  const std::unique_ptr<CDiskInterface> kavDisk(kav.createDiskInterface());
  const std::unique_ptr<CDiskInterface> anyDisk(any.createDiskInterface());
  EXPECT_NE(dynamic_cast<CDiskInterfacePAHid*>(q5Disk.get()), nullptr);
  EXPECT_NE(dynamic_cast<CDiskInterfaceNotSupported*>(kavDisk.get()), nullptr);
  EXPECT_NE(dynamic_cast<CDiskInterfaceNotSupported*>(anyDisk.get()), nullptr);
}

TEST(VendorTraits, LunCountsFromDriveLetters) {
  platform::Machine::instance().reset();
  CVendorDeviceTraitsANY any;
  CVendorDeviceTraitsKAV kav;
  CDeviceParams record;
  DWORD luns = 99;
  EXPECT_EQ(any.getLunsNum(record, luns), STATUS_ERROR);
  EXPECT_EQ(luns, 99u);
  record.setDriveLetters(1u << 4 | 1u << 5 | 1u << 25);
  EXPECT_EQ(any.getLunsNum(record, luns), STATUS_OK);
  EXPECT_EQ(luns, 3u);

  // Older firmware without the configuration command: letters too; 1.11 has two.
  record.setFirmwareVersion(CVersion(L"2.60"));
  EXPECT_EQ(kav.getLunsNum(record, luns), STATUS_OK);
  EXPECT_EQ(luns, 3u);
  record.setFirmwareVersion(CVersion(L"1.11"));
  record.setDriveLetters(0);
  EXPECT_EQ(kav.getLunsNum(record, luns), STATUS_OK);
  EXPECT_EQ(luns, 2u);
  record.setInterfaceTypes(INTERFACE_HID);
  EXPECT_EQ(kav.getLunsNum(record, luns), STATUS_OK);
  EXPECT_EQ(luns, 1u);
}

// A simulated drive plugged into the machine, and the record that the
// drive's validator would have made of it.
class PluggedDrive {
 public:
  PluggedDrive(const sim::DriveDescription& description, CVendorDeviceTraits& traits)
      : drive(description), plug(drive) {
    DWORD letters = 0;
    for (std::uint8_t lun = 0; lun < description.luns.size(); ++lun)
      if (const WCHAR letter = plug.letter(lun)) letters |= DWORD{1} << (letter - L'A');
    const std::wstring path = std::wstring(L"\\\\.\\") + plug.letter(0) + L":";
    const std::string& serial = description.identity.serial;
    record.setSerialNumber(std::wstring(serial.begin(), serial.end()).c_str());
    record.setDriveLetters(letters);
    record.setInterfaceTypes(INTERFACE_REMOVABLE);
    record.setPath(path.c_str(), PATH_DEFAULT);
    record.setConnectionStatus(STATUS_OK);
    record.setTraits(&traits);
  }

  sim::Drive drive;
  sim::MachinePlug plug;
  CDeviceParams record;
};

class Identification : public ::testing::Test {
 protected:
  void SetUp() override { platform::Machine::instance().reset(); }

  // Capacity and firmware version as an application reads them.
  static ULONGLONG capacityOf(CUFDImpl& device) {
    ULONGLONG capacity = 0;
    EXPECT_EQ(CUFD(&device).getCapacity(capacity), STATUS_OK);
    return capacity;
  }
  static std::wstring versionOf(CUFDImpl& device) {
    WCHAR text[32] = {};
    DWORD length = 32;
    EXPECT_EQ(CUFD(&device).getVersion(text, length), STATUS_OK);
    return text;
  }

  CVendorDeviceTraitsKAV kav;
  CVendorDeviceTraitsQ5 q5;
  CVendorDeviceTraitsANY any;
};

constexpr ULONGLONG MiB = 1024 * 1024;

TEST_F(Identification, Q5Drive) {
  PluggedDrive plugged(sim::DriveDescription::q5(), q5);
  CUFDImpl device(plugged.record);
  EXPECT_STREQ(CUFD(&device).getVendorType(), L"Q5");
  EXPECT_EQ(capacityOf(device), 72 * MiB);  // the removable 64 MiB and the 8 MiB CD
  DWORD luns = 0;
  EXPECT_EQ(q5.getLunsNum(device, luns), STATUS_OK);
  EXPECT_EQ(luns, 2u);
  EXPECT_EQ(versionOf(device), L"2.300");
  EXPECT_TRUE(q5.isValidSerial(device.getSerial()));
}

TEST_F(Identification, Q5CapacityOfFourGibibytesAndMore) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.luns[0] = sim::LunDescription::removable(std::uint64_t{16} << 21);  // 16 GiB
  PluggedDrive plugged(description, q5);
  CUFDImpl device(plugged.record);
  EXPECT_EQ(capacityOf(device), 16 * 1024 * MiB + 8 * MiB);
}

TEST_F(Identification, Q5FirmwareTextsOfTheLongForm) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.identity.firmware = "7ABCDEFG";
  PluggedDrive plugged(description, q5);
  CUFDImpl device(plugged.record);
  EXPECT_EQ(q5.setFwVersion(device), STATUS_OK);
  EXPECT_EQ(device.getFirmwareVersion(), CVersion(L"7.ABCDEFG"));
}

TEST_F(Identification, Q5FailuresLeaveTheRecord) {
  PluggedDrive plugged(sim::DriveDescription::q5(), q5);
  plugged.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(0x21).always());
  plugged.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(0x103).always());
  plugged.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(0x00).always());
  DWORD luns = 7;
  EXPECT_EQ(q5.getLunsNum(plugged.record, luns), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(luns, 7u);
  plugged.record.setFirmwareVersion(CVersion(L"1.5"));
  EXPECT_EQ(q5.setFwVersion(plugged.record), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(plugged.record.getFirmwareVersion(), CVersion(L"1.5"));
  CDriveHandle handle(plugged.record);
  ULONGLONG capacity = 5;
  EXPECT_FALSE(q5.calculateCapacity(handle, capacity));
  EXPECT_EQ(capacity, 5u);

  CDeviceParams nowhere = plugged.record;
  nowhere.setPath(L"\\\\.\\Q:", PATH_DEFAULT);
  EXPECT_EQ(q5.getLunsNum(nowhere, luns), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(q5.setFwVersion(nowhere), STATUS_COMMUNICATION_FAILURE);
}

TEST_F(Identification, KavDrive) {
  PluggedDrive plugged(sim::DriveDescription::kav(), kav);
  plugged.record.setFirmwareVersion(CVersion(L"4.30"));  // as its validator reads it
  CUFDImpl device(plugged.record);
  EXPECT_STREQ(CUFD(&device).getVendorType(), L"KAV");
  EXPECT_EQ(capacityOf(device), 64 * MiB);  // deposit parameters: the removable flash, without the CD
  DWORD luns = 0;
  EXPECT_EQ(kav.getLunsNum(device, luns), STATUS_OK);  // configuration mode 2: CD without deposit
  EXPECT_EQ(luns, 2u);

  device.setFirmwareVersion(CVersion());
  EXPECT_EQ(versionOf(device), L"4.300");  // read again from REPORT IDENTIFYING INFORMATION

  CDriveHandle handle(device);
  CKAVGetParamsCommand parameters;
  ASSERT_TRUE(ExecutePrivateCommand(handle, parameters));
  const std::string serial = parameters.getSerialNumber();
  EXPECT_EQ(std::wstring(serial.begin(), serial.end()), device.serialNumber());
  EXPECT_TRUE(kav.isValidSerial(device.getSerial()));
}

TEST_F(Identification, KavLunCountOfARemovableOnlyDriveAndOlderFirmware) {
  sim::DriveDescription description = sim::DriveDescription::kav();
  description.luns.pop_back();
  PluggedDrive plugged(description, kav);
  plugged.record.setFirmwareVersion(CVersion(L"4.30"));
  DWORD luns = 0;
  EXPECT_EQ(kav.getLunsNum(plugged.record, luns), STATUS_OK);
  EXPECT_EQ(luns, 1u);

  // Below 2.5 the capacity is the disk's (READ CAPACITY of the volume).
  plugged.record.setFirmwareVersion(CVersion(L"2.40"));
  CDriveHandle handle(plugged.record);
  ULONGLONG capacity = 0;
  EXPECT_TRUE(kav.calculateCapacity(handle, capacity));
  EXPECT_EQ(capacity, 64 * MiB);

  plugged.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(0x360).always());
  plugged.record.setFirmwareVersion(CVersion(L"4.30"));
  EXPECT_EQ(kav.getLunsNum(plugged.record, luns), STATUS_DEVICE_NOT_CONNECTED);
}

TEST_F(Identification, OtherMakersDrive) {
  PluggedDrive plugged(sim::DriveDescription::other(), any);
  CUFDImpl device(plugged.record);
  EXPECT_STREQ(CUFD(&device).getVendorType(), L"ANY Device");
  EXPECT_EQ(capacityOf(device), 64 * MiB);
  DWORD luns = 0;
  EXPECT_EQ(any.getLunsNum(device, luns), STATUS_OK);
  EXPECT_EQ(luns, 1u);
  EXPECT_EQ(any.setFwVersion(device), STATUS_OK);
  EXPECT_TRUE(any.isValidSerial(device.getSerial()));

  // No command block: private commands to it fail without reaching it.
  CDriveHandle handle(device);
  CKAVGetParamsCommand parameters;
  const std::size_t before = plugged.drive.journal().entries().size();
  EXPECT_FALSE(ExecutePrivateCommand(handle, parameters));
  EXPECT_EQ(plugged.drive.journal().entries().size(), before);
}

// The Q5 validator knows the drive, but without a drive letter the registry
// names no serial number for it yet.
TEST_F(Identification, ARecordWithoutDriveLettersCannotBeToldYet) {
  PluggedDrive plugged(sim::DriveDescription::q5(), q5);
  CDeviceParams found;
  found.setPath(plugged.record.getStoredPath(PATH_DEFAULT).c_str(), PATH_DEFAULT);
  CVendorIdentifier identifier;
  EXPECT_EQ(identifier.identify(found.getStoredPath(PATH_DEFAULT).c_str(), found), VALIDATION_CANT_TELL);
  EXPECT_EQ(found.getTraits(), nullptr);
}

}  // namespace
