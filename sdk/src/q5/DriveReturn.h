// The wait for a Q5 drive that detaches and attaches itself.
#pragma once

#include <windows.h>

#include "vorn/Status.h"

namespace vorn {
class CDeviceHandle;
class CUFDImpl;
}  // namespace vorn

namespace vorn::q5 {

// Sends the detach-attach command on `handle`, closes it and waits until the
// drive's default path answers the configuration query again, at most
// `timeoutMs` machine milliseconds (polled every 100 ms on handles of its
// own); then the device record takes the drive letters the system gives it
// now. 200 when the command fails or the drive does not come back. Blocks;
// any thread but the poll thread, which brings the drive back.
STATUS DetachAttachAndWait(CDeviceHandle& handle, CUFDImpl& device, DWORD timeoutMs);

}  // namespace vorn::q5
