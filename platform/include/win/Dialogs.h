// Dialog boxes, their items, message boxes, the system menu and enabling
// windows.
//
// A dialog is a window of the class "#32770" made from a DIALOGEX resource
// of the instance's module (win/Resources.h chooses the language); its
// controls are child windows of the system classes (win/Controls.h) with
// their ids. Its class procedure is DefDlgProcW, which calls the dialog
// procedure first; a window procedure set with GWLP_WNDPROC sees every
// message before it. Rectangles are kept in dialog units and in pixels
// (MapDialogRect); nothing is drawn.
//
// The modal calls (DialogBoxParamW, MessageBoxW, PropertySheetW) run a nested
// message loop on the calling thread that serves every window of the
// thread, sent messages and timers, and hands Enter and Escape to the
// dialog (IsDialogMessageW). The loop ends at EndDialog, when the dialog or
// its owner is destroyed, or at WM_QUIT, which it posts again for the outer
// loop. Thread-safe as win/User.h; procedures run on the owner thread.
#pragma once

#include "win/Gdi.h"
#include "win/Types.h"
#include "win/User.h"

using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

// Window data of a dialog (GetWindowLongPtrW).
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = DWLP_MSGRESULT + static_cast<int>(sizeof(LRESULT));
inline constexpr int DWLP_USER = DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC));
inline constexpr int DLGWINDOWEXTRA = 30;

// Dialog styles.
inline constexpr DWORD DS_ABSALIGN = 0x01;
inline constexpr DWORD DS_SYSMODAL = 0x02;
inline constexpr DWORD DS_3DLOOK = 0x04;
inline constexpr DWORD DS_FIXEDSYS = 0x08;
inline constexpr DWORD DS_SETFONT = 0x40;
inline constexpr DWORD DS_MODALFRAME = 0x80;
inline constexpr DWORD DS_SETFOREGROUND = 0x200;
inline constexpr DWORD DS_CONTROL = 0x400;
inline constexpr DWORD DS_CENTER = 0x800;
inline constexpr DWORD DS_SHELLFONT = DS_SETFONT | DS_FIXEDSYS;

// Dialog messages.
inline constexpr UINT DM_GETDEFID = WM_USER + 0;
inline constexpr UINT DM_SETDEFID = WM_USER + 1;
inline constexpr LRESULT DC_HASDEFID = 0x534B;

// Keys handed to dialogs.
inline constexpr WPARAM VK_RETURN = 0x0D;
inline constexpr WPARAM VK_ESCAPE = 0x1B;

// Standard control ids and dialog results.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;
inline constexpr int IDCLOSE = 8;
inline constexpr int IDHELP = 9;

// The template is a DIALOGEX resource of hInstance's module by id
// (ERROR_RESOURCE_NAME_NOT_FOUND); a dialog with a parent and WS_CHILD is its
// child, else owned by the parent's top-level window. The dialog gets
// WM_SETFONT for each control and itself when the template names a font, then
// WM_INITDIALOG (wParam the first WS_TABSTOP control, lParam dwInitParam);
// it is shown when its template has WS_VISIBLE.
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// The same from a template in memory, standard (DLGTEMPLATE) or extended
// (DLGTEMPLATEEX) form. The template must lie in memory from GlobalAlloc or
// FindResourceW, which bounds its reading: ERROR_INVALID_PARAMETER otherwise,
// and for a template cut short.
#pragma pack(push, 2)
struct DLGTEMPLATE {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
};
#pragma pack(pop)
using LPCDLGTEMPLATEW = const DLGTEMPLATE*;
HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
// Modal: the owner is disabled while the dialog lives and enabled again
// before the call returns; the dialog is shown. Returns EndDialog's result,
// 0 when the dialog or its owner went without it, -1 when the dialog could
// not be made.
INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// Ends the modal loop of the dialog with that result and hides it; the loop
// destroys it. A modeless dialog is only hidden.
BOOL EndDialog(HWND hDlg, INT_PTR nResult);

