// One cookie write against the page commands it cannot avoid: a 16-byte
// writeHiddenBinary into a Q5 area holding 50 entries, and the same pages
// read (0x61) and written (0x60) as raw commands through
// ExecutePrivateCommand on the same memory-backed drive. The page lists
// come from the drive's journal of one such write. The two alternate within
// each iteration, so that the load of the machine falls on both alike; the
// counters give each one's mean, their ratio (expected at most 1.5) and the
// ratio of the calling thread's CPU time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include <windows.h>

#include "ThreadCpuTime.h"
#include "commands/Q5HiddenAreaCommands.h"
#include "core/UFDImpl.h"
#include "logger/Log.h"
#include "platform/Machine.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "storage/CookieImpl.h"
#include "traits/Q5ServiceFactory.h"
#include "traits/VendorDeviceTraitsQ5.h"
#include "transport/DeviceHandle.h"
#include "transport/PrivateExec.h"

namespace {

using namespace vorn;
using benchsupport::threadCpuMicroseconds;

// A plugged Q5 drive whose cookie service holds 50 entries and the entry
// that the benchmark rewrites. The log keeps errors only, as a started SDK
// does by default.
class FilledArea {
 public:
  FilledArea() : drive(sim::DriveDescription::q5()), plug(drive) {
    CLogHandlerSingleton::instance().clearMask(0xFFFFFFFF);
    CLogHandlerSingleton::instance().setMask(LOG_ERROR);
    CDeviceParams record;
    record.setSerialNumber(L"Q5P0000000000001");
    record.setDriveLetters(DWORD{1} << (plug.letter(0) - L'A'));
    record.setInterfaceTypes(INTERFACE_REMOVABLE);
    record.setPath((std::wstring(L"\\\\.\\") + plug.letter(0) + L":").c_str(), PATH_DEFAULT);
    record.setConnectionStatus(STATUS_OK);
    record.setTraits(&traits);
    device = std::make_unique<CUFDImpl>(record);
    RegisterQ5Services(*device, {{8, 2}}, Q5Services());
    cookie = dynamic_cast<CCookieImpl*>(device->queryService(MakeServiceName(8)));
    for (int i = 0; cookie && i < 50; ++i) {
      const std::string key = "entry" + std::to_string(i);
      cookie->writeHiddenInt("Bench", key.c_str(), i);
    }
    write();
  }

  bool write() { return cookie && cookie->writeHiddenBinary("Bench", "value", value, sizeof value) == STATUS_OK; }

  // The pages one write reads and writes, in order.
  void pagesOfOneWrite(std::vector<WORD>& reads, std::vector<WORD>& writes) {
    drive.journal().clear();
    write();
    for (const sim::JournalEntry& e : drive.journal().entries()) {
      if (!e.vendorCode) continue;
      const WORD page = static_cast<WORD>(e.params[0] | e.params[1] << 8);
      if (*e.vendorCode == 0x61 || *e.vendorCode == 0x63) reads.push_back(page);
      if (*e.vendorCode == 0x60 || *e.vendorCode == 0x62) writes.push_back(page);
    }
  }

  CVendorDeviceTraitsQ5 traits;
  sim::Drive drive;
  sim::MachinePlug plug;
  std::unique_ptr<CUFDImpl> device;
  CCookieImpl* cookie = nullptr;
  BYTE value[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
};

using Clock = std::chrono::steady_clock;

void BM_CookieWriteAgainstItsPageCommands(benchmark::State& state) {
  platform::Machine::instance().reset();
  FilledArea area;
  std::vector<WORD> reads, writes;
  area.pagesOfOneWrite(reads, writes);
  CDeviceHandle handle(area.device.get(), true, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE);
  handle.openByType(PATH_DEFAULT, -1);
  // The raw writes put back what the pages hold, so that the area stays as
  // the cookie write leaves it (a value of the same length stays in place).
  std::map<WORD, std::vector<BYTE>> written;
  for (WORD number : writes) {
    std::vector<BYTE>& content = written[number];
    content.resize(Q5_HA_PAGE_SIZE);
    CQ5HAReadPageCmd read(number, 0, content.data());
    if (!ExecutePrivateCommand(handle, read)) state.SkipWithError("a written page does not read");
  }
  BYTE page[Q5_HA_PAGE_SIZE] = {};
  Clock::duration cookie{}, raw{};
  double cookieCpu = 0, rawCpu = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    const double startCpu = threadCpuMicroseconds();
    if (!area.write()) {
      state.SkipWithError("the write failed");
      break;
    }
    const auto middle = Clock::now();
    const double middleCpu = threadCpuMicroseconds();
    for (WORD number : reads) {
      CQ5HAReadPageCmd read(number, 0, page);
      ExecutePrivateCommand(handle, read);
    }
    for (WORD number : writes) {
      CQ5HAWritePageCmd write(number, written[number].data());
      ExecutePrivateCommand(handle, write);
    }
    raw += Clock::now() - middle;
    rawCpu += threadCpuMicroseconds() - middleCpu;
    cookie += middle - start;
    cookieCpu += middleCpu - startCpu;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["write_us"] = std::chrono::duration<double, std::micro>(cookie).count() / iterations;
  state.counters["raw_us"] = std::chrono::duration<double, std::micro>(raw).count() / iterations;
  state.counters["ratio"] = static_cast<double>(cookie.count()) / static_cast<double>(raw.count());
  state.counters["cpu_ratio"] = cookieCpu / rawCpu;
  state.counters["reads"] = static_cast<double>(reads.size());
  state.counters["writes"] = static_cast<double>(writes.size());
}
BENCHMARK(BM_CookieWriteAgainstItsPageCommands)->MinTime(2.0);

}  // namespace
