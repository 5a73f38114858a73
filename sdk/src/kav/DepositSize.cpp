/*
 * Turns a requested byte size into whole units and splits a drive between deposit and public side
 * by rules that depend on the firmware version. layoutFor() proposes a pair, acceptable() tests it
 * with IsValidDepositGeometry(), and CalcDepositLayout() shifts one unit at a time between the two
 * sides until the pair passes or the attempts run out. ReadDepositParams() fills the cache in the
 * handle's record. CalcDepositSize() works from that cache, while CalcDepositSizeFromDevice() asks
 * the drive on each call and leaves the cache alone.
 */
#include "kav/DepositSize.h"

#include <algorithm>

#include "commands/KAVDeviceCommands.h"
#include "core/DeviceParams.h"
#include "logger/Log.h"
#include "transport/DeviceHandle.h"
#include "transport/PrivateExec.h"

namespace vorn {
namespace {

constexpr ULONGLONG SECTOR_BYTES = 512;
constexpr DWORD SMALL_UNIT = 512;
constexpr int MAX_ATTEMPTS = 20;
constexpr ULONGLONG MAX_FACTOR = 63;
constexpr ULONGLONG MAX_QUOTIENT = 1022;
// Below this public count firmware 4.51 keeps no deposit.
constexpr long long MIN_PUBLIC_WITH_DEPOSIT = 4;

// Counts in units; signed, so that no rule wraps a count below zero.
struct Layout {
  long long limit = 0;
  long long deposit = 0;
  long long publicUnits = 0;
  long long reserve = 0;
  bool publicMustRemain = false;  // public <= 0 is refused at once
};

bool isOldFirmware(const CVersion& firmware) { return firmware < CVersion(4.3); }

bool inRange(const CVersion& firmware, double from, double below) {
  return firmware >= CVersion(from) && firmware < CVersion(below);
}

// With t = 1000 and r = 200, firmware below 4.3 starts from deposit 199 and public 799, firmware
// 4.3 from 200 and 793, and firmware 4.51 from 200 and 799.
Layout layoutFor(const CVersion& firmware, long long t, long long r) {
  if (isOldFirmware(firmware)) return {t, r - 1, t - r - 1, 0, false};
  if (inRange(firmware, 4.3, 4.4)) return {t - 7, r, t - r - 7, 7, false};
  if (inRange(firmware, 4.5, 4.51) || inRange(firmware, 4.6, 4.61) || firmware == CVersion(L"4.70E"))
    return {t + 1, r, t - r, 0, true};
  return {t, r, t - r - 1, 0, true};
}

// Needs counts of zero or more, because the cast to unsigned would turn a negative one into a huge
// value. A reserve must also fit when added to the deposit.
bool acceptable(const Layout& layout, DWORD unit) {
  const auto valid = [unit](long long x) { return IsValidDepositGeometry(static_cast<ULONGLONG>(x), unit); };
  return valid(layout.deposit) && valid(layout.publicUnits) &&
         (layout.reserve == 0 || valid(layout.deposit + layout.reserve));
}

DWORD toCount(long long units) { return static_cast<DWORD>(std::clamp<long long>(units, 0, 0xFFFFFFFF)); }

CDeviceParams* recordOf(CDeviceHandle& handle) { return dynamic_cast<CDeviceParams*>(handle.params()); }

}  // namespace

bool IsValidDepositGeometry(ULONGLONG x, DWORD unit) {
  // The bound holds the product below to at most 2^62, so it cannot wrap in 64 bits.
  if (x >= ULONGLONG{1} << 60) return false;
  const ULONGLONG v = (x + 1) * (unit == SMALL_UNIT ? 4 : 2);
  // For unit 512, x = 1030 gives v = 4124, whose only divisors up to 63 are 1, 2 and 4, and 4124 /
  // 4 = 1031 is too large. x = 1031 gives 4128, and 4128 / 6 = 688 passes.
  for (ULONGLONG i = 1; i <= MAX_FACTOR; ++i) {
    if (v % i == 0 && v / i <= MAX_QUOTIENT) return true;
  }
  return false;
}

STATUS CalcDepositLayout(const CDeviceParams& record, ULONGLONG size, DWORD total, DWORD unit, DWORD& deposit,
                         DWORD& publicUnits, DWORD direction) {
  if (unit == 0) return STATUS_COMMUNICATION_FAILURE;
  const CVersion firmware = record.getFirmwareVersion();
  const long long t = total / unit;
  // Rounds down to whole units, 262144 bytes each when the unit is 512. The cap keeps the signed
  // arithmetic in layoutFor() far from overflow.
  const long long r = static_cast<long long>(std::min<ULONGLONG>(size / SECTOR_BYTES / unit, 0xFFFFFFFF));
  Layout layout = layoutFor(firmware, t, r);
  if (layout.publicMustRemain && layout.publicUnits <= 0) return STATUS_WRONG_PARAMETERS;
  if (layout.publicUnits == 0) return STATUS_WRONG_PARAMETERS;
  // A request above the limit makes the public count negative. Layouts with publicMustRemain were
  // refused for that above, so this answer comes from firmware below 4.4.
  if (r > layout.limit) {
    deposit = publicUnits = toCount(layout.limit);
    return STATUS_WRONG_PARAMETERS;
  }
  const auto inBounds = [&layout] { return layout.deposit >= 0 && layout.publicUnits >= 1; };
  // Below firmware 4.3 a request of zero units starts at deposit -1 and ends here.
  if (!inBounds()) return STATUS_WRONG_PARAMETERS;

  bool accepted = false;
  for (int attempt = 0; attempt < MAX_ATTEMPTS; ++attempt) {
    if (acceptable(layout, unit)) {
      accepted = true;
      break;
    }
    if (direction == DEPOSIT_GROW) {
      ++layout.deposit;
      --layout.publicUnits;
    } else if (direction == DEPOSIT_SHRINK) {
      --layout.deposit;
      ++layout.publicUnits;
    } else {
      // Nothing moves, so no later attempt passes either.
      kav_assert(false);
      break;
    }
    // Stops before a negative count can reach the unsigned cast in acceptable().
    if (!inBounds()) break;
  }
  if (!accepted) {
    deposit = publicUnits = 0;
    return STATUS_WRONG_PARAMETERS;
  }
  const bool old = isOldFirmware(firmware);
  // Takes back the offset from layoutFor(): an accepted 199 and 799 is reported as 200 and 798.
  deposit = toCount(old ? layout.deposit + 1 : layout.deposit);
  publicUnits = toCount(old ? layout.publicUnits - 1 : layout.publicUnits);
  if (firmware >= CVersion(4.51) && firmware < CVersion(4.52) && publicUnits < MIN_PUBLIC_WITH_DEPOSIT) deposit = 0;
  return STATUS_OK;
}

STATUS ReadDepositParams(CDeviceHandle& handle) {
  CDeviceParams* record = recordOf(handle);
  if (!record) return STATUS_WRONG_PARAMETERS;
  CKAVGetDepositParamsCommand params;
  if (!ExecutePrivateCommand(handle, params)) return STATUS_COMMUNICATION_FAILURE;
  record->setDepositParams(params.getWord1(), params.getWord4());
  return STATUS_OK;
}

STATUS CalcDepositSize(CDeviceHandle& handle, ULONGLONG size, DWORD& deposit, DWORD& unit, DWORD direction) {
  CDeviceParams* record = recordOf(handle);
  if (!record) return STATUS_WRONG_PARAMETERS;
  DWORD total = 0;
  record->getDepositParams(total, unit);
  // Zero stands for a value not read yet. A unit that is still 0 after the read is refused by
  // CalcDepositLayout().
  if (total == 0 || unit == 0) {
    if (ReadDepositParams(handle) != STATUS_OK) return STATUS_COMMUNICATION_FAILURE;
    record->getDepositParams(total, unit);
  }
  DWORD publicUnits = 0;
  return CalcDepositLayout(*record, size, total, unit, deposit, publicUnits, direction);
}

STATUS CalcDepositSizeFromDevice(CDeviceHandle& handle, ULONGLONG size, DWORD total, DWORD& deposit,
                                 DWORD& publicUnits, DWORD& unit, DWORD direction) {
  const CDeviceParams* record = recordOf(handle);
  if (!record) return STATUS_WRONG_PARAMETERS;
  CKAVGetDepositParamsCommand params;
  if (!ExecutePrivateCommand(handle, params)) return STATUS_COMMUNICATION_FAILURE;
  // The caller gets the unit even when the layout is then refused; the record serves only for its
  // firmware version.
  unit = params.getWord4();
  return CalcDepositLayout(*record, size, total, unit, deposit, publicUnits, direction);
}

}  // namespace vorn
