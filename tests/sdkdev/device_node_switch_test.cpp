// Switching plugged drives' USB device nodes off and on by vendor id and
// serial: the drive leaves with its letters and comes back, and every
// refusal (unknown vendor, empty or partial serial, a veto) changes nothing.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "SdkMachineTest.h"
#include "TestSupport.h"
#include "platform/DeviceNotifier.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "platform/WindowManager.h"
#include "reconnect/DeviceNodeSwitch.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "vorn/SDK.h"

namespace {

using namespace vorn;

// Switches the nodes of simulated drives off and on and judges the outcome by the drive letter: a
// disabled drive's root is no longer a removable drive. DisableDevice and EnableDevice give 0 when
// the switch was made, and DisableDevice gives 2 when it was refused. Volumes come and go
// asynchronously, so a test calls settle() after plugging or switching before it relies on
// letters. The debug log shows how far an attempt got.
constexpr WORD Q5_VENDOR = 0x5135;
constexpr WORD Q5_PRODUCT = 0x0005;

// Drives built here differ in nothing but the serial, so the serial alone has to tell them apart.
sim::DriveDescription q5(const char* serial) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.identity.serial = serial;
  return description;
}

class DeviceNodeSwitchTest : public sdktest::SdkMachineTest {
 protected:
  platform::OsProfile profile() const override { return platform::OsProfile::windowsXP(2); }

  // Waits for the device changes first and then for the notices they raised; the other way round,
  // a notice raised late could be missed.
  static void settle() {
    ASSERT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
    platform::DeviceNotifier::instance().waitDelivered();
  }
  static bool reachable(WCHAR letter) {
    const WCHAR root[] = {letter, L':', L'\\', 0};
    // A letter without a volume gives another drive type, so a drive that has left counts as
    // unreachable.
    return GetDriveTypeW(root) == DRIVE_REMOVABLE;
  }
};

TEST_F(DeviceNodeSwitchTest, ADisabledDriveLeavesAndAnEnabledOneComesBackWithItsLetters) {
  sim::Drive drive(q5("Q5P0000000000001"));
  sim::MachinePlug plug(drive);
  settle();
  const WCHAR letter = plug.letter(0);
  ASSERT_NE(letter, 0);
  sdktest::DebugCapture capture;
  EXPECT_EQ(DisableDevice(Q5_VENDOR, Q5_PRODUCT, L"Q5P0000000000001"), 0);
  settle();
  EXPECT_FALSE(reachable(letter));
  EXPECT_EQ(capture.linesWith(L"EnumerateDevices1 -  Now try to disable device").size(), 1u);
  const auto lines = capture.linesWith(L": device disabled succeeded");
  ASSERT_EQ(lines.size(), 1u);
  // The log names the node by its instance path, built from the vendor id, the product id and the
  // serial in hexadecimal and plain text respectively.
  EXPECT_NE(lines[0].find(L"USB\\Vid_5135&Pid_0005\\Q5P0000000000001"), std::wstring::npos) << lines[0];

  EXPECT_EQ(EnableDevice(Q5_VENDOR, Q5_PRODUCT, L"q5p0000000000001"), 0) << "the serial without case";
  settle();
  // The plug is asked again, since the letter is assigned anew when the volume returns.
  EXPECT_EQ(plug.letter(0), letter);
  EXPECT_TRUE(reachable(letter));
  EXPECT_EQ(capture.linesWith(L": device enabled succeeded").size(), 1u);
}

TEST_F(DeviceNodeSwitchTest, RefusalsChangeNothing) {
  sim::Drive drive(q5("Q5P0000000000001"));
  sim::MachinePlug plug(drive);
  settle();
  const WCHAR letter = plug.letter(0);
  auto& pnp = platform::Machine::instance().plugAndPlay();
  const struct {
    const char* name;
    WORD vendor;
    const wchar_t* serial;
    bool vetoed;
    // Null where no particular log line is expected. Only the vetoed case finds its node and gets
    // as far as a failed switch.
    const wchar_t* line;
  } cases[] = {
      {"a vendor without Enum\\USB key", 0x1234, L"Q5P0000000000001", false, nullptr},
      {"an empty serial", Q5_VENDOR, L"", false, nullptr},
      {"no serial", Q5_VENDOR, nullptr, false, nullptr},
      {"a part of the serial", Q5_VENDOR, L"Q5P000000000000", false, nullptr},
      {"vetoed", Q5_VENDOR, L"Q5P0000000000001", true, L": device disabled failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sdktest::DebugCapture capture;
    pnp.setDisableVetoed(c.vetoed);
    EXPECT_EQ(DisableDevice(c.vendor, Q5_PRODUCT, c.serial), 2);
    settle();
    EXPECT_TRUE(reachable(letter));
    if (c.line) {
      EXPECT_EQ(capture.linesWith(c.line).size(), 1u);
    }
    // Lifted again so that the locked volume below is refused because of its lock and not because
    // of this veto.
    pnp.setDisableVetoed(false);
  }
  // A volume in use (locked) vetoes too.
  const WCHAR volume[] = {L'\\', L'\\', L'.', L'\\', letter, L':', 0};
  HANDLE open = CreateFileW(volume, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  DWORD returned = 0;
  // The lock lasts as long as the handle is open, so the switch is tried before the handle is
  // closed.
  ASSERT_TRUE(DeviceIoControl(open, FSCTL_LOCK_VOLUME, nullptr, 0, nullptr, 0, &returned, nullptr));
  EXPECT_EQ(DisableDevice(Q5_VENDOR, Q5_PRODUCT, L"Q5P0000000000001"), 2);
  CloseHandle(open);
  EXPECT_TRUE(reachable(letter));
}

TEST_F(DeviceNodeSwitchTest, ASerialThatStartsAnotherNamesOnlyItsOwnDrive) {
  sim::Drive shorter(q5("AB12")), longer(q5("AB123"));
  // The longer one first, so that a search by containment would take it.
  sim::MachinePlug pluggedLonger(longer);
  sim::MachinePlug pluggedShorter(shorter);
  settle();
  const WCHAR shortLetter = pluggedShorter.letter(0), longLetter = pluggedLonger.letter(0);
  EXPECT_EQ(DisableDevice(Q5_VENDOR, Q5_PRODUCT, L"AB12"), 0);
  settle();
  EXPECT_FALSE(reachable(shortLetter));
  EXPECT_TRUE(reachable(longLetter));
  EXPECT_EQ(EnableDevice(Q5_VENDOR, Q5_PRODUCT, L"AB12"), 0);
  settle();
  // The letter is read afresh because this test asks only that the drive is back, not under which
  // letter.
  EXPECT_TRUE(reachable(pluggedShorter.letter(0)));
}

}  // namespace
