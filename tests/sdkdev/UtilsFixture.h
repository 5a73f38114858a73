// A Q5 drive whose first LUN is a sparse host file, plugged into a polling
// process, with its device object and services, for the utilities and
// single-domain tests; and the outside FAT tools on that file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>

#include "PolledQ5Fixture.h"
#include "TestFolder.h"
#include "disk_image.h"
#include "q5/ConfigServiceImpl.h"
#include "q5/UtilsImpl.h"
#include "vorn/DomainAddress.h"

namespace utilstest {

namespace fs = std::filesystem;
using disktest::run;
using disktest::shellQuoted;
using disktest::ToolRun;

class UtilsFixture : public sdktest::PolledQ5Test {
 protected:
  void SetUp() override {
    PolledQ5Test::SetUp();
    m_folder = sdkdevtest::freshTestFolder("qb-utils");
  }
  void TearDown() override {
    PolledQ5Test::TearDown();
    fs::remove_all(m_folder);
  }

  // The default drive (64 MiB removable, 8 MiB CD) or `description`, LUN 0
  // in "lun0.img" of the test's folder.
  void plug(sim::DriveDescription description = sim::DriveDescription::q5()) {
    description.luns[0].file = lunFile(0);
    plugQ5(description);
  }

  vorn::q5::CUtilsImpl& utils() { return service<vorn::q5::CUtilsImpl>(); }
  vorn::q5::CConfigServiceImpl& config() { return service<vorn::q5::CConfigServiceImpl>(); }
  template <class Service>
  Service& service() {
    return dynamic_cast<Service&>(*q5->device->queryService(vorn::MakeServiceName(Service::SERVICE_ID)));
  }

  std::wstring root(std::uint8_t lun) const { return std::wstring{q5->plug.letter(lun)} + L":\\"; }
  // The domain of LUN `lun` as the configuration service reads it (which
  // maps its mount point); by the mount point alone when it has none.
  vorn::CDomainAddress address(std::uint8_t lun) {
    vorn::CDomainsContainer domains;
    if (config().getDomains(domains) == vorn::STATUS_OK) {
      for (UINT i = 0; i < domains.getDomainsNum(); ++i)
        if (domains[i].getLun() == lun) return vorn::CDomainAddress(domains[i]);
    }
    vorn::CDomainConfiguration domain;
    domain.setMountPoint(root(lun).c_str());
    return vorn::CDomainAddress(domain);
  }

  fs::path lunFile(std::size_t lun) const { return m_folder / ("lun" + std::to_string(lun) + ".img"); }
  const fs::path& folder() const { return m_folder; }

  // The first partition's start in sectors as sfdisk reads the LUN's file
  // (0 without a table), and its type byte.
  std::pair<std::uint64_t, int> partition(std::size_t lun = 0) const {
    const ToolRun dumped = run("sfdisk -d " + shellQuoted(lunFile(lun)));
    std::smatch m;
    const std::regex entry("start=\\s*([0-9]+), size=\\s*[0-9]+, type=([0-9a-f]+)");
    if (!std::regex_search(dumped.output, m, entry)) return {0, 0};
    return {std::stoull(m[1]), std::stoi(m[2], nullptr, 16)};
  }
  std::string mtools(std::size_t lun = 0) const {
    return "-i " + shellQuoted(lunFile(lun).string() + "@@" + std::to_string(partition(lun).first * 512));
  }
  // fsck.fat -n on the LUN's first partition (the whole file without one).
  ToolRun fsck(std::size_t lun = 0) const {
    const fs::path part = m_folder / "part.img";
    fs::remove(part);
    const ToolRun cut = run("dd if=" + shellQuoted(lunFile(lun)) + " of=" + shellQuoted(part) +
                            " iflag=skip_bytes bs=4M conv=sparse status=none skip=" +
                            std::to_string(partition(lun).first * 512));
    EXPECT_EQ(cut.status, 0) << cut.output;
    ToolRun checked = run("fsck.fat -n " + shellQuoted(part));
    fs::remove(part);
    return checked;
  }

 private:
  fs::path m_folder;
};

// Writes `contents` into a new file through the file calls; the error of the
// first call that fails, else 0.
inline DWORD writeFile(const std::wstring& path, const std::string& contents) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError();
  DWORD written = 0;
  const BOOL wrote = WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr);
  const DWORD error = wrote ? 0 : GetLastError();
  CloseHandle(file);
  return error;
}

// The file's contents through the file calls, empty when it does not open.
inline std::string readFile(const std::wstring& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string contents(4096, '\0');
  DWORD read = 0;
  ReadFile(file, contents.data(), static_cast<DWORD>(contents.size()), &read, nullptr);
  CloseHandle(file);
  contents.resize(read);
  return contents;
}

}  // namespace utilstest
