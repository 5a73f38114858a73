// The platform family's services: discovery lists (type, version) pairs and
// the factory creates one implementation per pair.
#pragma once

#include <span>
#include <vector>
#include <windows.h>

#include "traits/ServiceFactory.h"
#include "vorn/Status.h"

namespace vorn {

struct Q5ServiceRecord {
  WORD type;
  WORD version;
  friend bool operator==(const Q5ServiceRecord&, const Q5ServiceRecord&) = default;
};
using Q5ServiceList = std::vector<Q5ServiceRecord>;

inline constexpr WORD Q5_SERVICE_DISCOVERY = 3;
inline constexpr WORD Q5_SERVICE_UTILITIES = 20;
inline constexpr WORD Q5_SERVICE_DIRECT_COMMUNICATION = 50;

// The implementations of one service type by version: the first entry whose
// range holds the version is made.
struct Q5ServiceFactoryEntry {
  WORD type;
  WORD minVersion;
  WORD maxVersion;
  ServiceFactoryEntry service;
};

// A type with entries but none for its version gets nothing; a type without
// entries gets the user service of that type and version.
struct Q5ServiceFactory {
  std::span<const Q5ServiceFactoryEntry> entries;
  ServiceFactoryEntry userService;

  // The entry for (type, version): a table entry, the user service, or null
  // when the type's versions leave it out.
  const ServiceFactoryEntry* find(WORD type, WORD version) const;
};

// The SDK's factory.
const Q5ServiceFactory& Q5Services();

// Clears `services`, reads the version of the drive's discovery service,
// registers the discovery service of that version in `device`, runs its
// discovery and copies the drive's list. 501 while no discovery service is
// registered; otherwise the discovery's status.
STATUS DiscoverQ5Services(CUFDImpl& device, Q5ServiceList& services);

// Registers the implementation of every discovered pair in the drive's
// order (a repeated type keeps the first), then utilities version 1 and
// direct communication version 0 unless the drive listed them.
void RegisterQ5Services(CUFDImpl& device, const Q5ServiceList& discovered,
                        const Q5ServiceFactory& factory = Q5Services());

}  // namespace vorn
