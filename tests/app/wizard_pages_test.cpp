// The wizard's pages before and after the install: the machine and drive
// checks of the welcome page, the licence, the drive list, the backup
// options and the failure page's folders, played through the desktop.
#include "WizardFixture.h"
#include "platform/ShellNotifications.h"
#include "platform/Utf.h"

namespace {

using namespace apptest;

class WizardPages : public WizardTest {};

// One row of the welcome page's table: the profile the machine is reset to, the drive plugged in
// if there is one, and what the page must then show. `next` covers two things at once, the Next
// button being enabled and IDC_CONTINUE being visible.
struct WelcomeCase {
  const char* name;
  platform::OsProfile profile;
  std::optional<Brand> drive;
  UINT message;  // of control 236
  bool next;
};

// Takes the profile by value, so a row can pass a factory's result straight in and get back the
// same system without its administrator rights.
platform::OsProfile standardUser(platform::OsProfile profile) {
  profile.administrator = false;
  return profile;
}

platform::OsProfile offline() {
  auto profile = platform::OsProfile::windowsXP(2);
  profile.internetConnected = false;
  return profile;
}

class WelcomePage : public WizardPages, public testing::WithParamInterface<WelcomeCase> {};

TEST_P(WelcomePage, ChecksTheMachineAndTheDrives) {
  const WelcomeCase& c = GetParam();
  // The reset has to come before prepareMachine, which then works on the machine that has this
  // row's profile.
  platform::Machine::instance().reset(c.profile);
  prepareMachine();
  // Only the maker's drive on an allowed machine gets a volume to look at.
  const bool allowed = c.message != IDS_UNSUPPORTED_SYSTEM && c.message != IDS_NO_ADMIN;
  // The Windows2000 and StandardUserOnXP rows also name a Platform drive, but there `allowed` is
  // false and the drive is only plugged in, not formatted.
  if (c.drive && *c.drive == Brand::Platform && allowed)
    plugFormattedDrive("WELCOME001");
  else if (c.drive)
    plug(driveOf(*c.drive, "WELCOME001"));
  run();
  std::wstring expected = loadString(c.message);
  if (c.message == IDS_UNSUPPORTED_SYSTEM)
    expected = L"Q5 Quillbase Installer is not supported under this operating system.";
  // Waits for the message, Next and IDC_CONTINUE to agree in one snapshot, which passes over the
  // states the page goes through while it is still looking for drives. A wrong final state
  // therefore shows up as a timeout.
  const auto sheet = waitForPage(kWelcome, [&](const DesktopWindow& s) {
    return text(s, IDC_MACHINE_MESSAGE) == expected && nextEnabled(s) == c.next && visible(s, IDC_CONTINUE) == c.next;
  });
  // The text is built only when the wait has failed, so it reports what the sheet shows at that
  // moment.
  ASSERT_TRUE(sheet) << "236 never showed the expected message: "
                     << platform::toUtf8(
                            text(*Desktop::instance().front(DesktopWindow::Kind::Sheet), IDC_MACHINE_MESSAGE));
  EXPECT_EQ(visible(*sheet, IDC_CONTINUE), c.next);
  // The Internet text is separate from the machine message: the Offline row expects the warning
  // here together with IDS_READY and Next on, so a missing connection warns without blocking.
  EXPECT_EQ(text(*sheet, IDC_INTERNET_MESSAGE), c.profile.internetConnected ? L"" : loadString(IDS_NO_INTERNET));
  if (c.message == IDS_UNSUPPORTED_SYSTEM) {
    EXPECT_EQ(text(*sheet, IDC_DESCRIPTION), L"");
  }
  closeWizard();
}

// The last argument turns `name` into the test's suffix, as in
// Cases/WelcomePage.ChecksTheMachineAndTheDrives/NoDrive. GoogleTest needs these names to be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, WelcomePage,
    testing::Values(
        WelcomeCase{"Windows2000", platform::OsProfile::windows2000(4), Brand::Platform, IDS_UNSUPPORTED_SYSTEM, false},
        WelcomeCase{"StandardUserOnXP", standardUser(platform::OsProfile::windowsXP(2)), Brand::Platform, IDS_NO_ADMIN,
                    false},
        // A standard user on Vista passes the machine check (the SDK reaches
        // no drive for such a user here): the page goes on to the drives.
        WelcomeCase{"StandardUserOnVista", standardUser(platform::OsProfile::windowsVista()), std::nullopt,
                    IDS_NO_DRIVE, false},
        WelcomeCase{"NoDrive", platform::OsProfile::windowsXP(2), std::nullopt, IDS_NO_DRIVE, false},
        WelcomeCase{"OnlyATambleDrive", platform::OsProfile::windowsXP(2), Brand::Tamble, IDS_NOT_SUPPORTED, false},
        WelcomeCase{"AnotherMakersDrive", platform::OsProfile::windowsXP(2), Brand::Other, IDS_NOT_MAKERS_DRIVE, false},
        WelcomeCase{"ATarrowbyDrive", platform::OsProfile::windowsXP(2), Brand::Tarrowby, IDS_NOT_MAKERS_DRIVE, false},
        WelcomeCase{"AReadyDrive", platform::OsProfile::windowsXP(2), Brand::Platform, IDS_READY, true},
        // The Internet is checked when the page is entered; the drive's
        // arrival afterwards enables Next.
        WelcomeCase{"Offline", offline(), Brand::Platform, IDS_READY, true}),
    [](const testing::TestParamInfo<WelcomeCase>& info) { return std::string(info.param.name); });

