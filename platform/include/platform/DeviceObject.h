// A device opened with CreateFileW: the file object that DeviceIoControl
// dispatches control codes to.
#pragma once

#include <span>

#include "platform/FileObject.h"

namespace platform {

// Contract of control(): the input and the output may be the same memory
// (METHOD_BUFFERED's copy), so a device reads all of its input before it
// writes output. `returned` is the number of output bytes, set on success and
// with ERROR_MORE_DATA. Errors are Win32 codes. Runs on the caller's thread,
// possibly on several threads at once.
class DeviceObject : public FileObject {
 public:
  using FileObject::FileObject;

  // The base knows no code: ERROR_INVALID_FUNCTION.
  virtual DWORD control(DWORD code, std::span<const BYTE> input, std::span<BYTE> output, DWORD& returned);
};

}  // namespace platform
