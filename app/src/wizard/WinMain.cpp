/*
 * Brings the process up and down around one run of the wizard. Logging starts first, so that the
 * folder set-up and the version query that follow can be logged, and it closes last. The instance
 * and show command are stored before the wizard is built, so the two getters return null and
 * SW_SHOWNORMAL until then. A failed folder or version query does not stop the start.
 */
#include "wizard/WinMain.h"

#include <vector>

#include "logging/HlvnLogging.h"
#include "wizard/QBInstallWizard.h"
#include "wizard/resource.h"

namespace {

constexpr wchar_t kModule[] = L"_tWinMain";

// Set once by wWinMain, read on its thread.
HINSTANCE g_instance = nullptr;
int g_showCommand = SW_SHOWNORMAL;

// The first call measures and the second converts. With length -1 the size counts the terminator,
// so four ASCII characters give 5 and the string is cut back to 4. Text that cannot be converted
// gives an empty string.
std::string toSystemCodePage(const WCHAR* text) {
  const int size = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(size - 1));
  return out;
}

}  // namespace

HINSTANCE GetAppInstance() { return g_instance; }
int GetAppShowCommand() { return g_showCommand; }

bool CreateAppDataTempFolder(WCHAR (&path)[MAX_PATH]) {
  WCHAR appData[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, appData)))
    return false;
  const std::wstring q5 = std::wstring(appData) + L"\\Q5";
  const std::wstring temp = q5 + L"\\temp";
  // At most 259 characters pass, which leaves room for the terminator in `path`; on any failure
  // `path` stays as the caller passed it.
  if (temp.size() >= MAX_PATH) return false;
  // Parent first, because CreateDirectoryW makes only the last level of a path.
  for (const std::wstring& folder : {q5, temp}) {
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) return false;
  }
  wmemcpy(path, temp.c_str(), temp.size() + 1);
  return true;
}

bool GetModuleVersionString(std::wstring& text) {
  WCHAR program[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, program, MAX_PATH);
  // A path that does not fit is cut and reported as the buffer's size, hence the test for
  // MAX_PATH.
  if (length == 0 || length >= MAX_PATH) return false;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeW(program, &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!GetFileVersionInfoW(program, handle, size, block.data())) return false;
  void* value = nullptr;
  UINT valueLength = 0;
  if (!VerQueryValueW(block.data(), L"\\", &value, &valueLength) || valueLength < sizeof(VS_FIXEDFILEINFO))
    return false;
  // Points into `block`, which must outlive it. Each DWORD packs two numbers: 0x00020005 prints as
  // 2.5.
  const auto* info = static_cast<const VS_FIXEDFILEINFO*>(value);
  const WCHAR* name = wcsrchr(program, L'\\');
  name = name ? name + 1 : program;
  WCHAR line[1024];
  StringCchPrintfW(line, 1024, L"File Name: \"%s\" File Version: %d.%d.%d.%d Product Version: %d.%d.%d.%d", name,
                   HIWORD(info->dwFileVersionMS), LOWORD(info->dwFileVersionMS), HIWORD(info->dwFileVersionLS),
                   LOWORD(info->dwFileVersionLS), HIWORD(info->dwProductVersionMS), LOWORD(info->dwProductVersionMS),
                   HIWORD(info->dwProductVersionLS), LOWORD(info->dwProductVersionLS));
  text = line;
  return true;
}

int wWinMain(HINSTANCE instance, HINSTANCE, LPWSTR commandLine, int showCommand) {
  hlvn_logging::Init();
  WCHAR folder[MAX_PATH] = {};
  if (CreateAppDataTempFolder(folder)) hlvn_logging::SetLogFolder(toSystemCodePage(folder).c_str());
  hlvn_logging::EnableDebug(1);
  hlvn_logging::SetThreadName(L"_tWinMain");
  std::wstring version;
  if (GetModuleVersionString(version))
    QB_LOG(kModule, L"%s", version.c_str());
  else
    QB_LOG(kModule, L"Fail Getting Inforamtion Version");
  g_instance = instance;
  g_showCommand = showCommand;

  // At most one wizard per desktop, told by its title.
  WCHAR title[MAX_PATH] = {};
  LoadStringW(instance, IDS_TITLE, title, MAX_PATH);
  if (const HWND running = FindWindowW(nullptr, title)) {
    SetForegroundWindow(running);
  } else {
    // Scoped to this branch, so its destructor finishes before logging closes.
    CQBInstallWizard wizard;
    // The whole command line must be this word, in any case.
    if (commandLine && _wcsicmp(commandLine, L"local") == 0) wizard.UseQAConfigurationFile(true);
    wizard.LaunchWizard(instance, IDB_WATERMARK, IDB_HEADER, 0, 0);
  }
  QB_LOG(kModule, L"Exit _tWinMain; Calling hlvn_logging::Close();");
  hlvn_logging::Close();
  return 0;
}