TEST_F(WizardPages, QaModesLanguageReopensTheSheetInGermanOnTheDrivesArrival) {
  // Language 1031 is German. The file has to be there before the wizard starts, since QA mode
  // reads its settings from it.
  writeMachineFile(std::wstring(kProgramFolder) + L"qa.ini", "[QA]\r\nLANGID=1031\r\n");
  plugFormattedDrive("LANGUAGE01");
  run([](TestWizard& w) { w.UseQAConfigurationFile(true); });
  // The caption keeps the first sheet from matching, as that one is not in German; nextEnabled
  // adds that the new sheet knows the drive too.
  const auto sheet = waitForWindow(DesktopWindow::Kind::Sheet, [](const DesktopWindow& s) {
    return s.pageIndex == kWelcome && s.caption == L"Q5 Quillbase Installationsprogramm" && nextEnabled(s);
  });
  ASSERT_TRUE(sheet) << "the German sheet with the drive ready";
  EXPECT_EQ(text(*sheet, IDC_MACHINE_MESSAGE).rfind(L"Warnung", 0), 0u) << "string 145 in German";
  closeWizard();
}

TEST_F(WizardPages, WithoutItsLicenceFileTheWizardEndsWithoutAQuestion) {
  plugFormattedDrive("LICENCE001");
  ASSERT_TRUE(DeleteFileW((std::wstring(kProgramFolder) + L"EULA.txt").c_str()));
  run();
  // Next is on although the licence file is gone: its absence takes effect only when the welcome
  // page is left.
  const auto sheet = waitForPage(kWelcome, nextEnabled);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(click(*sheet, ID_WIZNEXT));
  // Nothing is clicked after Next, so the program thread can end in time only if the wizard closes
  // by itself. The empty window list then shows that no message box stayed behind.
  EXPECT_TRUE(end().has_value());
  EXPECT_TRUE(Desktop::instance().windows().empty());
}

TEST_F(WizardPages, TheLicenceIsShownAndOnlyItsAcceptanceLeadsOn) {
  plugFormattedDrive("LICENCE002");
  run();
  const std::wstring ready = loadString(IDS_READY);
  auto sheet = waitForPage(
      kWelcome, [&](const DesktopWindow& s) { return nextEnabled(s) && text(s, IDC_MACHINE_MESSAGE) == ready; });
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(click(*sheet, ID_WIZNEXT));
  // Builds the predicate for one radio button and one state of Next. The values are captured by
  // copy because the returned lambda outlives this call, and the control is tested for null before
  // its check state is read.
  const auto checked = [](int radio, bool next) {
    return [radio, next](const DesktopWindow& s) {
      return s.pageControl(radio) && s.pageControl(radio)->check == BST_CHECKED && nextEnabled(s) == next;
    };
  };
  sheet = waitForPage(kLicence, checked(IDC_DECLINE, false));
  ASSERT_TRUE(sheet) << "Decline first, Next off";
  // The expected text holds a character outside ASCII, so reading the file with the wrong encoding
  // would fail here.
  EXPECT_EQ(text(*sheet, IDC_LICENSE_TEXT), L"The licence \u00E4 text.");
  ASSERT_TRUE(click(*sheet, IDC_ACCEPT));
  sheet = waitForPage(kLicence, checked(IDC_ACCEPT, true));
  ASSERT_TRUE(sheet);
  // Going back to Decline has to turn Next off again; acceptance is not remembered.
  ASSERT_TRUE(click(*sheet, IDC_DECLINE));
  ASSERT_TRUE(waitForPage(kLicence, checked(IDC_DECLINE, false)));
  closeWizard();
}

