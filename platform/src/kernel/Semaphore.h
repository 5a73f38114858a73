// A Win32 semaphore object.
#pragma once

#include "platform/KernelObject.h"
#include "win/Types.h"

namespace platform {

// Each wait takes one unit of the count. State is guarded by the
// dispatcher's lock.
class Semaphore : public KernelObject {
 public:
  Semaphore(LONG count, LONG maximum) : m_count(count), m_maximum(maximum) {}

  bool isWaitable() const override { return true; }
  bool isSignaled(DWORD) const override { return m_count > 0; }
  DWORD satisfyWait(DWORD) override;

  // Takes the dispatcher's lock. False when the count would pass the
  // maximum (nothing changes then).
  bool release(LONG units, LONG& previous);

 private:
  LONG m_count;
  const LONG m_maximum;
};

}  // namespace platform
