/*
 * Models a machine's USB controllers, hubs and ports and answers the device controls that programs
 * use to walk them. reset builds the starting set; a controller brings its root hub along, and
 * their names go into the device namespace with openers whose handles pass control calls back to
 * controllerControl and hubControl. attach puts a device's model into a port and returns the hub's
 * tree node; setDeviceNode then supplies the device's own node. One mutex guards the shared State
 * and is held across calls into the tree and the namespace, so these must not call back into the
 * bus on the same thread.
 */
#include "platform/UsbBus.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/DeviceNamespace.h"
#include "platform/DeviceObject.h"
#include "platform/FileNamespace.h"
#include "platform/OsProfile.h"
#include "usb/UsbDescriptors.h"
#include "win/Errors.h"
#include "win/SetupApi.h"
#include "win/Usb.h"

namespace platform {
namespace {

// Its length is what counts: interface paths lose these four characters to become device namespace
// names.
constexpr std::wstring_view kExtendedPrefix = L"\\\\?\\";
// Keeps a hub's port count within the single byte of bNumberOfPorts.
constexpr ULONG kMaxPorts = 255;

// Fills from the last digit back, four bits at a time, so short values get leading zeros and
// higher bits are dropped: hex(0x5E3, 4) gives 05e3.
std::wstring hex(std::uint64_t value, int digits) {
  std::wstring text(static_cast<std::size_t>(digits), L'0');
  for (int i = digits - 1; i >= 0; --i, value >>= 4) text[static_cast<std::size_t>(i)] = L"0123456789abcdef"[value & 0xF];
  return text;
}

// Changes ASCII letters alone, whatever the locale.
std::wstring upperText(std::wstring text) {
  for (auto& c : text)
    if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 0x20);
  return text;
}

// An external hub's own descriptors: a high-speed hub of one interface.
class ExternalHubModel final : public UsbDeviceModel {
 public:
  static constexpr std::uint16_t kVendor = 0x05E3, kProduct = 0x0608;

  // Two-byte fields are little-endian, so vendor 0x05E3 goes out as E3, 05.
  std::vector<std::uint8_t> deviceDescriptor() const override {
    return {18, USB_DEVICE_DESCRIPTOR_TYPE, 0x00, 0x02, 9, 0, 1, 64, kVendor & 0xFF, kVendor >> 8, kProduct & 0xFF,
            kProduct >> 8, 0x00, 0x01, 0, 0, 0, 1};
  }
  // The third byte, 25, is the total of the three descriptors, 9 + 9 + 7. It must follow any
  // change to them, since usbEndpoints reads no further.
  std::vector<std::uint8_t> configurationDescriptor() const override {
    return {9, USB_CONFIGURATION_DESCRIPTOR_TYPE, 25, 0, 1, 1, 0, 0xE0, 50,
            9, USB_INTERFACE_DESCRIPTOR_TYPE, 0, 0, 1, 9, 0, 0, 0,
            7, USB_ENDPOINT_DESCRIPTOR_TYPE, 0x81, USB_ENDPOINT_TYPE_INTERRUPT, 1, 0, 12};
  }
  bool composite() const override { return false; }
  UsbTransferStatus controlIn(const UsbSetupPacket& setup, std::span<std::uint8_t> data,
                              std::size_t& transferred) override {
    // Set before the checks so that a stall reports no bytes.
    transferred = 0;
    // The high byte of wValue is the descriptor type, so 0x0200 asks for the configuration; the
    // index in the low byte is not looked at.
    const auto type = static_cast<std::uint8_t>(setup.wValue >> 8);
    if (setup.bRequest != USB_REQUEST_GET_DESCRIPTOR ||
        (type != USB_DEVICE_DESCRIPTOR_TYPE && type != USB_CONFIGURATION_DESCRIPTOR_TYPE))
      return UsbTransferStatus::Stall;
    const auto bytes = type == USB_DEVICE_DESCRIPTOR_TYPE ? deviceDescriptor() : configurationDescriptor();
    // A short buffer gets the start of the descriptor: a host that asks for 9 bytes of the
    // configuration finds the total of 25 there and can ask again.
    transferred = std::min(bytes.size(), data.size());
    std::memcpy(data.data(), bytes.data(), transferred);
    return UsbTransferStatus::Done;
  }
};

// Keeps an index rather than a pointer, since the controllers vector may be reallocated or
// cleared; controllerControl checks the index on each call.
class ControllerHandle final : public DeviceObject {
 public:
  ControllerHandle(UsbBus& bus, std::size_t controller, DWORD access)
      : DeviceObject(access), m_bus(bus), m_controller(controller) {}
  DWORD control(DWORD code, std::span<const BYTE> input, std::span<BYTE> output, DWORD& returned) override {
    return m_bus.controllerControl(m_controller, code, input, output, returned);
  }

