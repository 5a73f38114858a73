// Property sheets of the wizard-97 kind (PSH_WIZARD97).
//
// A sheet is a dialog ("#32770") owning its pages and its buttons, which are
// its children ID_WIZBACK, ID_WIZNEXT, ID_WIZFINISH and IDCANCEL (so
// SetDlgItemTextW on the sheet relabels them). Pages are child dialogs of the
// sheet made from their templates on first activation; their WM_INITDIALOG
// lParam is the sheet's copy of the PROPSHEETPAGEW (dwSize bytes, extra data
// of the caller's included). The sheet's caption is the current page's dialog
// caption; its procedure may be subclassed (GWLP_WNDPROC), and Cancel,
// Escape and the title bar's close reach it as WM_COMMAND IDCANCEL (the close
// first as WM_SYSCOMMAND SC_CLOSE, then WM_CLOSE).
//
// Navigation sends WM_NOTIFY (a PSHNOTIFY, lParam 0) to a page; the answer is
// the page's DWLP_MSGRESULT:
// - Next: PSN_WIZNEXT to the current page; Back: PSN_WIZBACK. 0 takes the
//   next (previous) page in order, -1 stays, a dialog id jumps to the page of
//   that template. Then PSN_KILLACTIVE to the old page (nonzero stays) and
//   PSN_SETACTIVE to the new one (0 accepts, -1 goes on in the same
//   direction, a dialog id jumps).
// - Finish: PSN_WIZFINISH (nonzero stays); the sheet ends with 1.
// - Cancel: PSN_QUERYCANCEL (nonzero stays), then PSN_RESET to every page
//   made, and the sheet ends with 0.
// Before PSN_SETACTIVE the sheet sets its default buttons (Back unless on
// the first page, Next); what a page sets or posts meanwhile wins.
// Thread-safe as win/User.h.
#pragma once

#include <cstddef>

#include "win/Controls.h"
#include "win/Dialogs.h"
#include "win/Gdi.h"
#include "win/Types.h"
#include "win/User.h"

struct PROPSHEETPAGEW;
struct PSP;
using HPROPSHEETPAGE = PSP*;
using LPFNPSPCALLBACKW = UINT(CALLBACK*)(HWND, UINT, PROPSHEETPAGEW*);
using PFNPROPSHEETCALLBACK = int(CALLBACK*)(HWND, UINT, LPARAM);

struct PROPSHEETPAGEW {
  DWORD dwSize;
  DWORD dwFlags;
  HINSTANCE hInstance;
  union {
    LPCWSTR pszTemplate;
    const void* pResource;
  };
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszTitle;
  DLGPROC pfnDlgProc;
  LPARAM lParam;
  LPFNPSPCALLBACKW pfnCallback;
  UINT* pcRefParent;
  LPCWSTR pszHeaderTitle;
  LPCWSTR pszHeaderSubTitle;
  HANDLE hActCtx;
  union {
    HBITMAP hbmHeader;
    LPCWSTR pszbmHeader;
  };
};
using LPPROPSHEETPAGEW = PROPSHEETPAGEW*;
using LPCPROPSHEETPAGEW = const PROPSHEETPAGEW*;

struct PROPSHEETHEADERW {
  DWORD dwSize;
  DWORD dwFlags;
  HWND hwndParent;
  HINSTANCE hInstance;
  union {
    HICON hIcon;
    LPCWSTR pszIcon;
  };
  LPCWSTR pszCaption;
  UINT nPages;
  union {
    UINT nStartPage;
    LPCWSTR pStartPage;
  };
  union {
    LPCPROPSHEETPAGEW ppsp;
    HPROPSHEETPAGE* phpage;
  };
  PFNPROPSHEETCALLBACK pfnCallback;
  union {
    HBITMAP hbmWatermark;
    LPCWSTR pszbmWatermark;
  };
  HANDLE hplWatermark;
  union {
    HBITMAP hbmHeader;
    LPCWSTR pszbmHeader;
  };
};
using LPCPROPSHEETHEADERW = const PROPSHEETHEADERW*;

struct PSHNOTIFY {
  NMHDR hdr;
  LPARAM lParam;
};
using LPPSHNOTIFY = PSHNOTIFY*;

static_assert(sizeof(PROPSHEETPAGEW) == 104);
static_assert(sizeof(PROPSHEETHEADERW) == 96);
static_assert(sizeof(PSHNOTIFY) == 32);

// The smallest page description accepted (without hActCtx and pszbmHeader).
inline constexpr DWORD PROPSHEETPAGEW_V2_SIZE = offsetof(PROPSHEETPAGEW, hActCtx);

// Page flags.
inline constexpr DWORD PSP_DEFAULT = 0x00000000;
inline constexpr DWORD PSP_DLGINDIRECT = 0x00000001;
inline constexpr DWORD PSP_USETITLE = 0x00000008;
inline constexpr DWORD PSP_USECALLBACK = 0x00000080;
inline constexpr DWORD PSP_HIDEHEADER = 0x00000800;
inline constexpr DWORD PSP_USEHEADERTITLE = 0x00001000;
inline constexpr DWORD PSP_USEHEADERSUBTITLE = 0x00002000;

