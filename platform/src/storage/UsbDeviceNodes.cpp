/*
 * Keeps the device tree, the registry's Enum keys and the interface notifications in step with a
 * USB storage device. Arrive builds the USB node, plus storage and HID children for a composite
 * device, and must return true before units are added, since they hang below the parent it picks.
 * Each unit then gets a drive node and, with a medium, a volume interface. Departure undoes this
 * from the leaves up. Disabling is remembered as a flag in the registry, which the next arrive
 * reads, so the state outlasts this object.
 */
#include "storage/UsbDeviceNodes.h"

#include <algorithm>
#include <utility>
#include <cstring>

#include "platform/DeviceNotifier.h"
#include "platform/MachineDevices.h"
#include "platform/StorageNames.h"
#include "win/DeviceNotify.h"
#include "win/Hid.h"
#include "win/IoControl.h"
#include "win/Registry.h"
#include "win/SetupApi.h"
#include "win/Usb.h"

namespace platform {
namespace {

constexpr std::wstring_view kEnum = L"SYSTEM\\CurrentControlSet\\Enum\\";
constexpr DWORD kConfigFlagDisabled = 0x1;

std::wstring hex(std::uint64_t value, int digits, bool upper) {
  const wchar_t* digitsOf = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
  std::wstring text(static_cast<std::size_t>(digits), L'0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = digitsOf[value & 0xF];
  return text;
}

// The 32-bit form of FNV-1a, fed whole characters; arrive uses it to derive a composite device's
// prefix from its instance.
std::uint32_t hash(std::wstring_view text) {
  std::uint32_t h = 2166136261u;
  for (wchar_t c : text) h = (h ^ static_cast<std::uint32_t>(c)) * 16777619u;
  return h;
}

std::wstring trimmed(const std::string& text) {
  std::wstring wide(text.begin(), text.end());
  while (!wide.empty() && wide.back() == L' ') wide.pop_back();
  return wide;
}

// A node of the plugged device.
DeviceNodeProperties properties(std::wstring instanceId, const GUID& setupClass, std::wstring className,
                                std::wstring description, std::wstring service, std::wstring enumerator,
                                std::uint64_t device) {
  auto p = deviceNode(std::move(instanceId), setupClass, std::move(className), std::move(description),
                      std::move(service), std::move(enumerator));
  p.device = device;
  return p;
}

// Each text is followed by its own null, so A and B join to four characters. An empty list gives
// an empty string.
RegistryValue multiString(const std::vector<std::wstring>& texts) {
  std::wstring joined;
  for (const auto& text : texts) joined += text + L'\0';
  return RegistryValue::string(joined, REG_MULTI_SZ);
}

}  // namespace

UsbDeviceNodes::UsbDeviceNodes(DeviceTree& tree, Registry& registry, const OsProfile& profile)
    : m_tree(tree), m_registry(registry), m_profile(profile) {}

// Meaningful only once arrive has set the USB instance; the flag and first-install checks there
// rely on that order.
std::wstring UsbDeviceNodes::usbEnumKey() const { return std::wstring(kEnum) + m_usbInstance; }

DeviceNodeHandle UsbDeviceNodes::addNode(DeviceNodeHandle parent, DeviceNodeProperties p) {
  return m_tree.add(parent, std::move(p));
}

// The node must already be in the tree, because its Driver value is read back from there.
void UsbDeviceNodes::writeEnumKey(const std::wstring& key, const DeviceNodeProperties& p, DeviceNodeHandle node,
                                  const std::wstring& parentIdPrefix) {
  const auto root = RegistryRoot::LocalMachine;
  const std::wstring path = std::wstring(kEnum) + key;
  m_registry.createKey(root, path);
  // Flags already stored are read and written back at the end, so plugging a disabled device again
  // does not enable it. A missing value, or one that is not 4 bytes long, counts as 0.
  const auto current = m_registry.value(root, path, L"ConfigFlags");
  DWORD flags = 0;
  if (current && current->data.size() == sizeof flags) std::memcpy(&flags, current->data.data(), sizeof flags);
  m_registry.put(root, path, L"DeviceDesc", RegistryValue::string(p.description));
  m_registry.put(root, path, L"HardwareID", multiString(p.hardwareIds));
  m_registry.put(root, path, L"Class", RegistryValue::string(p.className));
  m_registry.put(root, path, L"ClassGUID", RegistryValue::string(guidText(p.setupClass)));
  // Empty optional texts are skipped rather than written, so a value from an earlier plug stays in
  // the key.
  if (!p.service.empty()) m_registry.put(root, path, L"Service", RegistryValue::string(p.service));
  if (!p.friendlyName.empty()) m_registry.put(root, path, L"FriendlyName", RegistryValue::string(p.friendlyName));
  if (!parentIdPrefix.empty()) m_registry.put(root, path, L"ParentIdPrefix", RegistryValue::string(parentIdPrefix));
  if (const auto n = m_tree.node(node)) m_registry.put(root, path, L"Driver", RegistryValue::string(n->driverKey));
  m_registry.put(root, path, L"ConfigFlags", RegistryValue::dword(flags));
}

// Returns false when the registry marks the device as disabled. The USB node then exists without
// an interface or children, and PlugAndPlay stops before adding the HID interface and the units.
bool UsbDeviceNodes::arrive(DeviceNodeHandle hub, std::uint64_t device, const DeviceDescription& description,
                            bool composite) {
  m_description = description;
  m_device = device;
  const bool vista = m_profile.majorVersion >= 6;
  const bool windows2000 = m_profile.majorVersion == 5 && m_profile.minorVersion == 0;
  // The letter case follows the Windows generation: id 0x0A1B reads VID_0A1B from version 6 on and
  // Vid_0a1b before it.
  m_usbIds = std::wstring(vista ? L"VID_" : L"Vid_") + hex(description.usbVendorId, 4, vista) +
             (vista ? L"&PID_" : L"&Pid_") + hex(description.usbProductId, 4, vista);
  const std::wstring serial = StorageNames::instanceSerial(description);
  m_usbInstance = L"USB\\" + m_usbIds + L"\\" + serial;
  m_usbInterfacePath = interfacePathOf(m_usbInstance, GUID_DEVINTERFACE_USB_DEVICE);

  const bool disabled = configFlags() & kConfigFlagDisabled;
  // Must be asked before writeEnumKey below creates this key; afterwards every device would look
  // already installed.
  m_firstInstall = !m_registry.keyExists(RegistryRoot::LocalMachine, usbEnumKey());

  auto usb = properties(m_usbInstance, GUID_DEVCLASS_USB, L"USB",
                        composite ? L"USB Composite Device" : L"USB Mass Storage Device",
                        composite ? (windows2000 ? L"usbhub" : L"usbccgp") : L"USBSTOR", L"USB", device);
  usb.manufacturer = composite ? L"(Standard USB Host Controller)" : L"Compatible USB storage device";
  usb.hardwareIds = {L"USB\\" + m_usbIds + L"&Rev_0100", L"USB\\" + m_usbIds};
  // A disabled node carries no interface, which is also how depart knows that no removal needs
  // announcing.
  if (!disabled) usb.interfaces.push_back({GUID_DEVINTERFACE_USB_DEVICE, m_usbInterfacePath});
  // Only a composite device has children named after this prefix. Hashing the instance gives them
  // the same names at each plug.
  const std::wstring prefix = composite ? L"6&" + hex(hash(m_usbInstance), 8, false) + L"&0" : std::wstring();
  // The properties are moved into the tree, but the registry key can only be written once the node
  // exists, hence the copy.
  const DeviceNodeProperties usbCopy = usb;
  m_usb = addNode(hub, std::move(usb));
  writeEnumKey(m_usbInstance, usbCopy, m_usb, prefix);
  if (disabled) {
    m_tree.setDisabled(m_usb, true);
    return false;
  }
  // Raised after the node and its key are in place, so a listener that looks the device up finds
  // both.
  DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEARRIVAL, GUID_DEVINTERFACE_USB_DEVICE, m_usbInterfacePath);

