// The plugged KAV drive of the service tests with its LUN 0 a sparse host
// file, for the older family's utilities tests on each Windows version: its
// utilities, its root and the outside FAT tools on the file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>

#include "KavFixture.h"
#include "LunFileTools.h"
#include "TestFolder.h"
#include "UtilsFixture.h"
#include "any/UtilsImpl.h"
#include "kav/UtilsImpl.h"
#include "platform/Machine.h"
#include "platform/VolumeManager.h"
#include "win/IoControl.h"

namespace kavtest {

namespace fs = std::filesystem;

class KavUtilsFixture : public sdktest::KavDriveTest {
 protected:
  void SetUp() override {
    KavDriveTest::SetUp();
    m_folder = sdkdevtest::freshTestFolder("qb-kav-utils");
  }
  void TearDown() override {
    KavDriveTest::TearDown();
    m_kav.reset();
    fs::remove_all(m_folder);
  }

  // A drive of `description` (LUN 0 in the test's folder) plugged and
  // connected; its device object.
  vorn::CUFDImpl* plugged(sim::DriveDescription description) {
    description.luns[0].file = lunFile();
    return KavDriveTest::plugged(description);
  }
  vorn::CUFDImpl* plugged(const char* firmware) { return plugged(sdktest::kavWithFirmware(firmware)); }

  template <class Utils = vorn::kav::CUtilsImpl>
  static Utils& utils(vorn::CUFDImpl& device) {
    return service<Utils>(device);
  }
  WCHAR letter() const { return m_plug->letter(0); }
  std::wstring root() const { return std::wstring{letter()} + L":\\"; }
  // IOCTL_DISK_UPDATE_PROPERTIES fails with `error` (ERROR_SUCCESS: works
  // again) on each of the drive's volumes: the pulse goes to the device's
  // default path, the volume that arrived first, of either LUN.
  void failDiskUpdates(DWORD error) const {
    for (std::uint8_t lun = 0; lun < m_kav->description().luns.size(); ++lun)
      if (const WCHAR each = m_plug->letter(lun))
        platform::Machine::instance().volumes().failControl(each, IOCTL_DISK_UPDATE_PROPERTIES, error);
  }
  vorn::STATUS format(vorn::CUFDImpl& device, const char* label = "KAVDISK", bool lock = false) {
    vorn::CFormatConfigFat config;
    config.setVolumeLabel(label);
    return utils(device).format(config, nullptr, lock);
  }

  fs::path lunFile() const { return m_folder / "lun0.img"; }
  // fsck.fat -n and mdir on LUN 0's first partition: both outputs.
  disktest::ToolRun fsck() const { return onVolume("fsck.fat -n "); }
  disktest::ToolRun mdir() const { return onVolume("mdir -i "); }
  // The free bytes that mdir's last line gives (its groups joined), or -1.
  static long long mdirFreeBytes(const std::string& output) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex("([0-9][0-9 ]*) bytes free"))) return -1;
    std::string digits = m[1];
    digits.erase(std::remove(digits.begin(), digits.end(), ' '), digits.end());
    return std::stoll(digits);
  }

 private:
  // `tool` on a copy of the volume cut from the LUN's file.
  disktest::ToolRun onVolume(const std::string& tool) const {
    const fs::path volume = m_folder / "volume.img";
    apptest::cutVolume(lunFile(), volume);
    disktest::ToolRun result = disktest::run(tool + disktest::shellQuoted(volume) + (tool[0] == 'm' ? " ::" : ""));
    fs::remove(volume);
    return result;
  }

  fs::path m_folder;
};

}  // namespace kavtest
