// A plugged KAV drive whose LUNs live in a test folder, for the tests of the
// deposit and CD services: the volume the drive's LUN 0 shows, the outside
// tools on its area files and the notices that reach the listening window.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../app/LunFileTools.h"
#include "KavFixture.h"
#include "TestFolder.h"
#include "kav/DepositImpl.h"
#include "storage/CookieImpl.h"
#include "win/Files.h"

namespace sdktest {

inline constexpr ULONGLONG MiB = 1024 * 1024;

inline vorn::CVersion versionOf(const char* firmware) {
  return vorn::CVersion(std::wstring(firmware, firmware + std::strlen(firmware)));
}

class KavAreaTest : public KavDriveTest {
 protected:
  using Message = WindowRecorder::Message;

  void SetUp() override {
    KavDriveTest::SetUp();
    m_folder = sdkdevtest::freshTestFolder("qb-kav-areas");
  }
  void TearDown() override {
    KavDriveTest::TearDown();
    m_kav.reset();
    std::filesystem::remove_all(m_folder);
  }

  // The drive with LUN 0 in "lun0.img" and the CD in "cd.img" of the test's
  // folder, plugged and announced; main's cookie service stands in where
  // the traits give none.
  vorn::CUFDImpl* pluggedInFolder(const char* firmware) { return pluggedInFolder(kavWithFirmware(firmware)); }
  vorn::CUFDImpl* pluggedInFolder(sim::DriveDescription description) {
    description.luns[0].file = m_folder / "lun0.img";
    description.luns[1].file = m_folder / "cd.img";
    m_kav = std::make_unique<sim::Drive>(description);
    vorn::CUFDImpl* device = connect(*m_kav);
    if (device && !device->queryService("Cookie API"))
      device->registerService(vorn::CCookieImpl("Cookie API", 0, L"__KAV_SDK_COOKIE_IMPL_LOCK__"));
    return device;
  }
  static vorn::kav::CDepositImpl& deposit(vorn::CUFDImpl& device) { return service<vorn::kav::CDepositImpl>(device); }
  static vorn::CDepositConfigRemovable record(ULONGLONG size, LPCWSTR password = L"secret") {
    vorn::CDepositConfigRemovable config;
    config.setPassword(password);
    config.setHint(L"the usual one");
    config.setSize(size);
    config.setSafeAreaLabel("SAFE");
    config.setPublicAreaLabel("PUBLIC");
    return config;
  }

  std::wstring root() const { return std::wstring{m_plug->letter(0)} + L":\\"; }
  // The size of the file system LUN 0 shows.
  ULONGLONG volumeBytes() const {
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(root().c_str(), &available, &total, &free)) return 0;
    return total.QuadPart;
  }
  // fsck.fat -n on the volume in an area's file.
  disktest::ToolRun fsck(const std::filesystem::path& area) const {
    const std::filesystem::path volume = m_folder / "volume.img";
    apptest::cutVolume(area, volume);
    disktest::ToolRun checked = disktest::run("fsck.fat -n " + apptest::quoted(volume));
    std::filesystem::remove(volume);
    return checked;
  }
  // The volume label in an area's file, as mlabel reads it.
  std::string label(const std::filesystem::path& area) const {
    const std::filesystem::path volume = m_folder / "volume.img";
    apptest::cutVolume(area, volume);
    const disktest::ToolRun read = disktest::run("mlabel -s -i " + apptest::quoted(volume) + " ::");
    std::filesystem::remove(volume);
    const std::size_t at = read.output.find("is ");
    return at == std::string::npos ? "" : read.output.substr(at + 3, read.output.find_first_of(" \n", at + 3) - at - 3);
  }
  // The reasons of the updates announced since the last call, once one came
  // (notices reach the window after their sender returns).
  std::vector<LPARAM> nextUpdates() {
    std::vector<LPARAM> reasons;
    for (const Message& message : recorder().waitFor(1))
      if (message.message == vorn::WM_UFD_UPDATED) reasons.push_back(message.lParam);
    recorder().clear();
    return reasons;
  }
  // Forgets what was announced so far.
  void forgetUpdates() {
    afterEvents();
    recorder().clear();
  }

  std::filesystem::path m_folder;
};

}  // namespace sdktest
