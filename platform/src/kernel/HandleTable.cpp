/*
 * Maps handle values to shared references on kernel objects. Several handles may name one object,
 * and the object lives as long as any handle or other reference does. The mutex covers only the
 * map, so objects are released outside it.
 */
#include "platform/HandleTable.h"

namespace platform {

// Never destroyed: detached threads may still close handles during exit.
HandleTable& HandleTable::instance() {
  static auto* table = new HandleTable;
  return *table;
}

HANDLE HandleTable::insert(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  std::lock_guard lock(m_mutex);
  const ULONG_PTR value = m_next;
  m_next += 4;
  m_objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

// Returns a reference of its own, so the object outlives a close() on another thread.
std::shared_ptr<KernelObject> HandleTable::lookup(HANDLE handle) const {
  std::lock_guard lock(m_mutex);
  auto it = m_objects.find(reinterpret_cast<ULONG_PTR>(handle));
  return it == m_objects.end() ? nullptr : it->second;
}

HANDLE HandleTable::duplicate(HANDLE handle) {
  auto object = lookup(handle);
  // The copy is a second entry for the same object, and each of the two needs its own close().
  return object ? insert(std::move(object)) : nullptr;
}

bool HandleTable::close(HANDLE handle) {
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_objects.find(reinterpret_cast<ULONG_PTR>(handle));
    if (it == m_objects.end()) return false;
    object = std::move(it->second);
    m_objects.erase(it);
  }
  // Outside the table lock: the hook may take other locks.
  if (object.use_count() == 1) object->onLastHandleClosed();
  return true;
}

void HandleTable::clear() {
  // Swapped out so that destructors run after the lock is released.
  std::unordered_map<ULONG_PTR, std::shared_ptr<KernelObject>> objects;
  {
    std::lock_guard lock(m_mutex);
    objects.swap(m_objects);
  }
}

}  // namespace platform