  // Units hang directly below the USB node of a simple device, and below the MI_00 storage
  // function of a composite one.
  m_storageParent = m_usb;
  if (composite) {
    auto storage = properties(L"USB\\" + m_usbIds + L"&MI_00\\" + prefix + L"&0000", GUID_DEVCLASS_USB, L"USB",
                              L"USB Mass Storage Device", L"USBSTOR", L"USB", device);
    storage.hardwareIds = {L"USB\\" + m_usbIds + L"&MI_00"};
    const auto storageCopy = storage;
    m_storageParent = addNode(m_usb, std::move(storage));
    writeEnumKey(storageCopy.instanceId, storageCopy, m_storageParent, {});

    auto hid = properties(L"USB\\" + m_usbIds + L"&MI_01\\" + prefix + L"&0001", GUID_DEVCLASS_HIDCLASS, L"HIDClass",
                          L"USB Human Interface Device", L"HidUsb", L"USB", device);
    hid.hardwareIds = {L"USB\\" + m_usbIds + L"&MI_01"};
    const auto hidCopy = hid;
    const DeviceNodeHandle hidNode = addNode(m_usb, std::move(hid));
    writeEnumKey(hidCopy.instanceId, hidCopy, hidNode, {});

    // The collection keeps the instance its interface path names.
    const std::wstring hidPath = StorageNames::hidInterfacePath(description);
    // In \\?\hid#ids#instance#{class} the instance lies between the second and third #, so the
    // substring starts one past the second and ends before the third.
    const std::size_t first = hidPath.find(L'#'), second = hidPath.find(L'#', first + 1),
                      third = hidPath.find(L'#', second + 1);
    auto collection = properties(L"HID\\" + m_usbIds + L"&MI_01\\" + hidPath.substr(second + 1, third - second - 1),
                                 GUID_DEVCLASS_HIDCLASS, L"HIDClass", L"HID-compliant device", {}, L"HID", device);
    collection.hardwareIds = {L"HID\\" + m_usbIds + L"&MI_01"};
    collection.interfaces.push_back({GUID_DEVINTERFACE_HID, hidPath});
    // No arrival is raised here for the HID interface; PlugAndPlay does that once it has created
    // the interface itself.
    addNode(hidNode, std::move(collection));
  }
  return true;
}

// Needs a preceding arrive that returned true, for the stored description and the parent node.
// Without a medium the drive still gets its node and its arrival event, just no volume.
void UsbDeviceNodes::arriveLun(std::uint8_t index, bool medium) {
  const bool vista = m_profile.majorVersion >= 6;
  const StorageNames names(m_description, index, vista);
  Lun lun;
  lun.lun = index;
  lun.cd = index < m_description.luns.size() && m_description.luns[index].kind == StorageKind::Cd;
  lun.interfaceClass = lun.cd ? GUID_DEVINTERFACE_CDROM : GUID_DEVINTERFACE_DISK;
  const std::wstring instanceId = L"USBSTOR\\" + names.deviceKey() + L"\\" + names.instance();
  lun.interfacePath = interfacePathOf(instanceId, lun.interfaceClass);
  lun.volumePath = names.volumeInterfacePath();
  auto p = properties(instanceId, lun.cd ? GUID_DEVCLASS_CDROM : GUID_DEVCLASS_DISKDRIVE,
                      lun.cd ? L"CDROM" : L"DiskDrive", lun.cd ? L"CD-ROM Drive" : L"Disk drive",
                      lun.cd ? L"cdrom" : L"disk", L"USBSTOR", m_device);
  // Trimming each part first keeps the padding out: "ACME    " and "Stick   " give "ACME Stick USB
  // Device".
  p.friendlyName = trimmed(m_description.vendor) + L" " + trimmed(m_description.product) + L" USB Device";
  p.hardwareIds = {L"USBSTOR\\" + names.deviceKey(), std::wstring(L"USBSTOR\\") + (lun.cd ? L"CdRom" : L"Disk")};
  p.interfaces.push_back({lun.interfaceClass, lun.interfacePath});
  const auto copy = p;
  lun.node = addNode(m_storageParent, std::move(p));
  // Before version 6 the volume's instance is built from this prefix, so it is recorded with the
  // disk; later versions use the unique id instead.
  writeEnumKey(instanceId, copy, lun.node, vista ? std::wstring() : names.parentIdPrefix());
  DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEARRIVAL, lun.interfaceClass, lun.interfacePath);
  // Has to run before the unit is moved into the list, because it may store the volume node in it.
  if (medium) addVolumeInterface(lun);
  m_luns.push_back(std::move(lun));
}

