// A family's vendor command table: code -> handler, with the data phase each
// handler expects. The dispatch knows nothing of SCSI or HID framing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/DetachEvent.h"
#include "sim/DriveDescription.h"
#include "sim/FirmwareState.h"
#include "sim/VendorCommand.h"

namespace sim {

class Lun;

// What a handler may touch. Handlers run under the drive's command lock.
struct VendorContext {
  const Identity& identity;
  const std::vector<ServiceEntry>& services;  // Q5 service discovery's list
  const Q5ServiceFields& serviceFields;       // and the fields of its records
  const std::uint32_t flashSectors;           // the flash, fixed
  std::vector<Lun>& luns;
  FirmwareState& firmware;
  // Set by a handler when the drive leaves the bus after this command.
  std::optional<DetachEvent> detach;
};

// Status words of refused commands: the code has no handler, or the data
// phase does not fit the handler's rule (or, answered by the handler itself,
// the command's parameters).
inline constexpr VendorStatus kStatusUnknownCode = 0xFFFF;
inline constexpr VendorStatus kStatusBadDataPhase = 0xFFFE;
// A command refused as DATA PROTECT (07/27/00) over SCSI.
inline constexpr VendorStatus kStatusDataProtect = 0xFFFC;

// The data phase a handler expects: a direction and a length range. A
// zero-length phase is no phase, whatever direction it was sent with.
struct DataRule {
  DataDirection direction = DataDirection::None;
  std::uint32_t minLength = 0;
  std::uint32_t maxLength = 0;

  static DataRule none() { return {}; }
  static DataRule in(std::uint32_t length) { return {DataDirection::In, length, length}; }
  static DataRule out(std::uint32_t length) { return {DataDirection::Out, length, length}; }
  static DataRule inRange(std::uint32_t min, std::uint32_t max) { return {DataDirection::In, min, max}; }
  static DataRule outRange(std::uint32_t min, std::uint32_t max) { return {DataDirection::Out, min, max}; }

  bool accepts(DataDirection direction, std::size_t length) const;
};

// Which secure session protects a command's data (the dispatch deciphers
// the range of out data before the handler and enciphers that of in data
// after it, AES-128 ECB under the session secret's bytes 0-15, whole blocks,
// a tail as sent):
// - CdOwners: on a CD LUN (parameter byte 0) that has an owner key, the
//   command is refused outside a CD-owners session of that LUN;
// - PrivateArea: ciphered inside a private-area session of its LUN
//   (parameter byte 0), plain otherwise;
// - Handshake: the session's own commands, never ciphered;
// - KavTwins: in mode 1 from firmware "4.3", refused outside the random
//   twins session and ciphered inside it;
// - KavTwinsAlways: refused outside the random twins session and ciphered
//   inside it, at every firmware and mode;
// - KavVendor: once a vendor key is set, refused outside the vendor session
//   (DATA PROTECT) and plain inside it;
// - KavTwinsOrVendor: the twins rule where it applies, else the vendor rule;
// - None: ciphered only in a KAV token session, as every data phase there
//   (and so are the KAV kinds where their rule does not apply).
enum class SessionGuardKind : std::uint8_t {
  None,
  CdOwners,
  PrivateArea,
  Handshake,
  KavTwins,
  KavTwinsAlways,
  KavVendor,
  KavTwinsOrVendor
};

struct SessionGuard {
  SessionGuardKind kind = SessionGuardKind::None;
  std::uint32_t offset = 0;
  std::uint32_t length = UINT32_MAX;
};

// The status of a guarded command refused outside its session (a locked CD).
inline constexpr VendorStatus kStatusSessionNeeded = 1;

struct VendorHandler {
  std::uint16_t code = 0;
  std::string name;
  DataRule data;
  std::function<VendorStatus(VendorContext&, VendorCommand&)> run;
  SessionGuard guard{};
};

enum class VendorVerdict : std::uint8_t { Done, UnknownCode, BadDataPhase };

struct VendorOutcome {
  VendorVerdict verdict = VendorVerdict::Done;
  VendorStatus status = 0;  // the handler's, or the refusal's status word
  bool ok() const { return verdict == VendorVerdict::Done && status == 0; }
};

// Built once, then read-only (safe to share between drives and threads).
class VendorTable {
 public:
  // A code appears once; adding it twice throws std::logic_error.
  void add(VendorHandler handler);
  const VendorHandler* find(std::uint16_t code) const;
  // Checks the data phase against the handler's rule and runs it; every
  // failure (refusals included) is recorded as the firmware's last error.
  VendorOutcome dispatch(VendorContext& context, VendorCommand& command) const;

 private:
  std::map<std::uint16_t, VendorHandler> m_handlers;
};

}  // namespace sim
