// Device I/O control: DeviceIoControl, the control-code layout, and the
// volume and disk codes that the system sends. The SCSI pass-through codes
// and structures are in win/ScsiPassThrough.h.
#pragma once

#include <cstddef>

#include "win/Types.h"

// Control-code fields.
inline constexpr DWORD METHOD_BUFFERED = 0;
inline constexpr DWORD METHOD_IN_DIRECT = 1;
inline constexpr DWORD METHOD_OUT_DIRECT = 2;
inline constexpr DWORD METHOD_NEITHER = 3;

inline constexpr DWORD FILE_ANY_ACCESS = 0;
inline constexpr DWORD FILE_READ_ACCESS = 0x0001;
inline constexpr DWORD FILE_WRITE_ACCESS = 0x0002;

inline constexpr DWORD FILE_DEVICE_CONTROLLER = 0x00000004;
inline constexpr DWORD FILE_DEVICE_DISK = 0x00000007;
inline constexpr DWORD FILE_DEVICE_FILE_SYSTEM = 0x00000009;
inline constexpr DWORD FILE_DEVICE_UNKNOWN = 0x00000022;

inline constexpr DWORD IOCTL_SCSI_BASE = FILE_DEVICE_CONTROLLER;
inline constexpr DWORD IOCTL_DISK_BASE = FILE_DEVICE_DISK;

// Device type in bits 16-31, required access in 14-15, function in 2-13,
// transfer method in 0-1.
constexpr DWORD CTL_CODE(DWORD DeviceType, DWORD Function, DWORD Method, DWORD Access) {
  return (DeviceType << 16) | (Access << 14) | (Function << 2) | Method;
}

inline constexpr DWORD FSCTL_LOCK_VOLUME = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 6, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD FSCTL_UNLOCK_VOLUME = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 7, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD FSCTL_DISMOUNT_VOLUME = CTL_CODE(FILE_DEVICE_FILE_SYSTEM, 8, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_DISK_GET_DRIVE_GEOMETRY = CTL_CODE(IOCTL_DISK_BASE, 0, METHOD_BUFFERED, FILE_ANY_ACCESS);
inline constexpr DWORD IOCTL_DISK_UPDATE_PROPERTIES = CTL_CODE(IOCTL_DISK_BASE, 0x50, METHOD_BUFFERED, FILE_ANY_ACCESS);

static_assert(FSCTL_LOCK_VOLUME == 0x90018 && FSCTL_UNLOCK_VOLUME == 0x9001C && FSCTL_DISMOUNT_VOLUME == 0x90020);
static_assert(IOCTL_DISK_GET_DRIVE_GEOMETRY == 0x70000 && IOCTL_DISK_UPDATE_PROPERTIES == 0x70140);

// Device interface classes of storage.
inline constexpr GUID GUID_DEVINTERFACE_DISK = {
    0x53F56307, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr GUID GUID_DEVINTERFACE_CDROM = {
    0x53F56308, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};
inline constexpr GUID GUID_DEVINTERFACE_VOLUME = {
    0x53F5630D, 0xB6BF, 0x11D0, {0x94, 0xF2, 0x00, 0xA0, 0xC9, 0x1E, 0xFB, 0x8B}};

// The media types that the machine's disks report.
enum MEDIA_TYPE : int {
  RemovableMedia = 11,
  FixedMedia = 12,
};

struct DISK_GEOMETRY {
  LARGE_INTEGER Cylinders;
  MEDIA_TYPE MediaType;
  DWORD TracksPerCylinder;
  DWORD SectorsPerTrack;
  DWORD BytesPerSector;
};
using PDISK_GEOMETRY = DISK_GEOMETRY*;
static_assert(sizeof(DISK_GEOMETRY) == 24 && offsetof(DISK_GEOMETRY, BytesPerSector) == 20);

// Sends a control code to the device a handle names and completes before it
// returns (an OVERLAPPED gets Internal = the status, InternalHigh = the bytes;
// its event is not touched). The handle must have been opened with the access
// that the code's access bits require (ERROR_ACCESS_DENIED). METHOD_BUFFERED
// codes work on a copy of the input that the output is copied back from, so
// the two buffers may be one. A handle that is not a device's answers
// ERROR_INVALID_FUNCTION, as does a code the device does not know; a buffer
// pointer that is null with a non-zero size ERROR_INVALID_PARAMETER. Bytes
// returned are written when lpBytesReturned is not null (0 on failure except
// ERROR_MORE_DATA). Sets the last error on failure. Thread-safe; blocks for
// the device's work (a SCSI command lasts up to its time-out).
//
// Volumes ("\\.\E:", "\\?\Volume{...}", a volume interface path), opened by
// an administrator for writing or by anyone for reading:
// - FSCTL_LOCK_VOLUME: needs read or write access; fails with
//   ERROR_ACCESS_DENIED while another handle with data access is open on the
//   volume, a file or a call on its file system is under way, the process's
//   current directory lies on it, or it is locked. While locked, other opens
//   with data access and every file call on the volume fail with
//   ERROR_ACCESS_DENIED. The lock ends with FSCTL_UNLOCK_VOLUME on the same
//   handle (another handle: ERROR_NOT_LOCKED) or when that handle closes.
// - FSCTL_DISMOUNT_VOLUME: needs read or write access; drops the file
//   system's view of the volume: files open on it stop reaching the medium,
//   and the next file call (after the lock ends, if locked) mounts it again
//   from its sectors. Until then the view is whatever was read before: raw
//   writes (pass-through) to a mounted volume are not seen through it.
// - IOCTL_DISK_GET_DRIVE_GEOMETRY: the medium's geometry (READ CAPACITY);
//   ERROR_INSUFFICIENT_BUFFER below sizeof(DISK_GEOMETRY), ERROR_NOT_READY
//   without a medium.
// - IOCTL_DISK_UPDATE_PROPERTIES: the partition table is read again; the file
//   system's view is dropped as by a media change.
// - The SCSI pass-through codes (win/ScsiPassThrough.h).
// Every control sent to a volume but the pass-through is recorded
// (platform::VolumeManager::controls).
BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
