// The wizard's analysis of a drive and the device manager's reconfiguration
// and image write, against simulated drives on firmware that emulates its CD
// well (2.10) and badly (2.18): the layouts the drive ends with, the CD LUN
// compared with the image by cmp, and the archiver's command line, exit
// codes and bound through stand-in scripts.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "DeviceManagerFixture.h"
#include "LunFileTools.h"
#include "platform/ProcessTable.h"
#include "vorn/q5/Utils.h"
#include "wizard/QBInstallWizard.h"

namespace {

namespace fs = std::filesystem;

using apptest::quoted;
using apptest::run;
using apptest::ToolRun;

constexpr std::uint64_t MiB = 1024 * 1024;
// ReviewPlanForImage is expected to add this margin to the size of the file it finds: an image of
// 4194304 bytes must give an m_isoImageSize of 4202496.
constexpr std::uint64_t kImageMargin = 8192;  // m_isoImageSize beside the content length

// The wizard with the analysis's members open to the test; completions of
// the device manager's threads are recorded.
class ConfigWizard : public CQBInstallWizard {
 public:
  using CQBInstallWizard::m_backupNeeded;
  using CQBInstallWizard::m_cdSizeToConfigure;
  using CQBInstallWizard::m_deviceCapacity;
  using CQBInstallWizard::m_domainFits;
  using CQBInstallWizard::m_existingCDVolPath;
  using CQBInstallWizard::m_existingRemovableVolPath;
  using CQBInstallWizard::m_extraRestoreSpaceNeeded;
  using CQBInstallWizard::m_isoImagePath;
  using CQBInstallWizard::m_isoImageSize;
  using CQBInstallWizard::m_reconfigurationNeeded;
  using CQBInstallWizard::m_selectedDeviceID;
  using CQBInstallWizard::m_totalBackupSize;

