// The wait for a Q5 drive that detaches and attaches itself.
#pragma once

#include <windows.h>

#include "vorn/Status.h"

namespace vorn {
class CDeviceHandle;
class CUFDImpl;
}  // namespace vorn

namespace vorn::q5 {

// Closes `handle`, sends the detach-attach command on a handle of its own on
// the drive's default path and waits until that path answers the
// configuration query again with `volumes` volumes (0: as many drive
// letters as the record has now) under the drive's serial, at most
// `timeoutMs` machine milliseconds (polled every 100 ms); the record then
// takes those letters and forgets its letter-to-domain map. 200 when the
// command fails or the drive does not come back whole in time. Blocks; any
// thread but the poll thread, which brings the drive back.
STATUS DetachAttachAndWait(CDeviceHandle& handle, CUFDImpl& device, DWORD timeoutMs, BYTE volumes);

}  // namespace vorn::q5
