// The install's device steps in the state machine's order (analysis,
// backup, the decision with the finished image, reconfiguration, image
// write, restore, cleanup) on drives of firmware 2.10 and 2.18 whose LUNs
// are host files: the user's trees come back equal by md5sum from volumes
// that pass fsck.fat and are read with mtools, the CD LUN equals the image
// (cmp), the launcher domain equals the image's extraction by xorriso; and
// when a step fails or the drive leaves, every file is on the drive or in
// its backup folder.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "DeviceManagerFixture.h"
#include "LunFileTools.h"
#include "UserTree.h"
#include "platform/ProcessTable.h"
#include "vorn/FormatConfig.h"
#include "vorn/q5/Utils.h"
#include "wizard/QBInstallWizard.h"

namespace {

namespace fs = std::filesystem;

using apptest::digests;
using apptest::quoted;
using apptest::run;
using apptest::ToolRun;

// The launcher image holds the stand-in program, whose size depends on the
// build (a sanitizer build's is many times larger): the drive is sized from it.
std::uint64_t imageMiB() {
  static const std::uint64_t mib = (fs::file_size(QB_LAUNCHER_IMAGE) + (1u << 20) - 1) >> 20;
  return mib;
}
std::uint64_t removableSectors() { return (24 + imageMiB()) * 2048; }  // 24 MiB beside the image
std::uint64_t cdBlocks() { return (imageMiB() + 1) * 512; }             // the image fits
constexpr std::uint64_t kSmallCdBlocks = 512;                            // 1 MiB: it does not

class FlowWizard : public CQBInstallWizard {
 public:
  using CQBInstallWizard::m_cdSizeToConfigure;
  using CQBInstallWizard::m_doBackup;
  using CQBInstallWizard::m_existingCDVolPath;
  using CQBInstallWizard::m_existingRemovableVolPath;
  using CQBInstallWizard::m_isoImagePath;
  using CQBInstallWizard::m_keepBackup;
  using CQBInstallWizard::m_reconfigurationNeeded;
  using CQBInstallWizard::m_selectedDeviceID;
};

enum class Step { Backup, Review, Config, Burn, Restore, Cleanup, Done };

const char* nameOf(Step step) {
  static const char* const names[] = {"backup",  "review", "reconfiguration", "image write", "restore",
                                      "cleanup", "done"};
  return names[static_cast<int>(step)];
}

// Where a drive's layout puts its CD domain, if any.
enum class Shape { DataThenCd, DataThenSmallCd, CdThenData, TwoData };

class InstallFlow : public apptest::DeviceManagerTest {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    m_folder = fs::path(QB_TEST_BINARY_DIR) / ("flow-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    platform::Machine::instance().processes().addProgram(std::wstring(system) + L"\\7z.exe", "/usr/bin/7zz");
  }
  void TearDown() override {
    DeviceManagerTest::TearDown();
    fs::remove_all(m_folder);
  }

  // A drive of that firmware and shape, its data domains formatted and
  // holding a user's tree each (references in m_references, by domain).
  FlowWizard& plugDrive(const std::string& firmware, Shape shape) {
    sim::DriveDescription description = apptest::driveOf(apptest::Brand::Platform, "FLOW000001");
    description.identity.firmware = firmware;
    const sim::LunDescription data = sim::LunDescription::removable(removableSectors());
    const sim::LunDescription cd =
        sim::LunDescription::cd(shape == Shape::DataThenSmallCd ? kSmallCdBlocks : cdBlocks());
    description.luns = shape == Shape::CdThenData ? std::vector{cd, data}
                       : shape == Shape::TwoData  ? std::vector{data, data}
                                                  : std::vector{data, cd};
    for (std::size_t i = 0; i < description.luns.size(); ++i) description.luns[i].file = lunFile(i);
    m_drive = &plug(description);
    FlowWizard& wizard = listen<FlowWizard>();
    EXPECT_TRUE(waitForDevices(1));
    wizard.m_selectedDeviceID = wizard.GetConnectedDevices().front();
    EXPECT_TRUE(waitForMountPoints(wizard.m_selectedDeviceID));
    vorn::CUFD device;
    vorn::WMListening::getCUFD(wizard.m_selectedDeviceID, device);
    const auto utils = vorn::GetService<vorn::q5::CUtils>(device);
    for (UINT i = 0; i < description.luns.size(); ++i) {
      if (description.luns[i].kind != sim::LunKind::Removable) continue;
      vorn::CDomainsContainer domains;
      wizard.GetDomains(wizard.m_selectedDeviceID, domains, vorn::DT_ALL);
      vorn::CDomainAddress address(domains[i]);
      vorn::CFormatConfigFat format(0);
      EXPECT_EQ(utils.format(address, format, nullptr, 0), vorn::STATUS_OK);
      EXPECT_TRUE(waitForMountPoints(wizard.m_selectedDeviceID));
      m_references.emplace_back(
          i, apptest::writeTree(apptest::userTree("domain " + std::to_string(i)), mountPoint(wizard, i),
                                m_folder / ("reference" + std::to_string(i))));
    }
    return wizard;
  }