  // Neither override calls the base class, so a completion is only recorded here and the wizard's
  // own reaction to it does not run. Tests that start background work wait with serveUntil until
  // these vectors grow.
  void OnConfigComplete(DWORD, bool success) override { configResults.push_back(success); }
  void OnCDBurnComplete(DWORD, HRESULT result) override { burnResults.push_back(result); }
  std::vector<bool> configResults;
  std::vector<HRESULT> burnResults;
};

// One domain as the simulated firmware holds it. Tests compare whole vectors of these, so the
// order of the domains counts as well as their type and size.
struct Layout {
  std::uint8_t type;  // sim::kDomainRemovable, sim::kDomainCd
  std::uint32_t sectors;
  friend bool operator==(const Layout&, const Layout&) = default;
};

// Lets a failed comparison print readable layouts. The type is widened to int because a
// std::uint8_t would be streamed as a character.
std::ostream& operator<<(std::ostream& out, const Layout& layout) {
  return out << "{type " << int{layout.type} << ", " << layout.sectors << " sectors}";
}

// Gives each test one simulated drive whose LUNs are files in a folder of the test's own. The
// usual order is plugDrive, then optional changes to the drive or a written image, then a call on
// the wizard; the result is read back from the firmware state, the command journal, the LUN files
// or the archiver's log.
class DeviceConfig : public apptest::DeviceManagerTest {
 protected:
  void SetUp() override {
    DeviceManagerTest::SetUp();
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    // The name of a parameterised test contains a slash, which would otherwise add a folder level
    // to the path.
    std::replace(name.begin(), name.end(), '/', '-');
    // The process id keeps test processes running side by side out of each other's folders. The
    // removal that follows clears what an earlier process with the same id may have left.
    m_folder = fs::path(QB_TEST_BINARY_DIR) / ("config-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(m_folder);
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    // The base class is torn down first because the drive's LUN files live in the folder that is
    // deleted next.
    DeviceManagerTest::TearDown();
    fs::remove_all(m_folder);
  }

  // A drive of that firmware and those LUNs (in files), selected by a
  // listening wizard; with two domains, both formatted.
  ConfigWizard& plugDrive(const std::string& firmware, std::vector<sim::LunDescription> luns, bool format = true) {
    // The LUN files must be named and recorded before `luns` is moved into the description; after
    // the move only description.luns may be read. Formatting is skipped for a single LUN even when
    // `format` is true. Mount points are awaited again after formatting, so callers can write to
    // the volumes as soon as this returns.
    sim::DriveDescription description = apptest::driveOf(apptest::Brand::Platform, "CONFIG0001");
    description.identity.firmware = firmware;
    for (std::size_t i = 0; i < luns.size(); ++i) {
      luns[i].file = m_folder / ("lun" + std::to_string(i) + ".img");
      m_lunFiles.push_back(*luns[i].file);
    }
    description.luns = std::move(luns);
    m_drive = &plug(description);
    ConfigWizard& wizard = listen<ConfigWizard>();
    EXPECT_TRUE(waitForDevices(1));
    wizard.m_selectedDeviceID = wizard.GetConnectedDevices().front();
    EXPECT_TRUE(waitForMountPoints(wizard.m_selectedDeviceID));
    if (format && description.luns.size() == 2) {
      EXPECT_TRUE(wizard.FormatDevice(wizard.m_selectedDeviceID));
      EXPECT_TRUE(waitForMountPoints(wizard.m_selectedDeviceID));
    }
    return wizard;
  }

  // Read straight from the simulated firmware and not through the device manager, so it shows what
  // the drive really holds, whatever the wizard believes.
  std::vector<Layout> layout() const {
    std::vector<Layout> domains;
    for (const sim::Domain& domain : m_drive->firmwareState().domains) domains.push_back({domain.type, domain.sectors});
    return domains;
  }
  // Counts over the whole journal, including commands sent while plugDrive prepared the drive.
  // Entries without a vendor code never match, since an empty optional is unequal to any number.
  std::size_t commands(std::uint16_t code) const {
    std::size_t count = 0;
    for (const sim::JournalEntry& entry : m_drive->journal().entries())
      if (entry.vendorCode == code) ++count;
    return count;
  }

  // Asks the device manager anew at each call, so the answer follows a reconfiguration or a
  // format. An index past the last domain gives an empty string.
  std::wstring mountPoint(ConfigWizard& wizard, UINT index) {
    vorn::CDomainsContainer domains;
    wizard.GetDomains(wizard.m_selectedDeviceID, domains, vorn::DT_ALL);
    return index < domains.getDomainsNum() ? domains[index].getMountPoint() : L"";
  }
  // CREATE_ALWAYS replaces an existing file, so a test can write a second, shorter image under the
  // same path and no old tail remains. A failed open ends only this helper, not the calling test.
  static void writeFile(const std::wstring& path, const std::string& content) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    if (!content.empty()) {
      EXPECT_TRUE(WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &written, nullptr));
    }
    CloseHandle(file);
  }
  // Domain `index` holds the launcher marker and is write-protected.
  void makeLauncherDomain(ConfigWizard& wizard, UINT index) {
    // The marker has to be written before the protection is set, because the write would be
    // refused afterwards.
    writeFile(mountPoint(wizard, index) + L"Quillbase.zip", "marker");
    m_drive->setWriteProtected(static_cast<std::uint8_t>(index), true);
  }
  // Asks the drive through the SDK's service, the counterpart of the direct setWriteProtected on
  // the simulated drive. The index must be that of an existing domain; it is not checked here.
  bool writeProtected(ConfigWizard& wizard, UINT index) {
    vorn::CDomainsContainer domains;
    wizard.GetDomains(wizard.m_selectedDeviceID, domains, vorn::DT_ALL);
    vorn::CUFD device;
    vorn::WMListening::getCUFD(wizard.m_selectedDeviceID, device);
    vorn::CDomainAddress address(domains[index]);
    bool isProtected = false;
    EXPECT_EQ(vorn::GetService<vorn::q5::CUtils>(device).isWriteProtected(address, isProtected), vorn::STATUS_OK);
    return isProtected;
  }

