/*
 * Builds the list of family traits once and walks it for each new drive. The first answer other
 * than VALIDATION_NO ends the walk, so the order of the list is part of the result.
 */
#include "traits/VendorIdentifier.h"

#include <new>

#include "core/DeviceParams.h"
#include "core/SimpleSingleton.h"
#include "os/PlatformFactory.h"
#include "traits/VendorDeviceTraitsANY.h"
#include "traits/VendorDeviceTraitsKAV.h"
#include "traits/VendorDeviceTraitsQ5.h"

namespace vorn {

namespace {

template <class Traits>
void addTraits(std::vector<std::unique_ptr<CVendorDeviceTraits>>& traits) {
  // A failed allocation of the object gives null here and leaves just that family out of the list.
  if (auto object = std::unique_ptr<CVendorDeviceTraits>(new (std::nothrow) Traits)) traits.push_back(std::move(object));
}

}  // namespace

CVendorIdentifier::CVendorIdentifier() {
  addTraits<CVendorDeviceTraitsKAV>(m_traits);
  addTraits<CVendorDeviceTraitsQ5>(m_traits);
  // Stays last, so that its validator is asked only after the families before it have answered no.
  addTraits<CVendorDeviceTraitsANY>(m_traits);
}

CVendorIdentifier::~CVendorIdentifier() = default;

ValidationAnswer CVendorIdentifier::identify(LPCWSTR path, CDeviceParams& record) {
  const bool privilegeO = TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O);
  for (const auto& traits : m_traits) {
    const ValidationAnswer answer = traits->validate(path, record, privilegeO);
    if (answer == VALIDATION_YES) {
      record.setTraits(traits.get());
      return VALIDATION_YES;
    }
    if (answer == VALIDATION_CANT_TELL) return VALIDATION_CANT_TELL;
  }
  return VALIDATION_NO;
}

}  // namespace vorn
