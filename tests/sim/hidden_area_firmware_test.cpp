// The drives' hidden areas: page commands of both families, the Q5 page
// passwords, service 8's page count, refused pages, and the pages kept
// across save and load.
#include <gtest/gtest.h>

#include <fstream>

#include "DriveHarness.h"
#include "sim/Drive.h"
#include "sim/StateError.h"

namespace {

using namespace simtest;
using sim::Drive;
using sim::DriveDescription;

// Checks the 512-byte pages that a drive keeps apart from its LUNs, both through vendor commands
// and through direct calls such as hiddenPage(). Most tests write on one path and read on the
// other, so a fault in either shows. The family, the firmware text or the description sets the
// number of pages, and page numbers run from 0 to one below it. Q5 commands come in plain and
// protected pairs, and the protected ones compare a password once it is set. The last tests follow
// pages, passwords and services through files on disk.
Bytes filled(std::uint8_t value) { return Bytes(512, value); }

// A Q5 hidden-area block: bytes 0-1 the page (or value), then `rest`.
Bytes haBlock(std::uint16_t code, std::uint16_t page, const std::string& password = std::string(7, '\0')) {
  // The page goes in low byte first, so 0x0102 becomes 2, 1.
  Bytes cdb = q5Block(code, {std::uint8_t(page), std::uint8_t(page >> 8)});
  // The password fills bytes 5 to 11 of the block and must be seven characters, as the copy does
  // not check. The default of seven zeros is what plain commands carry and what clears a password.
  std::copy(password.begin(), password.end(), cdb.begin() + 5);
  return cdb;
}

// Tells good status from everything else, so a refusal passes here whatever its sense data.
bool succeeded(const Reply& reply) { return reply.result.good(); }

TEST(HiddenAreaFirmware, PagesHaveTheFamilysCount) {
  const struct {
    const char* firmware;
    // The rows sit on both sides of each step: 2.99 still has 15 pages and 3.0 has 31, 4.2 still
    // has 31 and 4.30 has 250. The last row has a letter after its number.
    std::uint32_t pages;
  } kav[] = {{"2.20", 15}, {"2.99", 15}, {"3.0", 31}, {"4.2", 31}, {"4.30", 250}, {"4.70E", 250}};
  for (const auto& c : kav) {
    DriveDescription description = DriveDescription::kav();
    description.identity.reportId->firmware = c.firmware;
    EXPECT_EQ(Drive(description).hiddenPageCount(), c.pages) << c.firmware;
  }
  EXPECT_EQ(Drive(DriveDescription::q5()).hiddenPageCount(), 256u);
  EXPECT_EQ(Drive(DriveDescription::other()).hiddenPageCount(), 0u);
}

TEST(HiddenAreaFirmware, KavPagesAreWrittenAndReadAsTheyAre) {
  DriveDescription description = DriveDescription::kav();
  // This firmware gives 15 pages, numbered 0 to 14, which makes page 15 the first one refused
  // below.
  description.identity.reportId->firmware = "2.20";
  Drive drive(description);
  EXPECT_EQ(drive.hiddenPage(3), filled(0)) << "new pages are zero";
  EXPECT_TRUE(succeeded(send(drive, 0, kavBlock(0x130, {3, 0}), ScsiDirection::Out, filled(0x5A))));
  EXPECT_EQ(drive.hiddenPage(3), filled(0x5A));
  const Reply read = sendIn(drive, 0, kavBlock(0x131, {3, 0, 7, 0, 0, 0}), 512);
  EXPECT_TRUE(succeeded(read));
  EXPECT_EQ(read.data, filled(0x5A));
  EXPECT_EQ(drive.journal().last()->params[2], 7) << "the read type is journalled";

  EXPECT_FALSE(succeeded(sendIn(drive, 0, kavBlock(0x131, {15, 0}), 512))) << "page 15 is past the area";
  // A refused page fails reads and writes alike but keeps its contents, so once the refusal is
  // lifted it still holds 0x5A and not the 1 of the failed write.
  drive.refuseHiddenPage(3);
  EXPECT_FALSE(succeeded(sendIn(drive, 0, kavBlock(0x131, {3, 0}), 512)));
  EXPECT_FALSE(succeeded(send(drive, 0, kavBlock(0x130, {3, 0}), ScsiDirection::Out, filled(1))));
  drive.refuseHiddenPage(3, false);
  EXPECT_EQ(drive.hiddenPage(3), filled(0x5A));
}

TEST(HiddenAreaFirmware, Q5PasswordsGuardProtectedPagesOnlyWhileSet) {
  Drive drive(DriveDescription::q5());
  // No password yet: protected commands act as plain ones.
  EXPECT_TRUE(succeeded(send(drive, 0, haBlock(0x62, 0, "anyword"), ScsiDirection::Out, filled(1))));
  EXPECT_TRUE(succeeded(sendIn(drive, 0, haBlock(0x63, 0, "another"), 512)));

  // 0x64 sets the write password and 0x65 the read password. In 0x64 the page field holds a free
  // value, here 0x0102, which is stored along with the password.
  EXPECT_TRUE(succeeded(sendNone(drive, 0, haBlock(0x64, 0x0102, "WRITEPW"))));
  EXPECT_TRUE(succeeded(sendNone(drive, 0, haBlock(0x65, 0, "READPWD"))));
  const sim::FirmwareState state = drive.firmwareState();
  EXPECT_EQ(state.hiddenWritePassword.value, 0x0102);
  EXPECT_EQ(std::string(state.hiddenWritePassword.bytes.begin(), state.hiddenWritePassword.bytes.end()), "WRITEPW");

  EXPECT_FALSE(succeeded(send(drive, 0, haBlock(0x62, 0, "wrongpw"), ScsiDirection::Out, filled(2))));
  // The two passwords are separate: the one for writing does not open a protected read.
  EXPECT_FALSE(succeeded(sendIn(drive, 0, haBlock(0x63, 0, "WRITEPW"), 512)));
  EXPECT_EQ(drive.hiddenPage(0), filled(1));
  EXPECT_TRUE(succeeded(send(drive, 0, haBlock(0x62, 0, "WRITEPW"), ScsiDirection::Out, filled(2))));
  const Reply protectedRead = sendIn(drive, 0, haBlock(0x63, 0, "READPWD"), 512);
  EXPECT_TRUE(succeeded(protectedRead));
  EXPECT_EQ(protectedRead.data, filled(2));
  // Plain commands are always taken.
  EXPECT_TRUE(succeeded(send(drive, 0, haBlock(0x60, 0), ScsiDirection::Out, filled(3))));
  EXPECT_EQ(sendIn(drive, 0, haBlock(0x61, 0), 512).data, filled(3));

  // Seven zeros clear a password.
  EXPECT_TRUE(succeeded(sendNone(drive, 0, haBlock(0x65, 0))));
  // With the read password cleared, any password is accepted for reading again.
  EXPECT_TRUE(succeeded(sendIn(drive, 0, haBlock(0x63, 0, "whatevr"), 512)));
  EXPECT_FALSE(succeeded(sendIn(drive, 0, haBlock(0x61, 256), 512))) << "page 256 is past the area";
}

TEST(HiddenAreaFirmware, ServiceEightReportsThePageCount) {
  DriveDescription description = DriveDescription::q5();
  description.hiddenPages = 1024;
  // Changes the version of an entry that q5() already lists; it does not add one.
  for (sim::ServiceEntry& service : description.services)
    if (service.id == 8) service.version = 3;
  Drive drive(description);
  // Query service 8: a 6-byte header (id, version, length), then the count
  // and a spare byte.
  const Reply reply = sendIn(drive, 0, q5Block(0x00, {8, 0, 9, 0, 0, 0, 0}), 9);
  ASSERT_TRUE(succeeded(reply));
  // The length of 9 counts the whole reply: 6 bytes of header, 2 of page count and 1 spare. The
  // count 1024 is 0x0400, sent low byte first as 00 04.
  EXPECT_EQ(reply.data, (Bytes{8, 0, 3, 0, 9, 0, 0x00, 0x04, 0}));
}

TEST(HiddenAreaFirmware, PagesPasswordsAndServicesSurviveSaveAndLoad) {
  TempDir dir;
  const auto folder = dir.path() / "drive";
  DriveDescription description = DriveDescription::q5();
  description.hiddenPages = 20;
  description.services = {{3, 1}, {8, 4}};
  {
    Drive drive(description);
    // Page 19 is the last of the 20, so it also shows that the end of the area reaches the file.
    drive.setHiddenPage(19, filled(0xC3));
    ASSERT_TRUE(succeeded(sendNone(drive, 0, haBlock(0x64, 0, "WRITEPW"))));
    drive.save(folder);
  }
  EXPECT_EQ(std::filesystem::file_size(folder / "hidden.img"), 20u * 512);
  const auto loaded = Drive::load(folder);
  EXPECT_EQ(loaded->hiddenPageCount(), 20u);
  EXPECT_EQ(loaded->hiddenPage(19), filled(0xC3));
  EXPECT_TRUE(loaded->firmwareState().hiddenWritePassword.isSet());
  // A password that was not set has to come back as not set, or protected reads would start to
  // fail after a load.
  EXPECT_FALSE(loaded->firmwareState().hiddenReadPassword.isSet());
  EXPECT_EQ(loaded->description().services, description.services);

  // One page is cut off, so the image no longer matches the 20 pages of the saved description.
  // Loading must refuse it and not fill in the gap.
  std::filesystem::resize_file(folder / "hidden.img", 19 * 512);
  EXPECT_THROW(Drive::load(folder), sim::StateError);
}

TEST(HiddenAreaFirmware, AFileBackedAreaIsSharedByTwoDrives) {
  TempDir dir;
  DriveDescription description = DriveDescription::q5();
  description.hiddenFile = dir.path() / "pages.img";
  Drive first(description);
  Drive second(description);
  // The file did not exist before, so the drives created it at full size: 256 pages of 512 bytes.
  EXPECT_EQ(std::filesystem::file_size(dir.path() / "pages.img"), 256u * 512);
  EXPECT_TRUE(succeeded(send(first, 0, haBlock(0x60, 7), ScsiDirection::Out, filled(0x77))));
  EXPECT_EQ(sendIn(second, 0, haBlock(0x61, 7), 512).data, filled(0x77));
  EXPECT_EQ(second.description().hiddenFile, description.hiddenFile);

  const auto folder = dir.path() / "saved";
  first.save(folder);
  // Like a file-backed LUN, it is loaded backed by the folder's copy.
  const auto loaded = Drive::load(folder);
  // The loaded drive works on the copy in the folder, so its writes do not reach the pages.img
  // that the first two drives share.
  EXPECT_EQ(loaded->description().hiddenFile, folder / "hidden.img");
  EXPECT_EQ(loaded->hiddenPage(7), filled(0x77));
  // An existing file must match the page count exactly. One page fewer makes the constructor
  // throw, where cutting the file would lose a page.
  description.hiddenPages = 255;
  EXPECT_THROW(Drive{description}, std::runtime_error) << "the file holds 256 pages";
}

}  // namespace