  // An image of `size` bytes at a machine path; its host path.
  fs::path writeImage(ConfigWizard& wizard, std::uint64_t size) {
    std::string bytes(size, '\0');
    // Each 2048-byte block starts one higher than the block before: block 0 begins 0, 7, 14 and
    // block 1 begins 1, 8, 15. A block written to a neighbouring place therefore shows up in cmp;
    // the pattern repeats only after 256 blocks, or 512 KiB.
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 2048) & 0xFF);
    // Fails harmlessly when an earlier call has already made the folder, so its result is not
    // looked at.
    CreateDirectoryW(L"C:\\QB", nullptr);
    writeFile(L"C:\\QB\\launcher.iso", bytes);
    wcscpy_s(wizard.m_isoImagePath, L"C:\\QB\\launcher.iso");
    return *platform::Machine::instance().files().hostPath(L"C:\\QB\\launcher.iso");
  }

  // The archiver as a host script that records its arguments, one a line.
  void useArchiver(const std::string& body) {
    // The arguments are logged before `body` runs, so the log exists even when the body fails or
    // hangs. printf repeats its format for each argument, and the quoted "$@" keeps an argument
    // with spaces on one line.
    const fs::path script = m_folder / "7z.sh";
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > " << quoted(archiverLog()) << "\n" << body << "\n";
    ::chmod(script.c_str(), 0755);
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    // Registered under the path in the machine's system directory, where the wizard's start of
    // 7z.exe finds it. Calling this again puts a new body in the same script file.
    platform::Machine::instance().processes().addProgram(std::wstring(system) + L"\\7z.exe", script);
  }
  fs::path archiverLog() const { return m_folder / "7z.args"; }
  // A log that was never written gives an empty list, so callers check the count before they
  // index.
  std::vector<std::string> archiverArguments() const {
    std::vector<std::string> lines;
    std::ifstream in(archiverLog());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path m_folder;
  sim::Drive* m_drive = nullptr;
  std::vector<fs::path> m_lunFiles;
};

// ---- Analysis and layout --------------------------------------------------------

struct AnalysisCase {
  // Also becomes the last part of the test's name, so it must be unique and made of letters,
  // digits and underscores.
  const char* name;
  const char* firmware;
  // The two kinds count in different units: removable() takes 512-byte sectors and cd() 2048-byte
  // ones. removable(58 * 2048) is 58 MiB and cd(3 * 1024) is 6 MiB, together the 64 MiB of the
  // drive.
  std::vector<sim::LunDescription> luns;
  bool launcherDomain;  // domain 1 holds the marker, write-protected
  // Independent of `backup`: a CD that is large enough needs no new layout, yet a backup is still
  // expected.
  bool reconfigure;
  bool backup;
  bool fits;
  // The bytes the analysis must ask for. It is the present 16 MiB where the second domain is
  // already large enough, even when that domain must change its type, and kGrownCd where the CD is
  // too small.
  std::uint64_t cdSize;
  std::vector<Layout> layoutAfter;  // ConfigDevice's, when reconfigured
};

class DriveAnalysis : public DeviceConfig, public testing::WithParamInterface<AnalysisCase> {};

// An 8 MiB image on 64 MiB drives.
constexpr std::uint64_t kImage = 8 * MiB;
// A CD that must grow gets 1 MiB beyond the image and its margin: 8388608 + 8192 + 1048576 =
// 9445376 bytes, or 18448 sectors.
constexpr std::uint64_t kGrownCd = kImage + kImageMargin + MiB;

