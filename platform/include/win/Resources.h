// Resources of modules: strings, dialogs, bitmaps, icons and cursors, and
// FormatMessageW.
//
// A module's resources come from its platform::ResourceTable (the program's
// is linked in; see platform/ResourceTable.h). A null instance is the
// program. The language of a lookup is the calling thread's locale
// (GetThreadLocale) on every Windows version; a resource missing in it is
// taken, in this order, in: the exact LANGID, another LANGID of the same
// primary language (its default sublanguage first, then the lowest), the
// neutral language, 1033, the first present (lowest LANGID).
//
// Thread-safe; nothing blocks.
#pragma once

#include <cstdarg>

#include "win/Gdi.h"
#include "win/Types.h"
#include "win/User.h"
#include "win/Version.h"

inline LPWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(id)); }
inline bool IS_INTRESOURCE(LPCWSTR name) { return (reinterpret_cast<ULONG_PTR>(name) >> 16) == 0; }

inline constexpr WORD MAKELANGID(WORD primary, WORD sub) { return static_cast<WORD>((sub << 10) | primary); }
inline constexpr WORD PRIMARYLANGID(WORD langId) { return langId & 0x3FF; }
inline constexpr WORD SUBLANGID(WORD langId) { return langId >> 10; }
inline constexpr WORD LANGIDFROMLCID(DWORD lcid) { return static_cast<WORD>(lcid); }
inline constexpr WORD LANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_NEUTRAL = 0x00;
inline constexpr WORD SUBLANG_DEFAULT = 0x01;

// Resource types (RT_*), as ids.
inline constexpr WORD RT_CURSOR_ID = 1;
inline constexpr WORD RT_BITMAP_ID = 2;
inline constexpr WORD RT_ICON_ID = 3;
inline constexpr WORD RT_DIALOG_ID = 5;
inline constexpr WORD RT_STRING_ID = 6;
inline constexpr WORD RT_VERSION_ID = 16;
inline const LPCWSTR RT_DIALOG = MAKEINTRESOURCEW(RT_DIALOG_ID);

// A resource as the bytes of its module file: FindResourceW knows RT_DIALOG
// (a DLGTEMPLATEEX with its items; ERROR_RESOURCE_TYPE_NOT_FOUND for other
// types) in the thread's language, by id. The bytes stay valid for the
// process; LoadResource and LockResource give them, SizeofResource their count.
struct HRSRC__ {
  int unused;
};
using HRSRC = HRSRC__*;
using HGLOBAL = void*;
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// Fixed global memory only: the handle is the pointer. GlobalFree answers
// null, or the handle with ERROR_INVALID_HANDLE for one it did not hand out.
inline constexpr UINT GMEM_FIXED = 0x0000;
inline constexpr UINT GMEM_ZEROINIT = 0x0040;
inline constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;
HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes);
HGLOBAL GlobalFree(HGLOBAL hMem);

// System icons and cursors.
inline const LPCWSTR IDI_APPLICATION = MAKEINTRESOURCEW(32512);
inline const LPCWSTR IDI_HAND = MAKEINTRESOURCEW(32513);
inline const LPCWSTR IDI_QUESTION = MAKEINTRESOURCEW(32514);
inline const LPCWSTR IDI_EXCLAMATION = MAKEINTRESOURCEW(32515);
inline const LPCWSTR IDI_ASTERISK = MAKEINTRESOURCEW(32516);
inline const LPCWSTR IDI_WINLOGO = MAKEINTRESOURCEW(32517);
inline const LPCWSTR IDI_WARNING = IDI_EXCLAMATION;
inline const LPCWSTR IDI_ERROR = IDI_HAND;
inline const LPCWSTR IDI_INFORMATION = IDI_ASTERISK;
inline const LPCWSTR IDC_ARROW = MAKEINTRESOURCEW(32512);
inline const LPCWSTR IDC_IBEAM = MAKEINTRESOURCEW(32513);
inline const LPCWSTR IDC_WAIT = MAKEINTRESOURCEW(32514);
inline const LPCWSTR IDC_HAND = MAKEINTRESOURCEW(32649);

// LoadImageW.
inline constexpr UINT IMAGE_BITMAP = 0;
inline constexpr UINT IMAGE_ICON = 1;
inline constexpr UINT IMAGE_CURSOR = 2;
inline constexpr UINT LR_DEFAULTCOLOR = 0x0000;
inline constexpr UINT LR_LOADFROMFILE = 0x0010;
inline constexpr UINT LR_DEFAULTSIZE = 0x0040;
inline constexpr UINT LR_SHARED = 0x8000;

// The string of that id in the thread's language: at most cchBufferMax - 1
// characters and a terminator; the count copied. With cchBufferMax 0 the
// buffer receives a pointer to the string itself (not terminated) and the
// length is returned. 0 with ERROR_RESOURCE_NAME_NOT_FOUND when missing.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

// With a null instance the system icons (IDI_*) and cursors (IDC_*); else
// the module's ICON resources by id. Icons and cursors are shared: loading
// twice gives the same handle and DestroyIcon of one does nothing.
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
HCURSOR LoadCursorW(HINSTANCE hInstance, LPCWSTR lpCursorName);
// A bitmap resource (its file's bytes); each call gives a new object that
// DeleteObject frees.
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);
// IMAGE_BITMAP, IMAGE_ICON or IMAGE_CURSOR by resource id (not from files:
// LR_LOADFROMFILE fails with ERROR_INVALID_PARAMETER). LR_SHARED gives the
// same handle for the same module, type and id. The size asked is kept on
// the image.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
BOOL DestroyIcon(HICON hIcon);

// Records the cursor for the calling thread's desktop (platform::Desktop
// shows it); returns the previous one.
HCURSOR SetCursor(HCURSOR hCursor);

// FormatMessageW: only FORMAT_MESSAGE_FROM_STRING, with an argument array
// of DWORD_PTR values or FORMAT_MESSAGE_IGNORE_INSERTS (anything else fails
// with ERROR_INVALID_PARAMETER). Inserts %1 to %99 take the argument as a
// wide string, or in the printf form between '!' (%1!d!, %2!08x!, at most
// 16 characters); %% is '%', %n a line break (CR LF), %0 ends the message,
// %. and %! the character. The array must hold every argument the text
// names (it is read, not bounded); a bad insert format fails with
// ERROR_INVALID_PARAMETER. nSize is the buffer's capacity in characters; a
// result that does not fit fails with ERROR_INSUFFICIENT_BUFFER and
// writes nothing. Returns the length written without the terminator.
inline constexpr DWORD FORMAT_MESSAGE_ALLOCATE_BUFFER = 0x00000100;
inline constexpr DWORD FORMAT_MESSAGE_IGNORE_INSERTS = 0x00000200;
inline constexpr DWORD FORMAT_MESSAGE_FROM_STRING = 0x00000400;
inline constexpr DWORD FORMAT_MESSAGE_FROM_HMODULE = 0x00000800;
inline constexpr DWORD FORMAT_MESSAGE_FROM_SYSTEM = 0x00001000;
inline constexpr DWORD FORMAT_MESSAGE_ARGUMENT_ARRAY = 0x00002000;
inline constexpr DWORD FORMAT_MESSAGE_MAX_WIDTH_MASK = 0x000000FF;
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId, LPWSTR lpBuffer,
                     DWORD nSize, va_list* Arguments);
