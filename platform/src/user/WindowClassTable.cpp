/*
 * Stores window classes in two maps, one keyed by process and case-folded name, the other holding
 * the system's classes by folded name alone. Lookups try the process's own classes first, so a
 * process can shadow a system class with one of the same name. Both kinds draw their atoms from a
 * single counter, which clearing does not rewind.
 */
#include "user/WindowClassTable.h"

#include "platform/CaseFold.h"
#include "win/Errors.h"

namespace platform {

std::shared_ptr<WindowClass> WindowClassTable::add(WindowClass windowClass) {
  auto key = std::make_pair(windowClass.processId, foldCase(windowClass.name));
  if (m_classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return nullptr;
  }
  // The 16-bit counter starts at 0xC000 and wraps to 0 after handing out 0xFFFF, so 0 means that
  // all 16384 atoms are used.
  if (m_nextAtom == 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  windowClass.atom = m_nextAtom++;
  auto entry = std::make_shared<WindowClass>(std::move(windowClass));
  m_classes.emplace(std::move(key), entry);
  return entry;
}

std::shared_ptr<WindowClass> WindowClassTable::find(DWORD processId, LPCWSTR nameOrAtom) const {
  if (!nameOrAtom) return nullptr;
  if (isAtomName(nameOrAtom)) {
    const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(nameOrAtom));
    // The map is ordered by process and name, so an atom needs a scan.
    for (const auto& [key, entry] : m_classes)
      if (key.first == processId && entry->atom == atom) return entry;
    return findSystem(nameOrAtom);
  }
  auto it = m_classes.find(std::make_pair(processId, foldCase(nameOrAtom)));
  return it == m_classes.end() ? findSystem(nameOrAtom) : it->second;
}

std::shared_ptr<WindowClass> WindowClassTable::findSystem(LPCWSTR nameOrAtom) const {
  if (isAtomName(nameOrAtom)) {
    const auto atom = static_cast<ATOM>(reinterpret_cast<ULONG_PTR>(nameOrAtom));
    for (const auto& [name, entry] : m_system)
      if (entry->atom == atom) return entry;
    return nullptr;
  }
  auto it = m_system.find(foldCase(nameOrAtom));
  return it == m_system.end() ? nullptr : it->second;
}

void WindowClassTable::addSystem(WindowClass windowClass) {
  windowClass.processId = 0;
  windowClass.atom = m_nextAtom++;
  auto key = foldCase(windowClass.name);
  m_system[key] = std::make_shared<WindowClass>(std::move(windowClass));
}

void WindowClassTable::remove(const WindowClass& windowClass) {
  // Process id 0 marks a system class, which stays registered.
  if (windowClass.processId == 0) return;
  m_classes.erase(std::make_pair(windowClass.processId, foldCase(windowClass.name)));
}

void WindowClassTable::clear() { m_classes.clear(); }

}  // namespace platform
