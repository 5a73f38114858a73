// Service discovery of plugged Q5 drives: the services a device object
// carries after identification, the FIPS rule, the lists handed out, and the
// device record with the unique id the SDK shows.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "SessionFixture.h"
#include "q5/CryptoImpl.h"
#include "q5/DirectCommunicationImpl.h"
#include "q5/FipsImpl.h"
#include "q5/SecureSessionServiceImpl.h"
#include "q5/ServiceDiscoveryImpl.h"
#include "q5/UniqueIDRetriever.h"
#include "q5/UserServiceImpl.h"

namespace {

using namespace vorn;
using namespace vorn::q5;
using sessiontest::Bytes;
using sessiontest::PluggedDrive;

// Describes a Q5 drive that reports exactly these services as pairs of id and version. The default
// firmware lies outside the range that gets the FIPS service added, so the discovered list equals
// the given one.
sim::DriveDescription listing(std::vector<sim::ServiceEntry> services, const std::string& firmware = "2.30") {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.services = std::move(services);
  description.identity.firmware = firmware;
  return description;
}

// Looks a service up by its id and casts it to the expected class. The result is null both when
// the device has no such service and when another class implements it, so a non-null result proves
// both points.
template <class Service>
Service* serviceOf(CUFDImpl& device, WORD id) {
  return dynamic_cast<Service*>(device.queryService(MakeServiceName(id)));
}

Q5ServiceList listOf(CUFDImpl& device) {
  Q5ServiceList services;
  // Uses EXPECT and a null check because gtest's ASSERT macros cannot be used in a function that
  // returns a value. On failure the caller gets an empty list.
  auto* discovery = serviceOf<CServiceDiscoveryImpl>(device, CServiceDiscoveryImpl::SERVICE_ID);
  EXPECT_NE(discovery, nullptr);
  if (discovery) {
    EXPECT_EQ(discovery->copyServices(services), STATUS_OK);
  }
  return services;
}

class DiscoveryTest : public sessiontest::SessionTest {};

TEST_F(DiscoveryTest, TheDeviceCarriesAnImplementationOfEachListedTypeItHas) {
  // The list is deliberately mixed: known services, service 8 at a version without an
  // implementation, and 77, which is served by the general user service. The reported list must
  // keep all of them in their order, implemented or not.
  PluggedDrive q5(listing({{3, 2}, {19, 1}, {8, 4}, {77, 5}, {10, 1}, {26, 3}}), false);
  CUFDImpl& device = *q5.device;
  EXPECT_EQ(listOf(device), (Q5ServiceList{{3, 2}, {19, 1}, {8, 4}, {77, 5}, {10, 1}, {26, 3}}));
  EXPECT_EQ(serviceOf<CServiceDiscoveryImpl>(device, 3)->getServiceVersion(), 2);

  auto* crypto = serviceOf<CCryptoImplS1>(device, 19);
  ASSERT_NE(crypto, nullptr);
  // The version selects the class: version 1 of service 19 gives only CCryptoImplS1, while the
  // standard drive at the end, with version 2, gives CCryptoImpl.
  EXPECT_EQ(dynamic_cast<CCryptoImpl*>(crypto), nullptr) << "version 1: the service without data processing";
  EXPECT_EQ(device.queryService(MakeServiceName(8)), nullptr) << "no cookie service at version 4";
  auto* user = serviceOf<CUserServiceImpl>(device, 77);
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(user->getServiceId(), 77);
  EXPECT_EQ(user->getServiceVersion(), 5);
  EXPECT_NE(serviceOf<CSecureSessionServiceImpl>(device, 10), nullptr);
  ASSERT_NE(serviceOf<CFipsImpl>(device, 26), nullptr);
  EXPECT_EQ(serviceOf<CFipsImpl>(device, 26)->getServiceVersion(), 3);
  // Service 50 is not in the list above, yet the device has it. Its version is 0, as the drive
  // reported none.
  auto* direct = serviceOf<CDirectCommunicationImpl>(device, 50);
  ASSERT_NE(direct, nullptr) << "direct communication when not listed";
  EXPECT_EQ(direct->getServiceVersion(), 0);

  PluggedDrive standard(sim::DriveDescription::q5(), false);
  EXPECT_NE(serviceOf<CCryptoImpl>(*standard.device, 19), nullptr) << "version 2: data processing";
}

TEST_F(DiscoveryTest, FipsFirmwareGetsItsServiceAdded) {
  // The rule covers 6.6 and 6.60 upwards through 6.69 with a suffix; 6.59 and 6.7 are the nearest
  // neighbours on either side. The added entry is {26, 1}, placed after the drive's own services.
  const struct {
    const char* firmware;
    bool fips;
  } cases[] = {{"6.6", true}, {"6.61", true}, {"6.69x", true}, {"6.7", false}, {"6.59", false}};
  for (const auto& c : cases) {
    PluggedDrive q5(listing({{3, 1}, {4, 1}}, c.firmware), false);
    const Q5ServiceList expected =
        c.fips ? Q5ServiceList{{3, 1}, {4, 1}, {26, 1}} : Q5ServiceList{{3, 1}, {4, 1}};
    EXPECT_EQ(listOf(*q5.device), expected) << c.firmware;
    EXPECT_EQ(serviceOf<CFipsImpl>(*q5.device, 26) != nullptr, c.fips) << c.firmware;
  }
}

TEST_F(DiscoveryTest, AFailedFirmwareReadIsReturnedWithTheListInPlace) {
  PluggedDrive q5(listing({{3, 1}, {4, 1}, {12, 1}}), false);
  // An empty version forces the discovery to ask the drive for its firmware, and the rule below
  // makes that request fail.
  q5.device->setFirmwareVersion(CVersion());
  q5.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(0x103).always());
  // Built directly instead of taken from the device, so it starts without a list and the discovery
  // is its own.
  CServiceDiscoveryImpl discovery(1, q5.device.get());
  EXPECT_EQ(discovery.performServiceDiscovery(), STATUS_COMMUNICATION_FAILURE);
  // Emptied so that the check below shows the count came from the stored list, with no command
  // sent.
  q5.drive.journal().clear();
  DWORD count = 0;
  EXPECT_EQ(discovery.getServicesCount(count), STATUS_OK);
  EXPECT_EQ(count, 3u);
  EXPECT_TRUE(q5.codes().empty()) << "a filled list is not asked for again";
}

