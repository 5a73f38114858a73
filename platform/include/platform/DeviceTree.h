// The machine's device tree, as the configuration manager keeps it: nodes
// with an instance id, a parent and ordered children, the registry
// properties SetupAPI and CM_ read, a disabled flag and the device
// interfaces each node exposes. Plug and play and the USB bus build it; the
// SetupAPI and CM_ calls (win/SetupApi.h) read it.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Clock.h"
#include "win/Types.h"

namespace platform {

using DeviceNodeHandle = DWORD;  // DEVINST; 0 is none

struct DeviceInterface {
  GUID interfaceClass{};
  std::wstring path;  // "\\?\..." in the instance id's case
};

struct DeviceNodeProperties {
  std::wstring instanceId;  // "USB\Vid_5135&Pid_0005\Q5P0000000000001"
  GUID setupClass{};
  std::wstring className;    // "USB", "DiskDrive", ...
  std::wstring description;  // SPDRP_DEVICEDESC
  std::wstring friendlyName;  // empty: none
  std::wstring manufacturer;
  std::wstring service;      // empty: none
  std::wstring enumerator;   // "USB", "USBSTOR", "STORAGE", ...
  std::vector<std::wstring> hardwareIds;
  std::vector<DeviceInterface> interfaces;
  std::uint64_t device = 0;  // the plugged device it belongs to, 0 for the machine's own
};

struct DeviceNode {
  DeviceNodeHandle handle = 0;
  DeviceNodeHandle parent = 0;
  std::vector<DeviceNodeHandle> children;
  DeviceNodeProperties properties;
  std::wstring driverKey;  // "{class GUID}\NNNN", kept per instance id
  bool disabled = false;
};

// Thread-safe; its lock is a leaf (nothing is called while it is held).
// Handles are never reused within a machine's life, so a stale handle finds
// nothing. Instance ids compare without case.
class DeviceTree {
 public:
  explicit DeviceTree(Clock& clock);
  ~DeviceTree();
  DeviceTree(const DeviceTree&) = delete;
  DeviceTree& operator=(const DeviceTree&) = delete;

  // Lifecycle (Machine only): the root "HTREE\ROOT\0" alone, no driver keys
  // remembered, no installs pending.
  void reset();

  DeviceNodeHandle root() const;
  // Adds a child (last among its siblings) and gives it the driver key its
  // instance id had before or the next free one of its class. A plugged
  // device's node whose instance id the machine never saw starts installs
  // pending for the install time. 0 when the parent does not exist or the
  // instance id is taken.
  DeviceNodeHandle add(DeviceNodeHandle parent, DeviceNodeProperties properties);
  // Removes the node and its subtree; false for an unknown handle.
  bool remove(DeviceNodeHandle node);
  void removeChildren(DeviceNodeHandle node);
  bool setDisabled(DeviceNodeHandle node, bool disabled);
  bool addInterface(DeviceNodeHandle node, DeviceInterface interface);
  bool removeInterface(DeviceNodeHandle node, std::wstring_view path);

  std::optional<DeviceNode> node(DeviceNodeHandle handle) const;
  DeviceNodeHandle find(std::wstring_view instanceId) const;
  // Every node, depth first from the root.
  std::vector<DeviceNode> nodes() const;
  // The interfaces of one class with their nodes, depth first.
  std::vector<std::pair<DeviceNodeHandle, DeviceInterface>> interfaces(const GUID& interfaceClass) const;

  // Installs of new instances: how long one stays pending (machine ms, a
  // setting of the machine), and the knobs of CMP_WaitNoPendingInstallEvents:
  // installs held pending until released, waiting for them fails.
  static constexpr std::uint64_t kDefaultInstallMs = 1500;
  void setInstallMs(std::uint64_t ms);
  // Machine time when no install is pending any more (now or earlier: none;
  // UINT64_MAX while installs are held).
  std::uint64_t installsPendingUntil() const;
  void setInstallsHeld(bool held);
  void setInstallWaitFails(bool fails);
  bool installWaitFails() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
  Clock& m_clock;
};

// The lower-case text of a GUID, "{a5dcbf10-6530-11d2-901f-00c04fb951ed}".
std::wstring guidText(const GUID& guid);
// A node's properties in one call (the rest empty).
DeviceNodeProperties deviceNode(std::wstring instanceId, const GUID& setupClass, std::wstring className,
                                std::wstring description, std::wstring service, std::wstring enumerator);
// An interface path in the instance id's case: "\\?\" + the id with "#" for
// "\" + "#" + the interface class.
std::wstring interfacePathOf(std::wstring_view instanceId, const GUID& interfaceClass);

}  // namespace platform
