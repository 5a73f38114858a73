// What Windows this is: its version, its languages, and the version
// resources of its files. Answers come from the machine's OS profile.
// Thread-safe; nothing blocks.
#pragma once

#include "win/Types.h"

using PUINT = UINT*;
using LANGID = WORD;
using LCID = DWORD;

inline constexpr DWORD VER_PLATFORM_WIN32s = 0;
inline constexpr DWORD VER_PLATFORM_WIN32_WINDOWS = 1;
inline constexpr DWORD VER_PLATFORM_WIN32_NT = 2;

inline constexpr BYTE VER_NT_WORKSTATION = 1;
inline constexpr BYTE VER_NT_DOMAIN_CONTROLLER = 2;
inline constexpr BYTE VER_NT_SERVER = 3;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using POSVERSIONINFOW = OSVERSIONINFOW*;
using LPOSVERSIONINFOW = OSVERSIONINFOW*;

struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
using POSVERSIONINFOEXW = OSVERSIONINFOEXW*;
using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;

// dwOSVersionInfoSize chooses the form: sizeof(OSVERSIONINFOW) or
// sizeof(OSVERSIONINFOEXW) (pass the extended structure cast to
// LPOSVERSIONINFOW); any other size fails with ERROR_INSUFFICIENT_BUFFER.
// The extended form fails with ERROR_INVALID_PARAMETER on systems that lack
// it (9x), both when the profile says the query fails. On the 9x family the
// high word of dwBuildNumber holds the major and minor version.
BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);
// Major version in the low byte, minor in the next, the build number in the
// high word; the high bit is set on the 9x family (whose build bits are 0).
DWORD GetVersion();

// The languages of the system and the user; a thread's locale is the user's
// until the thread sets another (it stays per thread).
LANGID GetSystemDefaultLangID();
LANGID GetUserDefaultLangID();
LANGID GetUserDefaultUILanguage();
LCID GetThreadLocale();
// FALSE with ERROR_INVALID_PARAMETER for locale 0.
BOOL SetThreadLocale(LCID Locale);

// File version resources.
inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BD;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003F;
inline constexpr DWORD VOS_NT_WINDOWS32 = 0x00040004;
inline constexpr DWORD VFT_UNKNOWN = 0;
inline constexpr DWORD VFT_APP = 1;
inline constexpr DWORD VFT_DLL = 2;
inline constexpr DWORD VFT_DRV = 3;

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};

// The size of the file's version information; 0 with
// ERROR_RESOURCE_TYPE_NOT_FOUND when the file has none, ERROR_FILE_NOT_FOUND
// when the file does not exist. *lpdwHandle (may be null) is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Copies the version information into lpData; a dwLen below the size from
// GetFileVersionInfoSizeW cuts it, and VerQueryValueW then finds only what
// fits. Errors as GetFileVersionInfoSizeW.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// Looks up a value in a block from GetFileVersionInfoW: "\" gives the
// VS_FIXEDFILEINFO (*puLen in bytes), "\StringFileInfo\<lang><codepage>\<name>"
// a string (*puLen in characters with the terminator). Sub-block names
// compare without case. *lplpBuffer points into pBlock. FALSE when the value
// is not there or pBlock is not version information.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, PUINT puLen);
