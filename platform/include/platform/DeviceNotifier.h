// The machine's plug and play notifications to windows, as Windows sends
// them: WM_DEVICECHANGE for device interfaces to the windows registered for
// the interface's class (RegisterDeviceNotificationW), WM_DEVICECHANGE for
// volumes and WM_POWERBROADCAST to every top-level window.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "win/DeviceNotify.h"

namespace platform {

// Thread-safe. The raise calls return at once: one machine thread delivers
// the notifications in the order raised, each as a sent message to one
// receiver after the other (a hung receiver, see win/User.h, is skipped; each
// gets at most 30 s). The receivers are the
// ones registered, or the top-level windows, at delivery time. Call without
// holding locks that receivers take.
class DeviceNotifier {
 public:
  static DeviceNotifier& instance();

  static constexpr std::size_t kMaxPath = 4096;

  // DBT_DEVICEARRIVAL, DBT_DEVICEREMOVECOMPLETE, ... with a
  // DEV_BROADCAST_DEVICEINTERFACE_W for `path`. False (nothing raised) for a
  // path longer than kMaxPath.
  bool raiseInterfaceEvent(WPARAM event, const GUID& interfaceClass, std::wstring_view path);
  // With a DEV_BROADCAST_VOLUME (unit mask: bit 0 is A:; flags DBTF_MEDIA,
  // DBTF_NET).
  void raiseVolumeEvent(WPARAM event, DWORD unitMask, WORD flags);
  // WM_POWERBROADCAST with a PBT_* event and lParam 0.
  void raisePowerEvent(WPARAM event);

  // Blocks until every notification raised so far was delivered (or its
  // receivers failed), serving the messages sent to the calling thread
  // meanwhile, so that its own windows can receive them.
  void waitDelivered();

  // Registrations, for RegisterDeviceNotificationW. Null when the window
  // does not exist.
  HDEVNOTIFY add(HWND window, bool allClasses, const GUID& interfaceClass);
  bool remove(HDEVNOTIFY registration);

  // Drops the registrations and the notifications not yet delivered
  // (WindowManager::reset).
  void reset();

  // Ends the delivery thread; a delivery under way is abandoned.
  ~DeviceNotifier();

 private:
  DeviceNotifier();

  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace platform
