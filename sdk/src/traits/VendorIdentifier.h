// Tells which drive family a newly found drive belongs to.
#pragma once

#include <memory>
#include <vector>
#include <windows.h>

#include "traits/VendorDeviceTraits.h"

namespace vorn {

class CDeviceParams;

// Owns one traits object per family, asked in the order KAV, Q5, ANY. The
// process's one instance is TSimpleSingleton<CVendorIdentifier, 1>; the
// traits live as long as it does and records point to them. identify may
// run on any thread; it blocks for the validators' commands.
class CVendorIdentifier {
 public:
  CVendorIdentifier();
  CVendorIdentifier(const CVendorIdentifier&) = delete;
  CVendorIdentifier& operator=(const CVendorIdentifier&) = delete;
  ~CVendorIdentifier();

  // Asks each family in order with the platform factory's privilege O. The
  // first VALIDATION_YES stores that family's traits in `record`;
  // VALIDATION_CANT_TELL stops the search. VALIDATION_NO when no family
  // recognises the drive.
  ValidationAnswer identify(LPCWSTR path, CDeviceParams& record);

 private:
  std::vector<std::unique_ptr<CVendorDeviceTraits>> m_traits;
};

}  // namespace vorn
