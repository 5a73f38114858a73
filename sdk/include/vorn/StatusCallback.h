// The caller's completion interface and the SDK's safe proxy around it.
#pragma once

#include <windows.h>

#include "vorn/Status.h"

namespace vorn {

// Implemented by callers. An asynchronous operation calls one of the two on
// its own thread when it ends; the callback must outlive the operation (the
// SDK never deletes it).
class CStatusCallback {
 public:
  virtual ~CStatusCallback() = default;
  virtual void onDone(STATUS status) = 0;
  // `description`: a short English text of the failure, or null.
  virtual void onError(STATUS status, LPCSTR description) = 0;
};

// Forwards to a callback (none: nothing) and swallows whatever it throws.
class CStatusCallbackSafeProxy : public CStatusCallback {
 public:
  explicit CStatusCallbackSafeProxy(CStatusCallback* callback) : m_pCallback(callback) {}
  void onDone(STATUS status) override;
  void onError(STATUS status, LPCSTR description) override;

 private:
  CStatusCallback* m_pCallback;
};

}  // namespace vorn
