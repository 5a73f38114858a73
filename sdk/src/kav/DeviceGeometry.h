// The older family's device geometry (GetDeviceGeometry), as the deposit and
// CD services read it.
#pragma once

#include <windows.h>

#include "vorn/Status.h"

namespace vorn {

class CUFDImpl;

namespace kav {

// Words of the geometry reply: the CD's minimum and maximum, the deposit's.
enum GeometryWord : DWORD { GEOMETRY_CD_MIN = 3, GEOMETRY_CD_MAX = 4, GEOMETRY_DEPOSIT_MIN = 5, GEOMETRY_DEPOSIT_MAX = 6 };

// Reply word `word` (sectors) in bytes, on a handle of its own; 200 when no
// handle opens or the command fails. Blocks for the command.
STATUS ReadGeometryBytes(CUFDImpl* device, GeometryWord word, ULONGLONG& bytes);

}  // namespace kav
}  // namespace vorn
