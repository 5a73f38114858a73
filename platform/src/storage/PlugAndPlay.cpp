// Lock order of the platform, outermost first; a lock is only ever taken
// while holding locks above it:
//   1. plug and play (this file; held across plugging, unplugging and media
//      changes, including the device's own calls)
//   2. the volume manager, the USB bus (then the device tree, a leaf)
//   3. the registry
//   4. the file namespace, then its device namespace
//   5. a volume, then its file system's share lock
//   6. share access of a volume, device or file system
//   7. a HID interface's device, then its files (the drive's report sink
//      sits between 1 and 7)
//   8. the device notifier, the system pop-ups and the window manager (the
//      window station's lock);
//      notifications are delivered later, outside every lock above
//   9. the handle table: a leaf; closing hooks run outside it
// No lock is held across the destruction of what contains it: a volume or
// device can die on the plug-and-play thread while a caller closes a handle
// it issued, so handles keep what they lock alive by shared ownership.
#include "platform/PlugAndPlay.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "io/LegacyDriverHandle.h"
#include "kernel/WorkQueue.h"
#include "platform/Clock.h"
#include "platform/DeviceNotifier.h"
#include "platform/FileNamespace.h"
#include "platform/HidInterface.h"
#include "platform/Registry.h"
#include "platform/StorageNames.h"
#include "platform/SystemPopups.h"
#include "platform/UsbBus.h"
#include "storage/UsbDeviceNodes.h"
#include "storage/Volume.h"
#include "win/Errors.h"
#include "win/Hid.h"

