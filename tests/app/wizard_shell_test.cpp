// The installer's wizard shell: the sheet and its pages, the cancel
// question, the language relaunch, the title font, QA mode and the program
// entry, played through the desktop while the wizard runs on its own
// user-interface thread.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

#include "DeviceManagerFixture.h"
#include "sim/HttpServer.h"
#include "WizardFixture.h"
#include "platform/Desktop.h"
#include "platform/FileNamespace.h"
#include "platform/Network.h"
#include "platform/Utf.h"
#include "ui/ProgramThread.h"
#include "wizard/QBInstallWizard.h"
#include "wizard/WinMain.h"
#include "wizard/resource.h"

// POSIX leaves this declaration to the program; the second-start test copies the environment from
// it.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using apptest::eventually;
using apptest::kPatience;
using apptest::waitForWindow;
using platform::Desktop;
using platform::DesktopWindow;
constexpr wchar_t kTitle[] = L"Q5 Quillbase Installer";

// Page indexes count from zero, so page 1 is index 0. Requiring an enabled sheet keeps this from
// matching while a modal question is open over it.
std::optional<DesktopWindow> waitForPage(int index) {
  return waitForWindow(DesktopWindow::Kind::Sheet, [&](const DesktopWindow& sheet) {
    return sheet.pageIndex == index && sheet.control(ID_WIZNEXT) && sheet.enabled;
  });
}

// Looks for a dialog with a No button, so a box that offers only OK does not match.
std::optional<DesktopWindow> waitForQuestion() {
  return waitForWindow(DesktopWindow::Kind::Dialog, [](const DesktopWindow& box) { return box.control(IDNO); });
}

// What the first page saw, across threads.
struct PageOneLog {
  // The fields are atomic because the wizard's thread writes them while the test's thread reads
  // them.
  std::atomic<int> activations{0};
  std::atomic<LCID> locale{0};
  std::atomic<std::size_t> devices{0};
  // The language to relaunch in, with 0 for no relaunch.
  std::atomic<LANGID> relaunchTo{0};
};

// A wizard whose first page records what it sees and asks for a relaunch
// when a drive arrives, if told to.
class RecordingWizard : public CQBInstallWizard {
 public:
  // Keeps a reference, so the log has to outlive the wizard; the fixture sees to that by ending
  // the program before its own members go.
  explicit RecordingWizard(PageOneLog& log) : m_log(log) {}
  INT_PTR Page1Handler(HWND page, UINT message, WPARAM wParam, LPARAM lParam) override {
    // The exchange clears the request before the relaunch begins. Otherwise the second sheet would
    // ask for another one if it were told of a drive as well, and so on without end.
    if (message == vorn::WM_UFD_CONNECTED && m_log.relaunchTo != 0)
      RelaunchInLanguage(page, m_log.relaunchTo.exchange(0));
    // The count is raised last: a test that has seen the second activation can then read the
    // locale and device count of that same activation.
    if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == PSN_SETACTIVE) {
      m_log.locale = GetThreadLocale();
      m_log.devices = GetConnectedDevices().size();
      ++m_log.activations;
    }
    // The real page still handles each message, so recording does not change how the page behaves.
    return CQBInstallWizard::Page1Handler(page, message, wParam, lParam);
  }

 private:
  PageOneLog& m_log;
};

class WizardShell : public apptest::DeviceManagerTest {
 protected:
  // Runs the wizard on its own thread, built and destroyed there.
  void run() {
    // The wizard is a local of the thread's function, which ties its windows to the thread that
    // runs their messages. A second run() replaces the program of the first.
    m_program.emplace([this] {
      RecordingWizard wizard(m_log);
      return wizard.LaunchWizard(nullptr, IDB_WATERMARK, IDB_HEADER, 0, 0) ? 1 : 0;
    });
  }
  // Empty when the program has not ended within kPatience; an empty result is not equal to 1, so a
  // hanging wizard fails the tests instead of blocking them.
  std::optional<int> end() { return m_program->waitForEnd(kPatience); }
  // The program goes first, because its wizard may still be using the log and what the base
  // fixture tears down.
  void TearDown() override {
    m_program.reset();
    DeviceManagerTest::TearDown();
  }

  PageOneLog m_log;
  std::optional<ui::ProgramThread> m_program;
};

