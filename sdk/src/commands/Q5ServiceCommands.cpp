/*
 * Asks the drive for one service's record and reads the answer out of the reply bytes. The root
 * getters use fixed offsets from the reply's start, while the record walk reads relative to
 * m_cursor, which the field readers and nextRecord share. A walk reads the current record first
 * and then calls nextRecord, which steps by that record's own length.
 */
#include "commands/Q5ServiceCommands.h"

#include <algorithm>

namespace vorn {

namespace {

constexpr DWORD ID_OFFSET = 0;
constexpr DWORD VERSION_OFFSET = 2;
constexpr DWORD LENGTH_OFFSET = 4;
constexpr DWORD TOTAL_LENGTH_OFFSET = 6;

}  // namespace

CQ5_SD_QueryService_Cmd::CQ5_SD_QueryService_Cmd(WORD serviceId, DWORD replyLength, bool headerFlag)
    : CQ5PrivateCommand(replyLength, CODE, DIRECTION_IN, NO_LUN, 0), m_headerFlag(headerFlag) {
  SetParam16(*this, 0, serviceId);
  SetParam32(*this, 2, replyLength);
  SetParam8(*this, 6, headerFlag ? 1 : 0);
}

LONG CQ5_SD_QueryService_Cmd::getRootVersion() const { return ReplyWord(*this, VERSION_OFFSET); }

LONG CQ5_SD_QueryService_Cmd::getRootServiceWord() const { return ReplyWord(*this, ID_OFFSET); }

LONGLONG CQ5_SD_QueryService_Cmd::getRecordLength() const {
  if (m_headerFlag) {
    return ReplyBytes(*this, TOTAL_LENGTH_OFFSET, 4) ? LONGLONG{ReplyDword(*this, TOTAL_LENGTH_OFFSET)} : -1;
  }
  return ReplyWord(*this, LENGTH_OFFSET);
}

// Without a reply the word is -1, whose bit 0 is set, so this gives LONG_HEADER; both callers turn
// that case away by the missing length.
DWORD CQ5_SD_QueryService_Cmd::specificFieldsOffset() const {
  return (getRootServiceWord() & 1) != 0 ? LONG_HEADER : SHORT_HEADER;
}

LONG CQ5_SD_QueryService_Cmd::getSpecificFieldsSize() const {
  const LONG length = ReplyWord(*this, LENGTH_OFFSET);
  if (length < 0) return -1;
  // A length of 30 with bit 0 set leaves 20 bytes; a length of 4 gives 0, not a negative size.
  return std::max<LONG>(length - static_cast<LONG>(specificFieldsOffset()), 0);
}

std::span<const BYTE> CQ5_SD_QueryService_Cmd::getSpecificFields() const {
  const LONG declared = getSpecificFieldsSize();
  const DWORD offset = specificFieldsOffset();
  // The offset test must precede the unsigned subtraction below, which would wrap for a buffer
  // shorter than the header.
  if (declared <= 0 || getDataSize() <= offset) return {};
  const DWORD held = std::min(static_cast<DWORD>(declared), getDataSize() - offset);
  return {ReplyBytes(*this, offset, held), held};
}

LONG CQ5_SD_QueryService_Cmd::currentField(DWORD offset) {
  // After nextRecord has returned false the cursor is empty, so a reader called then starts again
  // at the root.
  if (!m_cursor) m_cursor = 0;
  return ReplyWord(*this, *m_cursor + offset);
}

LONG CQ5_SD_QueryService_Cmd::getServiceId() { return currentField(ID_OFFSET); }

LONG CQ5_SD_QueryService_Cmd::getServiceVersion() { return currentField(VERSION_OFFSET); }

LONG CQ5_SD_QueryService_Cmd::getServiceRecordLength() { return currentField(LENGTH_OFFSET); }

bool CQ5_SD_QueryService_Cmd::nextRecord() {
  if (!m_cursor) return false;
  const LONG length = getServiceRecordLength();
  const LONGLONG total = getRecordLength();
  // The sum is 64-bit, so it cannot wrap. Without the header flag the total is the root's own
  // length, so the first step from the root already ends the walk.
  const LONGLONG next = LONGLONG{*m_cursor} + length;
  const bool inside = length > 0 && next < total && ReplyBytes(*this, static_cast<DWORD>(next), SHORT_HEADER);
  if (!inside || ReplyWord(*this, static_cast<DWORD>(next) + ID_OFFSET) == 0) {
    m_cursor.reset();
    return false;
  }
  m_cursor = static_cast<DWORD>(next);
  return true;
}

}  // namespace vorn
