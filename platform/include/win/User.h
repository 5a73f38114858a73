// Window classes, windows, message queues, timers, registered messages and
// broadcasts.
//
// Every thread gets a message queue the first time it calls one of these
// functions. A window belongs to the thread that created it (and to that
// thread's process); only that thread runs its procedure. A message sent from
// another thread is queued to the owner, which serves all pending ones in the
// order sent inside its GetMessageW and PeekMessageW and while it waits in a
// send of its own; the sender blocks until then. A send fails (0 with
// ERROR_INVALID_WINDOW_HANDLE) instead of hanging when the window is
// destroyed or its thread ends first.
//
// A thread is hung when it has not looked at its queue for 5 machine seconds
// and is not waiting for input (in GetMessageW, MsgWaitForMultipleObjects or
// a send); a thread in Sleep or busy in a procedure can be hung.
//
// Timers and time-outs run on the machine's clock. When a thread ends its
// windows are destroyed (without calling their procedures) and its timers
// killed. All functions are thread-safe; window procedures are always called
// with no platform lock held.
#pragma once

#include "win/Errors.h"
#include "win/Types.h"

struct HMENU__ {
  int unused;
};
using HMENU = HMENU__*;
struct HICON__ {
  int unused;
};
using HICON = HICON__*;
using HCURSOR = HICON;
struct HBRUSH__ {
  int unused;
};
using HBRUSH = HBRUSH__*;

struct POINT {
  LONG x;
  LONG y;
};
using LPPOINT = POINT*;

struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};
using LPRECT = RECT*;

using WNDPROC = LRESULT(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);
using TIMERPROC = void(CALLBACK*)(HWND, UINT, UINT_PTR, DWORD);
using WNDENUMPROC = BOOL(CALLBACK*)(HWND, LPARAM);

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
  DWORD lPrivate;
};
using LPMSG = MSG*;
using PMSG = MSG*;

struct WNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
};

struct WNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
};

struct CREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
};
using LPCREATESTRUCTW = CREATESTRUCTW*;

static_assert(sizeof(MSG) == 48);
static_assert(sizeof(WNDCLASSW) == 72);
static_assert(sizeof(WNDCLASSEXW) == 80);
static_assert(sizeof(CREATESTRUCTW) == 80);

inline const HWND HWND_BROADCAST = reinterpret_cast<HWND>(static_cast<ULONG_PTR>(0xFFFF));
inline const HWND HWND_MESSAGE = reinterpret_cast<HWND>(static_cast<LONG_PTR>(-3));

inline LPCWSTR MAKEINTATOM(ATOM atom) { return reinterpret_cast<LPCWSTR>(static_cast<ULONG_PTR>(atom)); }

// Messages.
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;
inline constexpr UINT WM_ENABLE = 0x000A;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_GETTEXT = 0x000D;
inline constexpr UINT WM_GETTEXTLENGTH = 0x000E;
inline constexpr UINT WM_PAINT = 0x000F;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_ACTIVATEAPP = 0x001C;
inline constexpr UINT WM_SETCURSOR = 0x0020;
inline constexpr UINT WM_SETFONT = 0x0030;
inline constexpr UINT WM_GETFONT = 0x0031;
inline constexpr UINT WM_NOTIFY = 0x004E;
inline constexpr UINT WM_SETICON = 0x0080;
inline constexpr UINT WM_NCCREATE = 0x0081;
inline constexpr UINT WM_NCDESTROY = 0x0082;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_KEYUP = 0x0101;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_SYSCOMMAND = 0x0112;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_LBUTTONDBLCLK = 0x0203;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr WPARAM SC_CLOSE = 0xF060;

// Class styles.
inline constexpr UINT CS_VREDRAW = 0x0001;
inline constexpr UINT CS_HREDRAW = 0x0002;
inline constexpr UINT CS_DBLCLKS = 0x0008;
inline constexpr UINT CS_OWNDC = 0x0020;
inline constexpr UINT CS_CLASSDC = 0x0040;
inline constexpr UINT CS_PARENTDC = 0x0080;
inline constexpr UINT CS_NOCLOSE = 0x0200;
inline constexpr UINT CS_SAVEBITS = 0x0800;
inline constexpr UINT CS_GLOBALCLASS = 0x4000;

