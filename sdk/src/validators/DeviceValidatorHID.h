// Recognises a Q5 drive by its HID interface's capabilities.
#pragma once

#include "validators/DeviceValidator.h"

namespace vorn {

class CDeviceValidatorHID : public CDeviceValidator {
 protected:
  // YES for 5 input and 69 output data indices with value usage pages
  // 0xFF00, 0xFE00 and 0xFD00, unless the record carries the refused USB ids.
  ValidationAnswer isUFDImpl(CDeviceHandle& handle, CDeviceParams& record) override;
  // The collection's data index counts and the usage pages of its first
  // three input value capabilities; false when they cannot be read.
  virtual bool getHIDCaps(CDeviceHandle& handle, CDeviceParams& record, USHORT& inputIndices, USHORT& outputIndices,
                          USHORT& usagePage1, USHORT& usagePage2, USHORT& usagePage3) = 0;
};

// By the HID class calls on the handle.
class CDeviceValidatorHIDWin : public CDeviceValidatorHID {
 protected:
  bool getHIDCaps(CDeviceHandle& handle, CDeviceParams& record, USHORT& inputIndices, USHORT& outputIndices,
                  USHORT& usagePage1, USHORT& usagePage2, USHORT& usagePage3) override;
};

}  // namespace vorn
