// Storage functions that exist only as exports of the machine's modules
// (kernel32's mount-point calls, wnaspi32.dll); ModuleTable installs them
// with the system modules of the profile. Their contracts are in
// win/Volumes.h and win/Aspi.h.
#pragma once

#include "win/Aspi.h"
#include "win/Types.h"

namespace platform::exports {

BOOL WINAPI GetVolumeNameForVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPWSTR lpszVolumeName,
                                              DWORD cchBufferLength);
BOOL WINAPI SetVolumeMountPointW(LPCWSTR lpszVolumeMountPoint, LPCWSTR lpszVolumeName);
BOOL WINAPI DeleteVolumeMountPointW(LPCWSTR lpszVolumeMountPoint);

DWORD WINAPI GetASPI32SupportInfo();
DWORD WINAPI SendASPI32Command(LPSRB srb);

}  // namespace platform::exports
