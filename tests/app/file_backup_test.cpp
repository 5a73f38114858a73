// The wizard's backup, restore and cleanup on drives whose LUNs are host
// files: the user's tree goes onto the drive through the machine's files,
// the drive is wiped by a format, and the restored volume is read back with
// mtools and compared by md5sum with the tree it started from.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "DeviceManagerFixture.h"
#include "HeldCopy.h"
#include "LunFileTools.h"
#include "UserTree.h"
#include "platform/FileNamespace.h"
#include "platform/Utf.h"
#include "wizard/QBInstallWizard.h"

namespace {

namespace fs = std::filesystem;

using apptest::digests;
using apptest::filesNamed;
using apptest::manyFiles;
using apptest::userTree;

// The wizard with the members its jobs read and write open to the test.
class BackupWizard : public CQBInstallWizard {
 public:
  using CQBInstallWizard::m_activePage;
  using CQBInstallWizard::m_driveChanged;
  using CQBInstallWizard::m_keepBackup;
  using CQBInstallWizard::m_orgDomainInfo;
  using CQBInstallWizard::m_reconfigurationNeeded;
  using CQBInstallWizard::m_selectedDeviceID;
  using CQBInstallWizard::m_stopEvent;
};

class FileBackup : public apptest::DeviceManagerTest {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    const std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    m_folder = fs::path(QB_TEST_BINARY_DIR) / ("backup-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    DeviceManagerTest::TearDown();
    fs::remove_all(m_folder);
  }

  // A drive of those LUNs in files, listened to by a wizard that selected
  // it; its data domains formatted.
  BackupWizard& plugFormatted(std::vector<sim::LunDescription> luns) {
    sim::DriveDescription description = apptest::driveOf(apptest::Brand::Platform, "BACKUP0001");
    for (std::size_t i = 0; i < luns.size(); ++i) luns[i].file = m_folder / ("lun" + std::to_string(i) + ".img");
    description.luns = std::move(luns);
    plug(description);
    BackupWizard& wizard = listen<BackupWizard>();
    EXPECT_TRUE(waitForDevices(1));
    wizard.m_selectedDeviceID = wizard.GetConnectedDevices().front();
    wipe(wizard);
    return wizard;
  }
  void wipe(BackupWizard& wizard) {
    EXPECT_TRUE(waitForMountPoints(wizard.m_selectedDeviceID));
    EXPECT_TRUE(wizard.FormatDevice(wizard.m_selectedDeviceID));
    EXPECT_TRUE(waitForMountPoints(wizard.m_selectedDeviceID));
  }
  std::wstring mountPoint(BackupWizard& wizard, UINT index) {
    vorn::CDomainsContainer domains;
    wizard.GetDomains(wizard.m_selectedDeviceID, domains, vorn::DT_ALL);
    return index < domains.getDomainsNum() ? domains[index].getMountPoint() : L"";
  }

  // The tree in a host folder (the reference) and on the machine under `root`.
  fs::path writeTree(const std::vector<apptest::UserFile>& files, const std::wstring& root, const std::string& name) {
    return apptest::writeTree(files, root, m_folder / name);
  }
  // LUN `lun`'s volume (its first partition, or the whole file), checked by
  // fsck.fat and copied out with mtools.
  fs::path readBack(std::size_t lun) {
    const fs::path out = m_folder / ("out" + std::to_string(lun));
    apptest::readVolume(m_folder / ("lun" + std::to_string(lun) + ".img"),
                        m_folder / ("volume" + std::to_string(lun) + ".img"), out);
    return out;
  }

  static bool present(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
  static fs::path hostOf(const std::wstring& path) { return *platform::Machine::instance().files().hostPath(path); }
  // The reference of the files a held copy finished: those it came to before the held one.
  fs::path finished(const std::vector<apptest::UserFile>& files, const std::vector<std::wstring>& steps,
                    const std::wstring& source) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i + 1 < steps.size(); ++i)
      names.push_back(platform::toUtf8(steps[i].substr(source.size())));
    return apptest::writeReference(filesNamed(files, names), m_folder / "finished");
  }

  fs::path m_folder;
};

constexpr std::uint64_t kRemovable = 32 * 2048;  // 32 MiB of 512-byte sectors
constexpr std::uint64_t kCd = 2048;              // 4 MiB of 2048-byte blocks

