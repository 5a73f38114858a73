/*
 * Translates between HID reports and the simulator's vendor commands. Parsing reads a command
 * block from fixed little-endian offsets in the payload and gives nothing unless tag, direction
 * and lengths agree. The builders return whole reports of kHidReportLength bytes, with the report
 * id 0 in front of the payload.
 */
#include "HidFraming.h"

#include <algorithm>

namespace sim {

namespace {

constexpr std::uint8_t kTag[] = {'T', 'O', 'R', 'M'};
constexpr std::size_t kTagAt = 10;
constexpr std::size_t kDirectionAt = 14;
constexpr std::size_t kParamsAt = 16;

std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Offsets count from the payload, so the 1 skips the report id. The value goes low byte first, and
// bits above `bytes` bytes are dropped.
void putLe(std::vector<std::uint8_t>& report, std::size_t payloadAt, std::uint32_t value, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i) report[1 + payloadAt + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

std::optional<HidCommandBlock> parseHidCommandBlock(std::span<const std::uint8_t> payload) {
  if (payload.size() < kHidCommandBlockLength ||
      !std::equal(std::begin(kTag), std::end(kTag), payload.begin() + kTagAt))
    return std::nullopt;
  const std::uint8_t direction = payload[kDirectionAt];
  HidCommandBlock block;
  block.dataLength = le32(payload, 2);
  block.reportCount = le32(payload, 6);
  // The report count must be the length divided by 62, rounded up: 100 bytes need (100 + 61) / 62
  // = 2 reports, 0 bytes need 0. The length limit also bounds the buffer HidSide::begin()
  // allocates.
  if (direction > 1 || block.dataLength > kHidMaxDataLength ||
      block.reportCount != (block.dataLength + kHidPayloadLength - 1) / kHidPayloadLength)
    return std::nullopt;
  block.command.code = static_cast<std::uint16_t>(payload[0] | payload[1] << 8);
  block.command.direction = static_cast<DataDirection>(direction);
  std::copy_n(payload.begin() + kParamsAt, kQ5ParamCount, block.command.params.begin());
  return block;
}

std::vector<std::uint8_t> hidReport(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> report(kHidReportLength, 0);
  std::copy_n(payload.begin(), std::min(payload.size(), kHidPayloadLength), report.begin() + 1);
  return report;
}

std::vector<std::uint8_t> hidStatusReport(std::uint16_t code, VendorStatus status, std::uint32_t transferred) {
  std::vector<std::uint8_t> report(kHidReportLength, 0);
  putLe(report, 2, code, 2);
  putLe(report, 6, status, 2);
  putLe(report, 8, transferred, 4);
  return report;
}

}  // namespace sim
