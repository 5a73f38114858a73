/*
 * Chooses a FAT kind for a drive and formats it, leaving the decisions that depend on the kind to
 * virtual methods. A format loads what the drive holds, picks the boot images, settles geometry
 * and cluster layout, builds everything in memory and only then starts to write: the partition
 * table, boot records, FATs, root directory and label. The master boot record and boot part
 * objects are shared state that loadMBR must create before the other steps use them. The write
 * phase takes its positions from the finished boot image, not from the earlier calculation.
 */
#include "storage/FatServices.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "commands/DiskInterface.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "storage/BootTemplates.h"
#include "storage/Fat1216Services.h"
#include "storage/Fat32Services.h"
#include "storage/FileEntry.h"
#include "storage/VolumeSerial.h"
#include "transport/DeviceHandle.h"
#include "transport/VersionFactory.h"

namespace vorn {
namespace {

// The most sectors in one write. It sizes the static zero buffer and must fit the BYTE count that
// writeSectors is given.
constexpr DWORD MAX_RUN = 64;
constexpr ULONGLONG MAX_PARTITION_SECTORS = 0xFFFFFFFF;
// These two limits correct a kind found in the partition entry. Between them, from 65,527 to
// 4,194,304 sectors, the entry's kind stands.
constexpr ULONGLONG FAT_TO_FAT32_SECTORS = 4194304;
constexpr ULONGLONG FAT32_TO_FAT_SECTORS = 65527;
constexpr ULONGLONG FAT32_CAPACITY_SECTORS = 0x200000;
constexpr ULONGLONG MAX_GROWN_CYLINDERS = 4095;
constexpr BYTE MAX_HEADS = 255;
constexpr DWORD MAX_SYSTEM_HEADS = 255, MAX_SYSTEM_CYLINDERS = 1023, MAX_SYSTEM_SECTORS_PER_TRACK = 63;
constexpr DWORD FAT1216_ROOT_SECTORS = 32;
// Progress counts the FAT sectors cleared, the root as 32 more, and 2 for
// the boot records.
constexpr DWORD PROGRESS_ROOT_SHARE = 32;
// The 2 added to the root's 32 are not reported step by step, so the computed percentage stays
// below 100 until the end.
constexpr DWORD PROGRESS_EXTRA = 34;

bool hasPrivilegeO() { return TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O); }

// Sectors before the FATs and, for FAT12/16, the root directory after them.
DWORD fixedSectors(BYTE fatBits) { return fatBits == 32 ? 32 : 1 + FAT1216_ROOT_SECTORS; }

// The cluster counts each FAT type takes, as FAT drivers and checkers tell
// the types apart.
bool clustersFit(DWORD clusters, BYTE fatBits) {
  switch (fatBits) {
    case 12:
      return clusters >= 1 && clusters <= 4084;
    case 16:
      return clusters >= 4085 && clusters <= 65524;
    case 32:
      return clusters >= 65525 && clusters <= 0x0FFFFFF5;
    default:
      return false;
  }
}

using SectorImage = BYTE[SECTOR_SIZE];
// The pointer must lead to at least one full sector, since the cast gives it a fixed array size
// without a check.
SectorImage& asImage(BYTE* sector) { return *reinterpret_cast<SectorImage*>(sector); }

}  // namespace

CFatServices::CFatServices(CDeviceHandle& handle, CDiskInterface& disk, bool automatic)
    : m_handle(handle), m_disk(disk), m_automatic(automatic) {}

CFatServices::~CFatServices() = default;

const BYTE* CFatServices::getMbrCode() const { return MbrBootCode(); }