 private:
  UsbBus& m_bus;
  const std::size_t m_controller;
};

// Keeps the hub's id rather than its index: after a reset an index could name a new hub, while an
// old id gives ERROR_DEVICE_NOT_CONNECTED.
class HubHandle final : public DeviceObject {
 public:
  HubHandle(UsbBus& bus, std::uint64_t hub, DWORD access) : DeviceObject(access), m_bus(bus), m_hub(hub) {}
  DWORD control(DWORD code, std::span<const BYTE> input, std::span<BYTE> output, DWORD& returned) override {
    return m_bus.hubControl(m_hub, code, input, output, returned);
  }

 private:
  UsbBus& m_bus;
  const std::uint64_t m_hub;
};

// Writes a name structure: `header` bytes (already in `output`), then the
// name in WCHAR elements; ActualLength at `lengthOffset`.
DWORD answerName(std::span<BYTE> output, std::size_t header, std::size_t lengthOffset, std::wstring_view name,
                 DWORD& returned) {
  // Success needs room for the header and at least one WCHAR.
  const std::size_t bare = header + sizeof(WCHAR);
  if (output.size() < bare) return ERROR_INSUFFICIENT_BUFFER;
  // The full size with terminator, even when the name is cut, so that the caller can come back
  // with a larger buffer. A header of 4, 2-byte WCHARs and a name of 10 give 4 + 11 * 2 = 26.
  const ULONG actual = static_cast<ULONG>(header + (name.size() + 1) * sizeof(WCHAR));
  std::memcpy(output.data() + lengthOffset, &actual, sizeof actual);
  const std::size_t room = (output.size() - header) / sizeof(WCHAR);
  // As much of the name as fits, terminated when there is room.
  const std::size_t copied = std::min(room, name.size());
  std::memcpy(output.data() + header, name.data(), copied * sizeof(WCHAR));
  const WCHAR terminator = 0;
  if (copied < room) std::memcpy(output.data() + header + copied * sizeof(WCHAR), &terminator, sizeof terminator);
  // A 16-byte buffer for that same name takes 6 characters and no terminator, and 16 is returned.
  returned = static_cast<DWORD>(std::min<std::size_t>(actual, output.size()));
  return ERROR_SUCCESS;
}

}  // namespace

// Controllers and hubs refer to each other by index. Indexes stay good because entries are
// appended and are removed all together by reset; pointers into the vectors must not be kept past
// a push_back or the lock.
struct UsbBus::State {
  // Port numbers start at 1, so port n is ports[n - 1]. The descriptors are copies taken when the
  // device is put in, so connection queries need not call the model.
  struct Port {
    std::uint64_t device = 0;  // 0: empty
    std::shared_ptr<UsbDeviceModel> model;
    std::vector<std::uint8_t> deviceDescriptor;
    std::vector<std::uint8_t> configuration;
    USHORT address = 0;
    DeviceNodeHandle node = 0;
    std::optional<std::size_t> childHub;
  };
  struct Hub {
    std::uint64_t id = 0;
    std::size_t controller = 0;
    bool highSpeed = true;
    DeviceNodeHandle node = 0;
    std::wstring name;
    std::vector<Port> ports;
  };
  struct Controller {
    UsbControllerKind kind = UsbControllerKind::Ehci;
    DeviceNodeHandle node = 0;
    std::wstring interfacePath;
    bool failing = false;
    std::size_t rootHub = 0;
  };

