/*
 * Keeps a partition's leading sectors in one memory buffer and handles the fields that the FAT
 * kinds share. A caller fills the buffer from the drive or copies a boot sector into it, has the
 * derived class build the fields, and then writes it out. Fields whose place differs between the
 * two boot sector forms are reached through the form's offset, so the same code serves both.
 */
#include "storage/FatBootPart.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "commands/DiskInterface.h"
#include "transport/ByteOrder.h"

namespace vorn {
namespace {

constexpr char EMPTY_LABEL[] = "NO NAME    ";
constexpr DWORD TYPE_TEXT_SIZE = 8;
constexpr BYTE MEDIA_FIXED = 0xF8;
constexpr BYTE MEDIA_SUPERFLOPPY = 0xF0;
constexpr BYTE DRIVE_FIXED = 0x80;
constexpr BYTE EXTENDED_SIGNATURE = 0x29;
constexpr DWORD OEM_AT = 3;
constexpr DWORD OEM_SIZE = 8;

// Extended fields, from the form's offset.
constexpr DWORD DRIVE_AT = 0, SIGNATURE_AT = 2, SERIAL_AT = 3, LABEL_AT = 7, TYPE_AT = 18;

}  // namespace

CFatBootPart::CFatBootPart(CDiskInterface& disk, Form form)
    : m_disk(disk), m_form(form), m_sectors(form.sectors * SECTOR_SIZE, 0) {}

STATUS CFatBootPart::read(CDeviceHandle& handle, DWORD lba) {
  return m_disk.readSectors(handle, m_sectors.data(), lba, static_cast<BYTE>(m_form.sectors));
}

STATUS CFatBootPart::write(CDeviceHandle& handle, DWORD lba) {
  return m_disk.writeSectors(handle, m_sectors.data(), lba, static_cast<BYTE>(m_form.sectors));
}

// Replaces the first image only; further sectors keep their content until a build or a read.
void CFatBootPart::setSector(const BYTE* image) { std::memcpy(sector(0), image, SECTOR_SIZE); }

DWORD CFatBootPart::getVolumeSerial() const { return LoadLittleEndian32(sector(0) + m_form.extendedAt + SERIAL_AT); }

bool CFatBootPart::getVolumeLabel(BYTE (&label)[VOLUME_LABEL_SIZE]) const {
  const BYTE* stored = sector(0) + m_form.extendedAt + LABEL_AT;
  // The label is copied out even when the answer is false.
  std::memcpy(label, stored, VOLUME_LABEL_SIZE);
  if (std::memcmp(stored, EMPTY_LABEL, VOLUME_LABEL_SIZE) == 0) return false;
  return std::any_of(stored, stored + VOLUME_LABEL_SIZE, [](BYTE c) { return c != ' ' && c != 0; });
}

bool CFatBootPart::setVolumeLabel(LPCSTR label) {
  BYTE* stored = sector(0) + m_form.extendedAt + LABEL_AT;
  const std::size_t length = label ? strnlen(label, VOLUME_LABEL_SIZE) : 0;
  if (length == 0) {
    std::memcpy(stored, EMPTY_LABEL, VOLUME_LABEL_SIZE);
    return false;
  }
  std::memset(stored, ' ', VOLUME_LABEL_SIZE);
  std::memcpy(stored, label, length);
  return true;
}

void CFatBootPart::buildCommon(const FatBootParams& params, WORD reserved, WORD rootEntries) {
  BYTE* boot = sector(0);
  BYTE* extended = boot + m_form.extendedAt;
  // A kept record holds on to the fields in this block. Those below it are rewritten either way,
  // so that the BPB matches the new layout.
  if (!params.kept) {
    std::memcpy(boot, getTemplate(), OEM_AT);
    char oem[OEM_SIZE + 1];
    // Gives exactly eight characters, KAV02.02 for FAT32 and KAV01.02 otherwise. The ninth byte
    // takes the terminator, which is not copied.
    std::snprintf(oem, sizeof oem, "KAV%.2d.%.2d", params.fatBits == 32 ? 2 : 1, 2);
    std::memcpy(boot + OEM_AT, oem, OEM_SIZE);
    boot[21] = params.noPartitionTable ? MEDIA_SUPERFLOPPY : MEDIA_FIXED;
    extended[DRIVE_AT] = params.noPartitionTable ? 0 : DRIVE_FIXED;
    extended[DRIVE_AT + 1] = 0;
    extended[SIGNATURE_AT] = EXTENDED_SIGNATURE;
  }
  StoreLittleEndian16(boot + 11, SECTOR_SIZE);
  boot[13] = params.sectorsPerCluster;
  StoreLittleEndian16(boot + 14, reserved);
  // Two FATs, the number that the layout arithmetic and the FAT writes count on.
  boot[16] = 2;
  StoreLittleEndian16(boot + 17, rootEntries);
  StoreLittleEndian16(boot + 24, params.sectorsPerTrack);
  StoreLittleEndian16(boot + 26, params.heads);
  StoreLittleEndian32(boot + 28, params.hiddenSectors);
  StoreLittleEndian32(extended + SERIAL_AT, params.serial);
  setVolumeLabel(params.label);
  char type[TYPE_TEXT_SIZE + 1];
  // The width of 5 pads the number, so 12 gives FAT12 and three spaces, which fill all 8 bytes.
  std::snprintf(type, sizeof type, "FAT%-5d", params.fatBits);
  std::memcpy(extended + TYPE_AT, type, TYPE_TEXT_SIZE);
  boot[510] = 0x55;
  boot[511] = 0xAA;
}

bool CFatBootPart::typeTextNames(const char* digits) const {
  const char* text = reinterpret_cast<const char*>(sector(0) + m_form.extendedAt + TYPE_AT);
  const char* end = text + TYPE_TEXT_SIZE;
  // The stored text has no terminator, so the search is bounded by its 8 bytes.
  return std::search(text, end, digits, digits + std::strlen(digits)) != end;
}

}  // namespace vorn
