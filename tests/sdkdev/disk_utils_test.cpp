// Taking a plugged drive's volumes away from the machine and giving them back:
// locks and dismounts as the machine records them, the current directory's
// moves, the handles handed out, and the CD door.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "CommandTestSupport.h"
#include "TestSupport.h"
#include "commands/DiskInterface.h"
#include "core/DeviceParams.h"
#include "core/SimpleSingleton.h"
#include "disk_image.h"
#include "logger/Log.h"
#include "platform/Machine.h"
#include "platform/VolumeManager.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "storage/CDDoor.h"
#include "storage/DiskUtilsImpl.h"
#include "traits/VendorDeviceTraitsQ5.h"
#include "transport/DeviceHandle.h"
#include "transport/VersionFactory.h"
#include "vorn/DiskUtils.h"

namespace {

namespace fs = std::filesystem;
using namespace vorn;

// Locks, dismounts and unlocks the volumes of a simulated drive through CDiskUtilsImpl and
// CDiskUtils, and checks the result from outside. plugDrive formats the removable LUN, plugs the
// drive, moves its two volumes to the letters a test wants and fills the device record that the
// calls take. Tests then compare three views: the handles returned, the controls the machine
// recorded, and whether another opener gets the volume. The constructor's flag decides who owns a
// handle that is given out, so many checks come in pairs, inside the object's scope and after it.
constexpr std::uint64_t kDiskSectors = 8192;  // 4 MiB
// Slots count the letters from A = 0, so E is 4 and G is 6.
constexpr DWORD E = 4, F = 5, G = 6;          // slots

std::wstring currentDirectory() {
  WCHAR directory[MAX_PATH + 1] = {};
  GetCurrentDirectoryW(MAX_PATH + 1, directory);
  return directory;
}

std::wstring windowsDirectory() {
  WCHAR directory[MAX_PATH + 1] = {};
  GetWindowsDirectoryW(directory, MAX_PATH + 1);
  return directory;
}

// Shares both reading and writing, so that a refusal comes from a lock on the volume and not from
// this call's own sharing mode.
HANDLE openVolume(WCHAR letter) {
  const std::wstring path = std::wstring(L"\\\\.\\") + letter + L":";
  return CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, 0, nullptr);
}

// Whether another opener with data access gets the volume.
bool othersMayOpen(WCHAR letter) {
  HANDLE other = openVolume(letter);
  if (other == INVALID_HANDLE_VALUE) return false;
  CloseHandle(other);
  return true;
}

// A Q5 drive (a FAT removable LUN and a CD LUN) plugged in, its volumes moved
// to the letters a test names, and the SDK's record of it.
class DiskUtils : public testing::Test {
 protected:
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset();
    platform::Machine::instance().clock().setScale(1000.0);
    // The process id and the test's name keep tests that run side by side from sharing images.
    m_folder = fs::temp_directory_path() /
               ("qb-disk-utils-" + std::to_string(::getpid()) + "-" +
                testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    sdktest::processLog().lines.clear();
  }
  // The current directory leaves the drive first, since a test may have ended inside it. The plug
  // goes before the drive, because it was built on a reference to it.
  void TearDown() override {
    SetCurrentDirectoryW(L"C:\\");
    plug.reset();
    drive.reset();
    fs::remove_all(m_folder);
  }