// The expected sectors follow from 131072 in all. With the grown CD, 18448 + 4 = 18452 go to the
// CD and the remaining 112620 round down to 112576. With 16 MiB, a CD takes 32772 and leaves
// 98240, while on 2.18 the second domain is removable and takes 32832, a multiple of 64, so the
// two fill the drive exactly.
const AnalysisCase kAnalysisCases[] = {
    {"SixMiBCdEightMiBImage",
     "2.10",
     {sim::LunDescription::removable(58 * 2048), sim::LunDescription::cd(3 * 1024)},
     false,
     true,
     true,
     false,
     kGrownCd,
     // The service asks for a unit more than the size; the drive rounds the
     // CD up to 4 sectors and the rest down to 64.
     {{sim::kDomainRemovable, 112576}, {sim::kDomainCd, static_cast<std::uint32_t>(kGrownCd / 512 + 4)}}},
    {"CdLargerThanTheImage",
     "2.10",
     {sim::LunDescription::removable(48 * 2048), sim::LunDescription::cd(8 * 1024)},
     false,
     false,
     true,
     true,
     16 * MiB,
     {}},
    {"FaultyFirmwareCdLargerThanTheImage",
     "2.18",
     {sim::LunDescription::removable(48 * 2048), sim::LunDescription::cd(8 * 1024)},
     false,
     true,
     true,
     false,
     16 * MiB,
     {{sim::kDomainRemovable, 98240}, {sim::kDomainRemovable, 32832}}},
    {"FaultyFirmwareLauncherDomainKept",
     "2.18",
     {sim::LunDescription::removable(48 * 2048), sim::LunDescription::removable(16 * 2048)},
     true,
     false,
     false,
     true,
     16 * MiB,
     {}},
    {"LauncherDomainReplacedOnGoodFirmware",
     "2.10",
     {sim::LunDescription::removable(48 * 2048), sim::LunDescription::removable(16 * 2048)},
     true,
     true,
     true,
     false,
     16 * MiB,
     {{sim::kDomainRemovable, 98240}, {sim::kDomainCd, 32772}}},
};

// CheckIfBackupIsNeeded must run first, since it fills the members compared below it. The size it
// decides on is then handed to ConfigDevice, so the analysis and the resulting layout are tested
// as one chain.
TEST_P(DriveAnalysis, DecidesAndTheLayoutFollows) {
  const AnalysisCase& c = GetParam();
  ConfigWizard& wizard = plugDrive(c.firmware, c.luns);
  if (c.launcherDomain) makeLauncherDomain(wizard, 1);
  wizard.m_isoImageSize = kImage + kImageMargin;
  EXPECT_EQ(wizard.CheckIfBackupIsNeeded(), c.backup);
  EXPECT_EQ(wizard.m_reconfigurationNeeded, c.reconfigure);
  EXPECT_EQ(wizard.m_domainFits, c.fits);
  EXPECT_EQ(wizard.m_cdSizeToConfigure, c.cdSize);
  EXPECT_EQ(wizard.m_deviceCapacity, 64 * MiB);
  // Domain 1 counts as the existing CD volume even where it is a removable launcher domain.
  EXPECT_EQ(std::wstring(wizard.m_existingCDVolPath), mountPoint(wizard, 1));
  if (!c.reconfigure) return;
  // With false as its last argument the call returns only when the work is done, so the layout can
  // be read at once.
  EXPECT_TRUE(wizard.ConfigDevice(wizard.m_selectedDeviceID, 0, wizard.m_cdSizeToConfigure, kRemainingCapacity, false));
  EXPECT_EQ(layout(), c.layoutAfter);
  EXPECT_FALSE(wizard.IsConfiguring());
}

// Without this generator the cases would be named by their index.
INSTANTIATE_TEST_SUITE_P(Drives, DriveAnalysis, testing::ValuesIn(kAnalysisCases),
                         [](const testing::TestParamInfo<AnalysisCase>& info) { return info.param.name; });

// The drive has 14 + 2 = 16 MiB. At least 10 MiB of backup and a CD of 9 MiB + 8192 bytes exceed
// it by 3 MiB + 8192 bytes or more, which is the space the restore lacks. The backup size is only
// bounded from below, and the exact shortfall is computed from the measured value.
TEST_F(DeviceConfig, BackupAndCdBeyondTheCapacityNeedExtraRestoreSpace) {
  ConfigWizard& wizard = plugDrive("2.10", {sim::LunDescription::removable(14 * 2048), sim::LunDescription::cd(1024)});
  writeFile(mountPoint(wizard, 0) + L"data.bin", std::string(10 * MiB, 'd'));
  wizard.m_isoImageSize = 8 * MiB + kImageMargin;
  EXPECT_TRUE(wizard.CheckIfBackupIsNeeded());
  EXPECT_GE(wizard.m_totalBackupSize, 10 * MiB);
  EXPECT_EQ(wizard.m_cdSizeToConfigure, 9 * MiB + kImageMargin);
  EXPECT_EQ(wizard.m_extraRestoreSpaceNeeded, wizard.m_totalBackupSize + wizard.m_cdSizeToConfigure - 16 * MiB);
  EXPECT_EQ(std::wstring(wizard.m_existingRemovableVolPath), mountPoint(wizard, 0));
}