// The dialog class's procedure. It calls the dialog procedure; a TRUE answer
// returns DWLP_MSGRESULT, except for WM_INITDIALOG, WM_CTLCOLOR* and the
// other messages whose answer is the result itself. FALSE gets the default:
// WM_CLOSE clicks IDCANCEL (when that control is absent or enabled),
// WM_SETFONT / WM_GETFONT keep the dialog's font, DM_GETDEFID / DM_SETDEFID
// the default button, the rest as DefWindowProcW.
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);
// For a message to the dialog or one of its controls: VK_RETURN on
// WM_KEYDOWN clicks the default button (IDOK without one), VK_ESCAPE sends
// WM_COMMAND IDCANCEL; other messages are dispatched. TRUE when handled.
BOOL IsDialogMessageW(HWND hDlg, LPMSG lpMsg);

// Converts a rectangle from dialog units to pixels with the dialog font's
// base units: "MS Shell Dlg", "MS Shell Dlg 2", "Tahoma" and "MS Sans
// Serif" at 8 points are 6 by 13, "Segoe UI" at 9 points 7 by 15, "Verdana"
// at 8 points 7 by 13; any other face and size is scaled from "Tahoma" by
// its point size, and a dialog without a font uses the system font's 8 by
// 16. All at 96 DPI, scaled to the screen's.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);
LONG GetDialogBaseUnits();

// Items by id (GetDlgItem; ERROR_CONTROL_ID_NOT_FOUND).
BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
BOOL CheckDlgButton(HWND hDlg, int nIDButton, UINT uCheck);
UINT IsDlgButtonChecked(HWND hDlg, int nIDButton);
// Checks nIDCheckButton and clears the other buttons from nIDFirstButton to
// nIDLastButton.
BOOL CheckRadioButton(HWND hDlg, int nIDFirstButton, int nIDLastButton, int nIDCheckButton);

// Sets or clears WS_DISABLED and sends WM_ENABLE on a change; nonzero when the
// window was disabled before. A disabled window takes no user input.
BOOL EnableWindow(HWND hWnd, BOOL bEnable);
BOOL IsWindowEnabled(HWND hWnd);

// The system menu: one per top-level window, holding SC_CLOSE. A greyed
// SC_CLOSE makes the title bar's close do nothing.
inline constexpr UINT MF_BYCOMMAND = 0x0000;
inline constexpr UINT MF_ENABLED = 0x0000;
inline constexpr UINT MF_GRAYED = 0x0001;
inline constexpr UINT MF_DISABLED = 0x0002;
inline constexpr UINT MF_BYPOSITION = 0x0400;
// bRevert TRUE restores the default menu and returns null.
HMENU GetSystemMenu(HWND hWnd, BOOL bRevert);
// Only SC_CLOSE by command; returns the previous state (MF_ENABLED,
// MF_GRAYED, MF_DISABLED), -1 when the item is absent.
BOOL EnableMenuItem(HMENU hMenu, UINT uIDEnableItem, UINT uEnable);

// Icons of a top-level window (WM_SETICON returns the previous one).
inline constexpr WPARAM ICON_SMALL = 0;
inline constexpr WPARAM ICON_BIG = 1;

// Message boxes.
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_ICONHAND = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONEXCLAMATION = 0x00000030;
inline constexpr UINT MB_ICONASTERISK = 0x00000040;
inline constexpr UINT MB_ICONERROR = MB_ICONHAND;
inline constexpr UINT MB_ICONSTOP = MB_ICONHAND;
inline constexpr UINT MB_ICONWARNING = MB_ICONEXCLAMATION;
inline constexpr UINT MB_ICONINFORMATION = MB_ICONASTERISK;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_APPLMODAL = 0x00000000;
inline constexpr UINT MB_SYSTEMMODAL = 0x00001000;
inline constexpr UINT MB_TASKMODAL = 0x00002000;
inline constexpr UINT MB_SETFOREGROUND = 0x00010000;
inline constexpr UINT MB_TOPMOST = 0x00040000;

// A modal dialog (shown as a message box by platform::Desktop) with the text
// (control 0xFFFF), the caption ("Error" when null), the icon (control 20)
// and the buttons of the type (ids IDOK, IDCANCEL, IDYES, IDNO, ...). Escape
// and the title bar's close answer IDCANCEL where there is a Cancel button,
// IDOK for MB_OK; with neither (MB_YESNO) the close is greyed and Escape does
// nothing. Returns the button's id, 0 when the box could not be shown
// (ERROR_INVALID_PARAMETER for an unknown type).
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);
// The texts in the ANSI code page.
int MessageBoxA(HWND hWnd, LPCSTR lpText, LPCSTR lpCaption, UINT uType);