std::unique_ptr<CFatServices> CFatServices::createFatServices(CDeviceHandle& handle, DWORD type, DWORD i) {
  CDiskInterface* disk = TSimpleSingleton<CVersionFactory, 1>::instance().getDiskInterface(handle);
  if (!disk) return nullptr;
  const bool automatic = type == FAT_SERVICES_AUTO;
  if (automatic) {
    // A kind already in the partition entry takes precedence over the capacity.
    const PartitionFSType found = CMBRServices::findPartFSType(handle, i);
    if (found != PART_FS_NONE) {
      type = found == PART_FS_FAT32 ? FAT_SERVICES_FAT32 : FAT_SERVICES_FAT;
      const ULONGLONG sectors = disk->sectorCount(handle);
      if (type == FAT_SERVICES_FAT32 && sectors < FAT32_TO_FAT_SECTORS) {
        VORN_LOG(LOG_INFO, "CFatServices::createFatServices - file system type set to FAT because number of sectors: %d < 65527",
                 static_cast<int>(sectors));
        type = FAT_SERVICES_FAT;
      } else if (type == FAT_SERVICES_FAT && sectors > FAT_TO_FAT32_SECTORS) {
        // The count is capped because the message prints it as an int, which a larger number would
        // turn negative.
        VORN_LOG(LOG_INFO,
                 "CFatServices::createFatServices - the file system type set to FAT32 because number of sectors: %d > 4194304",
                 static_cast<int>(std::min<ULONGLONG>(sectors, INT32_MAX)));
        type = FAT_SERVICES_FAT32;
      }
    } else {
      const ULONGLONG kilobytes = disk->capacityKB(handle);
      if (kilobytes == 0) return nullptr;
      // Kilobytes times 2 gives 512-byte sectors. A drive of 1,048,576 KB comes to exactly
      // 0x200000 and still gets FAT; anything larger gets FAT32.
      type = kilobytes * 2 > FAT32_CAPACITY_SECTORS ? FAT_SERVICES_FAT32 : FAT_SERVICES_FAT;
      VORN_LOG(LOG_INFO, "CFatServices::createFatServices - detect FS type %s according to device size",
               type == FAT_SERVICES_FAT32 ? L"FAT32" : L"FAT");
    }
  }
  switch (type) {
    case FAT_SERVICES_FAT:
      return std::make_unique<CFat1216Services>(handle, *disk, automatic);
    case FAT_SERVICES_FAT32:
      return std::make_unique<CFat32Services>(handle, *disk, automatic);
    default:
      return nullptr;
  }
}

DWORD CFatServices::computeFatLayout(DWORD sectors, BYTE sectorsPerCluster, BYTE fatBits) {
  // Zero stands for no layout at all, and clusterCount turns it into zero clusters.
  if (sectorsPerCluster == 0 || sectors <= fixedSectors(fatBits)) return 0;
  const std::int64_t available = std::int64_t{sectors} - fixedSectors(fatBits);
  const auto fatSectors = [&](std::int64_t data) {
    // Each cluster takes one entry and two more are reserved. A FAT sector holds 4096 bits, and
    // adding 4095 rounds up. Negative data counts as none, which happens in partitions smaller
    // than their own FATs.
    return (fatBits * (std::max<std::int64_t>(data, 0) / sectorsPerCluster + 2) + 4095) / 4096;
  };
  // The first estimate treats the FATs' own space as data, so it can only be too large, never too
  // small.
  std::int64_t fat = fatSectors(available);
  std::int64_t data = available - 2 * fat;
  std::int64_t total = 0;
  // Sectors left over go to the data area until both FATs and data fill the space. For FAT16 with
  // 65,536 sectors at 1 per cluster, 65,503 are available: the estimate of 256 leaves 64,991 for
  // data, which needs 254 per FAT and leaves 4 over. With 64,995 the sum is exact and 254 is
  // returned. The loop ends only when the data it sized for is at least what remains, so the FAT
  // covers every cluster.
  do {
    fat = fatSectors(data);
    total = data + 2 * fat;
    if (total != available) data += available - total;
  } while (total < available);
  return static_cast<DWORD>(fat);
}

