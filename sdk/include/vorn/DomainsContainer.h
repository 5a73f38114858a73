// An ordered list of domains: a layout wanted or read back.
#pragma once

#include <memory>

#include <windows.h>

#include "vorn/DomainConfiguration.h"

namespace vorn {

// A value: copies are independent lists (their domains share implementations
// until changed, as CDomainConfiguration copies do). Not thread-safe.
class CDomainsContainer {
 public:
  CDomainsContainer();
  CDomainsContainer(const CDomainsContainer& other);
  CDomainsContainer& operator=(const CDomainsContainer& other);
  ~CDomainsContainer();

  // The domain at `index`. At or beyond the end: this container's out-of-range
  // domain, made afresh on each such call (type DT_INVALID, size 0, flags 0,
  // status 108), so that nothing written through it survives the next call.
  CDomainConfiguration& operator[](UINT index);
  const CDomainConfiguration& operator[](UINT index) const;

  // Appends a copy that shares the domain's implementation.
  void addDomain(const CDomainConfiguration& domain);
  // False (nothing changed) for an index at or beyond the end.
  bool removeDomain(UINT index);
  UINT getDomainsNum() const;
  void clear();

 private:
  struct CList;
  std::unique_ptr<CList> m_pList;
};

}  // namespace vorn
