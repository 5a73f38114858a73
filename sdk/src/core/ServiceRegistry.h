// The service implementations that one drive carries, by name.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/KAVAPI.h"
#include "core/ThreadMutex.h"

namespace vorn {

// Owns its implementations. Implementations leave the registry only through
// retireAll(), and then stay alive until the registry is destroyed: facades
// hold plain pointers to them and may still be running a call when the
// drive's services are registered again. Thread-safe; a leaf lock.
class CServiceRegistry {
 public:
  CServiceRegistry() = default;
  CServiceRegistry(const CServiceRegistry&) = delete;
  CServiceRegistry& operator=(const CServiceRegistry&) = delete;
  ~CServiceRegistry();

  // Stores a clone of `service` under its name unless the name is taken.
  // The stored clone, or null when nothing was stored.
  CKAVAPI* add(const CKAVAPI& service);
  // Null when no implementation has the name.
  CKAVAPI* find(const std::string& name) const;
  // Empties the registry; the implementations are kept for the registry's
  // lifetime.
  void retireAll();

 private:
  mutable CThreadMutex m_lock;
  std::map<std::string, std::unique_ptr<CKAVAPI>> m_services;
  std::vector<std::unique_ptr<CKAVAPI>> m_retired;
};

}  // namespace vorn