  fs::path lunFile(std::size_t lun) const { return m_folder / ("lun" + std::to_string(lun) + ".img"); }
  std::wstring mountPoint(FlowWizard& wizard, UINT index) {
    vorn::CDomainsContainer domains;
    wizard.GetDomains(wizard.m_selectedDeviceID, domains, vorn::DT_ALL);
    return index < domains.getDomainsNum() ? domains[index].getMountPoint() : L"";
  }
  // The launcher image beside the installer, copied to the machine's disk
  // (the cleanup deletes the copy); the original.
  static fs::path placeImage(FlowWizard& wizard) {
    CreateDirectoryW(L"C:\\QB", nullptr);
    const fs::path host = *platform::Machine::instance().files().hostPath(L"C:\\QB\\pellor-autorun.iso");
    fs::copy_file(QB_LAUNCHER_IMAGE, host, fs::copy_options::overwrite_existing);
    wcscpy_s(wizard.m_isoImagePath, L"C:\\QB\\pellor-autorun.iso");
    return QB_LAUNCHER_IMAGE;
  }

  // The steps as the progress page runs them, up to the first that fails
  // (`before` runs ahead of each step); the step that failed, or Done.
  Step install(
      FlowWizard& wizard, const std::function<void(Step)>& before = [](Step) {}) {
    // The drive's return after a step, while it is on the bus.
    const auto settle = [&] {
      serveUntil([] { return true; });
      if (m_drive->attached()) waitForMountPoints(wizard.m_selectedDeviceID);
    };
    wizard.CheckIfBackupIsNeeded();
    wizard.m_doBackup = true;
    before(Step::Backup);
    if (!wizard.DoFileBackup()) return Step::Backup;
    before(Step::Review);
    if (!wizard.ReviewPlanForImage()) return Step::Review;
    if (wizard.m_reconfigurationNeeded) {
      before(Step::Config);
      wizard.m_keepBackup = true;
      if (!wizard.ConfigDevice(wizard.m_selectedDeviceID, 0, wizard.m_cdSizeToConfigure, kRemainingCapacity, false))
        return Step::Config;
      settle();
    }
    before(Step::Burn);
    const wchar_t* drivePath =
        *wizard.m_existingCDVolPath ? wizard.m_existingCDVolPath : wizard.m_existingRemovableVolPath;
    const HRESULT burned = wizard.BurnCDImage(wizard.m_selectedDeviceID, wizard.m_isoImagePath, drivePath, false);
    settle();
    // The data is restored even after a failed write.
    before(Step::Restore);
    if (!wizard.DoFileRestore()) return Step::Restore;
    wizard.m_keepBackup = false;
    settle();
    before(Step::Cleanup);
    if (!wizard.DoFileCleanup()) return Step::Cleanup;
    return FAILED(burned) ? Step::Burn : Step::Done;
  }

  // Each user's tree is whole on the drive or in its backup folder.
  void expectEveryFileRecoverable(FlowWizard& wizard) {
    const bool together = m_references.size() > 1;
    fs::path driveTree = m_folder / "drive";
    fs::remove_all(driveTree);
    if (run("fsck.fat -n " + quoted(cut(0))).status == 0) apptest::readVolume(lunFile(0), m_folder / "cut0", driveTree);
    for (const auto& [index, reference] : m_references) {
      SCOPED_TRACE("domain " + std::to_string(index));
      const std::string expected = digests(reference);
      const std::string onDrive =
          fs::exists(driveTree) ? digests(together ? driveTree / ("Backup" + std::to_string(index)) : driveTree) : "";
      // The data domain that stayed where it was.
      std::string inPlace;
      if (fs::exists(lunFile(index)) && run("fsck.fat -n " + quoted(cut(index))).status == 0) {
        const fs::path out = m_folder / ("in-place" + std::to_string(index));
        apptest::readVolume(lunFile(index), m_folder / ("cut" + std::to_string(index)), out);
        inPlace = digests(out);
      }
      const auto backup = platform::Machine::instance().files().hostPath(wizard.BackupFolder(index));
      const std::string inBackup = backup && fs::exists(*backup) ? digests(*backup) : "";
      EXPECT_TRUE(onDrive == expected || inPlace == expected || inBackup == expected) << "drive:\n"
                                                                                      << onDrive << "in place:\n"
                                                                                      << inPlace << "backup:\n"
                                                                                      << inBackup << "expected:\n"
                                                                                      << expected;
    }
  }
  fs::path cut(std::size_t lun) {
    const fs::path volume = m_folder / ("cut" + std::to_string(lun));
    apptest::cutVolume(lunFile(lun), volume);
    return volume;
  }

