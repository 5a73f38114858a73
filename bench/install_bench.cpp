// The install's data steps through the wizard, each beside its baseline in
// the same run, alternating within each iteration so that the machine's
// load falls on both alike: the backup plus the restore's copy of a 256 MiB
// tree on a file-backed drive against "cp -a" of the same host tree twice
// (goal: at most 1.2 times), and the manager's 64 MiB image write into a
// file-backed CD against "dd bs=2048" into a file of the same size (goal: at
// most 1.5 times); and the whole install through the wizard's pages against
// the sum of its baselines (goal: at most 1.3 times), with the memory it
// takes at two image sizes. The counters give each mean and the ratio.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/HttpServer.h"
#include "ImageBench.h"
#include "devices/ManagerWaits.h"
#include "platform/Desktop.h"
#include "platform/FileNamespace.h"
#include "platform/Machine.h"
#include "platform/Network.h"
#include "platform/Utf.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/MachinePlug.h"
#include "ui/ProgramThread.h"
#include "vorn/FormatConfig.h"
#include "vorn/WMListening.h"
#include "vorn/q5/Utils.h"
#include "wizard/QBInstallWizard.h"
#include "wizard/resource.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t MiB = 1024 * 1024;
constexpr std::uint64_t kTreeFiles = 64;
constexpr std::uint64_t kTreeFileBytes = 4 * MiB;  // 256 MiB in all
// The longest that any one wait of the benchmark blocks.
constexpr auto kPatience = std::chrono::minutes(2);

const std::filesystem::path& folder() { return benchsupport::runFolder("install-bench"); }

class BenchWizard : public CQBInstallWizard {
 public:
  using CQBInstallWizard::m_orgDomainInfo;
  using CQBInstallWizard::m_reconfigurationNeeded;
  using CQBInstallWizard::m_selectedDeviceID;
};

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
    manager_waits::serveUntil([&] { return !wizard->GetConnectedDevices().empty() && !mountPoint(0).empty(); },
                              kPatience);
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

// A tree file's name on the machine (back slashes).
std::wstring machineName(const std::string& name) {
  std::wstring wide(name.begin(), name.end());
  for (wchar_t& c : wide)
    if (c == L'/') c = L'\\';
  return wide;
}

std::string treeFileName(std::uint64_t index) { return (index % 2 ? "nested/file" : "file") + std::to_string(index) + ".bin"; }