// Window styles.
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_DISABLED = 0x08000000;
inline constexpr DWORD WS_CLIPSIBLINGS = 0x04000000;
inline constexpr DWORD WS_CLIPCHILDREN = 0x02000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_BORDER = 0x00800000;
inline constexpr DWORD WS_DLGFRAME = 0x00400000;
inline constexpr DWORD WS_VSCROLL = 0x00200000;
inline constexpr DWORD WS_HSCROLL = 0x00100000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_GROUP = 0x00020000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

inline constexpr DWORD WS_EX_DLGMODALFRAME = 0x00000001;
inline constexpr DWORD WS_EX_NOPARENTNOTIFY = 0x00000004;
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;
inline constexpr DWORD WS_EX_ACCEPTFILES = 0x00000010;
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_WINDOWEDGE = 0x00000100;
inline constexpr DWORD WS_EX_CLIENTEDGE = 0x00000200;
inline constexpr DWORD WS_EX_CONTROLPARENT = 0x00010000;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;

inline constexpr int CW_USEDEFAULT = static_cast<int>(0x80000000u);

inline constexpr int COLOR_WINDOW = 5;

// Window data indices.
inline constexpr int GWLP_WNDPROC = -4;
inline constexpr int GWLP_HINSTANCE = -6;
inline constexpr int GWLP_HWNDPARENT = -8;
inline constexpr int GWLP_ID = -12;
inline constexpr int GWL_ID = -12;
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;
inline constexpr int GWLP_USERDATA = -21;

// ShowWindow commands.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_NORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// PeekMessageW.
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;
inline constexpr UINT PM_NOYIELD = 0x0002;

// Queue status bits (MsgWaitForMultipleObjects' wake mask).
inline constexpr DWORD QS_KEY = 0x0001;
inline constexpr DWORD QS_MOUSEMOVE = 0x0002;
inline constexpr DWORD QS_MOUSEBUTTON = 0x0004;
inline constexpr DWORD QS_POSTMESSAGE = 0x0008;
inline constexpr DWORD QS_TIMER = 0x0010;
inline constexpr DWORD QS_PAINT = 0x0020;
inline constexpr DWORD QS_SENDMESSAGE = 0x0040;
inline constexpr DWORD QS_HOTKEY = 0x0080;
inline constexpr DWORD QS_ALLPOSTMESSAGE = 0x0100;
inline constexpr DWORD QS_MOUSE = QS_MOUSEMOVE | QS_MOUSEBUTTON;
inline constexpr DWORD QS_INPUT = QS_MOUSE | QS_KEY;
inline constexpr DWORD QS_ALLEVENTS = QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY;
inline constexpr DWORD QS_ALLINPUT = QS_ALLEVENTS | QS_SENDMESSAGE;

inline constexpr DWORD MWMO_WAITALL = 0x0001;
inline constexpr DWORD MWMO_ALERTABLE = 0x0002;
inline constexpr DWORD MWMO_INPUTAVAILABLE = 0x0004;

// SendMessageTimeoutW.
inline constexpr UINT SMTO_NORMAL = 0x0000;
inline constexpr UINT SMTO_BLOCK = 0x0001;
inline constexpr UINT SMTO_ABORTIFHUNG = 0x0002;
inline constexpr UINT SMTO_NOTIMEOUTIFNOTHUNG = 0x0008;
inline constexpr UINT SMTO_ERRORONEXIT = 0x0020;

// BroadcastSystemMessageW.
inline constexpr DWORD BSF_QUERY = 0x00000001;
inline constexpr DWORD BSF_IGNORECURRENTTASK = 0x00000002;
inline constexpr DWORD BSF_FLUSHDISK = 0x00000004;
inline constexpr DWORD BSF_NOHANG = 0x00000008;
inline constexpr DWORD BSF_POSTMESSAGE = 0x00000010;
inline constexpr DWORD BSF_FORCEIFHUNG = 0x00000020;
inline constexpr DWORD BSF_NOTIMEOUTIFNOTHUNG = 0x00000040;
inline constexpr DWORD BSF_ALLOWSFW = 0x00000080;
inline constexpr DWORD BSF_SENDNOTIFYMESSAGE = 0x00000100;

inline constexpr DWORD BSM_ALLCOMPONENTS = 0x00000000;
inline constexpr DWORD BSM_VXDS = 0x00000001;
inline constexpr DWORD BSM_NETDRIVER = 0x00000002;
inline constexpr DWORD BSM_INSTALLABLEDRIVERS = 0x00000004;
inline constexpr DWORD BSM_APPLICATIONS = 0x00000008;
inline constexpr DWORD BSM_ALLDESKTOPS = 0x00000010;

