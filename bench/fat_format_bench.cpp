// Formatting an 8 GiB FAT32 domain of a simulated drive (a sparse host file,
// pass-through) beside mkfs.fat -F 32 on a sparse 8 GiB image in the same
// folder, its baseline in the same run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <windows.h>

#include "platform/Machine.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "storage/Fat32Services.h"
#include "core/SimpleSingleton.h"
#include "traits/VendorDeviceTraitsQ5.h"
#include "transport/DeviceHandle.h"
#include "transport/DeviceRecord.h"
#include "transport/VersionFactory.h"

namespace {

namespace fs = std::filesystem;

// Each benchmark does the same job on a volume of this size and is judged by wall-clock time. The
// first plugs a simulated drive into a reset machine, opens one handle through a hand-made record
// and formats through it in each pass. The second runs a shell command in each pass. Their images
// lie in one shared folder.
constexpr std::uint64_t kSectors = 16777216;  // 8 GiB

// The run's folder, removed when the program ends.
const fs::path& folder() {
  struct Folder {
    // The process id in the name keeps two runs at the same time out of each other's images.
    fs::path path = fs::temp_directory_path() / ("qb-format-bench-" + std::to_string(::getpid()));
    Folder() { fs::create_directories(path); }
    ~Folder() { fs::remove_all(path); }
  };
  static const Folder made;
  return made.path;
}

// A record of the plugged drive with its volume as the default path.
struct VolumeRecord : vorn::IDeviceRecord {
  std::wstring serial = L"Q5P0000000000001";
  std::wstring path;
  vorn::CVersion firmware;
  vorn::CVendorDeviceTraitsQ5 traits;
  DWORD mask = 0;

  const std::wstring& serialNumber() const override { return serial; }
  DWORD driveMask() const override { return mask; }
  DWORD interfaceTypes() const override { return vorn::INTERFACE_REMOVABLE; }
  const vorn::IVendorTransportTraits* transportTraits() const override { return &traits; }
  BYTE sectorDomainIndex() const override { return 0; }
  vorn::CVersion getFirmwareVersion() const override { return firmware; }
  std::wstring getPath(DWORD, int) override { return path; }
};

void BM_FormatFat32Domain(benchmark::State& state) {
  platform::Machine::instance().reset();
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.luns = {sim::LunDescription::removable(kSectors)};
  description.luns[0].file = folder() / "lun0.img";
  sim::Drive drive(description);
  sim::MachinePlug plug(drive);
  VolumeRecord record;
  // Bit 0 stands for A:, so a drive at E: gives 1 << 4, or 16.
  record.mask = 1u << (plug.letter(0) - L'A');
  // For E: this gives \\.\E:, the volume as a device; a trailing back slash would name its root
  // folder instead.
  record.path = std::wstring(L"\\\\.\\") + plug.letter(0) + L":";
  vorn::CDeviceHandle handle(&record, true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  handle.openByType(vorn::PATH_DEFAULT, -1);
  vorn::CDiskInterface* disk = vorn::TSimpleSingleton<vorn::CVersionFactory, 1>::instance().getDiskInterface(handle);
  for (auto _ : state) {
    // The service and its configuration are built anew in each pass, so their construction is part
    // of the measured time.
    vorn::CFat32Services services(handle, *disk);
    vorn::CFormatConfigFat config;
    config.setVolumeLabel("BENCH");
    if (services.format(config, nullptr, 0) != vorn::STATUS_OK) state.SkipWithError("format failed");
  }
}
BENCHMARK(BM_FormatFat32Domain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MkfsFat32Baseline(benchmark::State& state) {
  const fs::path image = folder() / "mkfs.img";
  // For truncate this is 16777216 * 512 = 8589934592 bytes. The file stays between passes, so
  // later ones keep its size and format over the earlier result.
  const std::string command = "truncate -s " + std::to_string(kSectors * 512) + " '" + image.string() +
                              "' && mkfs.fat -F 32 '" + image.string() + "' >/dev/null 2>&1";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("mkfs.fat failed");
  }
}
BENCHMARK(BM_MkfsFat32Baseline)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
