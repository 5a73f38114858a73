// Volumes and their mount points. GetLogicalDrives, GetDriveTypeW and
// GetDiskFreeSpaceExW are in win/Files.h.
#pragma once

#include "win/Types.h"

// The roots of the lettered drives, "C:\", each terminated, in letter order,
// with one more terminator after the last. Answers the characters written
// without that last terminator; when the buffer is short, writes nothing and
// answers the size needed with it. Thread-safe.
DWORD GetLogicalDriveStringsW(DWORD nBufferLength, LPWSTR lpBuffer);

// The mount-point functions exist from Windows 2000 on, in kernel32.dll only:
// the system binds them at run time with GetProcAddress. They set the last
// error on failure and are thread-safe.
//
// GetVolumeNameForVolumeMountPointW: the volume name "\\?\Volume{GUID}\" of a
// mount point given with its trailing backslash: a drive root ("E:\"), a
// volume name, or a volume interface path followed by "\". No trailing
// backslash or no buffer: ERROR_INVALID_PARAMETER; not a volume:
// ERROR_FILE_NOT_FOUND; a buffer without room for the name and its
// terminator: ERROR_FILENAME_EXCED_RANGE (50 characters always suffice).
using PGETVOLUMENAMEFORVOLUMEMOUNTPOINTW = BOOL(WINAPI*)(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName,
                                                         DWORD cchBufferLength);
// SetVolumeMountPointW: gives the volume (its volume name, trailing backslash
// included) the drive letter of a root "X:\" and records it under
// HKLM\SYSTEM\MountedDevices. Needs an administrator (ERROR_ACCESS_DENIED); a
// letter in use: ERROR_DIR_NOT_EMPTY; a volume that already has a letter, or
// a mount point that is not a drive root: ERROR_INVALID_PARAMETER; an
// unknown volume: ERROR_FILE_NOT_FOUND.
using PSETVOLUMEMOUNTPOINTW = BOOL(WINAPI*)(LPCWSTR lpszVolumeMountPoint, LPCWSTR lpszVolumeName);
// DeleteVolumeMountPointW: takes a drive root "X:\" off its volume and out of
// MountedDevices. Needs an administrator (ERROR_ACCESS_DENIED, also for the
// system drive); a letter without a volume of its own (free, or a network
// drive): ERROR_FILE_NOT_FOUND; not a drive root: ERROR_INVALID_PARAMETER.
using PDELETEVOLUMEMOUNTPOINTW = BOOL(WINAPI*)(LPCWSTR lpszVolumeMountPoint);
