/*
 * Fills in the outgoing fields of the auxiliary commands while they are built, and turns raw
 * replies into text once they have run.
 */
#include "commands/Q5AUXCommands.h"

namespace vorn {

namespace {

constexpr DWORD SHORT_VERSION_LENGTH = 6;
constexpr DWORD LONG_VERSION_DIGITS = 7;

}  // namespace

CQ5AUXDetachAttachCmd::CQ5AUXDetachAttachCmd(DWORD a, DWORD b, DWORD c) {
  setNoStatus(true);
  PutData32(*this, 0, a);
  PutData32(*this, 4, b);
  PutData32(*this, 8, c);
}

std::string CQ5_AUX_GetErrorCode_Cmd::getErrorText() const {
  return ReplyText(*this, TEXT_OFFSET, DATA_LENGTH - TEXT_OFFSET);
}

std::wstring CQ5_AUX_GetFwVersion_Cmd::getVersionText() const {
  const BYTE* first = ReplyBytes(*this, 0, 1);
  if (!first) return {};
  // The test is on the character, not on a number: a reply of "612345" stays 612345, while
  // "71234567" becomes 7.1234567.
  if (*first < '7') return WidenDriveText(ReplyText(*this, 0, SHORT_VERSION_LENGTH));
  return WidenDriveText(ReplyText(*this, 0, 1)) + L'.' + WidenDriveText(ReplyText(*this, 1, LONG_VERSION_DIGITS));
}

CQ5_WriteSectorHID_Cmd::CQ5_WriteSectorHID_Cmd(const BYTE* sector, DWORD sectorNumber, BYTE lun)
    : CQ5PrivateCommand(const_cast<BYTE*>(sector), BorrowedLength(sector, SECTOR_BYTES), CODE, DIRECTION_OUT,
                        NO_LUN, 0) {
  // The domain travels as a parameter; the command's own LUN byte stays NO_LUN.
  SetParam8(*this, 0, lun);
  setLBA(sectorNumber);
}

}  // namespace vorn
