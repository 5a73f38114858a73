// The platform family's RSA secure-session commands (0x81-0x8B): every block
// is 64 bytes. Secrets and challenge answers are wiped with their commands.
#pragma once

#include <windows.h>

#include "commands/Q5Commands.h"

namespace vorn {


// 0x81: the drive's public key in: modulus (bytes 0-63), exponent (64-127).
class CQ5PSSRSAGetDevicePublicKeyCmd : public TQ5Command<0x81, 2 * Q5_RSA_BLOCK_SIZE, DIRECTION_IN> {
 public:
  // Null without a whole reply.
  const BYTE* getModulus() const { return ReplyBytes(*this, 0, Q5_RSA_BLOCK_SIZE); }
  const BYTE* getExponent() const { return ReplyBytes(*this, Q5_RSA_BLOCK_SIZE, Q5_RSA_BLOCK_SIZE); }
};

// 0x82: the host's public key out: modulus (0-63), exponent (64-127).
class CQ5PSSRSASetHostPublicKeyCmd : public TQ5Command<0x82, 2 * Q5_RSA_BLOCK_SIZE, DIRECTION_OUT> {
 public:
  CQ5PSSRSASetHostPublicKeyCmd(const BYTE* hostKeyModulus, const BYTE* hostKeyExponent);
};

// A 64-byte block out, copied from the caller.
template <WORD Code>
class TQ5RsaBlockOutCmd : public TWipedCommand<TQ5Command<Code, Q5_RSA_BLOCK_SIZE, DIRECTION_OUT>> {
 protected:
  explicit TQ5RsaBlockOutCmd(const BYTE* block) { PutData(*this, 0, block, Q5_RSA_BLOCK_SIZE); }
};

// A 64-byte block in.
template <WORD Code>
class TQ5RsaBlockInCmd : public TWipedCommand<TQ5Command<Code, Q5_RSA_BLOCK_SIZE, DIRECTION_IN>> {
 public:
  // Null without a whole reply.
  const BYTE* getBlock() const { return ReplyBytes(*this, 0, Q5_RSA_BLOCK_SIZE); }
};

// 0x83: the host's challenge out.
class CQ5PSSRSASetHostRandomChallengeCmd : public TQ5RsaBlockOutCmd<0x83> {
 public:
  explicit CQ5PSSRSASetHostRandomChallengeCmd(const BYTE* hostRandomChallenge);
};

// 0x84: the drive's answer to the host's challenge in.
using CQ5PSSRSAVerifyDevicePublicKeyCmd = TQ5RsaBlockInCmd<0x84>;
// 0x85: the drive's challenge in.
using CQ5PSSRSAGetDeviceRandomChallengeCmd = TQ5RsaBlockInCmd<0x85>;

// 0x86: the host's answer to the drive's challenge out.
class CQ5PSSRSAVerifyHostPublicKeyCmd : public TQ5RsaBlockOutCmd<0x86> {
 public:
  explicit CQ5PSSRSAVerifyHostPublicKeyCmd(const BYTE* pDeviceRandomChallenge);
};

// 0x87: the host's secret, enciphered under the drive's key, out.
class CQ5PSSRSASetHostSecretNumberCmd : public TQ5RsaBlockOutCmd<0x87> {
 public:
  explicit CQ5PSSRSASetHostSecretNumberCmd(const BYTE* pHostSecureNumber);
};

// 0x88: the drive's secret, enciphered under the host's key, in.
using CQ5PSSRSAGetDeviceSecretNumberCmd = TQ5RsaBlockInCmd<0x88>;

// 0x89: ends the secure session.
using CQ5PSSTerminateSecureSessionCmd = TQ5Command<0x89, 0, DIRECTION_NONE>;

// 0x8A: the session type in (4 bytes).
class CQ5PSSGetSecureSessionTypeCmd : public TQ5Command<0x8A, 4, DIRECTION_IN> {
 public:
  // The first 16-bit little-endian value; -1 without a reply.
  LONG getSessionType() const { return ReplyWord(*this, 0); }
};

// Session types of 0x8B.
inline constexpr DWORD SECURE_SESSION_CD_OWNERS = 2;
inline constexpr DWORD SECURE_SESSION_PRIVATE_AREA = 3;

// 0x8B: starts a session of a type on a LUN. Parameters: byte 0 the LUN,
// bytes 1-4 the type.
class CPSSStartSecureSessionCmd : public TQ5Command<0x8B, 0, DIRECTION_NONE> {
 public:
  CPSSStartSecureSessionCmd(BYTE lun, DWORD sessionType);

  DWORD getSessionType() const { return m_sessionType; }
  BYTE getSessionLun() const { return getParams()[0]; }

 private:
  DWORD m_sessionType;
};

class CQ5PSSStartCDOwnersSecureSessionCmd : public CPSSStartSecureSessionCmd {
 public:
  explicit CQ5PSSStartCDOwnersSecureSessionCmd(BYTE lun) : CPSSStartSecureSessionCmd(lun, SECURE_SESSION_CD_OWNERS) {}
};

class CQ5PSSStartPrivateAreaSecureSessionCmd : public CPSSStartSecureSessionCmd {
 public:
  explicit CQ5PSSStartPrivateAreaSecureSessionCmd(BYTE lun)
      : CPSSStartSecureSessionCmd(lun, SECURE_SESSION_PRIVATE_AREA) {}
};

}  // namespace vorn
