// The progress page's install on a simulated drive, the image served by the
// loopback server: each sequence of completions, ordered by the server's
// pace and the drive's faults, ends on the finish page or on the failure
// page with its message; and the download's events and the host installer
// as the page handles them.
#include <atomic>

#include "HeldCopy.h"
#include "UserTree.h"
#include "WizardFixture.h"
#include "platform/Clock.h"
#include "platform/Utf.h"
#include "sim/FaultRules.h"

namespace {

using namespace apptest;

constexpr char kUserFile[] = "user data that must come back";
constexpr std::uint16_t kNewLayout = 0x22;
constexpr std::uint16_t kCdWrite = 0x42;

// Through the machine's files: the drive's volumes are not host folders.
bool writeVolumeFile(const std::wstring& path, const std::string& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return ok;
}

std::string readVolumeFile(const std::wstring& path) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "<missing>";
  std::string bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file, buffer, sizeof buffer, &read, nullptr) && read) bytes.append(buffer, read);
  CloseHandle(file);
  return bytes;
}

std::string launcherImage() {
  std::ifstream in(QB_LAUNCHER_IMAGE, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WizardInstall : public WizardTest {
 protected:
  void SetUp() override {
    WizardTest::SetUp();
    m_image = launcherImage();
    ASSERT_FALSE(m_image.empty());
  }

  // The maker's drive with a user file on its removable domain.
  DWORD plugDriveWithData(const std::string& serial, std::uint64_t cdBlocks = 0) {
    sim::DriveDescription description = driveOf(Brand::Platform, serial);
    if (cdBlocks) description.luns.at(1).blocks = cdBlocks;
    plug(description);
    CQ5DeviceManager& manager = listen();
    EXPECT_TRUE(waitForDevices(m_drives.size()));
    const DWORD id = manager.GetConnectedDevices().back();
    EXPECT_TRUE(waitForMountPoints(id));
    EXPECT_TRUE(manager.FormatDevice(id));
    EXPECT_TRUE(waitForMountPoints(id));
    std::wstring root;
    EXPECT_TRUE(manager.GetRemovableVolumePath(id, root));
    m_userFile = root + L"user.txt";
    EXPECT_TRUE(writeVolumeFile(m_userFile, kUserFile));
    destroyManager();
    return id;
  }

  // The image whole, or held after its first half until release().
  void serveLauncher(bool held) {
    sim::http::Response image;
    image.body = m_image;
    if (held) image.parts = {m_image.size() / 2};
    m_server->route(kImagePath, image);
  }

  // From the welcome page to the progress page, backing up.
  void walkToProgress() {
    ASSERT_TRUE(pastLicence());
    if (m_drives.size() > 1) {
      const auto list = waitForPage(
          kSelectDrive, [](const DesktopWindow& s) { return s.pageControl(IDC_DRIVE_LIST)->selection == 0; });
      ASSERT_TRUE(list);
      ASSERT_TRUE(click(*list, ID_WIZNEXT));
    }
    const auto backup = waitForPage(
        kBackup, [](const DesktopWindow& s) { return nextEnabled(s) && !text(s, IDC_BACKUP_SIZE).empty(); });
    ASSERT_TRUE(backup);
    ASSERT_TRUE(click(*backup, ID_WIZNEXT));
    const auto confirm = waitForPage(
        kConfirm, [](const DesktopWindow& s) { return nextEnabled(s) && !text(s, IDC_EXTRA_SPACE).empty(); });
    ASSERT_TRUE(confirm);
    ASSERT_TRUE(click(*confirm, ID_WIZNEXT));
  }

  static std::optional<DesktopWindow> waitForStatus(UINT id) {
    const std::wstring status = id ? loadString(id) : L"";
    return waitForWindow(DesktopWindow::Kind::Sheet, [&](const DesktopWindow& s) {
      return s.pageIndex == kProgress && text(s, IDC_STATUS) == status;
    });
  }

  // The failure page with that message (after its box, answered, when the
  // download failed).
  std::optional<DesktopWindow> failsWith(UINT message, bool box = false) {
    if (box) {
      const auto shown = waitForBox(IDOK);
      EXPECT_TRUE(shown);
      if (!shown) return std::nullopt;
      EXPECT_EQ(shown->control(IDC_BOX_TEXT)->text, loadString(message));
      click(*shown, IDOK);
    }
    auto failed = waitForPage(kFailed, [&](const DesktopWindow& s) {
      return text(s, IDC_ERROR_TEXT) == loadString(message) && finishEnabled(s);
    });
    if (!failed) {
      for (const auto& w : Desktop::instance().windows())
        ADD_FAILURE() << "window kind " << static_cast<int>(w.kind) << " page " << w.pageIndex << " status "
                      << platform::toUtf8(text(w, IDC_STATUS)) << " error "
                      << platform::toUtf8(text(w, IDC_ERROR_TEXT));
    }
    return failed;
  }

  bool journalHas(std::size_t drive, std::uint16_t vendorCode) const {
    for (const auto& entry : m_drives.at(drive)->journal().entries())
      if (entry.vendorCode == vendorCode) return true;
    return false;
  }

  std::string m_image;
  std::wstring m_userFile;
};

// ---- Sequences ------------------------------------------------------------------

TEST_F(WizardInstall, ADownloadDoneBeforeTheBackupInstallsAndRestores) {
  plugDriveWithData("SEQUENCE01");
  serveLauncher(false);
  std::atomic<bool> downloaded{false};
  m_onHttpEvent = [&](TestWizard&, DWORD status) {
    if (status == HTTP_EVENT_RESPONSE_COMPLETE) downloaded = true;
  };
  run();
  ASSERT_TRUE(pastLicence());
  const auto backup = waitForPage(kBackup, nextEnabled);
  ASSERT_TRUE(backup);
  ASSERT_TRUE(eventually([&] { return downloaded.load(); }));
  ASSERT_TRUE(click(*backup, ID_WIZNEXT));
  const auto confirm = waitForPage(kConfirm, [](const DesktopWindow& s) { return !text(s, IDC_EXTRA_SPACE).empty(); });
  ASSERT_TRUE(confirm);
  ASSERT_TRUE(click(*confirm, ID_WIZNEXT));
  ASSERT_TRUE(waitForPage(kFinish, finishEnabled));
  EXPECT_EQ(readVolumeFile(m_userFile), kUserFile);
  EXPECT_TRUE(journalHas(0, kCdWrite));
  closeWizard();
}

TEST_F(WizardInstall, ADownloadDoneAfterTheBackupStartsTheImageWrite) {
  plugDriveWithData("SEQUENCE02");
  serveLauncher(true);
  run();
  walkToProgress();
  ASSERT_TRUE(waitForStatus(IDS_STATUS_DOWNLOAD)) << "the backup ends first";
  EXPECT_FALSE(journalHas(0, kCdWrite));
  m_server->release();
  ASSERT_TRUE(waitForPage(kFinish, finishEnabled));
  EXPECT_EQ(readVolumeFile(m_userFile), kUserFile);
  EXPECT_TRUE(journalHas(0, kCdWrite));
  closeWizard();
}

TEST_F(WizardInstall, ADownloadDoneWhileTheCancelQuestionIsOpenStartsOnlyAfterNo) {
  plugDriveWithData("SEQUENCE03");
  serveLauncher(true);
  run();
  walkToProgress();
  auto sheet = waitForStatus(IDS_STATUS_DOWNLOAD);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(click(*sheet, IDCANCEL));
  const auto question = waitForBox(IDNO);
  ASSERT_TRUE(question);
  m_server->release();
  ASSERT_TRUE(waitForWindow(DesktopWindow::Kind::Sheet, [](const DesktopWindow& s) {
    return s.pageIndex == kProgress && text(s, IDC_STATUS).empty();
  }));
  EXPECT_FALSE(journalHas(0, kCdWrite));
  // The held step starts on the page's next one-second tick.
  ASSERT_TRUE(click(*question, IDNO));
  ASSERT_TRUE(eventually([&] { return journalHas(0, kCdWrite); }));
  ASSERT_TRUE(waitForPage(kFinish, finishEnabled));
  closeWizard();
}

// A confirmed cancel, or the title bar's close, while the backup copies: the
// copy stops at the file it came to and the program ends after its cleanup.
// The drive was never changed: its data is whole there and no backup stays.
enum class Closing { CancelConfirmed, TitleBar };

class WizardCancel : public WizardInstall, public testing::WithParamInterface<Closing> {};

TEST_P(WizardCancel, DuringTheBackupStopsItsCopyAndLeavesTheDataOnTheDrive) {
  plugDriveWithData("CANCEL0001");
  const std::wstring root = m_userFile.substr(0, m_userFile.find_last_of(L'\\') + 1);
  const auto files = manyFiles("cancelled");
  for (const UserFile& file : files) ASSERT_TRUE(writeVolumeFile(root + wide(file.path), file.content));
  serveLauncher(true);  // the download goes on, so the sheet is not locked
  HeldCopy held(root, 5);
  std::wstring folder;
  m_onActivate = [&](TestWizard& w, UINT index) {
    if (index != kProgress) return;
    held.releaseOn(w.m_stopEvent);
    folder = w.BackupFolder(0);
  };
  run();
  walkToProgress();
  ASSERT_TRUE(held.waitUntilHeld());
  const auto sheet = waitForPage(kProgress);
  ASSERT_TRUE(sheet);
  if (GetParam() == Closing::CancelConfirmed) {
    ASSERT_TRUE(click(*sheet, IDCANCEL));
    const auto question = waitForBox(IDYES);
    ASSERT_TRUE(question);
    ASSERT_TRUE(click(*question, IDYES));
  } else {
    ASSERT_TRUE(Desktop::instance().closeFromTitleBar(sheet->handle));
  }
  ASSERT_TRUE(end().has_value());

  EXPECT_EQ(held.steps().size(), 5u) << "no file after the held one was begun";
  for (const UserFile& file : files) EXPECT_EQ(readVolumeFile(root + wide(file.path)), file.content) << file.path;
  EXPECT_EQ(readVolumeFile(m_userFile), kUserFile);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(GetFileAttributesW(folder.c_str()), INVALID_FILE_ATTRIBUTES);
}

INSTANTIATE_TEST_SUITE_P(Closings, WizardCancel, testing::Values(Closing::CancelConfirmed, Closing::TitleBar),
                         [](const testing::TestParamInfo<Closing>& info) {
                           return info.param == Closing::CancelConfirmed ? "CancelConfirmed" : "TitleBar";
                         });

TEST_F(WizardInstall, AnotherDriveUnpluggedChangesNothingTheSelectedOneFailsWith206) {
  plugDriveWithData("SEQUENCE04");
  plugDriveWithData("SEQUENCE05");
  serveLauncher(true);
  // Every read of the selected drive's backup takes a while.
  m_drives[0]->faults().add(sim::FaultRule::delay(300).onOpcode(0x28).always());
  run();
  ASSERT_TRUE(eventually([&] { return m_devicesSeen == 2; }));
  walkToProgress();
  ASSERT_TRUE(waitForStatus(IDS_STATUS_DOWNLOAD_AND_BACKUP));
  plugOf(1).unplug();
  // The backup ends as if nothing happened; the install waits for the image.
  ASSERT_TRUE(waitForStatus(IDS_STATUS_DOWNLOAD));
  plugOf(0).unplug();
  const auto failed = failsWith(IDS_ERR_DISCONNECTED);
  ASSERT_TRUE(failed);
  EXPECT_FALSE(journalHas(0, kCdWrite));
  EXPECT_FALSE(text(*failed, IDC_FOLDER).empty()) << "the backup is named";
  closeWizard();
}

TEST_F(WizardInstall, A404WithItsWholeBodyNeverReachesTheDrive) {
  // The image does not fit the CD domain: a success would reconfigure.
  plugDriveWithData("SEQUENCE06", 512);
  sim::http::Response missing;
  missing.status = 404;
  missing.reason = "Not Found";
  missing.body = sim::http::pattern(8 * 2048);
  missing.parts = {2048};
  m_server->route(kImagePath, missing);
  // Released during the backup: its reads take a while, so that it is seen running.
  m_drives[0]->faults().add(sim::FaultRule::delay(300).onOpcode(0x28).always());
  run();
  walkToProgress();
  ASSERT_TRUE(waitForStatus(IDS_STATUS_DOWNLOAD_AND_BACKUP));
  m_server->release();
  const auto failed = failsWith(IDS_ERR_DOWNLOAD, true);
  ASSERT_TRUE(failed);
  EXPECT_EQ(text(*failed, IDC_FOLDER), L"") << "the data is still on the drive";
  EXPECT_TRUE(m_server->waitIdle());
  EXPECT_FALSE(journalHas(0, kNewLayout));
  EXPECT_FALSE(journalHas(0, kCdWrite));
  closeWizard();
  EXPECT_EQ(readVolumeFile(m_userFile), kUserFile);
}

TEST_F(WizardInstall, AFailedImageWriteRestoresCleansUpAndReports210) {
  plugDriveWithData("SEQUENCE07");
  serveLauncher(false);
  m_drives[0]->faults().add(sim::FaultRule::fail(sim::sense::writeError()).onVendorCode(kCdWrite).always());
  run();
  walkToProgress();
  const auto failed = failsWith(IDS_ERR_BURN);
  ASSERT_TRUE(failed);
  // Restored and verified: no backup folder is named.
  EXPECT_EQ(text(*failed, IDC_FOLDER), L"");
  EXPECT_EQ(readVolumeFile(m_userFile), kUserFile);
  closeWizard();
}

TEST_F(WizardInstall, AFailedRestoreKeepsTheBackupAndNamesIt) {
  // A CD domain the image fits (its size depends on the build's stand-in),
  // so the drive keeps its layout and the restore verifies the data in
  // place: a file gone since the backup fails it.
  plugDriveWithData("SEQUENCE08", m_image.size() / 2048 + 512);
  serveLauncher(false);
  m_onBurnComplete = [&](TestWizard&) { DeleteFileW(m_userFile.c_str()); };
  run();
  walkToProgress();
  const auto failed = failsWith(IDS_ERR_RESTORE);
  ASSERT_TRUE(failed);
  const std::wstring folder = text(*failed, IDC_FOLDER);
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(readVolumeFile(folder + L"\\user.txt"), kUserFile);
  closeWizard();
  // The wizard's last cleanup keeps it too.
  EXPECT_EQ(readVolumeFile(folder + L"\\user.txt"), kUserFile);
}

TEST_F(WizardInstall, LeavingWithTheHostInstallerPendingTakesFiveSeconds) {
  plugDriveWithData("SEQUENCE09");
  serveLauncher(false);
  auto& clock = platform::Machine::instance().clock();
  std::atomic<std::uint64_t> leaving{0}, finished{0};
  m_onActivate = [&](TestWizard& w, UINT index) {
    if (index == kProgress) w.m_hostInstallerPending = true;
    if (index == kFinish) finished = clock.nowMs();
  };
  m_onKillActive = [&](TestWizard&, UINT index) {
    if (index == kProgress) leaving = clock.nowMs();
  };
  run();
  walkToProgress();
  ASSERT_TRUE(waitForPage(kFinish, finishEnabled));
  EXPECT_GE(finished - leaving, 5000u);
  closeWizard();
}

// ---- The download's events ------------------------------------------------------

class EventWizard : public TestWizard {
 public:
  using CQBInstallWizard::m_downloadComplete;
  using CQBInstallWizard::m_downloading;
};

TEST(WizardDownloadEvents, ACancelledRequestPostsNothingOtherErrorsFail) {
  platform::Machine::instance().reset();
  struct Case {
    DWORD error;
    bool posted;
  };
  for (const Case c : {Case{ERROR_WINHTTP_OPERATION_CANCELLED, false}, Case{12030, true}}) {
    EventWizard wizard;
    wizard.m_downloading = true;
    wizard.OnHttpEvent(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, c.error);
    MSG message{};
    const bool posted =
        PeekMessageW(&message, nullptr, WM_QBINSTALL_DOWNLOAD_COMPLETE, WM_QBINSTALL_DOWNLOAD_COMPLETE, PM_REMOVE);
    EXPECT_EQ(posted, c.posted) << c.error;
    if (posted) {
      EXPECT_EQ(message.lParam, 0);
    }
    EXPECT_EQ(wizard.GetInstallerError(), c.posted ? eErrDownloadFailed : eErrOk);
    EXPECT_FALSE(wizard.m_downloading);
    // A stopped download's later events are dropped.
    wizard.OnHttpEvent(HTTP_EVENT_RESPONSE_COMPLETE, 0);
    EXPECT_FALSE(
        PeekMessageW(&message, nullptr, WM_QBINSTALL_DOWNLOAD_COMPLETE, WM_QBINSTALL_DOWNLOAD_COMPLETE, PM_REMOVE));
    EXPECT_FALSE(wizard.m_downloadComplete);
  }
}

}  // namespace
