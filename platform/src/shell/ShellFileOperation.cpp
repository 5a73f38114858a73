// SHFileOperationW: copies and deletes of files and trees, with the shell's
// progress window as data for the desktop.
#include <memory>
#include <string>
#include <vector>

#include "platform/Machine.h"
#include "platform/ShellNotifications.h"
#include "ui/DialogFactory.h"
#include "win/Controls.h"
#include "win/Dialogs.h"
#include "win/Errors.h"
#include "win/Files.h"
#include "win/Handles.h"
#include "win/Shell.h"
#include "win/Synch.h"

namespace {

// Limits the entries of a list as passed in; a wildcard may expand to more.
constexpr std::size_t kMaxSources = 1000;

constexpr int kProgressId = 1;
constexpr int kFileId = 3;  // beside IDCANCEL

// Set per thread, so an operation on one thread is not stopped through another thread's event.
thread_local HANDLE t_stopEvent = nullptr;

// The shell's progress window, while it lives.
class ProgressWindow {
 public:
  ProgressWindow(HWND owner, LPCWSTR title, std::size_t steps) {
    platform::DialogTemplate dialog;
    dialog.style = WS_POPUP | WS_CAPTION | WS_VISIBLE | DS_SETFONT;
    dialog.caption = title ? title : L"";
    dialog.fontFace = L"MS Shell Dlg";
    dialog.fontPoints = 8;
    dialog.cx = 260;
    dialog.cy = 66;
    dialog.items = {platform::dialogItem(PROGRESS_CLASSW, kProgressId, 0, {7, 30, 253, 40}),
                    platform::dialogItem(WC_STATICW, kFileId, SS_LEFT, {7, 10, 253, 20}),
                    platform::dialogItem(L"Button", IDCANCEL, WS_TABSTOP | BS_PUSHBUTTON, {203, 46, 253, 60},
                                         L"Cancel")};
    platform::DialogRequest request;
    request.dialog = &dialog;
    request.parent = owner;
    request.procedure = &ProgressWindow::procedure;
    // The dialog procedure writes through this address, so the object must stay where it is while
    // the window exists. That is why copying is deleted.
    request.parameter = reinterpret_cast<LPARAM>(&m_cancelled);
    request.kind = platform::UiState::Kind::ShellProgress;
    m_window = platform::createDialog(request);
    // The range ends at the number of sources, matching the positions step() sends.
    SendDlgItemMessageW(m_window, kProgressId, PBM_SETRANGE32, 0, static_cast<LPARAM>(steps));
  }
  ~ProgressWindow() {
    if (m_window) DestroyWindow(m_window);
  }
  ProgressWindow(const ProgressWindow&) = delete;
  ProgressWindow& operator=(const ProgressWindow&) = delete;

  void step(std::size_t done, const std::wstring& path) {
    SetDlgItemTextW(m_window, kFileId, path.c_str());
    SendDlgItemMessageW(m_window, kProgressId, PBM_SETPOS, done, 0);
  }
  // Serves the window's queued input; whether its Cancel was pressed.
  bool cancelled() {
    // The operation runs on the window's own thread without a message loop, so a press of Cancel
    // is noticed only when the queue is drained here. Dispatching the click makes procedure() set
    // m_cancelled, which then stays set.
    MSG message;
    while (m_window && PeekMessageW(&message, m_window, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    return m_cancelled;
  }

 private:
  // Cancel just raises the flag. The window stays up until the destructor takes it down.
  static INT_PTR CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
      SetWindowLongPtrW(window, DWLP_USER, lParam);
      return TRUE;
    }
    if (message != WM_COMMAND || LOWORD(wParam) != IDCANCEL) return FALSE;
    *reinterpret_cast<bool*>(GetWindowLongPtrW(window, DWLP_USER)) = true;
    return TRUE;
  }

  HWND m_window = nullptr;
  bool m_cancelled = false;
};

// One operation's walk over its items: before each file or folder the
// machine's watcher sees it, then the progress window's Cancel and the
// thread's stop event are looked at.
class Walk {
 public:
  // The stop event is read once, so a change made during the operation affects later ones only.
  explicit Walk(UINT function) : m_function(function), m_stop(t_stopEvent) {}

  void showOn(ProgressWindow* progress) { m_progress = progress; }
  // ERROR_CANCELLED once a stop was asked: `path` is not begun.
  DWORD next(const std::wstring& path) {
    // The watcher is told first, so a stop it triggers takes effect before `path` is touched.
    platform::Machine::instance().shellNotifications().fileStep(m_function, path);
    // A zero timeout polls without waiting. The wait resets an auto-reset event, so m_stopped has
    // to remember that it was signalled.
    if ((m_progress && m_progress->cancelled()) || (m_stop && WaitForSingleObject(m_stop, 0) == WAIT_OBJECT_0))
      m_stopped = true;
    return m_stopped ? ERROR_CANCELLED : ERROR_SUCCESS;
  }
  bool stopped() const { return m_stopped; }