// A CD's volume is one more interface on the drive node, while a disk's volume gets a node of its
// own.
void UsbDeviceNodes::addVolumeInterface(Lun& lun) {
  const DeviceInterface volume{GUID_DEVINTERFACE_VOLUME, lun.volumePath};
  if (lun.cd) {
    m_tree.addInterface(lun.node, volume);
    return;
  }
  const bool vista = m_profile.majorVersion >= 6;
  const StorageNames names(m_description, lun.lun, vista);
  // Before version 6 this matches the StorageNames interface path with its # signs read as
  // backslashes: STORAGE\RemovableMedia\, the prefix, then &RM.
  const std::wstring instanceId = vista ? L"STORAGE\\Volume\\" + names.uniqueId()
                                        : L"STORAGE\\RemovableMedia\\" + names.parentIdPrefix() + L"&RM";
  auto p = properties(instanceId, GUID_DEVCLASS_VOLUME, L"Volume", L"Generic volume", vista ? L"volsnap" : L"",
                      L"STORAGE", m_device);
  p.hardwareIds = {vista ? L"STORAGE\\Volume" : L"STORAGE\\RemovableMedia"};
  p.interfaces.push_back(volume);
  // From version 6 on the volume sits below the volume manager and not below its disk, so removing
  // the disk node does not cover it.
  lun.volumeNode = addNode(vista ? m_tree.find(kVolumeManagerInstance) : lun.node, std::move(p));
}