  std::mutex mutex;
  DeviceNodeHandle parent = 0;
  std::vector<Controller> controllers;
  std::vector<Hub> hubs;
  std::vector<std::wstring> deviceNames;  // registered in the device namespace
  std::optional<UsbPortAddress> nextPort;
  std::map<std::uint64_t, UsbPortAddress> lastPorts;  // a device back on the bus takes its port again
  bool hidden = false;
  USHORT nextAddress = 1;
  std::uint64_t nextHubId = 1;  // never reset: a stale hub handle finds nothing

  Hub* hubById(std::uint64_t id) {
    for (auto& hub : hubs)
      if (hub.id == id) return &hub;
    return nullptr;
  }
  // Device 0 is refused because every empty port holds it. The pointer returned is for use under
  // the lock.
  Port* portOf(std::uint64_t device, std::size_t* hubIndex = nullptr) {
    for (std::size_t h = 0; h < hubs.size(); ++h)
      for (auto& port : hubs[h].ports)
        if (port.device == device && device != 0) {
          if (hubIndex) *hubIndex = h;
          return &port;
        }
    return nullptr;
  }
};

// The bus begins without controllers; reset or addController brings them.
UsbBus::UsbBus(DeviceTree& tree, FileNamespace& files, const OsProfile& profile)
    : m_tree(tree), m_files(files), m_profile(profile), m_state(std::make_unique<State>()) {}

UsbBus::~UsbBus() = default;

// Starts the machine's bus afresh under `parent`. Devices and remembered ports are forgotten, so
// each device has to be attached again.
void UsbBus::reset(DeviceNodeHandle parent) {
  std::lock_guard lock(m_state->mutex);
  // deviceNames is the record of what was registered, so the names must be removed before it is
  // cleared.
  for (const auto& name : m_state->deviceNames) m_files.devices().remove(name);
  m_state->deviceNames.clear();
  m_state->controllers.clear();
  m_state->hubs.clear();
  m_state->nextPort.reset();
  m_state->lastPorts.clear();
  // Has to come before the controllers are added, since addControllerLocked registers their
  // interfaces only while this is false.
  m_state->hidden = false;
  m_state->nextAddress = 1;
  m_state->parent = parent;
  // These become hubs 0, 1 and 2 with 8, 2 and 2 ports, the first one high-speed.
  addControllerLocked(UsbControllerKind::Ehci, 8);
  addControllerLocked(UsbControllerKind::Uhci, 2);
  addControllerLocked(UsbControllerKind::Uhci, 2);
}

// Returns the index of the new root hub, not of the controller. The two differ once an external
// hub exists: with hubs 0 to 3, controller 3 gets root hub 4.
std::size_t UsbBus::addController(UsbControllerKind kind, ULONG ports) {
  std::lock_guard lock(m_state->mutex);
  return addControllerLocked(kind, ports);
}

