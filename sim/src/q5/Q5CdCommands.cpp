// Q5 CD domain commands (CD): the lock with the owner's key, the unlock and
// the write.
#include <algorithm>

#include "FirmwareTables.h"
#include "SessionFirmware.h"
#include "sim/Lun.h"

namespace sim {

namespace {

constexpr std::uint32_t kCdBlock = 2048;
constexpr std::uint32_t kMaxBlocksPerWrite = 64;

// Error bits of the lock.
constexpr VendorStatus kNoCdDomain = 1;
constexpr VendorStatus kAlreadyLocked = 2;
constexpr VendorStatus kOwnerKeyStorage = 4;
// Error bit of the unlock.
constexpr VendorStatus kNoOwnerSession = 1;
// Error bits of the CD write (1, a locked CD outside its owner's session,
// comes from the guard).
constexpr VendorStatus kDomainIsNotCd = 2;
constexpr VendorStatus kOutOfCdArea = 4;

std::uint32_t be32(const std::array<std::uint8_t, kQ5ParamCount>& p, std::size_t at) {
  return static_cast<std::uint32_t>(p[at]) << 24 | static_cast<std::uint32_t>(p[at + 1]) << 16 |
         static_cast<std::uint32_t>(p[at + 2]) << 8 | p[at + 3];
}

// The CD domain that parameter byte 0 names (its table index, which is its
// LUN), or null.
Lun* cdDomain(VendorContext& context, const VendorCommand& command) {
  const std::uint8_t lun = command.params[0];
  return lun < context.luns.size() && context.luns[lun].kind() == LunKind::Cd ? &context.luns[lun] : nullptr;
}

// Parameter byte 0 the CD; the data phase the owner's modulus and exponent
// (64 bytes each). Sets the domain's lock bit.
VendorStatus lockCd(VendorContext& context, VendorCommand& command) {
  if (!cdDomain(context, command)) return kNoCdDomain;
  const std::uint8_t lun = command.params[0];
  Domain& domain = context.firmware.domains[lun];
  if (domain.flags & kDomainCdLocked) return kAlreadyLocked;
  if (context.firmware.cdLockFailure) return kOwnerKeyStorage;
  RsaPublicKey owner;
  std::copy_n(command.data.begin(), kRsaBlock, owner.modulus.begin());
  std::copy_n(command.data.begin() + kRsaBlock, kRsaBlock, owner.exponent.begin());
  context.firmware.cdOwnerKeys[lun] = owner;
  domain.flags |= kDomainCdLocked;
  return 0;
}

// Parameter byte 0 the CD; only inside its owner's session.
VendorStatus unlockCd(VendorContext& context, VendorCommand& command) {
  const std::uint8_t lun = command.params[0];
  const DriveSession& session = context.firmware.session;
  if (!cdDomain(context, command) || !session.open || session.kind != SessionKind::CdOwners || session.lun != lun)
    return kNoOwnerSession;
  context.firmware.cdOwnerKeys.erase(lun);
  context.firmware.domains[lun].flags &= static_cast<std::uint16_t>(~kDomainCdLocked);
  return 0;
}

// Parameters: byte 0 the CD LUN, bytes 1-4 the first block, bytes 5-8 the
// block count (both big-endian); the data phase holds exactly those blocks.
// A write leaves a unit attention on a CD that is present.
VendorStatus writeBuffer(VendorContext& context, VendorCommand& command) {
  const std::uint64_t first = be32(command.params, 1);
  const std::uint64_t count = be32(command.params, 5);
  if (count * kCdBlock != command.data.size()) return kStatusBadDataPhase;
  Lun* cd = cdDomain(context, command);
  if (!cd) return kDomainIsNotCd;
  if (first > cd->blocks() || count > cd->blocks() - first) return kOutOfCdArea;
  if (!cd->store().write(first * kCdBlock, command.data)) return kOutOfCdArea;
  if (cd->readyState() != ReadyState::NotReady) cd->raiseUnitAttention();
  return 0;
}

}  // namespace

void addQ5CdCommands(VendorTable& table) {
  table.add({0x40, "CD__Lock", DataRule::out(2 * kRsaBlock), lockCd});
  table.add({0x41, "CD__Unlock", DataRule::none(), unlockCd, {SessionGuardKind::Handshake}});
  table.add({0x42, "CD__WriteBuffer", DataRule::outRange(kCdBlock, kMaxBlocksPerWrite * kCdBlock), writeBuffer,
             {SessionGuardKind::CdOwners}});
}

}  // namespace sim
