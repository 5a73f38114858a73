// The master boot record of a drive: one sector-0 image and its four
// partition entries.
#pragma once

#include <windows.h>

#include "commands/SCSICommands.h"
#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;
class CDiskInterface;

inline constexpr DWORD PARTITION_ENTRIES = 4;

// What a partition entry's type byte says of its file system.
enum PartitionFSType : DWORD {
  PART_FS_NONE = 0,
  PART_FS_FAT = 1,    // 0x01, 0x04, 0x06, 0x0E
  PART_FS_FAT32 = 2,  // 0x0B, 0x0C
};

// Entry operations answer 100 for an index of 4 or more; the sector I/O
// answers the disk interface's status. Not thread-safe; the I/O blocks on
// the drive.
class CMBRServices {
 public:
  // A zeroed image whose sector I/O goes through `disk`, which outlives it.
  explicit CMBRServices(CDiskInterface& disk);

  // Sector 0 into the image, or back from it.
  STATUS readMBR(CDeviceHandle& handle);
  STATUS writeMBR(CDeviceHandle& handle);

  // 512 bytes.
  void setSector(const BYTE* sector);
  // The first 446 bytes; null leaves them.
  void setBootCode(const BYTE* code);
  BYTE (&sector())[SECTOR_SIZE] { return m_sector; }

  STATUS clearEntry(DWORD i);
  // 0 when entry i is present: its end head is not 0 and its boot flag is
  // 0x80 or 0; else 100.
  STATUS checkEntry(DWORD i) const;
  // checkEntry's status; the start LBA on success.
  STATUS getPartStart(DWORD i, DWORD& lba) const;
  STATUS setPartStart(DWORD i, DWORD lba);
  // Writes entry i and the table's signature for a partition of `partSectors` at `startLba` on a disk
  // of `totalSectors` (start 0 puts it one track in, one track shorter).
  // Cylinders beyond 1023 are written as 1023. 100 for 0 heads or 0
  // sectors per track, leaving the entry.
  STATUS buildEntry(bool active, DWORD partSectors, DWORD totalSectors, WORD sectorsPerTrack, BYTE heads,
                    DWORD startLba, BYTE type, DWORD i);
  // The file system entry i names. Only a process with privilege O reads
  // sector 0 (through the process's disk interface); otherwise, and when
  // the read fails, none.
  static PartitionFSType findPartFSType(CDeviceHandle& handle, DWORD i);
  // The file system a type byte names.
  static PartitionFSType classifyType(BYTE type);

 private:
  BYTE* entry(DWORD i) { return m_sector + ENTRY_OFFSET + ENTRY_SIZE * i; }
  const BYTE* entry(DWORD i) const { return m_sector + ENTRY_OFFSET + ENTRY_SIZE * i; }

  static constexpr DWORD ENTRY_OFFSET = 446;
  static constexpr DWORD ENTRY_SIZE = 16;

  CDiskInterface& m_disk;
  BYTE m_sector[SECTOR_SIZE] = {};
};

}  // namespace vorn