// The caller holds the lock. Controller node, controller entry, root hub node and hub are made in
// this order because each needs the one before.
std::size_t UsbBus::addControllerLocked(UsbControllerKind kind, ULONG ports) {
  const std::size_t index = m_state->controllers.size();
  const bool ehci = kind == UsbControllerKind::Ehci;
  // Keeps the instance ids of controllers apart: index 0 gives e8, index 1 gives ea.
  const std::wstring function = hex(0xE8 + 2 * index, 2);
  const std::wstring pciId = std::wstring(L"PCI\\VEN_8086&DEV_") + (ehci ? L"24CD" : L"24C2") +
                             L"&SUBSYS_00000000&REV_01";
  auto controller = deviceNode(
      pciId + L"\\3&61aaa01&0&" + upperText(function), GUID_DEVCLASS_USB, L"USB",
      ehci ? L"Standard Enhanced PCI to USB Host Controller" : L"Standard Universal PCI to USB Host Controller",
      ehci ? L"usbehci" : L"usbuhci", L"PCI");
  controller.manufacturer = L"(Standard USB Host Controller)";
  // The second id is the first one cut before &SUBSYS, such as PCI\VEN_8086&DEV_24CD.
  controller.hardwareIds = {pciId, pciId.substr(0, pciId.find(L"&SUBSYS"))};
  // The path is worked out before the properties are moved into the tree. The node and the root
  // hub are placeholders until they exist.
  State::Controller entry{kind, 0, interfacePathOf(controller.instanceId, GUID_DEVINTERFACE_USB_HOST_CONTROLLER),
                          false, 0};
  entry.node = m_tree.add(m_state->parent, std::move(controller));
  // The entry must be in the vector first, because registerControllerInterface looks it up by
  // index.
  m_state->controllers.push_back(entry);
  if (!m_state->hidden) registerControllerInterface(index);

  // The index goes into the instance id so that root hubs differ: index 1 gives 2a5f2c1d.
  auto root = deviceNode(std::wstring(ehci ? L"USB\\ROOT_HUB20" : L"USB\\ROOT_HUB") + L"\\4&" +
                             hex(0x2a5f1b0c + 0x1111 * index, 8) + L"&0",
                         GUID_DEVCLASS_USB, L"USB", L"USB Root Hub", L"usbhub", L"USB");
  root.manufacturer = L"(Standard USB Host Controller)";
  root.hardwareIds = {ehci ? L"USB\\ROOT_HUB20&VID8086&PID24CD&REV0001" : L"USB\\ROOT_HUB&VID8086&PID24C2&REV0001"};
  const std::wstring hubPath = interfacePathOf(root.instanceId, GUID_DEVINTERFACE_USB_HUB);
  root.interfaces.push_back({GUID_DEVINTERFACE_USB_HUB, hubPath});
  const DeviceNodeHandle rootNode = m_tree.add(entry.node, std::move(root));
  // The hub is named by its interface path without the prefix, and programs get that same name
  // from the root hub query.
  m_state->controllers[index].rootHub = addHubLocked(std::nullopt, index, ehci, ports, rootNode,
                                                     hubPath.substr(kExtendedPrefix.size()));

  // This name stays open to programs while the interfaces are hidden.
  const std::wstring hcd = L"HCD" + std::to_wstring(index);
  // Captures the index by value, as a reference to the entry could dangle after the next
  // controller is added.
  const auto opener = [this, index](const DeviceOpenRequest& request, DWORD&) -> std::shared_ptr<FileObject> {
    return std::make_shared<ControllerHandle>(*this, index, request.access);
  };
  m_files.devices().add(hcd, opener);
  m_state->deviceNames.push_back(hcd);
  return m_state->controllers[index].rootHub;
}

// Called with the lock held and with the controller's node already in the tree. The name is
// recorded so that reset can remove it.
void UsbBus::registerControllerInterface(std::size_t index) {
  auto& controller = m_state->controllers[index];
  m_tree.addInterface(controller.node, {GUID_DEVINTERFACE_USB_HOST_CONTROLLER, controller.interfacePath});
  const std::wstring name = controller.interfacePath.substr(kExtendedPrefix.size());
  m_files.devices().add(name, [this, index](const DeviceOpenRequest& request, DWORD&) -> std::shared_ptr<FileObject> {
    return std::make_shared<ControllerHandle>(*this, index, request.access);
  });
  m_state->deviceNames.push_back(name);
}

// The caller holds the lock. The push_back may move the hubs, so references to a hub taken before
// this call are not to be used after it.
std::size_t UsbBus::addHubLocked(std::optional<UsbPortAddress>, std::size_t controller, bool highSpeed, ULONG ports,
                                 DeviceNodeHandle node, std::wstring name) {
  State::Hub hub;
  hub.id = m_state->nextHubId++;
  hub.controller = controller;
  hub.highSpeed = highSpeed;
  hub.node = node;
  hub.name = std::move(name);
  // A request for 0 ports gives 1, and one for 300 gives 255.
  hub.ports.resize(std::clamp<ULONG>(ports, 1, kMaxPorts));
  // The opener captures the id, so a handle made from it keeps naming this very hub.
  const std::uint64_t id = hub.id;
  m_files.devices().add(hub.name, [this, id](const DeviceOpenRequest& request, DWORD&) -> std::shared_ptr<FileObject> {
    return std::make_shared<HubHandle>(*this, id, request.access);
  });
  m_state->deviceNames.push_back(hub.name);
  m_state->hubs.push_back(std::move(hub));
  return m_state->hubs.size() - 1;
}

