// A Win32 event object.
#pragma once

#include "platform/KernelObject.h"

namespace platform {

// Manual-reset events stay signalled until reset; auto-reset ones release
// one waiter and reset. State is guarded by the dispatcher's lock.
class Event : public KernelObject {
 public:
  Event(bool manualReset, bool signaled) : m_manualReset(manualReset), m_signaled(signaled) {}

  bool isWaitable() const override { return true; }
  bool isSignaled(DWORD) const override { return m_signaled; }
  DWORD satisfyWait(DWORD) override;

  // Take the dispatcher's lock; set() wakes the waiters.
  void set();
  void reset();

 private:
  const bool m_manualReset;
  bool m_signaled;
};

}  // namespace platform
