// The machine's USB: host controllers with their root hubs, external hubs,
// ports and the devices on them, reached by the hub and host-controller
// controls of win/Usb.h. The bus adds its controllers and hubs to the device
// tree; plug and play puts each device on a port before it builds the
// device's nodes.
//
// By default one EHCI controller with a root hub of 8 high-speed ports and
// two UHCI controllers with 2 full-speed ports each. A high-speed device takes
// the first free port of a high-speed hub, a full-speed device the first
// free one of a full-speed hub, either falling back to any free port; a
// device back on the bus (re-enumerated) takes the port it had when free.
// Controllers open as "\\.\HCD<n>" (n from 0 in the order added) and by their
// interface path, hubs by "\\.\" + their name; any user may open them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/DeviceTree.h"
#include "platform/UsbDeviceModel.h"

namespace platform {

class FileNamespace;
struct OsProfile;

enum class UsbControllerKind : std::uint8_t { Ehci, Uhci };

struct UsbPortAddress {
  std::size_t hub = 0;  // the bus's hub index: root hubs and external hubs in the order added
  ULONG port = 0;       // from 1
  bool operator==(const UsbPortAddress&) const = default;
};

// Thread-safe. Lock order: the bus's lock, then the device tree's and the
// device namespace's. Device calls (UsbDeviceModel) run outside the lock.
class UsbBus {
 public:
  UsbBus(DeviceTree& tree, FileNamespace& files, const OsProfile& profile);
  ~UsbBus();
  UsbBus(const UsbBus&) = delete;
  UsbBus& operator=(const UsbBus&) = delete;

  // Lifecycle (Machine only, after the tree and the files): the default
  // controllers under `parent` (the PCI bus node), nothing attached.
  void reset(DeviceNodeHandle parent);

  // Set-up. A controller's root hub index; an external high-speed hub on a
  // free port (its hub index), none when the port is taken or does not exist.
  std::size_t addController(UsbControllerKind kind, ULONG ports);
  std::optional<std::size_t> addHub(UsbPortAddress at, ULONG ports);
  // The next device attached goes to this port when it is free.
  void setNextPort(UsbPortAddress port);
  // The controllers expose no interface (the tree keeps their nodes).
  void setControllerInterfacesHidden(bool hidden);
  // Every control to the controller fails with ERROR_GEN_FAILURE.
  void setControllerFailing(std::size_t controller, bool failing);

  // Plug and play's side. attach() puts a device on a port with a new
  // address and answers the hub node its device node goes under (0: no port
  // free); setDeviceNode() names that node, whose driver key the port reports.
  DeviceNodeHandle attach(std::uint64_t device, std::shared_ptr<UsbDeviceModel> model, bool highSpeed);
  void setDeviceNode(std::uint64_t device, DeviceNodeHandle node);
  void detach(std::uint64_t device);
  std::optional<UsbPortAddress> portOf(std::uint64_t device) const;
  // The name a hub opens by ("USB#ROOT_HUB20#...#{f18a0e88-...}").
  std::wstring hubName(std::size_t hub) const;

  // The device objects' side (win/Usb.h semantics).
  DWORD controllerControl(std::size_t controller, DWORD code, std::span<const BYTE> input, std::span<BYTE> output,
                          DWORD& returned);
  DWORD hubControl(std::uint64_t hubId, DWORD code, std::span<const BYTE> input, std::span<BYTE> output,
                   DWORD& returned);

 private:
  struct State;
  std::size_t addControllerLocked(UsbControllerKind kind, ULONG ports);
  std::size_t addHubLocked(std::optional<UsbPortAddress> at, std::size_t controller, bool highSpeed, ULONG ports,
                           DeviceNodeHandle node, std::wstring name);
  void registerControllerInterface(std::size_t controller);

  DeviceTree& m_tree;
  FileNamespace& m_files;
  const OsProfile& m_profile;
  std::unique_ptr<State> m_state;
};

}  // namespace platform
