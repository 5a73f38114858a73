// The Q5 drive's domain table: the layout of its flash. Domains lie one after
// the other from sector 0 in table order; removable and CD domains are the
// SCSI LUNs in that order and come first, hidden and MTP domains have no LUN
// and come last, so the table index of a removable or CD domain is its LUN.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

inline constexpr std::uint8_t kDomainEmpty = 0;  // a record of type 0 and size 0 is an empty slot
inline constexpr std::uint8_t kDomainHidden = 1;
inline constexpr std::uint8_t kDomainRemovable = 2;
inline constexpr std::uint8_t kDomainCd = 3;
inline constexpr std::uint8_t kDomainMtp = 4;

// Domain flags: bit 0 write protection, bit 3 the CD lock (only the lock
// command sets it; a layout's records cannot).
inline constexpr std::uint16_t kDomainWriteProtected = 0x0001;
inline constexpr std::uint16_t kDomainCdLocked = 0x0008;

// The LUN byte of a record for a domain without a LUN.
inline constexpr std::uint8_t kNoLun = 255;

inline bool hasLun(std::uint8_t type) { return type == kDomainRemovable || type == kDomainCd; }

inline constexpr std::size_t kAreaDigestLength = 16;
inline constexpr std::size_t kPcIdLength = 16;       // an expanded PC id
inline constexpr std::size_t kHostIdLength = 64;     // a trusted host's id
using PcId = std::array<std::uint8_t, kPcIdLength>;
using HostId = std::array<std::uint8_t, kHostIdLength>;

// A PC that may open the private area without the password.
struct TrustedHost {
  PcId pcId{};
  HostId hostId{};
  friend bool operator==(const TrustedHost&, const TrustedHost&) = default;
};

// A private area's password digest, logins and trusted hosts.
struct PrivateAreaState {
  std::array<std::uint8_t, kAreaDigestLength> digest{};
  bool open = false;  // logged in (not saved: a drive off the bus logs out)
  std::uint32_t failedLogins = 0;
  // Oldest first; a PC id at most once (saved).
  std::vector<TrustedHost> trustedHosts;
  // The last PC id that 0xC0 or 0xC2 received (saved), and the host id the
  // last 0xC0 made, which 0xC1 answers (not saved).
  std::optional<PcId> lastPcId;
  std::optional<HostId> madeHostId;
  friend bool operator==(const PrivateAreaState&, const PrivateAreaState&) = default;
};

struct Domain {
  std::uint8_t type = kDomainEmpty;
  std::uint16_t flags = 0;
  std::uint32_t sectors = 0;         // 512-byte sectors
  std::uint32_t privateSectors = 0;  // its private area's (the domain's last), 0: none
  PrivateAreaState area{};
  friend bool operator==(const Domain&, const Domain&) = default;
};

using DomainTable = std::vector<Domain>;

// The first sector of each domain.
std::vector<std::uint64_t> domainStarts(const DomainTable& table);

// What a new domain's first bytes hold with DomainFill::Pattern: one MiB
// (or the domain's size, if smaller) of a fixed pseudo-random pattern; the
// rest of the domain is zero.
inline constexpr std::uint64_t kFillPatternBytes = 1024 * 1024;
std::vector<std::uint8_t> domainFillPattern();

}  // namespace sim
