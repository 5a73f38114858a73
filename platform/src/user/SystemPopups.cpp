/*
 * Imitates the pop-ups of the system's shell with windows of a host process that is made when
 * first needed. An event arrives through one of the public calls, the knobs and the system profile
 * decide whether it shows anything, and the window itself is then made by work posted to the host.
 * The mutex guards the knobs and the host pointer. Posted work may take that mutex itself, so
 * nobody may wait for the host while holding it.
 */
#include "platform/SystemPopups.h"

#include "platform/Machine.h"
#include "platform/WindowHostProcess.h"
#include "user/SystemCaptions.h"
#include "user/WindowStation.h"

namespace platform {
namespace {

constexpr DWORD kShellProcessId = 0x5C0;
constexpr int kYes = 6, kNo = 7;

// Matches version 5.0 of platform 2 exactly; a profile with version 5.1 is not a match.
bool windows2000() {
  const OsProfile& profile = Machine::instance().profile();
  return profile.platformId == 2 && profile.majorVersion == 5 && profile.minorVersion == 0;
}

WORD systemLanguage() { return Machine::instance().profile().systemLanguage; }

}  // namespace

SystemPopups& SystemPopups::instance() {
  // Made after the window station, so that the shell ends before it does.
  static SystemPopups popups;
  return popups;
}

// Touching the station here completes its construction first; statics are destroyed in reverse
// order, so the station outlives this object.
SystemPopups::SystemPopups() { WindowStation::instance(); }

SystemPopups::~SystemPopups() = default;

void SystemPopups::reset() {
  std::lock_guard lock(m_mutex);
  m_knobs = {};
}

void SystemPopups::setKnobs(const PopupKnobs& knobs) {
  std::lock_guard lock(m_mutex);
  m_knobs = knobs;
}

PopupKnobs SystemPopups::knobs() const {
  std::lock_guard lock(m_mutex);
  return m_knobs;
}

DWORD SystemPopups::shellProcessId() const { return kShellProcessId; }

// The caller holds m_mutex; otherwise two threads could each make a host.
WindowHostProcess& SystemPopups::shell() {
  if (!m_shell) m_shell = std::make_unique<WindowHostProcess>(kShellProcessId);
  return *m_shell;
}

void SystemPopups::show(std::wstring caption, bool prompt) {
  std::lock_guard lock(m_mutex);
  // Read now and copied into the handler, so later knob changes leave this window's behaviour as
  // it was.
  const bool deaf = m_knobs.deaf;
  WindowHostProcess& host = shell();
  host.post([&host, caption = std::move(caption), prompt, deaf] {
    WindowHostProcess::WindowOptions options;
    options.className = L"ShellDialog";
    options.caption = caption;
    options.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
    options.handler = [prompt, deaf](HWND window, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
      // The low four bits of wParam are not part of the command: 0xF063 masks to 0xF060, SC_CLOSE.
      // Swallowing it here keeps DefWindowProcW from sending the WM_CLOSE that would destroy the
      // window.
      if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE && (prompt || deaf)) return 0;
      return DefWindowProcW(window, message, wParam, lParam);
    };
    HWND window = host.createWindow(options);
    if (!window || !prompt) return;
    for (int id : {kYes, kNo}) {
      WindowHostProcess::WindowOptions button;
      button.className = L"ShellButton";
      button.caption = id == kYes ? L"&Yes" : L"&No";
      button.style = WS_CHILD | WS_VISIBLE;
      button.parent = window;
      button.id = id;
      button.handler = [id](HWND self, UINT message, WPARAM wParam, LPARAM lParam) -> LRESULT {
        // Releasing the button on No closes the prompt. Yes falls through to DefWindowProcW, which
        // does nothing for this message, so the prompt stays.
        if (message == WM_LBUTTONUP && id == kNo) {
          DestroyWindow(GetParent(self));
          return 0;
        }
        return DefWindowProcW(self, message, wParam, lParam);
      };
      host.createWindow(button);
    }
  });
}

void SystemPopups::surpriseRemoval() {
  if (windows2000() || knobs().unsafeRemoval) show(systemCaption(SystemCaption::UnsafeRemoval, systemLanguage()), false);
}

void SystemPopups::newHardware() {
  if (knobs().newHardware) show(systemCaption(SystemCaption::NewHardware, systemLanguage()), false);
}

void SystemPopups::volumeArrived(std::function<bool()> unrecognized) {
  std::lock_guard lock(m_mutex);
  if (!m_knobs.shellPrompt) return;
  WindowHostProcess& host = shell();
  const std::wstring caption = systemCaption(SystemCaption::ShellPrompt, systemLanguage());
  // The probe runs as the host's work, without m_mutex, because show() takes that mutex.
  host.post([this, unrecognized = std::move(unrecognized), caption] {
    if (unrecognized()) show(caption, true);
  });
}

void SystemPopups::waitIdle() {
  WindowHostProcess* host = nullptr;
  {
    std::lock_guard lock(m_mutex);
    // Only the pointer is fetched under the lock: work that run() waits for may call show(), which
    // would otherwise block on m_mutex for good.
    host = m_shell.get();
  }
  if (!host) return;
  // A volume's probe posts its prompt behind itself: two rounds see it open.
  host->run([] {});
  host->run([] {});
}

}  // namespace platform
