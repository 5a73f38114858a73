// A Win32 event object.
#pragma once

#include <windows.h>

namespace vorn {

// Owns its event handle. Every operation answers false when there is no
// handle (creation failed, or after close). Set, reset and wait may be called
// from any thread; close and destruction not while another thread uses it.
class CEvent {
 public:
  // `name` may be null.
  CEvent(bool manualReset, bool initialState, LPCWSTR name = nullptr);
  ~CEvent();
  CEvent(const CEvent&) = delete;
  CEvent& operator=(const CEvent&) = delete;

  // True only when the event became signalled within `timeoutMs` (blocks).
  bool wait(DWORD timeoutMs);
  // The same without a time limit.
  bool wait();
  bool set();
  bool reset();
  bool close();
  // Null when there is none.
  HANDLE getHandle() const { return m_hEvent; }

 private:
  HANDLE m_hEvent;
};

}  // namespace vorn
