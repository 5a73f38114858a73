// The platform family's service discovery (service id 3): which services the
// drive offers in which versions, and the drive's device record.
#pragma once

#include <memory>
#include <vector>
#include <windows.h>

#include "core/ServiceImpl.h"
#include "core/ThreadMutex.h"
#include "q5/UniqueIDRetriever.h"
#include "traits/Q5ServiceFactory.h"

namespace vorn::q5 {

// The first 39 bytes of service 3's record. The meaning of the flags and
// values is the drive's.
struct CDeviceInfo {
  bool flagA = false;
  bool flagB = false;
  bool flagC = false;
  WORD value1 = 0;
  WORD value2 = 0;
  BYTE uniqueId[UNIQUE_ID_SIZE] = {};
  DWORD value3 = 0;
};

// Statuses: 200 no handle or a failed query, 210 an illegal record length.
// Thread-safe: the list mutex (a leaf lock, never held across a command)
// guards the list. Each discovery makes a new list; a list handed out by
// getServices stays alive, unchanged, as long as the service. A copy copies
// the current list and has a mutex of its own.
class CServiceDiscoveryImpl : public CServiceImpl {
 public:
  static constexpr WORD SERVICE_ID = 3;
  // Record lengths the discovery accepts: 1 to MAX_LISTING_LENGTH.
  static constexpr LONGLONG MAX_LISTING_LENGTH = 1024;

  explicit CServiceDiscoveryImpl(WORD version, CUFDImpl* device = nullptr);
  CServiceDiscoveryImpl(const CServiceDiscoveryImpl& other);
  ~CServiceDiscoveryImpl() override;

  std::unique_ptr<CKAVAPI> clone() const override;

  // The drive's device record, its id through CUniqueIDRetriever. A
  // descriptor that is not 39 bytes long gives 210.
  virtual STATUS getDeviceInfo(CDeviceInfo& info);
  // Asks the drive for its listing and makes it the list, adding (26, 1)
  // for FIPS firmware ("6.6" up to below "6.7"). A failed firmware read is
  // returned with the new list in place.
  virtual STATUS performServiceDiscovery();
  // The three readers run a discovery first while the list is empty, and
  // return its failure.
  virtual STATUS getServicesCount(DWORD& count);
  // Positions of the current list; valid while this service lives.
  virtual STATUS getServices(Q5ServiceList::const_iterator& first, Q5ServiceList::const_iterator& end);
  // Appends every record to `services`.
  virtual STATUS copyServices(Q5ServiceList& services);

  // The version of the drive's discovery service (the root version of the
  // short record of service 3), on a handle of its own. On Windows 2000 SP4
  // a single-reply query goes first. 200 on any failure.
  static STATUS getServiceDiscoveryVersion(WORD& version, CUFDImpl& device);

 private:
  using ListPtr = std::shared_ptr<const Q5ServiceList>;

  // The current list after a discovery when it is empty.
  STATUS discoveredList(ListPtr& list);
  // Makes `list` current; a handed-out list is kept.
  void install(ListPtr list);

  mutable CThreadMutex m_mutex;
  ListPtr m_list;
  bool m_handedOut = false;
  std::vector<ListPtr> m_superseded;
};

}  // namespace vorn::q5
