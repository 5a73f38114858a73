// The platform family's service-discovery command (SD).
#pragma once

#include <optional>
#include <span>
#include <windows.h>

#include "commands/Q5Commands.h"

namespace vorn {

// 0x00: the record of one service, `replyLength` bytes in. Parameters: bytes
// 0-1 the service id, 2-5 the reply length, 6 the header flag (1 asks for the
// long header, whose 32-bit field at byte 6 is the length of the listing of
// records that follows from the reply's start).
//
// A record: 16-bit service id, version and record length at offsets 0, 2
// and 4. The walk goes from the reply's first record (the root) by record
// lengths and never leaves the reply.
class CQ5_SD_QueryService_Cmd : public CQ5PrivateCommand {
 public:
  static constexpr WORD CODE = 0x00;
  static constexpr DWORD SHORT_HEADER = 6;
  static constexpr DWORD LONG_HEADER = 10;

  CQ5_SD_QueryService_Cmd(WORD serviceId, DWORD replyLength, bool headerFlag);

  // Reply bytes 2-3; -1 without them.
  LONG getRootVersion() const;
  // Reply bytes 0-1, whose bit 0 selects the header size of the
  // service-specific fields; -1 without them.
  LONG getRootServiceWord() const;
  // With the header flag the 32-bit value at byte 6, else the 16-bit value
  // at byte 4; -1 without it.
  LONGLONG getRecordLength() const;

  // The size of the service-specific fields that the record declares: its
  // 16-bit length (byte 4) less the header (10 bytes when bit 0 of bytes 0-1
  // is set, else 6), 0 when shorter than the header; -1 without a reply.
  LONG getSpecificFieldsSize() const;
  // Those of the declared fields that this reply holds (empty without them).
  std::span<const BYTE> getSpecificFields() const;

  // The record walk. firstRecord places the cursor on the reply's first
  // record; the three readers read the current record (placing the cursor
  // on the first when none is current) and answer -1 when the reply does
  // not hold the field.
  void firstRecord() { m_cursor = 0; }
  LONG getServiceId();
  LONG getServiceVersion();
  LONG getServiceRecordLength();
  // Steps over the current record. True while the next record begins less
  // than getRecordLength() bytes from the start, its header lies inside the
  // reply and its service id is not 0. Otherwise, and for a record whose
  // length is 0, the cursor is cleared and the answer is false.
  bool nextRecord();

 private:
  LONG currentField(DWORD offset);
  DWORD specificFieldsOffset() const;

  bool m_headerFlag;
  std::optional<DWORD> m_cursor;
};

}  // namespace vorn
