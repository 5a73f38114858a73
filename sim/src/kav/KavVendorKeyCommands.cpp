// KAV vendor key commands: the key that guards the CD, its removal inside
// the vendor session and the drive's K2 key.
#include <algorithm>

#include "FirmwareTables.h"
#include "KavAreas.h"
#include "SessionFirmware.h"

namespace sim {

namespace {

constexpr std::uint32_t kK2Length = 16;

constexpr VendorStatus kStatusNoCd = 1;
constexpr VendorStatus kStatusKeySet = 2;
constexpr VendorStatus kStatusNoKey = 1;
constexpr VendorStatus kStatusNoVendorSession = 1;

// The 64 key bytes, in mode 1 or 2 while no key is set.
VendorStatus setVendorKey(VendorContext& context, VendorCommand& command) {
  KavLayout& layout = context.firmware.kavLayout;
  if (!kavHasCd(context.firmware)) return kStatusNoCd;
  if (layout.vendorKey) return kStatusKeySet;
  RsaNumber key{};
  std::copy_n(command.data.begin(), key.size(), key.begin());
  layout.vendorKey = key;
  return 0;
}

VendorStatus clearVendorKey(VendorContext& context, VendorCommand&) {
  KavLayout& layout = context.firmware.kavLayout;
  if (!layout.vendorKey) return kStatusNoKey;
  layout.vendorKey.reset();
  return 0;
}

// K2 enciphered under the vendor session's key.
VendorStatus getDeviceK2Key(VendorContext& context, VendorCommand& command) {
  const DriveSession& session = context.firmware.session;
  if (!session.open || session.kind != SessionKind::KavVendor) return kStatusNoVendorSession;
  std::copy(context.firmware.kavSizing.k2.begin(), context.firmware.kavSizing.k2.end(), command.data.begin());
  aes128Ecb(session.secret.data(), command.data, false);
  return 0;
}

}  // namespace

void addKavVendorKeyCommands(VendorTable& table) {
  table.add({0x350, "SetVendorKey", DataRule::out(kRsaBlock), setVendorKey});
  table.add({0x351, "ClearVendorKey", DataRule::none(), clearVendorKey, {SessionGuardKind::KavVendor}});
  table.add({0x400, "GetDeviceK2Key", DataRule::in(kK2Length), getDeviceK2Key});
}

}  // namespace sim
