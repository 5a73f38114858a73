// The drive-letter mask converter of every Windows version.
#pragma once

#include "transport/MaskConvert.h"

namespace vorn {

class CMaskConvertWin : public CMaskConvert {
 public:
  STATUS convert(DWORD mask, wchar_t* buffer, DWORD& size) const override;
};

}  // namespace vorn
