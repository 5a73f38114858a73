// SetupDi calls over snapshots of the machine's device tree.
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "devices/NodeProperties.h"
#include "platform/CaseFold.h"
#include "platform/DeviceTree.h"
#include "platform/Machine.h"
#include "win/CodePages.h"
#include "win/Errors.h"
#include "win/Handles.h"
#include "win/SetupApi.h"

namespace {

using platform::DeviceInterface;
using platform::DeviceNode;

// A snapshot taken when the set is created; later changes to the tree do not show in it. An
// entry's position in `interfaces` is handed to callers as a token, so the list must not be
// reordered afterwards.
struct DeviceInfoSet {
  std::vector<DeviceNode> members;
  struct Interface {
    DEVINST node = 0;
    DeviceInterface interface;
  };
  std::vector<Interface> interfaces;

  // The pointer refers into `members` and lasts only as long as the set.
  const DeviceNode* member(DEVINST handle) const {
    for (const auto& node : members)
      if (node.handle == handle) return &node;
    return nullptr;
  }
};

// The sets handed out and not yet destroyed; never destroyed itself, so that
// late calls stay safe.
class SetRegistry {
 public:
  static SetRegistry& instance() {
    static auto* registry = new SetRegistry;
    return *registry;
  }
  // The registry takes over ownership; the raw pointer doubles as the handle.
  HDEVINFO add(std::unique_ptr<DeviceInfoSet> set) {
    std::lock_guard lock(m_mutex);
    DeviceInfoSet* raw = set.release();
    m_live.insert(raw);
    return raw;
  }
  bool remove(HDEVINFO handle) {
    // Declared outside the inner block so that the set is deleted after the mutex is released.
    std::unique_ptr<DeviceInfoSet> set;
    {
      std::lock_guard lock(m_mutex);
      // The handle is only compared with known pointers and not followed, so an unknown or already
      // destroyed one just yields false.
      auto it = m_live.find(static_cast<DeviceInfoSet*>(handle));
      if (it == m_live.end()) return false;
      set.reset(*it);
      m_live.erase(it);
    }
    return true;
  }
  // A set stays alive only between creation and destruction by its owner;
  // callers use it on their own thread, as on Windows.
  DeviceInfoSet* find(HDEVINFO handle) {
    std::lock_guard lock(m_mutex);
    auto it = m_live.find(static_cast<DeviceInfoSet*>(handle));
    return it == m_live.end() ? nullptr : *it;
  }

 private:
  std::mutex m_mutex;
  std::set<DeviceInfoSet*> m_live;
};

BOOL failed(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Changes ASCII letters only: A, 0x41, becomes a, 0x61. Applied to interface paths before they are
// handed out.
std::wstring lowerText(std::wstring text) {
  for (auto& c : text)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 0x20);
  return text;
}

// Leaves cbSize alone; callers have checked it before.
void fill(SP_DEVINFO_DATA& data, const DeviceNode& node) {
  data.ClassGuid = node.properties.setupClass;
  data.DevInst = node.handle;
  data.Reserved = 0;
}

// A property of the member a caller's SP_DEVINFO_DATA names; none with the
// last error set.
std::optional<platform::NodeProperty> memberProperty(HDEVINFO handle, PSP_DEVINFO_DATA data, DWORD property) {
  DeviceInfoSet* set = SetRegistry::instance().find(handle);
  // `error` also records how far the checks got: bad handle, then bad structure, and
  // ERROR_NO_SUCH_DEVINST once both are good. Only then is the member looked up.
  DWORD error = ERROR_INVALID_HANDLE;
  if (set) error = !data || data->cbSize != sizeof(SP_DEVINFO_DATA) ? ERROR_INVALID_USER_BUFFER : ERROR_NO_SUCH_DEVINST;
  const DeviceNode* node = error == ERROR_NO_SUCH_DEVINST ? set->member(data->DevInst) : nullptr;
  auto value = node ? platform::nodeProperty(*node, property) : std::nullopt;
  // The node exists but lacks the property.
  if (node && !value) error = ERROR_INVALID_DATA;
  if (!value) SetLastError(error);
  return value;
}

}  // namespace

