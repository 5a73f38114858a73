// A Q5 drive with one removable LUN backed by a sparse host file, plugged
// into the machine, a device record of it and a handle on its volume, for
// the format tests; and the outside FAT tools on that file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <string>
#include <vector>
#include <windows.h>

#include "CommandTestSupport.h"
#include "commands/DiskInterface.h"
#include "core/SimpleSingleton.h"
#include "TestFolder.h"
#include "disk_image.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "traits/VendorDeviceTraitsQ5.h"
#include "transport/DeviceHandle.h"
#include "transport/VersionFactory.h"

namespace fmttest {

namespace fs = std::filesystem;
using disktest::run;
using disktest::shellQuoted;
using disktest::ToolRun;

inline vorn::CVersionFactory& versionFactory() { return vorn::TSimpleSingleton<vorn::CVersionFactory, 1>::instance(); }

// The first number that `pattern`'s group 1 finds in `text`, or -1.
inline long long number(const std::string& text, const std::string& pattern) {
  std::smatch m;
  return std::regex_search(text, m, std::regex(pattern)) ? std::stoll(m[1]) : -1;
}

class FormatFixture : public testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset(profile());
    platform::Machine::instance().clock().setScale(1000.0);
    m_folder = sdkdevtest::freshTestFolder("qb-format");
  }
  void TearDown() override {
    unplugDrive();
    fs::remove_all(m_folder);
  }

  virtual platform::OsProfile profile() const { return platform::OsProfile::windowsXP(2); }

  // A drive whose LUN 0 has `blocks` sectors, zero or filled with random
  // bytes, plugged in; the handle is opened on its volume with `access`.
  void plugDrive(std::uint64_t blocks, bool garbage = false, DWORD access = GENERIC_READ | GENERIC_WRITE) {
    if (garbage) fillWithGarbage(blocks);
    sim::DriveDescription description = sim::DriveDescription::q5();
    description.luns = {sim::LunDescription::removable(blocks)};
    description.luns[0].file = lunFile();
    drive = std::make_unique<sim::Drive>(description);
    plug = std::make_unique<sim::MachinePlug>(*drive);
    letter = plug->letter(0);
    ASSERT_NE(letter, 0);
    record.serial = std::wstring(description.identity.serial.begin(), description.identity.serial.end());
    record.mask = 1u << (letter - L'A');
    record.types = vorn::INTERFACE_REMOVABLE;
    record.traits = &traits;
    record.paths[{vorn::PATH_DEFAULT, -1}] = volumePath();
    handle = std::make_unique<vorn::CDeviceHandle>(&record, true, access, FILE_SHARE_READ | FILE_SHARE_WRITE);
    handle->open(volumePath().c_str(), 0);
    ASSERT_TRUE(handle->isOpen());
  }
  void unplugDrive() {
    handle.reset();
    plug.reset();
    drive.reset();
  }

  std::wstring volumePath() const { return std::wstring(L"\\\\.\\") + letter + L":"; }
  std::wstring root() const { return std::wstring(1, letter) + L":\\"; }
  fs::path lunFile() const { return m_folder / "lun0.img"; }
  vorn::CDiskInterface& disk() { return *versionFactory().getDiskInterface(*handle); }

  // Sectors of the LUN's file.
  std::vector<BYTE> sectors(std::uint64_t first, std::uint32_t count) const {
    std::vector<BYTE> bytes(std::size_t{count} * 512);
    std::ifstream in(lunFile(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(first * 512));
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
  }
  void putSector(std::uint64_t lba, const std::vector<BYTE>& sector) {
    ASSERT_TRUE(drive->writeLun(0, lba * 512, sector));
  }
  // WRITE(10) and 0x6A commands the drive has received.
  std::size_t sectorWrites() const {
    std::size_t writes = 0;
    for (const sim::JournalEntry& entry : drive->journal().entries())
      if (entry.opcode() == 0x2A || entry.vendorCode == 0x6A) ++writes;
    return writes;
  }

  // The outside tools on the partition at `start` of `length` sectors.
  std::string mtools(std::uint64_t start) const {
    return "-i " + shellQuoted(lunFile().string() + "@@" + std::to_string(start * 512));
  }
  // The partition cut out into a file of its own.
  fs::path cutPartition(std::uint64_t start, std::uint64_t length) const {
    const fs::path part = m_folder / "part.img";
    fs::remove(part);
    const ToolRun cut = run("dd if=" + shellQuoted(lunFile()) + " of=" + shellQuoted(part) +
                            " iflag=skip_bytes,count_bytes bs=4M conv=sparse status=none skip=" +
                            std::to_string(start * 512) + " count=" + std::to_string(length * 512));
    EXPECT_EQ(cut.status, 0) << cut.output;
    return part;
  }
  ToolRun fsck(std::uint64_t start, std::uint64_t length, bool verbose = false) const {
    return run(std::string("fsck.fat -n ") + (verbose ? "-v " : "") + shellQuoted(cutPartition(start, length)));
  }
  const fs::path& folder() const { return m_folder; }

  // An old volume with a file on the whole LUN, as another formatter left it.
  void makeOldVolume() const {
    const ToolRun made = run("mkfs.fat -F 16 -n OLDVOL " + shellQuoted(lunFile()) + " && echo old > " +
                             shellQuoted(m_folder / "old.txt") + " && mcopy -i " + shellQuoted(lunFile()) + " " +
                             shellQuoted(m_folder / "old.txt") + " ::/OLD.TXT");
    ASSERT_EQ(made.status, 0) << made.output;
  }
  // The label mlabel reads from the partition at `start`.
  std::string toolLabel(std::uint64_t start) const {
    std::smatch m;
    const std::string said = run("mlabel -s " + mtools(start) + " ::").output;
    return std::regex_search(said, m, std::regex("Volume label is (.*?) *\n")) ? std::string(m[1]) : "";
  }
  // Writes a file through the file calls.
  bool writeFile(const std::wstring& path, const std::string& contents) const {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) &&
                    written == contents.size();
    return CloseHandle(file) && ok;
  }

  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<sim::MachinePlug> plug;
  WCHAR letter = 0;
  vorn::CVendorDeviceTraitsQ5 traits;
  cmdtest::FakeRecord record;
  std::unique_ptr<vorn::CDeviceHandle> handle;

 private:
  void fillWithGarbage(std::uint64_t blocks) {
    std::vector<char> bytes(blocks * 512);
    std::mt19937 engine(7);
    for (char& c : bytes) c = static_cast<char>(engine());
    std::ofstream(lunFile(), std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  fs::path m_folder;
};

}  // namespace fmttest
