/*
 * Carries a caller's own CDB to a target for two request layouts, which one template handles: the
 * data sits either inside the control buffers at an offset or behind a pointer in the request.
 * Lengths and offsets are checked before the command runs; afterwards status, sense and the
 * lengths really moved go back to the caller.
 */
#include "io/ScsiPassThrough.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "io/ScsiCommands.h"
#include "win/Errors.h"
#include "win/ScsiPassThrough.h"

namespace platform {
namespace {

constexpr std::size_t kMaxCdb = 16;
// The largest number of seconds whose milliseconds fit 32 bits: 4294967 gives 4294967000.
constexpr ULONG kMaxTimeoutSeconds = 0xFFFFFFFFu / 1000;

// Whether [offset, offset + length) lies after a structure of `header`
// bytes inside a buffer of `size` bytes.
bool inside(std::uint64_t offset, std::uint64_t length, std::size_t header, std::size_t size) {
  // offset <= size is settled before the subtraction, which could otherwise wrap. With a header of
  // 44 and a size of 100, offset 60 takes a length of 40 but not 41.
  return offset >= header && offset <= size && length <= size - offset;
}

template <class Request>
constexpr bool kDirect = std::is_same_v<Request, SCSI_PASS_THROUGH_DIRECT>;

template <class Request>
DWORD run(ScsiTarget& target, std::uint8_t lun, std::span<const BYTE> input, std::span<BYTE> output, DWORD& returned) {
  constexpr std::size_t header = sizeof(Request);
  if (input.size() < header || output.size() < header) return ERROR_INVALID_PARAMETER;
  Request request;
  // Works on a copy, because the input may be unaligned and may share memory with the output.
  std::memcpy(&request, input.data(), header);
  if (request.Length != header || request.CdbLength == 0 || request.CdbLength > kMaxCdb ||
      request.DataIn > SCSI_IOCTL_DATA_UNSPECIFIED || request.DataTransferLength > kMaxScsiTransfer)
    return ERROR_INVALID_PARAMETER;
  if (request.SenseInfoLength && !inside(request.SenseInfoOffset, request.SenseInfoLength, header, output.size()))
    return ERROR_INVALID_PARAMETER;

  const ULONG length = request.DataTransferLength;
  // An unspecified direction is laid out like data coming in.
  const bool dataIn = request.DataIn != SCSI_IOCTL_DATA_OUT;
  std::span<BYTE> data;
  std::vector<BYTE> outgoing;
  if (length) {
    if constexpr (kDirect<Request>) {
      if (!request.DataBuffer) return ERROR_INVALID_PARAMETER;
      data = {static_cast<BYTE*>(request.DataBuffer), length};
    } else {
      const std::uint64_t offset = request.DataBufferOffset;
      if (!inside(offset, length, header, dataIn ? output.size() : input.size())) return ERROR_INVALID_PARAMETER;
      if (dataIn) {
        data = output.subspan(offset, length);
      } else {
        // The input may be the output's memory: the data leaves from a copy.
        outgoing.assign(input.begin() + offset, input.begin() + offset + length);
        data = outgoing;
      }
    }
  }

  ScsiRequest command;
  command.lun = lun;
  command.cdb = {request.Cdb, request.CdbLength};
  // The cast relies on both enumerations using the same numbers; DataIn's range was checked above.
  command.direction = static_cast<ScsiDirection>(request.DataIn);
  command.data = data;
  command.timeoutMs = std::min(request.TimeOutValue, kMaxTimeoutSeconds) * 1000;
  const ScsiResult result = target.execute(command);
  if (result.transportError != ScsiTransportError::None) return scsi::transportErrorOf(result.transportError);

  const ULONG moved = std::min(result.transferred, length);
  // end grows to the last byte worth returning, as a buffered call copies back no more than
  // returned. Header 44, 18 sense bytes at 48 and 512 data bytes at 80 give 66, then 592.
  std::size_t end = header;
  const std::size_t sense =
      result.status == kScsiStatusCheckCondition
          ? std::min<std::size_t>({request.SenseInfoLength, result.senseLength, result.sense.size()})
          : 0;
  if (sense) {
    std::memcpy(output.data() + request.SenseInfoOffset, result.sense.data(), sense);
    end = std::max<std::size_t>(end, request.SenseInfoOffset + sense);
  }
  // Direct data is already in the caller's buffer and does not count.
  if constexpr (!kDirect<Request>) {
    if (dataIn && moved) end = std::max<std::size_t>(end, request.DataBufferOffset + moved);
  }
  request.ScsiStatus = result.status;
  request.SenseInfoLength = static_cast<UCHAR>(sense);
  request.DataTransferLength = moved;
  // Cannot overwrite sense or data: inside() placed both after the header.
  std::memcpy(output.data(), &request, header);
  returned = static_cast<DWORD>(end);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD scsiPassThrough(DWORD code, ScsiTarget& target, std::uint8_t lun, std::span<const BYTE> input,
                      std::span<BYTE> output, DWORD& returned) {
  return code == IOCTL_SCSI_PASS_THROUGH_DIRECT ? run<SCSI_PASS_THROUGH_DIRECT>(target, lun, input, output, returned)
                                                : run<SCSI_PASS_THROUGH>(target, lun, input, output, returned);
}

}  // namespace platform
