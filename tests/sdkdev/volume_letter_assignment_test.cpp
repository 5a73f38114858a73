// Drive-letter assignment for a USB storage volume that arrived without a
// letter: the first free letter and the broadcast to other programs, no
// free letter, a current root that fits, network letters, and a user
// without rights.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "SdkMachineTest.h"
#include "platform/DeviceNotifier.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/OsProfile.h"
#include "platform/PlugAndPlay.h"
#include "platform/VolumeManager.h"
#include "platform/WindowHostProcess.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "usbinfo/AssignVolumeDriveLetter.h"

namespace {

using namespace vorn;

// Exercises AssignVolumeDriveLetter on a simulated machine: a test plugs a drive, arranges which
// letters are taken, makes the call and reads the outcome back through the volume manager and the
// Win32 drive calls. Letters are made scarce by mapping network drives, which occupy a letter or
// hide the volume already under it. rootOf gives the "E:\" form that the drive-type call, the
// mount points and the function's own result share, so the helpers and the comparisons build on
// it.
std::wstring rootOf(WCHAR letter) { return {letter, L':', L'\\'}; }

class VolumeLetterAssignment : public sdktest::SdkMachineTest {
 protected:
  static platform::VolumeManager& volumes() { return platform::Machine::instance().volumes(); }
  // Waits for plug-and-play to settle before looking up the volume of LUN 0. When there is none it
  // returns an empty VolumeInfo, so the test reaches its next check instead of throwing.
  static platform::VolumeInfo removableOf(const sim::MachinePlug& plug) {
    EXPECT_TRUE(platform::Machine::instance().plugAndPlay().waitIdle());
    return volumes().volumeOf(plug.id(), 0).value_or(platform::VolumeInfo{});
  }
  // Takes the volume's letter away, as a mount manager without one leaves it.
  static void dropLetter(const platform::VolumeInfo& volume) {
    // A failed ASSERT leaves just this helper; the calling test carries on with the failure
    // recorded.
    ASSERT_NE(volume.letter, 0);
    ASSERT_EQ(volumes().deleteMountPoint(rootOf(volume.letter)), 0u);
  }
  static WCHAR firstFreeLetter() {
    // The search begins at C, so A and B are not considered. A letter under a network drive has a
    // root and counts as taken.
    for (WCHAR letter = L'C'; letter <= L'Z'; ++letter)
      if (GetDriveTypeW(rootOf(letter).c_str()) == DRIVE_NO_ROOT_DIR) return letter;
    // Zero means that no letter is free, which also ends the loops that fill up the alphabet.
    return 0;
  }
  static std::wstring volumeAt(WCHAR letter) {
    std::wstring name;
    // A failed lookup becomes an empty name, so callers can compare with a volume's name without a
    // separate error check.
    return volumes().volumeName(rootOf(letter), name) == 0 ? name : L"";
  }
};

TEST_F(VolumeLetterAssignment, ALetterlessVolumeGetsTheFirstFreeLetterAndOtherProgramsHearOfIt) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  const platform::VolumeInfo volume = removableOf(plug);
  dropLetter(volume);
  // Dropping the letter may have made it the first free one. If that was E, E now becomes a
  // network drive and a later letter is expected, so merely restoring the old letter would fail
  // the test.
  platform::Machine::instance().files().mapNetworkDrive(firstFreeLetter());
  const WCHAR expected = firstFreeLetter();
  // The plug's own broadcasts must not reach the window made for the assignment's.
  platform::DeviceNotifier::instance().waitDelivered();
  platform::WindowHostProcess other(0x5100);
  const HWND window = other.createWindow({});

  std::wstring root;
  // The null argument means that no current root is offered, so a letter must be chosen.
  ASSERT_TRUE(AssignVolumeDriveLetter(volume.interfacePath.c_str(), nullptr, root));
  EXPECT_EQ(root, rootOf(expected));
  EXPECT_EQ(volumeAt(expected), volume.name);

  // The broadcast reaches the other process's window asynchronously, hence the wait before its log
  // is read.
  ASSERT_TRUE(other.waitForMessages(window, 1, 10000));
  const auto received = other.received(window);
  const auto arrival = std::find_if(received.begin(), received.end(), [](const auto& m) {
    return m.message == WM_DEVICECHANGE && m.wParam == DBT_DEVICEARRIVAL;
  });
  ASSERT_NE(arrival, received.end());
  // Three DWORDs, the unit mask and a WORD of flags take 18 bytes, padded to 20. The check comes
  // before memcpy so that the copy cannot run past the received data.
  ASSERT_EQ(arrival->data.size(), 20u);
  DEV_BROADCAST_VOLUME broadcast{};
  std::memcpy(&broadcast, arrival->data.data(), sizeof broadcast);
  EXPECT_EQ(broadcast.dbcv_devicetype, DBT_DEVTYP_VOLUME);
  // Bit 0 stands for A, so letter E would give 1 << 4, or 0x10.
  EXPECT_EQ(broadcast.dbcv_unitmask, DWORD{1} << (expected - L'A'));
  EXPECT_EQ(broadcast.dbcv_flags, DBTF_MEDIA);
}

