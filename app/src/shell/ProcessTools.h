// The installer's process tools over one walker of the machine's processes:
// the first process whose image has the file name (compared without case)
// and, where a fragment is given, whose full path contains it (with case).
// Each returns 1 when it acted (TerminateProcessByName: TerminateProcess's
// result), 0 when nothing matched. Synchronous; thread-safe.
#pragma once

#include "windows.h"

// Ends the first process of that name, whatever its folder, with exit code 0.
int TerminateProcessByName(LPCWSTR name);
// Sends WM_CLOSE to every top-level window of the first match, each with a
// bounded send (SMTO_ABORTIFHUNG, 5 seconds), so that a hung window cannot
// hold the caller.
int CloseProcessByNameAndPathFragment(LPCWSTR name, LPCWSTR fragment);
// The first match's full path, cut to `capacity` - 1 characters (and to 259)
// and terminated.
int GetProcessPathByNameAndPathFragment(LPCWSTR name, LPCWSTR fragment, LPWSTR path, UINT capacity);
