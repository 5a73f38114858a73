/*
 * Keeps a table from case-folded device names to their openers, guarded by one mutex. A request
 * looks its opener up under the lock and runs it after the lock is dropped, so an opener may
 * itself call back into the table.
 */
#include "platform/DeviceNamespace.h"

#include "platform/CaseFold.h"
#include "win/Errors.h"

namespace platform {

void DeviceNamespace::add(std::wstring_view name, DeviceOpener opener) {
  // Shared, so an open in progress keeps its opener alive when the name is removed or replaced.
  auto shared = std::make_shared<const DeviceOpener>(std::move(opener));
  std::lock_guard lock(m_mutex);
  m_openers[foldCase(name)] = std::move(shared);
}

bool DeviceNamespace::remove(std::wstring_view name) {
  std::lock_guard lock(m_mutex);
  return m_openers.erase(foldCase(name)) > 0;
}

void DeviceNamespace::clear() {
  std::lock_guard lock(m_mutex);
  m_openers.clear();
}

std::shared_ptr<FileObject> DeviceNamespace::open(const DeviceOpenRequest& request, DWORD& error) const {
  std::shared_ptr<const DeviceOpener> opener;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_openers.find(foldCase(request.name));
    if (it != m_openers.end()) opener = it->second;
  }
  if (!opener) {
    error = ERROR_FILE_NOT_FOUND;
    return nullptr;
  }
  error = ERROR_SUCCESS;
  auto object = (*opener)(request, error);
  // A null object always comes with an error, even if the opener named none.
  if (!object && error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
  if (object) error = ERROR_SUCCESS;
  return object;
}

}  // namespace platform