DWORD CFatServices::clusterCount(DWORD sectors, BYTE sectorsPerCluster, BYTE fatBits) {
  const DWORD fat = computeFatLayout(sectors, sectorsPerCluster, fatBits);
  if (fat == 0) return 0;
  // Signed arithmetic matters here: 34 sectors of FAT12 at 1 per cluster give 34 - 33 - 2 = -1,
  // which must count as no clusters.
  const std::int64_t data = std::int64_t{sectors} - fixedSectors(fatBits) - 2 * std::int64_t{fat};
  return data > 0 ? static_cast<DWORD>(data / sectorsPerCluster) : 0;
}

STATUS CFatServices::loadMBR(DWORD i) {
  if (i >= PARTITION_ENTRIES) return STATUS_WRONG_PARAMETERS;
  // For a valid index, both objects are created before any status is returned. format relies on
  // this, as it goes on to use them after a failed load.
  m_pMBR = std::make_unique<CMBRServices>(m_disk);
  // A drive whose sector 0 cannot be read is formatted afresh.
  if (hasPrivilegeO()) m_pMBR->readMBR(m_handle);
  m_bootParts[i] = createBootPart();
  const STATUS status = m_pMBR->checkEntry(i);
  return status == STATUS_OK ? checkBootRecord(i) : status;
}

STATUS CFatServices::checkBootRecord(DWORD i) {
  if (i >= PARTITION_ENTRIES || !m_pMBR) return STATUS_WRONG_PARAMETERS;
  DWORD start = 0;
  if (const STATUS status = m_pMBR->getPartStart(i, start); status != STATUS_OK) return status;
  if (!m_bootParts[i]) m_bootParts[i] = createBootPart();
  CFatBootPart& part = *m_bootParts[i];
  // A read error and a foreign file system get the same answer, because format treats both as a
  // record it cannot keep. The read replaces the image held in memory.
  if (part.read(m_handle, start) != STATUS_OK || !part.isFatType()) return STATUS_WRONG_PARAMETERS;
  // Three zero bytes at the start of the code area count as no boot code.
  const BYTE* code = part.getBootCode();
  return code[0] || code[1] || code[2] ? STATUS_OK : STATUS_WRONG_PARAMETERS;
}

