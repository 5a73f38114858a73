// A machine with simulated drives whose SDK events reach a device manager
// on the test thread: the drives of each family the installer tells apart,
// and a loop that serves the manager's window until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/DeviceFamilies.h"
#include "devices/ManagerWaits.h"
#include "devices/Q5DeviceManager.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "vorn/WMListening.h"
#include "windows.h"

namespace apptest {

enum class Brand { Platform, Tamble, Tarrowby, Kav, KavWithMakersId, Other };

// A drive of that brand; Q5 drives get the serial.
inline sim::DriveDescription driveOf(Brand brand, const std::string& serial) {
  using namespace device_families;
  sim::DriveDescription description;
  switch (brand) {
    case Brand::Platform:
      description = sim::DriveDescription::q5();
      break;
    case Brand::Tamble:
      description = sim::DriveDescription::q5();
      description.identity.usbProductId = static_cast<std::uint16_t>(kTambleProductIds[1]);
      break;
    case Brand::Tarrowby:
      description = sim::DriveDescription::q5();
      description.identity.usbVendorId = static_cast<std::uint16_t>(kPredecessorVendorId);
      description.identity.usbProductId = static_cast<std::uint16_t>(kTarrowbyProductIds[2]);
      break;
    case Brand::Kav:
      description = sim::DriveDescription::kav();
      break;
    case Brand::KavWithMakersId:
      description = sim::DriveDescription::kav();
      description.identity.usbVendorId = static_cast<std::uint16_t>(kMakerVendorId);
      break;
    case Brand::Other:
      description = sim::DriveDescription::other();
      break;
  }
  // KAV and other makers' drives keep serials of their own form.
  if (description.family == sim::Family::Q5) description.identity.serial = serial;
  return description;
}

class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(platform::OsProfile::windowsXP(2));
    // Fast, yet a poll thread busy for a moment on a loaded host is not hung.
    platform::Machine::instance().clock().setScale(10.0);
  }
  void TearDown() override {
    destroyManager();
    m_plugs.clear();
    m_drives.clear();
  }

  void destroyManager() { m_manager.reset(); }

  sim::Drive& plug(const sim::DriveDescription& description) {
    m_drives.push_back(std::make_unique<sim::Drive>(description));
    m_plugs.push_back(std::make_unique<sim::MachinePlug>(*m_drives.back()));
    return *m_drives.back();
  }
  sim::MachinePlug& plugOf(std::size_t index) { return *m_plugs.at(index); }

  template <class Manager = CQ5DeviceManager>
  Manager& listen() {
    auto manager = std::make_unique<Manager>();
    Manager& made = *manager;
    m_manager = std::move(manager);
    EXPECT_TRUE(made.StartListening());
    return made;
  }

  // Serves the thread's windows until `done` holds (bounded).
  static bool serveUntil(const std::function<bool()>& done) {
    return manager_waits::serveUntil(done, std::chrono::seconds(60));
  }
  bool waitForDevices(std::size_t count) {
    return serveUntil([&] { return m_manager->GetConnectedDevices().size() == count; });
  }
  bool waitForMountPoints(DWORD id) { return manager_waits::waitForMountPoints(*m_manager, id, std::chrono::seconds(60)); }

  std::vector<std::unique_ptr<sim::Drive>> m_drives;
  std::vector<std::unique_ptr<sim::MachinePlug>> m_plugs;
  std::unique_ptr<CQ5DeviceManager> m_manager;
};

}  // namespace apptest
