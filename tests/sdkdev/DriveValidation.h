// The SDK's validators as the poll tests steer them, through the simulated
// drive: every validation of a volume record begins with the older
// family's INQUIRY, which a fault rule can fail (the validators cannot tell)
// or slow down, and the drive's journal counts; the Q5 validator's
// unit-ready poll can be made to give up slowly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "sim/Drive.h"

namespace sdktest {

inline constexpr std::uint8_t kInquiry = 0x12;
inline constexpr std::uint8_t kTestUnitReady = 0x00;

// Validations of the drive's volumes answer "cannot tell" until the drive's
// faults are cleared.
inline void cannotTell(sim::Drive& drive) {
  drive.faults().add(sim::FaultRule::fail(sim::sense::becomingReady()).onOpcode(kInquiry).always());
}
// Each validation of the drive's volumes takes `ms` machine ms longer.
inline void slowValidations(sim::Drive& drive, std::uint32_t ms) {
  drive.faults().add(sim::FaultRule::delay(ms).onOpcode(kInquiry).always());
}
// A Q5 validation tries TEST UNIT READY 20 times without success, each try
// taking `ms` machine ms: one validation longer than any single command
// may take.
inline void unitNeverReady(sim::Drive& drive, std::uint32_t ms) {
  drive.faults().add(sim::FaultRule::delay(ms).onOpcode(kTestUnitReady).always());
  drive.faults().add(sim::FaultRule::fail(sim::sense::powerOnReset()).onOpcode(kTestUnitReady).always());
}
// The validations of the drive's volumes so far: its INQUIRY commands.
inline std::size_t validations(const sim::Drive& drive) {
  std::size_t count = 0;
  for (const auto& entry : drive.journal().entries())
    count += entry.transport == sim::Transport::Scsi && entry.blockBytes[0] == kInquiry;
  return count;
}

}  // namespace sdktest
