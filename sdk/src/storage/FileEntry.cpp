/*
 * Copies the label into a zero-initialised entry and puts the attribute byte right behind it.
 */
#include "storage/FileEntry.h"

#include <cstring>

namespace vorn {

CFileEntry::CFileEntry(const BYTE (&label)[VOLUME_LABEL_SIZE]) {
  std::memcpy(m_bytes, label, VOLUME_LABEL_SIZE);
  m_bytes[VOLUME_LABEL_SIZE] = ATTRIBUTE_VOLUME_ID;
}

}  // namespace vorn
