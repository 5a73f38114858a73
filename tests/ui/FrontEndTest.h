// What the front ends' tests share: a fresh machine for the fixture wizard,
// which runs on its program thread while a front end plays it.
#pragma once

#include <gtest/gtest.h>

#include "FixtureWizard.h"
#include "platform/Machine.h"
#include "platform/WindowManager.h"

namespace uitest {

class FrontEndTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    platform::WindowManager::instance().reset();
  }
  void TearDown() override { platform::WindowManager::instance().reset(); }
};

}  // namespace uitest
