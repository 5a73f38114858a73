// A plugged KAV drive whose LUNs live in a test folder, seen by a polling
// process (Windows XP SP2, administrator), with its deposit service and the
// views of its volume that the deposit and CD tests check.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../app/LunFileTools.h"
#include "ReconnectFixture.h"
#include "TestFolder.h"
#include "kav/DepositImpl.h"
#include "storage/CookieImpl.h"
#include "win/Files.h"

namespace sdktest {

using namespace vorn;
namespace fs = std::filesystem;
using Message = WindowRecorder::Message;

inline constexpr ULONGLONG MiB = 1024 * 1024;

inline CVersion versionOf(const char* firmware) { return CVersion(std::wstring(firmware, firmware + std::strlen(firmware))); }

class KavDriveTest : public ReconnectTest {
 protected:
  void SetUp() override {
    ReconnectTest::SetUp();
    m_folder = sdkdevtest::freshTestFolder("qb-deposit");
  }
  void TearDown() override {
    ReconnectTest::TearDown();
    m_plug.reset();
    m_kav.reset();
    fs::remove_all(m_folder);
  }

  // A KAV drive of `firmware` whose LUNs live in the test's folder, plugged
  // and connected; main's cookie service stands in where the traits give none.
  CUFDImpl* plugged(const char* firmware) { return plugged(kavWithFirmware(firmware)); }
  CUFDImpl* plugged(sim::DriveDescription description) {
    description.luns[0].file = m_folder / "lun0.img";
    description.luns[1].file = m_folder / "cd.img";
    m_kav = std::make_unique<sim::Drive>(description);
    CUFDImpl* device = connect(*m_kav);
    if (device && !device->queryService("Cookie API"))
      device->registerService(CCookieImpl("Cookie API", 0, L"__KAV_SDK_COOKIE_IMPL_LOCK__"));
    return device;
  }
  static kav::CDepositImpl& deposit(CUFDImpl& device) {
    auto* service = dynamic_cast<kav::CDepositImpl*>(device.queryService(kav::CDepositImpl::NAME));
    EXPECT_NE(service, nullptr);
    return *service;
  }
  static CDepositConfigRemovable record(ULONGLONG size, LPCWSTR password = L"secret") {
    CDepositConfigRemovable config;
    config.setPassword(password);
    config.setHint(L"the usual one");
    config.setSize(size);
    config.setSafeAreaLabel("SAFE");
    config.setPublicAreaLabel("PUBLIC");
    return config;
  }

  std::wstring root() const { return std::wstring{m_plug->letter(0)} + L":\\"; }
  ULONGLONG volumeBytes() const {
    ULARGE_INTEGER available{}, total{}, free{};
    if (!GetDiskFreeSpaceExW(root().c_str(), &available, &total, &free)) return 0;
    return total.QuadPart;
  }
  // The volume label in an area's file, as mlabel reads it.
  std::string label(const fs::path& area) const {
    const fs::path volume = m_folder / "volume.img";
    apptest::cutVolume(area, volume);
    const disktest::ToolRun read = disktest::run("mlabel -s -i " + apptest::quoted(volume) + " ::");
    fs::remove(volume);
    const std::size_t at = read.output.find("is ");
    return at == std::string::npos ? "" : read.output.substr(at + 3, read.output.find_first_of(" \n", at + 3) - at - 3);
  }
  std::vector<const sim::JournalEntry*> sent(std::uint16_t code) const {
    std::vector<const sim::JournalEntry*> found;
    m_entries = m_kav->journal().entries();
    for (const sim::JournalEntry& entry : m_entries)
      if (entry.vendorCode == code) found.push_back(&entry);
    return found;
  }
  // fsck.fat -n on the volume in an area's file.
  disktest::ToolRun fsck(const fs::path& area) const {
    const fs::path volume = m_folder / "volume.img";
    apptest::cutVolume(area, volume);
    disktest::ToolRun checked = disktest::run("fsck.fat -n " + apptest::quoted(volume));
    fs::remove(volume);
    return checked;
  }
  // The reasons of the updates announced since the last call, once one came
  // (notices reach the window after their sender returns).
  std::vector<LPARAM> nextUpdates() {
    std::vector<LPARAM> reasons;
    for (const Message& message : recorder().waitFor(1))
      if (message.message == WM_UFD_UPDATED) reasons.push_back(message.lParam);
    recorder().clear();
    return reasons;
  }
  // Forgets what was announced so far.
  void forgetUpdates() {
    afterEvents();
    recorder().clear();
  }

  fs::path m_folder;
  std::unique_ptr<sim::Drive> m_kav;

 private:
  mutable std::vector<sim::JournalEntry> m_entries;
};

}  // namespace sdktest
