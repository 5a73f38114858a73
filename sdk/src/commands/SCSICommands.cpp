/*
 * Builds the blocks of the fixed commands and decodes their replies. The constructors write the
 * request fields, and some lower the minimum reply so that a shorter answer still counts as
 * complete. Accessors built on replyByte and replyText give 0 or empty text for bytes that did not
 * arrive, so the ones where a 0 would mislead test the transferred length first.
 */
#include "commands/SCSICommands.h"

#include <algorithm>

#include "commands/PrivateCommand.h"
#include "logger/Log.h"
#include "transport/ByteOrder.h"

namespace vorn {
namespace {

constexpr DWORD CDB6 = 6;
constexpr DWORD CDB10 = 10;
constexpr DWORD CDB12 = 12;

// Standard INQUIRY header: the device type and the additional length.
constexpr DWORD INQUIRY_MINIMUM_REPLY = 5;
// Identifying information header: bytes 2-3 the length after byte 3.
constexpr DWORD REPORT_ID_MINIMUM_REPLY = 4;
// The sense key byte of fixed sense.
constexpr DWORD SENSE_MINIMUM_REPLY = 3;
// The flexible-disk page's cylinders end at byte 17.
constexpr DWORD MODE_SENSE_MINIMUM_REPLY = 18;

constexpr BYTE SENSE_KEY_NO_SENSE = 0;
constexpr BYTE SENSE_KEY_NOT_READY = 2;
constexpr BYTE SENSE_KEY_UNIT_ATTENTION = 6;

// REPORT ID text fields: offset, longest text, the zero written after it.
constexpr DWORD REPORT_VENDOR_OFFSET = 4;
constexpr DWORD REPORT_PRODUCT_OFFSET = 14;
constexpr DWORD REPORT_SERIAL_OFFSET = 24;
constexpr DWORD REPORT_FIRMWARE_OFFSET = 41;
// Each length stops one byte before the next field, leaving room for the zero: 14 - 1 - 4 = 9
// characters here, and 41 - 1 - 24 = 16 for the serial number.
constexpr DWORD REPORT_VENDOR_LENGTH = REPORT_PRODUCT_OFFSET - 1 - REPORT_VENDOR_OFFSET;
constexpr DWORD REPORT_PRODUCT_LENGTH = REPORT_SERIAL_OFFSET - 1 - REPORT_PRODUCT_OFFSET;
constexpr DWORD REPORT_SERIAL_LENGTH = REPORT_FIRMWARE_OFFSET - 1 - REPORT_SERIAL_OFFSET;

// Bytes 2-5 of a 10-byte block: a big-endian block address.
void storeBlockAddress(BYTE* cdb, DWORD address) { StoreBigEndian32(cdb + 2, address); }

}  // namespace

CSCSIInquiryCommand::CSCSIInquiryCommand() : CSCSICommand(REPLY_SIZE, CDB6, 0x12, DIRECTION_IN, NO_LUN, 0) {
  cdb()[4] = REPLY_SIZE;
  setMinimumReply(INQUIRY_MINIMUM_REPLY);
}

std::string CSCSIInquiryCommand::getVendorId() const { return replyText(8, 8); }
std::string CSCSIInquiryCommand::getProductId() const { return replyText(16, 16); }
std::string CSCSIInquiryCommand::getProductRevision() const { return replyText(32, 4); }
// The low five bits hold the device type; the upper three are the peripheral qualifier and must
// not disturb a comparison with DEVICE_TYPE_CDROM.
BYTE CSCSIInquiryCommand::getDeviceType() const { return replyByte(0) & 0x1F; }

CSCSIReportIdCommand::CSCSIReportIdCommand() : CSCSICommand(REPLY_SIZE, CDB12, 0xA3, DIRECTION_IN, NO_LUN, 0) {
  cdb()[1] = 5;
  // The allocation length is a big-endian field at bytes 6-9, so 255 ends up in byte 9.
  StoreBigEndian32(cdb() + 6, REPLY_SIZE);
  setMinimumReply(REPORT_ID_MINIMUM_REPLY);
}

bool CSCSIReportIdCommand::postProcess() {
  BYTE* reply = getBuffer();
  // Clearing the tail removes bytes left by an earlier, longer reply when the object is run again.
  // The text getters already stop at the transferred count, so this and the zeros below matter to
  // readers of the raw buffer.
  std::fill(reply + getTransferred(), reply + REPLY_SIZE, BYTE{0});
  reply[REPORT_PRODUCT_OFFSET - 1] = 0;
  reply[REPORT_SERIAL_OFFSET - 1] = 0;
  reply[REPORT_FIRMWARE_OFFSET - 1] = 0;
  return true;
}

std::string CSCSIReportIdCommand::getVendor() const { return replyText(REPORT_VENDOR_OFFSET, REPORT_VENDOR_LENGTH); }

std::string CSCSIReportIdCommand::getProduct() const {
  return replyText(REPORT_PRODUCT_OFFSET, REPORT_PRODUCT_LENGTH);
}

std::string CSCSIReportIdCommand::getSerialNumber() const {
  return replyText(REPORT_SERIAL_OFFSET, REPORT_SERIAL_LENGTH);
}

std::string CSCSIReportIdCommand::getFwVersion() const {
  return replyText(REPORT_FIRMWARE_OFFSET, REPLY_SIZE - REPORT_FIRMWARE_OFFSET);
}

CSCSIGetReadyCommand::CSCSIGetReadyCommand() : CSCSICommand(REPLY_SIZE, CDB6, 0x03, DIRECTION_IN, NO_LUN, 0) {
  cdb()[4] = REPLY_SIZE;
  setMinimumReply(SENSE_MINIMUM_REPLY);
}

bool CSCSIGetReadyCommand::isReady() const {
  // The length test is needed because replyByte gives 0 for a missing byte, which would pass for
  // "no sense".
  return getTransferred() >= SENSE_MINIMUM_REPLY && replyByte(2) == SENSE_KEY_NO_SENSE;
}

bool CSCSIGetReadyCommand::isUnitAttention() const {
  return getTransferred() >= SENSE_MINIMUM_REPLY && replyByte(2) == SENSE_KEY_UNIT_ATTENTION;
}

CSCSITestUnitReady::CSCSITestUnitReady() : CSCSICommand(0, CDB6, 0x00, DIRECTION_IN, NO_LUN, 0) {}

// There is no data phase, so the key comes from the sense area; that starts zeroed, which makes
// the answer false before a run.
bool CSCSITestUnitReady::isNotReady() const { return getSense()[2] == SENSE_KEY_NOT_READY; }

// The minimum reply stays at the full 8 bytes, so a shorter answer is incomplete and
// getSectorCount gives 0.
CSCSIReadCapacityCommand::CSCSIReadCapacityCommand()
    : CSCSICommand(REPLY_SIZE, CDB10, 0x25, DIRECTION_IN, NO_LUN, 0) {}

DWORD CSCSIReadCapacityCommand::getLastBlockAddress() const {
  const BYTE bytes[4] = {replyByte(0), replyByte(1), replyByte(2), replyByte(3)};
  return LoadBigEndian32(bytes);
}

DWORD CSCSIReadCapacityCommand::getBlockLength() const {
  const BYTE bytes[4] = {replyByte(4), replyByte(5), replyByte(6), replyByte(7)};
  const DWORD length = LoadBigEndian32(bytes);
  // The fallback also applies when no reply came, but the capacity is still 0 then because the
  // sector count is.
  return length ? length : SECTOR_SIZE;
}

ULONGLONG CSCSIReadCapacityCommand::getSectorCount() const {
  // Widening before the addition matters: a last address of 0xFFFFFFFF gives 4294967296 blocks,
  // where 32-bit arithmetic would give 0.
  return isReplyComplete() ? ULONGLONG{getLastBlockAddress()} + 1 : 0;
}

// Multiplying before dividing keeps odd counts of 512-byte blocks right: 2001 blocks give 1000 KB,
// the half being dropped.
ULONGLONG CSCSIReadCapacityCommand::getCapacityKB() const { return getSectorCount() * getBlockLength() / 1024; }

CSCSIModeSense10Command::CSCSIModeSense10Command()
    : CSCSICommand(REPLY_SIZE, CDB10, 0x5A, DIRECTION_IN, NO_LUN, 0) {
  cdb()[2] = 5;
  cdb()[8] = REPLY_SIZE;
  // The getters' offsets count an 8-byte mode header with the page directly behind it, so page
  // bytes 4, 5 and 8-9 are reply bytes 12, 13 and 16-17.
  setMinimumReply(MODE_SENSE_MINIMUM_REPLY);
}

BYTE CSCSIModeSense10Command::getHeads() const { return isReplyComplete() ? replyByte(12) : 0; }
BYTE CSCSIModeSense10Command::getSectorsPerTrack() const { return isReplyComplete() ? replyByte(13) : 0; }

WORD CSCSIModeSense10Command::getCylinders() const {
  const BYTE bytes[2] = {replyByte(16), replyByte(17)};
  return isReplyComplete() ? LoadBigEndian16(bytes) : 0;
}

// The buffer is borrowed, so it must hold count x 512 bytes and outlive the execution; 255 sectors
// take 130560 bytes. The count fits in byte 8, the low byte of the transfer length, and byte 7
// stays 0.
CSCSIReadSectorCommand::CSCSIReadSectorCommand(BYTE* data, DWORD firstSector, BYTE bCount)
    : CSCSICommand(data, bCount * SECTOR_SIZE, CDB10, 0x28, DIRECTION_IN, NO_LUN, 0) {
  kav_assert(bCount>0);
  storeBlockAddress(cdb(), firstSector);
  cdb()[8] = bCount;
}

// The transport only reads an outgoing buffer.
CSCSIWriteSectorCommand::CSCSIWriteSectorCommand(const BYTE* pData, DWORD firstSector, BYTE bCount)
    : CSCSICommand(const_cast<BYTE*>(pData), bCount * SECTOR_SIZE, CDB10, 0x2A, DIRECTION_OUT, NO_LUN, 0) {
  if (!(pData && bCount > 0)) KavAssertFailed("fResult && pData && bCount>0", __FILE__, __LINE__);
  storeBlockAddress(cdb(), firstSector);
  cdb()[8] = bCount;
}

// The count fixes both the buffer size and byte 8, and setLBA changes only bytes 2-5. A shorter
// last piece of an image therefore needs another object.
CSCSIWriteBufferCommand::CSCSIWriteBufferCommand(DWORD blockAddress, BYTE count)
    : CSCSICommand(count * CD_BLOCK_SIZE, CDB10, 0x3B, DIRECTION_OUT, 0, 0) {
  storeBlockAddress(cdb(), blockAddress);
  cdb()[8] = count;
}

void CSCSIWriteBufferCommand::setLBA(DWORD blockAddress) { storeBlockAddress(cdb(), blockAddress); }

// Only the operation code is set in the block; the caller puts the sector into the buffer from
// getBuffer.
CSCSIWriteCDTrackCommand::CSCSIWriteCDTrackCommand()
    : CSCSICommand(RAW_CD_SECTOR_SIZE, CDB10, 0xAA, DIRECTION_OUT, 0, 0) {}

}  // namespace vorn
