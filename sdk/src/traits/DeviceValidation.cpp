/*
 * Logs the request and answers no for every kind, leaving the record untouched.
 */
#include "traits/DeviceValidation.h"

#include "logger/Log.h"

namespace vorn {

ValidationAnswer RunDeviceValidator(DeviceValidatorKind kind, LPCWSTR path, CDeviceParams&) {
  VORN_LOG(LOG_DEBUG, "RunDeviceValidator - no validator of kind %d for %s", static_cast<int>(kind),
           path ? path : L"");
  return VALIDATION_NO;
}

}  // namespace vorn
