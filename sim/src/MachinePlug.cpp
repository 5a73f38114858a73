/*
 * Puts a simulated drive on the machine's bus under a device id, with 0 meaning unplugged.
 * DriveConnection is what the machine sees: it forwards SCSI, HID, USB and medium calls under a
 * shared lock, while disconnect() takes the lock exclusively and cuts the drive off. MachinePlug
 * ties the lifetimes together: it plugs in when constructed, passes the drive's detach events on
 * to plug and play, and undoes both when destroyed. The connection is shared, so it can outlive
 * the plug and then answers as an absent device.
 */
#include "sim/MachinePlug.h"

#include <atomic>
#include <shared_mutex>

#include "platform/Machine.h"
#include "platform/PlugAndPlay.h"
#include "sim/HidSide.h"
#include "sim/UsbSide.h"

namespace sim {

namespace {

platform::StorageKind kindOf(LunKind kind) {
  return kind == LunKind::Cd ? platform::StorageKind::Cd : platform::StorageKind::Removable;
}

platform::PlugAndPlay& plugAndPlay() { return platform::Machine::instance().plugAndPlay(); }

}  // namespace

// The machine's side of one drive. After disconnect() the drive is not
// touched again: commands answer NoDevice.
class DriveConnection final : public platform::PluggableDevice, public platform::ScsiTarget {
 public:
  // Q5 and KAV drives also have their HID interface.
  DriveConnection(Drive& drive, PlugOptions options)
      : m_drive(&drive),
        m_family(drive.family()),
        m_hid(drive.family() == Family::Other ? nullptr : std::make_shared<HidSide>(drive)),
        m_usb(std::make_shared<UsbSide>(drive, m_hid)),
        m_options(options) {
    if (m_hid) m_hid->serialReadable = options.hidSerialReadable;
  }

  void disconnect() {
    // Declared outside the locked scope. If these are the last references, the destructor of
    // HidSide joins its worker, which can take as long as the command it is running.
    std::shared_ptr<HidSide> hid;
    std::shared_ptr<UsbSide> usb;
    {
      // Waits for calls still inside the drive, which hold the lock shared, so m_drive is not
      // cleared under them.
      std::unique_lock lock(m_mutex);
      m_drive = nullptr;
      hid = std::move(m_hid);
      usb = std::move(m_usb);
    }
    // Ends here, outside the lock that the machine's calls take.
  }

  // Atomic because the detach listener may read it while plug() or unplug() changes it.
  std::atomic<platform::DeviceId> id{0};

  platform::DeviceDescription description() const override {
    std::shared_lock lock(m_mutex);
    platform::DeviceDescription d;
    if (!m_drive) return d;
    const Identity& identity = m_drive->identity();
    d.vendor = identity.vendor;
    d.product = identity.product;
    d.revision = identity.revision;
    d.serial = m_drive->usbSerial();
    d.usbVendorId = identity.usbVendorId;
    d.usbProductId = identity.usbProductId;
    d.usbManufacturer = identity.usbManufacturer;
    d.usbProduct = identity.usbProduct;
    d.highSpeed = identity.usbSpeed == UsbSpeed::High;
    // The blocks the LUNs show now (a private area's part of its domain).
    for (const LunStatus& lun : m_drive->lunStatuses())
      d.luns.push_back({kindOf(lun.kind), lun.blockSize, lun.blocks, lun.writeProtected});
    return d;
  }

  platform::ScsiTarget& scsi() override { return *this; }

  // A storage-only drive shows no HID interface until it turns composite.
  std::shared_ptr<platform::HidTarget> hid() override {
    std::shared_lock lock(m_mutex);
    // Also null after disconnect(), which empties m_usb.
    return m_usb && m_usb->composite() ? m_hid : nullptr;
  }

  std::shared_ptr<platform::UsbDeviceModel> usb() override { return usbSide(); }

  std::shared_ptr<UsbSide> usbSide() const {
    std::shared_lock lock(m_mutex);
    return m_usb;
  }

  std::shared_ptr<HidSide> hidSide() const {
    std::shared_lock lock(m_mutex);
    return m_hid;
  }

