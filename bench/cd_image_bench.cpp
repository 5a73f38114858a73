// Writing a 64 MiB image into the file-backed CD domain of a plugged drive
// with burnImage (one 2048-byte block per command, pass-through) beside
// "dd bs=2048 conv=notrunc" of the same image into the same LUN file, the
// baseline in the same run (goal: at most 1.5 times dd); and the same write
// on a locked CD inside its owners' session (no goal).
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

#include "commands/Q5SecureSessionCommands.h"
#include "ImageBench.h"
#include "core/DeviceParams.h"
#include "core/UFDImpl.h"
#include "crypto/Rsa.h"
#include "platform/Machine.h"
#include "q5/CDServiceImpl.h"
#include "q5/ConfigServiceImpl.h"
#include "q5/SecureSessionServiceImpl.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "traits/VendorDeviceTraitsQ5.h"

namespace {

namespace fs = std::filesystem;

using benchsupport::kImage;
using benchsupport::kImageBytes;

constexpr std::uint64_t kCdBlocks = kImageBytes / 2048;

// A drive with a 64 MiB CD LUN in a file, plugged, its device object with
// the services it lists, and the image on the machine's C:.
struct PluggedCd {
  vorn::CVendorDeviceTraitsQ5 traits;
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<sim::MachinePlug> plug;
  std::unique_ptr<vorn::CUFDImpl> device;
  fs::path lunFile = benchsupport::runFolder("cd-bench") / "lun1.img";
  fs::path image;

  PluggedCd() {
    platform::Machine::instance().reset();
    sim::DriveDescription description = sim::DriveDescription::q5();
    description.luns = {sim::LunDescription::removable(131072), sim::LunDescription::cd(kCdBlocks)};
    description.luns[1].file = lunFile;
    drive = std::make_unique<sim::Drive>(description);
    plug = std::make_unique<sim::MachinePlug>(*drive);
    vorn::CDeviceParams record = benchsupport::pluggedRecord(*plug, traits, L"Q5P0000000000001");
    device = std::make_unique<vorn::CUFDImpl>(record);
    vorn::CDomainsContainer domains;
    config().getDomains(domains);
    image = benchsupport::writeImage();
  }
  ~PluggedCd() {
    device.reset();
    plug.reset();
    drive.reset();
  }

  template <class Service>
  Service& service() {
    return dynamic_cast<Service&>(*device->queryService(vorn::MakeServiceName(Service::SERVICE_ID)));
  }
  vorn::q5::CConfigServiceImpl& config() { return service<vorn::q5::CConfigServiceImpl>(); }
  vorn::CDomainAddress cd() const {
    vorn::CDomainConfiguration domain;
    const WCHAR root[] = {plug->letter(1), L':', L'\\', 0};
    domain.setMountPoint(root);
    return vorn::CDomainAddress(domain);
  }
  bool burn() {
    vorn::CDomainAddress address = cd();
    return service<vorn::q5::CCDServiceImpl>().burnImage(address, kImage, nullptr) == vorn::STATUS_OK;
  }
};

void BM_BurnImage(benchmark::State& state) {
  PluggedCd drive;
  for (auto _ : state)
    if (!drive.burn()) state.SkipWithError("burnImage failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_BurnImage)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DdBaseline(benchmark::State& state) {
  PluggedCd drive;
  const std::string command = "dd if='" + drive.image.string() + "' of='" + drive.lunFile.string() +
                              "' bs=2048 conv=notrunc status=none";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("dd failed");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_DdBaseline)->Unit(benchmark::kMillisecond)->UseRealTime();

// Locked with a host key of the SDK's, written inside its owners' session.
void BM_BurnImageLockedInSession(benchmark::State& state) {
  PluggedCd drive;
  BYTE modulus[64] = {};
  BYTE privateKey[160] = {};
  std::array<BYTE, 64> exponent{};
  exponent[0] = exponent[2] = 0x01;
  if (!vorn::RsaGenerateKeyPair(modulus, privateKey, exponent.data(), 3, true)) {
    state.SkipWithError("no key pair");
    return;
  }
  vorn::CDomainAddress address = drive.cd();
  auto& cd = drive.service<vorn::q5::CCDServiceImpl>();
  auto& sessions = drive.service<vorn::q5::CSecureSessionServiceImpl>();
  if (cd.lockCD(address, modulus, exponent.data()) != vorn::STATUS_OK ||
      sessions.open(vorn::SECURE_SESSION_CD_OWNERS, address, modulus, privateKey, exponent.data()) !=
          vorn::STATUS_OK) {
    state.SkipWithError("no CD owners' session");
    return;
  }
  for (auto _ : state)
    if (!drive.burn()) state.SkipWithError("burnImage failed");
  sessions.terminate();
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kImageBytes));
}
BENCHMARK(BM_BurnImageLockedInSession)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
