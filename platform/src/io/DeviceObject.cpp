/*
 * The default for devices without control codes: it refuses each request with no bytes returned.
 */
#include "platform/DeviceObject.h"

#include "win/Errors.h"

namespace platform {

DWORD DeviceObject::control(DWORD, std::span<const BYTE>, std::span<BYTE>, DWORD& returned) {
  returned = 0;
  return ERROR_INVALID_FUNCTION;
}

}  // namespace platform
