// Drives that leave the bus and come back: after a detach-attach command or a
// detach fault, for good, and the CD that the door ejects and the drive
// presents again.
#include "machine_fixture.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace {

using machinetest::MachineTest;

constexpr BYTE kTestUnitReady[6] = {};

// The Q5 detach-attach command: leave the bus 0 ms after answering, come
// back after the drive's own delay.
BOOL sendDetachAttach(HANDLE volume) {
  const BYTE block[12] = {0xFF, 0x01, 0x01};
  std::array<BYTE, 12> words{};
  return machinetest::direct(volume, block, SCSI_IOCTL_DATA_OUT, words).ok;
}

class Reenumeration : public MachineTest {
 protected:
  sim::Drive m_drive{sim::DriveDescription::q5()};
};

TEST_F(Reenumeration, ADetachAttachCommandUnplugsAndPlugsAgain) {
  sim::MachinePlug plug(m_drive);
  HANDLE volume = machinetest::openVolume(L'D');
  ASSERT_TRUE(sendDetachAttach(volume));
  // Off the bus at once.
  const machinetest::Reply gone = machinetest::buffered(volume, kTestUnitReady, SCSI_IOCTL_DATA_UNSPECIFIED, {});
  EXPECT_FALSE(gone.ok);
  EXPECT_EQ(gone.error, static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  CloseHandle(volume);

  settle();
  EXPECT_TRUE(machine().plugAndPlay().present(plug.id()));
  EXPECT_EQ(plug.letter(0), L'D');
  EXPECT_EQ(plug.letter(1), L'E');
  volume = machinetest::openVolume(L'D');
  ASSERT_NE(volume, INVALID_HANDLE_VALUE);
  // Back with a power-on attention, then ready.
  machinetest::Reply back = machinetest::buffered(volume, kTestUnitReady, SCSI_IOCTL_DATA_UNSPECIFIED, {});
  ASSERT_TRUE(back.ok);
  EXPECT_EQ(back.status, 2);
  back = machinetest::buffered(volume, kTestUnitReady, SCSI_IOCTL_DATA_UNSPECIFIED, {});
  EXPECT_EQ(back.status, 0);
  CloseHandle(volume);
}

TEST_F(Reenumeration, ADriveAwayForGoodComesBackWhenAttached) {
  sim::MachinePlug plug(m_drive);
  m_drive.faults().add(sim::FaultRule::detach(0).onOpcode(0x00));
  HANDLE volume = machinetest::openVolume(L'D');
  EXPECT_FALSE(machinetest::buffered(volume, kTestUnitReady, SCSI_IOCTL_DATA_UNSPECIFIED, {}).ok);
  CloseHandle(volume);
  settle();
  EXPECT_FALSE(machine().plugAndPlay().present(plug.id()));
  EXPECT_EQ(plug.letter(0), 0);
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_NO_ROOT_DIR);

  plug.attach();
  EXPECT_EQ(plug.letter(0), L'D');
  EXPECT_TRUE(m_drive.attached());
}

TEST_F(Reenumeration, UnpluggingCancelsTheReturn) {
  {
    sim::MachinePlug plug(m_drive);
    // Away for a minute of machine time.
    m_drive.faults().add(sim::FaultRule::detach(60000).onOpcode(0x00));
    HANDLE volume = machinetest::openVolume(L'D');
    machinetest::buffered(volume, kTestUnitReady, SCSI_IOCTL_DATA_UNSPECIFIED, {});
    CloseHandle(volume);
  }
  settle();
  EXPECT_EQ(GetLogicalDrives(), 1u << 2);
  EXPECT_FALSE(m_drive.attached());
}

// MCI's view of the CD door of a drive letter.
MCIERROR openCdAudio(LPCWSTR element, MCIDEVICEID& id) {
  MCI_OPEN_PARMSW open{};
  open.lpstrDeviceType = L"CDAudio";
  open.lpstrElementName = element;
  const MCIERROR error = mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | (element ? MCI_OPEN_ELEMENT : 0),
                                         reinterpret_cast<DWORD_PTR>(&open));
  id = open.wDeviceID;
  return error;
}

