// The machine's own device nodes, which no plug brings: the PCI bus that
// the USB controllers hang on, the IDE channel with the system disk, the
// volume manager's root node and, when a test asks, an IDE CD-ROM drive.
#pragma once

#include "platform/DeviceTree.h"
#include "platform/OsProfile.h"

namespace platform {

// Builds them under the tree's root; answers the PCI bus node.
DeviceNodeHandle buildMachineDevices(DeviceTree& tree, const OsProfile& profile);
// The volume manager's node, the parent of Vista's storage volumes.
inline constexpr const wchar_t* kVolumeManagerInstance = L"ROOT\\VOLMGR\\0000";
// An IDE CD-ROM drive on the secondary channel (enumerator "IDE"); its node.
DeviceNodeHandle addIdeCdRom(DeviceTree& tree);

}  // namespace platform
