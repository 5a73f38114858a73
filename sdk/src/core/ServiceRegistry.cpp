/*
 * Keeps clones of service implementations by name behind one lock; retireAll moves them from the
 * map to a list that only the registry's destruction frees.
 */
#include "core/ServiceRegistry.h"

#include "core/MutexLock.h"

namespace vorn {

CServiceRegistry::~CServiceRegistry() = default;

CKAVAPI* CServiceRegistry::add(const CKAVAPI& service) {
  CMutexLock lock(m_lock);
  // Tested before cloning, so a taken name costs no copy and the first registration stays.
  if (m_services.count(service.getName())) return nullptr;
  std::unique_ptr<CKAVAPI> clone = service.clone();
  if (!clone) return nullptr;
  CKAVAPI* stored = clone.get();
  m_services.emplace(service.getName(), std::move(clone));
  return stored;
}

CKAVAPI* CServiceRegistry::find(const std::string& name) const {
  CMutexLock lock(m_lock);
  const auto found = m_services.find(name);
  return found == m_services.end() ? nullptr : found->second.get();
}

void CServiceRegistry::retireAll() {
  CMutexLock lock(m_lock);
  for (auto& entry : m_services) m_retired.push_back(std::move(entry.second));
  m_services.clear();
}

}  // namespace vorn
