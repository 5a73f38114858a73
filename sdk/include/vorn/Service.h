// The base of the service facades that applications build on a drive.
#pragma once

#include <windows.h>

#include "vorn/Status.h"
#include "vorn/UFD.h"

namespace vorn {

class CServiceImpl;
class CUFDImpl;

// A facade finds its drive's implementation of its service once, when it is
// built, and forwards each call to it; without one (a drive that lacks the
// service, an empty CUFD) every call answers STATUS_NOT_SUPPORTED. Copies
// share the implementation, which the drive's device object owns and keeps
// while the SDK runs. Calls block as long as the drive's work takes; each
// implementation takes its own locks.
class CService {
 public:
  virtual ~CService();

  // The version that service discovery reported.
  STATUS getServiceVersion(WORD& version) const;
  // The drive's service-specific fields of this service: at most
  // `bufferLength` bytes into `buffer`, their size in `length`.
  STATUS getServiceRootSpecificFields(BYTE* buffer, DWORD bufferLength, DWORD& length) const;

 protected:
  // Without implementation.
  explicit CService(WORD type);
  // Looks the implementation up on `device` (none for null) while holding
  // the drive's composite-switch mutex, which every process that uses the
  // SDK shares. The look-up may wait for a reconnect of the drive that
  // enables vendor commands (up to 140 s).
  CService(WORD type, CUFDImpl* device);
  CService(const CService& other) = default;
  CService& operator=(const CService& other) = default;

  // The implementation as its concrete class; null when there is none or it
  // is of another class.
  template <class T>
  T* impl() const {
    return dynamic_cast<T*>(m_pImpl);
  }

 private:
  CServiceImpl* m_pImpl = nullptr;
  WORD m_type;
};

// A facade of type T on `device`; without a device object one whose calls
// answer STATUS_NOT_SUPPORTED.
template <class T>
T GetService(const CUFD& device) {
  return device.getImpl() ? T(device.getImpl()) : T();
}

}  // namespace vorn
