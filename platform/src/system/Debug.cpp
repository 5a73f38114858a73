/*
 * Passes debug strings to a replaceable sink.
 */
#include "win/Debug.h"

#include <mutex>
#include <utility>

namespace platform {
namespace {

struct DebugOutput {
  std::mutex mutex;
  DebugOutputSink sink;
};

// Built on first use, so calls made during static initialization also work.
DebugOutput& debugOutput() {
  static DebugOutput output;
  return output;
}

}  // namespace

DebugOutputSink setDebugOutputSink(DebugOutputSink sink) {
  DebugOutput& output = debugOutput();
  std::lock_guard<std::mutex> lock(output.mutex);
  return std::exchange(output.sink, std::move(sink));
}

}  // namespace platform

void OutputDebugStringW(LPCWSTR lpOutputString) {
  if (!lpOutputString) return;
  auto& output = platform::debugOutput();
  // Held while the sink runs, so a sink must not call back into either function.
  std::lock_guard<std::mutex> lock(output.mutex);
  if (output.sink) output.sink(lpOutputString);
}