namespace platform {
namespace {

// USB mass storage addresses at most 8 logical units.
constexpr std::size_t kMaxLuns = 8;
constexpr DWORD kPlatform9x = 1;
constexpr DWORD kPlatformNt = 2;

// A unit the storage stack can work with; others get no volume. A removable
// unit without a medium (0 blocks) keeps its volume and letter.
bool usable(const StorageLun& lun) {
  const bool medium = lun.blocks > 0 || lun.kind == StorageKind::Removable;
  return (lun.blockSize == 512 || lun.blockSize == 2048) && medium && lun.blocks <= (1ull << 32);
}

// Whether the shell finds no file system it knows on a new volume.
std::function<bool()> unrecognized(std::shared_ptr<Volume> volume) {
  return [volume] {
    VolumeFileSystem* fileSystem = nullptr;
    if (volume->enter(fileSystem) != ERROR_SUCCESS) return false;
    VolumeInformation information;
    const DWORD error = fileSystem->information(information);
    volume->leave();
    return error == ERROR_UNRECOGNIZED_VOLUME;
  };
}

// Windows Me's record of a unit and the letter its volume took; it stays
// after the drive leaves.
void writeScsiEnumKey(Registry& registry, const DeviceDescription& description, std::uint8_t lun, WCHAR letter) {
  const std::wstring path = L"Enum\\SCSI\\" + StorageNames::scsiEnumKey(description, lun);
  registry.createKey(RegistryRoot::LocalMachine, path);
  registry.put(RegistryRoot::LocalMachine, path, L"CurrentDriveLetterAssignment",
               RegistryValue::string(letter ? std::wstring(1, letter) : std::wstring()));
}

}  // namespace

struct PlugAndPlay::Device {
  DeviceId id = 0;
  std::shared_ptr<PluggableDevice> device;
  bool present = false;
  DeviceDescription description;                 // at the last plug
  std::vector<bool> ejected;                     // by LUN: the medium is out
  std::vector<std::shared_ptr<Volume>> volumes;  // by LUN
  // The legacy driver's device and whether its opens still reach the drive.
  std::wstring legacyName;
  std::shared_ptr<std::atomic<bool>> plugged;
  // The HID interface, while plugged.
  std::unique_ptr<HidInterface> hid;
  // Its device nodes on the USB bus (NT family from Windows 2000, with a USB side).
  std::unique_ptr<UsbDeviceNodes> nodes;
  bool disabled = false;  // its USB node is
};

struct PlugAndPlay::State {
  std::mutex mutex;
  std::map<DeviceId, std::unique_ptr<Device>> devices;  // ids grow with first plugs
  DeviceId nextId = 1;
  // Last, so that its thread ends before the rest goes.
  bool disableVetoed = false;
  int enableRefusals = 0;
  WorkQueue queue;
};

PlugAndPlay::PlugAndPlay(VolumeManager& volumes, FileNamespace& files, const OsProfile& profile, Clock& clock,
                         DeviceTree& tree, UsbBus& bus, Registry& registry)
    : m_volumes(volumes),
      m_files(files),
      m_profile(profile),
      m_clock(clock),
      m_tree(tree),
      m_bus(bus),
      m_registry(registry),
      m_state(std::make_unique<State>()) {}

PlugAndPlay::~PlugAndPlay() = default;

void PlugAndPlay::reset() {
  m_state->queue.clear();
  std::lock_guard lock(m_state->mutex);
  for (auto& [id, device] : m_state->devices)
    if (device->plugged) device->plugged->store(false);
  m_state->devices.clear();
  m_state->disableVetoed = false;
  m_state->enableRefusals = 0;
}

PlugAndPlay::Device* PlugAndPlay::find(DeviceId id) {
  const auto it = m_state->devices.find(id);
  return it == m_state->devices.end() ? nullptr : it->second.get();
}

DeviceId PlugAndPlay::plug(std::shared_ptr<PluggableDevice> device) {
  std::lock_guard lock(m_state->mutex);
  const DeviceId id = m_state->nextId++;
  auto entry = std::make_unique<Device>();
  entry->id = id;
  entry->device = std::move(device);
  plugLocked(*entry);
  m_state->devices.emplace(id, std::move(entry));
  return id;
}

bool PlugAndPlay::unplug(DeviceId id) {
  m_state->queue.cancel(id);
  std::lock_guard lock(m_state->mutex);
  Device* device = find(id);
  if (!device) return false;
  unplugLocked(*device);
  m_state->devices.erase(id);
  return true;
}

void PlugAndPlay::detached(DeviceId id, std::uint32_t delayMs, std::uint32_t absentMs) {
  later(id, delayMs, [this](Device& device) {
    if (!device.present) return;
    unplugLocked(device);
    SystemPopups::instance().surpriseRemoval();
  });
  if (absentMs == 0) return;
  later(id, std::uint64_t{delayMs} + absentMs, [this](Device& device) {
    if (device.present) return;
    device.device->attach();
    plugLocked(device);
  });
}

bool PlugAndPlay::reattach(DeviceId id) {
  std::lock_guard lock(m_state->mutex);
  Device* device = find(id);
  if (!device) return false;
  if (!device->present) {
    device->device->attach();
    plugLocked(*device);
  }
  return true;
}

bool PlugAndPlay::openDoor(DeviceId id, std::uint8_t lun) {
  std::lock_guard lock(m_state->mutex);
  Device* device = find(id);
  if (!device || !device->present || lun >= device->description.luns.size() ||
      device->description.luns[lun].kind != StorageKind::Cd)
    return false;
  if (device->ejected[lun]) return true;
  device->ejected[lun] = true;
  device->device->setMediumPresent(lun, false);
  if (auto volume = std::exchange(device->volumes[lun], nullptr)) m_volumes.depart(volume, true);
  if (device->nodes) device->nodes->mediumChanged(lun, false);
  later(id, device->device->mediumReturnMs(), [this, lun](Device& d) { presentMediumLocked(d, lun); });
  return true;
}

bool PlugAndPlay::closeDoor(DeviceId id, std::uint8_t lun) {
  std::lock_guard lock(m_state->mutex);
  Device* device = find(id);
  if (!device || !device->present || lun >= device->description.luns.size() ||
      device->description.luns[lun].kind != StorageKind::Cd)
    return false;
  presentMediumLocked(*device, lun);
  return true;
}

bool PlugAndPlay::present(DeviceId id) const {
  std::lock_guard lock(m_state->mutex);
  const auto it = m_state->devices.find(id);
  return it != m_state->devices.end() && it->second->present;
}

std::vector<std::shared_ptr<PluggableDevice>> PlugAndPlay::presentDevices() const {
  std::lock_guard lock(m_state->mutex);
  std::vector<std::shared_ptr<PluggableDevice>> devices;
  for (const auto& [id, device] : m_state->devices)
    if (device->present) devices.push_back(device->device);
  return devices;
}

bool PlugAndPlay::waitIdle(std::chrono::milliseconds limit) { return m_state->queue.waitIdle(limit); }

void PlugAndPlay::later(DeviceId id, std::uint64_t delayMs, std::function<void(Device&)> action) {
  const auto due = m_clock.deadlineAfter(static_cast<DWORD>(std::min<std::uint64_t>(delayMs, INFINITE - 1)));
  m_state->queue.post(due, id, [this, id, action = std::move(action)] {
    std::lock_guard lock(m_state->mutex);
    if (Device* device = find(id)) action(*device);
  });
}

void PlugAndPlay::plugLocked(Device& device) {
  DeviceDescription description = device.device->description();
  if (description.luns.size() > kMaxLuns) description.luns.resize(kMaxLuns);
  // A device that comes back with other units (a new domain layout) leaves
  // no letters remembered for the units it lost.
  m_volumes.forgetVanishedUnits(std::exchange(device.description, description), description);
  device.present = true;
  device.ejected.resize(description.luns.size(), false);
  device.volumes.assign(description.luns.size(), nullptr);
  // Windows' order: the USB device, its HID collection, then per unit the
  // disk or CD-ROM and its volume.
  if (!plugNodesLocked(device)) return;
  if (auto target = device.device->hid()) {
    const std::wstring path = StorageNames::hidInterfacePath(description);
    try {
      device.hid = std::make_unique<HidInterface>(path.substr(4), std::move(target));
    } catch (const std::invalid_argument&) {
      device.hid.reset();  // a descriptor the HID class refuses: no interface
    }
    if (device.hid && m_profile.platformId != kPlatform9x)
      DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_HID, path);
  }
  for (std::uint8_t lun = 0; lun < description.luns.size(); ++lun) {
    // Only a CD stays out: a unit that came back as a disk has no door.
    if (description.luns[lun].kind != StorageKind::Cd) device.ejected[lun] = false;
    const bool medium = usable(description.luns[lun]) && !device.ejected[lun];
    if (device.nodes) device.nodes->arriveLun(lun, medium);
    if (!medium) continue;
    device.volumes[lun] = m_volumes.arrive(device.device, device.id, description, lun, false);
    SystemPopups::instance().volumeArrived(unrecognized(device.volumes[lun]));
    if (m_profile.platformId == kPlatform9x)
      writeScsiEnumKey(m_registry, description, lun, device.volumes[lun]->letter());
  }
  if (m_profile.platformId == kPlatform9x) {
    device.plugged = std::make_shared<std::atomic<bool>>(true);
    device.legacyName = StorageNames::legacyDriverName(description);
    m_files.devices().add(device.legacyName, LegacyDriverHandle::opener(device.device, device.plugged));
  }
}

