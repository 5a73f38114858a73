/*
 * Sends a SCSI block by DeviceIoControl in one of two forms, chosen by whether the command carries
 * data. Both share one zeroed request layout with the sense bytes behind it, and both succeed only
 * when the control call and the drive's SCSI status agree.
 */
#include "transport/SCSIExecWin2k.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include <win/IoControl.h>
#include <win/ScsiPassThrough.h>

#include "commands/SCSICommand.h"

namespace vorn {
namespace {

constexpr ULONG DEFAULT_TIMEOUT_SECONDS = 10;
constexpr UCHAR TARGET_ID = 1;

// One request and its sense bytes, as the system fills them.
template <class PassThrough>
struct PassThroughWithSense {
  PassThrough request;
  ULONG filler;
  UCHAR sense[CSCSICommand::SENSE_SIZE];
};

template <class PassThrough>
void fill(PassThroughWithSense<PassThrough>& buffer, const BYTE* cdb, DWORD cdbLength, BYTE direction,
          DWORD timeoutMs) {
  // Clears the fields not set below, including the data length, which the form without data leaves
  // at zero.
  std::memset(&buffer, 0, sizeof(buffer));
  PassThrough& request = buffer.request;
  // The system expects the size of the request structure alone, without the sense bytes that
  // follow it.
  request.Length = sizeof(PassThrough);
  request.PathId = 0;
  request.TargetId = TARGET_ID;
  request.Lun = 0;
  request.CdbLength = static_cast<UCHAR>(cdbLength);
  request.SenseInfoLength = CSCSICommand::SENSE_SIZE;
  request.DataIn = direction;
  request.TimeOutValue = CSCSIExecWin2k::timeoutSeconds(timeoutMs);
  // Counted from the start of the request, which is the first member, so the offset within the
  // whole buffer is the right one.
  request.SenseInfoOffset = offsetof(PassThroughWithSense<PassThrough>, sense);
  if (cdb) std::copy_n(cdb, std::min<DWORD>(cdbLength, sizeof(request.Cdb)), request.Cdb);
}

}  // namespace

ULONG CSCSIExecWin2k::timeoutSeconds(DWORD timeoutMs) {
  // Rounding up keeps a short time-out from becoming 0 seconds: 1500 ms gives 2499 / 1000 = 2. The
  // sum is 64 bits wide because adding 999 to a value near the DWORD maximum would wrap.
  return timeoutMs == 0 ? DEFAULT_TIMEOUT_SECONDS : static_cast<ULONG>((ULONGLONG{timeoutMs} + 999) / 1000);
}

bool CSCSIExecWin2k::Exec(HANDLE handle, const BYTE* cdb, DWORD cdbLength, BYTE* data, DWORD dataLength,
                          BYTE* sense, BYTE direction, BYTE, DWORD timeoutMs, DWORD* transferred) {
  if (transferred) *transferred = 0;
  DWORD returned = 0;
  if (dataLength > 0) {
    PassThroughWithSense<SCSI_PASS_THROUGH_DIRECT> buffer;
    fill(buffer, cdb, cdbLength, direction, timeoutMs);
    buffer.request.DataTransferLength = dataLength;
    buffer.request.DataBuffer = data;
    if (!DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH_DIRECT, &buffer, sizeof(buffer), &buffer, sizeof(buffer),
                         &returned, nullptr)) {
      return false;
    }
    // The system writes the number of bytes moved back into this field; the cap keeps the result
    // within the caller's buffer.
    if (transferred) *transferred = std::min(buffer.request.DataTransferLength, dataLength);
    return buffer.request.ScsiStatus == 0;
  }
  PassThroughWithSense<SCSI_PASS_THROUGH> buffer;
  fill(buffer, cdb, cdbLength, direction, timeoutMs);
  buffer.request.DataBufferOffset = sizeof(buffer);
  // Only the request goes in, but the whole buffer comes back, so that the sense bytes fit in the
  // output.
  const BOOL sent = DeviceIoControl(handle, IOCTL_SCSI_PASS_THROUGH, &buffer, sizeof(SCSI_PASS_THROUGH), &buffer,
                                    sizeof(buffer), &returned, nullptr);
  if (sense && buffer.request.ScsiStatus != 0) std::copy_n(buffer.sense, CSCSICommand::SENSE_SIZE, sense);
  // The control call can succeed although the drive refused the command, so the SCSI status is
  // checked too.
  return sent && buffer.request.ScsiStatus == 0;
}

}  // namespace vorn