// ClassGuid has two meanings: with DIGCF_DEVICEINTERFACE it is matched against interface classes,
// otherwise against the setup class. DIGCF_ALLCLASSES drops the match, and only then may ClassGuid
// be null. A set with no matches is still a valid handle; enumerating it ends at once in
// ERROR_NO_MORE_ITEMS.
HDEVINFO SetupDiGetClassDevsW(const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags) {
  const bool allClasses = Flags & DIGCF_ALLCLASSES;
  if (!allClasses && !ClassGuid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const auto& tree = platform::Machine::instance().deviceTree();
  auto set = std::make_unique<DeviceInfoSet>();
  const auto enumeratorMatches = [&](const DeviceNode& node) {
    // A null or empty enumerator matches every node.
    return !Enumerator || !*Enumerator || platform::equalsIgnoreCase(node.properties.enumerator, Enumerator);
  };
  const DEVINST root = tree.root();
  for (const auto& node : tree.nodes()) {
    // The root anchors the tree and is not listed as a device.
    if (node.handle == root || !enumeratorMatches(node)) continue;
    if (Flags & DIGCF_DEVICEINTERFACE) {
      bool any = false;
      for (const auto& interface : node.properties.interfaces) {
        // allClasses is tested first, since ClassGuid may be null then.
        if (!allClasses && !(interface.interfaceClass == *ClassGuid)) continue;
        set->interfaces.push_back({node.handle, interface});
        any = true;
      }
      // Added once, however many of its interfaces matched.
      if (any) set->members.push_back(node);
    } else if (allClasses || node.properties.setupClass == *ClassGuid) {
      set->members.push_back(node);
    }
  }
  return SetRegistry::instance().add(std::move(set));
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet) {
  return SetRegistry::instance().remove(DeviceInfoSet) ? TRUE : failed(ERROR_INVALID_HANDLE);
}

// Callers count MemberIndex up from 0 until ERROR_NO_MORE_ITEMS, and must set cbSize first.
BOOL SetupDiEnumDeviceInfo(HDEVINFO handle, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData) {
  ::DeviceInfoSet* set = SetRegistry::instance().find(handle);
  if (!set) return failed(ERROR_INVALID_HANDLE);
  if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return failed(ERROR_INVALID_USER_BUFFER);
  if (MemberIndex >= set->members.size()) return failed(ERROR_NO_MORE_ITEMS);
  fill(*DeviceInfoData, set->members[MemberIndex]);
  return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO handle, PSP_DEVINFO_DATA DeviceInfoData, const GUID* InterfaceClassGuid,
                                 DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData) {
  ::DeviceInfoSet* set = SetRegistry::instance().find(handle);
  if (!set) return failed(ERROR_INVALID_HANDLE);
  if (!InterfaceClassGuid) return failed(ERROR_INVALID_PARAMETER);
  if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return failed(ERROR_INVALID_USER_BUFFER);
  if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return failed(ERROR_INVALID_USER_BUFFER);
  DWORD seen = 0;
  for (std::size_t i = 0; i < set->interfaces.size(); ++i) {
    const auto& entry = set->interfaces[i];
    if (!(entry.interface.interfaceClass == *InterfaceClassGuid)) continue;
    if (DeviceInfoData && entry.node != DeviceInfoData->DevInst) continue;
    // Counts only entries that passed both filters. For entries of classes A, B, A and MemberIndex
    // 1 of class A, the entry at i = 2 is taken.
    if (seen++ != MemberIndex) continue;
    DeviceInterfaceData->InterfaceClassGuid = entry.interface.interfaceClass;
    DeviceInterfaceData->Flags = SPINT_ACTIVE;
    // One above the list position, so 0 stays free to mean a structure that was not filled here;
    // SetupDiGetDeviceInterfaceDetailW turns it back.
    DeviceInterfaceData->Reserved = i + 1;
    return TRUE;
  }
  return failed(ERROR_NO_MORE_ITEMS);
}

// Works in two calls: the first, with a null Detail and size 0, gets RequiredSize and
// ERROR_INSUFFICIENT_BUFFER; the second passes a buffer that large.
BOOL SetupDiGetDeviceInterfaceDetailW(HDEVINFO handle, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_W Detail, DWORD DetailSize,
                                      PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData) {
  ::DeviceInfoSet* set = SetRegistry::instance().find(handle);
  if (!set) return failed(ERROR_INVALID_HANDLE);
  if (!DeviceInterfaceData || DeviceInterfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
    return failed(ERROR_INVALID_USER_BUFFER);
  const ULONG_PTR index = DeviceInterfaceData->Reserved;
  if (index == 0 || index > set->interfaces.size()) return failed(ERROR_INVALID_PARAMETER);
  const auto& entry = set->interfaces[index - 1];
  const std::wstring path = lowerText(entry.interface.path);
  // Bytes up to DevicePath plus the path and its terminator: a 10-character path adds 11 WCHARs.
  const DWORD needed =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof(WCHAR));
  if (RequiredSize) *RequiredSize = needed;
  // cbSize is the size of the fixed structure, not of the whole buffer, which DetailSize gives.
  if (Detail && Detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return failed(ERROR_INVALID_USER_BUFFER);
  if (!Detail && DetailSize != 0) return failed(ERROR_INVALID_USER_BUFFER);
  if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA)) return failed(ERROR_INVALID_USER_BUFFER);
  if (!Detail || DetailSize < needed) return failed(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(Detail->DevicePath, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
  if (DeviceInfoData)
    if (const DeviceNode* node = set->member(entry.node)) fill(*DeviceInfoData, *node);
  return TRUE;
}

// Type and required size are written even if the buffer is too small, so a call without a buffer
// serves as a size query.
BOOL SetupDiGetDeviceRegistryPropertyW(HDEVINFO handle, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
  const auto property = memberProperty(handle, DeviceInfoData, Property);
  // memberProperty has already set the last error.
  if (!property) return FALSE;
  const DWORD needed = static_cast<DWORD>(property->data.size() * sizeof(WCHAR));
  if (RequiredSize) *RequiredSize = needed;
  if (PropertyRegDataType) *PropertyRegDataType = property->type;
  if (!PropertyBuffer || PropertyBufferSize < needed) return failed(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(PropertyBuffer, property->data.data(), needed);
  return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO handle, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                       PDWORD RequiredSize) {
  const auto property = memberProperty(handle, DeviceInfoData, Property);
  if (!property) return FALSE;
  const int wide = static_cast<int>(property->data.size());
  // This first pass only measures. The length is passed explicitly, so the inner terminators of a
  // REG_MULTI_SZ are converted too and the result needs no extra one.
  const int bytes = WideCharToMultiByte(CP_ACP, 0, property->data.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return failed(ERROR_INVALID_DATA);
  if (RequiredSize) *RequiredSize = static_cast<DWORD>(bytes);
  if (PropertyRegDataType) *PropertyRegDataType = property->type;
  if (!PropertyBuffer || PropertyBufferSize < static_cast<DWORD>(bytes)) return failed(ERROR_INSUFFICIENT_BUFFER);
  WideCharToMultiByte(CP_ACP, 0, property->data.data(), wide, reinterpret_cast<LPSTR>(PropertyBuffer), bytes, nullptr,
                      nullptr);
  return TRUE;
}
