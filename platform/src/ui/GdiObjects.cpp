/*
 * Keeps immutable objects in a map by handle, under one mutex. Lookups hand out shared ownership,
 * so an object found before its removal stays usable after it, and imageOf can copy a picture with
 * the lock already released.
 */
#include "ui/GdiObjects.h"

namespace platform {

GdiObjects& GdiObjects::instance() {
  // Never destroyed, like the window station.
  static auto* objects = new GdiObjects;
  return *objects;
}

void* GdiObjects::add(GdiObject object) {
  std::lock_guard lock(m_mutex);
  void* handle = reinterpret_cast<void*>(m_next);
  m_next += 4;
  m_objects[reinterpret_cast<ULONG_PTR>(handle)] = std::make_shared<const GdiObject>(std::move(object));
  return handle;
}

std::shared_ptr<const GdiObject> GdiObjects::find(const void* handle) const {
  std::lock_guard lock(m_mutex);
  auto it = m_objects.find(reinterpret_cast<ULONG_PTR>(handle));
  return it == m_objects.end() ? nullptr : it->second;
}

bool GdiObjects::remove(const void* handle) {
  std::lock_guard lock(m_mutex);
  auto it = m_objects.find(reinterpret_cast<ULONG_PTR>(handle));
  // Shared objects are refused because later requests for the same key return the same handle.
  if (it == m_objects.end() || it->second->shared) return false;
  m_objects.erase(it);
  return true;
}

DesktopImage imageOf(const void* handle) {
  auto object = GdiObjects::instance().find(handle);
  return object && object->kind != GdiObject::Kind::Font ? object->image : DesktopImage{};
}

}  // namespace platform