inline constexpr LRESULT BROADCAST_QUERY_DENY = 0x424D5144;

inline constexpr UINT USER_TIMER_MINIMUM = 0x0000000A;
inline constexpr UINT USER_TIMER_MAXIMUM = 0x7FFFFFFF;

// ---- Classes ----------------------------------------------------------------

// Classes are per process and named without case (the instance handle is not
// part of the name); a name that the process has registered already fails
// with ERROR_CLASS_ALREADY_EXISTS. The name has 1 to 255 characters, a
// procedure is required, cbClsExtra and cbWndExtra are 0..4096 bytes
// (ERROR_INVALID_PARAMETER otherwise). Returns the class atom.
ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
// cbSize must be sizeof(WNDCLASSEXW) (ERROR_INVALID_PARAMETER).
ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx);
// ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of the
// class exist.
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);

// ---- Windows ----------------------------------------------------------------

// The class is a name or MAKEINTATOM (ERROR_CANNOT_FIND_WND_CLASS). hWndParent
// is the parent of a WS_CHILD window (whose hMenu is its control id;
// ERROR_TLW_WITH_WSCHILD without one), the owner of a top-level window, or
// HWND_MESSAGE for a message-only window. The procedure receives WM_NCCREATE
// and WM_CREATE (lParam: the CREATESTRUCTW); FALSE from the first or -1 from
// the second destroys the window and the call returns null. Geometry is
// recorded nowhere.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
inline HWND CreateWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int x, int y, int nWidth,
                          int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  return CreateWindowExW(0, lpClassName, lpWindowName, dwStyle, x, y, nWidth, nHeight, hWndParent, hMenu, hInstance,
                         lpParam);
}
// Only the owner thread may destroy a window (ERROR_ACCESS_DENIED). Owned
// windows go first; then the window gets WM_DESTROY, its children are
// destroyed, and it gets WM_NCDESTROY. Its posted messages and timers are
// dropped and pending sends to it fail. HWND values are never reused, so
// IsWindow is false from then on.
BOOL DestroyWindow(HWND hWnd);
BOOL IsWindow(HWND hWnd);

// WM_NCCREATE keeps the caption, WM_SETTEXT / WM_GETTEXT / WM_GETTEXTLENGTH
// set and read it, WM_CLOSE destroys the window, WM_SYSCOMMAND SC_CLOSE sends
// WM_CLOSE, WM_DEVICECHANGE and WM_POWERBROADCAST answer TRUE, the rest 0.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// GWLP_* and GWL_* indices, or a byte offset into the class's cbWndExtra
// (ERROR_INVALID_INDEX past it). Setting a window of another process fails
// with ERROR_ACCESS_DENIED. The last error is left alone on success.
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG GetWindowLongW(HWND hWnd, int nIndex);
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);

// Sends WM_SETTEXT. Windows of this process are read through WM_GETTEXT /
// WM_GETTEXTLENGTH; those of another process directly. At most nMaxCount - 1
// characters and a terminator are written.
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);
int GetClassNameW(HWND hWnd, LPWSTR lpClassName, int nMaxCount);

// Top-level windows (or, with a parent, its children; with HWND_MESSAGE, the
// message-only windows) in Z order after hWndChildAfter. A null class or
// caption matches any; classes compare without case, captions exactly.
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow);
// Top-level windows of every thread and process, not message-only ones, in Z
// order (the newest or last brought forward first). FALSE when the callback
// stopped the walk.
BOOL EnumWindows(WNDENUMPROC lpEnumFunc, LPARAM lParam);
// Every descendant, depth first, in creation order.
BOOL EnumChildWindows(HWND hWndParent, WNDENUMPROC lpEnumFunc, LPARAM lParam);
// A direct child with that control id (ERROR_CONTROL_ID_NOT_FOUND).
HWND GetDlgItem(HWND hDlg, int nIDDlgItem);
int GetDlgCtrlID(HWND hWnd);
// The parent of a child window, the owner of a WS_POPUP window, else null.
HWND GetParent(HWND hWnd);
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);

// Shows or hides (WS_VISIBLE only); nonzero when the window was visible.
BOOL ShowWindow(HWND hWnd, int nCmdShow);
BOOL IsWindowVisible(HWND hWnd);
// Moves the window's top-level ancestor to the front of the Z order; the
// first also makes it the foreground window.
BOOL SetForegroundWindow(HWND hWnd);
BOOL BringWindowToTop(HWND hWnd);
HWND GetForegroundWindow();

