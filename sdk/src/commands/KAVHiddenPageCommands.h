// The older family's hidden-page commands: 512-byte pages moved through the
// caller's buffer (borrowed; a null buffer leaves the command without data
// phase, so it fails).
#pragma once

#include <windows.h>

#include "commands/KAVCommands.h"

namespace vorn {

inline constexpr DWORD KAV_HIDDEN_PAGE_SIZE = 512;

// 0x130: writes page `page` from `buffer`. Parameters: bytes 0-1 the page.
class CKAVWriteHiddenPageCommand : public CKAVCommand {
 public:
  static constexpr WORD CODE = 0x130;

  CKAVWriteHiddenPageCommand(WORD page, BYTE* buffer);
};

// 0x131: reads page `page` into `buffer`. Parameters: bytes 0-1 the page,
// 2-5 the page type.
class CKAVReadHiddenPageCommand : public CKAVCommand {
 public:
  static constexpr WORD CODE = 0x131;

  CKAVReadHiddenPageCommand(WORD page, DWORD pageType, BYTE* buffer);
};

}  // namespace vorn
