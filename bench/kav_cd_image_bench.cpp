// The older family's CD image write: a 64 MiB image into the file-backed CD
// of a plugged KAV drive with burnImage (one 2048-byte WRITE BUFFER per
// block) beside "dd bs=2048 conv=notrunc" into the same file (goal: at most
// 1.5 times dd); and under a vendor key, inside the vendor session, beside
// the plain write plus CRijndeal over the same bytes (goal: at most 1.2
// times that).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "ImageBench.h"
#include "core/DeviceParams.h"
#include "core/UFDImpl.h"
#include "crypto/Rijndeal.h"
#include "crypto/Rsa.h"
#include "kav/CDImpl.h"
#include "platform/Machine.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "traits/VendorDeviceTraitsKAV.h"

namespace {

namespace fs = std::filesystem;

using benchsupport::kImage;
using benchsupport::kImageBytes;

constexpr std::uint64_t kCdBlocks = kImageBytes / 2048;

// A KAV drive ("4.30") with a 64 MiB CD in a file, plugged, its device
// object, and the image on the machine's C:.
struct PluggedKav {
  vorn::CVendorDeviceTraitsKAV traits;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<sim::MachinePlug> plug;
  std::unique_ptr<vorn::CUFDImpl> device;
  fs::path cdFile = benchsupport::runFolder("kav-cd-bench") / "cd.img";
  fs::path image;

  PluggedKav() {
    platform::Machine::instance().reset();
    sim::DriveDescription description = sim::DriveDescription::kav();
    description.luns = {sim::LunDescription::removable(131072), sim::LunDescription::cd(kCdBlocks)};
    description.luns[1].file = cdFile;
    drive = std::make_unique<sim::Drive>(description);
    drive->setKavConfiguration({.flagByte5 = 1});
    plug = std::make_unique<sim::MachinePlug>(*drive);
    vorn::CDeviceParams record = benchsupport::pluggedRecord(*plug, traits, L"KAV0000000000001");
    record.setFirmwareVersion(vorn::CVersion(L"4.30"));
    device = std::make_unique<vorn::CUFDImpl>(record);
    image = benchsupport::writeImage();
  }
  ~PluggedKav() {
    device.reset();
    plug.reset();
    drive.reset();
  }

  vorn::kav::CCDImpl cd() { return vorn::kav::CCDImpl(device.get()); }
  bool burn(const BYTE* key1 = nullptr, const BYTE* key2 = nullptr) {
    return cd().burnImageFile(kImage, key1, key2) == vorn::STATUS_OK;
  }
};

void BM_KavBurnImage(benchmark::State& state) {
  PluggedKav drive;
  for (auto _ : state)
    if (!drive.burn()) state.SkipWithError("burnImage failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_KavBurnImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DdBaseline(benchmark::State& state) {
  PluggedKav drive;
  const std::string command =
      "dd if='" + drive.image.string() + "' of='" + drive.cdFile.string() + "' bs=2048 conv=notrunc status=none";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_DdBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Under a vendor key of exponent 3, inside the vendor session.
void BM_KavBurnImageVendor(benchmark::State& state) {
  PluggedKav drive;
  BYTE modulus[64] = {};
  BYTE privateKey[160] = {};
  const BYTE exponent[4] = {3, 0, 0, 0};
  if (!vorn::RsaGenerateKeyPair(modulus, privateKey, exponent, 4, true) ||
      drive.cd().setVendorKey(modulus) != vorn::STATUS_OK) {
    state.SkipWithError("no vendor key");
    return;
  }
  for (auto _ : state)
    if (!drive.burn(modulus, privateKey)) state.SkipWithError("burnImageVendor failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_KavBurnImageVendor)->Unit(benchmark::kMillisecond)->UseRealTime();

// The vendor write's baseline: the plain write and CRijndeal over the same bytes.
void BM_PlainWriteAndCipher(benchmark::State& state) {
  PluggedKav drive;
  std::vector<BYTE> bytes(kImageBytes);
  std::ifstream(drive.image, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), kImageBytes);
  const BYTE key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  for (auto _ : state) {
    if (!drive.burn()) state.SkipWithError("burnImage failed");
    vorn::CRijndeal(key).encrypt(bytes.data(), bytes.data(), static_cast<DWORD>(bytes.size()));
    benchmark::DoNotOptimize(bytes.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_PlainWriteAndCipher)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
