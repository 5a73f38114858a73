/*
 * Maps a session kind to its start command; a value with no case of its own, such as 0, takes the
 * default.
 */
#include "session/SecureSessionContext.h"

#include "commands/KAVSecureSessionCommands.h"

namespace vorn {

CKAVCommand CSecureSessionContext::createInitCommand() const {
  switch (m_kind) {
    case VENDOR_SESSION: return CKAVInitVendorSecSessionCommand();
    case TOKEN_SESSION: return CKAVInitSecSessionEncTokCommand();
    default: return CKAVInitRndTwinsSecSessionCommand();
  }
}

}  // namespace vorn
