// Q5 crypto engine (CE): 3DES-EDE3 ECB of host data and random numbers.
#include <algorithm>
#include <optional>
#include <vector>

#include <cryptopp/des.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>

#include "FirmwareTables.h"

namespace sim {

namespace {

constexpr std::size_t kKeyLength = 24;
constexpr std::size_t kBlock = 8;
// The key and at most 488 bytes of data fit in one command.
constexpr std::uint32_t kMaxProcessed = 488;
constexpr std::uint32_t kRandomLength = 64;

constexpr VendorStatus kStatusBadLength = 2;  // data not whole 8-byte blocks

std::uint16_t lengthParam(const VendorCommand& command) {
  return static_cast<std::uint16_t>(command.params[0] | command.params[1] << 8);
}

// Parameters: bytes 0-1 the length of the data phase, the 24-byte key
// followed by the data. The result waits for 0xE1.
template <bool Encrypt>
VendorStatus process(VendorContext& context, VendorCommand& command) {
  // The host states the length twice, in the parameters and as the actual data phase; a mismatch
  // is refused before the key is read.
  if (lengthParam(command) != command.data.size()) return kStatusBadDataPhase;
  // This cannot wrap below zero because the table rule asks for at least kKeyLength + 1 bytes. A
  // 40-byte data phase leaves 16 bytes, two blocks; one of 25 leaves a single byte and is refused
  // next.
  const std::size_t length = command.data.size() - kKeyLength;
  if (length == 0 || length % kBlock != 0) return kStatusBadLength;
  std::optional<std::vector<std::uint8_t>> result =
      des3Ecb(Encrypt, std::span(command.data).first(kKeyLength), std::span(command.data).subspan(kKeyLength));
  if (!result) return kStatusBadLength;
  // Only a success reaches this line, so a refused command leaves an earlier unread result in
  // place, while a new success replaces it.
  context.firmware.cryptoResult = std::move(result);
  return 0;
}

VendorStatus sendRandom(VendorContext& context, VendorCommand& command) {
  drawRandom(context.firmware, command.data);
  return 0;
}

}  // namespace

// Hands out the waiting result once. The host must ask for exactly its size; a wrong length
// returns early and leaves the result waiting, so the host can ask again.
VendorStatus sendCryptoResult(VendorContext& context, VendorCommand& command) {
  if (lengthParam(command) != command.data.size()) return kStatusBadDataPhase;
  auto& result = context.firmware.cryptoResult;
  if (!result || result->size() != command.data.size()) return kStatusNoResult;
  std::copy(result->begin(), result->end(), command.data.begin());
  result.reset();
  return 0;
}

// Works on whole blocks without padding, so the output is as long as the input. Empty data passes
// the check here, which is why process refuses it beforehand.
std::optional<std::vector<std::uint8_t>> des3Ecb(bool encrypt, std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> data) {
  if (key.size() != kKeyLength || data.size() % kBlock != 0) return std::nullopt;
  std::vector<std::uint8_t> result(data.size());
  try {
    if (encrypt) {
      CryptoPP::ECB_Mode<CryptoPP::DES_EDE3>::Encryption cipher(key.data(), key.size());
      cipher.ProcessData(result.data(), data.data(), data.size());
    } else {
      CryptoPP::ECB_Mode<CryptoPP::DES_EDE3>::Decryption cipher(key.data(), key.size());
      cipher.ProcessData(result.data(), data.data(), data.size());
    }
  } catch (const CryptoPP::Exception&) {
    // Exceptions from Crypto++ end here, so callers only need to test for an empty optional.
    return std::nullopt;
  }
  return result;
}

// Bytes come from the system's generator unless a fixed stream is set, which makes the output
// repeatable. The position lasts between calls and wraps: with a 3-byte stream at position 2, a
// two-byte request gets byte 2, then byte 0, and leaves position 1.
void drawRandom(FirmwareState& firmware, std::span<std::uint8_t> out) {
  if (firmware.randomStream.empty()) {
    CryptoPP::OS_GenerateRandomBlock(false, out.data(), out.size());
    return;
  }
  for (std::uint8_t& byte : out) {
    if (firmware.randomStreamPosition >= firmware.randomStream.size()) firmware.randomStreamPosition = 0;
    byte = firmware.randomStream[firmware.randomStreamPosition++];
  }
}

void addQ5CryptoCommands(VendorTable& table) {
  // Allows 25 to 512 bytes, the key included. Both directions store into the same result slot, so
  // 0xE1 returns whichever ran last with success.
  const DataRule keyAndData = DataRule::outRange(kKeyLength + 1, kKeyLength + kMaxProcessed);
  table.add({0xE0, "CE__3DES_Encrypt_Data", keyAndData, process<true>});
  table.add({0x123, "CE__3DES_Decrypt_Data", keyAndData, process<false>});
  table.add({0xE1, "CE__3DES_Get_Encrypted_Decrypted_Data", DataRule::inRange(1, kMaxProcessed), sendCryptoResult});
  table.add({0xE2, "CE__Generate_Random_Number", DataRule::in(kRandomLength), sendRandom});
}

}  // namespace sim
