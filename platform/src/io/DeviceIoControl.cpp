// DeviceIoControl: the I/O manager's part (access check, METHOD_BUFFERED's
// copy) before the device object's.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/DeviceObject.h"
#include "platform/HandleTable.h"
#include "platform/ShareAccess.h"
#include "win/Errors.h"
#include "win/IoControl.h"

using namespace platform;

namespace {

// Every outright failure leaves through here, so the byte count and the OVERLAPPED end at 0 bytes
// instead of keeping old values. Either pointer may be null.
BOOL fail(DWORD error, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  if (bytesReturned) *bytesReturned = 0;
  if (overlapped) {
    overlapped->Internal = error;
    overlapped->InternalHigh = 0;
  }
  SetLastError(error);
  return FALSE;
}

bool hasRequiredAccess(DWORD code, DWORD access) {
  // Bits 14 and 15 of a control code name the access it needs. 0x4D014 >> 14 is 0x13, whose low
  // two bits are 3: the handle needs both read and write. 0 passes with any access.
  const DWORD required = (code >> 14) & 3;
  if ((required & FILE_READ_ACCESS) && !ShareAccess::readsData(access)) return false;
  if ((required & FILE_WRITE_ACCESS) && !ShareAccess::writesData(access)) return false;
  return true;
}

}  // namespace

BOOL DeviceIoControl(HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                     DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped) {
  const auto object = HandleTable::instance().lookupAs<FileObject>(hDevice);
  if (!object) return fail(ERROR_INVALID_HANDLE, lpBytesReturned, lpOverlapped);
  if ((nInBufferSize && !lpInBuffer) || (nOutBufferSize && !lpOutBuffer))
    return fail(ERROR_INVALID_PARAMETER, lpBytesReturned, lpOverlapped);
  const auto device = std::dynamic_pointer_cast<DeviceObject>(object);
  if (!device) return fail(ERROR_INVALID_FUNCTION, lpBytesReturned, lpOverlapped);
  if (!hasRequiredAccess(dwIoControlCode, device->access()))
    return fail(ERROR_ACCESS_DENIED, lpBytesReturned, lpOverlapped);

  auto* in = static_cast<const BYTE*>(lpInBuffer);
  auto* out = static_cast<BYTE*>(lpOutBuffer);
  DWORD returned = 0;
  DWORD error = ERROR_SUCCESS;
  if ((dwIoControlCode & 3) == METHOD_BUFFERED) {
    // One buffer serves both directions, as large as the larger: 16 bytes in and 64 out give 64,
    // zero past the input. A device must take what it needs from the input before it writes
    // output.
    std::vector<BYTE> system(std::max(nInBufferSize, nOutBufferSize));
    if (nInBufferSize) std::memcpy(system.data(), in, nInBufferSize);
    error = device->control(dwIoControlCode, {system.data(), nInBufferSize}, {system.data(), nOutBufferSize}, returned);
    // Keeps the copy below inside both buffers if a device reports more than fits.
    returned = std::min(returned, nOutBufferSize);
    if ((error == ERROR_SUCCESS || error == ERROR_MORE_DATA) && returned) std::memcpy(out, system.data(), returned);
  } else {
    // The device works on the caller's own memory here, so output it wrote before failing stays.
    error = device->control(dwIoControlCode, {in, nInBufferSize}, {out, nOutBufferSize}, returned);
    returned = std::min(returned, nOutBufferSize);
  }
  if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return fail(error, lpBytesReturned, lpOverlapped);
  if (lpBytesReturned) *lpBytesReturned = returned;
  if (lpOverlapped) {
    lpOverlapped->Internal = error;
    lpOverlapped->InternalHigh = returned;
  }
  // Only ERROR_MORE_DATA gets here: the call fails, yet the count and the partial data stand.
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}
