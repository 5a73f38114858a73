// The device nodes, Enum registry keys and interface notifications of one
// plugged USB storage device (NT family), all derived from its description:
//   USB\Vid_<vid>&Pid_<pid>\<serial>            (Vista: VID_, PID_)
//     storage-only: service "USBSTOR"; composite: "usbccgp" ("usbhub" on
//     Windows 2000) with ...&MI_00 (USBSTOR) and ...&MI_01 (HidUsb, then HID\...)
//   USBSTOR\Disk&Ven_..&Prod_..&Rev_..\<serial>&<lun>  ("disk"; CdRom&...: "cdrom")
//   STORAGE\RemovableMedia\<ParentIdPrefix>&RM   under its disk (2000, XP)
//   STORAGE\Volume\_??_USBSTOR#...               under ROOT\VOLMGR\0000 (Vista)
// A CD's volume interface is on its CdRom node. Plug and play calls it with
// its lock held; the registry's and the tree's locks come after it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/DeviceTree.h"
#include "platform/OsProfile.h"
#include "platform/PluggableDevice.h"
#include "platform/Registry.h"

namespace platform {

class UsbDeviceNodes {
 public:
  UsbDeviceNodes(DeviceTree& tree, Registry& registry, const OsProfile& profile);

  // Builds the USB node (and a composite device's interface nodes) under
  // `hub`, writes the Enum keys and raises the USB device interface arrival.
  // False when the instance's "ConfigFlags" keep it disabled: the node exists
  // without children and nothing is raised.
  bool arrive(DeviceNodeHandle hub, std::uint64_t device, const DeviceDescription& description, bool composite);
  // A LUN's disk or CD-ROM node and its interface arrival; its volume
  // interface when `medium` (a CD without medium has none).
  void arriveLun(std::uint8_t lun, bool medium);
  // A CD's medium came or went: its volume interface with it.
  void mediumChanged(std::uint8_t lun, bool present);
  // The LUN nodes go, their interface removals raised last LUN first.
  void departLuns();
  // Everything goes; the USB device interface removal is raised.
  void depart();
  // The LUN and interface nodes go; the USB node stays, disabled, and its
  // "ConfigFlags" keep it so.
  void disable();
  // Clears the disable from "ConfigFlags" and takes the node away, for a
  // new arrive().
  void enable();

  DeviceNodeHandle usbNode() const { return m_usb; }
  // The last arrive() installed an instance the machine never had.
  bool firstInstall() const { return m_firstInstall; }
  // The instance id of the USB node.
  const std::wstring& usbInstance() const { return m_usbInstance; }
  // The Enum key of the USB node, "SYSTEM\CurrentControlSet\Enum\USB\Vid_..&Pid_..\<serial>".
  std::wstring usbEnumKey() const;

 private:
  struct Lun {
    std::uint8_t lun = 0;
    DeviceNodeHandle node = 0;
    DeviceNodeHandle volumeNode = 0;  // XP and Vista removable volumes
    GUID interfaceClass{};
    std::wstring interfacePath;
    std::wstring volumePath;
    bool cd = false;
  };
  DeviceNodeHandle addNode(DeviceNodeHandle parent, DeviceNodeProperties properties);
  void writeEnumKey(const std::wstring& key, const DeviceNodeProperties& properties, DeviceNodeHandle node,
                    const std::wstring& parentIdPrefix);
  void addVolumeInterface(Lun& lun);
  DWORD configFlags() const;

  DeviceTree& m_tree;
  Registry& m_registry;
  const OsProfile& m_profile;
  DeviceDescription m_description;
  std::uint64_t m_device = 0;
  bool m_firstInstall = false;
  DeviceNodeHandle m_usb = 0;
  DeviceNodeHandle m_storageParent = 0;
  std::wstring m_usbInstance;
  std::wstring m_usbInterfacePath;
  std::wstring m_usbIds;  // "Vid_5135&Pid_0005"
  std::vector<Lun> m_luns;
};

}  // namespace platform
