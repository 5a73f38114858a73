// Fonts, bitmaps, device contexts and system metrics, as data: nothing is
// drawn. A font is its LOGFONTW; a bitmap the bytes of its file; a device
// context answers the screen's capabilities. The screen's LOGPIXELSX and
// LOGPIXELSY are the machine's setting (OsProfile::screenDpi, 96 by default).
// Thread-safe; nothing blocks.
#pragma once

#include "win/Types.h"
#include "win/User.h"

struct HDC__ {
  int unused;
};
using HDC = HDC__*;
struct HGDIOBJ__ {
  int unused;
};
using HGDIOBJ = HGDIOBJ__*;
struct HFONT__ : HGDIOBJ__ {};
using HFONT = HFONT__*;
struct HBITMAP__ : HGDIOBJ__ {};
using HBITMAP = HBITMAP__*;

inline constexpr int LF_FACESIZE = 32;

struct LOGFONTW {
  LONG lfHeight;
  LONG lfWidth;
  LONG lfEscapement;
  LONG lfOrientation;
  LONG lfWeight;
  BYTE lfItalic;
  BYTE lfUnderline;
  BYTE lfStrikeOut;
  BYTE lfCharSet;
  BYTE lfOutPrecision;
  BYTE lfClipPrecision;
  BYTE lfQuality;
  BYTE lfPitchAndFamily;
  WCHAR lfFaceName[LF_FACESIZE];
};
using LPLOGFONTW = LOGFONTW*;

struct NONCLIENTMETRICSW {
  UINT cbSize;
  int iBorderWidth;
  int iScrollWidth;
  int iScrollHeight;
  int iCaptionWidth;
  int iCaptionHeight;
  LOGFONTW lfCaptionFont;
  int iSmCaptionWidth;
  int iSmCaptionHeight;
  LOGFONTW lfSmCaptionFont;
  int iMenuWidth;
  int iMenuHeight;
  LOGFONTW lfMenuFont;
  LOGFONTW lfStatusFont;
  LOGFONTW lfMessageFont;
  int iPaddedBorderWidth;  // from Windows Vista on
};

struct BITMAP {
  LONG bmType;
  LONG bmWidth;
  LONG bmHeight;
  LONG bmWidthBytes;
  WORD bmPlanes;
  WORD bmBitsPixel;
  LPVOID bmBits;
};

static_assert(sizeof(BITMAP) == 32);

inline constexpr LONG FW_NORMAL = 400;
inline constexpr LONG FW_BOLD = 700;
inline constexpr BYTE DEFAULT_CHARSET = 1;

inline constexpr int LOGPIXELSX = 88;
inline constexpr int LOGPIXELSY = 90;
inline constexpr int HORZRES = 8;
inline constexpr int VERTRES = 10;
inline constexpr int BITSPIXEL = 12;

inline constexpr UINT SPI_GETNONCLIENTMETRICS = 0x0029;

// SPI_GETNONCLIENTMETRICS: uiParam and cbSize give the form; the full one
// (with iPaddedBorderWidth) only from Windows Vista on, the one without it
// everywhere (ERROR_INVALID_PARAMETER otherwise). The fonts are the
// system's for the profile's version ("Segoe UI" 9 points from Vista on,
// "Tahoma" 8 points on Windows 2000 and XP, "MS Sans Serif" 8 points
// before), their heights scaled to the screen's DPI. Other actions fail with
// ERROR_INVALID_PARAMETER.
BOOL SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);

// A font object holding a copy of the LOGFONTW (the face cut at 31
// characters); DeleteObject frees it.
HFONT CreateFontIndirectW(const LOGFONTW* lplf);
// A font copies its LOGFONTW, a bitmap its BITMAP (bmBits null): at most
// c bytes; with pv null the size needed. 0 for an unknown object.
int GetObjectW(HGDIOBJ h, int c, LPVOID pv);
// Frees a font or a bitmap loaded without LR_SHARED; FALSE for an unknown
// or shared handle. A window set to a deleted font keeps the handle value.
BOOL DeleteObject(HGDIOBJ ho);

// The screen's device context, for any window or none; ReleaseDC returns 1.
HDC GetDC(HWND hWnd);
int ReleaseDC(HWND hWnd, HDC hDC);
int GetDeviceCaps(HDC hdc, int index);

int MulDiv(int nNumber, int nNumerator, int nDenominator);
