// The older family's services: which implementations a drive gets follows
// its firmware version.
#pragma once

#include <span>
#include <vector>

#include "traits/ServiceFactory.h"
#include "vorn/Version.h"

namespace vorn {

// When an entry applies.
enum class KAVFirmwareRule {
  ALWAYS,
  ONLY_1_11,     // firmware exactly "1.11"
  NOT_1_11,      // any firmware but "1.11"
  NOT_1_11_FROM  // any firmware but "1.11" that is at least `from`
};

struct KAVServiceFactoryEntry {
  KAVFirmwareRule rule;
  double from;
  ServiceFactoryEntry service;

  bool appliesTo(const CVersion& firmware) const;
};

// The SDK's table, in the order of registration.
std::span<const KAVServiceFactoryEntry> KAVServices();

// The services of a drive with `firmware`, in order.
std::vector<const ServiceFactoryEntry*> KAVServicesFor(const CVersion& firmware,
                                                       std::span<const KAVServiceFactoryEntry> table = KAVServices());

}  // namespace vorn
