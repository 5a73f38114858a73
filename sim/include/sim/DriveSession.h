// The drive's side of the RSA-512 secure session: its key, the handshake in
// progress, the open session and the knobs that make a drive misbehave.
// Numbers are 64 bytes, least significant byte first.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>

namespace sim {

inline constexpr std::size_t kRsaBlock = 64;
using RsaNumber = std::array<std::uint8_t, kRsaBlock>;

// A public key: modulus and exponent.
struct RsaPublicKey {
  RsaNumber modulus{};
  RsaNumber exponent{};
  friend bool operator==(const RsaPublicKey&, const RsaPublicKey&) = default;
};

// The drive's key pair: the public key, the private exponent, and the primes
// with d mod (p - 1), d mod (q - 1) and 1/q mod p (derived from the others
// where a key is installed or loaded).
struct DeviceKey {
  RsaPublicKey publicKey;
  RsaNumber privateExponent{};
  RsaNumber p{};
  RsaNumber q{};
  RsaNumber dp{};
  RsaNumber dq{};
  RsaNumber qInverse{};
};

// What a session's kind guards. Q5 sessions are started with a type on a LUN
// (0x8B); KAV sessions by one of the commands that set the kind.
enum class SessionKind : std::uint8_t {
  None = 0,  // no session, or open and not started
  CdOwners = 2,
  PrivateArea = 3,
  KavVendor,   // 0xBB8
  KavToken,    // 0x110
  KavTwins,    // 0x352
};

// Test knobs, not saved.
struct SessionKnobs {
  // The 0x84 / 0x104 answer signs the challenge with this byte's low bit flipped.
  std::optional<std::size_t> corruptAnswerByte{};
  bool refuseHostProof = false;                   // 0x86 / 0x106 fail
  std::optional<RsaNumber> advertisedExponent{};  // sent by 0x81 instead of the key's
  std::optional<RsaNumber> advertisedModulus{};   // sent by 0x81 / 0x101 instead of the key's
};

struct DriveSession {
  std::optional<DeviceKey> deviceKey;  // made on first need; saved
  SessionKnobs knobs;

  // The handshake (reset by a new host key and at every end).
  std::optional<RsaPublicKey> hostKey;
  std::optional<RsaNumber> hostChallenge;
  std::optional<RsaNumber> deviceChallenge;
  bool hostProved = false;
  std::optional<RsaNumber> hostSecret;

  // The open session.
  bool open = false;
  SessionKind kind = SessionKind::None;
  std::uint8_t lun = 0xFF;
  RsaNumber secret{};

  // The 0x8A answer: 0 none, 1 open, else the type.
  std::uint16_t reportedType() const;
  // Ends any session and handshake; the key and the knobs stay.
  void end();
};

}  // namespace sim