  // A FAT image of the removable LUN's size, holding NEW.TXT when `withFile`.
  std::vector<BYTE> fatImage(const std::string& name, bool withFile) const {
    const fs::path image = m_folder / (name + ".img");
    // mkfs.fat -C creates the image itself and refuses a file that exists.
    fs::remove(image);
    const std::string quoted = disktest::shellQuoted(image);
    // The size is given in blocks of 1 KiB, two sectors each: 8192 / 2 = 4096 blocks, or 4 MiB.
    disktest::ToolRun made = disktest::run("mkfs.fat -C " + quoted + " " + std::to_string(kDiskSectors / 2));
    EXPECT_EQ(made.status, 0) << made.output;
    if (withFile) {
      const fs::path file = m_folder / "new.txt";
      std::ofstream(file) << "new";
      made = disktest::run("mcopy -i " + quoted + " " + disktest::shellQuoted(file) + " ::NEW.TXT");
      EXPECT_EQ(made.status, 0) << made.output;
    }
    std::ifstream in(image, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  void plugDrive(WCHAR removable, WCHAR cd, sim::PlugOptions options = {}) {
    sim::DriveDescription description = sim::DriveDescription::q5();
    // Must stay the size that fatImage makes, since the images are written from sector 0 over the
    // whole LUN.
    description.luns[0] = sim::LunDescription::removable(kDiskSectors);
    drive = std::make_unique<sim::Drive>(description);
    // Written before the drive is plugged, so the machine meets a formatted volume from the start.
    ASSERT_TRUE(drive->writeLun(0, 0, fatImage("empty", false)));
    plug = std::make_unique<sim::MachinePlug>(*drive, options);
    auto& volumes = platform::Machine::instance().volumes();
    // Both names are read while the first letters still stand, and both letters are freed before a
    // new one is set. If the machine had given F to the removable volume and G to the CD, a test
    // asking for G and F would otherwise find each letter taken by the other volume.
    const std::wstring names[] = {volumes.volumeOf(plug->id(), 0)->name, volumes.volumeOf(plug->id(), 1)->name};
    for (std::uint8_t lun = 0; lun < 2; ++lun) ASSERT_EQ(volumes.deleteMountPoint(root(plug->letter(lun))), 0u);
    ASSERT_EQ(volumes.setMountPoint(root(removable), names[0]), 0u);
    ASSERT_EQ(volumes.setMountPoint(root(cd), names[1]), 0u);
    ASSERT_EQ(GetDriveTypeW(root(removable).c_str()), static_cast<UINT>(DRIVE_REMOVABLE));
    ASSERT_EQ(GetDriveTypeW(root(cd).c_str()), static_cast<UINT>(DRIVE_CDROM));
    record.setSerialNumber(L"Q5P0000000000001");
    record.setTraits(&traits);
    // One bit for each letter, counted from A: G and F give 0x40 | 0x20 = 0x60. The mask has to
    // follow the letters set above, as the disk calls get the drive's letters from this record.
    record.setDriveLetters(DWORD{1} << (removable - L'A') | DWORD{1} << (cd - L'A'));
    record.setInterfaceTypes(INTERFACE_REMOVABLE | INTERFACE_CDROM);
    record.setConnectionStatus(STATUS_OK);
  }

  static std::wstring root(WCHAR letter) { return {letter, L':', L'\\'}; }
  static std::vector<platform::VolumeControl> controls() { return platform::Machine::instance().volumes().controls(); }
  static void clearControls() { platform::Machine::instance().volumes().clearControls(); }
  // The controls that reached `letter`, by code.
  static std::vector<DWORD> controlsOf(WCHAR letter) {
    // Controls that failed are left out, so a missing code means that it did not succeed, not that
    // it was never tried.
    std::vector<DWORD> codes;
    for (const platform::VolumeControl& control : controls())
      if (control.letter == letter && control.error == ERROR_SUCCESS) codes.push_back(control.code);
    return codes;
  }

  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<sim::MachinePlug> plug;
  CVendorDeviceTraitsQ5 traits;
  CDeviceParams record;

 private:
  fs::path m_folder;
};

TEST_F(DiskUtils, ALockMovesTheCurrentDirectoryOffItsDriveAndUnlockOrDestructionBringsItBack) {
  plugDrive(L'E', L'F');
  ASSERT_TRUE(CreateDirectoryW(L"E:\\data", nullptr)) << GetLastError();
  for (const bool byUnlock : {true, false}) {
    SCOPED_TRACE(byUnlock ? "unlock" : "destruction");
    ASSERT_TRUE(SetCurrentDirectoryW(L"E:\\data"));
    {
      // The inner block ends the object's life before the last check of the round, which in the
      // destruction round is the only thing that brings the directory back.
      CDiskUtilsImpl utils(true);
      STATUS status = STATUS_ERROR;
      CDeviceHandle* locked = utils.lockVolume(status, E, record, 0);
      ASSERT_NE(locked, nullptr);
      EXPECT_EQ(status, STATUS_OK);
      EXPECT_EQ(locked->getDomainType(), static_cast<DWORD>(PATH_REMOVABLE));
      // A process holds its current directory open, and an open handle on the volume would stand
      // in the way of the lock.
      EXPECT_EQ(currentDirectory(), windowsDirectory());
      EXPECT_FALSE(othersMayOpen(L'E'));
      if (byUnlock) {
        EXPECT_TRUE(utils.unlockVolume(E));
        EXPECT_EQ(currentDirectory(), L"E:\\data");
        EXPECT_TRUE(othersMayOpen(L'E'));
        // Moves away once more after the unlock, so the check behind the block shows that the
        // destructor does not restore the directory a second time.
        ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
      }
    }
    EXPECT_EQ(currentDirectory(), byUnlock ? L"C:\\" : L"E:\\data");
  }
  EXPECT_GT(sdktest::timesLogged(L"CDiskUtilsImpl::lockVolume --- attempt to lock the E:\\ drive"), 0u);
  EXPECT_GT(sdktest::timesLogged(L"CDiskUtilsImpl::lockVolume --- ended (0: "), 0u);
}

TEST_F(DiskUtils, AFailedLockEmptiesItsSlotAndLeavesTheCurrentDirectory) {
  plugDrive(L'E', L'F');
  ASSERT_TRUE(CreateDirectoryW(L"E:\\data", nullptr));
  ASSERT_TRUE(SetCurrentDirectoryW(L"E:\\data"));
  // An open file refuses the lock.
  HANDLE file = CreateFileW(L"E:\\NOTE.TXT", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CDiskUtilsImpl utils(true);
  STATUS status = STATUS_OK;
  EXPECT_EQ(utils.lockVolume(status, E, record, 0), nullptr);
  EXPECT_EQ(status, STATUS_DEVICE_LOCK_FAILURE);
  EXPECT_EQ(currentDirectory(), L"E:\\data");
  // This and the unlock below would find something if the failed handle had stayed in its slot.
  EXPECT_EQ(utils.getLockedVolumeHandle(0), nullptr);
  EXPECT_FALSE(utils.unlockVolume(E));
  EXPECT_GT(sdktest::timesLogged(L"CDiskUtilsImpl::lockVolume --- ended (202: Device lock failure)"), 0u);
  CloseHandle(file);
}

TEST_F(DiskUtils, ALockAfterAnUnlockRefusesOtherOpenersAgain) {
  plugDrive(L'G', L'F');
  CDiskUtilsImpl utils(true);
  STATUS status = STATUS_ERROR;
  CDeviceHandle* first = utils.lockVolume(status, G, record, 0);
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(utils.unlockVolume(G));
  EXPECT_TRUE(othersMayOpen(L'G'));
  EXPECT_FALSE(utils.unlockVolume(G));  // not locked now

  clearControls();
  // The same handle comes back because an unlock leaves it in its slot. Locking again therefore
  // takes just the lock control.
  EXPECT_EQ(utils.lockVolume(status, G, record, 0), first);
  EXPECT_EQ(status, STATUS_OK);
  EXPECT_FALSE(othersMayOpen(L'G'));
  EXPECT_EQ(controlsOf(L'G'), std::vector<DWORD>{FSCTL_LOCK_VOLUME});
  // Locked already: no second control.
  EXPECT_EQ(utils.lockVolume(status, G, record, 0), first);
  EXPECT_EQ(controlsOf(L'G'), std::vector<DWORD>{FSCTL_LOCK_VOLUME});
}

TEST_F(DiskUtils, UmountDiskDismountsEachLetterOrOnlyTheRemovableOnes) {
  struct Case {
    bool removableOnly;
    std::vector<DWORD> cd;
  };
  const std::vector<DWORD> lockAndDismount = {FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME};
  for (const Case& c : {Case{true, {}}, Case{false, lockAndDismount}}) {
    SCOPED_TRACE(c.removableOnly ? "removable only" : "every letter");
    plugDrive(L'G', L'F');
    // Plugging and the round before also leave log lines and controls; both are cleared so that
    // the checks count this round only.
    sdktest::processLog().lines.clear();
    clearControls();
    {
      CDiskUtils utils(true);
      EXPECT_TRUE(utils.umountDisk(record, false, c.removableOnly));
      EXPECT_EQ(controlsOf(L'F'), c.cd);
      EXPECT_EQ(controlsOf(L'G'), lockAndDismount);
      // The note about the skipped CD must appear when only removable volumes are asked for, and
      // must be absent otherwise.
      EXPECT_EQ(sdktest::timesLogged(L"ignoring drive (F:\\)") > 0, c.removableOnly);
      EXPECT_GT(sdktest::timesLogged(L"CDiskUtilsImpl::umountVolume --- volume: \\\\.\\G:, unlock: no"), 0u);
      // The volumes stay locked for the caller.
      EXPECT_FALSE(othersMayOpen(L'G'));
      CDeviceHandle* removable = utils.getLockedVolumeHandle(PATH_REMOVABLE);
      ASSERT_NE(removable, nullptr);
      EXPECT_EQ(utils.getLockedVolumeHandleByLetter(L"G:\\"), removable);
      EXPECT_EQ(utils.getLockedVolumeHandle(PATH_CDROM) != nullptr, !c.removableOnly);
    }
    // The object was made to keep its handles, so its end releases the locks.
    EXPECT_TRUE(othersMayOpen(L'G'));
    // Unplugged here and not in TearDown, because the next round plugs a new drive on the same
    // letters.
    plug.reset();
    drive.reset();
  }
}

TEST_F(DiskUtils, WithUnlockEachVolumeIsGivenBackAfterItsDismount) {
  plugDrive(L'G', L'F');
  clearControls();
  CDiskUtils utils(true);
  EXPECT_TRUE(utils.umountDisk(record, true, true));
  // The order matters: the unlock comes last, so no other opener can get in between the lock and
  // the dismount.
  EXPECT_EQ(controlsOf(L'G'), (std::vector<DWORD>{FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME, FSCTL_UNLOCK_VOLUME}));
  EXPECT_TRUE(othersMayOpen(L'G'));
  EXPECT_GT(sdktest::timesLogged(L"unlock: yes"), 0u);
}

TEST_F(DiskUtils, ARemovableVolumeThatIsNotReadyIsLockedButNotDismounted) {
  plugDrive(L'G', L'F');
  drive->setNotReady(0);
  clearControls();
  CDiskUtils utils(true);
  // The lock taken here counts as done.
  EXPECT_TRUE(utils.umountDisk(record, false, true));
  // The list holds successful controls only, so this shows that no dismount went through while
  // umountDisk still returned true.
  EXPECT_EQ(controlsOf(L'G'), std::vector<DWORD>{FSCTL_LOCK_VOLUME});
}

TEST_F(DiskUtils, ARawWriteAfterLockAndDismountIsSeenByTheFileSystem) {
  plugDrive(L'G', L'F');
  // The file system has read the empty volume.
  EXPECT_EQ(GetFileAttributesW(L"G:\\NEW.TXT"), INVALID_FILE_ATTRIBUTES);
  const std::vector<BYTE> image = fatImage("full", true);
  {
    CDiskUtils utils(false);
    ASSERT_TRUE(utils.umountDisk(record, false, true));
    // The object was made with false, so the handle now belongs to the caller and must be closed
    // here. Declared after utils, it is destroyed before it.
    std::unique_ptr<CDeviceHandle> volume(utils.getLockedVolumeHandleByLetter(L"g:"));
    ASSERT_NE(volume, nullptr);
    CDiskInterface* disk = TSimpleSingleton<CVersionFactory, 1>::instance().getDiskInterface(*volume);
    ASSERT_NE(disk, nullptr);
    constexpr BYTE kChunk = 128;
    // 8192 sectors in chunks of 128 make 64 writes of 64 KiB. The count is a BYTE, so a chunk of
    // 256 would not fit.
    for (DWORD first = 0; first < kDiskSectors; first += kChunk)
      ASSERT_EQ(disk->writeSectors(*volume, image.data() + std::size_t{first} * 512, first, kChunk), STATUS_OK);
    // Still locked: the caller's handle holds the lock.
    EXPECT_FALSE(othersMayOpen(L'G'));
  }
  // The lookup before the write failed on the empty volume. It succeeds now only if the file
  // system reads the disk afresh instead of relying on what it knew.
  EXPECT_NE(GetFileAttributesW(L"G:\\NEW.TXT"), INVALID_FILE_ATTRIBUTES) << GetLastError();
}

TEST_F(DiskUtils, AHandedOutHandleLeavesItsSlotUnlessTheObjectKeepsIt) {
  plugDrive(L'G', L'F');
  for (const bool keep : {true, false}) {
    SCOPED_TRACE(keep ? "kept" : "handed over");
    std::unique_ptr<CDeviceHandle> owned;
    {
      CDiskUtilsImpl utils(keep);
      STATUS status = STATUS_ERROR;
      CDeviceHandle* locked = utils.lockVolume(status, G, record, 0);
      ASSERT_NE(locked, nullptr);
      EXPECT_EQ(utils.getLockedVolumeHandle(PATH_CDROM), nullptr);
      CDeviceHandle* given = utils.getLockedVolumeHandle(0);
      EXPECT_EQ(given, locked);
      // Owned only in the round where the object gives the handle up; taking it in the other round
      // would close it twice.
      if (!keep) owned.reset(given);
      // A kept handle is handed out again; a handed-over one is gone from the object.
      EXPECT_EQ(utils.getLockedVolumeHandleByLetter(L"g:"), keep ? locked : nullptr);
      // Unlocking works through the slot, so it fails once the handle has been handed over, even
      // though the volume is still locked.
      EXPECT_EQ(utils.unlockVolume(G), keep);
    }
    // The object is gone; a handed-over handle still holds its lock.
    EXPECT_EQ(othersMayOpen(L'G'), keep);
    // Closing the handed-over handle ends its lock. In the kept round the pointer is empty and
    // this does nothing.
    owned.reset();
    EXPECT_TRUE(othersMayOpen(L'G'));
  }
}

TEST_F(DiskUtils, LettersAreFoundByTheFirstCharacterOfAPath) {
  plugDrive(L'G', L'F');
  CDiskUtils utils(true);
  ASSERT_TRUE(utils.umountDisk(record, false, false));
  // Case and whatever follows the first character do not matter, so G:\data leads to G.
  for (const wchar_t* path : {L"F:", L"f:\\", L"g", L"G:\\data"})
    EXPECT_NE(utils.getLockedVolumeHandleByLetter(path), nullptr) << path;
  // The device path fails although it names G, because its first character is a backslash. H is a
  // valid letter, but nothing is locked there.
  for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), L"", L"1:", L"\\\\.\\G:", L"H:"})
    EXPECT_EQ(utils.getLockedVolumeHandleByLetter(path), nullptr) << (path ? path : L"null");
  EXPECT_EQ(utils.getLockedVolumeHandleByLetter(L"F:")->getDomainType(), static_cast<DWORD>(PATH_CDROM));
}

