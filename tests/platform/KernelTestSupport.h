// Helpers shared by the kernel-object tests.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/Machine.h"
#include "win/Errors.h"
#include "win/Handles.h"
#include "win/Interlocked.h"
#include "win/Synch.h"
#include "win/Threads.h"

namespace kernel_test {

// A fresh machine whose clock runs 1000 times faster than real time, so a
// 60 s time-out lasts 60 ms. Waits that must succeed use INFINITE.
class ScaledMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::Machine::instance().reset();
    platform::Machine::instance().clock().setScale(1000.0);
  }
};

// CreateThread on a std::function; the caller closes the handle.
inline HANDLE startThread(std::function<DWORD()> body, DWORD flags = 0, DWORD* id = nullptr) {
  auto* owned = new std::function<DWORD()>(std::move(body));
  HANDLE thread = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        std::unique_ptr<std::function<DWORD()>> routine(static_cast<std::function<DWORD()>*>(p));
        return (*routine)();
      },
      owned, flags, id);
  if (!thread) delete owned;
  return thread;
}

// Runs `body` on a new thread and returns once the thread has ended.
inline void runToEnd(std::function<void()> body) {
  HANDLE thread = startThread([body = std::move(body)] {
    body();
    return DWORD{0};
  });
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
}

}  // namespace kernel_test
