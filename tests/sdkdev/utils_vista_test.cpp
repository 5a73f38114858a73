// The utilities service on Windows Vista: a format moves an existing
// partition's start before it formats, the pulse tells the shell about the
// drive's root instead of updating the disk's properties.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UtilsFixture.h"
#include "platform/Machine.h"
#include "platform/ShellNotifications.h"
#include "platform/VolumeManager.h"
#include "win/IoControl.h"
#include "win/ShellNotify.h"

namespace {

using namespace vorn;
using namespace utilstest;

class UtilsOnVista : public UtilsFixture {
 protected:
  platform::OsProfile profile() const override { return platform::OsProfile::windowsVista(); }
};

TEST_F(UtilsOnVista, AFormatOverAnOldPartitionShiftsItsStartFirstAndTheToolsStillAcceptIt) {
  plug();
  CFormatConfigFat options;
  CDomainAddress first = address(0);
  ASSERT_EQ(utils().format(first, options, nullptr, false, false), STATUS_OK);
  const std::uint64_t start = partition().first;
  ASSERT_GT(start, 1u);

  options.setVolumeLabel("VISTA");
  q5->drive.journal().clear();
  ASSERT_EQ(utils().format(first, options, nullptr, false, false), STATUS_OK);
  // The shift writes the sector below the partition and the table, the
  // drive is pulsed, then the format lays the partition out again.
  std::vector<std::string> steps;
  for (const auto& e : q5->drive.journal().entries()) {
    if (e.opcode() == 0x2A && steps.size() < 3)
      steps.push_back("write " + std::to_string(e.blockBytes[2] << 24 | e.blockBytes[3] << 16 | e.blockBytes[4] << 8 |
                                                e.blockBytes[5]));
    if (e.vendorCode == 0x100 && steps.size() < 3) steps.push_back("pulse");
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"write " + std::to_string(start - 1), "write 0", "pulse"}));
  EXPECT_EQ(partition().first, start);
  const ToolRun checked = fsck();
  EXPECT_EQ(checked.status, 0) << checked.output;
  EXPECT_NE(run("mdir " + mtools() + " ::").output.find("VISTA"), std::string::npos);
}

TEST_F(UtilsOnVista, APulseNotifiesTheShellOfTheDrivesRootBeforeAndAfter) {
  plug();
  platform::Machine::instance().shellNotifications().clear();
  const std::size_t controls = platform::Machine::instance().volumes().controls().size();
  CDomainAddress first = address(0);
  ASSERT_EQ(utils().reconnect(first), STATUS_OK);
  const platform::ShellChange change{SHCNE_UPDATEDIR, SHCNF_PATHW, root(0), L""};
  EXPECT_EQ(platform::Machine::instance().shellNotifications().changes(),
            (std::vector<platform::ShellChange>{change, change}));
  const auto after = platform::Machine::instance().volumes().controls();
  for (std::size_t i = controls; i < after.size(); ++i) EXPECT_NE(after[i].code, IOCTL_DISK_UPDATE_PROPERTIES);
}

}  // namespace
