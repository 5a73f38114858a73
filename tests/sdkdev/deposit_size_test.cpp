// The older family's deposit arithmetic: each firmware's rules, the moves of
// a pair the firmware cannot lay out, the requests refused, and the
// parameters read from a simulated drive.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <windows.h>

#include "CommandTestSupport.h"
#include "core/DeviceParams.h"
#include "kav/DepositSize.h"
#include "platform/Machine.h"
#include "platform/WindowManager.h"
#include "sim/Drive.h"
#include "sim/FaultRules.h"
#include "sim/MachinePlug.h"
#include "sim/Sense.h"
#include "traits/VendorDeviceTraitsKAV.h"
#include "transport/DeviceHandle.h"

namespace {

using namespace vorn;

// Checks the deposit arithmetic in three layers: whether a count of units can be laid out, how a
// firmware splits the total into deposit and public units, and the calls that first fetch the
// total and the unit from a drive. The first two run from tables without a drive. The third needs
// a plugged drive, an open handle and a CDeviceParams record, which keeps the values read so that
// later calculations can use them.
constexpr DWORD kUnit = 2048;
// Preset in the outputs and expected by no case as a computed count, so finding it afterwards
// shows that a refusal wrote nothing.
constexpr DWORD kUntouched = 77777;
// Widened before the multiplication so that products with it stay 64-bit. One unit is 2048 sectors
// of 512 bytes, 1 MiB.
constexpr ULONGLONG kUnitBytes = ULONGLONG{kUnit} * 512;

// The answer depends on the unit as well as the count: 8191 is valid with 2048 sectors and invalid
// with 512. The last case is the largest 64-bit count, which wraps to 0 when one is added, and 0
// is valid, so it must not slip through.
TEST(DepositGeometry, ACountIsValidWhenASmallFactorLeavesAtMost1022) {
  struct Case {
    ULONGLONG x;
    DWORD unit;
    bool valid;
  };
  const Case cases[] = {
      {0, kUnit, true},     {1021, kUnit, true},  {1030, kUnit, false},  // 2 x 1031, 1031 prime
      {1030, 512, false},   {8191, kUnit, true},  {8191, 512, false},    // 4 x 8192 needs 64
      {63 * 1022, 512, false}, {~ULONGLONG{0}, kUnit, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsValidDepositGeometry(c.x, c.unit), c.valid) << c.x << " units of " << c.unit;
}

TEST(DepositLayout, EachFirmwaresRulesGiveTheirPair) {
  struct Case {
    const wchar_t* firmware;
    long long t, r;  // total and requested units
    DWORD direction;
    STATUS status;
    // Checked after refusals too, because these differ: some write the outputs, such as 93 and 93
    // for a request above the limit, and others leave them as they were.
    DWORD deposit, publicUnits;
  };
  // In traces, 5.0 keeps one unit back, so 100 - 30 - 1 gives 69 public units, and 4.35 keeps
  // seven, so 100 - 30 - 7 gives 63. For 4.51 a request of 96 would leave 3 public units, below
  // its minimum of 4, so the deposit becomes 0 with an OK status; 95 leaves 4 and stands.
  const Case cases[] = {
      // Below 4.30: deposit R - 1 and public T - R - 1, given back as R and T - R - 2.
      {L"4.29", 100, 30, DEPOSIT_GROW, STATUS_OK, 30, 68},
      // 4.30 to 4.40 keeps a reserve of 7: deposit 30, public 63.
      {L"4.35", 100, 30, DEPOSIT_GROW, STATUS_OK, 30, 63},
      {L"4.35", 100, 95, DEPOSIT_GROW, STATUS_WRONG_PARAMETERS, 93, 93},  // above the limit T - 7
      {L"4.50", 100, 30, DEPOSIT_GROW, STATUS_OK, 30, 70},
      {L"4.70E", 100, 99, DEPOSIT_GROW, STATUS_OK, 99, 1},
      {L"4.70E", 100, 100, DEPOSIT_GROW, STATUS_WRONG_PARAMETERS, kUntouched, kUntouched},
      {L"4.70", 100, 99, DEPOSIT_GROW, STATUS_WRONG_PARAMETERS, kUntouched, kUntouched},  // public 0
      {L"5.0", 100, 30, DEPOSIT_GROW, STATUS_OK, 30, 69},
      // 4.51 keeps no deposit beside fewer than 4 public units.
      {L"4.51", 100, 96, DEPOSIT_GROW, STATUS_OK, 0, 3},
      {L"4.51", 100, 95, DEPOSIT_GROW, STATUS_OK, 95, 4},
      {L"4.52", 100, 96, DEPOSIT_GROW, STATUS_OK, 96, 3},
      // 1030 units cannot be laid out: one unit up or down.
      {L"5.0", 3000, 1030, DEPOSIT_GROW, STATUS_OK, 1031, 1968},
      {L"5.0", 3000, 1030, DEPOSIT_SHRINK, STATUS_OK, 1029, 1970},
      {L"5.0", 3000, 1030, 7, STATUS_WRONG_PARAMETERS, 0, 0},
      // Counts that would wrap below zero are refused.
      {L"4.29", 100, 100, DEPOSIT_GROW, STATUS_WRONG_PARAMETERS, kUntouched, kUntouched},  // public -1
      {L"4.29", 100, 0, DEPOSIT_GROW, STATUS_WRONG_PARAMETERS, kUntouched, kUntouched},    // deposit -1
      {L"4.35", 5, 0, DEPOSIT_GROW, STATUS_WRONG_PARAMETERS, 0, 0},  // limit -2
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::string(c.firmware, c.firmware + std::wcslen(c.firmware)) << " T=" << c.t
                                    << " R=" << c.r << " direction " << c.direction);
    // A new record for each case, so no case sees values stored by the one before.
    CDeviceParams record;
    record.setFirmwareVersion(CVersion(c.firmware));
    DWORD deposit = kUntouched, publicUnits = kUntouched;
    // The request goes in as bytes but the total as sectors: 30 units are 30 MiB, and 100 units
    // are 204800 sectors.
    EXPECT_EQ(CalcDepositLayout(record, c.r * kUnitBytes, static_cast<DWORD>(c.t * kUnit), kUnit, deposit,
                                publicUnits, c.direction),
              c.status);
    EXPECT_EQ(deposit, c.deposit);
    EXPECT_EQ(publicUnits, c.publicUnits);
  }
}

TEST(DepositLayout, AnUnknownDirectionFailsTheCheckAndAUnitOfZeroIsRefused) {
  CDeviceParams record;
  record.setFirmwareVersion(CVersion(5.0));
  cmdtest::AssertLog checks;
  DWORD deposit = kUntouched, publicUnits = kUntouched;
  // 1030 units cannot be laid out and must move, so the direction has to be consulted. The value 2
  // is neither way and trips one failed check besides the returned status.
  EXPECT_EQ(CalcDepositLayout(record, 1030 * kUnitBytes, 3000 * kUnit, kUnit, deposit, publicUnits, 2),
            STATUS_WRONG_PARAMETERS);
  EXPECT_EQ(checks.expressions(), std::vector<std::wstring>{L"false"});
  EXPECT_EQ(CalcDepositLayout(record, 30 * kUnitBytes, 100 * kUnit, 0, deposit, publicUnits, DEPOSIT_GROW),
            STATUS_COMMUNICATION_FAILURE);
}

// A KAV drive plugged in, its record and a handle on it.
class DepositParams : public testing::Test {
 protected:
  // The machine is reset before the drive is plugged, and the drive is plugged before the record
  // is filled, because the record needs the letters it was given. The handle comes last, since it
  // is opened through the record.
  void SetUp() override {
    platform::WindowManager::instance().reset();
    platform::Machine::instance().reset();
    platform::Machine::instance().clock().setScale(1000.0);
    plug = std::make_unique<sim::MachinePlug>(drive);
    record.setSerialNumber(L"KAV0000000000001");
    record.setTraits(&traits);
    // One bit per letter, counted from A: a volume at D sets bit 3.
    record.setDriveLetters(DWORD{1} << (plug->letter(0) - L'A') | DWORD{1} << (plug->letter(1) - L'A'));
    record.setInterfaceTypes(INTERFACE_REMOVABLE | INTERFACE_CDROM);
    record.setConnectionStatus(STATUS_OK);
    record.setFirmwareVersion(CVersion(5.0));
    handle = std::make_unique<CDeviceHandle>(&record, true, GENERIC_READ | GENERIC_WRITE,
                                             FILE_SHARE_READ | FILE_SHARE_WRITE);
    ASSERT_NE(handle->openByType(PATH_DEFAULT, -1), INVALID_HANDLE_VALUE);
  }
  void TearDown() override {
    // The handle is closed while the drive is still plugged in; the reverse order would take the
    // drive away from under it.
    handle.reset();
    plug.reset();
  }

