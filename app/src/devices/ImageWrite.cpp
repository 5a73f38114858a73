// The device manager's image write: the launcher image into the CD domain,
// or, on firmware that emulates its CD badly, unpacked by the 7z archiver
// into the write-protected launcher domain.
#include <string>

#include "devices/Q5DeviceManager.h"
#include "devices/SdkStatusLog.h"
#include "logging/HResultName.h"
#include "logging/HlvnLogging.h"
#include "vorn/Service.h"
#include "vorn/q5/CD.h"
#include "vorn/q5/ConfigService.h"
#include "vorn/q5/Utils.h"

namespace {

constexpr wchar_t kModule[] = L"CQ5DeviceManager";
// The archiver's bound on the machine's clock: a minute and a second per
// 512 KiB of image (twice the time a drive on USB full speed takes to write it).
constexpr DWORD kArchiverBaseMs = 60 * 1000;
constexpr ULONGLONG kArchiverBytesPerSecond = 512 * 1024;
// The archiver's exit codes from 2 on are errors (1 is a warning).
constexpr DWORD kArchiverFirstError = 2;

// The image's size plus the 2048 bytes a domain needs beyond it; false when
// it cannot be opened.
bool neededSizeOf(LPCWSTR imagePath, ULONGLONG& needed) {
  // With read sharing only, the open fails while another program has the image open for writing,
  // so a size that is still growing is not measured.
  const HANDLE file = CreateFileW(imagePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    QB_LOG(kModule, L"Fail to open Iso File for reading!!!!");
    return false;
  }
  LARGE_INTEGER size{};
  const BOOL sized = GetFileSizeEx(file, &size);
  CloseHandle(file);
  if (!sized) {
    QB_LOG(kModule, L"Fail to open Iso File for reading!!!!");
    return false;
  }
  // A 1,048,576 byte image thus needs a domain of 1,050,624 bytes.
  needed = static_cast<ULONGLONG>(size.QuadPart) + 2048;
  return true;
}

// One command-line argument in quotes: backslashes before the closing quote
// are doubled so that they stay backslashes ("E:\" is "\"E:\\\"").
std::wstring quotedArgument(const std::wstring& text) {
  std::wstring quoted = L"\"" + text;
  for (auto it = text.rbegin(); it != text.rend() && *it == L'\\'; ++it) quoted += L'\\';
  return quoted + L"\"";
}

bool sameText(LPCWSTR a, LPCWSTR b) { return _wcsicmp(a, b) == 0; }

}  // namespace

// ---- Starting an image write ------------------------------------------------------

HRESULT CQ5DeviceManager::BurnCDImage(DWORD deviceId, LPCWSTR imagePath, LPCWSTR drivePath, bool asynchronous) {
  if (m_isBurning) return E_FAIL;
  if (!IsConnected(deviceId) || !imagePath || !*imagePath) {
    QB_LOG(kModule, L"device is disconnected or Iso is not exists!!!!!");
    return E_FAIL;
  }
  // The synchronous path returns its result to the caller, posts no message and can block for as
  // long as the write takes.
  if (!asynchronous) {
    const HRESULT result = Is2RemovableConfiguration(deviceId) ? DoCreateQBRemoval(deviceId, imagePath, drivePath)
                                                               : DoBurnCDImage(deviceId, imagePath, drivePath);
    QB_LOG(kModule, L"Image write result %s", HResultName(result).c_str());
    return result;
  }
  // The thread outlives this call, so it gets its own copies of the paths. A null drive path
  // becomes an empty one, which DoBurnCDImage treats the same.
  if (wcscpy_s(m_burnImagePath, imagePath) != 0 || wcscpy_s(m_burnDrivePath, drivePath ? drivePath : L"") != 0) {
    QB_LOG(kModule, L"Image or drive path too long");
    return E_FAIL;
  }
  m_burnDeviceId = deviceId;
  CreateHiddenWindow();
  // Set before the worker exists, so that no second write can start beside it; a failed start
  // takes it back.
  m_isBurning = true;
  const auto handle = _beginthreadex(nullptr, 0, &CQ5DeviceManager::BurnCDThread, this, 0, nullptr);
  if (!handle) {
    QB_LOG(kModule, L"Fail to Create \"BurnCDThread()\" - The Thread Handle is INVALID_HANDLE_VALUE");
    m_isBurning = false;
    return E_FAIL;
  }
  m_hCDBurnThread = reinterpret_cast<HANDLE>(handle);
  SetThreadPriority(m_hCDBurnThread, THREAD_PRIORITY_NORMAL);
  return S_OK;
}

