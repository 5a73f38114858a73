// A lazily created process-wide object, created under a lock.
#pragma once

#include <atomic>
#include <memory>

#include "core/LifeTimeTracker.h"
#include "core/MutexLock.h"

namespace vorn {

// instance() creates the T on first use, under a process-wide lock of the
// Mutex policy (CThreadMutex, or CNullMutex when creation cannot race), and
// registers it for exit-time destruction with Longevity (SetLongevity). Any
// thread may call instance(). Throws std::bad_alloc when creation fails. T
// needs an accessible default constructor.
template <class T, class Mutex, unsigned Longevity>
class TSingleton : public T {
 public:
  static T& instance() {
    TSingleton* object = s_pInstance.load(std::memory_order_acquire);
    if (object) return *object;
    static Mutex mutex;
    TMutexLock<Mutex> lock(mutex);
    object = s_pInstance.load(std::memory_order_acquire);
    if (!object) {
      auto created = std::unique_ptr<TSingleton>(new TSingleton);
      SetLongevity(created.get(), Longevity);
      object = created.release();
      s_pInstance.store(object, std::memory_order_release);
    }
    return *object;
  }

  // Run at exit: a later instance() builds a new object rather than
  // returning a dangling one.
  ~TSingleton() { s_pInstance.store(nullptr, std::memory_order_release); }

 private:
  TSingleton() = default;

  static inline std::atomic<TSingleton*> s_pInstance{nullptr};
};

}  // namespace vorn
