// Text for the debugger.
//
// The machine has no debugger: debugger output goes to the sink a program or
// a test installs (platform::setDebugOutputSink), and is dropped while none
// is installed. Thread-safe: outputs are delivered one at a time, in order.
#pragma once

#include <functional>
#include <string_view>

#include "win/Types.h"

// Sends the text, as it is, to the debugger output. Null does nothing.
void OutputDebugStringW(LPCWSTR lpOutputString);

namespace platform {

// Receives each OutputDebugStringW text, on the calling thread. A sink must
// not call OutputDebugStringW itself.
using DebugOutputSink = std::function<void(std::wstring_view text)>;

// Installs `sink` (an empty one drops the output) and returns the previous one.
DebugOutputSink setDebugOutputSink(DebugOutputSink sink);

}  // namespace platform
