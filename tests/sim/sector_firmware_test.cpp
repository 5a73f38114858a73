// The Q5 firmware's sector write (0x6A) and the plain area parameters
// (0xA0): what reaches the LUN, and the domains and sectors refused.
#include <gtest/gtest.h>

#include "DriveHarness.h"
#include "sim/Drive.h"

namespace {

using namespace simtest;
using sim::Drive;
using sim::DriveDescription;

// 0x6A's parameters: the domain, then the sector little-endian.
Bytes writeBlock(std::uint8_t domain, std::uint32_t sector) {
  // Sector 0x10203 is sent as 03 02 01 00 after the domain byte.
  return q5Block(0x6A, {domain, std::uint8_t(sector), std::uint8_t(sector >> 8), std::uint8_t(sector >> 16),
                        std::uint8_t(sector >> 24)});
}

TEST(SectorFirmware, TheSectorWriteReachesTheDomainsLun) {
  Drive drive(DriveDescription::q5());
  Bytes sector(512);
  for (std::size_t i = 0; i < sector.size(); ++i) sector[i] = std::uint8_t(i * 7 + 3);
  // The three low bytes of this sector number all differ, so a wrong byte order would address
  // another sector.
  ASSERT_TRUE(send(drive, 0, writeBlock(0, 0x10203), ScsiDirection::Out, sector).result.good());
  Bytes stored(512);
  ASSERT_TRUE(drive.readLun(0, 0x10203ull * 512, stored));
  EXPECT_EQ(stored, sector);
}

TEST(SectorFirmware, TheSectorWriteRefusesCdDomainsSectorsBeyondAndWriteProtection) {
  Drive drive(DriveDescription::q5());  // LUN 0 removable of 64 MiB, LUN 1 a CD
  // 64 MiB in 512-byte sectors is 131072, which is also the first sector number out of range.
  const std::uint32_t sectors = 64 * 2048;
  struct Case {
    const char* what;
    std::uint8_t domain;
    std::uint32_t sector;
    bool writeProtected;
    std::uint16_t error;
  } cases[] = {
      {"a CD domain", 1, 0, false, 2},
      {"no such domain", 5, 0, false, 2},
      {"the sector past the end", 0, sectors, false, 4},
      {"a write-protected LUN", 0, 0, true, 8},
  };
  for (const Case& c : cases) {
    // Set for each case, so protection from one does not carry over to the next.
    drive.setWriteProtected(0, c.writeProtected);
    const Reply reply = send(drive, 0, writeBlock(c.domain, c.sector), ScsiDirection::Out, Bytes(512, 0xEE));
    EXPECT_FALSE(reply.result.good()) << c.what;
    // The last error holds the command code in its upper half and the reason in the lower: a CD
    // domain gives 0x006A0002.
    EXPECT_EQ(drive.firmwareState().lastError, 0x006A0000u | c.error) << c.what;
  }
  Bytes stored(512);
  ASSERT_TRUE(drive.readLun(0, 0, stored));
  EXPECT_EQ(stored, Bytes(512, 0));
  // With protection lifted, the last valid sector is accepted, which pins the bound from the other
  // side.
  drive.setWriteProtected(0, false);
  EXPECT_TRUE(send(drive, 0, writeBlock(0, sectors - 1), ScsiDirection::Out, Bytes(512, 1)).result.good());
}

TEST(SectorFirmware, AreaParametersAreTheDomainsSectorsWithoutAPrivateArea) {
  Drive drive(DriveDescription::q5());
  const Reply reply = sendIn(drive, 0, q5Block(0xA0, {0}), 16);
  ASSERT_TRUE(reply.result.good());
  Bytes expected(16, 0);
  const std::uint32_t sectors = 64 * 2048;
  // The first word is the sector count, little-endian: 131072 gives 00 00 02 00. The other twelve
  // bytes stay zero.
  for (int i = 0; i < 4; ++i) expected[i] = std::uint8_t(sectors >> (8 * i));
  EXPECT_EQ(reply.data, expected);
  EXPECT_FALSE(sendIn(drive, 0, q5Block(0xA0, {1}), 16).result.good());
}

}  // namespace
