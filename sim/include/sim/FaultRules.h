// Fault rules in the manner of Linux scsi_debug: chosen commands fail with a
// sense, time out, move fewer bytes, make the drive leave the bus, or are
// delayed.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "sim/Sense.h"
#include "sim/Transport.h"

namespace sim {

enum class FaultKind : std::uint8_t {
  Fail,           // CHECK CONDITION with the rule's sense (HID: status kStatusFault); not carried out
  Timeout,        // no answer until the host's time-out passes; not carried out
  ShortTransfer,  // at most `bytes` of the data phase move (an out command is then not carried out)
  Detach,         // the drive leaves the bus instead of answering
  Delay,          // the command takes `delayMs` longer (a latency; combines with the others)
  Stall,          // USB: the control request stalls
  Answer,         // USB: the request answers `answer` instead (bad lengths, types, raw configurations)
};

// What a rule sees of a command.
struct FaultKey {
  Transport transport = Transport::Scsi;
  std::optional<std::uint8_t> opcode;       // SCSI commands
  std::optional<std::uint16_t> vendorCode;  // vendor commands of either transport
  std::optional<std::uint8_t> lun;          // SCSI commands
  std::optional<std::uint16_t> descriptor;  // USB: GET_DESCRIPTOR's wValue, type << 8 | index
};

struct FaultRule {
  FaultKind kind = FaultKind::Fail;
  Sense sense;                  // Fail
  std::uint32_t bytes = 0;      // ShortTransfer
  std::uint32_t delayMs = 0;    // Delay: machine ms
  std::uint32_t absentMs = 0;   // Detach: machine ms until it comes back; 0 = it stays away
  std::vector<std::uint8_t> answer;  // Answer: the bytes the request moves (cut to its wLength)
  // Matching: every set field must match; none set matches every SCSI and
  // HID command. Only a rule with a descriptor matches USB requests.
  std::optional<std::uint8_t> opcode;
  std::optional<std::uint16_t> vendorCode;
  std::optional<std::uint8_t> lun;
  std::optional<std::uint16_t> descriptor;
  std::uint32_t skip = 0;   // matching commands let through before the rule acts
  std::uint32_t count = 1;  // commands it acts on; 0 = every one

  static FaultRule fail(Sense sense);
  static FaultRule timeout();
  static FaultRule shortTransfer(std::uint32_t bytes);
  static FaultRule detach(std::uint32_t absentMs = 0);
  static FaultRule delay(std::uint32_t ms);
  static FaultRule stall();
  static FaultRule answerWith(std::vector<std::uint8_t> bytes);

  FaultRule onOpcode(std::uint8_t value) const;
  FaultRule onVendorCode(std::uint16_t value) const;
  FaultRule onLun(std::uint8_t value) const;
  FaultRule onDescriptor(std::uint8_t type, std::uint8_t index) const;
  FaultRule after(std::uint32_t commands) const;
  FaultRule times(std::uint32_t commands) const;
  FaultRule always() const;

  bool matches(const FaultKey& key) const;
};

// What the rules decided for one command.
struct FaultPlan {
  std::uint32_t delayMs = 0;       // sum of the delay rules that acted
  std::optional<FaultRule> fault;  // the first other rule that acted
};

// Thread-safe. Rules are tried in the order they were added: every matching
// delay rule acts, and the first other rule that acts wins (later ones do not
// see that command). A rule whose count is used up is dropped.
class FaultRules {
 public:
  void add(FaultRule rule);
  void clear();
  std::size_t size() const;
  // Decides for one command and uses up the rules' counts.
  FaultPlan take(const FaultKey& key);

 private:
  mutable std::mutex m_mutex;
  std::vector<FaultRule> m_rules;
};

}  // namespace sim
