// CM_ calls over the machine's device tree.
#include <algorithm>
#include <cstring>

#include "devices/NodeProperties.h"
#include "platform/DeviceTree.h"
#include "platform/Machine.h"
#include "platform/PlugAndPlay.h"
#include "win/SetupApi.h"
#include "win/Synch.h"

namespace {

using platform::DeviceNode;

platform::DeviceTree& tree() { return platform::Machine::instance().deviceTree(); }

// Turns the tree's 0, meaning no node, into CR_NO_SUCH_DEVNODE; `out` is written only on success.
CONFIGRET answerNode(PDEVINST out, DEVINST node) {
  if (!node) return CR_NO_SUCH_DEVNODE;
  *out = node;
  return CR_SUCCESS;
}

// A plugged device's own USB node: the one its parent does not share.
std::uint64_t switchableDevice(const DeviceNode& node) {
  if (!node.properties.device || node.properties.enumerator != L"USB") return 0;
  const auto parent = tree().node(node.parent);
  // A child carrying its parent's device number yields 0, so a device spread over several nodes
  // can be switched only at its topmost one.
  return parent && parent->properties.device == node.properties.device ? 0 : node.properties.device;
}

// Shared by enable and disable. Flags and the administrator profile are checked before the node,
// so a caller without rights gets CR_ACCESS_DENIED even for a handle that does not exist.
CONFIGRET switchNode(DEVINST dnDevInst, ULONG ulFlags, bool enable) {
  if (ulFlags != 0) return CR_INVALID_FLAG;
  if (!platform::Machine::instance().profile().administrator) return CR_ACCESS_DENIED;
  const auto node = tree().node(dnDevInst);
  if (!node) return CR_INVALID_DEVNODE;
  const std::uint64_t device = switchableDevice(*node);
  if (!device) return CR_FAILURE;
  auto& pnp = platform::Machine::instance().plugAndPlay();
  switch (enable ? pnp.enable(device) : pnp.disable(device)) {
    case platform::PlugAndPlay::NodeSwitch::Done:
      return CR_SUCCESS;
    case platform::PlugAndPlay::NodeSwitch::Vetoed:
      return CR_REMOVE_VETOED;
    default:
      return CR_FAILURE;
  }
}

}  // namespace

CONFIGRET CM_Locate_DevNodeW(PDEVINST pdnDevInst, DEVINSTID_W pDeviceID, ULONG ulFlags) {
  if (!pdnDevInst) return CR_INVALID_POINTER;
  if (ulFlags & ~CM_LOCATE_DEVNODE_PHANTOM) return CR_INVALID_FLAG;
  // A null or empty id asks for the root.
  if (!pDeviceID || !*pDeviceID) return answerNode(pdnDevInst, tree().root());
  // The limit counts the terminator, so an id of exactly MAX_DEVICE_ID_LEN characters is already
  // too long.
  if (std::wcslen(pDeviceID) >= MAX_DEVICE_ID_LEN) return CR_INVALID_DEVICE_ID;
  return answerNode(pdnDevInst, tree().find(pDeviceID));
}

CONFIGRET CM_Get_Child(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG) {
  if (!pdnDevInst) return CR_INVALID_POINTER;
  const auto node = tree().node(dnDevInst);
  if (!node) return CR_INVALID_DEVNODE;
  // Gives the first child only; callers reach the others through CM_Get_Sibling. A leaf ends in
  // CR_NO_SUCH_DEVNODE.
  return answerNode(pdnDevInst, node->children.empty() ? 0 : node->children.front());
}

CONFIGRET CM_Get_Sibling(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG) {
  if (!pdnDevInst) return CR_INVALID_POINTER;
  const auto node = tree().node(dnDevInst);
  if (!node) return CR_INVALID_DEVNODE;
  const auto parent = tree().node(node->parent);
  if (!parent) return CR_NO_SUCH_DEVNODE;
  const auto& siblings = parent->children;
  const auto it = std::find(siblings.begin(), siblings.end(), dnDevInst);
  // With children 4, 7, 9 node 7 gives 9, and node 9, being last, gives 0 and so
  // CR_NO_SUCH_DEVNODE.
  return answerNode(pdnDevInst, it == siblings.end() || it + 1 == siblings.end() ? 0 : *(it + 1));
}

