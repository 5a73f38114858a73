// The older family's pulse on Windows Vista: a failing disk update does not
// stop it.
#include <gtest/gtest.h>

#include "KavUtilsFixture.h"
#include "win/IoControl.h"

namespace {

using namespace vorn;

class KavPulseOnVista : public kavtest::KavUtilsFixture {
 protected:
  platform::OsProfile profile() const override { return platform::OsProfile::windowsVista(); }
};

TEST_F(KavPulseOnVista, APulseIsSentThoughTheUpdateFails) {
  CUFDImpl* device = plugged("4.30");
  ASSERT_NE(device, nullptr);
  failDiskUpdates(ERROR_INVALID_FUNCTION);
  m_kav->journal().clear();
  platform::Machine::instance().volumes().clearControls();
  EXPECT_TRUE(utils(*device).pulse());
  EXPECT_EQ(commands(0x043), 1u);
  // Before and after the pulse, both refused.
  std::size_t updates = 0;
  for (const platform::VolumeControl& control : platform::Machine::instance().volumes().controls()) {
    if (control.code != IOCTL_DISK_UPDATE_PROPERTIES) continue;
    ++updates;
    EXPECT_EQ(control.error, static_cast<DWORD>(ERROR_INVALID_FUNCTION));
  }
  EXPECT_EQ(updates, 2u);
}

}  // namespace