// The tree on the host, made once.
const fs::path& hostTree() {
  static const fs::path made = [] {
    const fs::path host = folder() / "tree";
    fs::create_directories(host / "nested");
    for (std::uint64_t i = 0; i < kTreeFiles; ++i) {
      const std::vector<char> bytes = pattern(kTreeFileBytes, static_cast<unsigned>(i));
      std::ofstream(host / treeFileName(i), std::ios::binary)
          .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    return host;
  }();
  return made;
}

// The removable domain formatted and holding the same tree as the host's;
// false when it has no volume.
bool fillDrive(PluggedDrive& plugged) {
  BenchWizard& wizard = *plugged.wizard;
  vorn::CUFD device;
  vorn::WMListening::getCUFD(wizard.m_selectedDeviceID, device);
  vorn::CDomainsContainer domains;
  wizard.GetDomains(wizard.m_selectedDeviceID, domains, vorn::DT_ALL);
  vorn::CDomainAddress address(domains[0]);
  vorn::CFormatConfigFat format(0);
  if (vorn::GetService<vorn::q5::CUtils>(device).format(address, format, nullptr, 0) != vorn::STATUS_OK ||
      !manager_waits::serveUntil([&] { return !plugged.mountPoint(0).empty(); }, kPatience))
    return false;
  const std::wstring root = plugged.mountPoint(0);
  CreateDirectoryW((root + L"nested").c_str(), nullptr);
  for (std::uint64_t i = 0; i < kTreeFiles; ++i)
    writeFile(root + machineName(treeFileName(i)), pattern(kTreeFileBytes, static_cast<unsigned>(i)));
  return true;
}

bool copyTreeTwice(const fs::path& copies) {
  return shell("cp -a '" + hostTree().string() + "' '" + (copies / "a").string() + "' && cp -a '" +
               (copies / "a").string() + "' '" + (copies / "b").string() + "'");
}

void BM_BackupAndRestoreAgainstCopyingTwice(benchmark::State& state) {
  PluggedDrive plugged({sim::LunDescription::removable(320 * 2048), sim::LunDescription::cd(2048)});
  BenchWizard& wizard = *plugged.wizard;
  hostTree();
  if (!fillDrive(plugged)) {
    state.SkipWithError("no volume");
    return;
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
    if (!copyTreeTwice(copies)) {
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

// ---- The whole install through the wizard's pages ----------------------------

using platform::Desktop;
using platform::DesktopWindow;

constexpr char kImagePath[] = "/download/apps/qbinstaller/isofiles/pellor-autorun.iso";
enum PageIndex { kWelcome, kLicence, kSelectDrive, kBackup, kConfirm, kProgress, kFinish, kFailed };

// A field of this process's /proc status ("VmRSS:", "VmHWM:") in MiB.
double statusMiB(const std::string& field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(field.size())) / 1024.0;
  return 0;
}

// The high-water mark starts again from the resident size.
void resetHighWater() { std::ofstream("/proc/self/clear_refs") << "5"; }

std::wstring pageText(const DesktopWindow& sheet, int id) {
  const auto* control = sheet.pageControl(id);
  return control ? control->text : L"";
}
bool buttonUp(const DesktopWindow& sheet, int id) {
  const auto* button = sheet.control(id);
  return button && button->visible && button->enabled;
}

// The sheet on that page once `ready` holds for it.
std::optional<DesktopWindow> sheetOn(int page, const std::function<bool(const DesktopWindow&)>& ready) {
  std::optional<DesktopWindow> found;
  Desktop::instance().waitFor(
      [&](const std::vector<DesktopWindow>& windows) {
        for (const auto& window : windows)
          if (window.kind == DesktopWindow::Kind::Sheet && window.enabled && window.pageIndex == page && ready(window)) {
            found = window;
            return true;
          }
        return false;
      },
      kPatience);
  return found;
}

// A click the page's posted button states refuse for a moment is tried again.
bool click(const std::optional<DesktopWindow>& window, int id) {
  if (!window) return false;
  const auto* control = window->control(id) ? window->control(id) : window->pageControl(id);
  if (!control) return false;
  const auto deadline = Clock::now() + kPatience;
  while (!Desktop::instance().click(control->handle)) {
    if (Clock::now() > deadline) return false;
    Desktop::instance().waitForChange(Desktop::instance().changes(), std::chrono::milliseconds(20));
  }
  return true;
}

std::wstring loadString(UINT id) {
  WCHAR buffer[1024] = {};
  LoadStringW(nullptr, id, buffer, 1024);
  return buffer;
}

// From the welcome page to the confirmation's Next, backing up.
bool walkToConfirmation() {
  const std::wstring ready = loadString(IDS_READY);
  if (!click(sheetOn(kWelcome, [&](const DesktopWindow& s) {
        return buttonUp(s, ID_WIZNEXT) && pageText(s, IDC_MACHINE_MESSAGE) == ready;
      }), ID_WIZNEXT))
    return false;
  if (!click(sheetOn(kLicence, [](const DesktopWindow& s) { return s.pageControl(IDC_DECLINE) != nullptr; }),
             IDC_ACCEPT))
    return false;
  if (!click(sheetOn(kLicence, [](const DesktopWindow& s) {
        return s.pageControl(IDC_ACCEPT)->check == BST_CHECKED && buttonUp(s, ID_WIZNEXT);
      }), ID_WIZNEXT))
    return false;
  return click(sheetOn(kBackup, [](const DesktopWindow& s) {
                 return buttonUp(s, ID_WIZNEXT) && !pageText(s, IDC_BACKUP_SIZE).empty();
               }), ID_WIZNEXT);
}

// The progress page's steps, timed by the status each shows, until the
// finish page.
class PhaseClock {
 public:
  PhaseClock() {
    for (const Phase& phase : kPhases)
      for (const UINT id : phase.statuses)
        if (id) m_names[loadString(id)] = phase.name;
  }

  // False when the install ends on the failure page (or never ends).
  bool untilFinished() {
    std::wstring status;
    auto since = Clock::now();
    bool finished = false;
    Desktop::instance().waitFor(
        [&](const std::vector<DesktopWindow>& windows) {
          for (const auto& window : windows) {
            if (window.kind != DesktopWindow::Kind::Sheet) continue;
            const std::wstring now = window.pageIndex == kProgress ? pageText(window, IDC_STATUS) : L"";
            if (now != status) {
              const auto at = Clock::now();
              if (const auto name = m_names.find(status); name != m_names.end()) m_spent[name->second] += at - since;
              status = now;
              since = at;
            }
            finished = window.pageIndex == kFinish && buttonUp(window, ID_WIZFINISH);
            return finished || window.pageIndex == kFailed;
          }
          return false;
        },
        kPatience);
    return finished;
  }

  // Each step's mean time as a counter.
  void report(benchmark::State& state) const {
    for (const Phase& phase : kPhases) {
      const auto spent = m_spent.find(phase.name);
      state.counters[std::string(phase.name) + "_ms"] =
          spent == m_spent.end() ? 0.0
                                 : std::chrono::duration<double, std::milli>(spent->second).count() /
                                       static_cast<double>(state.iterations());
    }
  }

 private:
  struct Phase {
    const char* name;
    UINT statuses[3];
  };
  static constexpr Phase kPhases[] = {
      {"download_backup", {IDS_STATUS_DOWNLOAD_AND_BACKUP, IDS_STATUS_DOWNLOAD, IDS_STATUS_BACKUP}},
      {"reconfigure", {IDS_STATUS_RECONFIGURE}},
      {"write", {IDS_STATUS_INSTALL}},
      {"restore", {IDS_STATUS_RESTORE}},
      {"cleanup", {IDS_STATUS_CLEANUP}},
  };
  std::map<std::wstring, const char*> m_names;
  std::map<const char*, Clock::duration> m_spent;
};

// The size of the drive's CD domain now.
std::uint64_t cdBytes(const sim::Drive& drive) {
  for (const auto& lun : drive.description().luns)
    if (lun.kind == sim::LunKind::Cd) return lun.blocks * 2048;
  return 0;
}

// The whole install of a served image of state.range(0) MiB onto a drive
// whose CD domain it does not fit (so: download, backup, reconfiguration,
// image write, restore with verification, cleanup), from the confirmation's
// Next to the finish page; against curl downloading the image from the same
// server, "cp -a" of the tree twice and "dd bs=2048" of the image into a
// file of the CD domain's size. Peak resident growth during the install as
// a counter.
void BM_WholeInstallAgainstItsBaselines(benchmark::State& state) {
  const std::uint64_t imageBytes = static_cast<std::uint64_t>(state.range(0)) * MiB;
  hostTree();
  const fs::path copies = folder() / "copies";
  const fs::path downloaded = folder() / "curl.iso";
  const fs::path cd = folder() / "dd.img";
  Clock::duration installs{}, baselines{};
  double growth = 0;
  PhaseClock phases;
  for (auto _ : state) {
    state.PauseTiming();
    platform::WindowManager::instance().reset();
    PluggedDrive plugged({sim::LunDescription::removable(400 * 2048), sim::LunDescription::cd(2048)});
    if (!fillDrive(plugged)) {
      state.SkipWithError("no volume");
      break;
    }
    plugged.wizard.reset();
    // The image held at its first byte until the install starts.
    sim::http::HttpServer server(sim::http::certificates().good());
    sim::http::Response image;
    image.generatedSize = imageBytes;
    image.parts = {0};
    server.route(kImagePath, image);
    auto& machine = platform::Machine::instance();
    machine.network().addHost(installer_settings::kDownloadHost, "127.0.0.1", server.port());
    machine.network().trustCertificates(sim::http::certificates().caPem());
    const fs::path program = *machine.files().hostPath(L"C:\\Program Files\\qbinstaller\\");
    fs::create_directories(program);
    std::ofstream(program / "EULA.txt") << "The licence.";
    fs::create_directories(copies);

    ui::ProgramThread wizard([] {
      CQBInstallWizard installer;
      return installer.LaunchWizard(nullptr, IDB_WATERMARK, IDB_HEADER, 0, 0) ? 1 : 0;
    });
    const auto confirmation = walkToConfirmation()
                                  ? sheetOn(kConfirm,
                                            [](const DesktopWindow& s) {
                                              return buttonUp(s, ID_WIZNEXT) && !pageText(s, IDC_EXTRA_SPACE).empty();
                                            })
                                  : std::nullopt;
    if (!confirmation) {
      state.SkipWithError("the pages before the install");
      break;
    }
    resetHighWater();
    const double resident = statusMiB("VmRSS:");
    state.ResumeTiming();

    const auto start = Clock::now();
    server.release();
    const bool finished = click(confirmation, ID_WIZNEXT) && phases.untilFinished();
    const auto middle = Clock::now();
    growth = std::max(growth, statusMiB("VmHWM:") - resident);
    if (!finished) {
      state.SkipWithError("the install did not finish");
      break;
    }
    const std::string host = platform::toUtf8(installer_settings::kDownloadHost);
    const std::string curl = "curl -sf --noproxy '*' --cacert '" + sim::http::certificates().caFile().string() +
                             "' --connect-to " + host + ":443:127.0.0.1:" + std::to_string(server.port()) + " -o '" +
                             downloaded.string() + "' https://" + host + kImagePath;
    state.PauseTiming();
    std::ofstream{cd};
    fs::resize_file(cd, cdBytes(*plugged.drive));
    state.ResumeTiming();
    const auto baseline = Clock::now();
    if (!shell(curl) || !copyTreeTwice(copies) ||
        !shell("dd if='" + downloaded.string() + "' of='" + cd.string() + "' bs=2048 conv=notrunc status=none")) {
      state.SkipWithError("a baseline failed");
      break;
    }
    const auto end = Clock::now();
    installs += middle - start;
    baselines += end - baseline;

    state.PauseTiming();
    click(sheetOn(kFinish, [](const DesktopWindow&) { return true; }), ID_WIZFINISH);
    wizard.waitForEnd(kPatience);
    fs::remove_all(copies);
    fs::remove(downloaded);
    state.ResumeTiming();
  }
  const double iterations = static_cast<double>(state.iterations());
  state.counters["install_ms"] = std::chrono::duration<double, std::milli>(installs).count() / iterations;
  state.counters["baselines_ms"] = std::chrono::duration<double, std::milli>(baselines).count() / iterations;
  state.counters["ratio"] = static_cast<double>(installs.count()) / static_cast<double>(baselines.count());
  state.counters["peak_growth_MiB"] = growth;
  phases.report(state);
  fs::remove(cd);
}

BENCHMARK(BM_BackupAndRestoreAgainstCopyingTwice)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ImageWriteAgainstDd)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_WholeInstallAgainstItsBaselines)->Arg(32)->Arg(64)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