 private:
  UINT m_function;
  HANDLE m_stop;
  ProgressWindow* m_progress = nullptr;
  bool m_stopped = false;
};

// Looks at the last component alone: "C:\a\*.txt" counts as a pattern, "C:\a*\b.txt" does not.
bool hasWildcard(const std::wstring& path) {
  const auto slash = path.find_last_of(L'\\');
  return path.find_first_of(L"*?", slash == std::wstring::npos ? 0 : slash) != std::wstring::npos;
}

// The paths of a double-terminated list; false when it is too long or holds
// a path that reaches MAX_PATH.
DWORD parseList(LPCWSTR list, std::vector<std::wstring>& paths) {
  // For "a\0b\0\0" the inner step lands on the terminator after "a" and the loop's ++at moves on
  // to "b"; the empty entry ends the list. Paths of up to 259 characters pass, and an empty list
  // is an error.
  if (!list) return ERROR_INVALID_PARAMETER;
  for (const wchar_t* at = list; *at; ++at) {
    std::size_t length = 0;
    while (at[length] && length < MAX_PATH) ++length;
    if (length >= MAX_PATH) return ERROR_FILENAME_EXCED_RANGE;
    if (paths.size() >= kMaxSources) return ERROR_INVALID_PARAMETER;
    paths.emplace_back(at, length);
    at += length;
  }
  return paths.empty() ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
}

// Drops the backslash that joined() puts back, so "C:\x.txt" splits into "C:" and "x.txt" and is
// rebuilt unchanged. A bare name gives an empty folder, and joined() then adds no separator.
std::wstring folderOf(const std::wstring& path) {
  const auto slash = path.find_last_of(L'\\');
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring joined(const std::wstring& folder, const std::wstring& name) {
  return folder.empty() || folder.back() == L'\\' ? folder + name : folder + L"\\" + name;
}

// The entries a pattern (or a folder's "*") matches, hidden and system ones
// included, without "." and "..".
DWORD matches(const std::wstring& pattern, std::vector<std::wstring>& names) {
  // Names are collected and the search closed before the caller acts on them, so deleting or
  // copying entries does not disturb a running enumeration.
  WIN32_FIND_DATAW data;
  const HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    return error == ERROR_NO_MORE_FILES ? ERROR_SUCCESS : error;
  }
  do {
    const std::wstring name = data.cFileName;
    if (name != L"." && name != L"..") names.push_back(name);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return ERROR_SUCCESS;
}

// The sources a list names: each wildcard expanded, each plain path checked.
DWORD expand(const std::vector<std::wstring>& list, std::vector<std::wstring>& sources) {
  // Runs over the whole list before anything is copied or deleted, so one missing path or
  // unmatched pattern fails the operation with no file changed.
  for (const auto& path : list) {
    if (!hasWildcard(path)) {
      if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return ERROR_FILE_NOT_FOUND;
      sources.push_back(path);
      continue;
    }
    std::vector<std::wstring> names;
    if (const DWORD error = matches(path, names)) return error == ERROR_PATH_NOT_FOUND ? error : ERROR_FILE_NOT_FOUND;
    for (const auto& name : names) sources.push_back(joined(folderOf(path), name));
  }
  return ERROR_SUCCESS;
}

// INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so it must be excluded
// first.
bool isFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

DWORD tooLong(const std::wstring& path) { return path.size() >= MAX_PATH ? ERROR_FILENAME_EXCED_RANGE : 0; }

// Copies a file, or a folder with its contents by recursion. The first error ends the walk, and
// what was already copied stays.
DWORD copyItem(Walk& walk, const std::wstring& from, const std::wstring& to) {
  if (const DWORD error = tooLong(to)) return error;
  if (const DWORD error = walk.next(from)) return error;
  const DWORD attributes = GetFileAttributesW(from.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  if (!isFolder(attributes)) {
    const DWORD existing = GetFileAttributesW(to.c_str());
    // CopyFileW cannot overwrite a read-only file, so the attribute is cleared first.
    if (existing != INVALID_FILE_ATTRIBUTES && (existing & FILE_ATTRIBUTE_READONLY))
      SetFileAttributesW(to.c_str(), FILE_ATTRIBUTE_NORMAL);
    return CopyFileW(from.c_str(), to.c_str(), FALSE) ? ERROR_SUCCESS : GetLastError();
  }
  // A folder that already exists is not an error: the source's contents are merged into it. Any
  // other failure, such as a file of that name, is returned.
  if (!CreateDirectoryW(to.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    if (!isFolder(GetFileAttributesW(to.c_str()))) return error;
  }
  std::vector<std::wstring> names;
  if (const DWORD error = matches(joined(from, L"*"), names)) return error;
  for (const auto& name : names) {
    if (const DWORD error = tooLong(joined(from, name))) return error;
    if (const DWORD error = copyItem(walk, joined(from, name), joined(to, name))) return error;
  }
  // Applied after the contents are in place, and not reached if one of them fails. The directory
  // flag is masked out because SetFileAttributesW cannot set it.
  SetFileAttributesW(to.c_str(), attributes & ~FILE_ATTRIBUTE_DIRECTORY);
  return ERROR_SUCCESS;
}

// Depth first, because RemoveDirectoryW needs an empty folder. After an error or a stop, the
// entries already deleted stay deleted.
DWORD deleteItem(Walk& walk, const std::wstring& path) {
  if (const DWORD error = walk.next(path)) return error;
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return GetLastError();
  // Read-only files and folders refuse deletion, so the attributes are reset. The earlier copy in
  // `attributes` still tells a file from a folder.
  SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!isFolder(attributes)) return DeleteFileW(path.c_str()) ? ERROR_SUCCESS : GetLastError();
  std::vector<std::wstring> names;
  if (const DWORD error = matches(joined(path, L"*"), names)) return error;
  for (const auto& name : names) {
    if (const DWORD error = tooLong(joined(path, name))) return error;
    if (const DWORD error = deleteItem(walk, joined(path, name))) return error;
  }
  return RemoveDirectoryW(path.c_str()) ? ERROR_SUCCESS : GetLastError();
}

DWORD run(const SHFILEOPSTRUCTW& operation, Walk& walk) {
  std::vector<std::wstring> list;
  if (const DWORD error = parseList(operation.pFrom, list)) return error;
  std::vector<std::wstring> sources;
  if (const DWORD error = expand(list, sources)) return error;

  std::wstring target;
  bool intoFolder = false;
  if (operation.wFunc == FO_COPY) {
    std::vector<std::wstring> destinations;
    if (const DWORD error = parseList(operation.pTo, destinations)) return error;
    target = destinations.front();
    // One plain path may give the copy a new name: "C:\a.txt" to "C:\b" creates a file "b", or
    // "C:\b\a.txt" if "b" is a folder. With several paths or a wildcard the target has to be a
    // folder and is created if missing, even when the wildcard matches one file.
    const bool single = list.size() == 1 && !hasWildcard(list.front());
    intoFolder = isFolder(GetFileAttributesW(target.c_str())) || !single;
    if (intoFolder && !isFolder(GetFileAttributesW(target.c_str()))) {
      const int made = SHCreateDirectoryExW(nullptr, target.c_str(), nullptr);
      if (made != ERROR_SUCCESS && made != ERROR_ALREADY_EXISTS) return static_cast<DWORD>(made);
    }
  }

  std::unique_ptr<ProgressWindow> progress;
  if ((operation.fFlags & FOF_SIMPLEPROGRESS) && !(operation.fFlags & FOF_SILENT))
    progress = std::make_unique<ProgressWindow>(operation.hwnd, operation.lpszProgressTitle, sources.size());
  // `walk` outlives the window, which goes when run() returns. After that only stopped() may be
  // called on it, since next() would use the dead pointer.
  walk.showOn(progress.get());
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const std::wstring& source = sources[i];
    // Progress counts sources, not the files inside them. With three sources the bar shows 0, 1
    // and 2 as they begin, and 3 at the end.
    if (progress) progress->step(i, source);
    DWORD error = ERROR_SUCCESS;
    if (operation.wFunc == FO_DELETE) {
      error = deleteItem(walk, source);
    } else {
      const auto slash = source.find_last_of(L'\\');
      const std::wstring name = slash == std::wstring::npos ? source : source.substr(slash + 1);
      error = copyItem(walk, source, intoFolder ? joined(target, name) : target);
    }
    if (error) return error;
  }
  if (progress) progress->step(sources.size(), L"");
  return ERROR_SUCCESS;
}

}  // namespace

int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp) {
  // Moves and renames are refused here, before fAnyOperationsAborted is written.
  if (!lpFileOp || (lpFileOp->wFunc != FO_COPY && lpFileOp->wFunc != FO_DELETE)) return ERROR_INVALID_PARAMETER;
  Walk walk(lpFileOp->wFunc);
  const DWORD result = run(*lpFileOp, walk);
  // Set after failures too: it tells a requested stop from other errors.
  lpFileOp->fAnyOperationsAborted = walk.stopped() ? TRUE : FALSE;
  return static_cast<int>(result);
}

// Returns the previous event so that a caller can restore it; null turns the check off. The handle
// is not closed here, so the caller must keep it open while an operation may poll it.
HANDLE SHSetFileOperationStopEvent(HANDLE hEvent) {
  const HANDLE previous = t_stopEvent;
  t_stopEvent = hEvent;
  return previous;
}
