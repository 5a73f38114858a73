#include "q5/DriveReturn.h"

#include <bit>

#include "commands/Q5AUXCommands.h"
#include "commands/Q5ConfigCommands.h"
#include "core/UFDImpl.h"
#include "q5/OwnHandle.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceHandleGuard.h"
#include "transport/PrivateExec.h"
#include "usbinfo/USBInfo.h"
#include "usbinfo/USBInfoParser.h"

namespace vorn::q5 {

namespace {

constexpr DWORD POLL_MS = 100;

// The drive letters whose volumes the system gives the drive's serial now.
DWORD lettersOf(CUFDImpl& device) {
  CUSBInfoParser* provider = UsbInfoProvider();
  DWORD letters = 0;
  if (!provider) return letters;
  for (WCHAR letter = L'A'; letter <= L'Z'; ++letter) {
    const WCHAR root[] = {letter, L':', L'\\', 0};
    const UINT type = GetDriveTypeW(root);
    if (type != DRIVE_REMOVABLE && type != DRIVE_CDROM) continue;
    CDeviceParams probe;
    probe.setDriveLetters(DWORD{1} << (letter - L'A'));
    CUSBInfo info;
    provider->getInfoByParams(probe, info);
    if (_wcsicmp(info.serialNumber.c_str(), device.getSerial()) == 0) letters |= DWORD{1} << (letter - L'A');
  }
  return letters;
}

}  // namespace

STATUS DetachAttachAndWait(CDeviceHandle& handle, CUFDImpl& device, DWORD timeoutMs, BYTE volumes) {
  const int expected = volumes ? volumes : std::popcount(device.getDriveLetters());
  // The caller's volume may be gone with the change (and its lock would
  // keep this handle out): the command goes on a handle of its own.
  handle.close();
  {
    COwnHandle own(&device);
    CDeviceHandleGuard guard(own);
    CQ5AUXDetachAttachCmd detachAttach(80, 40000, 0);
    if (!guard.isOpen() || !ExecutePrivateCommand(own, detachAttach)) return STATUS_COMMUNICATION_FAILURE;
  }
  const DWORD start = GetTickCount();
  do {
    Sleep(POLL_MS);
    COwnHandle own(&device);
    CDeviceHandleGuard guard(own);
    CQ5CfgGetDeviceCfgCmd count(1);
    if (!guard.isOpen() || !ExecutePrivateCommand(own, count)) continue;
    const DWORD letters = lettersOf(device);
    if (std::popcount(letters) < expected) continue;
    device.setDriveLetters(letters);
    device.clearMountPoints();
    return STATUS_OK;
  } while (GetTickCount() - start < timeoutMs);
  return STATUS_COMMUNICATION_FAILURE;
}

}  // namespace vorn::q5
