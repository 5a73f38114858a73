// Letters a volume may not show: a network drive of the session hiding the
// letter the mount manager gave a volume, and a machine that keeps
// MountedDevices from users who are not administrators.
#include "machine_fixture.h"
#include "platform/FileNamespace.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace {

using machinetest::MachineTest;
using machinetest::kernel32;

// Sets up two situations in which a program cannot simply look up a volume's letter, and checks
// what the Windows calls then answer. In the first, a mapped network drive and a plugged volume
// share D:, and the volume is moved to E: through its mount point. In the second, profile switches
// decide whether a registry key opens. Both tests use the default machine and change it while it
// runs.
class NetworkLetter : public MachineTest {};

TEST_F(NetworkLetter, ANetworkDriveHidesAVolumeUntilItsMountPointIsDeleted) {
  ASSERT_TRUE(machine().files().mapNetworkDrive(L'D'));
  sim::Drive drive(sim::DriveDescription::other());
  sim::MachinePlug plug(drive);
  EXPECT_EQ(plug.letter(0), L'D') << "the mount manager does not see the session's drives";
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_REMOTE);
  EXPECT_EQ(GetFileAttributesW(L"D:\\"), INVALID_FILE_ATTRIBUTES);
  // Bit 0 stands for A:, so bit 3 is D:.
  EXPECT_NE(GetLogicalDrives() & (1u << 3), 0u);

  const auto volumeName = kernel32<BOOL (*)(LPCWSTR, LPWSTR, DWORD)>("GetVolumeNameForVolumeMountPointW");
  const auto deleteMountPoint = kernel32<BOOL (*)(LPCWSTR)>("DeleteVolumeMountPointW");
  const auto setMountPoint = kernel32<BOOL (*)(LPCWSTR, LPCWSTR)>("SetVolumeMountPointW");
  WCHAR name[MAX_PATH];
  // The volume's name must be fetched while D: is still its mount point, because setMountPoint
  // below needs it to give the volume E:.
  ASSERT_TRUE(volumeName(L"D:\\", name, MAX_PATH)) << "the hidden volume keeps its mount point";
  ASSERT_TRUE(deleteMountPoint(L"D:\\"));
  EXPECT_EQ(plug.letter(0), 0) << "the hidden volume is unmounted";
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_REMOTE) << "the network drive stays";
  ASSERT_TRUE(setMountPoint(L"E:\\", name));
  EXPECT_EQ(plug.letter(0), L'E');
  EXPECT_EQ(GetDriveTypeW(L"E:\\"), DRIVE_REMOVABLE);
  ASSERT_TRUE(machine().files().unmapNetworkDrive(L'D'));
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_NO_ROOT_DIR);
}

TEST_F(NetworkLetter, ALockedDownMachineKeepsMountedDevicesFromUsers) {
  const struct {
    bool adminOnly;
    bool administrator;
    LSTATUS expected;
  } cases[] = {{true, false, ERROR_ACCESS_DENIED}, {true, true, ERROR_SUCCESS}, {false, false, ERROR_SUCCESS}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.adminOnly << c.administrator);
    machine().profile().mountedDevicesAdminOnly = c.adminOnly;
    machine().profile().administrator = c.administrator;
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\MountedDevices", 0, KEY_READ, &key), c.expected);
    if (key) RegCloseKey(key);
    HKEY system = nullptr;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM", 0, KEY_READ, &system), ERROR_SUCCESS);
    // Reset because the handle may just have been closed; if the next open fails and leaves the
    // variable alone, the check below would close it twice.
    key = nullptr;
    // Opens the same key relative to its parent and in lower case, so the rule cannot hang on one
    // spelling of the path.
    EXPECT_EQ(RegOpenKeyExW(system, L"mounteddevices", 0, KEY_READ, &key), c.expected) << "by any path";
    if (key) RegCloseKey(key);
    RegCloseKey(system);
  }
  machine().profile().administrator = true;
}

}  // namespace