STATUS CFatServices::format(CFormatConfigFat& config, CProgressCallback* progress, DWORD i) {
  if (i >= PARTITION_ENTRIES) return STATUS_WRONG_PARAMETERS;
  const bool noTable = config.getNoPartitionTable();
  // The status is only remembered, not returned: a drive with nothing usable on it can still be
  // formatted.
  const bool loaded = loadMBR(i) == STATUS_OK;
  CFatBootPart& part = *m_bootParts[i];
  // A usable boot record is kept unless the record says otherwise; the
  // caller's image counts as kept, the template as built.
  bool kept = true;
  if (!loaded || !config.getKeepBootRecords()) {
    if (config.getUseMBRImage())
      m_pMBR->setSector(config.getMBRImage());
    else
      m_pMBR->setBootCode(getMbrCode());
    // With the caller's image, kept stays true, so build leaves its jump, OEM text, media and
    // drive bytes alone. With the template it is false and build fills them in.
    kept = config.getUseBootRecordImage();
    part.setSector(kept ? config.getBootRecordImage() : part.getTemplate());
  }

  ULONGLONG sectors = m_disk.sectorCount(m_handle);
  if (sectors == 0) return STATUS_COMMUNICATION_FAILURE;
  // Sector numbers and totals are 32-bit in the partition entry and the BPB, and the cast to DWORD
  // below depends on this check.
  if (sectors > MAX_PARTITION_SECTORS) return STATUS_WRONG_PARAMETERS;
  Geometry geometry;
  if (const STATUS status = driveGeometry(sectors, geometry); status != STATUS_OK) return status;
  // The caller's geometry replaces the drive's only after driveGeometry has had its chance to
  // shorten the sector count, so that rounding follows the drive's own values.
  if (config.getUseGeometry()) config.getGeometry(geometry.heads, geometry.sectorsPerTrack);

  // One track before the partition, which must hold at least one cluster
  // after its fixed areas and FATs.
  const DWORD total = static_cast<DWORD>(sectors);
  const DWORD start = noTable ? 0 : geometry.sectorsPerTrack;
  // The caller's geometry may give 0 sectors per track, which would put the partition on top of
  // the master boot record.
  if (!noTable && start == 0) return STATUS_WRONG_PARAMETERS;
  if (total <= start) return STATUS_WRONG_PARAMETERS;
  const DWORD partSectors = total - start;
  const ClusterLayout layout = getClusterLayout(partSectors);
  // Nothing has been written yet, so the other kind can run the whole format from the beginning.
  // For example, 4,194,304 sectors less a 63-sector track leave 4,194,241, which makes 65,526
  // clusters of 64 sectors. That is two more than FAT16 takes, so automatic services go over to
  // FAT32.
  if (!clustersFit(clusterCount(partSectors, layout.sectorsPerCluster, layout.fatBits), layout.fatBits))
    return m_automatic ? createOtherKind()->format(config, progress, i) : STATUS_WRONG_PARAMETERS;

  if (!noTable) {
    const STATUS status = m_pMBR->buildEntry(config.getActive(), partSectors, total, geometry.sectorsPerTrack,
                                             geometry.heads, start, getPartitionType(partSectors), i);
    if (status != STATUS_OK) return status;
    // The partition spans the rest of the drive, so old entries would overlap it.
    for (DWORD other = 0; other < PARTITION_ENTRIES; ++other)
      if (other != i) m_pMBR->clearEntry(other);
  }
  FatBootParams params;
  params.kept = kept;
  params.fatBits = layout.fatBits;
  params.sectorsPerCluster = layout.sectorsPerCluster;
  // Uses the same arguments as the cluster check above, so the FAT size written is the one that
  // was checked.
  params.sectorsPerFat = computeFatLayout(partSectors, layout.sectorsPerCluster, layout.fatBits);
  params.totalSectors = partSectors;
  params.sectorsPerTrack = geometry.sectorsPerTrack;
  params.heads = geometry.heads;
  // Besides being a BPB field, this is where writeFileSystem finds the partition's first sector.
  params.hiddenSectors = start;
  params.label = config.getVolumeLabel();
  params.noPartitionTable = noTable;
  params.serial = MakeVolumeSerial();
  part.build(params);
  // The hook runs after the build and before the first write, so its changes reach the drive.
  // Layout fields it alters in the boot sector also change where writeFileSystem writes.
  try {
    config.prepareBootRecords(m_pMBR->sector(), asImage(part.getSector()));
  } catch (...) {
    // The record's hook is advisory: the format goes on with what it left.
  }

  CProgressCallbackSafeProxy proxy(progress);
  // Without a partition table, sector 0 belongs to the boot sector, so no master boot record is
  // written.
  if (!noTable && m_pMBR->writeMBR(m_handle) != STATUS_OK) return STATUS_FORMAT_FAILURE;
  return writeFileSystem(config, proxy, layout, noTable, i);
}

