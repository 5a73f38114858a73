/*
 * Holds the common entry points of the validators: one opens a handle on the record's default
 * path, the other turns a closed handle into CANT_TELL, so isUFDImpl is reached from here only
 * with an open one.
 */
#include "validators/DeviceValidator.h"

#include "core/DeviceParams.h"
#include "transport/DeviceHandle.h"

namespace vorn {

ValidationAnswer CDeviceValidator::isUFD(CDeviceParams& record) {
  CDeviceHandle handle(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  handle.openByType(PATH_DEFAULT, -1);
  return isUFD(handle, record);
}

ValidationAnswer CDeviceValidator::isUFD(CDeviceHandle& handle, CDeviceParams& record) {
  return handle.isOpen() ? isUFDImpl(handle, record) : VALIDATION_CANT_TELL;
}

const wchar_t* ValidationAnswerText(ValidationAnswer answer) {
  switch (answer) {
    case VALIDATION_YES: return L"YES";
    case VALIDATION_NO: return L"NO";
    default: return L"CANT_TELL";
  }
}

}  // namespace vorn
