// A PC's id as both drive families take it on the wire.
#pragma once

#include <windows.h>

namespace vorn {

inline constexpr DWORD PC_ID_SIZE = 14;
inline constexpr DWORD EXPANDED_PC_ID_SIZE = 16;

// The PC id's 112 bits (PC_ID_SIZE bytes), most significant first, 7 to a
// byte in bits 7-1 with bit 0 clear: EXPANDED_PC_ID_SIZE bytes into
// `expanded`. Reads only the PC_ID_SIZE bytes.
void ExpandPCID(const BYTE* pcId, BYTE* expanded);

}  // namespace vorn
