// The installer's process entry and its start-up helpers.
//
// wWinMain runs on the user-interface thread (the program's ProgramThread)
// and returns when the wizard has closed: at once when another wizard of the
// same title runs on the desktop, which it brings to the front.
#pragma once

#include <string>

#include "windows.h"

int wWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand);

// The user's "<application data>\Q5\temp", made when missing.
bool CreateAppDataTempFolder(WCHAR (&path)[MAX_PATH]);
// "File Name: ... File Version: a.b.c.d Product Version: a.b.c.d" of the
// program; false when it has no version information.
bool GetModuleVersionString(std::wstring& text);

// What wWinMain was started with.
HINSTANCE GetAppInstance();
int GetAppShowCommand();
