// The drive families' vendor command blocks: 0xFF, the 16-bit command code
// (little-endian), the parameter bytes; the older family's block ends in the
// tag "TORM".
#pragma once

#include <windows.h>

#include "commands/SCSICommand.h"

namespace vorn {

inline constexpr BYTE VENDOR_OPERATION_CODE = 0xFF;
inline constexpr DWORD Q5_SCSI_CDB_LENGTH = 12;
inline constexpr DWORD KAV_SCSI_CDB_LENGTH = 14;
inline constexpr DWORD KAV_PRIVATE_SIGNATURE_LEN = 4;

// The platform family's 12-byte block: parameter bytes 0-8 at bytes 3-11.
// A vendor reply must fill the whole data phase.
class CQ5SCSICommand : public CSCSICommand {
 public:
  CQ5SCSICommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun, DWORD timeoutMs);
  CQ5SCSICommand(void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun, DWORD timeoutMs);

  // 1 to 9 bytes; see CSCSICommand::setParams.
  void setParams(const BYTE* params, DWORD size) override;
};

// The older family's 14-byte block: parameter bytes 0-6 at bytes 3-9, "TORM"
// at bytes 10-13. Built with the default time-out. A vendor reply must fill
// the whole data phase.
class CKAVSCSICommand : public CSCSICommand {
 public:
  CKAVSCSICommand(DWORD dataLength, WORD code, BYTE direction, BYTE lun);
  CKAVSCSICommand(void* data, DWORD dataLength, WORD code, BYTE direction, BYTE lun);

  // 1 to 7 bytes (of more, the first 7); the tag is never overwritten.
  void setParams(const BYTE* params, DWORD size) override;

 private:
  void frame(WORD code);
};

}  // namespace vorn
