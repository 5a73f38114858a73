// The poll implementation of every Windows version: a hidden top-level
// window registered for volume, USB device and (NT family) HID interface
// notifications.
#pragma once

#include <string>
#include <windows.h>

#include "discovery/DevicePollWin.h"

namespace vorn {

// open, close and Poll run on the poll thread (see CDevicePollImpl).
class CDevicePollWinHID : public CDevicePollWin {
 public:
  // Messages taken from the queue and dispatched in one Poll at most.
  static constexpr int MAX_MESSAGES_PER_POLL = 64;

  CDevicePollWinHID() = default;
  // Closes the window and unregisters its class.
  ~CDevicePollWinHID() override;

  // Creates the window, registers the notifications and rescans the drives
  // present.
  void open() override;
  void close() override;
  // Serves the messages sent to the thread and dispatches what is queued,
  // at most MAX_MESSAGES_PER_POLL.
  void Poll() override;

 protected:
  using CDevicePollWin::deviceArrivel;
  using CDevicePollWin::deviceRemoval;

  // HID arrival: the drive's HID attributes and strings go into the event;
  // one that cannot be read is dropped.
  void deviceArrivel(LPCWSTR hidPath) override;
  void hidRemoval(LPCWSTR hidPath) override;
  // The letter of the volume (given one when a USB storage volume has none)
  // arrives.
  void volumeInterfaceArrival(LPCWSTR volumePath) override;
  // Volume interface removal, by the serial number of its path.
  void deviceRemoval(LPCWSTR volumePath) override;
  // Vista: the USB device's serial number is the path's third segment.
  void usbRemoval(LPCWSTR usbPath) override;
  // Runs an arrival for every drive present: HID interfaces without
  // privilege O, then every removable root and every USB storage CD-ROM
  // root but A and B.
  void rescanDevices() override;
  void serveSentMessages() override;

  // The letter index (0 for A) whose root has `volumeName`; -1 for none.
  static int findDriveOfVolume(const std::wstring& volumeName);
  // A CD-ROM root whose volume is a present volume interface of a node that
  // USB storage ("USBSTOR") enumerated.
  static bool isUSBStorageVolume(const std::wstring& root);

 private:
  // Logs when the drive set differs from the one of the first check.
  void checkDriveSet();
  void registerNotifications();

  HWND m_hWnd = nullptr;
  HDEVNOTIFY m_hHIDNotify = nullptr;
  HDEVNOTIFY m_hVolumeNotify = nullptr;
  HDEVNOTIFY m_hUSBNotify = nullptr;
  DWORD m_driveSet = 0;
  bool m_driveSetRecorded = false;
  bool m_classRegistered = false;
};

}  // namespace vorn
