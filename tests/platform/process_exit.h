// Waiting for a started process in the process tests.
#pragma once

#include <gtest/gtest.h>

#include "windows.h"

namespace processtest {

// Waits for the process to end, closes its handles and gives its exit code.
inline DWORD finish(const PROCESS_INFORMATION& started) {
  EXPECT_EQ(WaitForSingleObject(started.hProcess, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(started.hProcess, &code));
  CloseHandle(started.hThread);
  CloseHandle(started.hProcess);
  return code;
}

}  // namespace processtest