// Plugs an external hub into an empty port and returns the new hub's index. The hub fills two
// roles: a Hub with ports of its own, and a device in its parent's port.
std::optional<std::size_t> UsbBus::addHub(UsbPortAddress at, ULONG ports) {
  std::lock_guard lock(m_state->mutex);
  // The order matters: the hub index is proved before its ports are read, and port 0 is refused
  // before 1 is subtracted.
  if (at.hub >= m_state->hubs.size() || at.port == 0 || at.port > m_state->hubs[at.hub].ports.size() ||
      m_state->hubs[at.hub].ports[at.port - 1].device != 0)
    return std::nullopt;
  // The spelling of the ids depends on the profile: VID_05E3&PID_0608 from major version 6 on,
  // Vid_05E3&Pid_0608 before.
  const bool vista = m_profile.majorVersion >= 6;
  const State::Hub& parent = m_state->hubs[at.hub];
  const std::wstring ids = std::wstring(vista ? L"VID_" : L"Vid_") + upperText(hex(ExternalHubModel::kVendor, 4)) +
                           (vista ? L"&PID_" : L"&Pid_") + upperText(hex(ExternalHubModel::kProduct, 4));
  // The number of hubs so far makes the instance id differ from hub to hub: with three hubs it
  // holds 1b3c6081.
  auto properties = deviceNode(
      L"USB\\" + ids + L"\\5&" + hex(0x1b3c5d7e + 0x101 * m_state->hubs.size(), 8) + L"&0&" + std::to_wstring(at.port),
      GUID_DEVCLASS_USB, L"USB", L"Generic USB Hub", L"usbhub", L"USB");
  properties.manufacturer = L"(Generic USB Hub)";
  properties.hardwareIds = {L"USB\\" + ids + L"&REV0100", L"USB\\" + ids};
  const std::wstring path = interfacePathOf(properties.instanceId, GUID_DEVINTERFACE_USB_HUB);
  properties.interfaces.push_back({GUID_DEVINTERFACE_USB_HUB, path});
  const DeviceNodeHandle node = m_tree.add(parent.node, std::move(properties));
  // Copied now because addHubLocked may reallocate the vector that `parent` points into; the port
  // is looked up afterwards for the same reason.
  const std::size_t controller = parent.controller;
  const std::size_t index = addHubLocked(at, controller, true, ports, node, path.substr(kExtendedPrefix.size()));
  State::Port& port = m_state->hubs[at.hub].ports[at.port - 1];
  // Counts down from the largest 64-bit value, so hub 3 becomes 0xFFFFFFFFFFFFFFFC. Being
  // non-zero, it marks the port as taken.
  port.device = ~0ull - index;  // the hub itself
  port.model = std::make_shared<ExternalHubModel>();
  port.deviceDescriptor = port.model->deviceDescriptor();
  port.configuration = port.model->configurationDescriptor();
  port.address = m_state->nextAddress++;
  port.node = node;
  port.childHub = index;
  return index;
}

// A wish for the next attach, which checks the port and uses up the wish even if the device goes
// elsewhere.
void UsbBus::setNextPort(UsbPortAddress port) {
  std::lock_guard lock(m_state->mutex);
  m_state->nextPort = port;
}

// Hides or shows the controllers' interfaces in both the tree and the device namespace.
// Controllers added while hidden get theirs when this is called with false.
void UsbBus::setControllerInterfacesHidden(bool hidden) {
  std::lock_guard lock(m_state->mutex);
  // Without this, a repeated call to show would register each interface twice.
  if (hidden == m_state->hidden) return;
  m_state->hidden = hidden;
  for (std::size_t i = 0; i < m_state->controllers.size(); ++i) {
    const auto& controller = m_state->controllers[i];
    if (!hidden) {
      registerControllerInterface(i);
      continue;
    }
    m_tree.removeInterface(controller.node, controller.interfacePath);
    const std::wstring name = controller.interfacePath.substr(kExtendedPrefix.size());
    m_files.devices().remove(name);
    // Dropped from the record too, since showing the interface again adds the name anew.
    std::erase(m_state->deviceNames, name);
  }
}

// While set, controls on the controller and on its hubs return ERROR_GEN_FAILURE; the devices stay
// in their ports. An unknown index is ignored.
void UsbBus::setControllerFailing(std::size_t controller, bool failing) {
  std::lock_guard lock(m_state->mutex);
  if (controller < m_state->controllers.size()) m_state->controllers[controller].failing = failing;
}