TEST_F(DiscoveryTest, AnEmptyListIsDiscoveredFirstAndItsFailureReturned) {
  PluggedDrive q5(listing({{3, 1}, {4, 1}}), false);
  CServiceDiscoveryImpl discovery(1, q5.device.get());
  DWORD count = 0;
  EXPECT_EQ(discovery.getServicesCount(count), STATUS_OK);
  EXPECT_EQ(count, 2u);

  // A second object with an empty list of its own; the one above is already filled and would not
  // ask the drive.
  CServiceDiscoveryImpl failing(1, q5.device.get());
  q5.drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(0x00).always());
  Q5ServiceList services;
  EXPECT_EQ(failing.copyServices(services), STATUS_COMMUNICATION_FAILURE);
  EXPECT_TRUE(services.empty());
  // The fault is still in force, so a clone that had to ask the drive would fail. Its success
  // proves that it carries the list of the original.
  const std::unique_ptr<CKAVAPI> copy = discovery.clone();
  EXPECT_EQ(dynamic_cast<CServiceDiscoveryImpl&>(*copy).copyServices(services), STATUS_OK) << "a clone copies the list";
  EXPECT_EQ(services, (Q5ServiceList{{3, 1}, {4, 1}}));
}

TEST_F(DiscoveryTest, HandedOutPositionsOutliveLaterDiscoveries) {
  PluggedDrive q5(listing({{3, 1}, {4, 1}, {12, 1}}), false);
  CServiceDiscoveryImpl& discovery = *serviceOf<CServiceDiscoveryImpl>(*q5.device, 3);
  Q5ServiceList::const_iterator first, end;
  ASSERT_EQ(discovery.getServices(first, end), STATUS_OK);
  // The iterators are taken before two further discoveries and read after them. Two rounds also
  // catch a scheme that keeps only the previous list alive. An implementation that refills one
  // list in place would leave these iterators dangling.
  ASSERT_EQ(discovery.performServiceDiscovery(), STATUS_OK);
  ASSERT_EQ(discovery.performServiceDiscovery(), STATUS_OK);
  EXPECT_EQ(Q5ServiceList(first, end), (Q5ServiceList{{3, 1}, {4, 1}, {12, 1}}));
}

