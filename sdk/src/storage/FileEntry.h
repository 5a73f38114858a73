// A 32-byte FAT directory entry.
#pragma once

#include <windows.h>

#include "storage/FatBootPart.h"

namespace vorn {

class CFileEntry {
 public:
  static constexpr DWORD SIZE = 32;
  static constexpr BYTE ATTRIBUTE_VOLUME_ID = 0x08;

  // The volume-label entry: the label's 11 bytes as its name, attribute
  // 0x08, everything else zero.
  explicit CFileEntry(const BYTE (&label)[VOLUME_LABEL_SIZE]);

  const BYTE* bytes() const { return m_bytes; }

 private:
  BYTE m_bytes[SIZE] = {};
};

}  // namespace vorn
