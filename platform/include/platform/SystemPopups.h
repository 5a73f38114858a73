// The pop-ups Windows opens by itself while drives come and go, as windows
// of another process, the shell's (platform::WindowHostProcess), captioned in
// the system language:
// - "Unsafe Removal of Device" (the caption of "hotplug.dll" dialog 330) when
//   a drive leaves the bus unstopped: on Windows 2000, elsewhere by knob;
// - the shell's prompt for a volume without a file system it knows (caption:
//   "Shell32.dll" string 4272), with Yes (id 6) and No (id 7), by knob, for
//   the shell reads every new volume to decide;
// - "Found New Hardware Wizard" at the first install of a device, by knob.
// WM_SYSCOMMAND SC_CLOSE closes the first and the last (a knob makes them
// deaf to it); the prompt has no Cancel: it ignores SC_CLOSE and closes when
// its No button gets WM_LBUTTONUP.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "win/Types.h"

namespace platform {

class WindowHostProcess;

struct PopupKnobs {
  bool unsafeRemoval = false;  // also on Windows other than 2000
  bool shellPrompt = false;
  bool newHardware = false;
  bool deaf = false;  // SC_CLOSE closes nothing
};

// Thread-safe. The raise calls return at once; the shell's thread opens the
// windows in the order raised.
class SystemPopups {
 public:
  static SystemPopups& instance();

  // Knobs back to their defaults (WindowManager::reset).
  void reset();
  void setKnobs(const PopupKnobs& knobs);
  PopupKnobs knobs() const;

  // Plug and play's side.
  void surpriseRemoval();
  void newHardware();
  // A volume arrived; the shell asks `unrecognized` (on its own thread)
  // whether it knows no file system on it.
  void volumeArrived(std::function<bool()> unrecognized);

  // Blocks until the shell has handled what was raised or posted to it so
  // far: the pop-ups are open, the messages to them served.
  void waitIdle();
  DWORD shellProcessId() const;

  ~SystemPopups();

 private:
  SystemPopups();
  // The shell, started at the first pop-up; the lock held.
  WindowHostProcess& shell();
  void show(std::wstring caption, bool prompt);

  mutable std::mutex m_mutex;
  PopupKnobs m_knobs;
  std::unique_ptr<WindowHostProcess> m_shell;
};

}  // namespace platform