// Picks a port in order of preference: the one the device is in, the one it last had, the one set
// by setNextPort, then a free one. Returns the node of the chosen hub, or 0 when no port is free.
DeviceNodeHandle UsbBus::attach(std::uint64_t device, std::shared_ptr<UsbDeviceModel> model, bool highSpeed) {
  std::lock_guard lock(m_state->mutex);
  auto& hubs = m_state->hubs;
  std::optional<UsbPortAddress> chosen;
  std::size_t current = 0;
  // The slot is filled anew below, with fresh descriptors and a new address.
  if (State::Port* port = m_state->portOf(device, &current))  // re-enumerated in place
    chosen = UsbPortAddress{current, static_cast<ULONG>(port - hubs[current].ports.data() + 1)};
  const auto free = [&](const UsbPortAddress& at) {
    return at.hub < hubs.size() && at.port >= 1 && at.port <= hubs[at.hub].ports.size() &&
           hubs[at.hub].ports[at.port - 1].device == 0;
  };
  // If another device has taken the old port meanwhile, the search goes on.
  if (const auto last = m_state->lastPorts.find(device); !chosen && last != m_state->lastPorts.end() &&
                                                          free(last->second))
    chosen = last->second;
  // The exchange runs whatever was chosen above, so a wish never lingers for a later device.
  if (auto next = std::exchange(m_state->nextPort, std::nullopt);
      !chosen && next && free(*next))
    chosen = next;
  // The first pass takes hubs of the device's own speed, the second any hub. After reset the fifth
  // device that is not high-speed finds hubs 1 and 2 full and lands on hub 0.
  for (int pass = 0; pass < 2 && !chosen; ++pass) {
    for (std::size_t h = 0; h < hubs.size() && !chosen; ++h) {
      if (pass == 0 && hubs[h].highSpeed != highSpeed) continue;
      for (ULONG p = 1; p <= hubs[h].ports.size() && !chosen; ++p)
        if (hubs[h].ports[p - 1].device == 0) chosen = UsbPortAddress{h, p};
    }
  }
  if (!chosen) return 0;
  State::Port& port = hubs[chosen->hub].ports[chosen->port - 1];
  port.device = device;
  // Both descriptors are read before the model is moved away.
  port.deviceDescriptor = model->deviceDescriptor();
  port.configuration = model->configurationDescriptor();
  port.model = std::move(model);
  port.address = m_state->nextAddress++;
  // USB addresses have seven bits and 0 means not yet addressed, so 127 is followed by 1.
  if (m_state->nextAddress > 127) m_state->nextAddress = 1;
  // A node from an earlier enumeration no longer applies; setDeviceNode fills in the new one.
  port.node = 0;
  return hubs[chosen->hub].node;
}

// Does nothing if the device has left its port in the meantime.
void UsbBus::setDeviceNode(std::uint64_t device, DeviceNodeHandle node) {
  std::lock_guard lock(m_state->mutex);
  if (State::Port* port = m_state->portOf(device)) port->node = node;
}

// Empties the port but remembers it for the device's next attach. An unknown device changes
// nothing.
void UsbBus::detach(std::uint64_t device) {
  std::lock_guard lock(m_state->mutex);
  std::size_t hub = 0;
  if (State::Port* port = m_state->portOf(device, &hub)) {
    // The distance from the first port plus 1 is the port number: the third element gives 3.
    m_state->lastPorts[device] = {hub, static_cast<ULONG>(port - m_state->hubs[hub].ports.data() + 1)};
    *port = State::Port{};
  }
}

std::optional<UsbPortAddress> UsbBus::portOf(std::uint64_t device) const {
  std::lock_guard lock(m_state->mutex);
  std::size_t hub = 0;
  State::Port* port = m_state->portOf(device, &hub);
  if (!port) return std::nullopt;
  return UsbPortAddress{hub, static_cast<ULONG>(port - m_state->hubs[hub].ports.data() + 1)};
}

// An index out of range gives an empty name.
std::wstring UsbBus::hubName(std::size_t hub) const {
  std::lock_guard lock(m_state->mutex);
  return hub < m_state->hubs.size() ? m_state->hubs[hub].name : std::wstring();
}

