// KAV crypto commands: random numbers and the encryption-token engine
// (3DES-EDE3 ECB under the host's 24-byte key).
#include <optional>
#include <vector>

#include "FirmwareTables.h"

namespace sim {

namespace {

constexpr std::uint32_t kRandomLength = 64;
constexpr std::size_t kTokenKeyLength = 24;
constexpr std::uint32_t kTokenChunk = 512;

// Error bits of the token engine.
constexpr VendorStatus kStatusBadOperation = 1;  // neither 0 nor 1
constexpr VendorStatus kStatusBadChunk = 2;      // not whole 8-byte blocks

VendorStatus sendRandom(VendorContext& context, VendorCommand& command) {
  drawRandom(context.firmware, command.data);
  return 0;
}

std::uint16_t paramLe16(const VendorCommand& command, std::size_t at) {
  return static_cast<std::uint16_t>(command.params[at] | command.params[at + 1] << 8);
}

// Parameters: bytes 0-1 the operation (1 enciphers, 0 deciphers), 2-3 the
// chunk's length; data the key, then the chunk. The result waits for 0x117.
VendorStatus processToken(VendorContext& context, VendorCommand& command) {
  if (paramLe16(command, 2) != command.data.size() - kTokenKeyLength) return kStatusBadDataPhase;
  const std::uint16_t operation = paramLe16(command, 0);
  if (operation > 1) return kStatusBadOperation;
  const std::span<const std::uint8_t> data = command.data;
  std::optional<std::vector<std::uint8_t>> result =
      des3Ecb(operation == 1, data.first(kTokenKeyLength), data.subspan(kTokenKeyLength));
  if (!result) return kStatusBadChunk;
  context.firmware.cryptoResult = std::move(result);
  return 0;
}

}  // namespace

void addKavCryptoCommands(VendorTable& table) {
  table.add({0x307, "GenRandomNumber", DataRule::in(kRandomLength), sendRandom});
  table.add({0x116, "EncryptionToken", DataRule::outRange(kTokenKeyLength + 1, kTokenKeyLength + kTokenChunk),
             processToken});
  table.add({0x117, "ReadEncryptionToken", DataRule::inRange(1, kTokenChunk), sendCryptoResult});
}

}  // namespace sim
