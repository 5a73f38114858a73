// Processes: real host processes that join the machine.
//
// CreateProcessW starts a host executable found for the Windows image: a
// program that the machine's program table puts at a Windows path
// (platform::ProcessTable::addProgram, e.g. 7zz as "7z.exe"), an executable
// file on a host-folder volume, or a file on a simulated volume, run from a
// host copy (ERROR_BAD_FORMAT when it is no host executable). The image comes from
// lpApplicationName or the command line's first token (quoted, else up to
// the first blank), with ".exe" added when it has no extension; a bare name
// is looked for in the program's folder, the current folder, the system
// folder, the Windows folder, then the folders of the machine's PATH (the
// "Path" value of HKLM\SYSTEM\CurrentControlSet\Control\Session
// Manager\Environment). The child gets its arguments with drive paths
// ("C:\...", "-oC:\...") turned into host paths: a host-folder path directly,
// a file or folder on a simulated volume as a host copy made before the start
// (a missing one as a place for the program to make it), whose changes are
// written back through the volume's file system once the program ended, before
// its handle is signalled (closing its last handle earlier waits for the end).
// In its environment it gets the Windows command line (QB_COMMAND_LINE), its
// image (QB_IMAGE), the show command (QB_SHOW_COMMAND) and the machine folder
// (QB_MACHINE_FOLDER), so that the project's programs join the machine
// (platform::joinMachineFromEnvironment); with a machine folder its TMPDIR is
// the folder's "tmp", where a child killed early leaves its temporaries.
//
// Process handles are waitable: signalled when the process ends. All calls
// are thread-safe; CreateProcessW and the waits block.
#pragma once

#include "win/Files.h"
#include "win/Synch.h"
#include "win/Threads.h"
#include "win/Types.h"

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;

inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;

// ERROR_FILE_NOT_FOUND when no image is found, ERROR_INVALID_PARAMETER
// without a command line and an image name, ERROR_FILENAME_EXCED_RANGE for a
// command line of 32767 characters or more; the spawn's error otherwise.
BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);
// STILL_ACTIVE while it runs; then its exit code (a process that this one did
// not start and did not terminate ends with 0).
BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Kills the process; its exit code is uExitCode.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// A process of the machine (this one, a child, or a program of the machine
// folder); ERROR_INVALID_PARAMETER for another id.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
[[noreturn]] void ExitProcess(UINT uExitCode);
// The command line this program was started with (its image when none was
// given).
LPWSTR GetCommandLineW();

// psapi: the machine's processes, this one first; each has one module, its
// image. cb is in bytes; lpcbNeeded receives the bytes the list takes.
BOOL EnumProcesses(DWORD* lpidProcess, DWORD cb, LPDWORD lpcbNeeded);
BOOL EnumProcessModules(HANDLE hProcess, HMODULE* lphModule, DWORD cb, LPDWORD lpcbNeeded);
// The image's file name, or full Windows path, cut to nSize - 1 characters
// and terminated; the count copied, 0 on failure.
DWORD GetModuleBaseNameW(HANDLE hProcess, HMODULE hModule, LPWSTR lpBaseName, DWORD nSize);
DWORD GetModuleFileNameExW(HANDLE hProcess, HMODULE hModule, LPWSTR lpFilename, DWORD nSize);
