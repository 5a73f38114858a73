// A Windows 2000 SP4 process without privilege O: service discovery reaches
// the drive as HID reports, its version query first as a single reply, and
// the unique id takes its product id from the SDK's device marks.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "HidRecord.h"
#include "TestSupport.h"
#include "core/SimpleSingleton.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "platform/StorageNames.h"
#include "q5/ServiceDiscoveryImpl.h"
#include "q5/UniqueIDRetriever.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "traits/VendorDeviceTraitsQ5.h"
#include "transport/HIDHandleMgr.h"
#include "transport/VersionFactory.h"

namespace {

using namespace vorn;
using Bytes = std::vector<BYTE>;

using sdktest::timesLogged;

class DiscoveryOverHid : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::OsProfile profile = platform::OsProfile::windows2000(4);
    profile.administrator = false;
    platform::Machine::instance().reset(profile);
    ASSERT_EQ((TSimpleSingleton<CVersionFactory, 1>::instance().getTransportFamily()), TRANSPORT_HID);
    sdktest::processLog();
  }
};

TEST_F(DiscoveryOverHid, TheVersionQueryGoesTwiceTheFirstAsASingleReply) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  // Service 3 at version 4 is what the version query must come back with; its presence is also
  // what the device object is asked about first.
  description.services = {{3, 4}, {4, 1}};
  sim::Drive drive(description);
  sim::MachinePlug plug(drive);
  CVendorDeviceTraitsQ5 traits;
  const CDeviceParams record = sdkdevtest::hidRecordOf(drive, traits);
  const std::wstring& serial = record.serialNumber();
  {
    CUFDImpl device(record);
    EXPECT_NE(device.queryService(MakeServiceName(3)), nullptr) << "identified over HID";

    // Identifying the drive already sent commands and wrote log lines, so both records are emptied
    // to leave only those of the version query.
    drive.journal().clear();
    sdktest::processLog().lines.clear();
    WORD version = 0;
    ASSERT_EQ(q5::CServiceDiscoveryImpl::getServiceDiscoveryVersion(version, device), STATUS_OK);
    EXPECT_EQ(version, 4);
    const auto entries = drive.journal().entries();
    // Two commands but one log line: just the first is cut to a single transaction, and the second
    // asks again in the normal way.
    ASSERT_EQ(entries.size(), 2u);
    for (const sim::JournalEntry& e : entries) {
      EXPECT_EQ(e.vendorCode, 0x00);
      EXPECT_EQ(e.transport, sim::Transport::Hid);
    }
    EXPECT_EQ(timesLogged(L"CHIDExecWin::writeReport - first command in service discovery read only one transaction"),
              1u);
  }
  // Done after the device object is gone. The manager keeps handles by serial for the whole
  // process, so one left here would point at a drive that is unplugged when the test ends.
  TSimpleSingleton<CHIDHandleMgr, 1>::instance().dropCachedHandle(serial);
}

// The device marks of a drive: a key per product id under vendor and
// serial, some with the HID level "4" below them.
void mark(const std::wstring& serial, const std::wstring& product, bool hidLevel) {
  std::wstring path = L"Software\\\\5135\\" + serial + L"\\" + product;
  // RegCreateKeyExW creates the missing keys along the path, so one call makes both the product
  // key and the level below it.
  if (hidLevel) path += L"\\4";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

TEST_F(DiscoveryOverHid, TheBuiltIdTakesTheProductIdOfTheMarkWithoutHid) {
  struct Mark {
    const wchar_t* product;
    bool hidLevel;
  };
  // With two or more usable marks the id takes the product of the one without the HID level: 5 has
  // it and a6 does not, so 0xA6. If all have it the product stays 0. In the last case the two
  // malformed names are dropped and 7 is left.
  const struct {
    const wchar_t* serial;
    std::vector<Mark> marks;
    WORD product;
  } cases[] = {
      {L"MARK000000000001", {}, 0},
      {L"MARK000000000002", {{L"5", false}}, 0},  // one mark tells nothing
      {L"MARK000000000003", {{L"5", true}, {L"a6", false}}, 0xA6},
      {L"MARK000000000004", {{L"5", true}, {L"6", true}}, 0},
      // Names that are no 1-4 digit hexadecimal number are skipped.
      {L"MARK000000000005", {{L"0x5", false}, {L"12345", false}, {L"6", true}, {L"7", false}}, 7},
  };
  for (const auto& c : cases) {
    for (const Mark& m : c.marks) mark(c.serial, m.product, m.hidLevel);
    CDeviceParams record;
    record.setSerialNumber(c.serial);
    record.setVendorID(MAKER_USB_VENDOR_ID);
    // The record's own product id differs from every expected one, so a result of 5 would mean it
    // was used instead of the marks.
    record.setProductID(0x0005);
    const CUFDImpl device(record);
    BYTE id[UNIQUE_ID_SIZE] = {};
    CUniqueIDRetriever().BuildUniqueDeviceID(device, id);
    const std::string serial(c.serial, c.serial + 16);
    EXPECT_EQ(Bytes(id, id + 16), Bytes(serial.begin(), serial.end()));
    // Vendor then product, each low byte first: 35 51 for 0x5135, and A6 00 for 0xA6.
    EXPECT_EQ(Bytes(id + 16, id + 20), (Bytes{0x35, 0x51, BYTE(c.product), BYTE(c.product >> 8)}))
        << "serial " << std::string(serial);
  }
}

}  // namespace
