// The storage stack's own SCSI commands on a target: media reads and writes,
// READ CAPACITY, and how their outcomes read as Win32 errors.
#pragma once

#include <cstdint>
#include <span>

#include "platform/ScsiTarget.h"
#include "win/Types.h"

namespace platform::scsi {

// ERROR_SEM_TIMEOUT, ERROR_DEVICE_NOT_CONNECTED (the drive left the bus) or
// ERROR_INVALID_PARAMETER (the drive refused the request) for a command that
// did not complete; ERROR_SUCCESS for None.
DWORD transportErrorOf(ScsiTransportError error);

// ERROR_SUCCESS for GOOD with every byte moved; otherwise the error that
// BlockDevice documents.
DWORD errorOf(const ScsiResult& result, std::size_t length, bool writing);

// Runs a media command. A unit attention is answered with one retry, as the
// class drivers do, and sets `mediaChanged`.
ScsiResult runMedia(ScsiTarget& target, const ScsiRequest& request, bool& mediaChanged);

// READ(10) or WRITE(10) of `count` blocks at `lba` (both below 2^32 and
// 2^16); the buffer holds them. A unit attention is not retried (the blocks
// were meant for the medium before the change): it sets `mediaChanged` and
// answers ERROR_MEDIA_CHANGED.
DWORD transfer(ScsiTarget& target, std::uint8_t lun, bool writing, std::uint32_t lba, std::uint16_t count,
               std::span<std::uint8_t> buffer, bool& mediaChanged);

// TEST UNIT READY: ERROR_SUCCESS, ERROR_NOT_READY without a medium, or the
// command's failure.
DWORD testUnitReady(ScsiTarget& target, std::uint8_t lun, bool& mediaChanged);

// MODE SENSE(10) header of the flexible disk page: the write-protect bit.
DWORD readWriteProtection(ScsiTarget& target, std::uint8_t lun, bool& writeProtected, bool& mediaChanged);

// READ CAPACITY(10): the number of blocks and their size.
DWORD readCapacity(ScsiTarget& target, std::uint8_t lun, std::uint64_t& blocks, std::uint32_t& blockSize,
                   bool& mediaChanged);

}  // namespace platform::scsi
