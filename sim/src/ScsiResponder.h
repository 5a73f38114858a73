// The drive's answers to standard SCSI commands (and the older family's two CD
// writes): INQUIRY, REQUEST SENSE, TEST UNIT READY, READ CAPACITY(10),
// MODE SENSE(10), READ(10), WRITE(10), REPORT IDENTIFYING INFORMATION, and the
// KAV drives' WRITE BUFFER (0x3B) and CD track write (0xAA).
#pragma once

#include <span>
#include <vector>

#include "CommandReply.h"
#include "sim/DriveDescription.h"
#include "sim/Lun.h"
#include "sim/VendorCommand.h"

namespace sim {

// Works on the drive's state under the drive's command lock.
class ScsiResponder {
 public:
  ScsiResponder(Family family, const Identity& identity, std::vector<Lun>& luns)
      : m_family(family), m_identity(identity), m_luns(luns) {}

  // `lun` is a valid index. `data` is the host's data phase (empty = none)
  // and `direction` its direction. Malformed blocks answer CHECK CONDITION
  // with ILLEGAL REQUEST.
  CommandReply respond(std::uint8_t lun, std::span<const std::uint8_t> cdb, DataDirection direction,
                       std::span<std::uint8_t> data);

 private:
  CommandReply inquiry(const Lun& lun, std::span<const std::uint8_t> cdb, DataDirection direction,
                       std::span<std::uint8_t> data) const;
  CommandReply requestSense(Lun& lun, std::span<const std::uint8_t> cdb, DataDirection direction,
                            std::span<std::uint8_t> data) const;
  CommandReply readCapacity(const Lun& lun, DataDirection direction, std::span<std::uint8_t> data) const;
  CommandReply modeSense(const Lun& lun, std::span<const std::uint8_t> cdb, DataDirection direction,
                         std::span<std::uint8_t> data) const;
  CommandReply read(const Lun& lun, std::span<const std::uint8_t> cdb, DataDirection direction,
                    std::span<std::uint8_t> data) const;
  CommandReply write(Lun& lun, std::span<const std::uint8_t> cdb, DataDirection direction,
                     std::span<std::uint8_t> data) const;
  CommandReply reportId(std::span<const std::uint8_t> cdb, DataDirection direction,
                        std::span<std::uint8_t> data) const;
  CommandReply writeBuffer(std::span<const std::uint8_t> cdb, DataDirection direction,
                           std::span<std::uint8_t> data);
  CommandReply writeCdTrack(DataDirection direction, std::span<std::uint8_t> data);
  Lun* cdLun();

  Family m_family;
  const Identity& m_identity;
  std::vector<Lun>& m_luns;
};

}  // namespace sim
