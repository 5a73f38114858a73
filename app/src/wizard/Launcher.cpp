// The start of the launcher at the end of an install, and on faulty
// CD-emulation firmware its copy on the data domain.
#include <string>

#include "logging/HlvnLogging.h"
#include "wizard/QBInstallWizard.h"

namespace {

constexpr wchar_t kModule[] = L"CQBInstallWizard";
constexpr wchar_t kLauncherProgram[] = L"LaunchQ5.exe";
constexpr wchar_t kMainWindowTitle[] = L"QB Main Window";

// "E:\" and "E:" both give "E:\LaunchQ5.exe". An empty folder would give the bare name, so both
// callers rule it out first.
std::wstring inFolder(const std::wstring& folder, const wchar_t* name) {
  return folder.empty() || folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

}  // namespace

// Starts the launcher from the first CD domain, or on faulty firmware from the removable domain at
// E_WP_INDEX. That layout must have exactly two removable domains, which is checked before the
// index is used.
bool CQBInstallWizard::RunQuillbase() {
  const bool faulty = Is2RemovableConfiguration(m_selectedDeviceID);
  vorn::CDomainsContainer domains;
  if (!GetDomains(m_selectedDeviceID, domains, faulty ? vorn::DT_REMOVABLE : vorn::DT_CD)) return false;
  const UINT count = domains.getDomainsNum();
  if (faulty ? count != 2 : count == 0) {
    QB_LOG(kModule, L"The drive has %u domains to start the launcher from", count);
    return false;
  }
  const std::wstring root = domains[faulty ? E_WP_INDEX : 0].getMountPoint();
  if (root.empty()) {
    QB_LOG(kModule, L"The launcher's domain has no mount point");
    return false;
  }
  std::wstring program = inFolder(root, kLauncherProgram);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_RESTORE;
  PROCESS_INFORMATION started{};
  // The full path is passed as the application name, so no search path applies and spaces in it
  // need no quotes.
  if (!CreateProcessW(program.c_str(), nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started)) {
    QB_LOG(kModule, L"fail to run %s", program.c_str());
    return false;
  }
  // Closing the handles does not end the launcher; it merely gives up this process's hold on it.
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  // The window may not exist this soon after the start, so its absence is logged and is no
  // failure.
  QB_LOG(kModule, L"%s started; \"%s\" %s", program.c_str(), kMainWindowTitle,
         FindWindowW(nullptr, kMainWindowTitle) ? L"found" : L"not found yet");
  return true;
}

// Copies the program from the domain at E_WP_INDEX to the one at E_REMOVABLE_INDEX. Both roots
// need a mount point, since an empty one would turn into a relative path.
bool CQBInstallWizard::RestoreFaultyCdEmulationLauncher() {
  vorn::CDomainsContainer domains;
  if (!GetDomains(m_selectedDeviceID, domains, vorn::DT_REMOVABLE) || domains.getDomainsNum() < 2) return false;
  const std::wstring fromRoot = domains[E_WP_INDEX].getMountPoint();
  const std::wstring toRoot = domains[E_REMOVABLE_INDEX].getMountPoint();
  if (fromRoot.empty() || toRoot.empty()) {
    QB_LOG(kModule, L"A removable domain has no mount point");
    return false;
  }
  const std::wstring from = inFolder(fromRoot, kLauncherProgram);
  const std::wstring to = inFolder(toRoot, kLauncherProgram);
  // FALSE lets the copy replace a launcher that is already there.
  if (CopyFileW(from.c_str(), to.c_str(), FALSE)) {
    QB_LOG(kModule, L"copy file %s to %s finished successfully\n", from.c_str(), to.c_str());
    return true;
  }
  QB_LOG(kModule, L"fail to copy file %s to %s\n", from.c_str(), to.c_str());
  return false;
}
