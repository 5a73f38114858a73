/*
 * Builds the two hidden-page transfers: the page number travels in the parameter bytes, while the
 * page moves through the caller's buffer, which must stay valid until the command has run.
 */
#include "commands/KAVHiddenPageCommands.h"

namespace vorn {

CKAVWriteHiddenPageCommand::CKAVWriteHiddenPageCommand(WORD page, BYTE* buffer)
    : CKAVCommand(buffer, BorrowedLength(buffer, KAV_HIDDEN_PAGE_SIZE), CODE, DIRECTION_OUT, NO_LUN) {
  SetParam16(*this, 0, page);
}

CKAVReadHiddenPageCommand::CKAVReadHiddenPageCommand(WORD page, DWORD pageType, BYTE* buffer)
    : CKAVCommand(buffer, BorrowedLength(buffer, KAV_HIDDEN_PAGE_SIZE), CODE, DIRECTION_IN, NO_LUN) {
  SetParam16(*this, 0, page);
  SetParam32(*this, 2, pageType);
}

}  // namespace vorn
