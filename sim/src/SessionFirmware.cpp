/*
 * Runs the key exchange that opens a drive session, then applies that session to vendor commands.
 * The steps work on one DriveSession: the host's challenge is stored and answered with the device
 * key, the drive's own challenge goes out and its proof is checked with the host key, and two
 * exchanged secrets are XORed into the session secret. A step that lacks what an earlier one
 * leaves behind returns kStatusSessionOrder, so the host has to keep the order. After that,
 * runGuarded has guardVerdict decide whether a command runs plain, runs with its data phase
 * ciphered, or is turned down.
 */
#include "SessionFirmware.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>
#include <cryptopp/aes.h>
#include <cryptopp/modes.h>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>

#include "ModularPower.h"
#include "kav/KavAreas.h"
#include "sim/Lun.h"

namespace sim {

namespace {

CryptoPP::Integer decode(const RsaNumber& number) {
  return CryptoPP::Integer(number.data(), number.size(), CryptoPP::Integer::UNSIGNED, CryptoPP::LITTLE_ENDIAN_ORDER);
}

// Byte 0 is the least significant, matching decode. GetByte gives 0 past the value's end, so 65537
// becomes 01 00 01 and then zeros.
RsaNumber encode(const CryptoPP::Integer& value) {
  RsaNumber number{};
  for (std::size_t i = 0; i < number.size(); ++i) number[i] = value.GetByte(i);
  return number;
}

// A data phase shorter than the number leaves the high bytes zero; a longer one is cut.
RsaNumber block(const VendorCommand& command) {
  RsaNumber number{};
  std::copy_n(command.data.begin(), std::min(command.data.size(), number.size()), number.begin());
  return number;
}

void put(VendorCommand& command, const RsaNumber& number) {
  std::copy_n(number.begin(), std::min(command.data.size(), number.size()), command.data.begin());
}

// The braces fill DeviceKey by position and most values share one type, so a swapped pair would
// still compile.
DeviceKey keyOf(const CryptoPP::InvertibleRSAFunction& key) {
  return DeviceKey{{encode(key.GetModulus()), encode(key.GetPublicExponent())},
                   encode(key.GetPrivateExponent()),
                   encode(key.GetPrime1()),
                   encode(key.GetPrime2()),
                   encode(key.GetModPrime1PrivateExponent()),
                   encode(key.GetModPrime2PrivateExponent()),
                   encode(key.GetMultiplicativeInverseOfPrime2ModPrime1())};
}

// A number below 2^511 from the host's generator.
RsaNumber randomNumber() {
  RsaNumber number{};
  CryptoPP::OS_GenerateRandomBlock(false, number.data(), number.size());
  // Clearing the top bit keeps the number below a 512-bit modulus whose top bit is set, so the RSA
  // power can be undone without losing a reduction.
  number[kRsaBlock - 1] &= 0x7F;
  return number;
}

// Ciphers the guard's window under the first 16 bytes of the secret. With 100 bytes of data,
// offset 8 and length 512, the window is 92 bytes and aes128Ecb changes 80 of them.
void cipher(const RsaNumber& secret, std::span<std::uint8_t> data, const SessionGuard& guard, bool decipher) {
  // Leaving here also keeps the subtraction below from wrapping around.
  if (guard.offset >= data.size()) return;
  const std::size_t length = std::min<std::size_t>(guard.length, data.size() - guard.offset);
  aes128Ecb(secret.data(), data.subspan(guard.offset, length), decipher);
}

// Refused and DataProtect both stop the handler from running; they differ in the status runGuarded
// returns.
enum class Verdict { Plain, Ciphered, Refused, DataProtect };

// The exponent doubles as the version test, because kavExponent yields 3 from "4.3" on.
bool firmwareFrom43(const VendorContext& context) { return kavExponent(context.identity) == 3; }

// Deposit commands in mode 1 from "4.3": inside the twins session only.
std::optional<Verdict> twinsVerdict(const VendorContext& context) {
  // An empty result means this rule does not apply, and guardVerdict goes on to its next rule.
  if (!firmwareFrom43(context) || kavMode(context.firmware) != kKavModeCdAndDeposit) return std::nullopt;
  const DriveSession& session = context.firmware.session;
  return session.open && session.kind == SessionKind::KavTwins ? Verdict::Ciphered : Verdict::Refused;
}

// Under a vendor key: inside the vendor session only.
std::optional<Verdict> vendorVerdict(const VendorContext& context) {
  if (!context.firmware.kavLayout.vendorKey) return std::nullopt;
  const DriveSession& session = context.firmware.session;
  return session.open && session.kind == SessionKind::KavVendor ? Verdict::Plain : Verdict::DataProtect;
}

// A case that returns settles the matter, while one that breaks falls through to the token session
// rule at the end.
Verdict guardVerdict(const SessionGuard& guard, const VendorContext& context, const VendorCommand& command) {
  const DriveSession& session = context.firmware.session;
  const std::uint8_t lun = command.params[0];
  switch (guard.kind) {
    case SessionGuardKind::Handshake:
      return Verdict::Plain;
    case SessionGuardKind::CdOwners: {
      // The bounds check has to come before the index, since the LUN is taken from the command's
      // parameters.
      const bool owned = lun < context.luns.size() && context.luns[lun].kind() == LunKind::Cd &&
                         context.firmware.cdOwnerKeys.count(lun);
      if (!owned) return Verdict::Plain;
      const bool inSession = session.open && session.kind == SessionKind::CdOwners && session.lun == lun;
      return inSession ? Verdict::Ciphered : Verdict::Refused;
    }
    case SessionGuardKind::PrivateArea:
      if (session.open && session.kind == SessionKind::PrivateArea && session.lun == lun) return Verdict::Ciphered;
      break;
    case SessionGuardKind::KavTwins:
      if (const auto verdict = twinsVerdict(context)) return *verdict;
      break;
    case SessionGuardKind::KavTwinsAlways:
      // Unlike KavTwins, this guard asks for the twins session whatever the firmware version or
      // mode.
      return session.open && session.kind == SessionKind::KavTwins ? Verdict::Ciphered : Verdict::Refused;
    case SessionGuardKind::KavVendor:
      if (const auto verdict = vendorVerdict(context)) return *verdict;
      break;
    case SessionGuardKind::KavTwinsOrVendor:
      // The twins rule goes first, so when both apply the vendor key is not consulted.
      if (const auto verdict = twinsVerdict(context)) return *verdict;
      if (const auto verdict = vendorVerdict(context)) return *verdict;
      break;
    case SessionGuardKind::None:
      break;
  }
  return session.open && session.kind == SessionKind::KavToken ? Verdict::Ciphered : Verdict::Plain;
}

}  // namespace

void aes128Ecb(const std::uint8_t* key, std::span<std::uint8_t> data, bool decipher) {
  const std::size_t whole = data.size() - data.size() % CryptoPP::AES::BLOCKSIZE;
  if (whole == 0) return;
  if (decipher) {
    CryptoPP::ECB_Mode<CryptoPP::AES>::Decryption aes(key, CryptoPP::AES::DEFAULT_KEYLENGTH);
    aes.ProcessData(data.data(), data.data(), whole);
  } else {
    CryptoPP::ECB_Mode<CryptoPP::AES>::Encryption aes(key, CryptoPP::AES::DEFAULT_KEYLENGTH);
    aes.ProcessData(data.data(), data.data(), whole);
  }
}

std::uint16_t DriveSession::reportedType() const {
  if (!open) return 0;
  // sendDeviceSecret opens a session with kind None, which reports as 1 to set it apart from a
  // closed one.
  return kind == SessionKind::None ? 1 : static_cast<std::uint16_t>(kind);
}

// The device key and the knobs stay, so a later handshake uses the same key.
void DriveSession::end() {
  hostKey.reset();
  hostChallenge.reset();
  deviceChallenge.reset();
  hostProved = false;
  hostSecret.reset();
  open = false;
  kind = SessionKind::None;
  lun = 0xFF;
  secret.fill(0);
}

RsaNumber numberOf(std::uint32_t value) {
  RsaNumber number{};
  for (int i = 0; i < 4; ++i) number[i] = static_cast<std::uint8_t>(value >> (8 * i));
  return number;
}

// The exponent counts only while no key exists; a later call with another exponent gets the stored
// key.
const DeviceKey& ensureDeviceKey(DriveSession& session, std::uint32_t exponent) {
  if (!session.deviceKey) {
    CryptoPP::AutoSeededRandomPool random;
    CryptoPP::InvertibleRSAFunction key;
    key.Initialize(random, 512, CryptoPP::Integer(exponent));
    session.deviceKey = keyOf(key);
  }
  return *session.deviceKey;
}

// Recovers the primes from modulus and exponents. The argument is assigned after that succeeds, so
// a throw leaves it as it was.
void completeDeviceKey(DeviceKey& key) {
  try {
    CryptoPP::InvertibleRSAFunction function;
    function.Initialize(decode(key.publicKey.modulus), decode(key.publicKey.exponent), decode(key.privateExponent));
    key = keyOf(function);
  } catch (const CryptoPP::Exception& e) {
    throw std::invalid_argument(std::string("not an RSA key: ") + e.what());
  }
}

std::uint32_t kavExponent(const Identity& identity) {
  const std::string firmware = identity.reportId ? identity.reportId->firmware : std::string();
  // Missing or non-numeric text parses as 0 and gives 65537. The text is compared as a decimal
  // number, so "4.10" counts as 4.1 and lies below 4.3.
  return std::strtod(firmware.c_str(), nullptr) >= 4.3 ? 3 : 65537;
}

RsaNumber modPow(const RsaNumber& x, const RsaNumber& e, const RsaNumber& n) {
  const CryptoPP::Integer modulus = decode(n);
  if (modulus.IsZero()) return {};
  return encode(a_exp_b_mod_c(decode(x), decode(e), modulus));
}

VendorStatus takeHostChallenge(VendorContext& context, VendorCommand& command) {
  context.firmware.session.hostChallenge = block(command);
  return 0;
}

VendorStatus answerHostChallenge(VendorContext& context, VendorCommand& command) {
  DriveSession& session = context.firmware.session;
  if (!session.deviceKey || !session.hostChallenge) return kStatusSessionOrder;
  const DeviceKey& key = *session.deviceKey;
  RsaNumber signedChallenge = *session.hostChallenge;
  // The bit flips before the private-key power, so the answer belongs to a different challenge and
  // fails the host's check. An index past the block changes nothing.
  if (session.knobs.corruptAnswerByte && *session.knobs.corruptAnswerByte < signedChallenge.size())
    signedChallenge[*session.knobs.corruptAnswerByte] ^= 0x01;
  put(command, crtPower(signedChallenge, key));
  return 0;
}

VendorStatus sendDeviceChallenge(VendorContext& context, VendorCommand& command) {
  DriveSession& session = context.firmware.session;
  if (!session.hostKey) return kStatusSessionOrder;
  session.deviceChallenge = randomNumber();
  // A new challenge voids an earlier proof, so the host must prove itself again before secrets are
  // exchanged.
  session.hostProved = false;
  put(command, *session.deviceChallenge);
  return 0;
}

VendorStatus checkHostProof(VendorContext& context, VendorCommand& command) {
  DriveSession& session = context.firmware.session;
  if (!session.hostKey || !session.deviceChallenge) return kStatusSessionOrder;
  if (session.knobs.refuseHostProof) return kStatusSessionProof;
  const RsaNumber recovered = modPow(block(command), session.hostKey->exponent, session.hostKey->modulus);
  session.hostProved = recovered == *session.deviceChallenge;
  // The challenge is used up whether or not the proof matched; another try needs a new
  // sendDeviceChallenge.
  session.deviceChallenge.reset();
  return session.hostProved ? 0 : kStatusSessionProof;
}

VendorStatus takeHostSecret(VendorContext& context, VendorCommand& command) {
  DriveSession& session = context.firmware.session;
  if (!session.hostProved || !session.deviceKey) return kStatusSessionOrder;
  const DeviceKey& key = *session.deviceKey;
  session.hostSecret = crtPower(block(command), key);
  return 0;
}

VendorStatus sendDeviceSecret(VendorContext& context, VendorCommand& command) {
  DriveSession& session = context.firmware.session;
  if (!session.hostProved || !session.hostSecret || !session.hostKey) return kStatusSessionOrder;
  const RsaNumber mine = randomNumber();
  // The host gets the drive's share under its own public key, while the XOR below uses the clear
  // share: 0x5A from the host and 0x0F from the drive give 0x55.
  put(command, modPow(mine, session.hostKey->exponent, session.hostKey->modulus));
  for (std::size_t i = 0; i < kRsaBlock; ++i) session.secret[i] = (*session.hostSecret)[i] ^ mine[i];
  // Dropping the host's share means a repeat of this step needs takeHostSecret first.
  session.hostSecret.reset();
  session.open = true;
  session.kind = SessionKind::None;
  return 0;
}

VendorStatus endSession(VendorContext& context, VendorCommand&) {
  context.firmware.session.end();
  return 0;
}

void addHandshake(VendorTable& table, std::uint16_t code, const char* name, DataRule data,
                  std::function<VendorStatus(VendorContext&, VendorCommand&)> run) {
  // The Handshake guard keeps these steps plain even inside an open token session, which would
  // otherwise cipher them.
  table.add({code, name, data, std::move(run), {SessionGuardKind::Handshake}});
}

VendorStatus runGuarded(const VendorHandler& handler, VendorContext& context, VendorCommand& command) {
  const Verdict verdict = guardVerdict(handler.guard, context, command);
  if (verdict == Verdict::Refused) return kStatusSessionNeeded;
  if (verdict == Verdict::DataProtect) return kStatusDataProtect;
  if (verdict == Verdict::Plain) return handler.run(context, command);
  // A copy, because the handler may end the session and clear the secret before its reply is
  // ciphered.
  const RsaNumber secret = context.firmware.session.secret;
  if (command.direction != DataDirection::Out) {
    const VendorStatus status = handler.run(context, command);
    // A failed command leaves its data phase unciphered.
    if (status == 0) cipher(secret, command.data, handler.guard, false);
    return status;
  }
  // The host's buffer is the host's: the handler gets a deciphered copy.
  std::vector<std::uint8_t> plain(command.data.begin(), command.data.end());
  cipher(secret, plain, handler.guard, true);
  VendorCommand deciphered = command;
  deciphered.data = plain;
  return handler.run(context, deciphered);
}

}  // namespace sim
