// The validators that tell whether the device behind a device record is a
// drive of one family. Each is a stack object of one call, without fields.
#pragma once

#include <windows.h>

#include "traits/VendorDeviceTraits.h"

namespace vorn {

class CDeviceHandle;
class CDeviceParams;

// The record carries the drive's paths and type flags. On VALIDATION_YES
// the validator has filled it (serial number, firmware version, texts, USB
// ids, composite flag, description, connection status 0). Every command
// failure is an answer (NO or CANT_TELL), never an error; the decisions are
// logged. Blocks for the drive's commands; any thread.
class CDeviceValidator {
 public:
  CDeviceValidator() = default;
  CDeviceValidator(const CDeviceValidator&) = delete;
  CDeviceValidator& operator=(const CDeviceValidator&) = delete;
  virtual ~CDeviceValidator() = default;

  // On a handle of its own on the record's default path (read and write,
  // shared for both), closed on return.
  virtual ValidationAnswer isUFD(CDeviceParams& record);
  // CANT_TELL for a closed handle.
  virtual ValidationAnswer isUFD(CDeviceHandle& handle, CDeviceParams& record);

 protected:
  virtual ValidationAnswer isUFDImpl(CDeviceHandle& handle, CDeviceParams& record) = 0;
};

// The answer's name in the validators' logs.
const wchar_t* ValidationAnswerText(ValidationAnswer answer);

}  // namespace vorn
