/*
 * Holds the machine's devices as nodes in a map from handle to node, linked by parent and child
 * handles. Public calls lock one mutex and then work through the State helpers, which take no lock
 * themselves. Queries return copies, so a caller's result does not follow later changes. Adding a
 * node also gives it a driver key and may open an install period, which waiters read back as a
 * point in time on the clock.
 */
#include "platform/DeviceTree.h"

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "platform/CaseFold.h"

namespace platform {

std::wstring guidText(const GUID& guid) {
  static constexpr wchar_t kDigits[] = L"0123456789abcdef";
  std::wstring text = L"{";
  // Writes a fixed number of digits, highest first: 0x2a in 4 digits gives 002a.
  const auto hex = [&](std::uint64_t value, int digits) {
    for (int i = digits - 1; i >= 0; --i) text += kDigits[(value >> (4 * i)) & 0xF];
  };
  hex(guid.Data1, 8);
  text += L'-';
  hex(guid.Data2, 4);
  text += L'-';
  hex(guid.Data3, 4);
  text += L'-';
  hex(guid.Data4[0], 2);
  hex(guid.Data4[1], 2);
  text += L'-';
  for (int i = 2; i < 8; ++i) hex(guid.Data4[i], 2);
  return text + L"}";
}

DeviceNodeProperties deviceNode(std::wstring instanceId, const GUID& setupClass, std::wstring className,
                                std::wstring description, std::wstring service, std::wstring enumerator) {
  DeviceNodeProperties properties;
  properties.instanceId = std::move(instanceId);
  properties.setupClass = setupClass;
  properties.className = std::move(className);
  properties.description = std::move(description);
  properties.service = std::move(service);
  properties.enumerator = std::move(enumerator);
  return properties;
}

// USB\X\1 becomes \\?\USB#X#1# followed by the class GUID in lower case and braces.
std::wstring interfacePathOf(std::wstring_view instanceId, const GUID& interfaceClass) {
  std::wstring body(instanceId);
  std::replace(body.begin(), body.end(), L'\\', L'#');
  return L"\\\\?\\" + body + L"#" + guidText(interfaceClass);
}

struct DeviceTree::State {
  mutable std::mutex mutex;
  std::map<DeviceNodeHandle, DeviceNode> nodes;
  DeviceNodeHandle root = 0;
  DeviceNodeHandle next = 1;
  // Kept when a node is removed, so a device added again under the same id gets its old key back.
  std::map<std::wstring, std::wstring> driverKeys;  // folded instance id -> key
  std::map<std::wstring, unsigned> classCounts;    // class GUID text -> keys given
  std::set<std::wstring> seen;                      // folded instance ids
  std::uint64_t pendingUntil = 0;
  std::uint64_t installMs = kDefaultInstallMs;
  bool held = false;
  bool waitFails = false;

  // The pointer is good only while the mutex is held and the node stays in the map.
  DeviceNode* at(DeviceNodeHandle handle) {
    const auto it = nodes.find(handle);
    return it == nodes.end() ? nullptr : &it->second;
  }
  const DeviceNode* at(DeviceNodeHandle handle) const {
    const auto it = nodes.find(handle);
    return it == nodes.end() ? nullptr : &it->second;
  }
  // Drops the node and everything below it. The parent's child list is not touched: callers unlink
  // the handle themselves.
  void erase(DeviceNodeHandle handle) {
    DeviceNode* node = at(handle);
    if (!node) return;
    for (DeviceNodeHandle child : std::vector(node->children)) erase(child);
    nodes.erase(handle);
  }
  // Parents come before their children, siblings in the order they were added.
  void walk(DeviceNodeHandle handle, const std::function<void(const DeviceNode&)>& visit) const {
    const DeviceNode* node = at(handle);
    if (!node) return;
    visit(*node);
    for (DeviceNodeHandle child : node->children) walk(child, visit);
  }
};

DeviceTree::DeviceTree(Clock& clock) : m_state(std::make_unique<State>()), m_clock(clock) { reset(); }

DeviceTree::~DeviceTree() = default;

void DeviceTree::reset() {
  std::lock_guard lock(m_state->mutex);
  m_state->nodes.clear();
  m_state->driverKeys.clear();
  m_state->classCounts.clear();
  m_state->seen.clear();
  m_state->pendingUntil = 0;
  m_state->installMs = kDefaultInstallMs;
  m_state->held = false;
  m_state->waitFails = false;
  DeviceNode root;
  // `next` is not set back by a reset, so handles from before it do not match new nodes.
  root.handle = m_state->next++;
  root.properties.instanceId = L"HTREE\\ROOT\\0";
  m_state->root = root.handle;
  m_state->nodes.emplace(root.handle, std::move(root));
}

DeviceNodeHandle DeviceTree::root() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->root;
}

