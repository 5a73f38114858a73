// A simulated drive's cable into the machine: while it exists the drive is
// plugged into platform::Machine (its LUNs have volumes and letters), and
// when the drive leaves the bus by itself (a detach-attach command, a detach
// fault) the machine unplugs it and plugs it again after the event's delays.
//
//   sim::Drive drive(sim::DriveDescription::q5());
//   sim::MachinePlug plug(drive);
//   WCHAR removable = plug.letter(0), cd = plug.letter(1);
//
// The machine sees the drive's description at every plug, so a drive whose
// LUNs changed shows the new ones after its next re-enumeration.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/VolumeManager.h"
#include "sim/Drive.h"

namespace sim {

class DriveConnection;
class HidSide;
class UsbSide;

// Drive policy for the host's CD door.
struct PlugOptions {
  // An ejected CD comes back after the time the drive takes to come back on
  // the bus after a detach (machine ms). A KAV drive answers the eject by
  // leaving the bus for that time and coming back whole.
  std::uint32_t cdReturnMs = 500;
  // False: the HID interface's serial string cannot be read.
  bool hidSerialReadable = true;
};

// Thread-safe. The drive must outlive the plug.
class MachinePlug {
 public:
  explicit MachinePlug(Drive& drive, PlugOptions options = {});
  // Unplugs the drive; nothing pending for it runs afterwards, and nothing
  // the machine still holds reaches it.
  ~MachinePlug();
  MachinePlug(const MachinePlug&) = delete;
  MachinePlug& operator=(const MachinePlug&) = delete;

  platform::DeviceId id() const;
  // The letter of a LUN's volume; 0 when it has none (no letter was free, the
  // CD is ejected, the drive is away).
  WCHAR letter(std::uint8_t lun) const;
  // Pulls the cable and puts it back in (a new device id).
  void unplug();
  void plug();
  // Brings back a drive that left the bus without a return time (absentMs 0).
  void attach();
  // The drive's HID interface (its knobs and reset) while the plug lives;
  // null for another maker's drive, which has none.
  HidSide* hid() const;
  // The drive's USB side (descriptors, the Q5 knock) while the plug lives.
  UsbSide* usb() const;

 private:
  Drive& m_drive;
  std::shared_ptr<DriveConnection> m_connection;
  std::uint64_t m_listener = 0;
};

}  // namespace sim