// The name is copied under the lock and written out after it is released. Failure is checked
// before the code, so a failing controller gives ERROR_GEN_FAILURE even for an unknown code.
DWORD UsbBus::controllerControl(std::size_t index, DWORD code, std::span<const BYTE>, std::span<BYTE> output,
                                DWORD& returned) {
  std::wstring name;
  {
    std::lock_guard lock(m_state->mutex);
    if (index >= m_state->controllers.size()) return ERROR_DEVICE_NOT_CONNECTED;
    const auto& controller = m_state->controllers[index];
    if (controller.failing) return ERROR_GEN_FAILURE;
    if (code == IOCTL_GET_HCD_DRIVERKEY_NAME) {
      const auto node = m_tree.node(controller.node);
      name = node ? node->driverKey : std::wstring();
    } else if (code == IOCTL_USB_GET_ROOT_HUB_NAME) {
      name = m_state->hubs[controller.rootHub].name;
    } else {
      return ERROR_INVALID_FUNCTION;
    }
  }
  // Serves both codes, as USB_ROOT_HUB_NAME also has a ULONG ActualLength followed by the name.
  constexpr std::size_t header = offsetof(USB_HCD_DRIVERKEY_NAME, DriverKeyName);
  if (output.size() < header) return ERROR_INSUFFICIENT_BUFFER;
  return answerName(output, header, 0, name, returned);
}

