// Host key generation, the cost of every session open of the platform family:
// RsaGenerateKeyPair against Crypto++'s own InvertibleRSAFunction::Initialize
// with the same exponent and the same kind of pool. The two alternate within
// each iteration, so that the load of the machine falls on both alike; the
// counters give each one's mean and their ratio (expected at most 1.1: the SDK
// adds only the conversion into its byte layouts).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cryptopp/osrng.h>
#include <cryptopp/rsa.h>
#include <vector>
#include <windows.h>

#include "crypto/NumberBytes.h"
#include "crypto/Rsa.h"

namespace {

using namespace vorn;
using Clock = std::chrono::steady_clock;

// Argument 0: 65537; argument 1: the 64-byte exponent whose every byte is 0x01.
void BM_RsaGenerateKeyPairAgainstCryptopp(benchmark::State& state) {
  const std::vector<BYTE> bytes =
      state.range(0) == 0 ? std::vector<BYTE>{0x01, 0x00, 0x01} : std::vector<BYTE>(64, 0x01);
  const CryptoPP::Integer e = DecodeNumber(bytes.data(), bytes.size());
  CryptoPP::AutoSeededRandomPool pool(false, 32);
  BYTE modulus[64], key[160];
  Clock::duration sdk{}, cryptopp{};
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!RsaGenerateKeyPair(modulus, key, bytes.data(), static_cast<DWORD>(bytes.size()), true))
      state.SkipWithError("key generation failed");
    benchmark::DoNotOptimize(key);
    const auto middle = Clock::now();
    CryptoPP::InvertibleRSAFunction made;
    made.Initialize(pool, 512, e);
    benchmark::DoNotOptimize(made.GetModulus());
    cryptopp += Clock::now() - middle;
    sdk += middle - start;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["sdk_ms"] = std::chrono::duration<double, std::milli>(sdk).count() / iterations;
  state.counters["cryptopp_ms"] = std::chrono::duration<double, std::milli>(cryptopp).count() / iterations;
  state.counters["ratio"] = static_cast<double>(sdk.count()) / static_cast<double>(cryptopp.count());
}

BENCHMARK(BM_RsaGenerateKeyPairAgainstCryptopp)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(5.0);

}  // namespace
