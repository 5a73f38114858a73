/*
 * Stores a FAT volume label, cut and padded with zeros, and marks it for writing even when a null
 * label left it blank.
 */
#include "vorn/FormatConfig.h"

#include <algorithm>
#include <cstring>

namespace vorn {

void CFormatConfigFat::setVolumeLabel(LPCSTR label) {
  std::fill(std::begin(m_szVolumeLabel), std::end(m_szVolumeLabel), '\0');
  if (label) std::copy_n(label, strnlen(label, VOLUME_LABEL_LEN), m_szVolumeLabel);
  m_bWriteLabel = 1;
}

}  // namespace vorn