// Answers for one hub. `hub` and `port` point into the shared state and hold only while the lock
// does, which the descriptor request gives up early.
DWORD UsbBus::hubControl(std::uint64_t hubId, DWORD code, std::span<const BYTE> input, std::span<BYTE> output,
                         DWORD& returned) {
  std::unique_lock lock(m_state->mutex);
  State::Hub* hub = m_state->hubById(hubId);
  if (!hub) return ERROR_DEVICE_NOT_CONNECTED;
  if (m_state->controllers[hub->controller].failing) return ERROR_GEN_FAILURE;

  if (code == IOCTL_USB_GET_NODE_INFORMATION) {
    if (output.size() < sizeof(USB_NODE_INFORMATION)) return ERROR_INSUFFICIENT_BUFFER;
    USB_NODE_INFORMATION info{};
    info.NodeType = UsbHub;
    auto& descriptor = info.u.HubInformation.HubDescriptor;
    descriptor.bDescriptorLength = 9;
    descriptor.bDescriptorType = 0x29;
    descriptor.bNumberOfPorts = static_cast<UCHAR>(hub->ports.size());
    // Counted in units of 2 ms, so 100 ms.
    descriptor.bPowerOnToPowerGood = 50;
    info.u.HubInformation.HubIsBusPowered = FALSE;
    std::memcpy(output.data(), &info, sizeof info);
    returned = sizeof info;
    return ERROR_SUCCESS;
  }

  // The rest name a port first.
  ULONG index = 0;
  // Checked before the code is, so an unknown code without a valid port gives
  // ERROR_INVALID_PARAMETER.
  if (input.size() < sizeof index) return ERROR_INVALID_PARAMETER;
  std::memcpy(&index, input.data(), sizeof index);
  if (index == 0 || index > hub->ports.size()) return ERROR_INVALID_PARAMETER;
  const State::Port& port = hub->ports[index - 1];

  switch (code) {
    case IOCTL_USB_GET_NODE_CONNECTION_INFORMATION: {
      constexpr std::size_t header = offsetof(USB_NODE_CONNECTION_INFORMATION, PipeList);
      if (output.size() < header) return ERROR_INSUFFICIENT_BUFFER;
      USB_NODE_CONNECTION_INFORMATION info{};
      info.ConnectionIndex = index;
      // An empty port is a good answer, not an error: zeros with NoDeviceConnected.
      info.ConnectionStatus = port.device ? DeviceConnected : NoDeviceConnected;
      const auto endpoints = port.device ? usbEndpoints(port.configuration) : std::vector<USB_ENDPOINT_DESCRIPTOR>{};
      if (port.device) {
        std::memcpy(&info.DeviceDescriptor, port.deviceDescriptor.data(),
                    std::min(port.deviceDescriptor.size(), sizeof info.DeviceDescriptor));
        // Byte 5 of a configuration descriptor is bConfigurationValue; a shorter block counts as
        // 0.
        info.CurrentConfigurationValue = port.configuration.size() > 5 ? port.configuration[5] : 0;
        info.DeviceIsHub = port.childHub.has_value();
        info.DeviceAddress = port.address;
        info.NumberOfOpenPipes = static_cast<ULONG>(endpoints.size());
      }
      std::fill(output.begin(), output.end(), BYTE{0});
      std::memcpy(output.data(), &info, header);
      // Pipes that do not fit are left out, while NumberOfOpenPipes keeps the true count: three
      // endpoints with room for one give a count of 3 and one pipe.
      const std::size_t pipes = std::min(endpoints.size(), (output.size() - header) / sizeof(USB_PIPE_INFO));
      for (std::size_t i = 0; i < pipes; ++i) {
        USB_PIPE_INFO pipe{endpoints[i], 0};
        std::memcpy(output.data() + header + i * sizeof pipe, &pipe, sizeof pipe);
      }
      returned = static_cast<DWORD>(header + pipes * sizeof(USB_PIPE_INFO));
      return ERROR_SUCCESS;
    }
    case IOCTL_USB_GET_DESCRIPTOR_FROM_NODE_CONNECTION: {
      if (input.size() < kUsbDescriptorRequestHeader || output.size() < kUsbDescriptorRequestHeader)
        return ERROR_INVALID_PARAMETER;
      if (!port.device) return ERROR_DEVICE_NOT_CONNECTED;
      USB_DESCRIPTOR_REQUEST request{};
      std::memcpy(&request, input.data(), kUsbDescriptorRequestHeader);
      // The shared pointer keeps the model alive if the device is detached once the lock is gone.
      // The transfer then runs without blocking the bus.
      const auto model = port.model;
      lock.unlock();
      // 0x80 is a standard request to the device that reads; the caller's own request type is not
      // used.
      UsbSetupPacket setup{0x80, request.SetupPacket.bRequest, request.SetupPacket.wValue, request.SetupPacket.wIndex,
                           request.SetupPacket.wLength};
      // The smaller of what was asked for and what fits: wLength 255 with 18 bytes behind the
      // header gives 18.
      const std::size_t room =
          std::min<std::size_t>(request.SetupPacket.wLength, output.size() - kUsbDescriptorRequestHeader);
      std::vector<std::uint8_t> data(room);
      std::size_t moved = 0;
      const UsbTransferStatus status = model->controlIn(setup, data, moved);
      if (status == UsbTransferStatus::NoDevice) return ERROR_DEVICE_NOT_CONNECTED;
      if (status == UsbTransferStatus::Stall) return ERROR_GEN_FAILURE;
      // Guards the copy below against a model that reports more than it was given room for.
      moved = std::min(moved, room);
      std::memcpy(output.data(), &request, kUsbDescriptorRequestHeader);
      std::memcpy(output.data() + kUsbDescriptorRequestHeader, data.data(), moved);
      returned = static_cast<DWORD>(kUsbDescriptorRequestHeader + moved);
      return ERROR_SUCCESS;
    }
    case IOCTL_USB_GET_NODE_CONNECTION_NAME: {
      constexpr std::size_t header = offsetof(USB_NODE_CONNECTION_NAME, NodeName);
      if (output.size() < header) return ERROR_INSUFFICIENT_BUFFER;
      // A port without a hub gives an empty name and success.
      const std::wstring name = port.childHub ? m_state->hubs[*port.childHub].name : std::wstring();
      std::memcpy(output.data(), &index, sizeof index);
      return answerName(output, header, offsetof(USB_NODE_CONNECTION_NAME, ActualLength), name, returned);
    }
    case IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME: {
      constexpr std::size_t header = offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, DriverKeyName);
      if (output.size() < header) return ERROR_INSUFFICIENT_BUFFER;
      // Unlike the name query above, an empty port is an error here.
      if (!port.device) return ERROR_DEVICE_NOT_CONNECTED;
      const auto node = m_tree.node(port.node);
      const std::wstring name = node ? node->driverKey : std::wstring();
      std::memcpy(output.data(), &index, sizeof index);
      return answerName(output, header, offsetof(USB_NODE_CONNECTION_DRIVERKEY_NAME, ActualLength), name, returned);
    }
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

}  // namespace platform
