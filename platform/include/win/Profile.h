// Initialisation files ("qa.ini", "autorun.inf") read with the kernel's
// profile calls. A file is ANSI (the machine's code page) or UTF-16LE with
// its byte-order mark; at most 1 MiB of it and 4096 characters of a line are
// read (the rest of a longer line is ignored). Sections and keys compare
// without case; blanks around keys and values are dropped, and a value in
// matching quotes loses them; lines starting with ';' are comments. A file
// name without a folder is in the Windows folder. Nothing is cached.
// Thread-safe; blocks for the file's reading.
#pragma once

#include "win/Types.h"

// The value of the key; the default (its trailing blanks removed) when the
// section, the key or the file is missing. A null section lists the
// sections, a null key the keys of the section, each terminated, the list
// ending in a second terminator. Returns the characters copied without the
// terminator; a value that does not fit is cut to nSize - 1 (a list to
// nSize - 2, still double-terminated) and that count returned.
DWORD GetPrivateProfileStringW(LPCWSTR lpAppName, LPCWSTR lpKeyName, LPCWSTR lpDefault, LPWSTR lpReturnedString,
                               DWORD nSize, LPCWSTR lpFileName);
// The key's value as a number: optional blanks and sign, then decimal digits
// or "0x" and hexadecimal ones, up to the first other character (0 when there
// are none); nDefault when the key is missing.
UINT GetPrivateProfileIntW(LPCWSTR lpAppName, LPCWSTR lpKeyName, INT nDefault, LPCWSTR lpFileName);
