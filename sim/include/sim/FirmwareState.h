// The vendor firmware's own state, beside the LUNs: saved with the drive.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "sim/DomainTable.h"
#include "sim/DriveSession.h"
#include "sim/LunStore.h"

namespace sim {

class StateFile;

inline constexpr std::size_t kHiddenPageSize = 512;
inline constexpr std::size_t kHiddenPasswordSize = 7;

// A password of the Q5 hidden area's protected pages; seven zero bytes mean
// none is set.
struct HiddenPassword {
  std::uint16_t value = 0;
  std::array<std::uint8_t, kHiddenPasswordSize> bytes{};

  bool isSet() const;
};

// The older family's configuration as its firmware reports it.
struct KavConfiguration {
  // GetConfiguration (0x360) word 0: 1 a CD beside the deposit, 2 a CD
  // without deposit, 3 removable only; 0 follows the LUNs (2 with a CD LUN,
  // else 3).
  std::uint32_t mode = 0;
  // Its bytes 5 and 6, which permit configuration changes.
  std::uint8_t flagByte5 = 0;
  std::uint8_t flagByte6 = 0;
  // GetDepositParams (0x040) word 3: logged in to the deposit.
  std::uint32_t loggedIn = 0;

  bool operator==(const KavConfiguration&) const = default;
};

inline constexpr std::size_t kKavDepositRecordSize = 16;
inline constexpr std::size_t kKavK2Size = 16;

// The older family's flash layout (saved): the flash is the CD area (modes 1
// and 2) and the removable flash, which is the public area and the deposit.
// Each area has its own store; LUN 0 shows the public area or, logged in,
// the deposit, LUN 1 the CD.
struct KavLayout {
  std::uint32_t cdSectors = 0;       // the CD area, whole 2048-byte blocks
  std::uint32_t depositSectors = 0;  // 0: no deposit
  std::array<std::uint8_t, kKavDepositRecordSize> depositRecord{};
  // The vendor key (SetVendorKey): once set, the configuration and the CD
  // writes need a vendor session whose host modulus is this key.
  std::optional<RsaNumber> vendorKey;

  bool operator==(const KavLayout&) const = default;
};

// The stores of the older family's areas; copies of the state share them.
struct KavAreaStores {
  std::shared_ptr<LunStore> cd;
  std::shared_ptr<LunStore> publicArea;
  std::shared_ptr<LunStore> deposit;
};

// The older family's sizing knobs (not saved).
struct KavSizing {
  // GetConfiguration word 7: the legacy rounding shift.
  std::uint32_t roundingShift = 0;
  // The CD unit in sectors (CalcValidCdSize rounds up to it), 4 or more, a
  // multiple of 4.
  std::uint32_t cdUnit = 2048;
  // The largest CD in sectors; none: the flash less one deposit unit, in
  // whole CD units.
  std::optional<std::uint32_t> largestCd;
  // The drive's K2 key (GetDeviceK2Key).
  std::array<std::uint8_t, kKavK2Size> k2{0x4B, 0x32, 0x2D, 0x6B, 0x65, 0x79, 0x2D, 0x6F,
                                          0x66, 0x2D, 0x64, 0x72, 0x69, 0x76, 0x65, 0x21};
};

// A PC paired with an older-family drive: the 14-byte id record it gave and
// the 64-byte twin id the drive issued for it.
inline constexpr std::size_t kKavTwinRecordSize = 14;
inline constexpr std::size_t kKavTwinIdSize = 64;
inline constexpr std::uint32_t kKavMostTwins = 8;
struct KavTwin {
  std::array<std::uint8_t, kKavTwinRecordSize> record{};
  std::array<std::uint8_t, kKavTwinIdSize> id{};
  friend bool operator==(const KavTwin&, const KavTwin&) = default;
};

struct FirmwareState {
  // Code of the last failed vendor command << 16 | its error bits; a
  // successful command leaves it.
  std::uint32_t lastError = 0;

  // The hidden area: its pages one after the other, kept as written (type
  // word included), zero when new; in memory or in a host file that the
  // drives of other processes may share. Saved by the drive in a file of its
  // own. Copies of the state share it.
  std::shared_ptr<LunStore> hiddenPages;
  HiddenPassword hiddenWritePassword;
  HiddenPassword hiddenReadPassword;
  // A test knob, not saved: every command on these pages is refused.
  std::set<std::uint16_t> refusedHiddenPages;
  // The older family's deposit unit in sectors (GetDepositParams word 4). A
  // test knob, not saved.
  std::uint32_t depositUnit = 2048;
  // Saved.
  KavConfiguration kavConfiguration;
  KavLayout kavLayout;
  KavAreaStores kavAreas;
  KavSizing kavSizing;

  // The secure session (the device key is saved, the rest is not).
  DriveSession session;
  // The public key of each locked CD's owner, by LUN (saved), and a test
  // knob, not saved: the lock fails in the key storage.
  std::map<std::uint8_t, RsaPublicKey> cdOwnerKeys;
  bool cdLockFailure = false;

  // The crypto engine of both families (not saved): the 3DES result that
  // waits for its read (Q5 0xE1, KAV 0x117), and a test knob: while not
  // empty, the random-number commands (Q5 0xE2, KAV 0x307) answer these
  // bytes in turn (from the first again after the last) instead of the
  // host's generator.
  std::optional<std::vector<std::uint8_t>> cryptoResult;
  std::vector<std::uint8_t> randomStream;
  std::size_t randomStreamPosition = 0;

  // The Q5 domain table (saved; the drive checks it against its LUNs), and
  // a test knob, not saved: the next layouts fail in the hardware.
  DomainTable domains;
  bool layoutFailure = false;
  // How long the ready-not-ready pulse (0x100) keeps its LUN not ready, in
  // machine ms (a test knob, not saved).
  std::uint32_t pulseNotReadyMs = 0;
  // The older family's LUN 0 write protection set below firmware "4.3",
  // waiting for the next attach (saved).
  std::optional<bool> kavPendingWriteProtection;
  // The older family's information words (test knobs, not saved): the
  // crypto state and hardware flags of GetHwConfig, the device kind of
  // GetDeviceInfo.
  std::uint32_t kavCryptoState = 0;
  std::uint32_t kavHwFlags = 0;
  std::uint32_t kavDeviceKind = 1;
  // A test knob, not saved: the older family's swap to the disk (0x306)
  // renames the drive on the bus after its removable LUN's FAT volume
  // serial, in decimal, which `swappedSerial` then holds (empty: the
  // identity's serial).
  bool swapNamesByVolume = false;
  std::string swappedSerial;
  // The PCs paired with the older family's drive, oldest first, at most
  // kKavMostTwins, a record at most once (saved); the twin id the last
  // SetUserPassword made, which GetTwinId answers (not saved); and the
  // GetNextNoaDelay word (a test knob, not saved).
  std::vector<KavTwin> kavTwins;
  std::optional<std::array<std::uint8_t, kKavTwinIdSize>> kavIssuedTwinId;
  std::uint32_t kavNextNoaDelay = 0;

  std::uint32_t hiddenPageCount() const;
  // One page of 512 bytes; false for a page the area lacks or refuses, and on
  // a host I/O failure.
  bool readHiddenPage(std::uint32_t page, std::span<std::uint8_t> out) const;
  bool writeHiddenPage(std::uint32_t page, std::span<const std::uint8_t> in);

  // The pages are not part of the state file.
  void save(StateFile& file) const;
  // Throws StateError on a malformed value. A state without a domain table
  // leaves `domains` empty.
  void load(const StateFile& file);
};

}  // namespace sim
