// The process-wide copy of the caller's SDK::init flags.
#pragma once

#include <windows.h>

namespace vorn {

// The flags of the latest SDK::init that passed the system check; 0 before.
// Thread-safe.
DWORD StoredInitFlags();
void StoreInitFlags(DWORD flags);

}  // namespace vorn
