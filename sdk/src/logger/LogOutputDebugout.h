// SDK log lines to the debugger output.
#pragma once

#include "logger/LogOutputDevice.h"

namespace vorn {

class CLogOutputDebugout : public CLogOutputDevice {
 private:
  // The line, then a line feed, as two debugger outputs.
  void write(DWORD level, const wchar_t* line) override;
};

}  // namespace vorn
