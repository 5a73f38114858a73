/*
 * Keeps one sector image in memory and edits its partition entries there; the drive is changed
 * only by writeMBR. Changing an existing table therefore means readMBR, the edits, then writeMBR,
 * while a new table can start from the zeroed image or from setSector. findPartFSType stands
 * apart: it builds its own instance and reads the sector afresh, so it does not see edits pending
 * in another image.
 */
#include "storage/MBRServices.h"

#include <algorithm>
#include <cstring>

#include "commands/DiskInterface.h"
#include "core/SimpleSingleton.h"
#include "logger/Log.h"
#include "os/PlatformFactory.h"
#include "transport/ByteOrder.h"
#include "transport/VersionFactory.h"

namespace vorn {
namespace {

constexpr BYTE BOOT_ACTIVE = 0x80;
constexpr DWORD MAX_CHS_CYLINDER = 1023;

// total / heads, read as 1 when it is 0.
DWORD sectorsPerHead(DWORD totalSectors, BYTE heads) { return std::max<DWORD>(totalSectors / heads, 1); }

}  // namespace

CMBRServices::CMBRServices(CDiskInterface& disk) : m_disk(disk) {}

STATUS CMBRServices::readMBR(CDeviceHandle& handle) { return m_disk.readSectors(handle, m_sector, 0, 1); }

STATUS CMBRServices::writeMBR(CDeviceHandle& handle) { return m_disk.writeSectors(handle, m_sector, 0, 1); }

void CMBRServices::setSector(const BYTE* sector) { std::memcpy(m_sector, sector, SECTOR_SIZE); }

void CMBRServices::setBootCode(const BYTE* code) {
  // The copy stops where the first entry begins, so the partition table and the signature survive
  // new boot code.
  if (code) std::memcpy(m_sector, code, ENTRY_OFFSET);
}

STATUS CMBRServices::clearEntry(DWORD i) {
  if (i >= PARTITION_ENTRIES) return STATUS_WRONG_PARAMETERS;
  std::memset(entry(i), 0, ENTRY_SIZE);
  return STATUS_OK;
}

STATUS CMBRServices::checkEntry(DWORD i) const {
  if (i >= PARTITION_ENTRIES) return STATUS_WRONG_PARAMETERS;
  const BYTE* e = entry(i);
  // An entry zeroed by clearEntry has 0 in byte 5 and so counts as absent. The getter and setter
  // of the start both pass through this test, so a cleared entry must be built before its start
  // can be set.
  return e[5] != 0 && (e[0] == BOOT_ACTIVE || e[0] == 0) ? STATUS_OK : STATUS_WRONG_PARAMETERS;
}

STATUS CMBRServices::getPartStart(DWORD i, DWORD& lba) const {
  const STATUS status = checkEntry(i);
  // On failure `lba` keeps the caller's value, so the status has to be looked at first.
  if (status == STATUS_OK) lba = LoadLittleEndian32(entry(i) + 8);
  return status;
}

STATUS CMBRServices::setPartStart(DWORD i, DWORD lba) {
  const STATUS status = checkEntry(i);
  if (status == STATUS_OK) StoreLittleEndian32(entry(i) + 8, lba);
  return status;
}

STATUS CMBRServices::buildEntry(bool active, DWORD partSectors, DWORD totalSectors, WORD sectorsPerTrack, BYTE heads,
                                DWORD startLba, BYTE type, DWORD i) {
  if (i >= PARTITION_ENTRIES || heads == 0 || sectorsPerTrack == 0) return STATUS_WRONG_PARAMETERS;
  if (startLba == 0) {
    startLba = sectorsPerTrack;
    // The minimum keeps the unsigned subtraction from wrapping: with 63 sectors per track, 1000
    // sectors become 937 and 40 become 0.
    partSectors -= std::min(partSectors, DWORD{sectorsPerTrack});
  }
  const DWORD perHead = sectorsPerHead(totalSectors, heads);
  const DWORD cylinders = totalSectors / heads / sectorsPerTrack;
  // Cylinders count from 0, hence the minus one; raising the count to 1 first prevents a wrap on a
  // very small disk. For 2048000 sectors, 255 heads and 63 sectors per track the count is 127 and
  // the last cylinder 126.
  const DWORD lastCylinder = std::min(std::max<DWORD>(cylinders, 1) - 1, MAX_CHS_CYLINDER);
  BYTE* e = entry(i);
  e[0] = active ? BOOT_ACTIVE : 0;
  e[1] = static_cast<BYTE>(startLba / perHead + 1);
  e[2] = 1;
  e[3] = 0;
  e[4] = type;
  e[5] = static_cast<BYTE>(partSectors / perHead);
  // The cylinder has 10 bits: bits 8 and 9 go into the top of this byte above the 6-bit sector
  // number, the low 8 into the next byte. Sector 63 and cylinder 300 give 0x7F and 0x2C.
  e[6] = static_cast<BYTE>((sectorsPerTrack & 0x3F) | ((lastCylinder >> 2) & 0xC0));
  e[7] = static_cast<BYTE>(lastCylinder);
  StoreLittleEndian32(e + 8, startLba);
  StoreLittleEndian32(e + 12, partSectors);
  m_sector[510] = 0x55;
  m_sector[511] = 0xAA;
  return STATUS_OK;
}

PartitionFSType CMBRServices::classifyType(BYTE type) {
  switch (type) {
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0E:
      return PART_FS_FAT;
    case 0x0B:
    case 0x0C:
      return PART_FS_FAT32;
    // Every other type byte ends here, including the 0 of a cleared entry.
    default:
      return PART_FS_NONE;
  }
}

PartitionFSType CMBRServices::findPartFSType(CDeviceHandle& handle, DWORD i) {
  if (i >= PARTITION_ENTRIES || !TSimpleSingleton<CPlatformFactory, 1>::instance().getPrivilege(PRIVILEGE_O))
    return PART_FS_NONE;
  CDiskInterface* disk = TSimpleSingleton<CVersionFactory, 1>::instance().getDiskInterface(handle);
  if (!disk) return PART_FS_NONE;
  CMBRServices mbr(*disk);
  if (mbr.readMBR(handle) != STATUS_OK) {
    VORN_LOG(LOG_ERROR, "CMBRServices::findPartFSType - read MBR from device failed");
    return PART_FS_NONE;
  }
  // Only the type byte counts: checkEntry is not asked, so an entry with an unusual boot flag is
  // classified all the same.
  const PartitionFSType type = classifyType(mbr.entry(i)[4]);
  if (type == PART_FS_FAT) VORN_LOG(LOG_INFO, "CMBRServices::findPartFSType - read FS type FAT from device");
  if (type == PART_FS_FAT32) VORN_LOG(LOG_INFO, "CMBRServices::findPartFSType - read FS type FAT32 from device");
  return type;
}

}  // namespace vorn
