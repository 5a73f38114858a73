/*
 * Loads the host's key, challenge, answer and secret into the session commands as 64-byte blocks,
 * and sets the LUN and type that start a session.
 */
#include "commands/Q5SecureSessionCommands.h"

#include <cstddef>

#include "logger/Log.h"

namespace vorn {

CQ5PSSRSASetHostPublicKeyCmd::CQ5PSSRSASetHostPublicKeyCmd(const BYTE* hostKeyModulus, const BYTE* hostKeyExponent) {
  kav_assert(hostKeyModulus != NULL);
  kav_assert(hostKeyExponent != NULL);
  PutData(*this, 0, hostKeyModulus, Q5_RSA_BLOCK_SIZE);
  PutData(*this, Q5_RSA_BLOCK_SIZE, hostKeyExponent, Q5_RSA_BLOCK_SIZE);
}

CQ5PSSRSASetHostRandomChallengeCmd::CQ5PSSRSASetHostRandomChallengeCmd(const BYTE* hostRandomChallenge)
    : TQ5RsaBlockOutCmd(hostRandomChallenge) {
  // The base constructor has already done the copy step, so this check reports a null block after
  // it, not before.
  kav_assert(hostRandomChallenge != NULL);
}

CQ5PSSRSAVerifyHostPublicKeyCmd::CQ5PSSRSAVerifyHostPublicKeyCmd(const BYTE* pDeviceRandomChallenge)
    : TQ5RsaBlockOutCmd(pDeviceRandomChallenge) {
  kav_assert(pDeviceRandomChallenge != NULL);
}

CQ5PSSRSASetHostSecretNumberCmd::CQ5PSSRSASetHostSecretNumberCmd(const BYTE* pHostSecureNumber)
    : TQ5RsaBlockOutCmd(pHostSecureNumber) {
  kav_assert(pHostSecureNumber != NULL);
}

// The type is held twice, in parameter bytes 1-4 and in the member that getSessionType returns;
// later changes to the parameters do not reach the member.
CPSSStartSecureSessionCmd::CPSSStartSecureSessionCmd(BYTE lun, DWORD sessionType) : m_sessionType(sessionType) {
  SetParam8(*this, 0, lun);
  SetParam32(*this, 1, sessionType);
}

}  // namespace vorn