STATUS CFatServices::writeFileSystem(const CFormatConfigFat& config, CProgressCallbackSafeProxy& progress,
                                     const ClusterLayout& layout, bool noPartitionTable, DWORD i) {
  CFatBootPart& part = *m_bootParts[i];
  const FatLayout fat = part.getLayout();
  const DWORD fatStart = fat.hiddenSectors + fat.reservedSectors;
  const DWORD perFat = fat.sectorsPerFat;
  // The root follows the second FAT in each kind: FAT12/16 place the fixed directory there, and in
  // FAT32 it is where cluster 2 begins.
  const DWORD rootStart = fatStart + 2 * perFat;
  if (part.write(m_handle, fat.hiddenSectors) != STATUS_OK) return STATUS_FORMAT_FAILURE;

  // Must start as zeros, since getFirstFatEntries sets only the leading bytes and zero marks the
  // remaining clusters as free.
  BYTE sector[SECTOR_SIZE] = {};
  getFirstFatEntries(sector, layout.fatBits, noPartitionTable);
  if (m_disk.writeSectors(m_handle, sector, fatStart, 1) != STATUS_OK ||
      m_disk.writeSectors(m_handle, sector, fatStart + perFat, 1) != STATUS_OK)
    return STATUS_FORMAT_FAILURE;

  WORD reported = 0;
  const auto report = [&](DWORD done) {
    // With 254 sectors per FAT the divisor is 288: after the first run of 64 this gives 22, and
    // after the root (253 + 32) * 100 / 288 gives 98.
    reported = static_cast<WORD>(done * 100 / (perFat + PROGRESS_EXTRA));
    progress.onProgress(reported);
  };
  DWORD done = 0;
  // Starts at 1 to spare the first sector of each FAT, which already holds its entries. Both
  // copies are cleared in step, but the progress counts only one.
  for (DWORD offset = 1; offset < perFat; offset += MAX_RUN) {
    const DWORD run = std::min(MAX_RUN, perFat - offset);
    report(done);
    if (writeZeros(fatStart + offset, run) != STATUS_OK || writeZeros(fatStart + perFat + offset, run) != STATUS_OK)
      return STATUS_FORMAT_FAILURE;
    done += run;
  }
  // FAT32's root is the whole of cluster 2.
  const DWORD rootSectors = layout.fatBits == 32 ? layout.sectorsPerCluster : FAT1216_ROOT_SECTORS;
  if (writeZeros(rootStart, rootSectors) != STATUS_OK) return STATUS_FORMAT_FAILURE;
  report(done + PROGRESS_ROOT_SHARE);

  BYTE label[VOLUME_LABEL_SIZE];
  // The label comes from the boot image, not from the configuration, so the directory entry and
  // the boot sector agree.
  if (config.getWriteLabel() && part.getVolumeLabel(label)) {
    // The buffer still holds the FAT entries. Zeros after the label's entry mark the end of the
    // directory.
    std::memset(sector, 0, sizeof sector);
    const CFileEntry entry(label);
    std::memcpy(sector, entry.bytes(), CFileEntry::SIZE);
    if (m_disk.writeSectors(m_handle, sector, rootStart, 1) != STATUS_OK) return STATUS_FORMAT_FAILURE;
  }
  if (reported < 100) progress.onProgress(100);
  return STATUS_OK;
}

// Splits the range into runs that the zero buffer can cover and stops at the first failure. A
// count of 0 writes nothing and succeeds.
STATUS CFatServices::writeZeros(DWORD first, DWORD count) {
  static const BYTE zeros[MAX_RUN * SECTOR_SIZE] = {};
  for (DWORD done = 0; done < count;) {
    const DWORD run = std::min(MAX_RUN, count - done);
    if (const STATUS status = m_disk.writeSectors(m_handle, zeros, first + done, static_cast<BYTE>(run));
        status != STATUS_OK)
      return status;
    done += run;
  }
  return STATUS_OK;
}

