/*
 * Works the door through MCI in a fixed order: open the device, open the door, close the device,
 * since the later commands need the device ID from the first.
 */
#include "storage/CDDoor.h"

namespace vorn {
namespace {

constexpr DWORD DOOR_WAIT_MS = 100;

}  // namespace

bool EjectCDDrive(LPCWSTR drivePath) {
  MCI_OPEN_PARMSW open{};
  open.lpstrDeviceType = L"CDAudio";
  open.lpstrElementName = drivePath;
  if (mciSendCommandW(0, MCI_OPEN, MCI_OPEN_TYPE | MCI_OPEN_ELEMENT, reinterpret_cast<DWORD_PTR>(&open)) != 0)
    return false;
  MCI_SET_PARMS door{};
  const bool opened =
      mciSendCommandW(open.wDeviceID, MCI_SET, MCI_SET_DOOR_OPEN, reinterpret_cast<DWORD_PTR>(&door)) == 0;
  Sleep(DOOR_WAIT_MS);
  // Runs even when the door command failed.
  mciSendCommandW(open.wDeviceID, MCI_CLOSE, 0, 0);
  return opened;
}

}  // namespace vorn
