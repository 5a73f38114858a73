// The older family's flash areas (the CD, the public area and the deposit,
// each in its own store) and the LUNs that show them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "sim/FirmwareState.h"
#include "sim/Lun.h"

namespace sim {

// GetConfiguration's modes: a CD beside the deposit ("CD & Secure"), a CD
// without deposit, removable only.
inline constexpr std::uint32_t kKavModeCdAndDeposit = 1;
inline constexpr std::uint32_t kKavModeCd = 2;
inline constexpr std::uint32_t kKavModeRemovable = 3;

inline constexpr std::uint32_t kKavSectorsPerCdBlock = 4;

// The mode in force: the state's, or (0) 2 with a CD area, else 3.
std::uint32_t kavMode(const FirmwareState& firmware);
bool kavHasCd(const FirmwareState& firmware);
// The removable flash: the flash less the CD area in modes 1 and 2.
std::uint32_t kavRemovableSectors(const FirmwareState& firmware, std::uint32_t flash);
// The largest CD the drive takes.
std::uint32_t kavLargestCd(const FirmwareState& firmware, std::uint32_t flash);

// A new drive's areas from its LUNs: LUN 0 (removable) is the public area,
// the first CD LUN the CD area; no deposit, its store beside LUN 0's file
// (or in memory). The LUNs then show the area stores.
void setUpKavAreas(std::vector<Lun>& luns, FirmwareState& firmware);

// Brings the public area and the deposit to the layout's sizes (a shrunk
// area starts zeroed, a grown one keeps its bytes) and LUN 0 to what it
// shows now (the deposit when logged in; in mode 1 logged out no medium),
// with a medium-changed unit attention. With `lunSet` the CD area and the
// LUN set follow too (LUN 1 the CD in modes 1 and 2), as at an attach.
// False when a store fails on the host.
bool applyKavLayout(std::vector<Lun>& luns, FirmwareState& firmware, std::uint32_t flash, bool lunSet);

// Saving: every area no LUN shows goes to "kav-<area>.img" in `folder`
// (public, deposit, cd), and the areas the LUNs show are named in order
// (the text of saveKavAreas). False when a file cannot be written.
bool saveKavAreas(const std::vector<Lun>& luns, const FirmwareState& firmware, const std::filesystem::path& folder,
                  std::string& lunAreas);
// Loading: the LUNs of a freshly set-up drive show the areas `lunAreas`
// names; the others come from their files in `folder` (in files there when
// LUN 0 is file-backed, else in memory; a missing file leaves the area
// empty); a locked deposit stays locked. Throws StateError for a name it
// does not know.
void loadKavAreas(std::vector<Lun>& luns, FirmwareState& firmware, const std::filesystem::path& folder,
                  const std::string& lunAreas);

}  // namespace sim