TEST_F(WizardShell, CancelWithNoKeepsThePageYesEndsAndTheTitleBarsCloseAsksNothing) {
  run();
  auto sheet = waitForPage(0);
  ASSERT_TRUE(sheet);
  EXPECT_EQ(sheet->caption, kTitle);

  ASSERT_TRUE(Desktop::instance().click(sheet->control(IDCANCEL)->handle));
  auto question = waitForQuestion();
  ASSERT_TRUE(question);
  EXPECT_EQ(question->caption, kTitle);
  EXPECT_EQ(question->control(IDC_BOX_TEXT)->text, L"Are you sure that you want to exit the Q5 Quillbase Installer?");
  ASSERT_TRUE(Desktop::instance().click(question->control(IDNO)->handle));
  // After No, the same page has to accept input again, which shows that the question released the
  // sheet.
  ASSERT_TRUE(
      waitForWindow(DesktopWindow::Kind::Sheet, [](const DesktopWindow& s) { return s.pageIndex == 0 && s.enabled; }));

  // The snapshot is the old one, but its handles still hold: No did not rebuild the sheet.
  ASSERT_TRUE(Desktop::instance().click(sheet->control(IDCANCEL)->handle));
  question = waitForQuestion();
  ASSERT_TRUE(question);
  ASSERT_TRUE(Desktop::instance().click(question->control(IDYES)->handle));
  // LaunchWizard returns true for a cancelled wizard too, which the thread's function turns into
  // 1.
  EXPECT_EQ(end(), 1);

  // Nobody answers a question now: the wizard ends only if none is asked.
  run();
  sheet = waitForPage(0);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(Desktop::instance().closeFromTitleBar(sheet->handle));
  EXPECT_EQ(end(), 1);
}

TEST_F(WizardShell, ARelaunchInAnotherLanguageKeepsTheDeviceList) {
  plug(apptest::driveOf(apptest::Brand::Platform, "RELAUNCH"));
  // Set before run(), so the request is in place when the already plugged drive is announced.
  m_log.relaunchTo = 1031;
  run();
  // The drive's arrival closes the first sheet without a question and the
  // second starts on page 1 under the new locale, the drive still listed.
  ASSERT_TRUE(eventually([&] { return m_log.activations == 2; }));
  // Each activation overwrites the locale and device count, so the values checked here belong to
  // the second sheet.
  EXPECT_EQ(m_log.relaunchTo, 0);
  EXPECT_EQ(m_log.locale, 1031u);
  EXPECT_EQ(m_log.devices, 1u);
  const auto sheet = waitForPage(0);
  ASSERT_TRUE(sheet);
  ASSERT_TRUE(Desktop::instance().closeFromTitleBar(sheet->handle));
  EXPECT_EQ(end(), 1);
  // Checked again after the end, to show that no third sheet came up on the way out.
  EXPECT_EQ(m_log.activations, 2);
}

TEST(PropertySheetWizard, RefusesA21stPage) {
  platform::Machine::instance().reset();
  CPropertySheetWizard sheet;
  // The same template serves for all the pages, since the sheet is never shown and only the count
  // matters.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(sheet.AddPage(nullptr, IDD_CONFIRM, IDS_CONFIRM_TITLE, 0, false)) << i;
  EXPECT_FALSE(sheet.AddPage(nullptr, IDD_CONFIRM, IDS_CONFIRM_TITLE, 0, false));
  // The refused page leaves the count as it was.
  EXPECT_EQ(sheet.GetPageCount(), 20u);
}

