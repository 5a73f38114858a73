// The whole road of a private command: a 2048-byte vendor write (the Q5 CD
// write) through ExecutePrivateCommand, pass-through on the volume handle,
// into a memory-backed simulated drive, and back.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <windows.h>

#include "commands/DiskInterfaceNotSupported.h"
#include "commands/PrivateCommand.h"
#include "commands/VendorSCSICommands.h"
#include "platform/Machine.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/PrivateExec.h"

namespace {

using namespace vorn;

// Both factories return a fresh object from new and keep no pointer to it, so the caller has to
// take ownership.
struct Q5Blocks : IVendorTransportTraits {
  CSCSICommand* createCommand(void* data, DWORD length, WORD code, BYTE direction, BYTE lun,
                              DWORD timeoutMs) const override {
    return new CQ5SCSICommand(data, length, code, direction, lun, timeoutMs);
  }
  CDiskInterface* createDiskInterface() const override { return new CDiskInterfaceNotSupported; }
};

// transportTraits hands out the address of the blocks member, so the record must outlive the
// handle, which the declaration order in the benchmark ensures.
struct VolumeRecord : IDeviceRecord {
  std::wstring serial = L"Q5P0000000000001";
  std::wstring path;
  CVersion firmware;
  Q5Blocks blocks;

  const std::wstring& serialNumber() const override { return serial; }
  DWORD driveMask() const override { return 0; }
  DWORD interfaceTypes() const override { return INTERFACE_REMOVABLE | INTERFACE_CDROM; }
  const IVendorTransportTraits* transportTraits() const override { return &blocks; }
  BYTE sectorDomainIndex() const override { return 0; }
  CVersion getFirmwareVersion() const override { return firmware; }
  std::wstring getPath(DWORD, int) override { return path; }
};

void ExecutePrivateCommand_VendorWrite2048(benchmark::State& state) {
  platform::Machine::instance().reset();
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  VolumeRecord record;
  // For the letter E this gives \\.\E:, the Win32 form that opens the volume itself and not its
  // root directory.
  record.path = std::wstring(L"\\\\.\\") + plug.letter(0) + L":";
  CDeviceHandle handle(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  if (handle.openByType(PATH_DEFAULT, -1) == INVALID_HANDLE_VALUE) {
    state.SkipWithError("the volume does not open");
    return;
  }
  CQ5PrivateCommand write(2048, 0x42, DIRECTION_OUT, NO_LUN, 0);
  // Filled once ahead of the loop, so the timing covers no payload work; the sum is cut to a byte,
  // so i = 9 gives 286 - 256 = 30.
  for (DWORD i = 0; i < 2048; ++i) write.getData()[i] = static_cast<BYTE>(i * 31 + 7);
  const DWORD blocks = static_cast<DWORD>(drive.lunStatus(1).blocks);
  // Parameters: the CD LUN, the block address and a count of 1, big-endian.
  BYTE params[Q5_PARAMS_SIZE] = {1, 0, 0, 0, 0, 0, 0, 0, 1};
  DWORD block = 0;
  for (auto _ : state) {
    // Block 300 is 0x012C, so these two bytes become 1 and 44; the two higher address bytes keep
    // their zeros.
    params[3] = static_cast<BYTE>(block >> 8);
    params[4] = static_cast<BYTE>(block);
    write.setParams(params, sizeof(params));
    if (!ExecutePrivateCommand(handle, write)) {
      state.SkipWithError("the write failed");
      break;
    }
    // Steps through the LUN and returns to 0 after its last block, so the address stays below the
    // block count; blocks must not be 0 here.
    block = (block + 1) % blocks;
  }
  // kIsRate divides by the measured time: 5000 iterations in 2 s show as 2500.
  state.counters["commands/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2048);
}
BENCHMARK(ExecutePrivateCommand_VendorWrite2048);

}  // namespace
