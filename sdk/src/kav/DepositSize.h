// The older family's deposit arithmetic: a requested secure-area size turned
// into unit counts of the deposit and the public side that its firmware
// accepts.
#pragma once

#include <windows.h>

#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;
class CDeviceParams;

// Which way a refused pair moves, one unit per attempt.
enum DepositDirection : DWORD {
  DEPOSIT_GROW = 0,    // deposit + 1, public - 1
  DEPOSIT_SHRINK = 1,  // deposit - 1, public + 1
};

// A count `x` of units of `unit` sectors that the firmware can lay out: some
// i from 1 to 63 divides (x + 1) x 4 (unit 512) or (x + 1) x 2 (any other
// unit) with a quotient of at most 1022.
bool IsValidDepositGeometry(ULONGLONG x, DWORD unit);

// Splits a drive of `total` sectors so that the deposit holds `size` bytes,
// in units of `unit` sectors, by the rules of the record's firmware; a pair
// the firmware cannot lay out is moved in `direction` for up to 20
// attempts. 0 with `deposit` and `publicUnits` set; 200 for unit 0; 100 for
// a request that leaves no public side or no deposit (outputs untouched), a
// deposit above the firmware's limit (both outputs the limit), an unknown
// direction or no acceptable pair (both outputs 0).
STATUS CalcDepositLayout(const CDeviceParams& record, ULONGLONG size, DWORD total, DWORD unit, DWORD& deposit,
                         DWORD& publicUnits, DWORD direction);

// The drive's deposit parameters (GetDepositParams) cached in the handle's
// record: its total sectors and unit. 0, 200 when the command fails, 100
// for a handle without a device record. Blocks for the command.
STATUS ReadDepositParams(CDeviceHandle& handle);
// CalcDepositLayout with the record's cached parameters, read from the
// drive when either is 0; `unit` receives the unit. 200 when they cannot be
// read or the unit is 0.
STATUS CalcDepositSize(CDeviceHandle& handle, ULONGLONG size, DWORD& deposit, DWORD& unit, DWORD direction);
// CalcDepositLayout with the caller's `total` and the unit the drive
// reports now (into `unit`). 200 when the command fails or the unit is 0.
STATUS CalcDepositSizeFromDevice(CDeviceHandle& handle, ULONGLONG size, DWORD total, DWORD& deposit,
                                 DWORD& publicUnits, DWORD& unit, DWORD direction);

}  // namespace vorn