unsigned WINAPI CQ5DeviceManager::BurnCDThread(void* context) {
  auto* manager = static_cast<CQ5DeviceManager*>(context);
  hlvn_logging::SetThreadName(L"BurnCDThread()");
  const DWORD id = manager->m_burnDeviceId;
  const HRESULT result = manager->Is2RemovableConfiguration(id)
                             ? manager->DoCreateQBRemoval(id, manager->m_burnImagePath, manager->m_burnDrivePath)
                             : manager->DoBurnCDImage(id, manager->m_burnImagePath, manager->m_burnDrivePath);
  QB_LOG(kModule, L"Image write result %s", HResultName(result).c_str());
  // The HRESULT survives the trip through LPARAM: in a 64-bit process E_FAIL, 0x80004005, is
  // sign-extended, and the cast in HiddenWindowProc cuts it back to the same 32 bits.
  PostMessageW(manager->m_hHiddenWnd, WM_DEVICE_BURN_COMPLETE, id, static_cast<LPARAM>(result));
  return 0;
}

// ---- Writing the CD domain ----------------------------------------------------------

HRESULT CQ5DeviceManager::DoBurnCDImage(DWORD deviceId, LPCWSTR imagePath, LPCWSTR drivePath) {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) {
    QB_LOG(kModule, L"Device is not connencted");
    return E_FAIL;
  }
  ULONGLONG needed = 0;
  if (!neededSizeOf(imagePath, needed)) return E_FAIL;
  vorn::CDomainsContainer cds;
  const auto config = vorn::GetService<vorn::q5::CConfigService>(device);
  if (LogSdkStatus(L"CConfigService::getDomainsOfType", config.getDomainsOfType(vorn::DT_CD, cds)) != vorn::STATUS_OK)
    return E_FAIL;
  const UINT count = cds.getDomainsNum();
  if (count == 0) {
    QB_LOG(kModule, L"The CD domain is too small (0 bytes) for the image (%llu bytes)", needed);
    return E_FAIL;
  }
  // The domain of the drive path, else the first large enough, else the last.
  UINT chosen = count - 1;
  // With one CD domain the loop is skipped and the drive path is not compared. With several, a
  // path that matches none falls back to the last domain even if an earlier one is large enough.
  // Without a path, domains of 100 and 800 MB and a 700 MB image give the second.
  for (UINT i = 0; count > 1 && i < count; ++i) {
    const bool matches =
        drivePath && *drivePath ? sameText(cds[i].getMountPoint(), drivePath) : cds[i].getDomainSize() >= needed;
    if (matches) {
      chosen = i;
      break;
    }
  }
  vorn::CDomainConfiguration& cd = cds[chosen];
  // Checked after the choice, since a domain picked by its path or as the last one may still be
  // too small.
  if (cd.getDomainSize() < needed) {
    QB_LOG(kModule, L"The CD domain is too small (%llu bytes) for the image (%llu bytes)", cd.getDomainSize(), needed);
    return E_FAIL;
  }
  vorn::CDomainAddress address(cd);
  const vorn::STATUS status =
      LogSdkStatus(L"CCD::burnImage", vorn::GetService<vorn::q5::CCD>(device).burnImage(address, imagePath, this));
  if (status == vorn::STATUS_CD_OWNER_SESSION_NEEDED) QB_LOG(kModule, L"*****burnImage - Secure Session Failure");
  if (status == vorn::STATUS_NOT_ADMIN) QB_LOG(kModule, L"**** burnImage - Not Admin Failure");
  return status == vorn::STATUS_OK ? S_OK : E_FAIL;
}

// ---- Unpacking into the launcher domain --------------------------------------------