TEST_F(DeviceConfig, ADataDomainThatCannotBeMeasuredIsStillBackedUp) {
  // Never formatted: the volume's size query fails.
  ConfigWizard& wizard =
      plugDrive("2.10", {sim::LunDescription::removable(58 * 2048), sim::LunDescription::cd(3072)}, false);
  // A total of zero must not be read as "nothing to save": the answer stays true although no size
  // could be found.
  EXPECT_TRUE(wizard.CheckIfBackupIsNeeded());
  EXPECT_EQ(wizard.m_totalBackupSize, 0u);
}

// Runs the decision twice on one drive whose second domain has 16 MiB. A 4 MiB image keeps the
// first plan; a 16 MiB image no longer fits once the margin is added, and a plan made without a
// backup may not turn into one that erases data.
TEST_F(DeviceConfig, TheFinishedImageDecidesAgainBeforeTheDriveChanges) {
  ConfigWizard& wizard =
      plugDrive("2.18", {sim::LunDescription::removable(48 * 2048), sim::LunDescription::removable(16 * 2048)});
  makeLauncherDomain(wizard, 1);
  // The estimate before the headers: the launcher domain keeps, nothing is backed up.
  EXPECT_FALSE(wizard.CheckIfBackupIsNeeded());
  EXPECT_FALSE(wizard.m_reconfigurationNeeded);

  writeImage(wizard, 4 * MiB);
  EXPECT_TRUE(wizard.ReviewPlanForImage());
  EXPECT_FALSE(wizard.m_reconfigurationNeeded);
  EXPECT_EQ(wizard.m_isoImageSize, 4 * MiB + kImageMargin);

  // The image outgrew the launcher domain: the unsaved data stops the install.
  writeImage(wizard, 16 * MiB);
  EXPECT_FALSE(wizard.ReviewPlanForImage());
  // The refusal has to come before any layout command reaches the drive.
  EXPECT_EQ(commands(0x22), 0u);
}

// Unlike the case above, the first analysis already called for a backup, so the plan may change to
// a reconfiguration and the review still succeeds. The new CD is 7 MiB + 8192 bytes + 1 MiB.
TEST_F(DeviceConfig, AnImageLargerThanTheEstimateGrowsTheCd) {
  ConfigWizard& wizard = plugDrive("2.10", {sim::LunDescription::removable(58 * 2048), sim::LunDescription::cd(3072)});
  EXPECT_TRUE(wizard.CheckIfBackupIsNeeded());
  EXPECT_FALSE(wizard.m_reconfigurationNeeded);  // the 5 MiB estimate fits the 6 MiB CD
  writeImage(wizard, 7 * MiB);
  EXPECT_TRUE(wizard.ReviewPlanForImage());
  EXPECT_TRUE(wizard.m_reconfigurationNeeded);
  EXPECT_EQ(wizard.m_cdSizeToConfigure, 8 * MiB + kImageMargin);
}

TEST_F(DeviceConfig, OneDomainOnFaultyFirmwareIsLaidOutTwiceWithItsProtectionRemoved) {
  ConfigWizard& wizard = plugDrive("2.18", {sim::LunDescription::removable(64 * 2048)});
  EXPECT_TRUE(wizard.ConfigDevice(wizard.m_selectedDeviceID, 0, 16 * MiB, kRemainingCapacity, false));
  // The same layout as for a drive that began with two domains: 98240 + 32832 = 131072 sectors,
  // the full 64 MiB.
  EXPECT_EQ(layout(), (std::vector<Layout>{{sim::kDomainRemovable, 98240}, {sim::kDomainRemovable, 32832}}));
  std::vector<std::uint16_t> order;
  for (const sim::JournalEntry& entry : m_drive->journal().entries())
    if (entry.vendorCode == 0x22 || entry.vendorCode == 0x26) order.push_back(*entry.vendorCode);
  // The order matters as much as the count: both 0x26 commands lie between the two layouts, after
  // the first has made the second domain.
  EXPECT_EQ(order, (std::vector<std::uint16_t>{0x22, 0x26, 0x26, 0x22}));
}

