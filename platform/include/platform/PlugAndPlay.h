// The machine's plug and play: USB storage devices coming and going, as
// Windows sees them. Plugging makes a volume for every logical unit (with
// its letter, MountedDevices values and notifications, VolumeManager);
// unplugging takes them away. A device that leaves the bus by itself (a
// detach-attach command, a fault) is unplugged and plugged again after its
// own delays; an ejected CD is presented again after the device's delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/PluggableDevice.h"
#include "platform/VolumeManager.h"

namespace platform {

class FileNamespace;
class Clock;
class DeviceTree;
class Registry;
class UsbBus;

// Thread-safe. Plugging, unplugging and media changes are carried out one at
// a time, on the caller's thread or (when delayed) on the machine's plug and
// play thread; the device calls (description, attach, setMediumPresent) run
// inside them. Notifications are delivered afterwards by DeviceNotifier.
class PlugAndPlay {
 public:
  PlugAndPlay(VolumeManager& volumes, FileNamespace& files, const OsProfile& profile, Clock& clock,
              DeviceTree& tree, UsbBus& bus, Registry& registry);
  ~PlugAndPlay();
  PlugAndPlay(const PlugAndPlay&) = delete;
  PlugAndPlay& operator=(const PlugAndPlay&) = delete;

  // Lifecycle (Machine only, first): forgets every device and what was
  // pending for them, without notifications; waits for an action under way.
  void reset();

  // Plugs the device now; its volumes exist when this returns.
  DeviceId plug(std::shared_ptr<PluggableDevice> device);
  // Unplugs it now and forgets it; nothing pending for it runs any more.
  // False for an unknown id.
  bool unplug(DeviceId id);
  // The device left the bus: `delayMs` machine ms from now it is unplugged,
  // `absentMs` after that attached and plugged again (0: it stays away until
  // reattach()).
  void detached(DeviceId id, std::uint32_t delayMs, std::uint32_t absentMs);
  // Attaches and plugs a device that is away. False for an unknown id.
  bool reattach(DeviceId id);
  // The CD door of a LUN: opening takes the medium and its volume away and
  // has the device present it again after its delay; closing presents it at
  // once. False when the device is unknown or away, or the LUN is no CD.
  bool openDoor(DeviceId id, std::uint8_t lun);
  bool closeDoor(DeviceId id, std::uint8_t lun);

  // The configuration manager's switch of a device's USB node (NT family):
  // disabling takes the device's children away as an unplug does and keeps
  // its node, disabled (also across replugs, through its "ConfigFlags");
  // enabling plugs it again. Vetoed while a volume of the device is locked
  // or has files open, or while setDisableVetoed() says so; the next
  // `count` enables of a disabled node after setEnableRefusals(count) fail.
  enum class NodeSwitch : std::uint8_t { Done, Unknown, Vetoed };
  NodeSwitch disable(DeviceId id);
  NodeSwitch enable(DeviceId id);
  void setDisableVetoed(bool vetoed);
  void setEnableRefusals(int count);

  bool present(DeviceId id) const;
  // The devices on the bus, in the order they were first plugged (the ASPI
  // host adapters 1, 2, ...).
  std::vector<std::shared_ptr<PluggableDevice>> presentDevices() const;

  // For tests: blocks until nothing is pending or under way, at most
  // `limit` of real time; false when the limit came first.
  bool waitIdle(std::chrono::milliseconds limit = std::chrono::seconds(30));

 private:
  struct Device;
  struct State;
  // The lock held.
  Device* find(DeviceId id);
  void plugLocked(Device& device);
  void unplugLocked(Device& device);
  // The device's nodes on the bus; false when its node is disabled.
  bool plugNodesLocked(Device& device);
  // Volumes, units and HID interface go; the USB node stays.
  void unplugChildrenLocked(Device& device);
  void presentMediumLocked(Device& device, std::uint8_t lun);
  // Runs `action` on the plug-and-play thread `delayMs` machine ms from now,
  // with the lock held, if the device is still known then.
  void later(DeviceId id, std::uint64_t delayMs, std::function<void(Device&)> action);

  VolumeManager& m_volumes;
  FileNamespace& m_files;
  const OsProfile& m_profile;
  Clock& m_clock;
  DeviceTree& m_tree;
  UsbBus& m_bus;
  Registry& m_registry;
  std::unique_ptr<State> m_state;
};

}  // namespace platform