  std::uint8_t lunCount() const override {
    std::shared_lock lock(m_mutex);
    return m_drive ? m_drive->lunCount() : 0;
  }

  platform::ScsiResult execute(const platform::ScsiRequest& request) override {
    std::shared_lock lock(m_mutex);
    if (m_drive) return m_drive->execute(request);
    platform::ScsiResult result;
    result.transportError = platform::ScsiTransportError::NoDevice;
    // Nothing was moved, so the whole buffer counts as left over.
    result.residual = static_cast<std::uint32_t>(request.data.size());
    return result;
  }

  void setMediumPresent(std::uint8_t lun, bool present) override {
    std::shared_lock lock(m_mutex);
    if (!m_drive || lun >= m_drive->lunCount()) return;
    if (m_family == Family::Kav) {
      // The older family shows its changed mode by re-enumerating: it leaves
      // the bus at once and comes back whole, its CD never out.
      if (!present) m_drive->detach({DetachCause::Eject, 0, 0, m_options.cdReturnMs, 0});
      return;
    }
    if (present) {
      m_drive->setReady(lun);
      m_drive->raiseUnitAttention(lun);
    } else {
      m_drive->setNotReady(lun);
    }
  }

  // The older family's medium is back at once: the drive, not its CD, left.
  std::uint32_t mediumReturnMs() const override { return m_family == Family::Kav ? 0 : m_options.cdReturnMs; }

  void attach() override {
    std::shared_lock lock(m_mutex);
    if (m_drive) m_drive->attach();
  }

 private:
  mutable std::shared_mutex m_mutex;
  // Null after disconnect(); read and written only under m_mutex once constructed.
  Drive* m_drive;
  // Kept as a copy, so that mediumReturnMs() needs neither the lock nor the drive.
  const Family m_family;
  // Must stay above m_usb: members are initialized in declaration order, and the initializer of
  // m_usb uses m_hid.
  std::shared_ptr<HidSide> m_hid;
  std::shared_ptr<UsbSide> m_usb;
  const PlugOptions m_options;
};

MachinePlug::MachinePlug(Drive& drive, PlugOptions options)
    : m_drive(drive), m_connection(std::make_shared<DriveConnection>(drive, options)) {
  // Held weakly, so the listener does not keep the connection alive. It reads the id when the
  // event comes, since unplugging and plugging again changes it.
  std::weak_ptr<DriveConnection> connection = m_connection;
  m_listener = m_drive.addDetachListener([connection](const DetachEvent& event) {
    if (auto c = connection.lock()) plugAndPlay().detached(c->id.load(), event.delayMs, event.absentMs);
  });
  plug();
}

MachinePlug::~MachinePlug() {
  // The listener goes first, so that later detach events no longer reach plug and play. The drive
  // is cut off last, after the device has been unplugged from the machine.
  m_drive.removeDetachListener(m_listener);
  unplug();
  m_connection->disconnect();
}

platform::DeviceId MachinePlug::id() const { return m_connection->id.load(); }

WCHAR MachinePlug::letter(std::uint8_t lun) const {
  // Gives 0 when the LUN has no volume.
  const auto volume = platform::Machine::instance().volumes().volumeOf(id(), lun);
  return volume ? volume->letter : 0;
}

void MachinePlug::unplug() {
  // Reads and clears the id in one step, so that repeated or concurrent calls unplug a device
  // once.
  if (const platform::DeviceId old = m_connection->id.exchange(0)) plugAndPlay().unplug(old);
}

void MachinePlug::plug() {
  // Does nothing when already plugged. Otherwise the USB side is powered on before the machine is
  // given the connection.
  if (m_connection->id.load() != 0) return;
  if (auto usb = m_connection->usbSide()) usb->powerOn();
  m_connection->id.store(plugAndPlay().plug(m_connection));
}

void MachinePlug::attach() { plugAndPlay().reattach(id()); }

// The raw pointer does not keep the side alive: it is good only while something else, normally the
// connection, owns it. Null for Family::Other drives.
HidSide* MachinePlug::hid() const { return m_connection->hidSide().get(); }

UsbSide* MachinePlug::usb() const { return m_connection->usbSide().get(); }

}  // namespace sim
