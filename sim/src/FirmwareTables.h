// The vendor command tables of the two families. Each command family adds its
// handlers from its own file.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <vector>

#include "sim/DriveDescription.h"
#include "sim/FirmwareState.h"
#include "sim/VendorCommand.h"
#include "sim/VendorTable.h"

namespace sim {

// Built on first use; null for drives without vendor commands.
const VendorTable* vendorTableFor(Family family);

void addQ5AuxCommands(VendorTable& table);
void addQ5CdCommands(VendorTable& table);
void addQ5ConfigCommands(VendorTable& table);
void addQ5CryptoCommands(VendorTable& table);
void addQ5HiddenAreaCommands(VendorTable& table);
void addQ5PrivateAreaCommands(VendorTable& table);
void addQ5SectorCommands(VendorTable& table);
void addQ5ServiceCommands(VendorTable& table);
void addQ5SessionCommands(VendorTable& table);
void addQ5TrustedHostCommands(VendorTable& table);
void addKavConfigCommands(VendorTable& table);
void addKavCryptoCommands(VendorTable& table);
void addKavDepositCommands(VendorTable& table);
void addKavHiddenPageCommands(VendorTable& table);
void addKavInfoCommands(VendorTable& table);
void addKavModeCommands(VendorTable& table);
void addKavReconnectCommands(VendorTable& table);
void addKavSessionCommands(VendorTable& table);
void addKavTwinCommands(VendorTable& table);
void addKavVendorKeyCommands(VendorTable& table);

// The drive's random source (both families' random-number commands): the
// test's stream while one is set, else the host's generator.
void drawRandom(FirmwareState& firmware, std::span<std::uint8_t> out);
// Both families' read of the crypto result that waits
// (FirmwareState::cryptoResult): parameter bytes 0-1 the length, which must
// be the data phase's (else kStatusBadDataPhase) and the result's (else
// kStatusNoResult, and the result stays). Takes the result.
inline constexpr VendorStatus kStatusNoResult = 1;
VendorStatus sendCryptoResult(VendorContext& context, VendorCommand& command);
// 3DES-EDE3 ECB of `data` under the 24-byte `key` (Crypto++); none for
// another key length or data that are not whole 8-byte blocks.
std::optional<std::vector<std::uint8_t>> des3Ecb(bool encrypt, std::span<const std::uint8_t> key,
                                                 std::span<const std::uint8_t> data);

// A LUN's size in 512-byte sectors, at most 0xFFFFFFFF.
std::uint32_t lunSectors(const Lun& lun);

// Whether the firmware's number ("4.3", "4.30": REPORT ID's text, else the
// version command's) is at least `version`.
bool firmwareAtLeast(const Identity& identity, double version);

// Sets or clears the write protection of LUN `lun` (an index of `luns`)
// and of its domain when the table has one.
void protectLun(std::vector<Lun>& luns, DomainTable& domains, std::size_t lun, bool on);

// A little-endian 32-bit parameter field; `at` + 4 must lie inside them.
std::uint32_t paramLe32(const std::array<std::uint8_t, kQ5ParamCount>& params, std::size_t at);

// Little-endian reply fields; `at` + the width must lie inside `data`.
void putLe16(std::span<std::uint8_t> data, std::size_t at, std::uint16_t value);
void putLe32(std::span<std::uint8_t> data, std::size_t at, std::uint32_t value);

// The detach-attach command of both families: 12 bytes out, three 32-bit
// little-endian words (delay before leaving the bus, longest time away,
// flag). The drive answers, then leaves the bus.
inline constexpr std::uint32_t kDetachAttachLength = 12;
VendorStatus detachAttach(VendorContext& context, VendorCommand& command);
// The event of a drive leaving the bus `delayMs` after `code` answered and
// coming back after `longestMs`, at most the drive's 500 (500 for 0).
DetachEvent leaveTheBus(std::uint16_t code, std::uint32_t delayMs, std::uint32_t longestMs);
// A little-endian 32-bit word of a data phase; `at` + 4 must lie inside it.
std::uint32_t dataLe32(std::span<const std::uint8_t> data, std::size_t at);

// Hidden-area pages of both families, 512 bytes in or out: bytes 0-1 of the
// parameters name the page (for reads 2-5 the page type, journalled and not
// checked). A page the area lacks or refuses (or a host I/O failure)
// answers kStatusBadHiddenPage.
inline constexpr VendorStatus kStatusBadHiddenPage = 1;
std::uint16_t hiddenParamWord(const VendorCommand& command);
VendorStatus writeHiddenPage(VendorContext& context, VendorCommand& command);
VendorStatus readHiddenPage(VendorContext& context, VendorCommand& command);

}  // namespace sim
