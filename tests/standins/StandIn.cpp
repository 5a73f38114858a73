// The stand-in programs of the tests and the embedded machine, one host
// executable that acts by its Windows image's name:
// - "Quillbase.exe": a window titled "QB Main Window" that ends the program
//   on WM_CLOSE; "--exit N" ends at once with N; "--hang" makes the window
//   and then never looks at its queue again.
// - "msiexec.exe": appends its command line to "msiexec.log" in the machine
//   folder and ends with 0.
// - "LaunchQ5.exe": starts "Quillbase.exe" from the folder named after the
//   drive's serial number ("--serial S"), beside which
//   "Q5LauncherSetup.msi" lies, and ends.
// Each joins the machine that started it.
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/ProcessTable.h"
#include "platform/Utf.h"
#include "windows.h"

namespace {

std::wstring baseName(const std::wstring& path) {
  const auto slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring argumentAfter(const std::vector<std::wstring>& arguments, const wchar_t* flag) {
  for (std::size_t i = 0; i + 1 < arguments.size(); ++i)
    if (arguments[i] == flag) return arguments[i + 1];
  return {};
}

LRESULT CALLBACK mainWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wParam, lParam);
}

int quillbase(const std::vector<std::wstring>& arguments) {
  if (const auto code = argumentAfter(arguments, L"--exit"); !code.empty()) return std::stoi(code);
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = mainWindow;
  windowClass.lpszClassName = L"QBMainWindowClass";
  RegisterClassW(&windowClass);
  CreateWindowExW(0, L"QBMainWindowClass", L"QB Main Window", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 0, 0, nullptr,
                  nullptr, nullptr, nullptr);
  if (std::find(arguments.begin(), arguments.end(), L"--hang") != arguments.end()) Sleep(INFINITE);
  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  return 0;
}

int msiexec() {
  const auto folder = platform::Machine::instance().folder();
  if (!folder) return 1;
  std::ofstream(*folder / "msiexec.log", std::ios::app) << platform::toUtf8(GetCommandLineW()) << "\n";
  return 0;
}

int launcher(const std::vector<std::wstring>& arguments, const std::wstring& image) {
  const std::wstring serial = argumentAfter(arguments, L"--serial");
  const std::wstring folder = image.substr(0, image.find_last_of(L'\\')) + L"\\" + serial;
  std::wstring command = L"\"" + folder + L"\\Quillbase.exe\"";
  if (GetFileAttributesW((folder + L"\\Q5LauncherSetup.msi").c_str()) == INVALID_FILE_ATTRIBUTES) return 2;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
    return 3;
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return 0;
}

}  // namespace

int main() {
  if (!platform::joinMachineFromEnvironment()) {
    std::fprintf(stderr, "stand-in: no machine to join\n");
    return 100;
  }
  wchar_t image[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, image, MAX_PATH);
  // Arguments after the image, as the Windows command line has them.
  int count = 0;
  std::vector<std::wstring> arguments;
  const std::wstring line = GetCommandLineW();
  std::wstring current;
  bool quoted = false;
  for (wchar_t c : line + L" ") {
    if (c == L'"') {
      quoted = !quoted;
    } else if (c == L' ' && !quoted) {
      if (!current.empty() && count++ > 0) arguments.push_back(current);
      current.clear();
    } else {
      current += c;
    }
  }
  const std::wstring name = baseName(image);
  if (_wcsicmp(name.c_str(), L"Quillbase.exe") == 0) return quillbase(arguments);
  if (_wcsicmp(name.c_str(), L"msiexec.exe") == 0) return msiexec();
  if (_wcsicmp(name.c_str(), L"LaunchQ5.exe") == 0) return launcher(arguments, image);
  return 101;
}
