// The whole installer wizard on its own user-interface thread, played
// through the desktop: simulated drives, the download host on a loopback
// server, the licence beside the program, and a wizard whose state a test
// may set as each page becomes active.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

#include "DeviceManagerFixture.h"
#include "sim/HttpServer.h"
#include "platform/Desktop.h"
#include "platform/FileNamespace.h"
#include "platform/Network.h"
#include "ui/ProgramThread.h"
#include "wizard/QBInstallWizard.h"
#include "wizard/resource.h"

namespace apptest {

namespace fs = std::filesystem;
using platform::Desktop;
using platform::DesktopWindow;

inline constexpr auto kPatience = std::chrono::seconds(30);
inline constexpr wchar_t kProgramFolder[] = L"C:\\Program Files\\qbinstaller\\";
inline constexpr char kImagePath[] = "/download/apps/qbinstaller/isofiles/pellor-autorun.iso";

// Page indices of the sheet.
enum PageIndex { kWelcome, kLicence, kSelectDrive, kBackup, kConfirm, kProgress, kFinish, kFailed };

// The wizard with its state open to the test: `onActivate` runs on the
// wizard's thread before a page handles its PSN_SETACTIVE.
class TestWizard : public CQBInstallWizard {
 public:
  using CQBInstallWizard::m_appDataPath;
  using CQBInstallWizard::m_backupRecord;
  using CQBInstallWizard::m_backupTime;
  using CQBInstallWizard::m_doBackup;
  using CQBInstallWizard::m_extraRestoreSpaceNeeded;
  using CQBInstallWizard::m_hostInstallerPath;
  using CQBInstallWizard::m_hostInstallerPending;
  using CQBInstallWizard::m_lastBackupChoice;
  using CQBInstallWizard::m_lastError;
  using CQBInstallWizard::m_restoreTime;
  using CQBInstallWizard::m_selectedDeviceID;
  using CQBInstallWizard::m_stopEvent;
  using CQBInstallWizard::m_totalBackupSize;
  using CQBInstallWizard::m_uiLanguage;

  std::function<void(TestWizard&, UINT pageIndex)> onActivate;
  std::function<void(TestWizard&, UINT pageIndex)> onKillActive;
  // After the download's event, and before the image write's completion.
  std::function<void(TestWizard&, DWORD status)> onHttpEvent;
  std::function<void(TestWizard&)> onBurnComplete;

  void OnConnected(DWORD deviceId) override {
    CQBInstallWizard::OnConnected(deviceId);
    if (onDevicesChanged) onDevicesChanged(*this);
  }
  std::function<void(TestWizard&)> onDevicesChanged;

  void OnHttpEvent(DWORD status, DWORD information) override {
    CQBInstallWizard::OnHttpEvent(status, information);
    if (onHttpEvent) onHttpEvent(*this, status);
  }
  void OnCDBurnComplete(DWORD deviceId, HRESULT result) override {
    if (onBurnComplete) onBurnComplete(*this);
    CQBInstallWizard::OnCDBurnComplete(deviceId, result);
  }

  INT_PTR OnNotify(HWND page, UINT message, WPARAM wParam, LPARAM lParam, PageRecord* record) override {
    const UINT code = message == WM_NOTIFY ? reinterpret_cast<const NMHDR*>(lParam)->code : 0;
    if (onActivate && code == PSN_SETACTIVE) onActivate(*this, record->index);
    if (onKillActive && code == PSN_KILLACTIVE) onKillActive(*this, record->index);
    return CQBInstallWizard::OnNotify(page, message, wParam, lParam, record);
  }
};

// The front window of that kind once `ready` holds for it.
inline std::optional<DesktopWindow> waitForWindow(DesktopWindow::Kind kind,
                                                  const std::function<bool(const DesktopWindow&)>& ready) {
  std::optional<DesktopWindow> found;
  Desktop::instance().waitFor(
      [&](const std::vector<DesktopWindow>& windows) {
        for (const auto& window : windows) {
          if (window.kind == kind && ready(window)) {
            found = window;
            return true;
          }
        }
        return false;
      },
      kPatience);
  return found;
}

// Blocks until `done` holds, looking again at every change of the desktop.
inline bool eventually(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Desktop::instance().waitForChange(Desktop::instance().changes(), std::chrono::milliseconds(50));
  }
  return true;
}