// Returns 0 when the parent is unknown, the id is empty or another node has the same id in any
// letter case. Handles begin at 1, so 0 never names a node.
DeviceNodeHandle DeviceTree::add(DeviceNodeHandle parent, DeviceNodeProperties properties) {
  std::lock_guard lock(m_state->mutex);
  DeviceNode* up = m_state->at(parent);
  const std::wstring key = foldCase(properties.instanceId);
  if (!up || key.empty()) return 0;
  for (const auto& [handle, node] : m_state->nodes)
    if (foldCase(node.properties.instanceId) == key) return 0;
  DeviceNode node;
  node.handle = m_state->next++;
  node.parent = parent;
  auto& driverKey = m_state->driverKeys[key];
  // A first-time id takes the next number in its setup class, padded to four digits: the third
  // device of a class gets 0002.
  if (driverKey.empty()) {
    const std::wstring setupClass = guidText(properties.setupClass);
    unsigned& count = m_state->classCounts[setupClass];
    std::wstring number = std::to_wstring(count++);
    number.insert(0, number.size() < 4 ? 4 - number.size() : 0, L'0');
    driverKey = setupClass + L"\\" + number;
  }
  node.driverKey = driverKey;
  // Only the first add of an id, and only with a device number, starts an install; the id is
  // recorded even when that number is 0. The max keeps a longer install already running: one due
  // at 1500 stays when a shorter one would end at 1300.
  if (m_state->seen.insert(key).second && properties.device != 0)
    m_state->pendingUntil = std::max(m_state->pendingUntil, m_clock.nowMs() + m_state->installMs);
  node.properties = std::move(properties);
  up->children.push_back(node.handle);
  const DeviceNodeHandle handle = node.handle;
  m_state->nodes.emplace(handle, std::move(node));
  return handle;
}

bool DeviceTree::remove(DeviceNodeHandle handle) {
  std::lock_guard lock(m_state->mutex);
  DeviceNode* node = m_state->at(handle);
  if (!node || handle == m_state->root) return false;
  // Done before the erase, which frees the node that holds the parent handle.
  if (DeviceNode* parent = m_state->at(node->parent)) std::erase(parent->children, handle);
  m_state->erase(handle);
  return true;
}

// The node itself stays; given the root, this empties the tree but for the root.
void DeviceTree::removeChildren(DeviceNodeHandle handle) {
  std::lock_guard lock(m_state->mutex);
  DeviceNode* node = m_state->at(handle);
  if (!node) return;
  const auto children = std::exchange(node->children, {});
  for (DeviceNodeHandle child : children) m_state->erase(child);
}

// Sets the mark alone; children and interfaces stay as they are.
bool DeviceTree::setDisabled(DeviceNodeHandle handle, bool disabled) {
  std::lock_guard lock(m_state->mutex);
  DeviceNode* node = m_state->at(handle);
  if (!node) return false;
  node->disabled = disabled;
  return true;
}

bool DeviceTree::addInterface(DeviceNodeHandle handle, DeviceInterface interface) {
  std::lock_guard lock(m_state->mutex);
  DeviceNode* node = m_state->at(handle);
  if (!node) return false;
  node->properties.interfaces.push_back(std::move(interface));
  return true;
}

// True only if an interface went; the path is compared without regard to case.
bool DeviceTree::removeInterface(DeviceNodeHandle handle, std::wstring_view path) {
  std::lock_guard lock(m_state->mutex);
  DeviceNode* node = m_state->at(handle);
  if (!node) return false;
  return std::erase_if(node->properties.interfaces,
                       [&](const DeviceInterface& i) { return equalsIgnoreCase(i.path, path); }) > 0;
}

std::optional<DeviceNode> DeviceTree::node(DeviceNodeHandle handle) const {
  std::lock_guard lock(m_state->mutex);
  const DeviceNode* node = m_state->at(handle);
  return node ? std::optional(*node) : std::nullopt;
}

DeviceNodeHandle DeviceTree::find(std::wstring_view instanceId) const {
  std::lock_guard lock(m_state->mutex);
  for (const auto& [handle, node] : m_state->nodes)
    if (equalsIgnoreCase(node.properties.instanceId, instanceId)) return handle;
  return 0;
}

std::vector<DeviceNode> DeviceTree::nodes() const {
  std::lock_guard lock(m_state->mutex);
  std::vector<DeviceNode> all;
  m_state->walk(m_state->root, [&](const DeviceNode& node) { all.push_back(node); });
  return all;
}

std::vector<std::pair<DeviceNodeHandle, DeviceInterface>> DeviceTree::interfaces(const GUID& interfaceClass) const {
  std::lock_guard lock(m_state->mutex);
  std::vector<std::pair<DeviceNodeHandle, DeviceInterface>> found;
  m_state->walk(m_state->root, [&](const DeviceNode& node) {
    for (const auto& interface : node.properties.interfaces)
      if (interface.interfaceClass == interfaceClass) found.emplace_back(node.handle, interface);
  });
  return found;
}

// Applies to nodes added afterwards; installs already timed keep their end.
void DeviceTree::setInstallMs(std::uint64_t ms) {
  std::lock_guard lock(m_state->mutex);
  m_state->installMs = ms;
}

// While installs are held the answer is a time the clock does not reach; the real end is kept and
// counts again after release. 0 or a past time means nothing is pending.
std::uint64_t DeviceTree::installsPendingUntil() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->held ? UINT64_MAX : m_state->pendingUntil;
}

void DeviceTree::setInstallsHeld(bool held) {
  std::lock_guard lock(m_state->mutex);
  m_state->held = held;
}

void DeviceTree::setInstallWaitFails(bool fails) {
  std::lock_guard lock(m_state->mutex);
  m_state->waitFails = fails;
}

bool DeviceTree::installWaitFails() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->waitFails;
}

}  // namespace platform
