// The secure session as both families' firmware runs it: the handshake steps
// the families share, the session cipher and the guard of protected
// commands. Handlers run under the drive's command lock.
#pragma once

#include <cstdint>
#include <span>

#include "sim/DriveSession.h"
#include "sim/VendorTable.h"

namespace sim {

// Error bits of the session commands.
inline constexpr VendorStatus kStatusSessionOrder = 1;   // a step out of order
inline constexpr VendorStatus kStatusSessionProof = 2;   // a proof that does not check

// The device key, made with `exponent` on first need.
const DeviceKey& ensureDeviceKey(DriveSession& session, std::uint32_t exponent);
// The older family's exponent from the firmware text: 3 from "4.3" on, else 65537.
std::uint32_t kavExponent(const Identity& identity);
RsaNumber numberOf(std::uint32_t value);

// Fills the primes and CRT parts of a key from its modulus and exponents; throws
// std::invalid_argument for numbers that are no RSA key.
void completeDeviceKey(DeviceKey& key);

// x^e mod n on 64-byte numbers.
RsaNumber modPow(const RsaNumber& x, const RsaNumber& e, const RsaNumber& n);

// The handshake after the public keys, on 64-byte data phases.
VendorStatus takeHostChallenge(VendorContext& context, VendorCommand& command);
VendorStatus answerHostChallenge(VendorContext& context, VendorCommand& command);
VendorStatus sendDeviceChallenge(VendorContext& context, VendorCommand& command);
VendorStatus checkHostProof(VendorContext& context, VendorCommand& command);
VendorStatus takeHostSecret(VendorContext& context, VendorCommand& command);
// Opens the session: secret = host secret XOR the drive's.
VendorStatus sendDeviceSecret(VendorContext& context, VendorCommand& command);
// Ends any session, also without one.
VendorStatus endSession(VendorContext& context, VendorCommand& command);

// Adds a handshake handler (64-byte data, never ciphered).
void addHandshake(VendorTable& table, std::uint16_t code, const char* name, DataRule data,
                  std::function<VendorStatus(VendorContext&, VendorCommand&)> run);

// AES-128 ECB in place under the 16 bytes at `key`, whole blocks; a tail
// stays as it is.
void aes128Ecb(const std::uint8_t* key, std::span<std::uint8_t> data, bool decipher);

// The handler's run with its guard applied.
VendorStatus runGuarded(const VendorHandler& handler, VendorContext& context, VendorCommand& command);

}  // namespace sim