TEST_F(WizardPages, TwoDrivesAreListedAndOneGoesStraightToTheBackupOptions) {
  plugFormattedDrive("TWODRIVES1");
  run();
  ASSERT_TRUE(pastLicence());
  // With a single drive the page after the licence is already the backup page, with no drive list
  // between.
  ASSERT_TRUE(waitForPage(kBackup));
  closeWizard();

  // The first drive is still plugged in, so this one makes two.
  plugFormattedDrive("TWODRIVES2");
  // The count is reset between the runs, or arrivals from the first run would be added to those of
  // the second and the wait for 2 could end too early.
  m_devicesSeen = 0;
  run();
  // Both drives must be known before the licence is passed: with only one seen by then, the wizard
  // would skip the drive list.
  ASSERT_TRUE(eventually([&] { return m_devicesSeen == 2; }));
  ASSERT_TRUE(pastLicence());
  const auto list = waitForPage(kSelectDrive, [](const DesktopWindow& s) {
    return s.pageControl(IDC_DRIVE_LIST)->items.size() == 2 && s.pageControl(IDC_DRIVE_LIST)->selection == 0;
  });
  ASSERT_TRUE(list);
  for (const auto& item : list->pageControl(IDC_DRIVE_LIST)->items) EXPECT_EQ(item.rfind(L"Drive ", 0), 0u) << item;
  EXPECT_EQ(list->pageControl(IDC_DRIVE_LIST)->selection, 0);
  EXPECT_TRUE(nextEnabled(*list));
  // Picks the second item, which differs from the default selection of 0 checked above.
  ASSERT_TRUE(Desktop::instance().selectItem(list->pageControl(IDC_DRIVE_LIST)->handle, 1));
  ASSERT_TRUE(click(*list, ID_WIZNEXT));
  ASSERT_TRUE(waitForPage(kBackup));
  closeWizard();
}