// A one-page sheet that reads its title font and cancels.
class FontProbe : public CPropertySheetWizard {
 public:
  LOGFONTW font{};
  INT_PTR Page1Handler(HWND page, UINT message, WPARAM, LPARAM lParam) override {
    if (message == WM_NOTIFY && reinterpret_cast<const NMHDR*>(lParam)->code == PSN_SETACTIVE) {
      // Copies the font's description while the sheet is open, because the handle is gone once
      // DoModal returns.
      GetObjectW(GetTitleFont(), sizeof font, &font);
      // Posted rather than sent, so the button press is handled after this activation has
      // finished; it lets DoModal return without anyone clicking.
      PostMessageW(GetParent(page), PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
    }
    return 0;
  }
};

TEST(PropertySheetWizard, TheTitleFontComesFromItsStringsAtTheScreensResolution) {
  struct Case {
    UINT dpi, nameId, sizeId;
    LONG height;
  };
  // The heights correspond to 12 points: 12 * 96 / 72 = 16 and 12 * 120 / 72 = 20, negative
  // because they measure the characters and not the cell. The rows with ids of 0 and with a size
  // string that is no number arrive at the same 12 points, so these are the fallback values.
  for (const Case c : {Case{96, IDS_TITLE_FONT_NAME, IDS_TITLE_FONT_SIZE, -16},
                       Case{120, IDS_TITLE_FONT_NAME, IDS_TITLE_FONT_SIZE, -20}, Case{120, 0, 0, -20},
                       Case{96, IDS_TITLE, IDS_TITLE, -16}}) {
    SCOPED_TRACE(c.dpi);
    platform::OsProfile profile = platform::OsProfile::windowsXP(2);
    profile.screenDpi = c.dpi;
    platform::Machine::instance().reset(profile);
    FontProbe probe;
    ASSERT_TRUE(probe.AddPage(nullptr, IDD_WELCOME, 0, 0, true));
    EXPECT_TRUE(probe.DoModal(nullptr, IDB_WATERMARK, IDB_HEADER, c.nameId, c.sizeId));
    EXPECT_EQ(probe.font.lfHeight, c.height);
    EXPECT_EQ(probe.font.lfWeight, FW_BOLD);
    // String 113 is a face too; only the size must be a number.
    EXPECT_STREQ(probe.font.lfFaceName, c.nameId == IDS_TITLE ? L"Q5 Quillbase Installer" : L"Verdana Bold");
    // The sheet gives up its font when it closes, which is why the probe keeps a copy.
    EXPECT_EQ(probe.GetTitleFont(), nullptr);
  }
}

TEST(QAConfiguration, AQaFileChangesOnlyWhatItNames) {
  platform::Machine::instance().reset();
  const std::wstring qa = CQBInstallWizard::GetQAConfigFilePath(L"qa.ini");
  EXPECT_EQ(qa, L"C:\\Program Files\\qbinstaller\\qa.ini");
  const std::wstring standard = L"https://downloads.morvent.test/download/apps/qbinstaller/isofiles/";
  {
    CQBInstallWizard wizard;
    EXPECT_EQ(wizard.GetImageBaseUrl(), standard);
    const std::wstring temp = wizard.GetTempFolder();
    EXPECT_EQ(wizard.GetDownloadPath(), temp + L"dl");
    EXPECT_NE(temp.find(L"\\Q5\\temp\\"), std::wstring::npos);
    // Asking for the path does not create the folder.
    EXPECT_FALSE(fs::exists(*platform::Machine::instance().files().hostPath(temp)));
    wizard.UseQAConfigurationFile(true);  // no qa.ini
    EXPECT_TRUE(wizard.IsQAMode());
    EXPECT_FALSE(wizard.IsQALocalImage());
    EXPECT_EQ(wizard.GetImageBaseUrl(), standard);
  }
  // One key has spaces around its equals sign and the others have none, so both spellings are
  // read.
  apptest::writeMachineFile(
      qa, "[QA]\r\nurl = ftp://qa.morvent.test:2121/other/place/\r\nlocalISOPath=C:\\iso\\x.iso\r\nLANGID=1036\r\n");
  CQBInstallWizard wizard;
  wizard.UseQAConfigurationFile(true);
  // Naming a local image is enough for this to be true; the test never creates the file.
  EXPECT_TRUE(wizard.IsQALocalImage());
  EXPECT_STREQ(wizard.GetImageBaseUrl(), L"ftp://qa.morvent.test:2121/other/place/");
  int language = 0;
  EXPECT_TRUE(wizard.GetSpecialConfigParamInt(L"LANGID", language));
  EXPECT_EQ(language, 1036);
  std::wstring missing;
  EXPECT_FALSE(wizard.GetSpecialConfigParams(L"nothing", missing));
}

// ---- The image download host --------------------------------------------------

// A wizard whose downloads end in a recorded event.
class DownloadingWizard : public CQBInstallWizard {
 public:
  // Does not call the base class, so the wizard's own reaction to the events is left out and only
  // the outcome is kept.
  void OnHttpEvent(DWORD status, DWORD information) override {
    // Progress events are passed over, so `ended` has a value only once the download has succeeded
    // or failed.
    if (status == HTTP_EVENT_RESPONSE_COMPLETE || status == WINHTTP_CALLBACK_STATUS_REQUEST_ERROR)
      ended = {status, information};
  }
  std::optional<std::pair<DWORD, DWORD>> ended;
};

TEST_F(WizardShell, TheImageBaseUrlReachesTheDownloadHostOnlyOverAVerifiedCertificate) {
  ASSERT_TRUE(sim::http::certificates().made());
  sim::http::HttpServer server(sim::http::certificates().good());
  sim::http::Response image;
  image.body = sim::http::pattern(70000);
  server.route("/download/apps/qbinstaller/isofiles/pellor-autorun.iso", image);
  auto& network = platform::Machine::instance().network();
  // Points the real host name at the loopback server, so the address is used unchanged and the
  // certificate is checked against that name.
  network.addHost(installer_settings::kDownloadHost, "127.0.0.1", server.port());

  // The untrusted round has to come first, because the trust added in the second is not taken
  // back.
  for (const bool trusted : {false, true}) {
    SCOPED_TRACE(trusted);
    if (trusted) network.trustCertificates(sim::http::certificates().caPem());
    DownloadingWizard wizard;
    // DownloadFile is called directly here, so the test makes the target folder itself. The second
    // round may find it already there.
    const int made = SHCreateDirectoryExW(nullptr, wizard.GetDownloadPath(), nullptr);
    ASSERT_TRUE(made == ERROR_SUCCESS || made == ERROR_ALREADY_EXISTS) << made;
    const std::wstring url = std::wstring(wizard.GetImageBaseUrl()) + L"pellor-autorun.iso";
    // S_OK says only that the download was started; even the round that fails on its certificate
    // gets it, and the result arrives through OnHttpEvent.
    ASSERT_EQ(wizard.DownloadFile(url.c_str(), wizard.GetDownloadPath(), L"", true), S_OK);
    ASSERT_TRUE(serveUntil([&] { return wizard.ended.has_value(); }));
    const std::string body = apptest::readMachineFile(std::wstring(wizard.GetDownloadPath()) + L"\\pellor-autorun.iso");
    if (trusted) {
      EXPECT_EQ(wizard.ended->first, HTTP_EVENT_RESPONSE_COMPLETE);
      EXPECT_EQ(body, image.body);
    } else {
      EXPECT_EQ(*wizard.ended, std::make_pair(WINHTTP_CALLBACK_STATUS_REQUEST_ERROR, ERROR_WINHTTP_SECURE_FAILURE));
      EXPECT_TRUE(body.empty());
    }
  }
}

// ---- The program entry ----------------------------------------------------------

class ProgramEntry : public apptest::DeviceManagerTest {
 protected:
  // wWinMain with that command line until its sheet is closed from the title bar.
  std::string runOnce(const wchar_t* commandLine) {
    // wWinMain takes a writable command line, hence the copy, which also outlives the thread that
    // uses it.
    std::wstring line = commandLine;
    {
      // The inner block ends the program before the log is read, so the log holds the exit line
      // too.
      ui::ProgramThread program([&] { return wWinMain(nullptr, nullptr, line.data(), SW_SHOWNORMAL); });
      const auto sheet = waitForPage(0);
      EXPECT_TRUE(sheet);
      if (sheet) Desktop::instance().closeFromTitleBar(sheet->handle);
      EXPECT_EQ(program.waitForEnd(kPatience), 0);
    }
    WCHAR appData[MAX_PATH];
    SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, appData);
    return apptest::readMachineFile(std::wstring(appData) + L"\\Q5\\temp\\log_qbinstaller.txt");
  }
  static std::vector<std::string> lines(const std::string& text) {
    // Keeps only text that ends in a line feed: "a\nb\nc" gives "a" and "b".
    std::vector<std::string> out;
    for (std::size_t at = 0, next; (next = text.find('\n', at)) != std::string::npos; at = next + 1)
      out.push_back(text.substr(at, next - at));
    return out;
  }
};

