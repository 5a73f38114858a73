// The drive's record of every command it received, for tests.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "sim/Sense.h"
#include "sim/Transport.h"
#include "sim/VendorCommand.h"

namespace sim {

enum class Completion : std::uint8_t {
  Succeeded,   // GOOD status, vendor status 0
  Failed,      // CHECK CONDITION or a non-zero vendor status
  TimedOut,    // no answer
  NoDevice,    // the drive was (or went) off the bus
  BadRequest,  // the host's request was malformed
};

struct JournalEntry {
  std::uint64_t sequence = 0;  // 1, 2, 3 ... per drive
  std::uint64_t timeMs = 0;    // machine time when the command arrived
  Transport transport = Transport::Scsi;
  std::uint8_t lun = 0;  // the addressed LUN (SCSI)
  // The command block as received (CDB or HID command block), at most 32 bytes.
  std::array<std::uint8_t, 32> blockBytes{};
  std::uint8_t blockLength = 0;
  // Vendor commands only: the code and the parameter bytes.
  std::optional<std::uint16_t> vendorCode;
  std::array<std::uint8_t, kQ5ParamCount> params{};
  DataDirection direction = DataDirection::None;
  std::uint32_t dataLength = 0;  // the host's data phase

  Completion completion = Completion::Succeeded;
  std::uint8_t scsiStatus = 0;
  Sense sense;  // with CHECK CONDITION
  VendorStatus vendorStatus = 0;
  std::uint32_t transferred = 0;
  bool faulted = false;  // a fault rule acted on the command

  std::span<const std::uint8_t> block() const { return {blockBytes.data(), blockLength}; }
  std::uint8_t opcode() const { return blockLength ? blockBytes[0] : 0; }
};

// Thread-safe. Keeps the most recent entries up to its capacity (default
// 65536); sequence numbers keep counting.
class Journal {
 public:
  void record(JournalEntry entry);
  std::vector<JournalEntry> entries() const;
  std::optional<JournalEntry> last() const;
  std::size_t size() const;
  void clear();
  void setCapacity(std::size_t entries);

 private:
  mutable std::mutex m_mutex;
  std::deque<JournalEntry> m_entries;
  std::size_t m_capacity = 65536;
  std::uint64_t m_next = 1;
};

}  // namespace sim
