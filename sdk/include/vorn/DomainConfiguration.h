// One domain of a drive's layout: type, size, flags, and where the drive and
// the system show it.
#pragma once

#include <windows.h>

#include "vorn/DomainTypes.h"
#include "vorn/Status.h"

namespace vorn {

class CDomainConfigurationImpl;

// A value with copy on write: copies share one implementation until one of
// them changes its type, size or flags. The status, LUN, domain index and
// mount point are written into the shared implementation, so every copy that
// still shares it sees them (the SDK fills them in while it reads a layout).
//
// One object is not to be used by two threads at once; copies that share an
// implementation may live on different threads (the count is atomic).
// Should the implementation fail to allocate, the getters answer the initial
// values and the setters do nothing.
class CDomainConfiguration {
 public:
  // Initial values: LUN 255, domain index 255, status 0, empty mount point.
  explicit CDomainConfiguration(DOMAIN_TYPE type = DT_INVALID, ULONGLONG size = 0, WORD flags = 0);
  CDomainConfiguration(const CDomainConfiguration& other);
  CDomainConfiguration& operator=(const CDomainConfiguration& other);
  ~CDomainConfiguration();

  DOMAIN_TYPE getDomainType() const;
  // Bytes.
  ULONGLONG getDomainSize() const;
  WORD getFlags() const;
  // Never null; at most MOUNT_POINT_LEN - 1 characters. Valid until this
  // object is changed or destroyed.
  LPCWSTR getMountPoint() const;
  // 255 while not resolved.
  BYTE getDomainIndex() const;
  // 255 while not assigned.
  WORD getLun() const;
  STATUS getStatus() const;

  void setDomainType(DOMAIN_TYPE type);
  void setDomainSize(ULONGLONG size);
  // Ors the bits in; bits are never cleared here.
  void setFlags(WORD flags);

  // Shared writes.
  void setStatus(STATUS status);
  void setLun(WORD lun);
  void setDomainIndex(BYTE index);
  // Null empties it. A text of MOUNT_POINT_LEN characters or more is refused
  // (false, nothing changed): a cut path would name another place.
  bool setMountPoint(LPCWSTR mountPoint);

 private:
  // Gives this object an implementation of its own before a private write.
  bool detach();
  static void release(CDomainConfigurationImpl* impl);

  CDomainConfigurationImpl* m_pImpl;
};

}  // namespace vorn