TEST_F(FileBackup, OneDataDomainComesBackToTheRootAndItsBackupGoes) {
  BackupWizard& wizard = plugFormatted({sim::LunDescription::removable(kRemovable), sim::LunDescription::cd(kCd)});
  const fs::path reference = writeTree(userTree("one"), mountPoint(wizard, 0), "tree");
  ASSERT_TRUE(wizard.AreAllDrivesMounted());

  ASSERT_TRUE(wizard.DoFileBackup());
  ASSERT_EQ(wizard.GetBackupRecord().size(), 1u);
  EXPECT_EQ(wizard.GetBackupRecord()[0].index, 0u);
  const std::wstring folder = wizard.BackupFolder(0);
  EXPECT_EQ(wizard.GetBackupRecord()[0].folder, folder);
  EXPECT_TRUE(present(folder + L"\\notes.txt"));

  wizard.m_driveChanged = true;
  wipe(wizard);
  EXPECT_FALSE(present(mountPoint(wizard, 0) + L"notes.txt"));

  ASSERT_TRUE(wizard.DoFileRestore());
  EXPECT_TRUE(wizard.GetBackupRecord()[0].verified);
  EXPECT_EQ(digests(readBack(0)), digests(reference));
  const std::wstring root = mountPoint(wizard, 0);
  EXPECT_TRUE(GetFileAttributesW((root + L"locked.txt").c_str()) & FILE_ATTRIBUTE_READONLY);
  EXPECT_TRUE(GetFileAttributesW((root + L"secret.txt").c_str()) & FILE_ATTRIBUTE_HIDDEN);

  ASSERT_TRUE(wizard.DoFileCleanup());
  EXPECT_FALSE(present(folder));
}

TEST_F(FileBackup, TwoDataDomainsComeBackIntoBackupFoldersOfTheirIndex) {
  BackupWizard& wizard =
      plugFormatted({sim::LunDescription::removable(kRemovable), sim::LunDescription::removable(kRemovable)});
  const fs::path first = writeTree(userTree("first"), mountPoint(wizard, 0), "first");
  const fs::path second = writeTree(userTree("second"), mountPoint(wizard, 1), "second");
  ASSERT_TRUE(wizard.AreAllDrivesMounted());
  ASSERT_TRUE(wizard.DoFileBackup());
  ASSERT_EQ(wizard.GetBackupRecord().size(), 2u);

  wizard.m_driveChanged = true;
  wipe(wizard);
  ASSERT_TRUE(wizard.DoFileRestore());
  const fs::path out = readBack(0);
  EXPECT_EQ(digests(out / "Backup0"), digests(first));
  EXPECT_EQ(digests(out / "Backup1"), digests(second));
  ASSERT_TRUE(wizard.DoFileCleanup());
  EXPECT_FALSE(present(wizard.BackupFolder(0)));
  EXPECT_FALSE(present(wizard.BackupFolder(1)));
}

