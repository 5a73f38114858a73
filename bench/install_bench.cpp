// The install's data steps through the wizard, each beside its baseline in
// the same run, alternating within each iteration so that the machine's
// load falls on both alike: the backup plus the restore's copy of a 256 MiB
// tree on a file-backed drive against "cp -a" of the same host tree twice
// (goal: at most 1.2 times), and the manager's 64 MiB image write into a
// file-backed CD against "dd bs=2048" into a file of the same size (goal: at
// most 1.5 times). The counters give each mean and the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ImageBench.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "vorn/FormatConfig.h"
#include "vorn/WMListening.h"
#include "vorn/q5/Utils.h"
#include "wizard/QBInstallWizard.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t kTreeFiles = 64;
constexpr std::uint64_t kTreeFileBytes = 4 * MiB;  // 256 MiB in all

const std::filesystem::path& folder() { return benchsupport::runFolder("install-bench"); }

class BenchWizard : public CQBInstallWizard {
 public:
  using CQBInstallWizard::m_orgDomainInfo;
  using CQBInstallWizard::m_reconfigurationNeeded;
  using CQBInstallWizard::m_selectedDeviceID;
};

// Serves the thread's windows until `done` holds (at most a minute).
bool serveUntil(const std::function<bool()>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (Clock::now() > deadline) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
  return true;
}

// A drive of those LUNs in files, selected by a listening wizard.
struct PluggedDrive {
  std::unique_ptr<sim::Drive> drive;
  std::unique_ptr<sim::MachinePlug> plug;
  std::unique_ptr<BenchWizard> wizard;

  explicit PluggedDrive(std::vector<sim::LunDescription> luns) {
    platform::Machine::instance().reset();
    sim::DriveDescription description = sim::DriveDescription::q5();
    description.identity.firmware = "2.10";
    for (std::size_t i = 0; i < luns.size(); ++i) {
      luns[i].file = folder() / ("lun" + std::to_string(i) + ".img");
      fs::remove(*luns[i].file);
    }
    description.luns = std::move(luns);
    drive = std::make_unique<sim::Drive>(description);
    plug = std::make_unique<sim::MachinePlug>(*drive);
    wizard = std::make_unique<BenchWizard>();
    wizard->StartListening();
    serveUntil([&] { return !wizard->GetConnectedDevices().empty() && !mountPoint(0).empty(); });
    wizard->m_selectedDeviceID = wizard->GetConnectedDevices().front();
  }
  ~PluggedDrive() {
    wizard.reset();
    plug.reset();
  }
  std::wstring mountPoint(UINT index) const {
    vorn::CDomainsContainer domains;
    if (wizard->GetConnectedDevices().empty()) return L"";
    wizard->GetDomains(wizard->GetConnectedDevices().front(), domains, vorn::DT_ALL);
    return index < domains.getDomainsNum() ? domains[index].getMountPoint() : L"";
  }
};

void writeFile(const std::wstring& path, const std::vector<char>& bytes) {
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
  CloseHandle(file);
}

std::vector<char> pattern(std::uint64_t bytes, unsigned seed) {
  std::vector<char> data(bytes);
  for (std::uint64_t i = 0; i < bytes; ++i) data[i] = static_cast<char>((i * 131 + seed * 7 + i / 4096) & 0xFF);
  return data;
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

void BM_BackupAndRestoreAgainstCopyingTwice(benchmark::State& state) {
  PluggedDrive plugged({sim::LunDescription::removable(320 * 2048), sim::LunDescription::cd(2048)});
  BenchWizard& wizard = *plugged.wizard;
  vorn::CUFD device;
  vorn::WMListening::getCUFD(wizard.m_selectedDeviceID, device);
  vorn::CDomainsContainer domains;
  wizard.GetDomains(wizard.m_selectedDeviceID, domains, vorn::DT_ALL);
  vorn::CDomainAddress address(domains[0]);
  vorn::CFormatConfigFat format(0);
  if (vorn::GetService<vorn::q5::CUtils>(device).format(address, format, nullptr, 0) != vorn::STATUS_OK ||
      !serveUntil([&] { return !plugged.mountPoint(0).empty(); })) {
    state.SkipWithError("no volume");
    return;
  }
  // The same tree on the drive and on the host.
  const fs::path host = folder() / "tree";
  fs::create_directories(host / "nested");
  const std::wstring root = plugged.mountPoint(0);
  CreateDirectoryW((root + L"nested").c_str(), nullptr);
  for (std::uint64_t i = 0; i < kTreeFiles; ++i) {
    const std::vector<char> bytes = pattern(kTreeFileBytes, static_cast<unsigned>(i));
    const std::string name = (i % 2 ? "nested/file" : "file") + std::to_string(i) + ".bin";
    std::ofstream(host / name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::wstring machineName(name.begin(), name.end());
    for (wchar_t& c : machineName)
      if (c == L'/') c = L'\\';
    writeFile(root + machineName, bytes);
  }
  wizard.GetDomains(wizard.m_selectedDeviceID, wizard.m_orgDomainInfo, vorn::DT_ALL);
  wizard.m_reconfigurationNeeded = true;
  const fs::path copies = folder() / "copies";
  fs::create_directories(copies);

  Clock::duration installs{}, copied{};
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!wizard.DoFileBackup() || !wizard.RestoreNonCDDomains()) {
      state.SkipWithError("backup or restore failed");
      break;
    }
    const auto middle = Clock::now();
    if (!shell("cp -a '" + host.string() + "' '" + (copies / "a").string() + "' && cp -a '" + (copies / "a").string() +
               "' '" + (copies / "b").string() + "'")) {
      state.SkipWithError("cp failed");
      break;
    }
    copied += Clock::now() - middle;
    installs += middle - start;
    state.PauseTiming();
    fs::remove_all(copies);
    fs::create_directories(copies);
    if (const auto backup = platform::Machine::instance().files().hostPath(wizard.BackupFolder(0)))
      fs::remove_all(*backup);
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["install_ms"] = std::chrono::duration<double, std::milli>(installs).count() / iterations;
  state.counters["cp_twice_ms"] = std::chrono::duration<double, std::milli>(copied).count() / iterations;
  state.counters["ratio"] = static_cast<double>(installs.count()) / static_cast<double>(copied.count());
}

void BM_ImageWriteAgainstDd(benchmark::State& state) {
  PluggedDrive plugged({sim::LunDescription::removable(8 * 2048),
                        sim::LunDescription::cd((benchsupport::kImageBytes + 2 * MiB) / 2048)});
  BenchWizard& wizard = *plugged.wizard;
  const fs::path image = benchsupport::writeImage();
  const fs::path target = folder() / "dd.img";
  Clock::duration writes{}, dds{};
  for (auto _ : state) {
    const auto start = Clock::now();
    if (wizard.DoBurnCDImage(wizard.m_selectedDeviceID, benchsupport::kImage, nullptr) != S_OK) {
      state.SkipWithError("image write failed");
      break;
    }
    const auto middle = Clock::now();
    if (!shell("dd if='" + image.string() + "' of='" + target.string() + "' bs=2048 status=none")) {
      state.SkipWithError("dd failed");
      break;
    }
    dds += Clock::now() - middle;
    writes += middle - start;
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["write_ms"] = std::chrono::duration<double, std::milli>(writes).count() / iterations;
  state.counters["dd_ms"] = std::chrono::duration<double, std::milli>(dds).count() / iterations;
  state.counters["ratio"] = static_cast<double>(writes.count()) / static_cast<double>(dds.count());
}

BENCHMARK(BM_BackupAndRestoreAgainstCopyingTwice)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImageWriteAgainstDd)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
