// The HID interface of a simulated drive: the drive's vendor commands carried
// in 63-byte reports (report id 0, then 62 payload bytes), for hosts that may
// not use SCSI pass-through. Plug it into the machine with a
// platform::HidInterface.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "platform/HidTarget.h"
#include "sim/Drive.h"
#include "sim/VendorCommand.h"

namespace sim {

inline constexpr std::size_t kHidReportLength = 63;
inline constexpr std::size_t kHidPayloadLength = 62;
inline constexpr std::size_t kHidCommandBlockLength = 25;
// The largest data phase the drive takes in one command.
inline constexpr std::uint32_t kHidMaxDataLength = 256 * 1024;

// What the HID side does to the replies of the next commands, beyond the
// drive's fault rules (which act inside the firmware: see Drive::faults()).
struct HidKnobs {
  std::uint32_t replyDelayMs = 0;           // machine ms before a command's first reply
  std::optional<std::uint16_t> echoedCode;  // the status report names this code instead
  std::optional<VendorStatus> status;       // the status report carries this word instead
  bool silent = false;                      // the command is carried out but nothing is answered
  bool lateStatus = false;                  // the status report waits for the next command report
  std::uint32_t commands = 0;               // how many commands they apply to; 0 = every one
};

// The protocol, as the firmware runs it:
// - A command report carries a 25-byte block in payload bytes 0-24: code
//   (2 bytes LE), data length (4 LE), report count = data length / 62
//   rounded up (4 LE), "TORM", direction (0 host to device, 1 device to
//   host), a byte the drive ignores, 9 parameter bytes. A report that is not
//   such a block (no tag, another direction, a count that does not match the
//   length, a length above kHidMaxDataLength) is not a command and is
//   ignored. A length of 0 is no data phase.
// - Direction 0 is followed by the count of data reports (62 bytes of data
//   each, the last one zero-padded).
// - The command runs through Drive::executeVendor (fault rules, journal,
//   table). A command in direction 1 is answered with the count of data
//   reports (zero past the bytes transferred), then every command with the
//   status report: payload bytes 2-3 the code, 6-7 the status word, 8-11 the
//   bytes transferred (all LE), the rest zero.
// - Nothing is answered when the firmware stays silent (a time-out fault) or
//   the drive left the bus (a detach fault, or the detach-attach commands,
//   whose host waits for no status).
// - reset() drops a command being received and every reply not yet sent.
//
// Thread-safe. Commands run on the side's own worker thread, one at a time;
// outputReport() waits while four received commands are still queued. The
// drive must outlive the side.
class HidSide final : public platform::HidTarget {
 public:
  explicit HidSide(Drive& drive);
  // Waits for the command running on the worker, if any.
  ~HidSide() override;
  HidSide(const HidSide&) = delete;
  HidSide& operator=(const HidSide&) = delete;

  platform::HidIdentity identity() const override;
  platform::HidDescriptor descriptor() const override;
  // False while the drive is off the bus.
  bool outputReport(std::span<const std::uint8_t> report) override;
  void setReportSink(std::shared_ptr<platform::HidReportSink> sink) override;

  void setKnobs(const HidKnobs& knobs);
  // The interface's reset (a USB request that the drive takes as one).
  void reset();

  // False: identity() has no serial number, which the host cannot read then.
  // Set before the drive is plugged.
  bool serialReadable = true;

 private:
  struct Job {
    std::uint64_t generation = 0;
    std::vector<std::uint8_t> block;
    VendorCommand command;
    std::vector<std::uint8_t> data;
    std::uint32_t dataReports = 0;  // still to come from the host
    std::size_t received = 0;       // bytes of the data phase received
    HidKnobs knobs;
  };

  void run();
  // Locked: starts a command from a command report.
  void begin(std::unique_lock<std::mutex>& lock, std::span<const std::uint8_t> payload);
  // Locked: the knobs for the command that starts now.
  HidKnobs takeKnobs();
  // Locked: waits for room, then queues the command.
  void enqueue(std::unique_lock<std::mutex>& lock, Job job);
  // Locked: hands reports to the sink.
  void send(std::span<const std::vector<std::uint8_t>> reports);
  // The reports that answer a command.
  std::vector<std::vector<std::uint8_t>> answer(Job& job, const VendorReply& reply) const;

  Drive& m_drive;
  mutable std::mutex m_mutex;  // everything below but the sink
  std::condition_variable m_changed;
  std::optional<Job> m_receiving;
  std::deque<Job> m_queue;
  HidKnobs m_knobs;
  std::uint64_t m_generation = 0;
  bool m_stop = false;

  std::mutex m_sinkMutex;  // taken after m_mutex
  std::shared_ptr<platform::HidReportSink> m_sink;

  std::thread m_worker;
};

}  // namespace sim