STATUS CFatServices::driveGeometry(ULONGLONG& sectors, Geometry& geometry) {
  BYTE sectorsPerTrack = 0, heads = 0;
  WORD cylinders = 0;
  if (const STATUS status = m_disk.getGeometry(m_handle, sectorsPerTrack, cylinders, heads); status != STATUS_OK)
    return status;
  // The layout divides by both: a drive that gives either as 0 leaves the
  // geometry to the system.
  if (sectorsPerTrack == 0 || heads == 0) return systemGeometry(geometry);
  // A drive that reports no cylinders gets more heads until at most 4,095 cylinders remain or
  // heads reach 255. With 63 sectors per track, 16 heads and 8,257,536 sectors, 32 heads still
  // give 4,096, so it stops at 33 with 3,971.
  if (cylinders == 0) {
    while (sectors / sectorsPerTrack / heads > MAX_GROWN_CYLINDERS && heads < MAX_HEADS) ++heads;
    // Drops the incomplete last cylinder; in that example 1,827 sectors go and 8,255,709 remain. A
    // drive smaller than one cylinder ends at 0, which format rejects as too small.
    sectors -= sectors % (ULONGLONG{sectorsPerTrack} * heads);
  }
  geometry = {sectorsPerTrack, heads};
  return STATUS_OK;
}

STATUS CFatServices::systemGeometry(Geometry& geometry) {
  DISK_GEOMETRY disk{};
  DWORD returned = 0;
  if (!DeviceIoControl(m_handle.handle(), IOCTL_DISK_GET_DRIVE_GEOMETRY, nullptr, 0, &disk, sizeof disk, &returned,
                       nullptr)) {
    VORN_LOG(LOG_ERROR, "IOCTL_DISK_GET_DRIVE_GEOMETRY failed, LE=%u", GetLastError());
    return STATUS_FORMAT_FAILURE;
  }
  // The cap at 255 lets the head count fit the BYTE in Geometry. The cylinder count below serves
  // only the log, and the caller's sector count is left as it was.
  const DWORD heads = std::min(disk.TracksPerCylinder, MAX_SYSTEM_HEADS);
  const DWORD cylinders =
      static_cast<DWORD>(std::min<ULONGLONG>(static_cast<ULONGLONG>(disk.Cylinders.QuadPart), MAX_SYSTEM_CYLINDERS));
  const DWORD sectorsPerTrack = std::min(disk.SectorsPerTrack, MAX_SYSTEM_SECTORS_PER_TRACK);
  VORN_LOG(LOG_INFO, "IOCTL_DISK_GET_DRIVE_GEOMETRY results: head=%u wTrackPerHead=%u tmpSectorPerTrack=%u", heads,
           cylinders, sectorsPerTrack);
  if (heads == 0 || sectorsPerTrack == 0) return STATUS_FORMAT_FAILURE;
  geometry = {static_cast<WORD>(sectorsPerTrack), static_cast<BYTE>(heads)};
  return STATUS_OK;
}

STATUS CFatServices::shiftPartitionStart() {
  if (CMBRServices::findPartFSType(m_handle, 0) == PART_FS_NONE) return STATUS_OK_ALREADY_IN_STATE;
  // This also demands a boot record of this services' own FAT kind with boot code, so a partition
  // of the other kind is refused here.
  if (const STATUS status = loadMBR(0); status != STATUS_OK) return status;
  DWORD start = 0;
  if (const STATUS status = m_pMBR->getPartStart(0, start); status != STATUS_OK) return status;
  static const BYTE zeros[SECTOR_SIZE] = {};
  // Sector 0, the master boot record, is never written.
  DWORD moved = start;
  // Tries the sectors downwards and zeroes the first one that accepts a write. With a start of 63,
  // if 62 is refused and 61 succeeds, the partition moves to 61. The test on start stops start - 1
  // from wrapping round when start is 0.
  for (DWORD lba = start - 1; start > 1 && lba >= 1; --lba) {
    if (m_disk.writeSectors(m_handle, zeros, lba, 1) == STATUS_OK) {
      moved = lba;
      break;
    }
  }
  if (moved == start) return STATUS_ERROR;
  // Only the entry in memory changes here; the drive sees it once writeMBR succeeds.
  if (const STATUS status = m_pMBR->setPartStart(0, moved); status != STATUS_OK) return status;
  return m_pMBR->writeMBR(m_handle);
}

}  // namespace vorn
