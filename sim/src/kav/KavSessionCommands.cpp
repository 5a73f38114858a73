// KAV secure-session commands (0x101-0x109) and the commands that set an
// open session's kind.
#include <algorithm>

#include "FirmwareTables.h"
#include "SessionFirmware.h"

namespace sim {

namespace {

VendorStatus sendDeviceModulus(VendorContext& context, VendorCommand& command) {
  DriveSession& session = context.firmware.session;
  const RsaPublicKey& key = ensureDeviceKey(session, kavExponent(context.identity)).publicKey;
  const RsaNumber& modulus = session.knobs.advertisedModulus.value_or(key.modulus);
  std::copy(modulus.begin(), modulus.end(), command.data.begin());
  return 0;
}

// Outside a handshake too (the crypto service's challenge): the key is made
// on first need.
VendorStatus answerChallenge(VendorContext& context, VendorCommand& command) {
  ensureDeviceKey(context.firmware.session, kavExponent(context.identity));
  return answerHostChallenge(context, command);
}

// Both sides use the firmware's exponent. A new host key ends any session.
VendorStatus takeHostModulus(VendorContext& context, VendorCommand& command) {
  DriveSession& session = context.firmware.session;
  session.end();
  RsaPublicKey key;
  std::copy_n(command.data.begin(), kRsaBlock, key.modulus.begin());
  key.exponent = numberOf(kavExponent(context.identity));
  session.hostKey = key;
  return 0;
}

std::function<VendorStatus(VendorContext&, VendorCommand&)> setKind(SessionKind kind) {
  return [kind](VendorContext& context, VendorCommand&) -> VendorStatus {
    DriveSession& session = context.firmware.session;
    if (!session.open) return kStatusSessionOrder;
    session.kind = kind;
    return 0;
  };
}

// Under a vendor key only a session whose host key is that key becomes the
// vendor session.
VendorStatus startVendorSession(VendorContext& context, VendorCommand&) {
  DriveSession& session = context.firmware.session;
  if (!session.open) return kStatusSessionOrder;
  const auto& key = context.firmware.kavLayout.vendorKey;
  if (key && (!session.hostKey || session.hostKey->modulus != *key)) return kStatusSessionProof;
  session.kind = SessionKind::KavVendor;
  return 0;
}

}  // namespace

void addKavSessionCommands(VendorTable& table) {
  addHandshake(table, 0x101, "GetPublicKey", DataRule::in(kRsaBlock), sendDeviceModulus);
  addHandshake(table, 0x102, "VerifyWebPublicKey", DataRule::out(kRsaBlock), takeHostModulus);
  addHandshake(table, 0x103, "SetRandomChallenge", DataRule::out(kRsaBlock), takeHostChallenge);
  addHandshake(table, 0x104, "GetWebRandomChallenge", DataRule::in(kRsaBlock), answerChallenge);
  addHandshake(table, 0x105, "GenRandomChallenge", DataRule::in(kRsaBlock), sendDeviceChallenge);
  addHandshake(table, 0x106, "VerifyRandomChallenge", DataRule::out(kRsaBlock), checkHostProof);
  addHandshake(table, 0x107, "SetRandomNumber", DataRule::out(kRsaBlock), takeHostSecret);
  addHandshake(table, 0x108, "GetKavRandomNumber", DataRule::in(kRsaBlock), sendDeviceSecret);
  addHandshake(table, 0x109, "TerminateEncSession", DataRule::none(), endSession);
  addHandshake(table, 0xBB8, "InitVendorSecSession", DataRule::none(), startVendorSession);
  addHandshake(table, 0x110, "InitSecSessionEncTok", DataRule::none(), setKind(SessionKind::KavToken));
  addHandshake(table, 0x352, "InitRndTwinsSecSession", DataRule::none(), setKind(SessionKind::KavTwins));
}

}  // namespace sim
