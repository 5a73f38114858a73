// The caller's progress interface and the SDK's proxies around it.
#pragma once

#include <windows.h>

namespace vorn {

// Implemented by callers; called on the SDK's working thread.
class CProgressCallback {
 public:
  virtual ~CProgressCallback() = default;
  // 0 to 100.
  virtual void onProgress(WORD percent) = 0;
};

// Forwards to a callback (none: nothing) and swallows whatever it throws.
class CProgressCallbackSafeProxy : public CProgressCallback {
 public:
  explicit CProgressCallbackSafeProxy(CProgressCallback* callback) : m_pCallback(callback) {}
  void onProgress(WORD percent) override;

 private:
  CProgressCallback* m_pCallback;
};

// Maps a sub-task's 0 to 100 into [from, to] of the whole (from <= to):
// from + (to - from) * percent * 0.01f, truncated, at most 100. The factor is
// the single-precision 0.01, slightly below it, so 0 to 100 at 100 % gives 99.
class CProgressCallbackScopeProxy : public CProgressCallback {
 public:
  CProgressCallbackScopeProxy(CProgressCallback* callback, DWORD from, DWORD to)
      : m_nFrom(from), m_nTo(to), m_pCallback(callback) {}
  void onProgress(WORD percent) override;

 private:
  DWORD m_nFrom;
  DWORD m_nTo;
  CProgressCallback* m_pCallback;
};

}  // namespace vorn
