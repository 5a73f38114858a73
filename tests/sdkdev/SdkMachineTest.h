// A fresh machine of a profile with the SDK running on it, per test.
#pragma once

#include <gtest/gtest.h>

#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/WindowManager.h"
#include "vorn/SDK.h"

namespace sdktest {

class SdkMachineTest : public testing::Test {
 protected:
  void SetUp() override { resetTo(profile()); }
  void TearDown() override { vorn::SDK::fini(); }
  virtual platform::OsProfile profile() const { return {}; }
  // Starts the test over on another machine of the same Windows version
  // (the SDK keeps the platform code it measured first).
  static void resetTo(const platform::OsProfile& profile) {
    vorn::SDK::fini();
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset(profile);
    platform::Machine::instance().clock().setScale(1000.0);
    ASSERT_EQ(vorn::SDK::init(0, vorn::LOG_ALL_LEVELS), vorn::STATUS_OK);
  }
};

}  // namespace sdktest
