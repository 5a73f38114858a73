// Builds the passive reconnect strategies that notices of other processes ask for.
#pragma once

namespace vorn {

// The process's one instance is TSimpleSingleton<TransparentReconnectRegisterFactory, 1>.
class TransparentReconnectRegisterFactory {};

}  // namespace vorn
