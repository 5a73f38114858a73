// Commands per second into a memory-backed simulated drive: WRITE(10) of
// 64 KiB to the removable LUN, and the Q5 CD write of one 2048-byte block.
#include <benchmark/benchmark.h>

#include <vector>

#include "platform/ScsiTarget.h"
#include "sim/Drive.h"

namespace {

std::vector<std::uint8_t> payload(std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  // Cut to a byte, index 0 gives 7 and index 1 gives 38; the pattern repeats every 256 bytes.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + 7);
  return bytes;
}

// place writes the current position into the address bytes of cdb before each execute. positions
// is the divisor of the wrap and must not be 0; place is a plain function pointer, so only lambdas
// without captures fit.
void run(benchmark::State& state, sim::Drive& drive, std::uint8_t lun, std::vector<std::uint8_t>& cdb,
         std::vector<std::uint8_t>& data, std::uint64_t positions, void (*place)(std::vector<std::uint8_t>&, std::uint32_t)) {
  platform::ScsiRequest request;
  request.lun = lun;
  request.cdb = cdb;
  request.direction = platform::ScsiDirection::Out;
  request.data = data;
  std::uint32_t position = 0;
  for (auto _ : state) {
    place(cdb, position);
    const platform::ScsiResult result = drive.execute(request);
    if (!result.good()) state.SkipWithError("command failed");
    position = static_cast<std::uint32_t>((position + 1) % positions);
  }
  state.counters["commands/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

void Write10_64KiB(benchmark::State& state) {
  sim::Drive drive(sim::DriveDescription::q5());
  constexpr std::uint16_t kSectors = 128;
  // Byte 8 is the low byte of the 16-bit sector count, so 128 fits; above 255 the braces would
  // refuse the narrowing and byte 7 would be needed.
  std::vector<std::uint8_t> cdb{0x2A, 0, 0, 0, 0, 0, 0, 0, kSectors, 0};
  auto data = payload(kSectors * 512);
  // The division drops a partial tail, so each write ends inside the LUN: 1000 sectors would give
  // 7 positions, the last ending at sector 895.
  const std::uint64_t positions = drive.lunStatus(0).blocks / kSectors;
  run(state, drive, 0, cdb, data, positions, [](std::vector<std::uint8_t>& c, std::uint32_t position) {
    // Position 3 becomes sector 384, or 0x180, stored big-endian as 0, 0, 1, 128.
    const std::uint32_t lba = position * kSectors;
    c[2] = static_cast<std::uint8_t>(lba >> 24);
    c[3] = static_cast<std::uint8_t>(lba >> 16);
    c[4] = static_cast<std::uint8_t>(lba >> 8);
    c[5] = static_cast<std::uint8_t>(lba);
  });
}
BENCHMARK(Write10_64KiB);

void VendorCdWrite_2048(benchmark::State& state) {
  sim::Drive drive(sim::DriveDescription::q5());
  // Q5 CD write: LUN 1, block address and a count of 1, both big-endian.
  std::vector<std::uint8_t> cdb{0xFF, 0x42, 0x00, 1, 0, 0, 0, 0, 0, 0, 0, 1};
  auto data = payload(2048);
  const std::uint64_t positions = drive.lunStatus(1).blocks;
  // The request itself goes to LUN 0, while byte 3 of the CDB names LUN 1; with one block per
  // command, the position is the block address.
  run(state, drive, 0, cdb, data, positions, [](std::vector<std::uint8_t>& c, std::uint32_t block) {
    c[4] = static_cast<std::uint8_t>(block >> 24);
    c[5] = static_cast<std::uint8_t>(block >> 16);
    c[6] = static_cast<std::uint8_t>(block >> 8);
    c[7] = static_cast<std::uint8_t>(block);
  });
}
BENCHMARK(VendorCdWrite_2048);

}  // namespace
