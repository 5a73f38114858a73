/*
 * Builds CDBs, runs them on a target and turns the outcome into a Win32 error. errorOf judges
 * transport failure, SCSI status and sense data in that order. Commands that only ask about the
 * unit go through runMedia and repeat once after a unit attention; reads and writes of blocks do
 * not. mediaChanged is set but never cleared, so a caller must initialise it and can gather it
 * over several commands.
 */
#include "io/ScsiCommands.h"

#include <array>

#include "win/Errors.h"

namespace platform::scsi {
namespace {

// Sense keys of the SCSI standard, found in the low four bits of sense byte 2; the last constant
// is an additional sense code, byte 12.
constexpr std::uint8_t kKeyNotReady = 0x2;
constexpr std::uint8_t kKeyMediumError = 0x3;
constexpr std::uint8_t kKeyIllegalRequest = 0x5;
constexpr std::uint8_t kKeyUnitAttention = 0x6;
constexpr std::uint8_t kKeyDataProtect = 0x7;
constexpr std::uint8_t kAscLbaOutOfRange = 0x21;

// The offsets are those of fixed-format sense. Sense too short to hold the byte reads as 0, which
// errorOf turns into ERROR_IO_DEVICE. A byte 2 of 0x26 gives key 6, a unit attention.
std::uint8_t senseKey(const ScsiResult& r) { return r.senseLength > 2 ? r.sense[2] & 0x0F : 0; }
std::uint8_t senseCode(const ScsiResult& r) { return r.senseLength > 12 ? r.sense[12] : 0; }

bool isUnitAttention(const ScsiResult& r) {
  return r.transportError == ScsiTransportError::None && r.status == kScsiStatusCheckCondition &&
         senseKey(r) == kKeyUnitAttention;
}

// A media command's reply read in: ERROR_SUCCESS with every byte of it.
DWORD readIn(ScsiTarget& target, std::uint8_t lun, std::span<const std::uint8_t> cdb, std::span<std::uint8_t> reply,
             bool& mediaChanged) {
  ScsiRequest request;
  request.lun = lun;
  request.cdb = cdb;
  request.direction = ScsiDirection::In;
  request.data = reply;
  // A short reply becomes ERROR_IO_DEVICE, so callers never parse bytes that did not arrive.
  return errorOf(runMedia(target, request, mediaChanged), reply.size(), false);
}

}  // namespace

DWORD transportErrorOf(ScsiTransportError error) {
  switch (error) {
    case ScsiTransportError::None:
      return ERROR_SUCCESS;
    case ScsiTransportError::Timeout:
      return ERROR_SEM_TIMEOUT;
    case ScsiTransportError::NoDevice:
      return ERROR_DEVICE_NOT_CONNECTED;
    case ScsiTransportError::BadRequest:
      break;
  }
  return ERROR_INVALID_PARAMETER;
}

// Transport comes first, because status and sense mean nothing for a command that did not
// complete.
DWORD errorOf(const ScsiResult& r, std::size_t length, bool writing) {
  if (r.transportError != ScsiTransportError::None) return transportErrorOf(r.transportError);
  // GOOD with too few bytes is still a failure: 512 asked and 256 moved gives ERROR_IO_DEVICE.
  if (r.status == kScsiStatusGood) return r.transferred == length ? ERROR_SUCCESS : ERROR_IO_DEVICE;
  if (r.status != kScsiStatusCheckCondition) return ERROR_IO_DEVICE;
  switch (senseKey(r)) {
    case kKeyNotReady:
      return ERROR_NOT_READY;
    case kKeyMediumError:
      return writing ? ERROR_WRITE_FAULT : ERROR_CRC;
    case kKeyIllegalRequest:
      return senseCode(r) == kAscLbaOutOfRange ? ERROR_SECTOR_NOT_FOUND : ERROR_IO_DEVICE;
    case kKeyUnitAttention:
      return ERROR_MEDIA_CHANGED;
    case kKeyDataProtect:
      return ERROR_WRITE_PROTECT;
    default:
      return ERROR_IO_DEVICE;
  }
}

ScsiResult runMedia(ScsiTarget& target, const ScsiRequest& request, bool& mediaChanged) {
  ScsiResult result = target.execute(request);
  if (isUnitAttention(result)) {
    mediaChanged = true;
    // The second result stands whatever it is; another unit attention ends as ERROR_MEDIA_CHANGED
    // in errorOf.
    result = target.execute(request);
  }
  return result;
}

DWORD transfer(ScsiTarget& target, std::uint8_t lun, bool writing, std::uint32_t lba, std::uint16_t count,
               std::span<std::uint8_t> buffer, bool& mediaChanged) {
  // Address and count are big-endian: lba 0x00012345 goes as 00 01 23 45, count 0x0102 as 01 02.
  const std::array<std::uint8_t, 10> cdb = {static_cast<std::uint8_t>(writing ? 0x2A : 0x28),
                                            0,
                                            static_cast<std::uint8_t>(lba >> 24),
                                            static_cast<std::uint8_t>(lba >> 16),
                                            static_cast<std::uint8_t>(lba >> 8),
                                            static_cast<std::uint8_t>(lba),
                                            0,
                                            static_cast<std::uint8_t>(count >> 8),
                                            static_cast<std::uint8_t>(count),
                                            0};
  ScsiRequest request;
  request.lun = lun;
  request.cdb = cdb;
  request.direction = writing ? ScsiDirection::Out : ScsiDirection::In;
  request.data = buffer;
  const ScsiResult result = target.execute(request);
  if (isUnitAttention(result)) mediaChanged = true;
  return errorOf(result, buffer.size(), writing);
}

DWORD testUnitReady(ScsiTarget& target, std::uint8_t lun, bool& mediaChanged) {
  const std::array<std::uint8_t, 6> cdb = {0x00, 0, 0, 0, 0, 0};
  ScsiRequest request;
  request.lun = lun;
  request.cdb = cdb;
  request.direction = ScsiDirection::None;
  return errorOf(runMedia(target, request, mediaChanged), 0, false);
}

DWORD readWriteProtection(ScsiTarget& target, std::uint8_t lun, bool& writeProtected, bool& mediaChanged) {
  constexpr std::uint8_t kHeaderLength = 8;
  constexpr std::uint8_t kWriteProtectBit = 0x80;
  // Byte 2 asks for page 0x05 and byte 8 allows 8 reply bytes, just the mode parameter header, so
  // the page itself is not fetched.
  const std::array<std::uint8_t, 10> cdb = {0x5A, 0, 0x05, 0, 0, 0, 0, 0, kHeaderLength, 0};
  std::array<std::uint8_t, kHeaderLength> reply{};
  if (const DWORD error = readIn(target, lun, cdb, reply, mediaChanged)) return error;
  writeProtected = (reply[3] & kWriteProtectBit) != 0;
  return ERROR_SUCCESS;
}

DWORD readCapacity(ScsiTarget& target, std::uint8_t lun, std::uint64_t& blocks, std::uint32_t& blockSize,
                   bool& mediaChanged) {
  const std::array<std::uint8_t, 10> cdb = {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::array<std::uint8_t, 8> reply{};
  if (const DWORD error = readIn(target, lun, cdb, reply, mediaChanged)) return error;
  const auto be32 = [&](std::size_t at) {
    return std::uint32_t{reply[at]} << 24 | std::uint32_t{reply[at + 1]} << 16 | std::uint32_t{reply[at + 2]} << 8 |
           std::uint32_t{reply[at + 3]};
  };
  // The reply holds the last address, not a count: 2879 means 2880 blocks. Adding in 64 bits keeps
  // 0xFFFFFFFF + 1 from wrapping to 0.
  blocks = std::uint64_t{be32(0)} + 1;
  blockSize = be32(4);
  // blocks and blockSize are already set when a size of 0 is refused, so only the result tells
  // whether to use them.
  return blockSize == 0 ? ERROR_IO_DEVICE : ERROR_SUCCESS;
}

}  // namespace platform::scsi
