// Building the device object of a plugged Q5 drive (identification with the
// registration of its services) when the drive lists the crypto service in
// version 1, against the same drive without it. The two alternate within each
// iteration, so that the machine's load falls on both alike; the counters
// give each one's mean and their ratio (expected at most 1.2: the crypto
// service adds one object and no command, its key pair waits for its first
// challenge).
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <windows.h>

#include "core/ServiceImpl.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "platform/Machine.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "traits/VendorDeviceTraitsQ5.h"

namespace {

using namespace vorn;
using Clock = std::chrono::steady_clock;

// A plugged drive and the record its validator makes.
class Plugged {
 public:
  Plugged(const sim::DriveDescription& description, CVendorDeviceTraitsQ5& traits) : drive(description), plug(drive) {
    const std::string& serial = description.identity.serial;
    record.setSerialNumber(std::wstring(serial.begin(), serial.end()).c_str());
    record.setVendorID(description.identity.usbVendorId);
    record.setProductID(description.identity.usbProductId);
    record.setDriveLetters(DWORD{1} << (plug.letter(0) - L'A'));
    record.setInterfaceTypes(INTERFACE_REMOVABLE);
    record.setPath((std::wstring(L"\\\\.\\") + plug.letter(0) + L":").c_str(), PATH_DEFAULT);
    record.setConnectionStatus(STATUS_OK);
    record.setTraits(&traits);
    drive.journal().setCapacity(16);
  }

  sim::Drive drive;
  sim::MachinePlug plug;
  CDeviceParams record;
};

sim::DriveDescription listing(bool crypto, const char* serial) {
  sim::DriveDescription description = sim::DriveDescription::q5();
  description.identity.serial = serial;
  description.services = {{3, 1}, {4, 1}, {10, 1}, {12, 1}, {20, 1}, {50, 0}};
  if (crypto) description.services.push_back({19, 1});
  return description;
}

void BM_Q5IdentificationWithCryptoS1AgainstWithout(benchmark::State& state) {
  platform::Machine::instance().reset();
  CLogHandlerSingleton::instance().clearMask(0xFFFFFFFF);
  CLogHandlerSingleton::instance().setMask(LOG_ERROR);
  CVendorDeviceTraitsQ5 traits;
  Plugged with(listing(true, "Q5P0000000000001"), traits);
  Plugged without(listing(false, "Q5P0000000000002"), traits);
  Clock::duration withCrypto{}, withoutCrypto{};
  for (auto _ : state) {
    const auto start = Clock::now();
    auto first = std::make_unique<CUFDImpl>(with.record);
    const auto middle = Clock::now();
    auto second = std::make_unique<CUFDImpl>(without.record);
    const auto end = Clock::now();
    if (!first->queryService(MakeServiceName(19)) || second->queryService(MakeServiceName(19)))
      state.SkipWithError("services not as listed");
    withCrypto += middle - start;
    withoutCrypto += end - middle;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["with_ms"] = std::chrono::duration<double, std::milli>(withCrypto).count() / iterations;
  state.counters["without_ms"] = std::chrono::duration<double, std::milli>(withoutCrypto).count() / iterations;
  state.counters["ratio"] = static_cast<double>(withCrypto.count()) / static_cast<double>(withoutCrypto.count());
}

BENCHMARK(BM_Q5IdentificationWithCryptoS1AgainstWithout)->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
