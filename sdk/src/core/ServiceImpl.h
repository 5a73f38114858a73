// The base of the platform family's service implementations.
#pragma once

#include <string>
#include <windows.h>

#include "core/KAVAPI.h"
#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;

// "Service ID = " and the id in lower-case hexadecimal: 20 gives
// "Service ID = 0x14".
std::string MakeServiceName(WORD serviceId);

// A service of a drive with the version that service discovery reported.
class CServiceImpl : public CKAVAPI {
 public:
  // The longest service record the queries accept.
  static constexpr LONGLONG MAX_RECORD_LENGTH = 1024;

  // Named MakeServiceName(serviceId).
  CServiceImpl(WORD serviceId, WORD version, CUFDImpl* device = nullptr);
  // For implementations that choose their own name.
  CServiceImpl(std::string name, WORD version);

  WORD getServiceVersion() const { return m_version; }

  // The record of service `serviceId` as the drive describes it: at most
  // `bufferLength` of its bytes are copied to `buffer`, and `recordLength`
  // receives its full length (the long form with `header`). Opens the
  // drive's default path for the query and closes it again. 100 for no
  // buffer, 200 when the drive cannot be opened or the query fails, 210 for
  // a record length of 0 or above MAX_RECORD_LENGTH.
  STATUS getServiceDescriptor(WORD serviceId, BYTE* buffer, DWORD bufferLength, DWORD& recordLength,
                              bool header) const;
  // The service-specific fields of that record (the record without its
  // header): at most `bufferLength` bytes are copied and `length` receives
  // their size. 0 with nothing copied when the record has none; errors as
  // above, and 210 also for a record shorter than its header.
  STATUS getServiceRootSpecificFields(WORD serviceId, BYTE* buffer, DWORD bufferLength, DWORD& length) const;
  // The same on an open `handle` (a volume the caller holds locked, say).
  STATUS getServiceRootSpecificFields(CDeviceHandle& handle, WORD serviceId, BYTE* buffer, DWORD bufferLength,
                                      DWORD& length) const;

 private:
  WORD m_version;
};

}  // namespace vorn