MCIERROR setDoor(MCIDEVICEID id, DWORD flags) {
  MCI_SET_PARMS set{};
  return mciSendCommandW(id, MCI_SET, flags, reinterpret_cast<DWORD_PTR>(&set));
}

TEST_F(Reenumeration, TheDoorEjectsTheCdUntilItIsClosed) {
  // The drive would bring it back after a day.
  sim::MachinePlug plug(m_drive, {.cdReturnMs = 24 * 3600 * 1000});
  MCIDEVICEID id = 0;
  ASSERT_EQ(openCdAudio(L"E:\\", id), 0u);
  ASSERT_EQ(setDoor(id, MCI_SET_DOOR_OPEN), 0u);
  EXPECT_EQ(GetDriveTypeW(L"E:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(plug.letter(1), 0);
  EXPECT_EQ(GetDriveTypeW(L"D:\\"), DRIVE_REMOVABLE);
  EXPECT_EQ(m_drive.lunStatus(1).ready, sim::ReadyState::NotReady);
  // Opening it twice changes nothing.
  EXPECT_EQ(setDoor(id, MCI_SET_DOOR_OPEN), 0u);

  ASSERT_EQ(setDoor(id, MCI_SET_DOOR_CLOSED), 0u);
  EXPECT_EQ(plug.letter(1), L'E');
  // Presented again as a changed medium.
  EXPECT_EQ(m_drive.lunStatus(1).ready, sim::ReadyState::UnitAttention);
  EXPECT_EQ(mciSendCommandW(id, MCI_CLOSE, MCI_WAIT, 0), 0u);
}

TEST_F(Reenumeration, TheDrivePresentsAnEjectedCdAgainAfterItsDelay) {
  sim::MachinePlug plug(m_drive);
  MCIDEVICEID id = 0;
  // Without an element: the first CD drive.
  ASSERT_EQ(openCdAudio(nullptr, id), 0u);
  ASSERT_EQ(setDoor(id, MCI_SET_DOOR_OPEN), 0u);
  EXPECT_EQ(mciSendCommandW(id, MCI_CLOSE, 0, 0), 0u);
  settle();
  EXPECT_EQ(plug.letter(1), L'E');
  EXPECT_EQ(m_drive.lunStatus(1).ready, sim::ReadyState::UnitAttention);
}

TEST_F(Reenumeration, TheDoorRefusesWhatIsNoCdDrive) {
  sim::MachinePlug plug(m_drive);
  MCIDEVICEID id = 0;
  EXPECT_EQ(openCdAudio(L"D:", id), MCIERR_INVALID_FILE);
  EXPECT_EQ(openCdAudio(L"E:\\data", id), MCIERR_INVALID_FILE);
  MCI_OPEN_PARMSW open{};
  open.lpstrDeviceType = L"waveaudio";
  EXPECT_EQ(mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE, reinterpret_cast<DWORD_PTR>(&open)),
            MCIERR_INVALID_DEVICE_NAME);
  EXPECT_EQ(mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE, 0), MCIERR_NULL_PARAMETER_BLOCK);
  EXPECT_EQ(setDoor(77, MCI_SET_DOOR_OPEN), MCIERR_INVALID_DEVICE_ID);

  ASSERT_EQ(openCdAudio(L"e:", id), 0u);
  EXPECT_EQ(setDoor(id, MCI_SET_DOOR_OPEN | MCI_SET_DOOR_CLOSED), MCIERR_FLAGS_NOT_COMPATIBLE);
  EXPECT_EQ(setDoor(id, MCI_SET_DOOR_OPEN | MCI_NOTIFY), MCIERR_UNRECOGNIZED_KEYWORD);
  plug.unplug();
  EXPECT_EQ(setDoor(id, MCI_SET_DOOR_OPEN), MCIERR_HARDWARE);
  EXPECT_EQ(mciSendCommandW(id, MCI_CLOSE, 0, 0), 0u);
  EXPECT_EQ(mciSendCommandW(id, MCI_CLOSE, 0, 0), MCIERR_INVALID_DEVICE_ID);
}

}  // namespace