TEST_F(DeviceConfig, ASecondReconfigurationIsRefusedWhileOneRuns) {
  ConfigWizard& wizard = plugDrive("2.10", {sim::LunDescription::removable(58 * 2048), sim::LunDescription::cd(3072)});
  // With true as its last argument the return value says only that the work was started; its
  // outcome arrives later in configResults.
  ASSERT_TRUE(wizard.ConfigDevice(wizard.m_selectedDeviceID, 0, 12 * MiB, kRemainingCapacity, true));
  EXPECT_FALSE(wizard.ConfigDevice(wizard.m_selectedDeviceID, 0, 12 * MiB, kRemainingCapacity, true));
  ASSERT_TRUE(serveUntil([&] { return !wizard.configResults.empty(); }));
  EXPECT_EQ(wizard.configResults, std::vector<bool>{true});
  // A single layout command shows that the refused call sent nothing to the drive.
  EXPECT_EQ(commands(0x22), 1u);
  // Once it ended, the next one runs.
  EXPECT_TRUE(wizard.ConfigDevice(wizard.m_selectedDeviceID, 0, 6 * MiB, kRemainingCapacity, true));
  ASSERT_TRUE(serveUntil([&] { return wizard.configResults.size() == 2; }));
  EXPECT_EQ(wizard.configResults, (std::vector<bool>{true, true}));
}

TEST_F(DeviceConfig, ADriveWithAPrivateAreaIsNotChanged) {
  ConfigWizard& wizard = plugDrive("2.10", {sim::LunDescription::removable(58 * 2048), sim::LunDescription::cd(3072)});
  // Set after formatting, so the drive is otherwise ready and the private area of 8 MiB is the
  // only obstacle.
  m_drive->setPrivateAreaSectors(0, 8 * 2048);
  const std::vector<Layout> before = layout();
  EXPECT_FALSE(wizard.ConfigDevice(wizard.m_selectedDeviceID, 0, 12 * MiB, kRemainingCapacity, false));
  EXPECT_EQ(layout(), before);
  EXPECT_EQ(m_drive->firmwareState().domains[0].privateSectors, 8u * 2048);
  EXPECT_EQ(commands(0x22), 0u);
  // The failed call must also release the running state, or later reconfigurations would be
  // refused.
  EXPECT_FALSE(wizard.IsConfiguring());
}

// ---- Image write ----------------------------------------------------------------

TEST_F(DeviceConfig, TheImageGoesIntoTheCdWhenItFitsWithItsMargin) {
  ConfigWizard& wizard = plugDrive("2.10", {sim::LunDescription::removable(58 * 2048), sim::LunDescription::cd(3072)});
  const std::uint64_t domain = 6 * MiB;
  // One byte over the limit: the 6 MiB domain holds 6291456 bytes and takes 6289408, so an image
  // of 6289409 must be refused before a 0x42 command is sent.
  writeImage(wizard, domain - 2048 + 1);
  EXPECT_EQ(wizard.DoBurnCDImage(wizard.m_selectedDeviceID, wizard.m_isoImagePath, nullptr), E_FAIL);
  EXPECT_EQ(commands(0x42), 0u);

  const fs::path image = writeImage(wizard, domain - 2048);
  ASSERT_EQ(wizard.BurnCDImage(wizard.m_selectedDeviceID, wizard.m_isoImagePath, mountPoint(wizard, 1).c_str(), true),
            S_OK);
  // Refused because the write started just above is still running. Only one completion is expected
  // afterwards.
  EXPECT_EQ(wizard.BurnCDImage(wizard.m_selectedDeviceID, wizard.m_isoImagePath, nullptr, true), E_FAIL);
  ASSERT_TRUE(serveUntil([&] { return !wizard.burnResults.empty(); }));
  EXPECT_EQ(wizard.burnResults, std::vector<HRESULT>{S_OK});
  // cmp is limited to the image's length because the LUN file is 2048 bytes longer and would
  // otherwise differ at its end.
  const ToolRun compared =
      run("cmp -n " + std::to_string(domain - 2048) + " " + quoted(image) + " " + quoted(m_lunFiles.at(1)));
  EXPECT_EQ(compared.status, 0) << compared.output;
}

