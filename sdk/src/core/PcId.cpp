/*
 * Cuts the id into 7-bit groups by joining two neighbouring bytes for each output byte.
 */
#include "core/PcId.h"

namespace vorn {

void ExpandPCID(const BYTE* pcId, BYTE* expanded) {
  for (DWORD i = 0; i + 1 < EXPANDED_PC_ID_SIZE; ++i) {
    const DWORD bit = 7 * i;
    const DWORD k = bit / 8;
    const DWORD s = bit % 8;
    // For i = 1, k is 0 and s is 7: the last bit of pcId[0], then the top six of pcId[1].
    expanded[i] = static_cast<BYTE>(((pcId[k] << s) | (pcId[k + 1] >> (8 - s))) & 0xFE);
  }
  // The last group starts at bit 105, inside pcId[13]; the loop's pcId[k + 1] would read past the
  // id.
  expanded[EXPANDED_PC_ID_SIZE - 1] = static_cast<BYTE>((pcId[PC_ID_SIZE - 1] << 1) & 0xFE);
}

}  // namespace vorn
