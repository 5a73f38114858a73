// A Q5 drive whose LUNs are sparse files in a folder of the test's own,
// plugged into a polling process, with its device object carrying the
// services that the drive lists; the outside tools run on those files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <windows.h>

#include "PolledQ5Fixture.h"
#include "TestFolder.h"
#include "core/ServiceImpl.h"
#include "q5/ConfigServiceImpl.h"
#include "disk_image.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "sim/Drive.h"
#include "vorn/DomainAddress.h"
#include "vorn/DomainsContainer.h"

namespace q5test {

namespace fs = std::filesystem;
using disktest::run;
using disktest::shellQuoted;
using disktest::ToolRun;

constexpr std::uint8_t kRemovable = 0;
constexpr std::uint8_t kCd = 1;

// The FAT partition of the part of a removable LUN's file from sector
// `first` of `sectors`, found in that part's partition table and cut out by
// dd into `folder`/"part.img"; none without a partition inside the part.
inline std::optional<fs::path> cutPartition(const fs::path& lunFile, const fs::path& folder, std::uint64_t first,
                                            std::uint64_t sectors) {
  std::vector<std::uint8_t> mbr(512);
  std::ifstream lun(lunFile, std::ios::binary);
  lun.seekg(static_cast<std::streamoff>(first * 512));
  lun.read(reinterpret_cast<char*>(mbr.data()), 512);
  const auto le32 = [&mbr](std::size_t at) {
    return std::uint64_t{mbr[at]} | std::uint64_t{mbr[at + 1]} << 8 | std::uint64_t{mbr[at + 2]} << 16 |
           std::uint64_t{mbr[at + 3]} << 24;
  };
  const std::uint64_t start = first + le32(454);
  const std::uint64_t length = le32(458);
  if (length == 0 || start + length > first + sectors) return std::nullopt;
  const fs::path cut = folder / "part.img";
  fs::remove(cut);
  const ToolRun dd = run("dd if=" + shellQuoted(lunFile) + " of=" + shellQuoted(cut) + " bs=512 status=none skip=" +
                         std::to_string(start) + " count=" + std::to_string(length));
  if (dd.status != 0) return std::nullopt;
  return cut;
}

// fsck.fat -n on that partition.
inline ToolRun fsckPartition(const fs::path& lunFile, const fs::path& folder, std::uint64_t first,
                             std::uint64_t sectors) {
  const auto cut = cutPartition(lunFile, folder, first, sectors);
  return cut ? run("fsck.fat -n " + shellQuoted(*cut)) : ToolRun{1, "no partition in the part"};
}

// A layout other than the drive's: the flash but 2 MiB removable, then a CD
// of 2 MiB.
inline vorn::CDomainsContainer newLayout() {
  vorn::CDomainsContainer domains;
  domains.addDomain(vorn::CDomainConfiguration(vorn::DT_REMOVABLE, ~ULONGLONG{0}));
  domains.addDomain(vorn::CDomainConfiguration(vorn::DT_CD, 2 * 1024 * 1024));
  return domains;
}

class Q5ServicesTest : public sdktest::PolledQ5Test {
 public:
  void SetUp() override {
    PolledQ5Test::SetUp();
    m_folder = sdkdevtest::freshTestFolder("qb-q5services");
  }
  void TearDown() override {
    PolledQ5Test::TearDown();
    fs::remove_all(m_folder);
  }

  // The ready-made Q5 drive (a removable LUN of `removableSectors` and a CD
  // LUN of `cdBlocks`) with both LUNs in files of the folder.
  sim::DriveDescription description(std::uint64_t removableSectors = 131072, std::uint64_t cdBlocks = 4096) const {
    sim::DriveDescription d = sim::DriveDescription::q5();
    d.luns = {sim::LunDescription::removable(removableSectors), sim::LunDescription::cd(cdBlocks)};
    for (std::size_t lun = 0; lun < d.luns.size(); ++lun) d.luns[lun].file = lunFile(lun);
    return d;
  }
  void plug(const sim::DriveDescription& description) {
    plugQ5(description);
    // The domains' letters, as the installer learns them first.
    vorn::CDomainsContainer domains;
    ASSERT_EQ(service<vorn::q5::CConfigServiceImpl>().getDomains(domains), vorn::STATUS_OK);
    q5->drive.journal().clear();
  }
  void unplug() { q5.reset(); }
  using PolledQ5Test::q5;

  WCHAR letter(std::uint8_t lun) const { return q5->plug.letter(lun); }
  std::wstring root(std::uint8_t lun) const { return std::wstring(1, letter(lun)) + L":\\"; }
  // The domain as the installer names it: by its mount point.
  vorn::CDomainAddress address(std::uint8_t index) const {
    vorn::CDomainConfiguration domain;
    domain.setMountPoint(root(index).c_str());
    return vorn::CDomainAddress(domain);
  }
  template <class Service>
  Service& service() {
    return dynamic_cast<Service&>(*q5->device->queryService(vorn::MakeServiceName(Service::SERVICE_ID)));
  }

  fs::path lunFile(std::size_t lun) const { return m_folder / ("lun" + std::to_string(lun) + ".img"); }
  const fs::path& folder() const { return m_folder; }
  // Where a path of the machine's C: lives on the host.
  static fs::path hostPath(const std::wstring& path) {
    return platform::Machine::instance().files().hostPath(path).value_or(fs::path());
  }

  // The journal's vendor commands of `code`.
  std::vector<sim::JournalEntry> sent(std::uint16_t code) const {
    std::vector<sim::JournalEntry> out;
    for (const sim::JournalEntry& e : q5->drive.journal().entries())
      if (e.vendorCode == code) out.push_back(e);
    return out;
  }

 private:
  fs::path m_folder;
};

}  // namespace q5test
