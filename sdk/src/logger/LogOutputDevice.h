// Where formatted SDK log lines go.
#pragma once

#include <windows.h>

namespace vorn {

// Not copyable. The log handler calls output() under its lock, so an output
// is never entered by two threads at once through the handler.
class CLogOutputDevice {
 public:
  virtual ~CLogOutputDevice() = default;
  CLogOutputDevice(const CLogOutputDevice&) = delete;
  CLogOutputDevice& operator=(const CLogOutputDevice&) = delete;

  // Writes `line` (without line end) unless it is null or the output is
  // disabled.
  void output(DWORD level, const wchar_t* line);

  void setEnabled(bool enabled) { m_enabled = enabled; }
  bool isEnabled() const { return m_enabled; }

 protected:
  CLogOutputDevice() = default;

 private:
  virtual void write(DWORD level, const wchar_t* line) = 0;

  bool m_enabled = true;
};

}  // namespace vorn
