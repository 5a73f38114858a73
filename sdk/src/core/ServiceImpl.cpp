/*
 * Reads a service's record from the drive, whole or only its service-specific fields. Each read
 * takes two commands: a short probe learns the record's length, then a second query of that length
 * fetches the data, of which no more is copied than the caller's buffer holds. The member
 * functions check the device and open a handle, then leave the work to the two query functions,
 * which report failures as status codes. The caller gets the full length next to the data and can
 * tell from it that the copy was cut short.
 */
#include "core/ServiceImpl.h"

#include <algorithm>
#include <cstdio>
#include <span>
#include <utility>

#include "commands/Q5ServiceCommands.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "traits/DriveHandle.h"
#include "transport/PrivateExec.h"

namespace vorn {
namespace {

constexpr DWORD DESCRIPTOR_QUERY_LENGTH = 10;
constexpr DWORD FIELDS_QUERY_LENGTH = 6;

// Zero is refused here too, so a caller for whom an empty result is valid must test for it first.
bool isLegalLength(LONGLONG length) { return length > 0 && length <= CServiceImpl::MAX_RECORD_LENGTH; }

// Where the service-specific fields begin in a query's reply.
LONGLONG fieldsOffset(const CQ5_SD_QueryService_Cmd& query) {
  const LONG word = query.getRootServiceWord();
  if (word < 0) return -1;
  // Bit 0 of the root service word selects the long header. A negative word gives -1, which
  // querySpecificFields() turns into an illegal size.
  return (word & 1) ? CQ5_SD_QueryService_Cmd::LONG_HEADER : CQ5_SD_QueryService_Cmd::SHORT_HEADER;
}

STATUS queryDescriptor(CDeviceHandle& handle, WORD serviceId, BYTE* buffer, DWORD bufferLength,
                       DWORD& recordLength, bool header) {
  if (!buffer || bufferLength == 0) return STATUS_WRONG_PARAMETERS;
  CQ5_SD_QueryService_Cmd probe(serviceId, DESCRIPTOR_QUERY_LENGTH, header);
  if (!ExecutePrivateCommand(handle, probe)) {
    VORN_LOG(LOG_ERROR, "Q5: CServiceImpl::getServiceDescriptor(): Execution query command failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  const LONGLONG length = probe.getRecordLength();
  // Set before the check, so the caller sees the declared length even when it is refused; a
  // negative one is reported as 0.
  recordLength = static_cast<DWORD>(std::max<LONGLONG>(length, 0));
  if (!isLegalLength(length)) {
    VORN_LOG(LOG_ERROR, "CServiceImpl::getServiceDescriptor(): got illegal length: %d", static_cast<int>(length));
    return STATUS_WRONG_RECORD_LENGTH;
  }
  CQ5_SD_QueryService_Cmd query(serviceId, static_cast<DWORD>(length), header);
  if (!ExecutePrivateCommand(handle, query)) {
    VORN_LOG(LOG_ERROR, "Q5: CServiceImpl::getServiceDescriptor(): Execution query command failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  // With a 300-byte record and a 64-byte buffer, at most 64 bytes are copied, recordLength is 300
  // and the status is still STATUS_OK, so callers must compare the two. The reply's own size
  // bounds the read from its data.
  const DWORD copied = std::min({bufferLength, static_cast<DWORD>(length), query.getDataSize()});
  std::copy_n(query.getData(), copied, buffer);
  return STATUS_OK;
}

STATUS querySpecificFields(CDeviceHandle& handle, WORD serviceId, BYTE* buffer, DWORD bufferLength,
                           DWORD& length) {
  if (!buffer || bufferLength == 0) return STATUS_WRONG_PARAMETERS;
  CQ5_SD_QueryService_Cmd probe(serviceId, FIELDS_QUERY_LENGTH, false);
  if (!ExecutePrivateCommand(handle, probe)) {
    VORN_LOG(LOG_ERROR, "Q5: CServiceImpl::getServiceRootSpecificFields(): Execution query command failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  // A record shorter than its own header declares no size at all.
  const LONGLONG recordLength = probe.getRecordLength();
  const LONGLONG offset = fieldsOffset(probe);
  // A record 12 bytes longer than its header has 12 bytes of fields, and one that ends with its
  // header has 0. A shorter one comes out negative and is refused below.
  const LONGLONG size = (recordLength < 0 || offset < 0) ? -1 : recordLength - offset;
  length = static_cast<DWORD>(std::max<LONGLONG>(size, 0));
  // No fields is a success: `length` is 0 and the buffer stays untouched. The test must precede
  // isLegalLength(), which would refuse 0.
  if (size == 0) {
    VORN_LOG(LOG_TRACE, "CServiceImpl::getServiceRootSpecificFields(): haven't specific fields");
    return STATUS_OK;
  }
  if (!isLegalLength(size)) {
    VORN_LOG(LOG_ERROR, "CServiceImpl::getServiceRootSpecificFields(): got illegal length: %d",
             static_cast<int>(size));
    return STATUS_WRONG_RECORD_LENGTH;
  }
  // Asks for recordLength rather than size, because the fields lie behind the header and the reply
  // has to include both.
  CQ5_SD_QueryService_Cmd query(serviceId, static_cast<DWORD>(recordLength), false);
  if (!ExecutePrivateCommand(handle, query)) {
    VORN_LOG(LOG_ERROR, "Q5: CServiceImpl::getServiceRootSpecificFields(): Execution query command failure");
    return STATUS_COMMUNICATION_FAILURE;
  }
  const std::span<const BYTE> fields = query.getSpecificFields();
  // The second reply may hold fewer field bytes than the probe promised, so its own count limits
  // the copy as well.
  const std::size_t copied = std::min<std::size_t>({bufferLength, static_cast<std::size_t>(size), fields.size()});
  std::copy_n(fields.data(), copied, buffer);
  return STATUS_OK;
}

}  // namespace

// The name is the key by which a device's services are registered and looked up, so both sides
// must build it here. The hex digits are lower case and not padded: 0x001A gives "Service ID =
// 0x1a". The longest number, 0xffff, fits the 8-character array with its terminator.
std::string MakeServiceName(WORD serviceId) {
  char hex[8] = {};
  std::snprintf(hex, sizeof hex, "0x%x", static_cast<unsigned>(serviceId));
  return std::string("Service ID = ") + hex;
}

CServiceImpl::CServiceImpl(WORD serviceId, WORD version, CUFDImpl* device)
    : CKAVAPI(MakeServiceName(serviceId), device), m_version(version) {}

CServiceImpl::CServiceImpl(std::string name, WORD version) : CKAVAPI(std::move(name)), m_version(version) {}

STATUS CServiceImpl::getServiceDescriptor(WORD serviceId, BYTE* buffer, DWORD bufferLength, DWORD& recordLength,
                                          bool header) const {
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  // Tested before the query so that a drive that cannot be opened is logged as such, though the
  // caller gets the same status as for a failed command.
  if (!handle.isOpen()) {
    VORN_LOG(LOG_ERROR, "CServiceImpl::getServiceDescriptor(): Cannot open handle to device");
    return STATUS_COMMUNICATION_FAILURE;
  }
  return queryDescriptor(handle, serviceId, buffer, bufferLength, recordLength, header);
}

STATUS CServiceImpl::getServiceRootSpecificFields(WORD serviceId, BYTE* buffer, DWORD bufferLength,
                                                  DWORD& length) const {
  if (!getDevice()) return STATUS_COMMUNICATION_FAILURE;
  CDriveHandle handle(*getDevice());
  if (!handle.isOpen()) {
    VORN_LOG(LOG_ERROR, "CServiceImpl::getServiceRootSpecificFields(): Cannot open handle to device");
    return STATUS_COMMUNICATION_FAILURE;
  }
  return querySpecificFields(handle, serviceId, buffer, bufferLength, length);
}

// For callers that already hold a handle: it runs both commands on that one, opens nothing and
// does not consult getDevice().
STATUS CServiceImpl::getServiceRootSpecificFields(CDeviceHandle& handle, WORD serviceId, BYTE* buffer,
                                                  DWORD bufferLength, DWORD& length) const {
  return querySpecificFields(handle, serviceId, buffer, bufferLength, length);
}

}  // namespace vorn