CONFIGRET CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG) {
  if (!pdnDevInst) return CR_INVALID_POINTER;
  const auto node = tree().node(dnDevInst);
  if (!node) return CR_INVALID_DEVNODE;
  return answerNode(pdnDevInst, node->parent);
}

CONFIGRET CM_Get_Device_IDW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG ulFlags) {
  return CM_Get_Device_ID_ExW(dnDevInst, Buffer, BufferLen, ulFlags, nullptr);
}

// BufferLen counts characters with the terminator: a 7-character id needs 8.
CONFIGRET CM_Get_Device_ID_ExW(DEVINST dnDevInst, PWSTR Buffer, ULONG BufferLen, ULONG, HMACHINE) {
  if (!Buffer) return CR_INVALID_POINTER;
  const auto node = tree().node(dnDevInst);
  if (!node) return CR_INVALID_DEVNODE;
  const std::wstring& id = node->properties.instanceId;
  if (id.size() + 1 > BufferLen) return CR_BUFFER_SMALL;
  std::memcpy(Buffer, id.c_str(), (id.size() + 1) * sizeof(WCHAR));
  return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Registry_PropertyW(DEVINST dnDevInst, ULONG ulProperty, PULONG pulRegDataType, PVOID Buffer,
                                            PULONG pulLength, ULONG) {
  // These property numbers run one above the SPDRP_ ones, hence the bound here and the minus one
  // in the lookup below; 0 would wrap there.
  if (ulProperty == 0 || ulProperty > SPDRP_MAXIMUM_PROPERTY + 1) return CR_INVALID_PROPERTY;
  if (!pulLength) return CR_INVALID_POINTER;
  const auto node = tree().node(dnDevInst);
  if (!node) return CR_INVALID_DEVNODE;
  const auto property = platform::nodeProperty(*node, ulProperty - 1);
  if (!property) return CR_NO_SUCH_VALUE;
  const ULONG needed = static_cast<ULONG>(property->data.size() * sizeof(WCHAR));
  if (pulRegDataType) *pulRegDataType = property->type;
  // A null Buffer is a size query: it ends in CR_BUFFER_SMALL with the byte count in pulLength and
  // the type already given.
  if (!Buffer || *pulLength < needed) {
    *pulLength = needed;
    return CR_BUFFER_SMALL;
  }
  std::memcpy(Buffer, property->data.data(), needed);
  *pulLength = needed;
  return CR_SUCCESS;
}

CONFIGRET CM_Disable_DevNode(DEVINST dnDevInst, ULONG ulFlags) { return switchNode(dnDevInst, ulFlags, false); }

CONFIGRET CM_Enable_DevNode(DEVINST dnDevInst, ULONG ulFlags) { return switchNode(dnDevInst, ulFlags, true); }

// Waits on the machine's clock in short sleeps until no install is pending. The failure switch and
// the pending time are read again on every pass, so a change made by another thread during the
// wait takes effect.
DWORD CMP_WaitNoPendingInstallEvents(DWORD dwTimeout) {
  auto& machine = platform::Machine::instance();
  const std::uint64_t start = machine.clock().nowMs();
  for (;;) {
    if (tree().installWaitFails()) return WAIT_FAILED;
    const std::uint64_t now = machine.clock().nowMs();
    const std::uint64_t until = tree().installsPendingUntil();
    if (until <= now) return WAIT_OBJECT_0;
    // Time left of the caller's timeout, clamped so that the unsigned subtraction cannot wrap:
    // start 1000 and timeout 500 give 300 at 1200 and 0 at 1600.
    const std::uint64_t left = dwTimeout == INFINITE ? until - now : start + dwTimeout - std::min(now, start + dwTimeout);
    // A timeout of 0 lands here at once if an install is pending.
    if (left == 0) return WAIT_TIMEOUT;
    // Held installs end only when released: look again now and then.
    constexpr std::uint64_t kLookMs = 100;
    Sleep(static_cast<DWORD>(std::min({until - now, left, kLookMs})));
  }
}