TEST_F(ProgramEntry, LocalInAnyCaseTurnsQaModeOnAndTheLogRunsFromVersionToExit) {
  apptest::writeMachineFile(L"C:\\Program Files\\qbinstaller\\.clear", "");
  apptest::writeMachineFile(L"C:\\Program Files\\qbinstaller\\qa.ini", "[QA]\nurl=https://qa.morvent.test/iso/\n");
  struct Case {
    const wchar_t* commandLine;
    bool qa;
  };
  // The log grows from run to run, so each round looks only at the lines past those already
  // counted.
  std::size_t seen = 0;
  for (const Case c : {Case{L"LoCaL", true}, Case{L"local", true}, Case{L"local2", false}, Case{L"", false}}) {
    SCOPED_TRACE(platform::toUtf8(c.commandLine));
    const std::vector<std::string> all = lines(runOnce(c.commandLine));
    // Also makes sure the slice below is not empty before front() and back() are used.
    ASSERT_GT(all.size(), seen);
    const std::vector<std::string> run(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    EXPECT_NE(run.front().find("File Name: \"qbinstaller.exe\" File Version: 1.0.0.36 Product Version: 1.0.0.0"),
              std::string::npos)
        << run.front();
    EXPECT_NE(run.back().find("Exit _tWinMain; Calling hlvn_logging::Close();"), std::string::npos) << run.back();
    bool overridden = false;
    // The address from qa.ini turns up in the log only when the mode was on; "local2" shows that
    // the whole word has to match.
    for (const auto& line : run)
      overridden |= line.find("override iso base url to https://qa.morvent.test/iso/") != std::string::npos;
    EXPECT_EQ(overridden, c.qa);
  }
}

// The second process: this program again, on the parent's machine folder.
int runSecondStart(const char* folder) {
  // The exit codes tell the failures apart: 10 for a machine folder that could not be loaded, 11
  // for a program that did not return 0.
  if (!platform::Machine::instance().load(folder)) return 10;
  return wWinMain(nullptr, nullptr, const_cast<LPWSTR>(L""), SW_SHOWNORMAL) == 0 ? 0 : 11;
}

TEST_F(ProgramEntry, ASecondStartBringsTheFirstSheetToTheFrontAndEndsAtOnce) {
  // The process id in the name keeps test programs running side by side out of each other's
  // folder.
  const fs::path folder = fs::path(QB_TEST_BINARY_DIR) / ("second-start-" + std::to_string(getpid()));
  fs::remove_all(folder);
  ASSERT_TRUE(platform::Machine::instance().load(folder));
  std::wstring line;
  {
    ui::ProgramThread program([&] { return wWinMain(nullptr, nullptr, line.data(), SW_SHOWNORMAL); });
    const auto sheet = waitForPage(0);
    ASSERT_TRUE(sheet);
    // Another window in front of the sheet.
    WNDCLASSW windowClass{};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.lpszClassName = L"InFront";
    RegisterClassW(&windowClass);
    const HWND front =
        CreateWindowExW(0, L"InFront", L"In front", WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(SetForegroundWindow(front));
    // Confirms the starting position: without another window in front, the last check would pass
    // even if the second start did nothing.
    ASSERT_EQ(GetForegroundWindow(), front);

    std::string self = fs::read_symlink("/proc/self/exe").string();
    // Matches no test, so a child that did reach GoogleTest would run nothing and could not start
    // children of its own.
    std::string filter = "--gtest_filter=NoTest.None";
    char* argv[] = {self.data(), filter.data(), nullptr};
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.emplace_back(*e);
    environment.push_back("QB_SECOND_START=" + folder.string());
    std::vector<char*> envp;
    // Pointers are taken only after the last string has been added, since a growing vector may
    // move its strings and leave earlier pointers dangling. The list must end in a null pointer.
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    // Waits without a time limit until the child is gone, while the first program keeps running on
    // its own thread.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(GetForegroundWindow(), sheet->handle);
    DestroyWindow(front);
    Desktop::instance().closeFromTitleBar(sheet->handle);
    EXPECT_EQ(program.waitForEnd(kPatience), 0);
  }
  // The machine leaves the folder before the folder is deleted.
  platform::Machine::instance().reset();
  fs::remove_all(folder);
}

}  // namespace

// The second start of the test above runs in a process of its own.
int main(int argc, char** argv) {
  // Decided before GoogleTest is set up, so the child acts as the installer and its exit code is
  // that of runSecondStart.
  if (const char* folder = std::getenv("QB_SECOND_START")) return runSecondStart(folder);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
