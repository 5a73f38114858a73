/*
 * Finds the pop-ups by caption and posts close requests until they are gone or the attempts run
 * out. closeWindow() gets its captions from captions(), which reads them from system modules under
 * the mutex and returns copies, so the searching and sleeping run unlocked. The shell's prompt
 * comes first, then the removal warning, then the wizard, whose caption is a fixed text here.
 */
#include "reconnect/WindowCloser.h"

#include <cstring>
#include <windows.h>

#include "logger/Log.h"

namespace vorn {
namespace {

constexpr const wchar_t* DEFAULT_HOT_PLUG_CAPTION = L"Unsafe Removal of Device";
constexpr const wchar_t* NEW_HARDWARE_CAPTION = L"Found New Hardware Wizard";
constexpr WORD HOT_PLUG_DIALOG = 330;
constexpr UINT SHELL_PROMPT_STRING = 4272;
constexpr DWORD PAUSE_MS = 20;
constexpr DWORD SECOND_LOOK_MS = 1000;
// The style is the fourth 32-bit word of an extended dialog template.
constexpr std::size_t TEMPLATE_STYLE_OFFSET = 12;

// The title of hotplug.dll's dialog 330, created hidden from a copy of its
// template; empty when any step fails.
std::wstring hotPlugDialogTitle() {
  WCHAR path[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(path, MAX_PATH);
  // The appended name has 12 characters plus the terminator, so a length of 246 passes (246 + 14 =
  // 260) and 247 does not. A directory too long for the buffer also ends here, as the call then
  // returns the larger size it needs.
  if (length == 0 || length + 14 > MAX_PATH) return {};
  std::wcscat(path, L"\\hotplug.dll");
  HMODULE module = LoadLibraryW(path);
  if (!module) return {};
  std::wstring title;
  HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(HOT_PLUG_DIALOG), RT_DIALOG);
  const DWORD size = resource ? SizeofResource(module, resource) : 0;
  const void* data = resource ? LockResource(LoadResource(module, resource)) : nullptr;
  // The style word must lie inside the resource: 12 + 4, so at least 16 bytes. Resource memory is
  // read-only, hence the copy that can be edited.
  HGLOBAL copy = data && size >= TEMPLATE_STYLE_OFFSET + sizeof(DWORD) ? GlobalAlloc(GMEM_FIXED, size) : nullptr;
  if (copy) {
    auto* bytes = static_cast<BYTE*>(copy);
    std::memcpy(bytes, data, size);
    DWORD style = 0;
    std::memcpy(&style, bytes + TEMPLATE_STYLE_OFFSET, sizeof style);
    // Without this bit the dialog does not appear on the screen while its title is read.
    style &= ~WS_VISIBLE;
    std::memcpy(bytes + TEMPLATE_STYLE_OFFSET, &style, sizeof style);
    if (HWND dialog = CreateDialogIndirectParamW(nullptr, static_cast<LPCDLGTEMPLATEW>(copy), nullptr, nullptr, 0)) {
      WCHAR text[512] = {};
      if (GetWindowTextW(dialog, text, 512) > 0) title = text;
      DestroyWindow(dialog);
    }
    GlobalFree(copy);
  }
  FreeLibrary(module);
  return title;
}

// Posting returns at once, so a window that no longer answers cannot block the caller.
void postClose(HWND window) { PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

// Closes the windows of `caption` by SC_CLOSE, looking again after each
// attempt; true when one was there.
bool closeAll(const std::wstring& caption) {
  HWND window = FindWindowW(nullptr, caption.c_str());
  const bool found = window != nullptr;
  for (int attempt = 0; window; ++attempt) {
    // Attempts 0 to 49 each post a request, 50 in all; with 20 ms after each, a window that stays
    // costs about one second.
    if (attempt == CWindowCloser::MAX_ATTEMPTS) {
      VORN_LOG(LOG_ERROR, "CWindowCloser::closeWindow window %s not closed after %d attempts", caption.c_str(),
               attempt);
      break;
    }
    postClose(window);
    Sleep(PAUSE_MS);
    window = FindWindowW(nullptr, caption.c_str());
  }
  return found;
}

// The shell's prompt ignores SC_CLOSE; its No button closes it.
bool closeShellPrompt(const std::wstring& caption) {
  bool found = false;
  for (int attempt = 0;; ++attempt) {
    HWND window = FindWindowW(nullptr, caption.c_str());
    if (!window) break;
    if (attempt == CWindowCloser::MAX_ATTEMPTS) {
      VORN_LOG(LOG_ERROR, "CWindowCloser::closeWindow window %s not closed after %d attempts", caption.c_str(),
               attempt);
      break;
    }
    found = true;
    VORN_LOG(LOG_DEBUG, "CWindowCloser::closeWindow FindWindow Succeed finding Window %s ", caption.c_str());
    postClose(window);
    VORN_LOG(LOG_DEBUG, "CWindowCloser::closeWindow WM_SYSCOMMAND to window %s ", caption.c_str());
    Sleep(PAUSE_MS);
    // Looked up afresh because the earlier handle may belong to a window that has closed by now.
    // An attempt that gets past this point sleeps twice, 40 ms, so giving up takes about two
    // seconds.
    window = FindWindowW(nullptr, caption.c_str());
    if (!window) continue;
    VORN_LOG(LOG_DEBUG, "CWindowCloser::closeWindow window %s  still there", caption.c_str());
    if (HWND no = GetDlgItem(window, IDNO)) {
      VORN_LOG(LOG_DEBUG, "CWindowCloser::closeWindow Found ButtonNo ");
      PostMessageW(no, WM_LBUTTONDBLCLK, 5, 5);
      PostMessageW(no, WM_LBUTTONUP, 5, 5);
    }
    Sleep(PAUSE_MS);
  }
  return found;
}

}  // namespace

std::wstring CWindowCloser::GetLocalizedName() {
  WCHAR text[255] = {};
  HMODULE shell = LoadLibraryW(L"Shell32.dll");
  const int length = shell ? LoadStringW(shell, SHELL_PROMPT_STRING, text, 255) : 0;
  if (shell) FreeLibrary(shell);
  VORN_LOG(LOG_DEBUG, "CWindowCloser::GetLocalizedName %s ", text);
  if (length <= 0) return {};
  VORN_LOG(LOG_DEBUG, "CWindowCloser::GetLocalizedName vorn::string %s ", text);
  return text;
}

CWindowCloser::Captions CWindowCloser::captions() {
  std::lock_guard lock(m_mutex);
  if (!m_captionsLoaded) {
    m_hotPlugCaption = DEFAULT_HOT_PLUG_CAPTION;
    std::wstring title = hotPlugDialogTitle();
    if (!title.empty()) m_hotPlugCaption = std::move(title);
    // Set even when the dialog gave no title, so the default caption then stays for good, while an
    // empty shell caption is tried again at each call.
    m_captionsLoaded = true;
  }
  if (m_shellCaption.empty()) m_shellCaption = GetLocalizedName();
  return {m_hotPlugCaption, m_shellCaption};
}

bool CWindowCloser::closeWindow() {
  VORN_LOG(LOG_ERROR, "WindowCloser::closeWindow was call");
  const Captions captions = this->captions();
  bool found = false;
  if (!captions.shell.empty()) found = closeShellPrompt(captions.shell);
  if (!FindWindowW(nullptr, captions.hotPlug.c_str())) Sleep(SECOND_LOOK_MS);
  // closeAll() stands to the left of the ||, so it runs even when an earlier window was found.
  found = closeAll(captions.hotPlug) || found;
  found = closeAll(NEW_HARDWARE_CAPTION) || found;
  return found;
}

}  // namespace vorn
