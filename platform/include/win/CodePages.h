// Code-page conversions: UTF-16 (one code unit per WCHAR) to and from UTF-8,
// Windows-1252, code page 437 and the double-byte code pages 932 (Japanese)
// and 936 (Simplified Chinese). CP_ACP is the machine's ANSI code page
// (OsProfile::ansiCodePage), CP_OEMCP the OEM code page that goes with it.
//
// All functions are thread-safe. They set the last error only when they fail.
#pragma once

#include "win/Types.h"

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_OEMCP = 1;
inline constexpr UINT CP_MACCP = 2;
inline constexpr UINT CP_THREAD_ACP = 3;
inline constexpr UINT CP_UTF8 = 65001;

inline constexpr DWORD MB_PRECOMPOSED = 0x00000001;
inline constexpr DWORD MB_COMPOSITE = 0x00000002;
inline constexpr DWORD MB_USEGLYPHCHARS = 0x00000004;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x00000008;

inline constexpr DWORD WC_DISCARDNS = 0x00000010;
inline constexpr DWORD WC_SEPCHARS = 0x00000020;
inline constexpr DWORD WC_DEFAULTCHAR = 0x00000040;
inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x00000080;
inline constexpr DWORD WC_COMPOSITECHECK = 0x00000200;
inline constexpr DWORD WC_NO_BEST_FIT_CHARS = 0x00000400;

// Converts cbMultiByte bytes (-1: up to and including the terminating zero) of
// code page `CodePage` to UTF-16.
// - cchWideChar 0: returns the number of elements needed and writes nothing.
// - Otherwise writes the result and returns its length in elements; when it
//   does not fit, fails with ERROR_INSUFFICIENT_BUFFER and writes nothing.
// - Ill-formed input becomes the code page's replacement character (U+FFFD for
//   UTF-8, one for each maximal ill-formed subsequence; U+30FB for 932, '?' for
//   936); with MB_ERR_INVALID_CHARS it fails with ERROR_NO_UNICODE_TRANSLATION.
// - Fails with ERROR_INVALID_PARAMETER for an unknown code page, a null or empty
//   source, a negative size or overlapping buffers, and with ERROR_INVALID_FLAGS
//   for flags other than MB_PRECOMPOSED and MB_ERR_INVALID_CHARS (for CP_UTF8
//   only MB_ERR_INVALID_CHARS).
int MultiByteToWideChar(UINT CodePage, DWORD dwFlags, LPCSTR lpMultiByteStr, int cbMultiByte, LPWSTR lpWideCharStr,
                        int cchWideChar);

// Converts cchWideChar elements (-1: up to and including the terminating zero)
// of UTF-16 to code page `CodePage`; sizes, errors and buffers as
// MultiByteToWideChar.
// - Characters the code page lacks, and lone surrogates, become the default
//   character: *lpDefaultChar when given (two bytes when it starts with a lead
//   byte), '?' otherwise; *lpUsedDefaultChar tells whether that happened. No
//   best-fit mapping is done, so WC_NO_BEST_FIT_CHARS changes nothing.
// - CP_UTF8: lone surrogates become U+FFFD, or fail with
//   ERROR_NO_UNICODE_TRANSLATION under WC_ERR_INVALID_CHARS; lpDefaultChar and
//   lpUsedDefaultChar must be null (else ERROR_INVALID_PARAMETER) and
//   WC_ERR_INVALID_CHARS is the only flag (else ERROR_INVALID_FLAGS).
// - Other code pages accept WC_NO_BEST_FIT_CHARS only.
// Elements above 0xFFFF are not UTF-16 code units and count as lone surrogates.
int WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar, LPSTR lpMultiByteStr,
                        int cbMultiByte, LPCSTR lpDefaultChar, LPBOOL lpUsedDefaultChar);

// The machine's ANSI code page, and its OEM code page (437 beside 1252).
UINT GetACP();
UINT GetOEMCP();

// Whether the byte starts a double-byte character of the code page (CP_ACP
// and CP_OEMCP resolved); false for single-byte and unknown code pages.
BOOL IsDBCSLeadByteEx(UINT CodePage, BYTE TestChar);
BOOL IsDBCSLeadByte(BYTE TestChar);
