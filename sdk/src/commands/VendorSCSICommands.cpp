/*
 * Lays out the vendor blocks of both drive families on top of the general command. The base
 * constructor creates the block and sets the operation code, then the bodies here add the command
 * code and, for the older family, the closing tag. Parameters come later through setParams, which
 * limits them to each family's room.
 */
#include "commands/VendorSCSICommands.h"

#include <algorithm>

#include "logger/Log.h"
#include "transport/ByteOrder.h"

namespace vorn {
namespace {

constexpr BYTE KAV_PRIVATE_SIGNATURE[KAV_PRIVATE_SIGNATURE_LEN] = {'T', 'O', 'R', 'M'};
constexpr DWORD KAV_SIGNATURE_OFFSET = KAV_SCSI_CDB_LENGTH - KAV_PRIVATE_SIGNATURE_LEN;
// 14 - 1 - 2 - 4 = 7 bytes, at block bytes 3-9; the tag starts at byte 10.
constexpr DWORD KAV_PARAMS_ROOM = KAV_SCSI_CDB_LENGTH - 1 - 2 - KAV_PRIVATE_SIGNATURE_LEN;

}  // namespace

CQ5SCSICommand::CQ5SCSICommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun, DWORD timeoutMs)
    : CSCSICommand(dataLength, Q5_SCSI_CDB_LENGTH, VENDOR_OPERATION_CODE, direction, lun, timeoutMs) {
  // The low byte goes first: code 0x0102 is stored as 02 01 in bytes 1 and 2.
  StoreLittleEndian16(cdb() + 1, code);
}

CQ5SCSICommand::CQ5SCSICommand(void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun, DWORD timeoutMs)
    : CSCSICommand(data, dataLength, Q5_SCSI_CDB_LENGTH, VENDOR_OPERATION_CODE, direction, lun, timeoutMs) {
  StoreLittleEndian16(cdb() + 1, code);
}

void CQ5SCSICommand::setParams(const BYTE* pParams, DWORD nSize) {
  kav_assert(pParams && nSize>0 && nSize<=Q5_SCSI_CDB_LENGTH - 1 - 2);
  copyParams(pParams, nSize, Q5_SCSI_CDB_LENGTH - 1 - 2);
}

CKAVSCSICommand::CKAVSCSICommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun)
    : CSCSICommand(dataLength, KAV_SCSI_CDB_LENGTH, VENDOR_OPERATION_CODE, direction, lun, 0) {
  frame(code);
}

CKAVSCSICommand::CKAVSCSICommand(void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun)
    : CSCSICommand(data, dataLength, KAV_SCSI_CDB_LENGTH, VENDOR_OPERATION_CODE, direction, lun, 0) {
  frame(code);
}

void CKAVSCSICommand::frame(WORD code) {
  StoreLittleEndian16(cdb() + 1, code);
  std::copy_n(KAV_PRIVATE_SIGNATURE, KAV_PRIVATE_SIGNATURE_LEN, cdb() + KAV_SIGNATURE_OFFSET);
}

void CKAVSCSICommand::setParams(const BYTE* pParams, DWORD nSize) {
  kav_assert(pParams && nSize>0 && nSize<=KAV_SCSI_CDB_LENGTH - 1 - 2 - KAV_PRIVATE_SIGNATURE_LEN);
  // The explicit room protects the tag, because copyParams alone would allow 14 - 3 = 11 bytes and
  // run over it.
  copyParams(pParams, nSize, KAV_PARAMS_ROOM);
}

}  // namespace vorn
