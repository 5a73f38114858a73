// Formatting one domain of a drive with FAT12, FAT16 or FAT32: the master
// boot record with one partition entry, the partition's boot records, both
// FATs, the root directory and the volume label.
#pragma once

#include <memory>
#include <windows.h>

#include "storage/FatBootPart.h"
#include "storage/MBRServices.h"
#include "vorn/FormatConfig.h"
#include "vorn/ProgressCallback.h"
#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;
class CDiskInterface;

// The FAT kind a caller asks for.
enum FatServicesType : DWORD {
  FAT_SERVICES_AUTO = 0,  // from the partition entry, else from the capacity
  FAT_SERVICES_FAT = 1,   // FAT12 or FAT16
  FAT_SERVICES_FAT32 = 2,
};

struct ClusterLayout {
  BYTE fatBits = 0;
  BYTE sectorsPerCluster = 0;
};

// Every sector goes through one disk interface on the caller's handle, which
// the caller opened for the domain and keeps open; both outlive the
// services. Operations block on the drive; not thread-safe. Statuses:
// 0 done; 1 (shiftPartitionStart) partition 0 is not FAT; 100 bad arguments,
// no usable partition entry, a geometry or layout that cannot be written
// (nothing is written then); 104 no writable sector below the partition;
// 200 the drive has no sectors; 203 the system's geometry query or a write
// of the format failed; else the disk interface's status.
class CFatServices {
 public:
  virtual ~CFatServices();
  CFatServices(const CFatServices&) = delete;
  CFatServices& operator=(const CFatServices&) = delete;

  // Services for partition entry `i` (0 to 3) on the process's disk
  // interface (CVersionFactory::getDiskInterface); null for an unknown type,
  // no type found, or no disk interface. Services chosen automatically pick
  // the other kind at format time where their own FAT cannot hold the
  // partition's clusters.
  static std::unique_ptr<CFatServices> createFatServices(CDeviceHandle& handle, DWORD type, DWORD i);

  // Formats partition `i` (0 to 3). `progress` may be null; it is called on
  // this thread, 0 to 100, and what it throws is swallowed.
  STATUS format(CFormatConfigFat& config, CProgressCallback* progress, DWORD i);
  // Moves partition 0's start down to the nearest writable sector above
  // sector 0 (for systems that refuse writes just below a partition).
  STATUS shiftPartitionStart();

  // Reads sector 0 (with privilege O) and partition i's boot records: 0 when
  // both are usable.
  STATUS loadMBR(DWORD i);
  // 0 when partition i's first sector holds this kind of FAT with boot code.
  STATUS checkBootRecord(DWORD i);

  // Sectors per FAT for a partition of `sectors` with `sectorsPerCluster`
  // and `fatBits` (reserved sectors 1 and a 32-sector root for FAT12/16, 32
  // reserved sectors for FAT32), as small as holds every cluster; 0 when the
  // partition cannot hold the fixed areas.
  static DWORD computeFatLayout(DWORD sectors, BYTE sectorsPerCluster, BYTE fatBits);
  // The clusters that layout leaves.
  static DWORD clusterCount(DWORD sectors, BYTE sectorsPerCluster, BYTE fatBits);

 protected:
  CFatServices(CDeviceHandle& handle, CDiskInterface& disk, bool automatic);

  virtual std::unique_ptr<CFatBootPart> createBootPart() = 0;
  // The 446-byte master boot record code (the built-in loader).
  virtual const BYTE* getMbrCode() const;
  // The partition type byte of a partition of `sectors`.
  virtual BYTE getPartitionType(DWORD sectors) const = 0;
  // The first FAT sector's leading entries (512 bytes, the rest zero).
  virtual void getFirstFatEntries(BYTE* sector, BYTE fatBits, bool noPartitionTable) const = 0;
  virtual ClusterLayout getClusterLayout(DWORD sectors) const = 0;
  // The other kind, for the automatic choice (not automatic itself).
  virtual std::unique_ptr<CFatServices> createOtherKind() const = 0;

  CDeviceHandle& handle() const { return m_handle; }
  CDiskInterface& disk() const { return m_disk; }

 private:
  struct Geometry {
    WORD sectorsPerTrack = 0;
    BYTE heads = 0;
  };

  // The geometry to format with; may shorten `sectors` to whole cylinders.
  STATUS driveGeometry(ULONGLONG& sectors, Geometry& geometry);
  STATUS systemGeometry(Geometry& geometry);
  STATUS writeFileSystem(const CFormatConfigFat& config, CProgressCallbackSafeProxy& progress,
                         const ClusterLayout& layout, bool noPartitionTable, DWORD i);
  STATUS writeZeros(DWORD first, DWORD count);

  CDeviceHandle& m_handle;
  CDiskInterface& m_disk;
  const bool m_automatic;
  std::unique_ptr<CMBRServices> m_pMBR;
  std::unique_ptr<CFatBootPart> m_bootParts[PARTITION_ENTRIES];
};

}  // namespace vorn