  fs::path m_folder;
  sim::Drive* m_drive = nullptr;
  std::vector<std::pair<UINT, fs::path>> m_references;
};

// ---- Whole installs -------------------------------------------------------------

struct FlowCase {
  const char* name;
  const char* firmware;
  Shape shape;
};

class WholeInstall : public InstallFlow, public testing::WithParamInterface<FlowCase> {};

TEST_P(WholeInstall, BringsTheDataBackAndTheLauncherOn) {
  const FlowCase& c = GetParam();
  FlowWizard& wizard = plugDrive(c.firmware, c.shape);
  const fs::path image = placeImage(wizard);
  ASSERT_EQ(install(wizard), Step::Done);

  // Reconfigured, the user's trees are on the new removable domain 0; else
  // each stayed on its domain.
  const bool moved = wizard.m_reconfigurationNeeded;
  for (const auto& [index, reference] : m_references) {
    SCOPED_TRACE("domain " + std::to_string(index));
    const UINT lun = moved ? 0 : index;
    const fs::path volume = m_folder / ("volume" + std::to_string(lun));
    fs::path restored = m_folder / ("restored" + std::to_string(lun));
    apptest::readVolume(lunFile(lun), volume, restored);
    if (moved && m_references.size() > 1) restored /= "Backup" + std::to_string(index);
    EXPECT_EQ(digests(restored), digests(reference));
    EXPECT_FALSE(fs::exists(*platform::Machine::instance().files().hostPath(wizard.BackupFolder(index))));
  }
  const sim::DomainTable domains = m_drive->firmwareState().domains;
  if (std::string(c.firmware) == "2.18") {
    // The launcher domain holds what the image holds, write-protected.
    ASSERT_EQ(domains.size(), 2u);
    EXPECT_EQ(domains[1].type, sim::kDomainRemovable);
    EXPECT_TRUE(domains[1].flags & sim::kDomainWriteProtected);
    const fs::path extracted = m_folder / "extracted";
    const ToolRun extract =
        run("xorriso -osirrox on -indev " + quoted(image) + " -extract / " + quoted(extracted) + " 2>&1");
    ASSERT_EQ(extract.status, 0) << extract.output;
    const fs::path launcher = m_folder / "launcher";
    apptest::readVolume(lunFile(1), m_folder / "volume-launcher", launcher);
    const ToolRun compared = run("diff -r " + quoted(extracted) + " " + quoted(launcher));
    EXPECT_EQ(compared.status, 0) << compared.output;
    // The finish copies the launcher to domain 0.
    EXPECT_TRUE(wizard.RestoreFaultyCdEmulationLauncher());
    const fs::path copied = m_folder / "copied";
    apptest::readVolume(lunFile(0), m_folder / "volume-copied", copied);
    const ToolRun same = run("cmp " + quoted(copied / "LaunchQ5.exe") + " " + quoted(extracted / "LaunchQ5.exe"));
    EXPECT_EQ(same.status, 0) << same.output;
  } else {
    EXPECT_FALSE(wizard.RestoreFaultyCdEmulationLauncher());  // one removable domain
    const auto cd =
        std::find_if(domains.begin(), domains.end(), [](const sim::Domain& d) { return d.type == sim::kDomainCd; });
    ASSERT_NE(cd, domains.end());
    const ToolRun compared = run("cmp -n " + std::to_string(fs::file_size(image)) + " " + quoted(image) + " " +
                                 quoted(lunFile(static_cast<std::size_t>(cd - domains.begin()))));
    EXPECT_EQ(compared.status, 0) << compared.output;
  }
  // The launcher starts from the CD, or from the launcher domain.
  ASSERT_TRUE(waitForMountPoints(wizard.m_selectedDeviceID));
  EXPECT_TRUE(wizard.RunQuillbase());
}

const FlowCase kFlowCases[] = {
    {"GoodFirmwareDataThenCd", "2.10", Shape::DataThenCd},    {"GoodFirmwareSmallCd", "2.10", Shape::DataThenSmallCd},
    {"GoodFirmwareCdThenData", "2.10", Shape::CdThenData},    {"GoodFirmwareTwoDataDomains", "2.10", Shape::TwoData},
    {"FaultyFirmwareDataThenCd", "2.18", Shape::DataThenCd},  {"FaultyFirmwareCdThenData", "2.18", Shape::CdThenData},
    {"FaultyFirmwareTwoDataDomains", "2.18", Shape::TwoData},
};

INSTANTIATE_TEST_SUITE_P(Drives, WholeInstall, testing::ValuesIn(kFlowCases),
                         [](const testing::TestParamInfo<FlowCase>& info) { return info.param.name; });

// ---- Faults ---------------------------------------------------------------------

// A command failing by the drive's fault rules, or the drive leaving the bus
// at the step's first command of that kind.
enum class Fault { CommandFails, DriveLeaves };

struct FaultCase {
  Step step;
  std::uint8_t opcode;                  // the SCSI command hit, or 0
  std::optional<std::uint16_t> vendor;  // the vendor command hit
};

struct MatrixCase {
  const char* firmware;
  Fault fault;
  FaultCase at;
};

class FaultMatrix : public InstallFlow, public testing::WithParamInterface<MatrixCase> {};

TEST_P(FaultMatrix, LeavesEveryFileOnTheDriveOrInItsBackup) {
  const MatrixCase& c = GetParam();
  FlowWizard& wizard = plugDrive(c.firmware, Shape::DataThenCd);
  placeImage(wizard);
  const Step ended = install(wizard, [&](Step step) {
    if (step != c.at.step) return;
    if (step == Step::Cleanup) {
      if (c.fault == Fault::DriveLeaves) plugOf(0).unplug();
      return;
    }
    sim::FaultRule rule =
        c.fault == Fault::CommandFails ? sim::FaultRule::fail(sim::sense::writeError()) : sim::FaultRule::detach();
    rule = c.at.vendor ? rule.onVendorCode(*c.at.vendor) : rule.onOpcode(c.at.opcode);
    m_drive->faults().add(c.fault == Fault::CommandFails ? rule.always() : rule);
  });
  SCOPED_TRACE(std::string("ended at ") + nameOf(ended));
  m_drive->faults().clear();
  expectEveryFileRecoverable(wizard);
  // The cleanup kept every backup that was not verified.
  wizard.DoFileCleanup();
  expectEveryFileRecoverable(wizard);
}

std::vector<MatrixCase> matrixCases() {
  const FaultCase steps[] = {
      {Step::Backup, 0x28, {}},   // READ(10) of the backup's copy
      {Step::Config, 0, 0x22},    // the new layout
      {Step::Config, 0x2A, {}},   // WRITE(10) of the format
      {Step::Burn, 0, 0x42},      // the CD write (2.10)
      {Step::Burn, 0x2A, {}},     // the unpacked launcher's writes (2.18)
      {Step::Restore, 0x2A, {}},  // WRITE(10) of the restore's copy
      {Step::Cleanup, 0, {}},     // the drive unplugged
  };
  std::vector<MatrixCase> cases;
  for (const char* firmware : {"2.10", "2.18"}) {
    const bool faulty = firmware == std::string("2.18");
    for (Fault fault : {Fault::CommandFails, Fault::DriveLeaves})
      for (const FaultCase& step : steps) {
        // Each firmware writes its image one way.
        if (step.step == Step::Burn && (step.vendor.has_value() == faulty)) continue;
        if (step.step == Step::Cleanup && fault == Fault::CommandFails) continue;
        cases.push_back({firmware, fault, step});
      }
  }
  return cases;
}

std::string matrixName(const testing::TestParamInfo<MatrixCase>& info) {
  const MatrixCase& c = info.param;
  std::string name = std::string(c.firmware == std::string("2.10") ? "Good" : "Faulty") +
                     (c.fault == Fault::CommandFails ? "Fails" : "Leaves") + nameOf(c.at.step);
  name += c.at.vendor ? "Vendor" + std::to_string(*c.at.vendor) : "Scsi" + std::to_string(c.at.opcode);
  name.erase(
      std::remove_if(name.begin(), name.end(), [](char ch) { return !std::isalnum(static_cast<unsigned char>(ch)); }),
      name.end());
  return name;
}

INSTANTIATE_TEST_SUITE_P(Steps, FaultMatrix, testing::ValuesIn(matrixCases()), matrixName);

}  // namespace