// A drive id whose bit 1 of the first byte is clear.
sim::DriveId driveId(std::uint8_t fill) {
  // All bytes get the same value, and the first one decides the case: 0x02 has bit 1 set, while
  // 0xA4 (1010 0100) has it clear.
  sim::DriveId id{};
  id.fill(fill);
  return id;
}

// The id the SDK is expected to build itself: 16 bytes of serial number, then vendor and product
// id, low byte first. A longer serial is cut after 16 characters and a shorter one is padded with
// zeros, so "Q5P01" is followed by eleven zero bytes. Product 0x0005 ends the id with 05 00.
Bytes builtId(const std::string& serial, WORD vendor, WORD product) {
  Bytes id(20, 0);
  std::copy_n(serial.begin(), std::min<std::size_t>(serial.size(), 16), id.begin());
  id[16] = static_cast<BYTE>(vendor);
  id[17] = static_cast<BYTE>(vendor >> 8);
  id[18] = static_cast<BYTE>(product);
  id[19] = static_cast<BYTE>(product >> 8);
  return id;
}

TEST_F(DiscoveryTest, TheDeviceRecordAndTheIdTheSdkShows) {
  constexpr WORD maker = MAKER_USB_VENDOR_ID, predecessor = PREDECESSOR_USB_VENDOR_ID;
  const std::string longSerial = "Q5P00000000000012345";
  // With bit 1 of the first id byte set, the drive's own id is shown. With it clear, the maker's
  // drives and the predecessor's composite drive get the built id, while the predecessor's storage
  // drive and other vendors keep their own.
  const struct {
    const char* what;
    std::string serial;
    WORD vendor;
    bool composite;
    sim::DriveId id;
    Bytes expected;
  } cases[] = {
      {"bit 1 of the first id byte", "Q5P0000000000001", maker, false, driveId(0x02),
       Bytes(20, 0x02)},
      {"the maker's drive", longSerial, maker, false, driveId(0xA4), builtId(longSerial, maker, 0x0005)},
      {"a short serial number", "Q5P01", maker, false, driveId(0xA4), builtId("Q5P01", maker, 0x0005)},
      {"the predecessor's composite drive", "Q5P0000000000001", predecessor, true, driveId(0xA4),
       builtId("Q5P0000000000001", predecessor, 0x0005)},
      {"the predecessor's storage drive", "Q5P0000000000001", predecessor, false, driveId(0xA4), Bytes(20, 0xA4)},
      {"another vendor", "Q5P0000000000001", 0x1234, false, driveId(0xA4), Bytes(20, 0xA4)},
  };
  for (const auto& c : cases) {
    sim::DriveDescription description = listing({{3, 1}});
    description.identity.serial = c.serial;
    description.identity.usbVendorId = c.vendor;
    // The first field holds the flags: 0x05 is binary 101, which is why flagA and flagC are
    // expected set and flagB clear. The next three fields come back as value1 to value3.
    description.serviceFields.deviceRecord = {0x05, 0x1234, 0xBEEF, 0x01020304, c.id};
    PluggedDrive q5(description, false, c.composite);
    CDeviceInfo info;
    ASSERT_EQ(serviceOf<CServiceDiscoveryImpl>(*q5.device, 3)->getDeviceInfo(info), STATUS_OK) << c.what;
    EXPECT_EQ(Bytes(info.uniqueId, info.uniqueId + 20), c.expected) << c.what;
    EXPECT_TRUE(info.flagA && !info.flagB && info.flagC) << c.what;
    EXPECT_EQ(info.value1, 0x1234) << c.what;
    EXPECT_EQ(info.value2, 0xBEEF) << c.what;
    EXPECT_EQ(info.value3, 0x01020304u) << c.what;
  }
}

}  // namespace