HRESULT CQ5DeviceManager::DoCreateQBRemoval(DWORD deviceId, LPCWSTR imagePath, LPCWSTR) {
  vorn::CUFD device;
  if (!ConnectedDevice(deviceId, device)) {
    QB_LOG(kModule, L"device is not connencted!!!!");
    return E_FAIL;
  }
  ULONGLONG needed = 0;
  if (!neededSizeOf(imagePath, needed)) return E_FAIL;
  vorn::CDomainsContainer domains;
  const auto config = vorn::GetService<vorn::q5::CConfigService>(device);
  if (LogSdkStatus(L"CConfigService::getDomains", config.getDomains(domains)) != vorn::STATUS_OK) return E_FAIL;
  // E_WP_INDEX must be a valid index before it is used below. The launcher is found by that index,
  // not by the drive path, which this method ignores.
  if (domains.getDomainsNum() <= E_WP_INDEX) {
    QB_LOG(kModule, L"The drive has no launcher domain (%u domains)", domains.getDomainsNum());
    return E_FAIL;
  }
  vorn::CDomainConfiguration& launcher = domains[E_WP_INDEX];
  if (launcher.getDomainSize() < needed) {
    QB_LOG(kModule, L"The launcher domain is too small (%llu bytes) for the image (%llu bytes)",
           launcher.getDomainSize(), needed);
    return E_FAIL;
  }
  const std::wstring target = launcher.getMountPoint();
  if (target.empty()) {
    QB_LOG(kModule, L"The launcher domain has no mount point");
    return E_FAIL;
  }
  const auto utils = vorn::GetService<vorn::q5::CUtils>(device);
  vorn::CDomainAddress address(launcher);
  bool isProtected = false;
  // Only a domain reported as protected is opened for writing. When the query or the change fails,
  // the unpacking is still tried, and the archiver's exit code tells the outcome.
  if (LogSdkStatus(L"CUtils::isWriteProtected", utils.isWriteProtected(address, isProtected)) == vorn::STATUS_OK &&
      isProtected)
    LogSdkStatus(L"CUtils::configureWriteProtection",
                 utils.configureWriteProtection(address, false, kWriteProtectionFlags));

  // 7z wants its output folder joined to -o, so both form one quoted argument; -y answers its
  // questions, which nobody could see in the hidden window.
  std::wstring command = L"7z x " + quotedArgument(L"-o" + target) + L" -y  " + quotedArgument(imagePath);
  QB_LOG(kModule, L"Command line: %s", command.c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION archiver{};
  // CreateProcessW may write into the command line, hence the string's non-const buffer. With no
  // program name given, the first word is looked up along the system's search order.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &archiver)) {
    QB_LOG(kModule, L"Create Process Fail!!!!!!!");
    return E_FAIL;
  }
  CloseHandle(archiver.hThread);
  HRESULT result = S_OK;
  // A 700 MiB image gives 734,005,248 / 524,288 = 1400 whole seconds, so the limit is 1,400,000 +
  // 60,000 = 1,460,000 ms. The division comes first and drops a part of a second.
  const DWORD bound = kArchiverBaseMs + static_cast<DWORD>(needed / kArchiverBytesPerSecond * 1000);
  if (WaitForSingleObject(archiver.hProcess, bound) != WAIT_OBJECT_0) {
    QB_LOG(kModule, L"The archiver did not end within %u ms: ended", bound);
    // TerminateProcess only starts the end of the process; the wait that follows makes sure that
    // the archiver is gone and its files are closed before the failure is returned.
    TerminateProcess(archiver.hProcess, 1);
    WaitForSingleObject(archiver.hProcess, INFINITE);
    result = E_FAIL;
  } else {
    DWORD exitCode = 0;
    GetExitCodeProcess(archiver.hProcess, &exitCode);
    QB_LOG(kModule, L"The archiver ended with %u", exitCode);
    if (exitCode >= kArchiverFirstError) result = E_FAIL;
  }
  CloseHandle(archiver.hProcess);
  if (result != S_OK) return result;
  // Reached only after a good unpack, since a protected domain would refuse the archiver's writes.
  // The status here is logged and does not change the result.
  if (LogSdkStatus(L"CUtils::configureWriteProtection",
                   utils.configureWriteProtection(address, true, kWriteProtectionFlags)) == vorn::STATUS_OK)
    QB_LOG(kModule, L"Configuration Write Protection succeeded");
  return result;
}
