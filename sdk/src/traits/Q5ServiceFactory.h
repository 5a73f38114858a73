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

// Makes the service of a type that the table does not know.
using Q5UserServiceMaker = std::unique_ptr<CKAVAPI> (*)(CUFDImpl& device, WORD type, WORD version);

struct Q5UserServiceEntry {
  const char* name;
  Q5UserServiceMaker make;
};

// A type with entries but none for its version gets nothing; a type without
// entries gets the user service of that type and version.
struct Q5ServiceFactory {
  std::span<const Q5ServiceFactoryEntry> entries;
  Q5UserServiceEntry userService;

  // Whether the table has entries for `type`.
  bool knows(WORD type) const;
  // The table's entry for (type, version); null for a type the table does
  // not know and for a version its entries leave out.
  const ServiceFactoryEntry* find(WORD type, WORD version) const;
  // The implementation for (type, version): the table's, the user service,
  // or null.
  std::unique_ptr<CKAVAPI> make(CUFDImpl& device, WORD type, WORD version) const;
};

// The SDK's factory.
const Q5ServiceFactory& Q5Services();

// Clears `services`, reads the version of the drive's discovery service,
// registers the discovery service of that version in `device`, runs its
// discovery and copies the drive's list. The version query's status, 501
// when no discovery service is found under its name, else the discovery's
// status. Runs commands on the drive.
STATUS DiscoverQ5Services(CUFDImpl& device, Q5ServiceList& services);

// Registers the implementation of every discovered pair in the drive's
// order (a repeated type keeps the first), then utilities version 1 and
// direct communication version 0 unless the drive listed them.
void RegisterQ5Services(CUFDImpl& device, const Q5ServiceList& discovered,
                        const Q5ServiceFactory& factory = Q5Services());

}  // namespace vorn