TEST_F(VolumeLetterAssignment, WithoutAFreeLetterNothingChanges) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  const platform::VolumeInfo volume = removableOf(plug);
  const WCHAR cd = volumes().volumeOf(plug.id(), 1)->letter;
  dropLetter(volume);
  // Mapping a letter takes it out of the free ones, so the loop moves on and ends when
  // firstFreeLetter returns 0.
  for (WCHAR letter = firstFreeLetter(); letter; letter = firstFreeLetter())
    platform::Machine::instance().files().mapNetworkDrive(letter);
  // The snapshot is taken after the network drives are mapped, so a difference below can come just
  // from the call.
  const DWORD drives = GetLogicalDrives();
  std::wstring root;
  EXPECT_FALSE(AssignVolumeDriveLetter(volume.interfacePath.c_str(), nullptr, root));
  EXPECT_EQ(GetLogicalDrives(), drives);
  EXPECT_EQ(GetDriveTypeW(rootOf(cd).c_str()), static_cast<UINT>(DRIVE_CDROM));
  EXPECT_EQ(volumes().volumeOf(plug.id(), 0)->letter, 0);
}

TEST_F(VolumeLetterAssignment, ACurrentRootOfTheVolumesKindIsKept) {
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  // LUN 0 is the removable volume and LUN 1 the CD; a fitting root must be kept for both kinds.
  for (std::uint8_t lun : {0, 1}) {
    SCOPED_TRACE(lun);
    const platform::VolumeInfo volume = volumes().volumeOf(plug.id(), lun).value();
    const std::wstring current = rootOf(volume.letter);
    std::wstring root;
    ASSERT_TRUE(AssignVolumeDriveLetter(volume.interfacePath.c_str(), current.c_str(), root));
    EXPECT_EQ(root, current);
    EXPECT_EQ(volumes().volumeOf(plug.id(), lun)->letter, volume.letter);
  }
}

TEST_F(VolumeLetterAssignment, OnlyTheNetworkLetterThatHidesTheVolumeGivesItUp) {
  sim::Drive hidden(sim::DriveDescription::kav());
  sim::MachinePlug hiddenPlug(hidden);
  const platform::VolumeInfo other = removableOf(hiddenPlug);
  platform::FileNamespace& files = platform::Machine::instance().files();
  // The volume keeps its letter in the volume manager, but the letter's root now shows the network
  // drive.
  ASSERT_TRUE(files.mapNetworkDrive(other.letter));

  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  const platform::VolumeInfo volume = removableOf(plug);
  ASSERT_TRUE(files.mapNetworkDrive(volume.letter));
  // Asked for after both mappings, so neither hidden letter can be the expected one.
  const WCHAR expected = firstFreeLetter();
  std::wstring root;
  ASSERT_TRUE(AssignVolumeDriveLetter(volume.interfacePath.c_str(), nullptr, root));
  EXPECT_EQ(root, rootOf(expected));
  EXPECT_EQ(volumeAt(expected), volume.name);

  // With the network drive gone, the letter shows what lies beneath it: the other volume must
  // still be there.
  ASSERT_TRUE(files.unmapNetworkDrive(other.letter));
  EXPECT_EQ(GetDriveTypeW(rootOf(other.letter).c_str()), static_cast<UINT>(DRIVE_REMOVABLE))
      << "the other drive's volume stayed under its network letter";
  ASSERT_TRUE(files.unmapNetworkDrive(volume.letter));
  // The assigned volume moved to its new letter rather than gaining a second one, so its old
  // letter must no longer lead to it.
  EXPECT_NE(volumeAt(volume.letter), volume.name);
}

TEST_F(VolumeLetterAssignment, AUserWithoutRightsGivesNoLetter) {
  platform::OsProfile user;
  user.administrator = false;
  // Rights belong to the machine's profile, so the reset has to come before the drive is plugged
  // in.
  resetTo(user);
  // The volume arrives hidden under a network letter; then one is free.
  platform::FileNamespace& files = platform::Machine::instance().files();
  for (WCHAR letter = firstFreeLetter(); letter; letter = firstFreeLetter()) files.mapNetworkDrive(letter);
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  const platform::VolumeInfo volume = removableOf(plug);
  // Confirms the starting state: the volume has a letter, but a network drive covers it.
  ASSERT_EQ(GetDriveTypeW(rootOf(volume.letter).c_str()), static_cast<UINT>(DRIVE_REMOTE));
  // Freeing Z rules out a shortage of letters as the reason for the refusal below.
  ASSERT_TRUE(files.unmapNetworkDrive(L'Z'));
  std::wstring root;
  EXPECT_FALSE(AssignVolumeDriveLetter(volume.interfacePath.c_str(), nullptr, root));
  EXPECT_EQ(volumes().volumeOf(plug.id(), 0)->letter, volume.letter);
  EXPECT_EQ(GetDriveTypeW(L"Z:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

}  // namespace
