// Options of a format: boot records, partition entry, geometry, and for FAT
// the volume label.
#pragma once

#include <windows.h>

namespace vorn {

inline constexpr DWORD BOOT_RECORD_SIZE = 512;

// Base of the format records; plain values.
class CFormatConfig {
 public:
  // `reserved`: every caller passes 0; nothing reads it.
  explicit CFormatConfig(DWORD /*reserved*/ = 0) {}
  virtual ~CFormatConfig() = default;

  // Called by the formatter with sector 0 and the partition's boot sector
  // just before it writes them; a record may change both.
  virtual void prepareBootRecords(BYTE (&sector0)[BOOT_RECORD_SIZE], BYTE (&bootSector)[BOOT_RECORD_SIZE]) = 0;

  // Write the images below instead of building the records.
  bool getUseMBRImage() const { return m_bUseMBRImage != 0; }
  bool getUseBootRecordImage() const { return m_bUseBootRecordImage != 0; }
  BYTE* getMBRImage() { return m_MBRImage; }
  const BYTE* getMBRImage() const { return m_MBRImage; }
  BYTE* getBootRecordImage() { return m_bootRecordImage; }
  const BYTE* getBootRecordImage() const { return m_bootRecordImage; }
  // Reuse readable existing boot records (default true).
  bool getKeepBootRecords() const { return m_bKeepBootRecords != 0; }
  void setKeepBootRecords(bool keep) { m_bKeepBootRecords = keep ? 1 : 0; }
  // Mark the partition entry active (default true).
  bool getActive() const { return m_bActive != 0; }
  void setActive(bool active) { m_bActive = active ? 1 : 0; }
  // Use the caller's geometry below instead of the drive's.
  bool getUseGeometry() const { return m_bUseGeometry != 0; }
  void getGeometry(BYTE& heads, WORD& hiddenSectors) const {
    heads = m_nHeads;
    hiddenSectors = m_nHiddenSectors;
  }
  // Sets the caller's geometry and the use-geometry flag.
  void setGeometry(BYTE heads, WORD hiddenSectors) {
    m_bUseGeometry = 1;
    m_nHeads = heads;
    m_nHiddenSectors = hiddenSectors;
  }

 private:
  BYTE m_bUseMBRImage = 0;
  BYTE m_bUseBootRecordImage = 0;
  BYTE m_MBRImage[BOOT_RECORD_SIZE] = {};
  BYTE m_bootRecordImage[BOOT_RECORD_SIZE] = {};
  BYTE m_bKeepBootRecords = 1;
  BYTE m_bActive = 1;
  BYTE m_bUseGeometry = 0;
  BYTE m_nHeads = 0;
  WORD m_nHiddenSectors = 0;
};

// The FAT format's record.
class CFormatConfigFat : public CFormatConfig {
 public:
  inline static constexpr DWORD VOLUME_LABEL_LEN = 11;

  explicit CFormatConfigFat(DWORD reserved = 0) : CFormatConfig(reserved) {}

  // Leaves both records as built.
  void prepareBootRecords(BYTE (&)[BOOT_RECORD_SIZE], BYTE (&)[BOOT_RECORD_SIZE]) override {}

  // Format without a partition entry in sector 0 (default false).
  bool getNoPartitionTable() const { return m_bNoPartitionTable != 0; }
  void setNoPartitionTable(bool none) { m_bNoPartitionTable = none ? 1 : 0; }
  // At most 11 characters, always terminated.
  LPCSTR getVolumeLabel() const { return m_szVolumeLabel; }
  // Replaces the label by the first 11 characters of `label` (null empties
  // it) and sets the write-label flag.
  void setVolumeLabel(LPCSTR label);
  // Write a volume-label directory entry (default true).
  bool getWriteLabel() const { return m_bWriteLabel != 0; }

 private:
  BYTE m_bNoPartitionTable = 0;
  CHAR m_szVolumeLabel[VOLUME_LABEL_LEN + 1] = {};
  BYTE m_bWriteLabel = 1;
};

}  // namespace vorn
