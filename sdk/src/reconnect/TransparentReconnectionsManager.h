// The transparent reconnects registered per drive.
#pragma once

namespace vorn {

// The process's one instance is TSimpleSingleton<CTransparentReconnectionsManager, 1>.
class CTransparentReconnectionsManager {};

}  // namespace vorn
