// What a drive reports of the private area of one removable domain.
#pragma once

#include <windows.h>

namespace vorn::q5 {

struct CPrivateAreaConfiguration {
  ULONGLONG publicSize = 0;   // bytes
  ULONGLONG privateSize = 0;  // bytes; 0 without a private area
  bool loggedIn = false;      // the private area is open
  DWORD loginAttempts = 0;    // the drive's login-attempt value
};

}  // namespace vorn::q5