inline void writeMachineFile(const std::wstring& path, const std::string& bytes) {
  const auto host = platform::Machine::instance().files().hostPath(path);
  ASSERT_TRUE(host);
  fs::create_directories(host->parent_path());
  std::ofstream(*host, std::ios::binary) << bytes;
}

inline std::string readMachineFile(const std::wstring& path) {
  const auto host = platform::Machine::instance().files().hostPath(path);
  if (!host) return {};
  std::ifstream in(*host, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class WizardTest : public DeviceManagerTest {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    prepareMachine();
  }
  void TearDown() override {
    m_program.reset();
    m_server.reset();
    DeviceManagerTest::TearDown();
  }

  // The licence beside the program and the download host on the server,
  // after a reset of the machine.
  void prepareMachine() {
    writeMachineFile(std::wstring(kProgramFolder) + L"EULA.txt", "The licence \xC3\xA4 text.");
    m_server.emplace(sim::http::certificates().good());
    auto& network = platform::Machine::instance().network();
    network.addHost(installer_settings::kDownloadHost, "127.0.0.1", m_server->port());
    network.trustCertificates(sim::http::certificates().caPem());
  }
  void serveImage(std::size_t bytes) {
    sim::http::Response image;
    image.body = sim::http::pattern(bytes);
    m_server->route(kImagePath, image);
  }

  // A platform drive whose removable domain has a FAT volume.
  DWORD plugFormattedDrive(const std::string& serial, Brand brand = Brand::Platform) {
    plug(driveOf(brand, serial));
    CQ5DeviceManager& manager = listen();
    const std::size_t count = m_drives.size();
    EXPECT_TRUE(waitForDevices(count));
    const DWORD id = manager.GetConnectedDevices().back();
    EXPECT_TRUE(waitForMountPoints(id));
    EXPECT_TRUE(manager.FormatDevice(id));
    EXPECT_TRUE(waitForMountPoints(id));
    destroyManager();
    return id;
  }

  // Every drive unplugged, and seen gone by the SDK.
  void unplugAll() {
    m_plugs.clear();
    m_drives.clear();
    listen();
    EXPECT_TRUE(waitForDevices(0));
    destroyManager();
  }

  void run(std::function<void(TestWizard&)> setup = {}) {
    m_program.emplace([this, setup] {
      TestWizard wizard;
      if (setup) setup(wizard);
      wizard.onActivate = [this](TestWizard& w, UINT index) {
        if (m_onActivate) m_onActivate(w, index);
      };
      wizard.onDevicesChanged = [this](TestWizard& w) { m_devicesSeen = w.GetConnectedDevices().size(); };
      wizard.onKillActive = [this](TestWizard& w, UINT index) {
        if (m_onKillActive) m_onKillActive(w, index);
      };
      wizard.onHttpEvent = [this](TestWizard& w, DWORD status) {
        if (m_onHttpEvent) m_onHttpEvent(w, status);
      };
      wizard.onBurnComplete = [this](TestWizard& w) {
        if (m_onBurnComplete) m_onBurnComplete(w);
      };
      const bool shown = wizard.LaunchWizard(nullptr, IDB_WATERMARK, IDB_HEADER, 0, 0);
      return shown ? 1 : 0;
    });
  }
  std::optional<int> end() { return m_program->waitForEnd(kPatience); }

  // The sheet on that page once `ready` holds for it.
  static std::optional<DesktopWindow> waitForPage(int index,
                                                  const std::function<bool(const DesktopWindow&)>& ready = {}) {
    return waitForWindow(DesktopWindow::Kind::Sheet, [&](const DesktopWindow& sheet) {
      return sheet.pageIndex == index && sheet.enabled && (!ready || ready(sheet));
    });
  }
  // One of the wizard's message boxes, by the button it must have.
  static std::optional<DesktopWindow> waitForBox(int button) {
    return waitForWindow(DesktopWindow::Kind::Dialog, [&](const DesktopWindow& box) { return box.control(button); });
  }
  static std::wstring text(const DesktopWindow& sheet, int control) {
    const auto* found = sheet.pageControl(control);
    return found ? found->text : L"<none>";
  }
  static bool visible(const DesktopWindow& sheet, int control) {
    const auto* found = sheet.pageControl(control);
    return found && found->visible;
  }
  static bool nextEnabled(const DesktopWindow& sheet) {
    const auto* next = sheet.control(ID_WIZNEXT);
    return next && next->enabled && next->visible;
  }
  static bool finishEnabled(const DesktopWindow& sheet) {
    const auto* finish = sheet.control(ID_WIZFINISH);
    return finish && finish->enabled && finish->visible;
  }
  // A snapshot may show a button a moment before the page's posted button
  // states reach it: a refused click is tried again (bounded).
  static bool click(const DesktopWindow& window, int control) {
    const auto* found = window.control(control);
    if (!found) found = window.pageControl(control);
    if (!found) return false;
    const HWND handle = found->handle;
    return eventually([handle] { return Desktop::instance().click(handle); });
  }
  static std::wstring loadString(UINT id) {
    WCHAR buffer[1024] = {};
    LoadStringW(nullptr, id, buffer, 1024);
    return buffer;
  }
  // Closes the sheet from its title bar and waits for the program's end.
  void closeWizard() {
    const auto sheet = waitForWindow(DesktopWindow::Kind::Sheet, [](const DesktopWindow&) { return true; });
    ASSERT_TRUE(sheet);
    // The sheet is locked once the image is complete: Finish ends it then.
    const auto* finish = sheet->control(ID_WIZFINISH);
    if (finish && finish->visible && finish->enabled)
      Desktop::instance().click(finish->handle);
    else
      Desktop::instance().closeFromTitleBar(sheet->handle);
    EXPECT_TRUE(end().has_value());
  }

  // Welcome page, then the licence accepted, then its Next.
  std::optional<DesktopWindow> pastLicence() {
    const std::wstring ready = loadString(IDS_READY);
    auto sheet = waitForPage(
        kWelcome, [&](const DesktopWindow& s) { return nextEnabled(s) && text(s, IDC_MACHINE_MESSAGE) == ready; });
    EXPECT_TRUE(sheet) << "welcome";
    if (!sheet || !click(*sheet, ID_WIZNEXT)) return std::nullopt;
    sheet = waitForPage(kLicence, [](const DesktopWindow& s) {
      return s.pageControl(IDC_ACCEPT) && s.pageControl(IDC_DECLINE)->check == BST_CHECKED;
    });
    EXPECT_TRUE(sheet) << "licence";
    if (!sheet || !click(*sheet, IDC_ACCEPT)) return std::nullopt;
    // Once the click is seen, so are the buttons the page set before it.
    sheet = waitForPage(kLicence, [](const DesktopWindow& s) {
      return s.pageControl(IDC_ACCEPT)->check == BST_CHECKED && nextEnabled(s);
    });
    EXPECT_TRUE(sheet) << "accepted";
    if (!sheet || !click(*sheet, ID_WIZNEXT)) return std::nullopt;
    return sheet;
  }

  // The drives the wizard has seen arrive.
  std::atomic<std::size_t> m_devicesSeen{0};
  // Set before run(); called on the wizard's thread.
  std::function<void(TestWizard&, UINT)> m_onActivate;
  std::function<void(TestWizard&, UINT)> m_onKillActive;
  std::function<void(TestWizard&, DWORD)> m_onHttpEvent;
  std::function<void(TestWizard&)> m_onBurnComplete;
  std::optional<sim::http::HttpServer> m_server;
  std::optional<ui::ProgramThread> m_program;
};

}  // namespace apptest