bool PlugAndPlay::plugNodesLocked(Device& device) {
  const auto usb = device.device->usb();
  if (!usb || m_profile.platformId != kPlatformNt || m_profile.majorVersion < 5) return true;
  const DeviceNodeHandle hub = m_bus.attach(device.id, usb, device.description.highSpeed);
  if (!hub) return true;
  device.nodes = std::make_unique<UsbDeviceNodes>(m_tree, m_registry, m_profile);
  device.disabled = !device.nodes->arrive(hub, device.id, device.description, usb->composite());
  m_bus.setDeviceNode(device.id, device.nodes->usbNode());
  if (device.nodes->firstInstall()) SystemPopups::instance().newHardware();
  return !device.disabled;
}

void PlugAndPlay::unplugLocked(Device& device) {
  if (!device.present) return;
  device.present = false;
  if (device.plugged) {
    device.plugged->store(false);
    m_files.devices().remove(device.legacyName);
    device.plugged.reset();
  }
  unplugChildrenLocked(device);
  if (auto nodes = std::move(device.nodes)) nodes->depart();
  m_bus.detach(device.id);
  device.disabled = false;
}

void PlugAndPlay::unplugChildrenLocked(Device& device) {
  for (auto& volume : device.volumes)
    if (volume) m_volumes.depart(std::exchange(volume, nullptr), false);
  if (device.nodes) device.nodes->departLuns();
  if (auto hid = std::move(device.hid)) {
    const std::wstring path = L"\\\\?\\" + hid->name();
    hid.reset();
    if (m_profile.platformId != kPlatform9x)
      DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_HID, path);
  }
}

PlugAndPlay::NodeSwitch PlugAndPlay::disable(DeviceId id) {
  std::lock_guard lock(m_state->mutex);
  Device* device = find(id);
  if (!device || !device->present || !device->nodes) return NodeSwitch::Unknown;
  if (device->disabled) return NodeSwitch::Done;
  if (m_state->disableVetoed) return NodeSwitch::Vetoed;
  for (const auto& volume : device->volumes)
    if (volume && volume->inUse()) return NodeSwitch::Vetoed;
  unplugChildrenLocked(*device);
  device->nodes->disable();
  device->disabled = true;
  return NodeSwitch::Done;
}

PlugAndPlay::NodeSwitch PlugAndPlay::enable(DeviceId id) {
  std::lock_guard lock(m_state->mutex);
  Device* device = find(id);
  if (!device || !device->present || !device->nodes) return NodeSwitch::Unknown;
  if (!device->disabled) return NodeSwitch::Done;
  if (m_state->enableRefusals > 0) {
    --m_state->enableRefusals;
    return NodeSwitch::Vetoed;
  }
  device->nodes->enable();
  device->nodes.reset();
  device->disabled = false;
  plugLocked(*device);
  return NodeSwitch::Done;
}

void PlugAndPlay::setDisableVetoed(bool vetoed) {
  std::lock_guard lock(m_state->mutex);
  m_state->disableVetoed = vetoed;
}

void PlugAndPlay::setEnableRefusals(int count) {
  std::lock_guard lock(m_state->mutex);
  m_state->enableRefusals = count;
}

void PlugAndPlay::presentMediumLocked(Device& device, std::uint8_t lun) {
  if (lun >= device.ejected.size() || !device.ejected[lun]) return;
  device.ejected[lun] = false;
  device.device->setMediumPresent(lun, true);
  if (device.present && lun < device.description.luns.size() && usable(device.description.luns[lun])) {
    if (device.nodes) device.nodes->mediumChanged(lun, true);
    device.volumes[lun] = m_volumes.arrive(device.device, device.id, device.description, lun, true);
    SystemPopups::instance().volumeArrived(unrecognized(device.volumes[lun]));
  }
}

}  // namespace platform
