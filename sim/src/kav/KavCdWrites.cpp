/*
 * Decides whether a CD write may go ahead while a vendor key is set, and prepares its data with
 * the session key.
 */
#include "KavCdWrites.h"

#include "FirmwareTables.h"
#include "SessionFirmware.h"

namespace sim {

namespace {

constexpr std::uint8_t kWriteBuffer = 0x3B;
constexpr std::uint8_t kWriteCdTrack = 0xAA;
constexpr double kK2Firmware = 5.0;

}  // namespace

bool isKavCdWrite(std::uint8_t opcode) { return opcode == kWriteBuffer || opcode == kWriteCdTrack; }

std::optional<Sense> guardKavCdWrite(const Identity& identity, const FirmwareState& firmware, std::uint8_t opcode,
                                     std::span<const std::uint8_t> data, std::vector<std::uint8_t>& plain) {
  // Cleared first, so an empty `plain` after any return means that nothing was deciphered.
  plain.clear();
  if (!firmware.kavLayout.vendorKey) return std::nullopt;
  const DriveSession& session = firmware.session;
  // Comes before the opcode test, so a CD track write needs the vendor session too, although its
  // data is not deciphered.
  if (!session.open || session.kind != SessionKind::KavVendor) return sense::writeProtected();
  if (opcode != kWriteBuffer || data.empty()) return std::nullopt;
  plain.assign(data.begin(), data.end());
  if (firmwareAtLeast(identity, kK2Firmware)) {
    aes128Ecb(session.secret.data(), plain, false);
    aes128Ecb(firmware.kavSizing.k2.data(), plain, true);
  } else {
    aes128Ecb(session.secret.data(), plain, true);
  }
  return std::nullopt;
}

}  // namespace sim