  // GetDepositParams commands the drive received.
  std::size_t depositReads() const {
    std::size_t reads = 0;
    for (const sim::JournalEntry& entry : drive.journal().entries())
      if (entry.vendorCode == 0x040) ++reads;
    return reads;
  }
  // The drive's flash in units.
  DWORD totalUnits() const {
    DWORD total = 0, unit = 0;
    record.getDepositParams(total, unit);
    return total / kUnit;
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // handle goes before the record it points to, and the plug before its drive.
  sim::Drive drive{sim::DriveDescription::kav()};
  std::unique_ptr<sim::MachinePlug> plug;
  CVendorDeviceTraitsKAV traits;
  CDeviceParams record;
  std::unique_ptr<CDeviceHandle> handle;
};

TEST_F(DepositParams, TheDrivesParametersAreReadOnceAndCached) {
  ASSERT_EQ(ReadDepositParams(*handle), STATUS_OK);
  DWORD total = 0, unit = 0;
  record.getDepositParams(total, unit);
  EXPECT_EQ(total, 64u * 2048u);  // the removable flash: the CD is not part of it
  EXPECT_EQ(unit, kUnit);

  // Zeroes count as not yet read, so the next calculation has to ask the drive.
  record.setDepositParams(0, 0);
  drive.journal().clear();
  DWORD deposit = 0;
  unit = 0;
  ASSERT_EQ(CalcDepositSize(*handle, 30 * kUnitBytes, deposit, unit, DEPOSIT_GROW), STATUS_OK);
  EXPECT_EQ(deposit, 30u);
  EXPECT_EQ(unit, kUnit);
  ASSERT_EQ(CalcDepositSize(*handle, 40 * kUnitBytes, deposit, unit, DEPOSIT_GROW), STATUS_OK);
  EXPECT_EQ(deposit, 40u);
  // Two calculations but one command: the first stored the parameters in the record and the second
  // took them from there.
  EXPECT_EQ(depositReads(), 1u);

  DWORD publicUnits = 0;
  unit = 0;
  // This form asks the drive for the unit even though the record holds it, hence the second read.
  // It splits the total passed in, 100 units, and not the drive's 64, so the public side gets 100
  // - 30 - 1 = 69.
  ASSERT_EQ(CalcDepositSizeFromDevice(*handle, 30 * kUnitBytes, 100 * kUnit, deposit, publicUnits, unit,
                                      DEPOSIT_GROW),
            STATUS_OK);
  EXPECT_EQ(unit, kUnit);
  EXPECT_EQ(deposit, 30u);
  EXPECT_EQ(publicUnits, 69u);
  EXPECT_EQ(depositReads(), 2u);
  // The caller's total of 100 was not stored over the drive's own.
  EXPECT_EQ(totalUnits(), 64u);
}

TEST_F(DepositParams, AUnitOfZeroOrAFailedReadGives200) {
  drive.setDepositUnit(0);
  DWORD deposit = kUntouched, publicUnits = kUntouched, unit = 0;
  EXPECT_EQ(CalcDepositSize(*handle, 30 * kUnitBytes, deposit, unit, DEPOSIT_GROW), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(CalcDepositSizeFromDevice(*handle, 30 * kUnitBytes, 100 * kUnit, deposit, publicUnits, unit,
                                      DEPOSIT_GROW),
            STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(deposit, kUntouched);

  // A good unit is restored so that the failures below can come only from the refused command.
  drive.setDepositUnit(kUnit);
  drive.faults().add(sim::FaultRule::fail(sim::sense::invalidFieldInCdb()).onVendorCode(0x040).always());
  // Emptied again, because a filled record would let CalcDepositSize succeed without sending the
  // command that fails.
  record.setDepositParams(0, 0);
  EXPECT_EQ(ReadDepositParams(*handle), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(CalcDepositSize(*handle, 30 * kUnitBytes, deposit, unit, DEPOSIT_GROW), STATUS_COMMUNICATION_FAILURE);
  EXPECT_EQ(CalcDepositSizeFromDevice(*handle, 30 * kUnitBytes, 100 * kUnit, deposit, publicUnits, unit,
                                      DEPOSIT_GROW),
            STATUS_COMMUNICATION_FAILURE);
}

}  // namespace
