// The service-descriptor queries against a plugged drive whose service
// record declares any length, and the capacity read through the default path.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "DeviceFixtures.h"
#include "commands/VendorSCSICommands.h"
#include "core/ServiceImpl.h"
#include "core/UFDImpl.h"
#include "q5/ServiceDiscoveryImpl.h"
#include "platform/Machine.h"
#include "platform/PlugAndPlay.h"
#include "platform/VolumeManager.h"
#include "platform/WindowManager.h"
#include "vorn/SDK.h"
#include "vorn/UFD.h"

namespace {

using namespace vorn;

// A drive with one removable LUN that answers the service query (vendor
// code 0) with a record of the declared length: bytes 0-1 the first word,
// 4-5 the length, 6-9 the length again when the query asks for the long
// header; every other reply byte is its offset. Other commands succeed with zeros.
class RecordDrive : public platform::PluggableDevice, public platform::ScsiTarget {
 public:
  WORD firstWord = 3;
  DWORD declaredLength = 39;
  std::vector<std::vector<BYTE>> queries;  // parameter bytes of each service query

  platform::DeviceDescription description() const override {
    platform::DeviceDescription d;
    d.vendor = "Morvent";
    d.product = "Q5 Pellor";
    d.revision = "2.30";
    d.serial = "REC0000000000001";
    d.usbVendorId = 0x1234;
    d.usbProductId = 0x5678;
    d.luns = {platform::StorageLun{platform::StorageKind::Removable, 512, 4096, false}};
    return d;
  }
  platform::ScsiTarget& scsi() override { return *this; }
  void setMediumPresent(std::uint8_t, bool) override {}
  std::uint32_t mediumReturnMs() const override { return 0; }
  void attach() override {}

  std::uint8_t lunCount() const override { return 1; }
  platform::ScsiResult execute(const platform::ScsiRequest& request) override {
    platform::ScsiResult result;
    std::fill(request.data.begin(), request.data.end(), 0);
    const bool serviceQuery = request.cdb.size() == Q5_SCSI_CDB_LENGTH && request.cdb[0] == VENDOR_OPERATION_CODE &&
                              request.cdb[1] == 0 && request.cdb[2] == 0;
    if (serviceQuery) {
      // The first three bytes identify the command and the rest are its parameters. Parameter 6 is
      // therefore cdb[9], the header flag tested below.
      queries.emplace_back(request.cdb.begin() + 3, request.cdb.end());
      // With each byte equal to its offset modulo 256, a test can tell from a copied byte which
      // record position it came from. The header fields are written afterwards, over this pattern.
      for (std::size_t i = 0; i < request.data.size(); ++i) request.data[i] = static_cast<BYTE>(i);
      put(request.data, 0, 2, firstWord);
      put(request.data, 4, 2, declaredLength);
      if (request.cdb[9]) put(request.data, 6, 4, declaredLength);
    }
    result.transferred = static_cast<std::uint32_t>(request.data.size());
    return result;
  }

 private:
  // Writes the low bytes of value, least significant first, and stops at the end of data. 1025 in
  // two bytes becomes 01 04; 0x10000 in two bytes becomes 00 00, so only the four-byte field can
  // carry it.
  static void put(std::span<std::uint8_t> data, std::size_t at, std::size_t bytes, DWORD value) {
    for (std::size_t i = 0; i < bytes && at + i < data.size(); ++i) data[at + i] = static_cast<BYTE>(value >> (8 * i));
  }
};

// The platform family's command blocks, everything else of the fixtures' traits.
class Q5BlockTraits : public sdktest::FakeTraits {
 public:
  CSCSICommand* createCommand(void* data, DWORD length, WORD code, BYTE direction, BYTE lun,
                              DWORD timeoutMs) const override {
    return new CQ5SCSICommand(data, length, code, direction, lun, timeoutMs);
  }
};

class ServiceDescriptorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset();
    ASSERT_EQ(SDK::init(0, LOG_ALL_LEVELS), STATUS_OK);
  }
  static void TearDownTestSuite() { SDK::fini(); }

  void SetUp() override {
    platform::Machine::instance().clock().setScale(1000.0);
    // The drive must be plugged before the record is built: the record's letter bit and its
    // default path both come from the letter the volume was given on arrival.
    drive = std::make_shared<RecordDrive>();
    id = platform::Machine::instance().plugAndPlay().plug(drive);
    const auto volume = platform::Machine::instance().volumes().volumeOf(id, 0);
    ASSERT_TRUE(volume && volume->letter);
    CDeviceParams params = sdktest::record(L"REC0000000000001", sdktest::letterBit(volume->letter), &traits);
    params.setPath((std::wstring(L"\\\\.\\") + volume->letter + L":").c_str(), PATH_DEFAULT);
    device = std::make_unique<CUFDImpl>(params);
    service = std::make_unique<sdktest::CountingService>(12, 1);
    service->setData(device.get());
  }
  // The device object goes first, while the drive its path leads to is still there.
  void TearDown() override {
    device.reset();
    platform::Machine::instance().plugAndPlay().unplug(id);
  }

  std::shared_ptr<RecordDrive> drive;
  platform::DeviceId id = 0;
  Q5BlockTraits traits;
  std::unique_ptr<CUFDImpl> device;
  std::unique_ptr<sdktest::CountingService> service;
};

