// SCSI sense data: a sense key with its additional sense code and qualifier,
// and an optional INFORMATION field. Sent in fixed format (18 bytes).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace sim {

struct Sense {
  constexpr Sense() = default;
  constexpr Sense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, std::optional<std::uint32_t> information = {})
      : key(key), asc(asc), ascq(ascq), information(information) {}

  std::uint8_t key = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  std::optional<std::uint32_t> information;  // sets the VALID bit

  // Response code 0x70 (0xF0 with information), additional length 10.
  std::array<std::uint8_t, 18> fixed() const;

  bool operator==(const Sense&) const = default;
};

namespace sense {

inline constexpr std::uint8_t kNoSense = 0x0;
inline constexpr std::uint8_t kNotReady = 0x2;
inline constexpr std::uint8_t kMediumError = 0x3;
inline constexpr std::uint8_t kIllegalRequest = 0x5;
inline constexpr std::uint8_t kUnitAttention = 0x6;
inline constexpr std::uint8_t kDataProtect = 0x7;
inline constexpr std::uint8_t kVendorSpecific = 0x9;
inline constexpr std::uint8_t kAbortedCommand = 0xB;

inline Sense none() { return {}; }
inline Sense invalidOpcode() { return {kIllegalRequest, 0x20, 0x00}; }
inline Sense invalidFieldInCdb() { return {kIllegalRequest, 0x24, 0x00}; }
inline Sense invalidFieldInParameters() { return {kIllegalRequest, 0x26, 0x00}; }
inline Sense lbaOutOfRange() { return {kIllegalRequest, 0x21, 0x00}; }
inline Sense lunNotSupported() { return {kIllegalRequest, 0x25, 0x00}; }
inline Sense mediumNotPresent() { return {kNotReady, 0x3A, 0x00}; }
inline Sense becomingReady() { return {kNotReady, 0x04, 0x01}; }
inline Sense mediumChanged() { return {kUnitAttention, 0x28, 0x00}; }
inline Sense powerOnReset() { return {kUnitAttention, 0x29, 0x00}; }
inline Sense writeProtected() { return {kDataProtect, 0x27, 0x00}; }
inline Sense unrecoveredReadError() { return {kMediumError, 0x11, 0x00}; }
inline Sense writeError() { return {kMediumError, 0x0C, 0x00}; }
inline Sense dataPhaseError() { return {kAbortedCommand, 0x4B, 0x00}; }
// A vendor command that the firmware carried out and failed: the INFORMATION
// field holds the firmware's last-error code (command code << 16 | error bits).
inline Sense firmwareError(std::uint32_t lastError) { return {kVendorSpecific, 0x80, 0x00, lastError}; }

}  // namespace sense

}  // namespace sim
