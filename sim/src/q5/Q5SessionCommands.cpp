// Q5 secure-session commands (0x81-0x8B).
#include <algorithm>

#include "FirmwareTables.h"
#include "SessionFirmware.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint32_t kExponent = 65537;

VendorStatus sendDeviceKey(VendorContext& context, VendorCommand& command) {
  DriveSession& session = context.firmware.session;
  const RsaPublicKey& key = ensureDeviceKey(session, kExponent).publicKey;
  const RsaNumber& modulus = session.knobs.advertisedModulus.value_or(key.modulus);
  const RsaNumber& exponent = session.knobs.advertisedExponent.value_or(key.exponent);
  std::copy(modulus.begin(), modulus.end(), command.data.begin());
  std::copy(exponent.begin(), exponent.end(), command.data.begin() + kRsaBlock);
  return 0;
}

// A new host key ends whatever session was open: a holder that died cannot
// keep the drive.
VendorStatus takeHostKey(VendorContext& context, VendorCommand& command) {
  DriveSession& session = context.firmware.session;
  session.end();
  RsaPublicKey key;
  std::copy_n(command.data.begin(), kRsaBlock, key.modulus.begin());
  std::copy_n(command.data.begin() + kRsaBlock, kRsaBlock, key.exponent.begin());
  session.hostKey = key;
  return 0;
}

VendorStatus sendSessionType(VendorContext& context, VendorCommand& command) {
  std::fill(command.data.begin(), command.data.end(), 0);
  putLe16(command.data, 0, context.firmware.session.reportedType());
  return 0;
}

// Error bits of the start (1, no open session, is the order's).
constexpr VendorStatus kNoRemovableDomain = 2;
constexpr VendorStatus kCdNotLocked = 4;
constexpr VendorStatus kOwnerKeyDiffers = 8;

// Parameters: byte 0 the LUN, bytes 1-4 the type. Type 2 on a locked CD whose
// owner key is the host's, type 3 on a removable domain (with or without a
// private area); another type as a CD that is not locked.
VendorStatus startSession(VendorContext& context, VendorCommand& command) {
  DriveSession& session = context.firmware.session;
  if (!session.open) return kStatusSessionOrder;
  const std::uint8_t lun = command.params[0];
  const std::uint32_t type = paramLe32(command.params, 1);
  const bool exists = lun < context.luns.size();
  if (type == 3) {
    if (!exists || context.luns[lun].kind() != LunKind::Removable) return kNoRemovableDomain;
    session.kind = SessionKind::PrivateArea;
  } else {
    const bool locked = type == 2 && exists && context.luns[lun].kind() == LunKind::Cd &&
                        (context.firmware.domains[lun].flags & kDomainCdLocked);
    if (!locked) return kCdNotLocked;
    const auto owner = context.firmware.cdOwnerKeys.find(lun);
    if (owner == context.firmware.cdOwnerKeys.end() || !session.hostKey || owner->second != *session.hostKey)
      return kOwnerKeyDiffers;
    session.kind = SessionKind::CdOwners;
  }
  session.lun = lun;
  return 0;
}

}  // namespace

void addQ5SessionCommands(VendorTable& table) {
  addHandshake(table, 0x81, "PSS__RSA_GetDevicePublicKey", DataRule::in(2 * kRsaBlock), sendDeviceKey);
  addHandshake(table, 0x82, "PSS__RSA_SetHostPublicKey", DataRule::out(2 * kRsaBlock), takeHostKey);
  addHandshake(table, 0x83, "PSS__RSA_SetHostRandomChallenge", DataRule::out(kRsaBlock), takeHostChallenge);
  addHandshake(table, 0x84, "PSS__RSA_VerifyDevicePublicKey", DataRule::in(kRsaBlock), answerHostChallenge);
  addHandshake(table, 0x85, "PSS__RSA_GetDeviceRandomChallenge", DataRule::in(kRsaBlock), sendDeviceChallenge);
  addHandshake(table, 0x86, "PSS__RSA_VerifyHostPublicKey", DataRule::out(kRsaBlock), checkHostProof);
  addHandshake(table, 0x87, "PSS__RSA_SetHostSecretNumber", DataRule::out(kRsaBlock), takeHostSecret);
  addHandshake(table, 0x88, "PSS__RSA_GetDeviceSecretNumber", DataRule::in(kRsaBlock), sendDeviceSecret);
  addHandshake(table, 0x89, "PSS__TerminateSecureSession", DataRule::none(), endSession);
  addHandshake(table, 0x8A, "PSS__GetSecureSessionType", DataRule::in(4), sendSessionType);
  addHandshake(table, 0x8B, "PSS__StartSecureSession", DataRule::none(), startSession);
}

}  // namespace sim