TEST_F(FileBackup, NotReconfiguredVerifiesEachBackupAgainstItsDomain) {
  BackupWizard& wizard = plugFormatted({sim::LunDescription::removable(kRemovable), sim::LunDescription::cd(kCd)});
  writeTree(userTree("kept"), mountPoint(wizard, 0), "tree");
  ASSERT_TRUE(wizard.AreAllDrivesMounted());
  ASSERT_TRUE(wizard.DoFileBackup());
  wizard.m_reconfigurationNeeded = false;
  EXPECT_TRUE(wizard.DoFileRestore());

  // A file changed on the drive since the backup fails the verification.
  ASSERT_TRUE(SetFileAttributesW((mountPoint(wizard, 0) + L"locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL));
  const HANDLE handle = CreateFileW((mountPoint(wizard, 0) + L"locked.txt").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(handle, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(handle, "changed", 7, &written, nullptr);
  CloseHandle(handle);
  EXPECT_FALSE(wizard.DoFileRestore());
  EXPECT_FALSE(wizard.GetBackupRecord()[0].verified);

  // Unverified, the backup goes only when the drive is known untouched.
  const std::wstring folder = wizard.BackupFolder(0);
  EXPECT_TRUE(wizard.DoFileCleanup());
  EXPECT_TRUE(present(folder + L"\\locked.txt"));
  wizard.m_driveChanged = false;
  EXPECT_TRUE(wizard.DoFileCleanup());
  EXPECT_FALSE(present(folder));
}

TEST_F(FileBackup, ADomainThatCannotBeReadFailsTheBackupBeforeAnyCopy) {
  BackupWizard& wizard = plugFormatted({sim::LunDescription::removable(kRemovable), sim::LunDescription::cd(kCd)});
  writeTree(userTree("gone"), mountPoint(wizard, 0), "tree");
  ASSERT_TRUE(wizard.AreAllDrivesMounted());
  plugOf(0).unplug();
  ASSERT_TRUE(serveUntil([&] { return wizard.GetConnectedDevices().empty(); }));
  EXPECT_FALSE(wizard.DoFileBackup());
  EXPECT_TRUE(wizard.GetBackupRecord().empty());
  EXPECT_FALSE(present(wizard.BackupFolder(0)));
}

// Whatever fails after the drive changed, the backup stays until its
// restore was verified.
TEST_F(FileBackup, AFailedRestoreKeepsTheBackup) {
  BackupWizard& wizard = plugFormatted({sim::LunDescription::removable(kRemovable), sim::LunDescription::cd(kCd)});
  writeTree(userTree("lost"), mountPoint(wizard, 0), "tree");
  ASSERT_TRUE(wizard.AreAllDrivesMounted());
  ASSERT_TRUE(wizard.DoFileBackup());
  wizard.m_driveChanged = true;
  wipe(wizard);
  plugOf(0).unplug();
  ASSERT_TRUE(serveUntil([&] { return wizard.GetConnectedDevices().empty(); }));

  EXPECT_FALSE(wizard.DoFileRestore());
  EXPECT_TRUE(wizard.DoFileCleanup());  // nothing it may delete failed
  const std::wstring folder = wizard.BackupFolder(0);
  EXPECT_TRUE(present(folder + L"\\notes.txt"));
  EXPECT_TRUE(present(folder + L"\\secret.txt"));
  ASSERT_EQ(wizard.GetBackupRecord().size(), 1u);
}

// A stop reaches the job's copy between two files: what it copied is whole,
// the rest was never begun.
TEST_F(FileBackup, AStoppedBackupHoldsOnlyWholeFilesAndGoesAtTheCleanup) {
  BackupWizard& wizard = plugFormatted({sim::LunDescription::removable(kRemovable), sim::LunDescription::cd(kCd)});
  const std::wstring root = mountPoint(wizard, 0);
  const auto files = manyFiles("stopped backup");
  const fs::path reference = writeTree(files, root, "tree");
  ASSERT_TRUE(wizard.AreAllDrivesMounted());
  apptest::HeldCopy held(root, 5);
  held.releaseOn(wizard.m_stopEvent);
  ASSERT_TRUE(wizard.StartFileBackup());
  ASSERT_TRUE(held.waitUntilHeld());
  wizard.StopJob();
  wizard.WaitForJobs();

  ASSERT_EQ(held.steps().size(), 5u) << "no file after the held one was begun";
  const std::wstring folder = wizard.BackupFolder(0);
  EXPECT_EQ(digests(hostOf(folder)), digests(finished(files, held.steps(), root)));
  ASSERT_EQ(wizard.GetBackupRecord().size(), 1u);
  // The drive was never changed: its data is whole there, the part-copy goes.
  EXPECT_FALSE(wizard.m_driveChanged);
  EXPECT_EQ(digests(readBack(0)), digests(reference));
  EXPECT_TRUE(wizard.DoFileCleanup());
  EXPECT_FALSE(present(folder));
}

TEST_F(FileBackup, TheWizardsDestructionStopsARestoreAndKeepsItsBackup) {
  BackupWizard& wizard = plugFormatted({sim::LunDescription::removable(kRemovable), sim::LunDescription::cd(kCd)});
  const auto files = manyFiles("stopped restore");
  const fs::path reference = writeTree(files, mountPoint(wizard, 0), "tree");
  ASSERT_TRUE(wizard.AreAllDrivesMounted());
  ASSERT_TRUE(wizard.DoFileBackup());
  wizard.m_driveChanged = true;
  wipe(wizard);
  const std::wstring folder = wizard.BackupFolder(0);
  apptest::HeldCopy held(folder + L"\\", 4);
  held.releaseOn(wizard.m_stopEvent);
  ASSERT_TRUE(wizard.StartFileRestore());
  ASSERT_TRUE(held.waitUntilHeld());
  destroyManager();

  ASSERT_EQ(held.steps().size(), 4u) << "no file after the held one was begun";
  // Every file is in the backup, which stays: its restore was never verified.
  EXPECT_EQ(digests(readBack(0)), digests(finished(files, held.steps(), folder + L"\\")));
  EXPECT_EQ(digests(hostOf(folder)), digests(reference));
}

TEST_F(FileBackup, ThreadedJobsPostTheirResultAndTheDestructorWaits) {
  BackupWizard& wizard = plugFormatted({sim::LunDescription::removable(kRemovable), sim::LunDescription::cd(kCd)});
  writeTree(userTree("threaded"), mountPoint(wizard, 0), "tree");
  ASSERT_TRUE(wizard.AreAllDrivesMounted());
  // A stand-in for the page showing: the job posts to it.
  const HWND page = CreateWindowExW(0, WC_STATICW, L"page", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(page);
  wizard.m_activePage = page;
  ASSERT_TRUE(wizard.StartFileBackup());
  MSG message{};
  bool posted = false;
  for (int waits = 0; !posted && waits < 1200; ++waits) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    for (MSG other; PeekMessageW(&other, nullptr, 0, 0, PM_REMOVE);) {
      if (other.message == WM_QBINSTALL_BACKUP_COMPLETE && other.hwnd == page) {
        message = other;
        posted = true;
      } else {
        DispatchMessageW(&other);
      }
    }
  }
  ASSERT_TRUE(posted);
  EXPECT_EQ(message.wParam, wizard.m_selectedDeviceID);
  EXPECT_EQ(message.lParam, 1);
  // The cleanup starts only after the backup thread ended; the destructor
  // waits for it.
  ASSERT_TRUE(wizard.StartFileCleanup());
  destroyManager();
  DestroyWindow(page);
}

}  // namespace
