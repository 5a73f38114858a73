// A lazily created process-wide object, created without a lock.
#pragma once

#include <atomic>
#include <memory>

#include "core/LifeTimeTracker.h"

namespace vorn {

// Like TSingleton, but the first instance() call must not race with another
// call (the SDK creates these in SDK::init, or under their owner's lock);
// once created, any thread may call instance().
template <class T, unsigned Longevity>
class TSimpleSingleton : public T {
 public:
  static T& instance() {
    TSimpleSingleton* object = s_pInstance.load(std::memory_order_acquire);
    if (!object) {
      auto created = std::unique_ptr<TSimpleSingleton>(new TSimpleSingleton);
      SetLongevity(created.get(), Longevity);
      object = created.release();
      s_pInstance.store(object, std::memory_order_release);
    }
    return *object;
  }

  ~TSimpleSingleton() { s_pInstance.store(nullptr, std::memory_order_release); }

 private:
  TSimpleSingleton() = default;

  static inline std::atomic<TSimpleSingleton*> s_pInstance{nullptr};
};

}  // namespace vorn
