// A device's HID interface on the machine: CreateFileW on "\\?\NAME" (or
// "\\.\NAME") opens it as a HID interface file (win/Hid.h). Whoever plugs a
// device with a HID interface makes one; its life is the time the interface
// is present.
#pragma once

#include <memory>
#include <string>

#include "platform/HidTarget.h"

namespace platform {

class HidDevice;

// Limits on what a device may describe; a descriptor outside them is refused.
inline constexpr std::uint16_t kHidMaxReportByteLength = 4096;
inline constexpr std::size_t kHidMaxValueItems = 256;
// USB string descriptors hold at most 126 code units; longer strings are cut.
inline constexpr std::size_t kHidMaxStringLength = 126;

// Thread-safe. One interface per name at a time.
class HidInterface {
 public:
  // Reads the target's identity and descriptor, installs the platform's sink
  // and registers `name` (the device interface path after "\\?\") in the
  // machine's device namespace. Throws std::invalid_argument for a
  // descriptor without input and output reports or beyond the limits above.
  HidInterface(std::wstring name, std::shared_ptr<HidTarget> target);
  // Unplugs.
  ~HidInterface();
  HidInterface(const HidInterface&) = delete;
  HidInterface& operator=(const HidInterface&) = delete;

  // The interface leaves the machine: its name is removed, the target's
  // sink is taken away, and the open handles fail from now on with
  // ERROR_DEVICE_NOT_CONNECTED (pending reads complete with it). Idempotent.
  void unplug();

  const std::wstring& name() const { return m_name; }
  // Handles open on the interface (a file opened twice through
  // DuplicateHandle counts once).
  std::size_t openFiles() const;

 private:
  const std::wstring m_name;
  std::shared_ptr<HidDevice> m_device;
};

}  // namespace platform
