/*
 * Fills the data blocks and parameter bytes of the device commands and interprets their replies.
 * The fixed configuration is changed by reading it, copying the reply into a set command, editing
 * a LUN's flags there and running that.
 */
#include "commands/KAVDeviceCommands.h"

#include "logger/Log.h"

namespace vorn {

namespace {

// LUN 1 is thus word 3, bytes 12-15, the end of the 16-byte block.
constexpr DWORD FIRST_LUN_WORD = 2;
const CVersion kFullDepositRecordFirmware(4.3);

bool isFixConfigLun(DWORD lun) { return lun < CKAVGetCurrFixConfigCommand::LUN_COUNT; }

}  // namespace

CKAVDepositConfigureCommand::CKAVDepositConfigureCommand(DWORD units, const BYTE* record) {
  PutData32(*this, 0, units);
  PutData(*this, 4, record, KAV_DEPOSIT_RECORD_SIZE);
}

void CKAVDepositConfigureCommand::adaptToFirmware(const CVersion& firmware) {
  // Must run before the command is sent. The 20 bytes are the unit count and the whole record; the
  // buffer itself stays 32 bytes long.
  if (firmware < kFullDepositRecordFirmware) setDataSize(SHORT_LENGTH);
}

CKAVUsbDetachAttachCommand::CKAVUsbDetachAttachCommand(DWORD a, DWORD b, DWORD c) {
  setNoStatus(true);
  PutData32(*this, 0, a);
  PutData32(*this, 4, b);
  PutData32(*this, 8, c);
}

bool CKAVGetCurrFixConfigCommand::isLunWriteProtected(DWORD lun) const {
  return isFixConfigLun(lun) && (word(FIRST_LUN_WORD + lun) & WRITE_PROTECTED) != 0;
}

CKAVSetKavFixConfigCommand::CKAVSetKavFixConfigCommand(const CKAVGetCurrFixConfigCommand& current) {
  // Starting from the drive's own reply keeps words 0 and 1 and the other LUN's flags as they
  // were.
  PutData(*this, 0, ReplyBytes(current, 0, DATA_LENGTH), DATA_LENGTH);
}

DWORD CKAVSetKavFixConfigCommand::getLunFlags(DWORD lun) const {
  kav_assert(isFixConfigLun(lun));
  return isFixConfigLun(lun) ? word(FIRST_LUN_WORD + lun) : 0;
}

void CKAVSetKavFixConfigCommand::setLunFlags(DWORD lun, DWORD flags) {
  kav_assert(isFixConfigLun(lun));
  // LUN 2 would land at byte 16, just past the block.
  if (isFixConfigLun(lun)) PutData32(*this, 4 * (FIRST_LUN_WORD + lun), flags);
}

std::string CKAVGetParamsCommand::getSerialNumber() const {
  return ReplyText(*this, SERIAL_OFFSET, KAV_SERIAL_NUMBER_SIZE);
}

bool CKAVGetConfigurationCommand::isCdProtected() const {
  // A word that is not in the reply also reads 0, so its presence is tested first; otherwise a
  // missing reply would count as protected.
  return ReplyBytes(*this, 16, 4) && getWord4() == 0;
}

CKAVSetConfigurationCommand::CKAVSetConfigurationCommand(DWORD mode, DWORD value) {
  PutData32(*this, 0, mode);
  PutData32(*this, 4, value);
}

CKAVRoundedSizeCommand::CKAVRoundedSizeCommand(DWORD dataLength, WORD code, DWORD sectors, BYTE flag)
    : CKAVCommand(dataLength, code, DIRECTION_IN, NO_LUN) {
  SetParam32(*this, 0, sectors);
  SetParam8(*this, 4, flag);
}

bool CKAVGetHwConfigCommand::getHwFlag() const { return (getWord1() & (1u << 8 | 1u << 16)) != 0; }

}  // namespace vorn