TEST_F(DeviceConfig, TheLauncherDomainTakesAnImageOfItsSizeLess2048Bytes) {
  ConfigWizard& wizard =
      plugDrive("2.18", {sim::LunDescription::removable(48 * 2048), sim::LunDescription::removable(16 * 2048)});
  const std::uint64_t domain = 16 * MiB;
  useArchiver("exit 0");
  writeImage(wizard, domain - 2048 + 1);
  EXPECT_EQ(wizard.DoCreateQBRemoval(wizard.m_selectedDeviceID, wizard.m_isoImagePath, nullptr), E_FAIL);
  // The missing log shows that the size was checked before the archiver was started.
  EXPECT_FALSE(fs::exists(archiverLog()));
  writeImage(wizard, domain - 2048);
  EXPECT_EQ(wizard.DoCreateQBRemoval(wizard.m_selectedDeviceID, wizard.m_isoImagePath, nullptr), S_OK);
  EXPECT_TRUE(writeProtected(wizard, 1));
}

struct ArchiverCase {
  const char* name;
  const char* body;
  HRESULT result;
  bool protectedAfter;
};

// On 2.18 with a removable second domain, BurnCDImage unpacks the image with the archiver. Exit
// codes 0 and 1 count as success; a higher code or a run past the bound fails. For this 1 MiB
// image the bound is 60 + 2 = 62 seconds, far below the script's 3600, and exec makes the sleep
// the very process that gets ended.
TEST_F(DeviceConfig, TheArchiversExitCodeAndBoundDecide) {
  ConfigWizard& wizard =
      plugDrive("2.18", {sim::LunDescription::removable(48 * 2048), sim::LunDescription::removable(16 * 2048)});
  const fs::path image = writeImage(wizard, MiB);
  const std::vector<ArchiverCase> cases = {
      {"success", "exit 0", S_OK, true},
      {"warning", "exit 1", S_OK, true},
      {"fatal error", "exit 2", E_FAIL, false},
      // Ended at its bound: a minute of machine time and a second per 512 KiB.
      {"hangs", "exec sleep 3600", E_FAIL, false},
  };
  for (const ArchiverCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts protected, so a false afterwards proves that the call lifted the protection
    // and left it off after the failure, and a true after success that it was put back.
    m_drive->setWriteProtected(1, true);
    // Removes the previous case's log, so the arguments checked below come from this run.
    fs::remove(archiverLog());
    useArchiver(c.body);
    EXPECT_EQ(wizard.BurnCDImage(wizard.m_selectedDeviceID, wizard.m_isoImagePath, nullptr, false), c.result);
    EXPECT_EQ(writeProtected(wizard, 1), c.protectedAfter);
    // One argument each, the folder's and the image's in host form.
    const std::vector<std::string> arguments = archiverArguments();
    ASSERT_EQ(arguments.size(), 4u);
    EXPECT_EQ(arguments[0], "x");
    EXPECT_EQ(arguments[1].substr(0, 2), "-o");
    EXPECT_EQ(arguments[2], "-y");
    EXPECT_EQ(fs::path(arguments[3]), image);
  }
}

TEST_F(DeviceConfig, NoArchiverFailsTheUnpacking) {
  ConfigWizard& wizard =
      plugDrive("2.18", {sim::LunDescription::removable(48 * 2048), sim::LunDescription::removable(16 * 2048)});
  writeImage(wizard, MiB);
  EXPECT_EQ(wizard.DoCreateQBRemoval(wizard.m_selectedDeviceID, wizard.m_isoImagePath, nullptr), E_FAIL);
}

}  // namespace
