// Handle resolution shared by the kernel-object functions.
#pragma once

#include <memory>

#include "platform/KernelObject.h"

namespace platform {

inline const HANDLE kCurrentProcessPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
inline const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

// The object behind a handle, pseudo-handles included (the calling thread's
// object, the process's); null when the handle is not open.
std::shared_ptr<KernelObject> resolveHandle(HANDLE handle);

}  // namespace platform
