// SCSI pass-through on a volume handle: the two control codes and their
// request structures in their x86_64 layouts.
#pragma once

#include <cstddef>

#include "win/IoControl.h"
#include "win/Types.h"

inline constexpr DWORD IOCTL_SCSI_PASS_THROUGH =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0401, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
inline constexpr DWORD IOCTL_SCSI_PASS_THROUGH_DIRECT =
    CTL_CODE(IOCTL_SCSI_BASE, 0x0405, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS);
static_assert(IOCTL_SCSI_PASS_THROUGH == 0x4D004 && IOCTL_SCSI_PASS_THROUGH_DIRECT == 0x4D014);

// DataIn.
inline constexpr UCHAR SCSI_IOCTL_DATA_OUT = 0;
inline constexpr UCHAR SCSI_IOCTL_DATA_IN = 1;
inline constexpr UCHAR SCSI_IOCTL_DATA_UNSPECIFIED = 2;

// The data lies in the caller's buffers, DataBufferOffset bytes from the
// start of the structure: in the input buffer for data out, in the output
// buffer for data in.
struct SCSI_PASS_THROUGH {
  USHORT Length;  // sizeof(SCSI_PASS_THROUGH)
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;
  ULONG TimeOutValue;  // seconds
  ULONG_PTR DataBufferOffset;
  ULONG SenseInfoOffset;  // from the start of the structure, in the output buffer
  UCHAR Cdb[16];
};
using PSCSI_PASS_THROUGH = SCSI_PASS_THROUGH*;

// The data lies at DataBuffer, which the device reads or writes directly.
struct SCSI_PASS_THROUGH_DIRECT {
  USHORT Length;  // sizeof(SCSI_PASS_THROUGH_DIRECT)
  UCHAR ScsiStatus;
  UCHAR PathId;
  UCHAR TargetId;
  UCHAR Lun;
  UCHAR CdbLength;
  UCHAR SenseInfoLength;
  UCHAR DataIn;
  ULONG DataTransferLength;
  ULONG TimeOutValue;
  PVOID DataBuffer;
  ULONG SenseInfoOffset;
  UCHAR Cdb[16];
};
using PSCSI_PASS_THROUGH_DIRECT = SCSI_PASS_THROUGH_DIRECT*;

static_assert(offsetof(SCSI_PASS_THROUGH, DataIn) == 8 && offsetof(SCSI_PASS_THROUGH, DataTransferLength) == 12);
static_assert(offsetof(SCSI_PASS_THROUGH, DataBufferOffset) == 24 &&
              offsetof(SCSI_PASS_THROUGH, SenseInfoOffset) == 32);
static_assert(offsetof(SCSI_PASS_THROUGH, Cdb) == 36 && sizeof(SCSI_PASS_THROUGH) == 56);
static_assert(offsetof(SCSI_PASS_THROUGH_DIRECT, DataBuffer) == 24 && sizeof(SCSI_PASS_THROUGH_DIRECT) == 56);

// How a volume runs them (DeviceIoControl, win/IoControl.h):
// - The command goes to the volume's own logical unit; PathId, TargetId and
//   Lun are not read. Length must be the structure's size, CdbLength 1 to 16,
//   DataIn one of the three values; the input and the output buffer must
//   each hold the structure; the sense area (SenseInfoOffset,
//   SenseInfoLength) and a buffered data area (DataBufferOffset,
//   DataTransferLength) must lie after the structure inside the buffer they
//   belong to; DataTransferLength is at most platform::kMaxScsiTransfer, and a direct
//   request with data needs a DataBuffer. Anything else: FALSE with
//   ERROR_INVALID_PARAMETER and nothing sent.
// - The command completed: TRUE. ScsiStatus holds the SCSI status;
//   DataTransferLength the bytes moved (less than asked on a short transfer);
//   with CHECK CONDITION the sense bytes (at most SenseInfoLength of them) are
//   written at SenseInfoOffset and SenseInfoLength becomes their count, else
//   it becomes 0. The bytes returned cover the structure and what was written
//   after it.
// - It did not: FALSE with ERROR_SEM_TIMEOUT (no answer within TimeOutValue
//   seconds; 0 means 10), ERROR_DEVICE_NOT_CONNECTED (the drive left the bus)
//   or ERROR_INVALID_PARAMETER (the drive refused the request itself).
namespace platform {
// The largest data phase the machine's storage adapters move in one command.
inline constexpr ULONG kMaxScsiTransfer = 1024 * 1024;
}  // namespace platform