TEST_F(WizardPages, TheBackupOptionsShowSizesWarningsAndTheNoBackupQuestion) {
  plugFormattedDrive("BACKUPOPT1");
  struct Case {
    const char* name;
    ULONGLONG backup;  // bytes, or above the PC's free space by this much when `pcShort`
    bool pcShort;
    ULONGLONG extraRestore;
    // Null where the text depends on the free space of the PC and cannot be written down in
    // advance; the check is then skipped.
    const wchar_t* size;
    const wchar_t* extra;
    bool next;
  };
  // The sizes fall on both sides of the change of unit: 3 << 20 bytes read as 3 MB, while 900 <<
  // 10 stay below one megabyte and read as 900 KB.
  const Case cases[] = {
      {"3 MiB", 3 << 20, false, 0, L"Backup Size:  3 MB", L"", true},
      {"900 KiB", 900 << 10, false, 0, L"Backup Size:  900 KB", L"", true},
      {"2 MiB extra, 1 MiB short on the PC", 1 << 20, true, 2 << 20, nullptr, L"Additional Space Required:  2 MB",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaces the wizard's figures when the backup page is entered, so the page shows chosen
    // numbers instead of the drive's real ones. `c` refers into `cases`, which outlives the wizard
    // closed at the end of each round.
    m_onActivate = [&c](TestWizard& w, UINT index) {
      if (index != kBackup) return;
      ULARGE_INTEGER available{}, total{}, free{};
      // The free space is asked for at run time, so the short case exceeds it by exactly 1 MiB on
      // whatever disk the test runs.
      GetDiskFreeSpaceExW(w.m_appDataPath, &available, &total, &free);
      w.m_totalBackupSize = c.pcShort ? available.QuadPart + c.backup : c.backup;
      w.m_extraRestoreSpaceNeeded = c.extraRestore;
      // Together with the restore time below this makes 61 + 2 = 63 seconds, shown as 1 minute 3
      // seconds.
      w.m_backupTime = 61;
      w.m_restoreTime = 2;
    };
    run();
    ASSERT_TRUE(pastLicence());
    const auto sheet = waitForPage(kBackup, [&](const DesktopWindow& s) {
      return !text(s, IDC_BACKUP_TIME).empty() && text(s, IDC_EXTRA_SPACE) == c.extra && nextEnabled(s) == c.next &&
             s.pageControl(IDC_BACKUP_YES)->check == BST_CHECKED;
    });
    ASSERT_TRUE(sheet);
    if (c.size) {
      EXPECT_EQ(text(*sheet, IDC_BACKUP_SIZE), c.size);
    }
    EXPECT_EQ(text(*sheet, IDC_BACKUP_TIME), L"Estimated Time for Backup and Restore:  1 minute  3 seconds");
    // The first two rows expect both warnings hidden and the third expects both shown.
    EXPECT_EQ(visible(*sheet, IDC_PC_SPACE_WARNING), c.pcShort);
    EXPECT_EQ(visible(*sheet, IDC_DRIVE_SPACE_WARNING), c.extraRestore != 0);
    EXPECT_EQ(sheet->pageControl(IDC_BACKUP_YES)->check, static_cast<UINT>(BST_CHECKED));
    closeWizard();
  }

  // No backup: the warning's Cancel stays, its OK goes on without the backup.
  m_onActivate = {};
  run();
  ASSERT_TRUE(pastLicence());
  auto sheet = waitForPage(kBackup, [](const DesktopWindow& s) {
    return nextEnabled(s) && s.pageControl(IDC_BACKUP_YES)->check == BST_CHECKED;
  });
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(click(*sheet, IDC_BACKUP_NO));
  // The size field going grey shows that the page has taken in the choice, so Next is not pressed
  // while the backup is still selected.
  sheet = waitForPage(kBackup, [](const DesktopWindow& s) { return !s.pageControl(IDC_BACKUP_SIZE)->enabled; });
  ASSERT_TRUE(sheet);
  // The refusal has to come first, because it leaves the wizard on this page for the second round;
  // IDYES moves on to the confirm page.
  for (const int answer : {IDNO, IDYES}) {
    ASSERT_TRUE(click(*sheet, ID_WIZNEXT));
    const auto box = waitForBox(IDYES);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->control(IDC_BOX_TEXT)->text, loadString(IDS_NO_BACKUP_WARNING));
    ASSERT_TRUE(click(*box, answer));
    sheet = waitForPage(answer == IDNO ? kBackup : kConfirm);
    ASSERT_TRUE(sheet);
  }
  // The confirm page can be seen before its estimate is filled in, so the texts are read only once
  // that field has content.
  sheet = waitForPage(kConfirm, [](const DesktopWindow& s) { return !text(s, IDC_EXTRA_SPACE).empty(); });
  ASSERT_TRUE(sheet);
  EXPECT_EQ(text(*sheet, IDC_CHOICE_1), loadString(IDS_CHOSEN_NO_BACKUP));
  // Only the start is compared, as the rest of the text depends on the drive.
  EXPECT_EQ(text(*sheet, IDC_CHOICE_2).rfind(L"Install Q5 Quillbase on ", 0), 0u);
  EXPECT_EQ(text(*sheet, IDC_EXTRA_SPACE).rfind(L"Total Estimated Time:  ", 0), 0u);
  closeWizard();
}

