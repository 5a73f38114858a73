// A key-generating open of the platform family's secure session plus its
// termination, over pass-through against a simulated drive, against
// RsaGenerateKeyPair alone (the key the open makes). The two alternate within
// each iteration, so that the load of the machine falls on both alike; the
// counters give each one's mean and their ratio (expected at most 1.3: the
// handshake adds ten commands and four RSA operations of 512 bits), and the
// ratio of the calling thread's CPU time, which leaves out the waits for the
// session lock's holder thread (scheduling delays on a loaded machine). The
// lock is taken while the key is made; close_ms, the termination alone, holds
// the one hand-off that is waited for: the release.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "ThreadCpuTime.h"
#include "core/UFDImpl.h"
#include "crypto/Rsa.h"
#include "platform/Machine.h"
#include "session/Q5SecureSession.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "traits/VendorDeviceTraitsQ5.h"

namespace {

using namespace vorn;
using benchsupport::threadCpuMicroseconds;
using Clock = std::chrono::steady_clock;

void BM_Q5SessionOpenAgainstKeyGeneration(benchmark::State& state) {
  platform::Machine::instance().reset();
  sim::Drive drive(sim::DriveDescription::q5());
  sim::MachinePlug plug(drive);
  CVendorDeviceTraitsQ5 traits;
  CDeviceParams record;
  const std::string& serial = drive.identity().serial;
  record.setSerialNumber(std::wstring(serial.begin(), serial.end()).c_str());
  record.setDriveLetters(DWORD{1} << (plug.letter(0) - L'A'));
  record.setInterfaceTypes(INTERFACE_REMOVABLE);
  record.setPath((std::wstring(L"\\\\.\\") + plug.letter(0) + L":").c_str(), PATH_DEFAULT);
  record.setConnectionStatus(STATUS_OK);
  record.setTraits(&traits);
  CUFDImpl device(record);
  CQ5SecureSession session(&device);
  // The drive makes its own key at the first session.
  if (!session.open() || !session.close()) state.SkipWithError("no session");

  const std::vector<BYTE> exponent(64, 0x01);
  BYTE modulus[64], key[160];
  drive.journal().setCapacity(16);
  Clock::duration opens{}, keys{}, closes{};
  double openCpu = 0, keyCpu = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double startCpu = threadCpuMicroseconds();
    if (!session.open()) state.SkipWithError("session failed");
    const auto opened = Clock::now();
    if (!session.close()) state.SkipWithError("session failed");
    const auto middle = Clock::now();
    closes += middle - opened;
    const double middleCpu = threadCpuMicroseconds();
    if (!RsaGenerateKeyPair(modulus, key, exponent.data(), 64, true)) state.SkipWithError("key generation failed");
    benchmark::DoNotOptimize(key);
    keys += Clock::now() - middle;
    keyCpu += threadCpuMicroseconds() - middleCpu;
    opens += middle - start;
    openCpu += middleCpu - startCpu;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["session_ms"] = std::chrono::duration<double, std::milli>(opens).count() / iterations;
  state.counters["keygen_ms"] = std::chrono::duration<double, std::milli>(keys).count() / iterations;
  state.counters["ratio"] = static_cast<double>(opens.count()) / static_cast<double>(keys.count());
  state.counters["cpu_ratio"] = openCpu / keyCpu;
  state.counters["close_ms"] = std::chrono::duration<double, std::milli>(closes).count() / iterations;
}

BENCHMARK(BM_Q5SessionOpenAgainstKeyGeneration)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
