// Volume and disk controls: what a lock refuses and what refuses a lock, the
// file system's stale view of raw writes until a dismount, medium changes,
// the geometry, and the record of controls and shell notifications.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "machine_fixture.h"
#include "platform/ShellNotifications.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"

namespace {

using machinetest::MachineTest;

// Checks how locks, dismounts, raw writes and medium changes act on a mounted volume. SetUp()
// makes a drive whose LUN 0 has this many sectors, and plugWith() fills it with a FAT image and
// plugs it, so the disk is at D in every test. The images come from mkfs.fat and mtools, which
// also supply the free space that the machine's figures are compared with. Tests reach the volume
// by two ways, through Windows calls and directly through the drive object, and the difference
// shows what the file system has cached.
constexpr std::uint64_t kDiskSectors = 8192;  // 4 MiB

// Returns what the command printed, with its error messages merged in; the exit status is not
// passed on. If the shell cannot be started, the result is empty.
std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen((command + " 2>&1").c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) output += line;
    ::pclose(pipe);
  }
  return output;
}

// A FAT image of the test disk's size made by mkfs.fat, holding `fileBytes`
// bytes in BIG.BIN when not 0.
std::vector<BYTE> fatImage(const std::filesystem::path& folder, const std::string& name, std::size_t fileBytes) {
  const auto image = folder / (name + ".img");
  // mkfs.fat -C creates the file itself and refuses one that exists already.
  std::filesystem::remove(image);
  // The size is given in blocks of 1024 bytes, two sectors each: 8192 / 2 = 4096 blocks, or 4 MiB.
  // The -i option fixes the serial number, so it is the same in every image.
  run("mkfs.fat -C -i 12345678 " + image.string() + " " + std::to_string(kDiskSectors / 2));
  if (fileBytes) {
    const auto file = folder / "big.bin";
    std::ofstream(file, std::ios::binary) << std::string(fileBytes, 'x');
    run("mcopy -i " + image.string() + " " + file.string() + " ::BIG.BIN");
  }
  std::ifstream in(image, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// Free bytes of an image as mtools counts them.
ULONGLONG mtoolsFreeBytes(const std::vector<BYTE>& bytes, const std::filesystem::path& folder) {
  const auto image = folder / "check.img";
  std::ofstream(image, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string listing = run("mdir -i " + image.string() + " ::");
  std::smatch match;
  std::string digits;
  // mdir groups the digits with blanks, as in "1 234 567 bytes free". The pattern accepts blanks,
  // and the loop drops them before the conversion.
  if (std::regex_search(listing, match, std::regex(R"(([\d ]+) bytes free)"))) {
    for (char c : match[1].str())
      if (c != ' ') digits += c;
  }
  // 0 also stands for a listing without such a figure, so callers should compare the result with
  // something.
  return digits.empty() ? 0 : std::stoull(digits);
}

// Owns the drive and its plug for one test. SetUp() does not plug the drive, so that a test can
// first change its state, as the one without a medium does.
class VolumeControls : public MachineTest {
 protected:
  void SetUp() override {
    MachineTest::SetUp();
    // The process id keeps test processes that run at the same time out of each other's images.
    m_folder = std::filesystem::temp_directory_path() / ("volume-controls-" + std::to_string(::getpid()));
    std::filesystem::create_directories(m_folder);
    sim::DriveDescription description = sim::DriveDescription::q5();
    // Only LUN 0 is replaced; the CD at LUN 1 stays and gets E.
    description.luns[0] = sim::LunDescription::removable(kDiskSectors);
    m_drive = std::make_unique<sim::Drive>(description);
  }
  void TearDown() override {
    // The plug was made from the drive and must go before it.
    m_plug.reset();
    m_drive.reset();
    std::filesystem::remove_all(m_folder);
  }

  void plugWith(const std::vector<BYTE>& image) {
    // Written before plugging, so the machine finds a complete file system when it first looks.
    ASSERT_TRUE(m_drive->writeLun(0, 0, image));
    m_plug = std::make_unique<sim::MachinePlug>(*m_drive);
    ASSERT_EQ(m_plug->letter(0), L'D');
  }

  std::filesystem::path m_folder;
  std::unique_ptr<sim::Drive> m_drive;
  std::unique_ptr<sim::MachinePlug> m_plug;
};

TEST_F(VolumeControls, ALockedVolumeRefusesOtherOpenersUntilItsHandleLetsGo) {
  plugWith(fatImage(m_folder, "empty", 0));
  HANDLE locker = machinetest::openVolume(L'D');
  ASSERT_TRUE(machinetest::control(locker, FSCTL_LOCK_VOLUME));

  EXPECT_EQ(machinetest::openVolume(L'D'), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // The lock covers paths on the volume as well as opens of the volume itself.
  EXPECT_EQ(GetFileAttributesW(L"D:\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  // An open without data access is no opener of the data.
  HANDLE query = machinetest::openVolume(L'D', 0);
  ASSERT_NE(query, INVALID_HANDLE_VALUE);
  // A lock belongs to the handle that took it; for another handle the volume does not count as
  // locked.
  EXPECT_FALSE(machinetest::control(query, FSCTL_UNLOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_FALSE(machinetest::control(query, FSCTL_LOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(query);

  ASSERT_TRUE(machinetest::control(locker, FSCTL_UNLOCK_VOLUME));
  HANDLE other = machinetest::openVolume(L'D');
  ASSERT_NE(other, INVALID_HANDLE_VALUE);
  EXPECT_NE(GetFileAttributesW(L"D:\\"), INVALID_FILE_ATTRIBUTES);
  // Another handle with data access refuses the lock.
  EXPECT_FALSE(machinetest::control(locker, FSCTL_LOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(other);

  // Works again as soon as the other data handle is closed.
  ASSERT_TRUE(machinetest::control(locker, FSCTL_LOCK_VOLUME));
  CloseHandle(locker);  // the lock ends with its handle
  HANDLE again = machinetest::openVolume(L'D');
  EXPECT_NE(again, INVALID_HANDLE_VALUE);
  CloseHandle(again);
}

TEST_F(VolumeControls, OpenFilesAndTheCurrentDirectoryRefuseALock) {
  plugWith(fatImage(m_folder, "empty", 0));
  HANDLE volume = machinetest::openVolume(L'D');
  // Opened after the volume handle, so the open file is what stands in the way of the lock.
  HANDLE file = CreateFileW(L"D:\\NOTE.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_FALSE(machinetest::control(volume, FSCTL_LOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(file);

  // Being the current directory is enough to refuse the lock, with no file open; moving to C:
  // releases it.
  ASSERT_TRUE(SetCurrentDirectoryW(L"D:\\"));
  EXPECT_FALSE(machinetest::control(volume, FSCTL_LOCK_VOLUME));
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
  EXPECT_TRUE(machinetest::control(volume, FSCTL_LOCK_VOLUME));
  CloseHandle(volume);
}

TEST_F(VolumeControls, RawWritesStayUnseenUntilTheVolumeIsDismounted) {
  const std::vector<BYTE> empty = fatImage(m_folder, "empty", 0);
  const std::vector<BYTE> full = fatImage(m_folder, "full", 1024 * 1024);
  const ULONGLONG emptyFree = mtoolsFreeBytes(empty, m_folder), fullFree = mtoolsFreeBytes(full, m_folder);
  // If both images had the same free space, the later checks could not tell the old view from the
  // new one.
  ASSERT_GT(emptyFree, fullFree);
  plugWith(empty);

  ULARGE_INTEGER free{};
  // This first query also mounts the volume. Without it there would be no earlier view for the raw
  // writes to leave stale.
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"D:\\", nullptr, nullptr, &free)) << GetLastError();
  EXPECT_EQ(free.QuadPart, emptyFree);

  // The other image, written the way the SDK formats: raw, through pass-through.
  HANDLE volume = machinetest::openVolume(L'D');
  std::vector<BYTE> chunk;
  // 64 writes of 128 sectors, 64 KiB each; the last one starts at sector 8064.
  for (DWORD sector = 0; sector < kDiskSectors; sector += 128) {
    chunk.assign(full.begin() + sector * 512, full.begin() + (sector + 128) * 512);
    ASSERT_TRUE(machinetest::direct(volume, machinetest::write10(sector, 128), SCSI_IOCTL_DATA_OUT, chunk).ok);
  }
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"D:\\", nullptr, nullptr, &free));
  EXPECT_EQ(free.QuadPart, emptyFree) << "the mounted view is what was read before";

  // Drops the cached view, and the next query reads the medium anew. No lock is taken first.
  ASSERT_TRUE(machinetest::control(volume, FSCTL_DISMOUNT_VOLUME));
  ASSERT_TRUE(GetDiskFreeSpaceExW(L"D:\\", nullptr, nullptr, &free));
  EXPECT_EQ(free.QuadPart, fullFree);
  EXPECT_NE(GetFileAttributesW(L"D:\\BIG.BIN"), INVALID_FILE_ATTRIBUTES);
  CloseHandle(volume);
}

TEST_F(VolumeControls, AMediumChangeFailsFilesOfTheOldMediumAndShowsTheNewOne) {
  const std::vector<BYTE> full = fatImage(m_folder, "full", 1024 * 1024);
  plugWith(fatImage(m_folder, "empty", 0));
  HANDLE file = CreateFileW(L"D:\\NOTE.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();

  // Changes the medium behind the machine's back. The content and the write protection are in
  // place before the unit attention reports the change, so the first access after it finds the new
  // state.
  ASSERT_TRUE(m_drive->writeLun(0, 0, full));
  m_drive->setWriteProtected(0, true);
  m_drive->raiseUnitAttention(0);
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(file, "old medium", 10, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  CloseHandle(file);
  // Reads back the whole unit, because a late flush of the old file could land anywhere on it.
  std::vector<BYTE> stored(full.size());
  ASSERT_TRUE(m_drive->readLun(0, 0, stored));
  EXPECT_TRUE(stored == full) << "nothing of the old medium's file reached the new one";

  EXPECT_NE(GetFileAttributesW(L"D:\\BIG.BIN"), INVALID_FILE_ATTRIBUTES) << GetLastError();
  EXPECT_EQ(CreateFileW(L"D:\\NEW.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_WRITE_PROTECT)) << "the protection is read again";
}

TEST_F(VolumeControls, ARemovableUnitWithoutMediumKeepsItsLetterAndIsNotReady) {
  // Before plugging, so the volume gets its letter although no medium was ever seen. The image can
  // still be written, since that goes directly to the drive.
  m_drive->setNotReady(0);
  plugWith(fatImage(m_folder, "full", 1024 * 1024));
  ULARGE_INTEGER free{};
  EXPECT_FALSE(GetDiskFreeSpaceExW(L"D:\\", nullptr, nullptr, &free));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  EXPECT_EQ(GetFileAttributesW(L"D:\\BIG.BIN"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));

  // Ends the not-ready state too: the image written before plugging can now be read.
  m_drive->raiseUnitAttention(0);
  EXPECT_NE(GetFileAttributesW(L"D:\\BIG.BIN"), INVALID_FILE_ATTRIBUTES) << GetLastError();
  // Taken out again: the mounted view goes with it.
  m_drive->setNotReady(0);
  EXPECT_EQ(GetFileAttributesW(L"D:\\BIG.BIN"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
}

TEST_F(VolumeControls, LoginsOfAWholeDomainPrivateAreaBringAndTakeTheVolume) {
  plugWith(fatImage(m_folder, "full", 1024 * 1024));
  // Sends a vendor command to the drive directly, past the machine, and returns its status, where
  // 0 is success. Empty data means a command without a data phase.
  const auto vendor = [&](std::uint16_t code, std::vector<std::uint8_t> data) {
    sim::VendorCommand command;
    command.code = code;
    command.direction = data.empty() ? sim::DataDirection::None : sim::DataDirection::Out;
    command.data = data;
    return m_drive->executeVendor(sim::Transport::Hid, {}, command).status;
  };
  std::vector<std::uint8_t> area = {0x00, 0x20, 0, 0};  // 8192 sectors: the whole domain
  // Four bytes of size are followed by sixteen bytes of 0x11, the same sixteen that the 0xA4
  // command presents below.
  area.resize(20, 0x11);
  ASSERT_EQ(vendor(0xA2, area), 0);
  EXPECT_EQ(GetFileAttributesW(L"D:\\BIG.BIN"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY)) << "no public part";

  ASSERT_EQ(vendor(0xA4, std::vector<std::uint8_t>(16, 0x11)), 0);
  EXPECT_NE(GetFileAttributesW(L"D:\\BIG.BIN"), INVALID_FILE_ATTRIBUTES) << GetLastError();
  HANDLE file = CreateFileW(L"D:\\NOTE.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  // The file stays open on purpose: its handle must fail once the area is closed again, just as
  // the path does.
  ASSERT_EQ(vendor(0xA5, {}), 0);
  DWORD written = 0;
  EXPECT_FALSE(WriteFile(file, "private", 7, &written, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  CloseHandle(file);
  EXPECT_EQ(GetFileAttributesW(L"D:\\BIG.BIN"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
}

TEST_F(VolumeControls, LockAndDismountNeedDataAccess) {
  plugWith(fatImage(m_folder, "empty", 0));
  // Opened with access 0, which is enough to send controls but not for this one.
  HANDLE query = machinetest::openVolume(L'D', 0);
  EXPECT_FALSE(machinetest::control(query, FSCTL_DISMOUNT_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  CloseHandle(query);
}

TEST_F(VolumeControls, GeometryOfDisksAndCds) {
  plugWith(fatImage(m_folder, "empty", 0));
  HANDLE disk = machinetest::openVolume(L'D');
  HANDLE cd = machinetest::openVolume(L'E');
  DISK_GEOMETRY geometry{};
  DWORD returned = 0;
  ASSERT_TRUE(
      DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned, nullptr));
  EXPECT_EQ(returned, sizeof geometry);
  EXPECT_EQ(geometry.MediaType, RemovableMedia);
  EXPECT_EQ(geometry.BytesPerSector, 512u);
  EXPECT_EQ(geometry.TracksPerCylinder * geometry.SectorsPerTrack, 255u * 63u);
  // A cylinder has 255 * 63 = 16065 sectors, more than the disk's 8192, so the division gives 0
  // cylinders.
  EXPECT_EQ(geometry.Cylinders.QuadPart, static_cast<LONGLONG>(kDiskSectors / (255 * 63)));

  ASSERT_TRUE(
      DeviceIoControl(cd, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned, nullptr));
  EXPECT_EQ(geometry.BytesPerSector, 2048u);
  // 64 * 32 = 2048 blocks a cylinder, so 4096 blocks make 2.
  EXPECT_EQ(geometry.Cylinders.QuadPart, static_cast<LONGLONG>(4096 / (64 * 32)));

  // One byte short: the call fails and does not return a part of the structure.
  EXPECT_FALSE(DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry - 1,
                               &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  // Comes last, because from here on the disk answers no geometry query.
  m_drive->setNotReady(0);
  EXPECT_FALSE(
      DeviceIoControl(disk, IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &geometry, sizeof geometry, &returned, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  CloseHandle(cd);
  CloseHandle(disk);
}

TEST_F(VolumeControls, ControlsAndShellNoticesAreRecorded) {
  plugWith(fatImage(m_folder, "empty", 0));
  HANDLE volume = machinetest::openVolume(L'D');
  const std::wstring name = machine().volumes().volumeOf(m_plug->id(), 0)->name;
  // Cleared after the open and the name lookup, so the record starts with the controls below.
  machine().volumes().clearControls();
  EXPECT_TRUE(machinetest::control(volume, IOCTL_DISK_UPDATE_PROPERTIES));
  EXPECT_TRUE(machinetest::control(volume, FSCTL_LOCK_VOLUME));
  // A second lock is refused even on the handle that holds the first, and refused controls are
  // recorded with their error.
  EXPECT_FALSE(machinetest::control(volume, FSCTL_LOCK_VOLUME));
  const std::vector<platform::VolumeControl> expected = {
      {IOCTL_DISK_UPDATE_PROPERTIES, L'D', name, ERROR_SUCCESS},
      {FSCTL_LOCK_VOLUME, L'D', name, ERROR_SUCCESS},
      {FSCTL_LOCK_VOLUME, L'D', name, ERROR_ACCESS_DENIED},
  };
  const auto controls = machine().volumes().controls();
  // Fatal, so the loop cannot index past a shorter list.
  ASSERT_EQ(controls.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(controls[i].code, expected[i].code);
    EXPECT_EQ(controls[i].letter, expected[i].letter);
    EXPECT_EQ(controls[i].name, expected[i].name);
    EXPECT_EQ(controls[i].error, expected[i].error);
  }
  CloseHandle(volume);

  SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_PATHW, L"D:\\", nullptr);
  // The null second item is recorded as an empty string.
  const std::vector<platform::ShellChange> shell = {{SHCNE_UPDATEDIR, SHCNF_PATHW, L"D:\\", L""}};
  EXPECT_EQ(machine().shellNotifications().changes(), shell);
}

TEST_F(VolumeControls, HandlesOfAVolumeThatWentAwayFail) {
  plugWith(fatImage(m_folder, "empty", 0));
  HANDLE volume = machinetest::openVolume(L'D');
  m_plug->unplug();
  EXPECT_FALSE(machinetest::control(volume, FSCTL_LOCK_VOLUME));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DEVICE_NOT_CONNECTED));
  // Not even once the drive is back: it is another volume.
  m_plug->plug();
  // TEST UNIT READY is six zero bytes and moves no data, so a failure comes from the handle and
  // not from a transfer.
  const BYTE testUnitReady[6] = {};
  EXPECT_FALSE(machinetest::buffered(volume, testUnitReady, SCSI_IOCTL_DATA_UNSPECIFIED, {}).ok);
  CloseHandle(volume);
}

}  // namespace