TEST_F(ServiceDescriptorTest, DescriptorLengthsFromTheDrive) {
  // Lengths from 1 to 1024 pass; 0 and 1025 are refused. 0x10000 needs the long header, as its low
  // 16 bits are zero. The last case has a buffer smaller than the record: 8 of the 100 bytes are
  // copied and the status is still OK.
  const struct {
    DWORD declared;
    bool header;
    DWORD bufferLength;
    STATUS status;
    DWORD copied;
  } cases[] = {
      {0, false, 2048, STATUS_WRONG_RECORD_LENGTH, 0},
      {1, false, 2048, STATUS_OK, 1},
      {1024, false, 2048, STATUS_OK, 1024},
      {1025, false, 2048, STATUS_WRONG_RECORD_LENGTH, 0},
      {1024, true, 2048, STATUS_OK, 1024},
      {0x10000, true, 2048, STATUS_WRONG_RECORD_LENGTH, 0},
      {100, false, 8, STATUS_OK, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.declared << (c.header ? " long" : " short"));
    drive->declaredLength = c.declared;
    drive->queries.clear();
    // One byte more than the call is told of, all 0xEE, so the byte after the last copied one
    // exists and can be checked even when the buffer is filled, as with bufferLength 8.
    std::vector<BYTE> buffer(c.bufferLength + 1, 0xEE);
    DWORD recordLength = 7;
    EXPECT_EQ(service->getServiceDescriptor(12, buffer.data(), c.bufferLength, recordLength, c.header), c.status);
    // The length is reported as declared even when it is refused or exceeds the buffer; the 7 set
    // beforehand shows that it was really written.
    EXPECT_EQ(recordLength, c.declared);
    for (DWORD i = 10; i < c.copied; ++i) ASSERT_EQ(buffer[i], static_cast<BYTE>(i)) << i;  // after the header
    EXPECT_EQ(buffer[c.copied], 0xEE);
    ASSERT_FALSE(drive->queries.empty());
    // Service 12, reply length 10, the header flag.
    EXPECT_EQ(drive->queries[0], (std::vector<BYTE>{12, 0, 10, 0, 0, 0, BYTE(c.header ? 1 : 0), 0, 0}));
    // The first query fetches just the header to learn the length. The second, for the record,
    // goes out only when that length is legal.
    EXPECT_EQ(drive->queries.size(), c.status == STATUS_OK ? 2u : 1u);
  }
}

TEST_F(ServiceDescriptorTest, SpecificFieldLengthsFromTheDrive) {
  // The length given back is the declared one less the header, which is 6 bytes, or 10 when bit 0
  // of the first word is set: 14 with first word 3 leaves 4. Below the header size it is 0 rather
  // than a wrapped subtraction. For 6 + 1025 the excess length is reported, but nothing is copied.
  const struct {
    WORD firstWord;
    DWORD declared;
    STATUS status;
    DWORD length;
    DWORD offset;
  } cases[] = {
      {4, 0, STATUS_WRONG_RECORD_LENGTH, 0, 6},  // shorter than its header
      {4, 4, STATUS_WRONG_RECORD_LENGTH, 0, 6},
      {4, 6, STATUS_OK, 0, 6},                   // no fields
      {4, 6 + 4, STATUS_OK, 4, 6},
      {3, 10 + 4, STATUS_OK, 4, 10},             // bit 0: the long header
      {3, 8, STATUS_WRONG_RECORD_LENGTH, 0, 10},
      {4, 6 + 1024, STATUS_OK, 1024, 6},
      {4, 6 + 1025, STATUS_WRONG_RECORD_LENGTH, 1025, 6},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstWord << " " << c.declared);
    drive->firstWord = c.firstWord;
    drive->declaredLength = c.declared;
    drive->queries.clear();
    std::vector<BYTE> buffer(2048, 0xEE);
    DWORD length = 7;
    EXPECT_EQ(service->getServiceRootSpecificFields(12, buffer.data(), 1500, length), c.status);
    EXPECT_EQ(length, c.length);
    const DWORD copied = c.status == STATUS_OK ? c.length : 0;
    // The fields land at the start of the buffer without their header, so buffer[0] holds record
    // byte 6 or 10.
    for (DWORD i = 0; i < copied; ++i) ASSERT_EQ(buffer[i], static_cast<BYTE>(c.offset + i)) << i;
    EXPECT_EQ(buffer[copied], 0xEE);
    ASSERT_FALSE(drive->queries.empty());
    EXPECT_EQ(drive->queries[0], (std::vector<BYTE>{12, 0, 6, 0, 0, 0, 0, 0, 0}));
  }
}

