// The standard and fixed SCSI commands that the SDK sends itself. Reply
// accessors read only the bytes that the last transfer brought; a field that
// did not arrive reads as empty or 0.
#pragma once

#include <string>
#include <windows.h>

#include "commands/SCSICommand.h"

namespace vorn {

inline constexpr DWORD SECTOR_SIZE = 512;
inline constexpr DWORD CD_BLOCK_SIZE = 2048;
inline constexpr DWORD RAW_CD_SECTOR_SIZE = 2352;

// INQUIRY, 96 bytes.
class CSCSIInquiryCommand : public CSCSICommand {
 public:
  static constexpr DWORD REPLY_SIZE = 96;
  static constexpr BYTE DEVICE_TYPE_CDROM = 5;

  CSCSIInquiryCommand();

  // The fields' texts, each at most its field length (8, 16, 4), cut at a zero.
  std::string getVendorId() const;
  std::string getProductId() const;
  std::string getProductRevision() const;
  // Peripheral device type (5 = CD/DVD).
  BYTE getDeviceType() const;
};

// REPORT IDENTIFYING INFORMATION (0xA3, service action 5), 255 bytes.
class CSCSIReportIdCommand : public CSCSICommand {
 public:
  static constexpr DWORD REPLY_SIZE = 255;

  CSCSIReportIdCommand();

  // Ends the text fields at bytes 13, 23 and 40 and clears what did not arrive.
  bool postProcess() override;

  std::string getVendor() const;        // from byte 4, at most 9 characters
  std::string getProduct() const;       // from byte 14, at most 9
  std::string getSerialNumber() const;  // from byte 24, at most 16
  // From byte 41 to its zero or the end of the reply; empty when byte 41 is 0.
  std::string getFwVersion() const;
};

// REQUEST SENSE, 18 bytes of fixed sense.
class CSCSIGetReadyCommand : public CSCSICommand {
 public:
  static constexpr DWORD REPLY_SIZE = 18;

  CSCSIGetReadyCommand();

  // Sense byte 2 is 0 (the whole byte compared); false without a reply.
  bool isReady() const;
  // Sense byte 2 is 6; false without a reply.
  bool isUnitAttention() const;
};

// TEST UNIT READY, no data; the transport returns the sense when it fails.
class CSCSITestUnitReady : public CSCSICommand {
 public:
  CSCSITestUnitReady();

  // Sense byte 2 is 2 (NOT READY).
  bool isNotReady() const;
};

// READ CAPACITY(10), 8 bytes.
class CSCSIReadCapacityCommand : public CSCSICommand {
 public:
  static constexpr DWORD REPLY_SIZE = 8;

  CSCSIReadCapacityCommand();

  // The reply's fields; the counts are 0 unless all 8 bytes arrived.
  DWORD getLastBlockAddress() const;
  // The reply's block length; 512 when the drive reports 0.
  DWORD getBlockLength() const;
  // Last block address + 1, in the drive's blocks.
  ULONGLONG getSectorCount() const;
  // Blocks x block length / 1024.
  ULONGLONG getCapacityKB() const;
};

// MODE SENSE(10) of the flexible-disk page (5), 38 bytes.
class CSCSIModeSense10Command : public CSCSICommand {
 public:
  static constexpr DWORD REPLY_SIZE = 38;

  CSCSIModeSense10Command();

  // 0 unless the reply reached byte 17.
  BYTE getHeads() const;            // reply byte 12
  BYTE getSectorsPerTrack() const;  // reply byte 13
  WORD getCylinders() const;        // reply bytes 16-17, big-endian
};

// READ(10) of `count` (1 to 255) 512-byte sectors into the caller's buffer.
class CSCSIReadSectorCommand : public CSCSICommand {
 public:
  CSCSIReadSectorCommand(BYTE* data, DWORD firstSector, BYTE count);
};

// WRITE(10) of `count` (1 to 255) 512-byte sectors from the caller's buffer,
// which the transport only reads.
class CSCSIWriteSectorCommand : public CSCSICommand {
 public:
  CSCSIWriteSectorCommand(const BYTE* data, DWORD firstSector, BYTE count);
};

// The older family's CD-image write (0x3B) of `count` 2048-byte blocks from
// the command's own buffer; one object serves a whole image with setLBA.
class CSCSIWriteBufferCommand : public CSCSICommand {
 public:
  CSCSIWriteBufferCommand(DWORD blockAddress, BYTE count);

  void setLBA(DWORD blockAddress);
};

// The older family's raw write (0xAA) of one 2352-byte CD sector from the
// command's own buffer.
class CSCSIWriteCDTrackCommand : public CSCSICommand {
 public:
  CSCSIWriteCDTrackCommand();
};

}  // namespace vorn
