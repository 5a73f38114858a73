// SDK log lines to a caller's wide text stream.
#pragma once

#include <ostream>

#include "logger/LogOutputDevice.h"

namespace vorn {

// The stream is not owned and must outlive the output; null writes nothing.
class CLogOutputStream : public CLogOutputDevice {
 public:
  explicit CLogOutputStream(std::wostream* stream) : m_pStream(stream) {}

 private:
  // The line and a line feed unless the stream has failed; then a flush.
  void write(DWORD level, const wchar_t* line) override;

  std::wostream* m_pStream;
};

}  // namespace vorn