// Sheet flags.
inline constexpr DWORD PSH_DEFAULT = 0x00000000;
inline constexpr DWORD PSH_PROPSHEETPAGE = 0x00000008;
inline constexpr DWORD PSH_USESTARTPAGE = 0x00000040;
inline constexpr DWORD PSH_USECALLBACK = 0x00000100;
inline constexpr DWORD PSH_MODELESS = 0x00000400;
inline constexpr DWORD PSH_WIZARD97 = 0x01000000;
inline constexpr DWORD PSH_WATERMARK = 0x00008000;
inline constexpr DWORD PSH_HEADER = 0x00080000;
inline constexpr DWORD PSH_USEHBMWATERMARK = 0x00010000;
inline constexpr DWORD PSH_USEHBMHEADER = 0x00100000;

// The sheet's callback (PSH_USECALLBACK): PSCB_INITIALIZED once the sheet
// window exists, before the first page is made.
inline constexpr UINT PSCB_INITIALIZED = 1;

// Notifications (WM_NOTIFY codes).
inline constexpr UINT PSN_FIRST = 0u - 200u;
inline constexpr UINT PSN_SETACTIVE = PSN_FIRST - 0;
inline constexpr UINT PSN_KILLACTIVE = PSN_FIRST - 1;
inline constexpr UINT PSN_APPLY = PSN_FIRST - 2;
inline constexpr UINT PSN_RESET = PSN_FIRST - 3;
inline constexpr UINT PSN_HELP = PSN_FIRST - 5;
inline constexpr UINT PSN_WIZBACK = PSN_FIRST - 6;
inline constexpr UINT PSN_WIZNEXT = PSN_FIRST - 7;
inline constexpr UINT PSN_WIZFINISH = PSN_FIRST - 8;
inline constexpr UINT PSN_QUERYCANCEL = PSN_FIRST - 9;

// Messages to the sheet.
inline constexpr UINT PSM_SETCURSEL = WM_USER + 101;
inline constexpr UINT PSM_REMOVEPAGE = WM_USER + 102;
inline constexpr UINT PSM_ADDPAGE = WM_USER + 103;
inline constexpr UINT PSM_CHANGED = WM_USER + 104;
inline constexpr UINT PSM_CANCELTOCLOSE = WM_USER + 107;
inline constexpr UINT PSM_PRESSBUTTON = WM_USER + 113;
inline constexpr UINT PSM_SETWIZBUTTONS = WM_USER + 112;
inline constexpr UINT PSM_GETCURRENTPAGEHWND = WM_USER + 118;
inline constexpr UINT PSM_INDEXTOPAGE = WM_USER + 123;

// PSM_SETWIZBUTTONS flags (lParam). PSWIZB_FINISH shows Finish in Next's
// place; PSWIZB_DISABLEDFINISH shows it disabled.
inline constexpr LPARAM PSWIZB_BACK = 0x1;
inline constexpr LPARAM PSWIZB_NEXT = 0x2;
inline constexpr LPARAM PSWIZB_FINISH = 0x4;
inline constexpr LPARAM PSWIZB_DISABLEDFINISH = 0x8;

// PSM_PRESSBUTTON (wParam): pressed even when disabled, after the messages
// already queued (the press is posted).
inline constexpr WPARAM PSBTN_BACK = 0;
inline constexpr WPARAM PSBTN_NEXT = 1;
inline constexpr WPARAM PSBTN_FINISH = 2;
inline constexpr WPARAM PSBTN_OK = 3;
inline constexpr WPARAM PSBTN_APPLYNOW = 4;
inline constexpr WPARAM PSBTN_CANCEL = 5;
inline constexpr WPARAM PSBTN_HELP = 6;

// The sheet's buttons.
inline constexpr int ID_WIZBACK = 0x3023;
inline constexpr int ID_WIZNEXT = 0x3024;
inline constexpr int ID_WIZFINISH = 0x3025;

// A page from its description (dwSize at least PROPSHEETPAGEW_V2_SIZE and at
// most 64 KiB, a template by id, a dialog procedure; null with
// ERROR_INVALID_PARAMETER otherwise). PropertySheetW destroys the pages it
// was given; DestroyPropertySheetPage destroys one that was never shown.
HPROPSHEETPAGE CreatePropertySheetPageW(LPCPROPSHEETPAGEW constPropSheetPagePointer);
BOOL DestroyPropertySheetPage(HPROPSHEETPAGE hPage);
// Modal, with page handles or (PSH_PROPSHEETPAGE) an array of descriptions;
// PSH_MODELESS fails (-1 with ERROR_INVALID_PARAMETER); at most 100 pages.
// PSH_USESTARTPAGE starts at the first page.
// PSH_WATERMARK and PSH_HEADER name bitmap resources of hInstance by id.
// Returns 1 after Finish, 0 after Cancel (or when the sheet or its owner was
// destroyed), -1 on failure (no pages, a start page out of range, a page
// whose template is missing).
INT_PTR PropertySheetW(LPCPROPSHEETHEADERW lppsph);
