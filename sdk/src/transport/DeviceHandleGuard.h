// Scoped opening of a device handle.
#pragma once

#include "transport/DeviceHandle.h"

namespace vorn {

// Opens `handle` on its record's default path (domain type 0, index -1)
// unless it is open already, and closes it again at the end of the scope
// only when it opened it. isOpen() tells whether the handle is usable. Lives
// on one thread, as the handle does.
class CDeviceHandleGuard {
 public:
  explicit CDeviceHandleGuard(CDeviceHandle& handle) : m_handle(handle), m_opened(!handle.isOpen()) {
    if (m_opened) m_handle.openByType(PATH_DEFAULT, -1);
  }
  ~CDeviceHandleGuard() {
    if (m_opened) m_handle.close();
  }
  CDeviceHandleGuard(const CDeviceHandleGuard&) = delete;
  CDeviceHandleGuard& operator=(const CDeviceHandleGuard&) = delete;

  bool isOpen() const { return m_handle.isOpen(); }

 private:
  CDeviceHandle& m_handle;
  bool m_opened;
};

}  // namespace vorn
