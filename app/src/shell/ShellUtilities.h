// The installer's wrappers of shell facilities: the Internet connected-state
// test, and shell copies and deletes of files and trees. Synchronous;
// thread-safe.
#pragma once

#include "windows.h"

bool IsInternetConnected();

// FO_COPY / FO_DELETE without questions or error UI (flags 0x310 with a
// parent window and a title, which shows the shell's progress; else 0x214).
// Paths must be full ("X:\..." or "\\server\...") and fit MAX_PATH: an
// empty, relative or longer one is refused with false, never cut.
bool CopyFiles(HWND parent, LPCWSTR from, LPCWSTR to, LPCWSTR title);
bool DeleteFiles(HWND parent, LPCWSTR path, LPCWSTR title);
