/*
 * Fills in the page number, password and content of the hidden-area commands. Page content to be
 * written is copied into the command, whereas the plain page read borrows the caller's buffer, so
 * that buffer must stay alive until the command has run.
 */
#include "commands/Q5HiddenAreaCommands.h"

#include "logger/Log.h"

namespace vorn {

namespace {

// Shared by the four commands that carry a password. The 2 page bytes and 7 password bytes fill
// the 9-byte parameter block exactly, so there is no room for another parameter.
void setPageAndPassword(CPrivateCommand& command, WORD page, const BYTE* password) {
  SetParam16(command, 0, page);
  SetParamBytes(command, 2, password, Q5_HA_PASSWORD_SIZE);
}

}  // namespace

CQ5HAWritePageCmd::CQ5HAWritePageCmd(WORD page, const BYTE* pPageContent) {
  kav_assert(pPageContent != NULL);
  SetParam16(*this, 0, page);
  PutData(*this, 0, pPageContent, Q5_HA_PAGE_SIZE);
}

CQ5HAReadPageCmd::CQ5HAReadPageCmd(WORD page, DWORD pageType, BYTE* buffer)
    : CQ5PrivateCommand(buffer, BorrowedLength(buffer, Q5_HA_PAGE_SIZE), CODE, DIRECTION_IN, NO_LUN, 0) {
  kav_assert(buffer != NULL);
  SetParam16(*this, 0, page);
  SetParam32(*this, 2, pageType);
}

CQ5HAWriteProtectedPageCmd::CQ5HAWriteProtectedPageCmd(WORD page, const BYTE* pPassword,
                                                       const BYTE* pPageContent) {
  kav_assert(pPassword != NULL);
  kav_assert(pPageContent != NULL);
  setPageAndPassword(*this, page, pPassword);
  PutData(*this, 0, pPageContent, Q5_HA_PAGE_SIZE);
}

CQ5HAReadProtectedPageCmd::CQ5HAReadProtectedPageCmd(WORD page, const BYTE* pPassword) {
  kav_assert(pPassword != NULL);
  setPageAndPassword(*this, page, pPassword);
}

CQ5HASetWritePasswordCmd::CQ5HASetWritePasswordCmd(WORD value, const BYTE* pPassword) {
  kav_assert(pPassword != NULL);
  setPageAndPassword(*this, value, pPassword);
}

CQ5HASetReadPasswordCmd::CQ5HASetReadPasswordCmd(WORD value, const BYTE* password) {
  // Null is an accepted password here, hence no check.
  setPageAndPassword(*this, value, password);
}

}  // namespace vorn