TEST_F(ServiceDescriptorTest, DiscoveryAndTheDeviceRecordRefuseIllegalLengths) {
  q5::CServiceDiscoveryImpl discovery(1, device.get());
  // The listing takes a legal length up to 1024, while the device record must be 39 bytes exactly:
  // 40 passes the first and fails the second.
  const struct {
    DWORD declared;
    STATUS listing;
    STATUS record;
  } cases[] = {
      {0, STATUS_WRONG_RECORD_LENGTH, STATUS_WRONG_RECORD_LENGTH},
      {39, STATUS_OK, STATUS_OK},
      {40, STATUS_OK, STATUS_WRONG_RECORD_LENGTH},
      {1024, STATUS_OK, STATUS_WRONG_RECORD_LENGTH},
      {1025, STATUS_WRONG_RECORD_LENGTH, STATUS_WRONG_RECORD_LENGTH},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.declared);
    drive->declaredLength = c.declared;
    drive->queries.clear();
    EXPECT_EQ(discovery.performServiceDiscovery(), c.listing);
    ASSERT_FALSE(drive->queries.empty());
    // Service 3, reply length 10, the long header.
    EXPECT_EQ(drive->queries[0], (std::vector<BYTE>{3, 0, 10, 0, 0, 0, 1, 0, 0}));
    EXPECT_EQ(drive->queries.size(), c.listing == STATUS_OK ? 2u : 1u);
    q5::CDeviceInfo info;
    EXPECT_EQ(discovery.getDeviceInfo(info), c.record);
  }
  q5::CDeviceInfo info;
  drive->declaredLength = 39;
  ASSERT_EQ(discovery.getDeviceInfo(info), STATUS_OK);
  // The record's bytes are their own offsets, so these values give the positions read: the id
  // begins at byte 15, and value3 is bytes 35 to 38 (0x23 to 0x26), least significant first, the
  // last four of the 39.
  EXPECT_EQ(info.uniqueId[0], 15) << "another vendor's id is the drive's";
  EXPECT_EQ(info.value3, 0x26252423u);
}

// A missing buffer and a zero length are both turned down while checking parameters; the empty
// query list shows that no command was sent.
TEST_F(ServiceDescriptorTest, ANullBufferIsRefusedBeforeTheDriveIsAsked) {
  DWORD length = 0;
  EXPECT_EQ(service->getServiceDescriptor(12, nullptr, 10, length, false), STATUS_WRONG_PARAMETERS);
  BYTE buffer[4];
  EXPECT_EQ(service->getServiceRootSpecificFields(12, buffer, 0, length), STATUS_WRONG_PARAMETERS);
  EXPECT_TRUE(drive->queries.empty());
}

TEST_F(ServiceDescriptorTest, CapacityIsReadOverTheDefaultPath) {
  // The fake traits supply the answer here, not the drive. 4096 blocks of 512 bytes match the LUN
  // that RecordDrive describes.
  traits.capacityReadable = true;
  traits.capacity = 4096ull * 512;
  ULONGLONG capacity = 0;
  EXPECT_EQ(CUFD(device.get()).getCapacity(capacity), STATUS_OK);
  EXPECT_EQ(capacity, 4096ull * 512);
  traits.capacityReadable = false;
  EXPECT_EQ(CUFD(device.get()).getCapacity(capacity), STATUS_COMMUNICATION_FAILURE);
}

}  // namespace
