// The device side of SCSI pass-through: what a drive presents to the
// platform's pass-through and volume code. A simulated drive implements it; a
// real back end (SG_IO) could too.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace platform {

// The pass-through's data direction byte (DataIn): 0 out, 1 in, 2 none.
enum class ScsiDirection : std::uint8_t { Out = 0, In = 1, None = 2 };

// SAM status codes the targets answer.
inline constexpr std::uint8_t kScsiStatusGood = 0x00;
inline constexpr std::uint8_t kScsiStatusCheckCondition = 0x02;

// Fixed-format sense data is 18 bytes.
inline constexpr std::size_t kFixedSenseLength = 18;

// One command. The buffer belongs to the caller and must stay valid until
// execute() returns; with direction Out the target only reads it.
struct ScsiRequest {
  std::uint8_t lun = 0;
  std::span<const std::uint8_t> cdb;  // 1 to 16 bytes
  ScsiDirection direction = ScsiDirection::None;
  std::span<std::uint8_t> data;  // the data phase; empty = none
  std::uint32_t timeoutMs = 0;   // machine milliseconds; 0 = the target's default (10 s)
};

// Why a command did not complete at the SCSI level.
enum class ScsiTransportError : std::uint8_t {
  None,        // completed: see status and sense
  Timeout,     // no answer within the time-out; the command had no effect
  NoDevice,    // the target is detached (or detached during the command)
  BadRequest,  // the request itself is malformed (direction, buffer)
};

struct ScsiResult {
  ScsiTransportError transportError = ScsiTransportError::None;
  std::uint8_t status = kScsiStatusGood;
  // Fixed-format sense: senseLength is 18 with CHECK CONDITION, else 0.
  std::array<std::uint8_t, kFixedSenseLength> sense{};
  std::uint8_t senseLength = 0;
  // Bytes moved in the data phase; residual = data length - transferred.
  std::uint32_t transferred = 0;
  std::uint32_t residual = 0;

  bool good() const { return transportError == ScsiTransportError::None && status == kScsiStatusGood; }
};

// A SCSI target with one or more logical units (one volume each).
// Thread-safe: the target serialises commands; execute() blocks for the
// command's duration, at most about its time-out. It never throws.
class ScsiTarget {
 public:
  virtual ~ScsiTarget() = default;

  // Requests address LUNs 0 to lunCount() - 1.
  virtual std::uint8_t lunCount() const = 0;
  virtual ScsiResult execute(const ScsiRequest& request) = 0;
};

}  // namespace platform
