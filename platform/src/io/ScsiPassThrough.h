// IOCTL_SCSI_PASS_THROUGH and IOCTL_SCSI_PASS_THROUGH_DIRECT on one logical
// unit of a target, with the rules of win/ScsiPassThrough.h.
#pragma once

#include <span>

#include "platform/ScsiTarget.h"
#include "win/Types.h"

namespace platform {

// `code` is one of the two; input and output may be the same memory.
DWORD scsiPassThrough(DWORD code, ScsiTarget& target, std::uint8_t lun, std::span<const BYTE> input,
                      std::span<BYTE> output, DWORD& returned);

}  // namespace platform
