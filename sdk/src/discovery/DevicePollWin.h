// The poll implementation's notification window: its procedure and the
// handlers of volume broadcasts (drive-letter masks).
#pragma once

#include <atomic>
#include <string>
#include <windows.h>

#include "discovery/DevicePollImpl.h"

namespace vorn {

class CDeviceEvent;

// The window lives on the poll thread, which runs its procedure inside Poll;
// so do the handlers. Each handler builds events through the platform factory
// and registers them.
class CDevicePollWin : public CDevicePollImpl {
 public:
  // The window's procedure; its user data holds the implementation.
  static LRESULT CALLBACK WndProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  // The process's poll window, null while none is open. Any thread.
  static HWND pollWindow() { return s_pollWindow.load(); }

 protected:
  CDevicePollWin() = default;

  static void setPollWindow(HWND window) { s_pollWindow.store(window); }

  // A volume broadcast's arrival: one connect event per letter of `unitMask`,
  // 'Z' first; `path` (or null) is the volume interface that named it.
  void deviceArrivel(DWORD unitMask, LPCWSTR path);
  // A volume broadcast's removal: a disconnect event per letter whose root
  // is gone.
  void deviceRemoval(DWORD unitMask);

  // The device-interface handlers.
  virtual void deviceArrivel(LPCWSTR hidPath) = 0;
  virtual void hidRemoval(LPCWSTR hidPath) = 0;
  virtual void volumeInterfaceArrival(LPCWSTR volumePath) = 0;
  virtual void deviceRemoval(LPCWSTR volumePath) = 0;
  virtual void usbRemoval(LPCWSTR usbPath) = 0;
  virtual void rescanDevices() = 0;

  enum class VolumeKind { UNKNOWN, REMOVABLE, CDROM };
  // The kind of a volume interface path: "RemovableMedia#" (on Vista also
  // "Volume#") removable, else "#CdRom" a CD-ROM.
  static VolumeKind volumeKind(const std::wstring& path);
  // The serial number of the drive of a volume interface path, from the USB
  // information provider; empty when it finds none.
  static std::wstring volumeSerialNumber(const std::wstring& path, VolumeKind kind);

  // The transparent-reconnect check: sets the event's sign when a reconnect
  // is registered for its serial number, logging `line`.
  static void checkTransparentReconnect(CDeviceEvent& event, const char* line);

 private:
  // WM_DEVICECHANGE; `header` points to what the notification carries.
  void onDeviceChange(WPARAM event, const DEV_BROADCAST_HDR* header);
  void onInterfaceChange(WPARAM event, const DEV_BROADCAST_DEVICEINTERFACE_W& notification);

  static inline std::atomic<HWND> s_pollWindow{nullptr};
};

}  // namespace vorn