void UsbDeviceNodes::mediumChanged(std::uint8_t index, bool present) {
  for (auto& lun : m_luns) {
    // Disks are passed over: their volume node stays as arriveLun left it until the units depart.
    if (lun.lun != index || !lun.cd) continue;
    if (present)
      addVolumeInterface(lun);
    else
      m_tree.removeInterface(lun.node, lun.volumePath);
  }
}

void UsbDeviceNodes::departLuns() {
  // Takes the units in reverse order of arrival, and each volume node before its drive. Units
  // whose volume node was never set, such as CDs, skip the first removal.
  for (auto it = m_luns.rbegin(); it != m_luns.rend(); ++it) {
    if (it->volumeNode) m_tree.remove(it->volumeNode);
    m_tree.remove(it->node);
    DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEREMOVECOMPLETE, it->interfaceClass, it->interfacePath);
  }
  // Emptying the list makes a repeated call harmless. PlugAndPlay calls this while unplugging the
  // children, and depart then calls it again.
  m_luns.clear();
}

void UsbDeviceNodes::depart() {
  departLuns();
  if (!m_usb) return;
  const auto node = m_tree.node(m_usb);
  // Read before the node is removed. A disabled node has lost its interface, so its departure
  // raises no second removal event.
  const bool active = node && !node->properties.interfaces.empty();
  // Zeroing the handle makes any later depart or disable stop at its check.
  m_tree.remove(std::exchange(m_usb, 0));
  if (active)
    DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_USB_DEVICE,
                                                   m_usbInterfacePath);
}

DWORD UsbDeviceNodes::configFlags() const {
  const auto flags = m_registry.value(RegistryRoot::LocalMachine, usbEnumKey(), L"ConfigFlags");
  DWORD value = 0;
  if (flags && flags->data.size() == sizeof value) std::memcpy(&value, flags->data.data(), sizeof value);
  return value;
}

// Clears only the disabled bit and takes the node down; it does not build it again. PlugAndPlay
// then drops this object and plugs the device anew, and that arrive finds the bit cleared.
void UsbDeviceNodes::enable() {
  m_registry.put(RegistryRoot::LocalMachine, usbEnumKey(), L"ConfigFlags",
                 RegistryValue::dword(configFlags() & ~kConfigFlagDisabled));
  depart();
}

// The USB node itself stays in the tree, marked as disabled, so the device can still be found and
// enabled.
void UsbDeviceNodes::disable() {
  departLuns();
  if (!m_usb) return;
  // The units are already gone here, so for a composite device this takes away the storage and HID
  // functions.
  m_tree.removeChildren(m_usb);
  m_tree.setDisabled(m_usb, true);
  // The event depends on the interface really having been removed, so disabling a node that no
  // longer has it announces nothing.
  if (m_tree.removeInterface(m_usb, m_usbInterfacePath))
    DeviceNotifier::instance().raiseInterfaceEvent(DBT_DEVICEREMOVECOMPLETE, GUID_DEVINTERFACE_USB_DEVICE,
                                                   m_usbInterfacePath);
  // Stored last and with the other bits kept, so flags of 0x4 become 0x5. The next arrive for the
  // same instance reads the bit and comes up disabled.
  m_registry.put(RegistryRoot::LocalMachine, usbEnumKey(), L"ConfigFlags",
                 RegistryValue::dword(configFlags() | kConfigFlagDisabled));
}

}  // namespace platform
