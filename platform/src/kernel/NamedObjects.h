// The create and open halves shared by the named object kinds (events,
// mutexes, semaphores).
#pragma once

#include <wchar.h>
#include <memory>
#include <string_view>

#include "platform/HandleTable.h"
#include "platform/Machine.h"
#include "platform/ObjectNamespace.h"
#include "win/Errors.h"

namespace platform {

// One past the longest valid name, so an over-long one is seen, not cut.
inline std::wstring_view boundedName(LPCWSTR name) { return {name, ::wcsnlen(name, MAX_PATH + 1)}; }

// For CreateEventW and its kin: an unnamed object comes straight from
// `make`; a named one is opened when it exists (ERROR_ALREADY_EXISTS) or
// made (ERROR_SUCCESS). A name held by another kind of object fails with
// ERROR_INVALID_HANDLE.
template <class T>
HANDLE createNamedObject(LPCWSTR name, const ObjectNamespace::Factory& make) {
  bool existed = false;
  std::shared_ptr<KernelObject> object =
      name && *name ? Machine::instance().objects().openOrCreate(boundedName(name), make, existed)
                    : make(ObjectName{}, existed);
  if (!object) return nullptr;
  if (!std::dynamic_pointer_cast<T>(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  HANDLE handle = HandleTable::instance().insert(std::move(object));
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// For OpenEventW and its kin: `open` runs when no object of this process
// has the name (it may find one in another process).
template <class T>
HANDLE openNamedObject(LPCWSTR name, const ObjectNamespace::Factory& open) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool existed = false;
  auto object = Machine::instance().objects().openOrCreate(boundedName(name), open, existed);
  if (!object) return nullptr;
  if (!std::dynamic_pointer_cast<T>(object)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return HandleTable::instance().insert(std::move(object));
}

}  // namespace platform
