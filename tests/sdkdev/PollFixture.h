// A process polling for drives: the machine of `profile()` at a tenfold
// clock, SDK::init and fini per test, and the steps that tests of arrivals
// and removals take with plugged drives (DriveValidation.h steers the
// validators through the drive).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "WindowRecorder.h"
#include "core/SimpleSingleton.h"
#include "discovery/DevicePoll.h"
#include "platform/DeviceNotifier.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "vorn/SDK.h"
#include "vorn/WMListening.h"

namespace sdktest {

inline sim::DriveDescription q5(const char* serial) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.identity.serial = serial;
  return description;
}

class PollTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(profile());
    // Fast, but a poll thread busy for a moment on a loaded host is not taken
    // for hung (5 machine seconds).
    platform::Machine::instance().clock().setScale(10.0);
    ASSERT_EQ(vorn::SDK::init(0, vorn::LOG_ALL_LEVELS), vorn::STATUS_OK);
  }
  void TearDown() override {
    for (HWND window : m_windows) vorn::WMListening::removeListener(window);
    vorn::SDK::fini();
  }
  virtual platform::OsProfile profile() const { return platform::OsProfile::windowsXP(2); }

  static vorn::CDevicePoll& poll() { return vorn::TSimpleSingleton<vorn::CDevicePoll, 1>::instance(); }

  static void settle() {
    ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
    platform::DeviceNotifier::instance().waitDelivered();
  }
  static std::unique_ptr<sim::MachinePlug> plug(sim::Drive& drive, sim::PlugOptions options = {}) {
    return std::make_unique<sim::MachinePlug>(drive, options);
  }
  // Adds the window and waits until the poll thread has registered it:
  // events announced before reach it only as the replay of the drives present.
  void listen(WindowRecorder& recorder) {
    m_windows.push_back(recorder.window());
    vorn::WMListening::addListener(recorder.window(), nullptr);
    for (int cycle = 0; cycle < 100000 && poll().pendingListeners() > 0; ++cycle) Sleep(vorn::CDevicePoll::PERIOD_MS);
    ASSERT_EQ(poll().pendingListeners(), 0u);
  }
  // Every notification so far was delivered and its event tested and fired
  // (or dropped); what the listeners were posted for them is in their queues.
  static void drain() {
    settle();
    for (int cycle = 0; cycle < 100000 && poll().pendingEvents() > 0; ++cycle) Sleep(vorn::CDevicePoll::PERIOD_MS);
    ASSERT_EQ(poll().pendingEvents(), 0u);
  }
  static std::wstring serialOf(WPARAM id) {
    vorn::CUFD device;
    if (!vorn::WMListening::getCUFD(static_cast<DWORD>(id), device)) return L"";
    WCHAR serial[80] = {};
    DWORD length = 80;
    device.getSerialNumber(serial, length);
    return serial;
  }

 private:
  std::vector<HWND> m_windows;
};

}  // namespace sdktest
