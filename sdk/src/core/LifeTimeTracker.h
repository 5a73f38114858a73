// Exit-time destruction of the SDK's singletons, ordered by longevity.
#pragma once

#include <memory>

namespace vorn {
namespace implementation {

class CLifeTimeTracker {
 public:
  explicit CLifeTimeTracker(unsigned longevity) : m_longevity(longevity) {}
  virtual ~CLifeTimeTracker() = default;
  CLifeTimeTracker(const CLifeTimeTracker&) = delete;
  CLifeTimeTracker& operator=(const CLifeTimeTracker&) = delete;

  unsigned longevity() const { return m_longevity; }

 private:
  unsigned m_longevity;
};

template <class T>
struct CSimpleDeleter {
  static void destroy(T* object) { delete object; }
};

// Owns one object; destroying the tracker destroys it with Deleter.
template <class T, class Deleter>
class TConcreteLifeTimeTracker : public CLifeTimeTracker {
 public:
  TConcreteLifeTimeTracker(T* object, unsigned longevity)
      : CLifeTimeTracker(longevity), m_pObject(object) {}
  ~TConcreteLifeTimeTracker() override { Deleter::destroy(m_pObject); }

  // Gives the object back: the tracker no longer destroys it.
  void release() { m_pObject = nullptr; }

 private:
  T* m_pObject;
};

// Takes ownership of `tracker` and registers one process-exit handler. Each
// handler run destroys the tracker of smallest longevity (unsigned); among
// equal longevities the one registered last. Thread-safe. Throws
// std::bad_alloc when the tracker cannot be recorded; it stays the caller's.
void RegisterTracker(CLifeTimeTracker* tracker);

}  // namespace implementation

// Makes `object` (allocated with new) be deleted at process exit in the
// order of `longevity`: smaller first, equal ones in reverse order of
// registration. Throws std::bad_alloc, with `object` still the caller's.
template <class T>
void SetLongevity(T* object, unsigned longevity) {
  using Tracker = implementation::TConcreteLifeTimeTracker<T, implementation::CSimpleDeleter<T>>;
  auto tracker = std::make_unique<Tracker>(object, longevity);
  try {
    implementation::RegisterTracker(tracker.get());
  } catch (...) {
    tracker->release();
    throw;
  }
  tracker.release();
}

}  // namespace vorn