TEST_F(WizardPages, TheFailurePageNamesTheBackupFoldersThatAreKept) {
  plugFormattedDrive("FAILURE001");
  // A download that fails would set its own error.
  serveImage(4 * 2048);
  // `verified` goes into the backup record and decides with the error what the page names: the
  // backup folder, the temp folder or nothing.
  struct Case {
    InstallerError error;
    bool verified;
    bool folderShown;
    bool tempShown;
  };
  // eErrCDBurnFailed appears twice: unverified, the backup may be the only good copy and is named;
  // verified, nothing is. After eErrBackupFailed and eErrDownloadFailed no folder is named even
  // though a record exists.
  const Case cases[] = {
      {eErrDisconnected, false, true, false}, {eErrBackupFailed, false, false, false},
      {eErrConfigFailed, false, true, false}, {eErrDownloadFailed, false, false, false},
      {eErrCDBurnFailed, false, true, false}, {eErrRestoreFailed, false, true, false},
      {eErrCleanupFailed, true, false, true}, {eErrCDBurnFailed, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.error << (c.verified ? " verified" : ""));
    std::wstring folder;
    // Page 6 refuses to start with an error set and goes to the failure page.
    m_onActivate = [&](TestWizard& w, UINT index) {
      // Acts on the progress page only, so the earlier pages are passed without an error. `folder`
      // is read by the test after the message box has appeared, which is after this hook has run.
      if (index != kProgress) return;
      folder = w.BackupFolder(0);
      SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
      w.m_backupRecord = {{0, folder, L"E:\\", c.verified}};
      w.m_lastError = c.error;
    };
    // The opened folders are compared as a whole list below, so an entry left from the previous
    // row would fail the next one.
    platform::Machine::instance().shellNotifications().clear();
    run();
    ASSERT_TRUE(pastLicence());
    for (const int page : {kBackup, kConfirm}) {
      const auto sheet = waitForPage(page, nextEnabled);
      ASSERT_TRUE(sheet);
      ASSERT_TRUE(click(*sheet, ID_WIZNEXT));
    }
    const auto box = waitForBox(IDOK);
    ASSERT_TRUE(box);
    EXPECT_EQ(box->control(IDC_BOX_TEXT)->text, loadString(CQBInstallWizard::ErrorMessageId(c.error)));
    ASSERT_TRUE(click(*box, IDOK));
    // Stays 0 when neither folder is expected; the wait then demands an empty caption and an empty
    // folder field.
    const UINT caption = c.folderShown ? IDS_BACKUP_FOLDER : c.tempShown ? IDS_TEMP_FOLDER : 0;
    const auto failed = waitForPage(kFailed, [&](const DesktopWindow& s) {
      return !text(s, IDC_ERROR_TEXT).empty() && text(s, IDC_FOLDER_CAPTION) == (caption ? loadString(caption) : L"") &&
             text(s, IDC_FOLDER).empty() == (caption == 0);
    });
    ASSERT_TRUE(failed) << platform::toUtf8(
        text(*Desktop::instance().front(DesktopWindow::Kind::Sheet), IDC_FOLDER_CAPTION));
    EXPECT_EQ(text(*failed, IDC_ERROR_TEXT), loadString(CQBInstallWizard::ErrorMessageId(c.error)));
    const auto opened = platform::Machine::instance().shellNotifications().openedFolders();
    if (c.folderShown) {
      EXPECT_EQ(text(*failed, IDC_FOLDER_CAPTION), loadString(IDS_BACKUP_FOLDER));
      EXPECT_EQ(text(*failed, IDC_FOLDER), folder);
      EXPECT_EQ(opened, std::vector<std::wstring>{folder});
    } else if (c.tempShown) {
      EXPECT_EQ(text(*failed, IDC_FOLDER_CAPTION), loadString(IDS_TEMP_FOLDER));
      // The expected ending is 9 characters long; what stands before it depends on the machine's
      // folders.
      EXPECT_EQ(text(*failed, IDC_FOLDER).substr(text(*failed, IDC_FOLDER).size() - 9), L"\\Q5\\temp\\");
    } else {
      EXPECT_EQ(text(*failed, IDC_FOLDER), L"");
      EXPECT_TRUE(opened.empty());
    }
    closeWizard();
  }
}

TEST(WizardTexts, TimeTextsNameEachPartInTheRightNumber) {
  platform::Machine::instance().reset();
  struct Case {
    DWORD seconds;
    const wchar_t* text;
  };
  // 3725 is 1 * 3600 + 2 * 60 + 5. Leading parts that are zero are left out, but seconds are named
  // even at 0, and a count of 1 takes the singular.
  const Case cases[] = {
      {3725, L"Time Remaining:  1 hour  2 minutes  5 seconds"},
      {60, L"Time Remaining:  1 minute  0 seconds"},
      {59, L"Time Remaining:  59 seconds"},
      {0, L"Time Remaining:  0 seconds"},
      {1, L"Time Remaining:  1 second"},
  };
  // A bare window is enough in place of a wizard page, because SetTimeText is static and gets the
  // window and the control's id as arguments.
  const HWND window = CreateWindowExW(0, L"Static", L"", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(window);
  // For a child window the menu argument carries the control id, by which the label is found again
  // below.
  const HWND label =
      CreateWindowExW(0, L"Static", L"", WS_CHILD, 0, 0, 10, 10, window,
                      reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_TIME_REMAINING)), nullptr, nullptr);
  ASSERT_TRUE(label);
  for (const Case& c : cases) {
    CQBInstallWizard::SetTimeText(window, IDC_TIME_REMAINING, IDS_TIME_REMAINING, c.seconds);
    WCHAR text[300] = {};
    GetDlgItemTextW(window, IDC_TIME_REMAINING, text, 300);
    EXPECT_STREQ(text, c.text) << c.seconds;
  }
  // Destroying the parent destroys the label with it.
  DestroyWindow(window);
}

}  // namespace