// ---- Messages ---------------------------------------------------------------

// Queues to the window's thread (null: the calling thread, as a thread
// message; HWND_BROADCAST: every top-level window). At most 10000 posted
// messages wait in one queue (ERROR_NOT_ENOUGH_QUOTA). WM_DEVICECHANGE's
// broadcast structure is copied with the message (at most 64 KiB).
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// ERROR_INVALID_THREAD_ID when the thread has no message queue.
BOOL PostThreadMessageW(DWORD idThread, UINT Msg, WPARAM wParam, LPARAM lParam);
// A window of the calling thread is called directly; another thread's is
// served by that thread while the caller waits, serving the messages sent to
// it meanwhile. HWND_BROADCAST sends to every top-level window in turn.
LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// As SendMessageW, giving up after uTimeout machine milliseconds (0 and
// ERROR_TIMEOUT; the message is withdrawn unless its procedure already
// runs). SMTO_BLOCK serves nothing while waiting; SMTO_ABORTIFHUNG fails at
// once when the receiving thread is hung; SMTO_NOTIMEOUTIFNOTHUNG waits past
// the time-out while it is not.
LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult);
// Calls a window of the calling thread at once; queues to another thread's
// without waiting.
BOOL SendNotifyMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// TRUE while the calling thread runs a message that another thread sent.
BOOL InSendMessage();

// Serves the pending sent messages, then takes, in order: the first matching
// posted message, WM_QUIT (after PostQuitMessage, once no matching posted
// message is left), a due WM_TIMER. hWnd null matches every message of the
// thread, (HWND)-1 only thread messages, a window its own and its children's
// (it must be the calling thread's: -1 / FALSE with
// ERROR_INVALID_WINDOW_HANDLE). A range of 0, 0 matches every message;
// WM_QUIT matches any range. GetMessageW blocks (not alertable) and returns 0
// for WM_QUIT, -1 on error.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg);
// Calls the procedure of a window of the calling thread (ERROR_INVALID_WINDOW_HANDLE,
// ERROR_WINDOW_OF_OTHER_THREAD); WM_TIMER with a TIMERPROC of a live timer calls
// that instead. Thread messages are not dispatched.
LRESULT DispatchMessageW(const MSG* lpMsg);
// There is no keyboard: nothing to translate.
BOOL TranslateMessage(const MSG* lpMsg);
void PostQuitMessage(int nExitCode);

// Waits for the handles (as WaitForMultipleObjects) or for input of the wake
// mask that arrived since the thread last looked at its queue (any input with
// MWMO_INPUTAVAILABLE): WAIT_OBJECT_0 + nCount. Sent messages are not served
// here; the caller's next peek serves them. At most MAXIMUM_WAIT_OBJECTS - 1
// handles. With MWMO_WAITALL all handles end the wait, and so does input.
DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask);
DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags);

// ---- Timers -----------------------------------------------------------------

// WM_TIMER comes every uElapse machine milliseconds (clamped to
// USER_TIMER_MINIMUM..USER_TIMER_MAXIMUM) once nothing else is queued; a late
// timer fires once, not once per period missed. With a window (of the calling
// thread) the id is the caller's and replaces a timer of the same id; without
// one the system chooses the id. Returns the id (1 for a window timer of id 0),
// 0 on failure.
UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc);
BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent);

// ---- Registered messages and broadcasts --------------------------------------

// Ids from 0xC000 to 0xFFFF; the same name (compared without case, 1 to 255
// characters, else 0 with ERROR_INVALID_PARAMETER) gets the same id in every
// process of the machine folder, and in this process without one.
UINT RegisterWindowMessageW(LPCWSTR lpString);

// To top-level windows (not message-only, not children) when lpInfo is null
// or names BSM_APPLICATIONS or BSM_ALLCOMPONENTS. BSF_IGNORECURRENTTASK skips
// the calling process's windows; BSF_POSTMESSAGE posts, BSF_SENDNOTIFYMESSAGE
// sends without waiting; otherwise each window is sent the message in turn
// (BSF_NOHANG skips hung ones, each gets at most 30 s). BSF_QUERY stops at the
// first BROADCAST_QUERY_DENY and returns 0. A positive value on success, -1
// on failure.
LONG BroadcastSystemMessageW(DWORD flags, LPDWORD lpInfo, UINT Msg, WPARAM wParam, LPARAM lParam);
