// Closes the system's pop-up windows that a reconnect of a drive raises.
#pragma once

namespace vorn {

// The process's one instance is TSimpleSingleton<CWindowCloser, 1>.
class CWindowCloser {};

}  // namespace vorn
