// The first sectors of a FAT partition: the boot sector with its BPB (and,
// for FAT32, the FSInfo sector and a third sector).
#pragma once

#include <vector>
#include <windows.h>

#include "commands/SCSICommands.h"
#include "vorn/Status.h"

namespace vorn {

class CDeviceHandle;
class CDiskInterface;

inline constexpr DWORD VOLUME_LABEL_SIZE = 11;

// Where the file system lies in its partition, from the BPB.
struct FatLayout {
  DWORD hiddenSectors = 0;  // the partition's start LBA
  DWORD reservedSectors = 0;
  DWORD sectorsPerFat = 0;
  DWORD totalSectors = 0;
};

// What build() writes.
struct FatBootParams {
  bool kept = false;  // keep the fields only a template build writes (jump, OEM, media, drive, signature)
  BYTE fatBits = 0;
  BYTE sectorsPerCluster = 0;
  DWORD sectorsPerFat = 0;
  DWORD totalSectors = 0;
  WORD sectorsPerTrack = 0;
  WORD heads = 0;
  DWORD hiddenSectors = 0;
  LPCSTR label = nullptr;
  bool noPartitionTable = false;  // media 0xF0 and drive 0, else 0xF8 and 0x80
  DWORD serial = 0;
};

// The sector images of one partition. Its I/O goes through the disk
// interface given at construction and answers its status. Not thread-safe.
class CFatBootPart {
 public:
  virtual ~CFatBootPart() = default;
  CFatBootPart(const CFatBootPart&) = delete;
  CFatBootPart& operator=(const CFatBootPart&) = delete;

  // The images from or to the partition's sectors at `lba` on.
  virtual STATUS read(CDeviceHandle& handle, DWORD lba);
  virtual STATUS write(CDeviceHandle& handle, DWORD lba);
  // The boot sector (512 bytes).
  void setSector(const BYTE* sector);
  BYTE* getSector() { return m_sectors.data(); }
  virtual const BYTE* getTemplate() const = 0;
  DWORD getVolumeSerial() const;
  // False when the label is empty ("NO NAME", spaces or zeros).
  bool getVolumeLabel(BYTE (&label)[VOLUME_LABEL_SIZE]) const;
  // At most 11 bytes, padded with spaces; null or empty stores "NO NAME" and
  // answers false.
  bool setVolumeLabel(LPCSTR label);
  BYTE* getBootCode() { return getSector() + m_form.codeAt; }
  virtual FatLayout getLayout() const = 0;
  // The BPB's type text names this kind of FAT.
  virtual bool isFatType() const = 0;
  virtual void build(const FatBootParams& params) = 0;

 protected:
  // Offsets of the two boot sector forms.
  struct Form {
    DWORD sectors;     // images read and written
    DWORD extendedAt;  // drive number, signature, serial, label, type text
    DWORD codeAt;
  };
  CFatBootPart(CDiskInterface& disk, Form form);

  // The fields both forms share (11 to 31, then the extended fields), and
  // the template-only ones unless the build keeps them.
  void buildCommon(const FatBootParams& params, WORD reserved, WORD rootEntries);
  // The 8-byte type text contains `digits`.
  bool typeTextNames(const char* digits) const;
  BYTE* sector(DWORD index) { return m_sectors.data() + index * SECTOR_SIZE; }
  const BYTE* sector(DWORD index) const { return m_sectors.data() + index * SECTOR_SIZE; }

 private:
  CDiskInterface& m_disk;
  const Form m_form;
  std::vector<BYTE> m_sectors;
};

}  // namespace vorn
