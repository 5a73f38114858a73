// What the machine plugs: a USB storage device as Windows learns it from its
// descriptors and its logical units, and the device's side of the bus. A
// simulated drive implements it (sim/MachinePlug.h); everything the machine
// shows of the device (volumes, letters, MountedDevices values,
// notifications, ASPI adapters, later the device tree) is derived from the
// description.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/HidTarget.h"
#include "platform/ScsiTarget.h"
#include "platform/UsbDeviceModel.h"

namespace platform {

enum class StorageKind : std::uint8_t { Removable, Cd };

struct StorageLun {
  StorageKind kind = StorageKind::Removable;
  std::uint32_t blockSize = 512;  // 512 removable, 2048 CD
  std::uint64_t blocks = 0;
  bool writeProtected = false;
};

// Texts are printable ASCII.
struct DeviceDescription {
  std::string vendor;    // INQUIRY vendor identification
  std::string product;   // INQUIRY product identification
  std::string revision;  // INQUIRY product revision level
  std::string serial;    // the USB serial number
  std::uint16_t usbVendorId = 0;
  std::uint16_t usbProductId = 0;
  std::string usbManufacturer;
  std::string usbProduct;
  bool highSpeed = true;
  std::vector<StorageLun> luns;  // LUN n is luns[n]
};

// The device's side. The machine calls it from its plug-and-play thread and
// from the callers of the CD door (MCI); calls must not block on the machine.
// The device reports that it left the bus with PlugAndPlay::detached().
class PluggableDevice {
 public:
  virtual ~PluggableDevice() = default;

  // Read at every plug, so a device that changed its LUNs shows the new ones.
  virtual DeviceDescription description() const = 0;
  virtual ScsiTarget& scsi() = 0;
  // The device's HID interface, or null when it has none; asked at every plug.
  virtual std::shared_ptr<HidTarget> hid() { return nullptr; }
  // The device's USB side (descriptors, control pipe), or null for a device
  // the bus does not show (no port, no device nodes); asked at every plug.
  virtual std::shared_ptr<UsbDeviceModel> usb() { return nullptr; }
  // The host moved the CD door: false takes the LUN's medium away (it answers
  // NOT READY), true gives it back with a media-change attention.
  virtual void setMediumPresent(std::uint8_t lun, bool present) = 0;
  // How long an ejected medium stays out before the device presents it
  // again, in machine milliseconds.
  virtual std::uint32_t mediumReturnMs() const = 0;
  // Back on the bus after a detach.
  virtual void attach() = 0;
};

}  // namespace platform