TEST_F(DiskUtils, IndexesPastZAreRefused) {
  plugDrive(L'G', L'F');
  cmdtest::AssertLog checks;
  CDiskUtilsImpl utils(true);
  STATUS status = STATUS_OK;
  // LENGTH is one past the last slot, the smallest index that must be refused.
  EXPECT_EQ(utils.lockVolume(status, CDiskUtilsImpl::LENGTH, record, 0), nullptr);
  EXPECT_NE(status, STATUS_OK);
  EXPECT_FALSE(utils.unlockVolume(CDiskUtilsImpl::LENGTH));
  EXPECT_FALSE(utils.umountVolume(CDiskUtilsImpl::LENGTH, record, false));
  // One failed check for each of the three calls, in call order. The texts are compared literally,
  // so the missing spaces in the third one count.
  EXPECT_EQ(checks.expressions(),
            (std::vector<std::wstring>{L"nIndex < CDiskUtilsImpl::LENGTH", L"nIndex < CDiskUtilsImpl::LENGTH",
                                       L"nIndex<CDiskUtilsImpl::LENGTH"}));
}

TEST_F(DiskUtils, TheCdDoorOpensOnlyForACdLetter) {
  // The drive would bring the CD back after a day.
  plugDrive(L'G', L'F', {.cdReturnMs = 24 * 3600 * 1000});
  // G exists but is no CD, and Q has no volume from this drive; both must be refused before the
  // real CD letter is tried.
  EXPECT_FALSE(EjectCDDrive(L"G:\\"));
  EXPECT_FALSE(EjectCDDrive(L"Q:"));
  EXPECT_TRUE(EjectCDDrive(L"F:\\"));
  // The ejection has to show on both sides: LUN 1 of the drive is no longer ready, and the machine
  // finds no root directory under F.
  EXPECT_EQ(drive->lunStatus(1).ready, sim::ReadyState::NotReady);
  EXPECT_EQ(GetDriveTypeW(L"F:\\"), static_cast<UINT>(DRIVE_NO_ROOT_DIR));
}

}  // namespace
